"""No leaked references or memory: reading a class and walking every getter many times leaves
the reference counts of the classes and inputs as they were and does not grow the process."""

import gc
import resource
import sys
import tracemalloc

from quorvane import _native as native

from test_raw_api import RAW_CLASSES, build_crafted

GETTERS = {
    getattr(native, name): [
        attr for attr, value in vars(getattr(native, name)).items()
        if type(value).__name__ == "getset_descriptor"
    ]
    for name in RAW_CLASSES
}
CLASSES = list(GETTERS)
JAVA_BASE_SAMPLES = ["java/lang/Character.class", "java/lang/String.class"]


def walk(value):
    if type(value) is list:
        for item in value:
            walk(item)
        return
    getters = GETTERS.get(type(value))
    if getters is None:
        return
    repr(value)
    for name in getters:
        walk(getattr(value, name))


def read_and_walk(samples, times):
    for _ in range(times):
        for data in samples:
            reader = native.ClassReader.from_bytes(data)
            walk(reader)
            classfile = reader.class_info
            walk(classfile)
            assert classfile.to_bytes() == data


def max_rss_kib():
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss


def test_reading_and_walking_every_getter_leaks_nothing(java_base_classes):
    samples = [build_crafted(last_long=False)[0]]
    samples += [java_base_classes[name] for name in JAVA_BASE_SAMPLES]
    read_and_walk(samples, 3)  # warm-up: caches of the interpreter and the layer's modules
    gc.collect()
    type_refs = [sys.getrefcount(cls) for cls in CLASSES]
    data_refs = [sys.getrefcount(data) for data in samples]
    objects = len(gc.get_objects())
    rss = max_rss_kib()
    tracemalloc.start()
    try:
        read_and_walk(samples, 2)
        traced, _ = tracemalloc.get_traced_memory()
        read_and_walk(samples, 10)
        gc.collect()
        traced_after, _ = tracemalloc.get_traced_memory()
    finally:
        tracemalloc.stop()
    read_and_walk(samples, 30)
    gc.collect()
    # Every object of a class holds a reference to its class: a leaked object shows here.
    assert [sys.getrefcount(cls) for cls in CLASSES] == type_refs
    assert [sys.getrefcount(data) for data in samples] == data_refs
    assert len(gc.get_objects()) - objects < 100
    assert traced_after - traced < 64 * 1024  # Python objects made by the native code
    assert max_rss_kib() - rss < 8 * 1024  # the native records themselves
