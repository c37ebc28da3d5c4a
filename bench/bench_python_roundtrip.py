#!/usr/bin/env python3
"""Times ClassWriter.write(ClassReader(b).class_info) over every class of java.base, the bytes
already in memory: the cost of the raw API's read and write roads seen from Python.

    python3 bench/bench_python_roundtrip.py [--jmod PATH] [--passes N] [--warmup N]

Prints the class count, the bytes, the median time of a pass and the throughput in MB/s (one
MB is 10^6 bytes), to set beside the C++ benchmark's read+write over the same classes.
"""

import argparse
import os
import shutil
import statistics
import sys
import time
import zipfile
from pathlib import Path

from quorvane._native import ClassReader, ClassWriter


def default_jmod():
    home = os.environ.get("JAVA_HOME")
    if not home:
        javac = shutil.which("javac")
        if javac is None:
            sys.exit("no JDK found: set JAVA_HOME or pass --jmod")
        home = Path(javac).resolve().parent.parent
    return Path(home) / "jmods" / "java.base.jmod"


def load_classes(jmod):
    with zipfile.ZipFile(jmod) as archive:  # a jmod is a ZIP after a 4-byte header
        return [
            archive.read(info)
            for info in archive.infolist()
            if info.filename.startswith("classes/") and info.filename.endswith(".class")
        ]


def one_pass(classes):
    write, read = ClassWriter.write, ClassReader
    start = time.perf_counter()
    for data in classes:
        write(read(data).class_info)
    return time.perf_counter() - start


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--jmod", type=Path, default=None)
    parser.add_argument("--passes", type=int, default=15)
    parser.add_argument("--warmup", type=int, default=3)
    args = parser.parse_args()

    classes = load_classes(args.jmod or default_jmod())
    total = sum(len(c) for c in classes)
    for data in classes:  # every class must come back byte for byte
        if ClassWriter.write(ClassReader(data).class_info) != data:
            sys.exit("a class of java.base did not round-trip")
    for _ in range(args.warmup):
        one_pass(classes)
    times = [one_pass(classes) for _ in range(args.passes)]
    median = statistics.median(times)
    print(f"python read+write: {len(classes)} classes, {total} bytes, "
          f"median {median * 1e3:.2f} ms over {args.passes} passes, {total / median / 1e6:.1f} MB/s")


if __name__ == "__main__":
    main()
