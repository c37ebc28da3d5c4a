#!/usr/bin/env python3
"""Lifts every class of a directory into the editable model and keeps every model alive, then
prints the process's peak resident size in MB (10^6 bytes) and its ratio to the bytes of the
classes it lifted: what holding a whole module as models costs.

    python3 bench/memory_model.py [DIR]

DIR holds the class files (default: bench/corpus/java.base/classes, which bench/run.sh
extracts). The bytes are read one file at a time and dropped once lifted, so the peak is the
models' and the interpreter's, not the input's.
"""

import resource
import sys
from pathlib import Path

from quorvane._native import ClassModel

ROOT = Path(__file__).resolve().parent.parent
CORPUS = ROOT / "bench" / "corpus" / "java.base" / "classes"


def main():
    directory = Path(sys.argv[1]) if len(sys.argv) > 1 else CORPUS
    if not directory.is_dir():
        sys.exit(f"{directory}: no such directory (bench/run.sh extracts java.base there)")
    before_kb = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    models = []
    total = 0
    for path in sorted(directory.rglob("*.class")):
        data = path.read_bytes()
        total += len(data)
        models.append(ClassModel.from_bytes(data))
    peak_kb = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    peak = peak_kb * 1024 / 1e6
    print(f"{len(models)} classes, {total / 1e6:.1f} MB of class files")
    print(f"peak RSS {peak:.0f} MB ({peak_kb * 1024 / total:.1f}x the input); "
          f"{before_kb * 1024 / 1e6:.0f} MB before lifting")


if __name__ == "__main__":
    main()
