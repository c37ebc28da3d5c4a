"""No leaked references or memory over many pipeline applications, with callbacks that return
and callbacks that raise."""

import gc
import resource
import sys
import tracemalloc

from quorvane._native import ClassMatcher, ClassModel, ClassTransform, MethodMatcher, Pipeline

ROUNDS = 100_000


class Failure(Exception):
    pass


def touch(model):
    model.methods[0].name


def fail(model):
    model.name
    raise Failure("boom")


def run(compiled, model, rounds):
    failures = 0
    for _ in range(rounds):
        try:
            compiled.apply(model)
        except Failure:
            failures += 1
    return failures


def test_applications_leak_nothing(java_base_classes):
    model = ClassModel.from_bytes(java_base_classes["java/lang/Object.class"])
    any_class = ClassMatcher.any()
    quiet, raising = Pipeline(), Pipeline()
    for pipeline, callback in ((quiet, touch), (raising, fail)):
        pipeline.on_methods(MethodMatcher.named("absent"), ClassTransform.rename_class("x"))
        pipeline.on_classes_custom(any_class, callback)
    compiled = [quiet.compile(), raising.compile()]
    for pipeline in compiled:  # warm-up
        run(pipeline, model, 1000)
    Pipeline().apply(model)
    gc.collect()
    rss = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    refs = [sys.getrefcount(o) for o in (touch, fail, Failure, ClassModel, model, *compiled)]
    objects = len(gc.get_objects())
    tracemalloc.start()
    before = tracemalloc.take_snapshot()
    assert run(compiled[0], model, ROUNDS) == 0
    assert run(compiled[1], model, ROUNDS) == ROUNDS
    for _ in range(ROUNDS // 100):
        quiet.apply(model)
    gc.collect()
    after = tracemalloc.take_snapshot()
    tracemalloc.stop()
    assert [sys.getrefcount(o) for o in (touch, fail, Failure, ClassModel, model, *compiled)] == refs
    grown = sum(stat.size_diff for stat in after.compare_to(before, "filename"))
    del before, after
    gc.collect()
    assert len(gc.get_objects()) - objects < 50
    assert grown < 256 * 1024
    # A lent model or cell leaked per application would add tens of megabytes.
    assert resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - rss < 8 * 1024
    assert model.name == "java/lang/Object"
