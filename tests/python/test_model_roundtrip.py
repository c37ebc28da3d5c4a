"""Every class of java.base through the model: bytes in, model, bytes and raw tree out."""

import pytest

from quorvane._native import (
    ClassModel,
    ClassWriter,
    native_lower_classmodels_to_bytes,
)

def test_java_base_lowers_the_same_through_every_road(java_base_classes):
    failures = []
    for name, data in java_base_classes.items():
        model = ClassModel.from_bytes(data)
        lowered = model.to_bytes()
        if ClassWriter.write(model.to_classfile()) != lowered:
            failures.append((name, "to_classfile"))
        # The lowered class lifts to a model that lowers to the same bytes.
        if ClassModel.from_bytes(lowered).to_bytes() != lowered:
            failures.append((name, "second round"))
        if len(failures) > 10:
            break
    assert failures == []
    assert len(java_base_classes) > 5000


def test_java_base_in_one_batch(java_base_classes):
    sample = [java_base_classes[n] for n in sorted(java_base_classes)[:300]]
    models = [ClassModel.from_bytes(data) for data in sample]
    assert native_lower_classmodels_to_bytes(models) == [m.to_bytes() for m in models]
