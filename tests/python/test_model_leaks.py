"""No leaked references or memory over many read, edit and lower cycles of class models."""

import gc
import resource
import sys
import tracemalloc

from quorvane._native import ClassModel, FieldModel, MethodModel, MappingClassResolver

SAMPLES = ["java/lang/String.class", "java/util/HashMap.class"]


def cycle(samples):
    for data in samples:
        model = ClassModel.from_bytes(data)
        model.name = model.name + "X"
        model.interfaces = list(model.interfaces) + ["a/I"]
        fields = model.fields.to_list()
        fields[0].name = "renamed"
        model.fields = fields + [FieldModel("extra", "I", 1)]
        methods = list(model.methods)
        extra = MethodModel("extra", "()V", 9)
        extra.set_raw_code(0, 0, b"\xb1")
        model.methods = methods + [extra]
        for method in model.methods:
            code = method.code
            if code is not None:
                code.max_stack
                list(code.attributes)
            list(method.attributes)
        list(model.attributes)
        model.to_bytes()
        model.to_classfile()
        MappingClassResolver.from_models([model]).resolve_class(model.name)
        try:
            model.version = (1, 2, 3)
        except ValueError:
            pass
        stale = fields[0]
        try:
            stale.name
        except RuntimeError:
            pass


def test_model_cycles_leak_nothing(java_base_classes):
    samples = [java_base_classes[name] for name in SAMPLES]
    for _ in range(5):  # warm-up: interned names, the layer's modules, type objects, the heap
        cycle(samples)
    gc.collect()
    rss = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    type_refs = [sys.getrefcount(cls) for cls in (ClassModel, FieldModel, MethodModel)]
    data_refs = [sys.getrefcount(data) for data in samples]
    objects = len(gc.get_objects())
    tracemalloc.start()
    before = tracemalloc.take_snapshot()
    for _ in range(30):
        cycle(samples)
    gc.collect()
    after = tracemalloc.take_snapshot()
    tracemalloc.stop()
    assert [sys.getrefcount(cls) for cls in (ClassModel, FieldModel, MethodModel)] == type_refs
    assert [sys.getrefcount(data) for data in samples] == data_refs
    grown = sum(stat.size_diff for stat in after.compare_to(before, "filename"))
    del before, after
    gc.collect()
    assert len(gc.get_objects()) - objects < 50
    assert grown < 256 * 1024  # Python objects made by the native code
    for _ in range(60):
        cycle(samples)
    # The engine models themselves: a leaked model per cycle would add megabytes.
    assert resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - rss < 8 * 1024
