#!/usr/bin/env python3
"""Times identity rewrites of many jars at once: the eight largest jars of /usr/share/java
(distinct files, copied into a temporary directory) each read with read_archive_state and
written back onto itself with rewrite_archive_state, by a pool of N worker processes for N = 1,
2, 4 and 8: the median wall time of several passes over all eight jars and the speed-up over
N = 1. The pools are started and warmed before the timing.

    python3 bench/bench_archive_pool.py [--passes N] [--warmup N]

Without jars in /usr/share/java, or without the package installed, it says so and exits
cleanly.
"""

import argparse
import shutil
import statistics
import sys
import tempfile
import time
from concurrent.futures import ProcessPoolExecutor
from pathlib import Path

JARS = Path("/usr/share/java")
POOL_SIZES = (1, 2, 4, 8)


def rewrite(path):
    from quorvane._native import read_archive_state, rewrite_archive_state
    rewrite_archive_state(path, read_archive_state(path))
    return path


def largest_jars(count):
    distinct = {}
    for jar in JARS.glob("*.jar"):
        real = jar.resolve()
        if real.is_file():
            distinct[real] = real.stat().st_size
    return sorted(distinct, key=distinct.get, reverse=True)[:count]


def timed(pool, jars, passes, warmup):
    def one_pass():
        start = time.perf_counter()
        list(pool.map(rewrite, jars))
        return time.perf_counter() - start
    for _ in range(warmup):
        one_pass()
    return statistics.median(one_pass() for _ in range(passes))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--passes", type=int, default=9)
    parser.add_argument("--warmup", type=int, default=2)
    args = parser.parse_args()
    try:
        from quorvane import _native
    except ImportError as e:
        print(f"archive pool skipped: the quorvane package is not importable ({e})")
        return
    if not hasattr(_native, "rewrite_archive_state"):
        print("archive pool skipped: the installed quorvane has no archive functions")
        return
    sources = largest_jars(8)
    if len(sources) < 8:
        print(f"archive pool skipped: fewer than 8 jars in {JARS}")
        return
    with tempfile.TemporaryDirectory(prefix="quorvane-pool-") as work:
        jars = []
        for i, source in enumerate(sources):
            copy = Path(work) / f"{i}-{source.name}"
            shutil.copyfile(source, copy)
            jars.append(copy)
        megabytes = sum(j.stat().st_size for j in jars) / 1e6
        print(f"identity rewrite of {len(jars)} jars, {megabytes:.1f} MB "
              f"({', '.join(s.name for s in sources)}), median of {args.passes} passes")
        single = None
        for size in POOL_SIZES:
            with ProcessPoolExecutor(max_workers=size) as pool:
                seconds = timed(pool, jars, args.passes, args.warmup)
            single = single or seconds
            print(f"{size} processes {seconds * 1e3:8.1f} ms  {single / seconds:5.2f}x")


if __name__ == "__main__":
    sys.exit(main())
