#!/usr/bin/env python3
"""Times ClassWriter.write(ClassReader(b).class_info) over every class of java.base, the bytes
already in memory: the cost of the raw API's read and write roads seen from Python. Then times
a walk of every instruction of every class (methods, their attributes, each Code attribute's
instructions, reading each one's opcode and bytecode offset) over classes already read, and
ClassModel.from_bytes(b).to_bytes(): lifting into the editable model and lowering back.

    python3 bench/bench_python_roundtrip.py [DIR] [--passes N] [--warmup N] [--compare]

DIR holds the class files (default: bench/corpus/java.base/classes, which bench/run.sh
extracts, else java.base read from the JDK's jmod). Prints the class count, the bytes, the
median time of a pass and the throughput in MB/s (10^6 bytes), then the walk's median time
of a pass and its µs per class. With --compare it then runs
bench/run.sh (the C++ benchmark, over the same classes) and prints its read+write figure and
the ratio of the two times, then its lift+lower+write figure and that ratio.
"""

import argparse
import os
import re
import shutil
import statistics
import subprocess
import sys
import time
import zipfile
from pathlib import Path

from quorvane._native import ClassModel, ClassReader, ClassWriter, CodeAttr, MalformedClassException

ROOT = Path(__file__).resolve().parent.parent
CORPUS = ROOT / "bench" / "corpus" / "java.base" / "classes"


def jdk_classes():
    home = os.environ.get("JAVA_HOME")
    if not home:
        javac = shutil.which("javac")
        if javac is None:
            sys.exit("no JDK found: set JAVA_HOME or pass a directory of class files")
        home = Path(javac).resolve().parent.parent
    with zipfile.ZipFile(Path(home) / "jmods" / "java.base.jmod") as jmod:
        return [jmod.read(info) for info in sorted(jmod.infolist(), key=lambda i: i.filename)
                if info.filename.startswith("classes/") and info.filename.endswith(".class")]


def load_classes(directory):
    if directory is None and CORPUS.is_dir():
        directory = CORPUS
    if directory is None:
        return jdk_classes()
    return [path.read_bytes() for path in sorted(Path(directory).rglob("*.class"))]


def one_pass(classes):
    write, read = ClassWriter.write, ClassReader
    start = time.perf_counter()
    for data in classes:
        write(read(data).class_info)
    return time.perf_counter() - start


def model_pass(classes):
    from_bytes = ClassModel.from_bytes
    start = time.perf_counter()
    for data in classes:
        from_bytes(data).to_bytes()
    return time.perf_counter() - start


def liftable(classes):
    """The classes the model can hold (a constant with an unpaired surrogate cannot be lifted)."""
    kept = []
    for data in classes:
        try:
            ClassModel.from_bytes(data)
        except MalformedClassException:
            continue
        kept.append(data)
    return kept


def walk_pass(class_files):
    start = time.perf_counter()
    for cf in class_files:
        for method in cf.methods:
            for attribute in method.attributes:
                if type(attribute) is CodeAttr:
                    for insn in attribute.code:
                        insn.opcode
                        insn.bytecode_offset
    return time.perf_counter() - start


def cpp_figures(passes, warmup):
    """The C++ read+write row in MB/s and the read+lift+lower+write row in µs per class."""
    out = subprocess.run([str(ROOT / "bench" / "run.sh"), "--passes", str(passes),
                          "--warmup", str(warmup)], check=True, capture_output=True, text=True)
    print(out.stdout, end="")
    read_write = float(re.search(r"^read\+write\s+[\d.]+\s+\d+\s+([\d.]+)", out.stdout, re.M).group(1))
    model = float(re.search(r"^read\+lift\+lower\+write\s+([\d.]+)", out.stdout, re.M).group(1))
    return read_write, model


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("directory", nargs="?", type=Path, default=None)
    parser.add_argument("--passes", type=int, default=9)
    parser.add_argument("--warmup", type=int, default=3)
    parser.add_argument("--compare", action="store_true")
    args = parser.parse_args()

    classes = load_classes(args.directory)
    total = sum(len(c) for c in classes)
    differing = sum(ClassWriter.write(ClassReader(c).class_info) != c for c in classes)
    for _ in range(args.warmup):
        one_pass(classes)
    median = statistics.median(one_pass(classes) for _ in range(args.passes))
    mbps = total / median / 1e6
    print(f"python read+write: {len(classes)} classes, {total / 1e6:.1f} MB, "
          f"{differing or 'none'} differing; median {median * 1e3:.1f} ms of {args.passes} passes "
          f"after {args.warmup} warm-up, {mbps:.1f} MB/s")
    class_files = [ClassReader(c).class_info for c in classes]
    for _ in range(args.warmup):
        walk_pass(class_files)
    walk = statistics.median(walk_pass(class_files) for _ in range(args.passes))
    print(f"python instruction walk: median {walk * 1e3:.1f} ms of {args.passes} passes, "
          f"{walk / len(classes) * 1e6:.1f} µs per class")
    models = liftable(classes)
    for _ in range(args.warmup):
        model_pass(models)
    model = statistics.median(model_pass(models) for _ in range(args.passes))
    model_us = model / len(models) * 1e6
    print(f"python ClassModel.from_bytes(b).to_bytes(): {len(models)} classes, median "
          f"{model * 1e3:.1f} ms of {args.passes} passes, {model_us:.1f} µs per class")
    if args.compare:
        cpp, cpp_model_us = cpp_figures(args.passes, args.warmup)
        print(f"python / C++ read+write time: {cpp / mbps:.2f} (C++ {cpp:.1f} MB/s, "
              f"python {mbps:.1f} MB/s)")
        print(f"python / C++ lift+lower+write time: {model_us / cpp_model_us:.2f} "
              f"(C++ {cpp_model_us:.1f} µs, python {model_us:.1f} µs per class)")
    return 1 if differing else 0


if __name__ == "__main__":
    sys.exit(main())
