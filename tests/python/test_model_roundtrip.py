"""Every class of java.base through the model: bytes in, model, bytes and raw tree out."""

import pytest

from quorvane._native import (
    ClassModel,
    ClassWriter,
    MalformedClassException,
    native_lower_classmodels_to_bytes,
)

# Texts are Unicode, so constants holding an unpaired surrogate do not lift: a few charset
# tables (sun/nio/cs/EUC_TWMapping and GB18030 in JDK 17).
UNPAIRED = "invalid modified UTF-8: invalid UTF-16 surrogate sequence"


def test_java_base_lowers_the_same_through_every_road(java_base_classes):
    failures, unpaired = [], 0
    for name, data in java_base_classes.items():
        try:
            model = ClassModel.from_bytes(data)
        except MalformedClassException as error:
            assert str(error).startswith(UNPAIRED), name
            unpaired += 1
            continue
        lowered = model.to_bytes()
        if ClassWriter.write(model.to_classfile()) != lowered:
            failures.append((name, "to_classfile"))
        # The lowered class lifts to a model that lowers to the same bytes.
        if ClassModel.from_bytes(lowered).to_bytes() != lowered:
            failures.append((name, "second round"))
        if len(failures) > 10:
            break
    assert failures == []
    assert len(java_base_classes) > 5000 and unpaired <= 4


def test_java_base_in_one_batch(java_base_classes):
    sample = [java_base_classes[n] for n in sorted(java_base_classes)[:300]]
    models = [ClassModel.from_bytes(data) for data in sample]
    assert native_lower_classmodels_to_bytes(models) == [m.to_bytes() for m in models]
