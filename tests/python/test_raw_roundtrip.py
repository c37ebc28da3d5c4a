"""Byte-exact round trips through Python: ClassWriter.write(ClassReader(b).class_info) == b."""

from quorvane import _native as native


def round_trips(data):
    return native.ClassWriter.write(native.ClassReader(data).class_info) == data


def test_every_class_of_java_base_round_trips(java_base_classes):
    assert len(java_base_classes) > 1000
    assert [name for name, data in java_base_classes.items() if not round_trips(data)] == []


def test_every_javac_fixture_round_trips(fixture_dir):
    paths = sorted(fixture_dir.rglob("*.class"))
    assert paths
    assert [p.name for p in paths if not round_trips(p.read_bytes())] == []


def test_to_bytes_equals_class_writer(fixture_class):
    data = fixture_class("basic/fixtures/Hello")
    classfile = native.ClassReader(data).class_info
    assert classfile.to_bytes() == native.ClassWriter.write(classfile=classfile) == data
