#!/usr/bin/env python3
"""Times read_archive_state on a large real jar against Python's zipfile reading every entry of
the same jar, in the same run: the median of several passes of each and their ratio.

    python3 bench/bench_archive_read.py [JAR] [--passes N] [--warmup N]

JAR defaults to Debian's guava (apt-get install libguava-java); without it, or without the
package installed, the benchmark says so and exits cleanly.
"""

import argparse
import statistics
import sys
import time
import zipfile
from pathlib import Path

DEFAULT_JAR = Path("/usr/share/java/guava.jar")


def zipfile_pass(path):
    start = time.perf_counter()
    with zipfile.ZipFile(path) as archive:
        for info in archive.infolist():
            if not info.is_dir():
                archive.read(info)
    return time.perf_counter() - start


def native_pass(read, path):
    start = time.perf_counter()
    read(path)
    return time.perf_counter() - start


def median_of(one_pass, passes, warmup):
    for _ in range(warmup):
        one_pass()
    return statistics.median(one_pass() for _ in range(passes))


def parse_arguments(doc, what):
    """JAR, --passes and --warmup; None, said why, without the jar or the package."""
    parser = argparse.ArgumentParser(description=doc.splitlines()[0])
    parser.add_argument("jar", nargs="?", type=Path, default=DEFAULT_JAR)
    parser.add_argument("--passes", type=int, default=15)
    parser.add_argument("--warmup", type=int, default=3)
    args = parser.parse_args()
    if not args.jar.is_file():
        print(f"{what} skipped: no {args.jar} (apt-get install libguava-java)")
        return None
    try:
        from quorvane import _native
    except ImportError as e:
        print(f"{what} skipped: the quorvane package is not importable ({e})")
        return None
    if not all(hasattr(_native, name) for name in ("read_archive_state", "rewrite_archive_state")):
        print(f"{what} skipped: the installed quorvane has no archive functions (pip install .)")
        return None
    return args


def main():
    args = parse_arguments(__doc__, "archive read")
    if args is None:
        return
    from quorvane._native import read_archive_state
    path = args.jar.resolve()
    states = read_archive_state(path)
    size = sum(len(s.data) for s in states)
    ours = median_of(lambda: native_pass(read_archive_state, path), args.passes, args.warmup)
    peer = median_of(lambda: zipfile_pass(path), args.passes, args.warmup)
    print(f"archive read {path.name}: {len(states)} entries, {size / 1e6:.1f} MB inflated, "
          f"median of {args.passes} passes")
    print(f"read_archive_state {ours * 1e3:.1f} ms, zipfile read of every entry "
          f"{peer * 1e3:.1f} ms: {peer / ours:.2f}x zipfile")


if __name__ == "__main__":
    sys.exit(main())
