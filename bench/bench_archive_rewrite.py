#!/usr/bin/env python3
"""Times an identity rewrite_archive_state of a large real jar (its records, read once, written
back onto a copy of it: no transform, so every entry is copied as stored, then the new archive
flushed, renamed over the copy and read back) against the same job done by Python's zipfile and
by java.util.zip (bench/peers/ZipRewriteBench.java), which read every entry, deflate it again,
flush and rename the new archive and read it back: the median of several passes of each and
their ratios.

    python3 bench/bench_archive_rewrite.py [JAR] [--passes N] [--warmup N]

JAR defaults to Debian's guava (apt-get install libguava-java); without it, or without the
package installed, the benchmark says so and exits cleanly; without a JDK the Java peer is
skipped.
"""

import os
import shutil
import subprocess
import sys
import tempfile
import time
import zipfile
from pathlib import Path

from bench_archive_read import median_of, parse_arguments

PEER = Path(__file__).resolve().parent / "peers" / "ZipRewriteBench.java"


def sync_directory(path):
    fd = os.open(path, os.O_RDONLY | os.O_DIRECTORY)
    try:
        os.fsync(fd)
    finally:
        os.close(fd)


def zipfile_pass(path):
    start = time.perf_counter()
    temporary = path.with_name(f"{path.name}.{time.time_ns()}.tmp")
    with zipfile.ZipFile(path) as source, open(temporary, "wb") as file:
        with zipfile.ZipFile(file, "w", zipfile.ZIP_DEFLATED) as out:
            for info in source.infolist():
                out.writestr(info, source.read(info), compress_type=zipfile.ZIP_DEFLATED)
        file.flush()
        os.fsync(file.fileno())
    os.replace(temporary, path)
    sync_directory(path.parent)
    with zipfile.ZipFile(path) as back:
        for info in back.infolist():
            back.read(info)
    return time.perf_counter() - start


def native_pass(rewrite, path, states):
    start = time.perf_counter()
    rewrite(path, states)
    return time.perf_counter() - start


def java_peer(jar, work, passes, warmup):
    """The Java peer's median in seconds, or None without a JDK."""
    if shutil.which("javac") is None or shutil.which("java") is None:
        print("peer java.util.zip skipped: no JDK (javac, java) on PATH")
        return None
    classes = work / "peer"
    subprocess.run(["javac", "-d", str(classes), str(PEER)], check=True)
    copy = work / "java" / jar.name
    copy.parent.mkdir()
    shutil.copyfile(jar, copy)
    out = subprocess.run(["java", "-cp", str(classes), "ZipRewriteBench", str(copy), "--passes",
                          str(passes), "--warmup", str(warmup)], check=True, capture_output=True,
                         text=True).stdout
    return float(out.split()[2]) / 1e3


def main():
    args = parse_arguments(__doc__, "archive rewrite")
    if args is None:
        return
    from quorvane._native import read_archive_state, rewrite_archive_state
    jar = args.jar.resolve()
    with tempfile.TemporaryDirectory(prefix="quorvane-bench-") as work:
        work = Path(work)
        ours_copy = work / "ours" / jar.name
        peer_copy = work / "zipfile" / jar.name
        for copy in (ours_copy, peer_copy):
            copy.parent.mkdir()
            shutil.copyfile(jar, copy)
        states = read_archive_state(ours_copy)
        ours = median_of(lambda: native_pass(rewrite_archive_state, ours_copy, states), args.passes,
                         args.warmup)
        peer = median_of(lambda: zipfile_pass(peer_copy), args.passes, args.warmup)
        java = java_peer(jar, work, args.passes, args.warmup)
    print(f"archive rewrite {jar.name}: {len(states)} entries, {jar.stat().st_size / 1e6:.1f} MB, "
          f"median of {args.passes} passes, read-back and flushes included")
    print(f"rewrite_archive_state (raw copies) {ours * 1e3:.1f} ms, zipfile {peer * 1e3:.1f} ms: "
          f"{peer / ours:.2f}x zipfile")
    if java is not None:
        print(f"rewrite_archive_state {ours * 1e3:.1f} ms, java.util.zip {java * 1e3:.1f} ms: "
              f"{java / ours:.2f}x java.util.zip")


if __name__ == "__main__":
    sys.exit(main())
