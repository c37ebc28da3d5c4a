#!/usr/bin/env python3
"""Times a pipeline step that calls Python: a compiled pipeline of one custom class step whose
callback does nothing, applied many times to one lifted class, against an empty compiled
pipeline applied as often and the callback called directly as often. The step's cost per call
beyond the callback's own body is the first time less the other two: lending the model to a
new ClassModel, calling, and taking it back.

    python3 bench/bench_pipeline_callback.py [--passes N] [--warmup N] [--calls N]
"""

import argparse
import statistics
import sys
import time


def nothing(model):
    pass


def timed(calls, run, argument):
    start = time.perf_counter()
    for _ in range(calls):
        run(argument)
    return time.perf_counter() - start


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--passes", type=int, default=9)
    parser.add_argument("--warmup", type=int, default=3)
    parser.add_argument("--calls", type=int, default=200_000)
    args = parser.parse_args()
    try:
        from quorvane._native import ClassMatcher, ClassModel, Pipeline
        from bench_python_roundtrip import load_classes
    except ImportError as e:
        print(f"pipeline callback step skipped: the quorvane package is not importable ({e})")
        return 0

    data = next(c for c in load_classes(None) if len(c) > 4000)
    model = ClassModel.from_bytes(data)
    step = Pipeline()
    step.on_classes_custom(ClassMatcher.any(), nothing)
    jobs = {"callback step": step.compile().apply, "empty pipeline": Pipeline().compile().apply,
            "callback alone": nothing}
    medians = {}
    for name, run in jobs.items():
        for _ in range(args.warmup):
            timed(args.calls, run, model)
        medians[name] = statistics.median(timed(args.calls, run, model) for _ in range(args.passes))
    for name, seconds in medians.items():
        print(f"{name:<40} {seconds / args.calls * 1e6:8.3f} us/call")
    beyond = medians["callback step"] - medians["empty pipeline"] - medians["callback alone"]
    print(f"{'callback step beyond its body':<40} {beyond / args.calls * 1e6:8.3f} us/call "
          f"({args.calls} calls, median of {args.passes} passes, a {len(data)}-byte class)")


if __name__ == "__main__":
    sys.exit(main())
