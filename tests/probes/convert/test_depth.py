"""Hand-built trees deeper than the reader accepts are refused, not followed down the stack."""

import pytest

import _convert_probe as probe
from quorvane.classfile import attributes


@pytest.mark.parametrize("kind", ["array", "annotation"])
def test_element_value_nesting_is_bounded(kind):
    value = probe.nested_value(kind, 64)
    for _ in range(64):
        if kind == "array":
            value = value.value.values[0]
        else:
            value = value.value.element_value_pairs[0].element_value
    assert value == attributes.ElementValueInfo("I", attributes.ConstValueInfo(1))

    for depth in (65, 5000):
        with pytest.raises(ValueError, match=r"^annotation nesting exceeds 64 levels$"):
            probe.nested_value(kind, depth)


def test_refused_record_attribute_nesting_is_bounded():
    with pytest.raises(OSError) as info:
        probe.nested_record(63)
    text = info.value.args[0]
    assert text.startswith(
        "Unsupported nested record attribute for native bridge: Code(CodeAttribute {"
    )
    assert text.count("CodeAttribute {") == 63
    innermost = (
        "Synthetic(SyntheticAttribute { attribute_name_index: Utf8Index(5), attribute_length: 0 })"
    )
    assert innermost in text

    for depth in (64, 5000):
        with pytest.raises(ValueError, match=r"^attribute nesting exceeds 64 levels$"):
            probe.nested_record(depth)
