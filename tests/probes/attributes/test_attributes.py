"""Getters of the module's own attribute classes, on objects that the test-only extension
`_attributes_probe` makes from records (the module itself never hands these out)."""

import struct

import pytest

import _attributes_probe as probe
from quorvane.classfile.constants import (
    ModuleAccessFlag,
    ModuleExportsAccessFlag,
    ModuleOpensAccessFlag,
    ModuleRequiresAccessFlag,
    TargetType,
    TypePathKind,
    VerificationType,
)


def getters(obj):
    """Every getter of the object's class with the value it gives."""
    names = [name for name in vars(type(obj)) if not name.startswith("__")]
    return {name: getattr(obj, name) for name in names}


VERIFICATION_TYPES = [
    # (tag as given to the probe, class, its own field)
    (0, "TopVariableInfo", {}),
    (1, "IntegerVariableInfo", {}),
    (2, "FloatVariableInfo", {}),
    (3, "DoubleVariableInfo", {}),
    (4, "LongVariableInfo", {}),
    (5, "NullVariableInfo", {}),
    (6, "UninitializedThisVariableInfo", {}),
    ((7, 0xFFFF), "ObjectVariableInfo", {"cpool_index": 0xFFFF}),
    ((8, 31), "UninitializedVariableInfo", {"offset": 31}),
]


@pytest.mark.parametrize("given, name, fields", VERIFICATION_TYPES, ids=lambda v: str(v))
def test_verification_type_class_and_tag_follow_the_variant(given, name, fields):
    vtype = probe.verification_type(given)
    tag = given if isinstance(given, int) else given[0]
    assert type(vtype).__name__ == name
    assert getters(vtype) == {"tag": VerificationType(tag), **fields}
    assert vtype.tag is VerificationType(tag)


FRAMES = [
    # (frame given to the probe, class, getters)
    (("Same", 17, 0, [], []), "SameFrameInfo", {"frame_type": 17}),
    (("SameLocals1StackItem", 70, 0, [], [(7, 9)]), "SameLocals1StackItemFrameInfo",
     {"frame_type": 70, "stack": ("ObjectVariableInfo", 9)}),
    (("SameLocals1StackItemExtended", 247, 0x1234, [], [4]),
     "SameLocals1StackItemFrameExtendedInfo",
     {"frame_type": 247, "offset_delta": 0x1234, "stack": ("LongVariableInfo",)}),
    (("Chop", 249, 3, [], []), "ChopFrameInfo", {"frame_type": 249, "offset_delta": 3}),
    (("SameExtended", 251, 0xFFFF, [], []), "SameFrameExtendedInfo",
     {"frame_type": 251, "offset_delta": 0xFFFF}),
    (("Append", 253, 4, [1, (8, 2)], []), "AppendFrameInfo",
     {"frame_type": 253, "offset_delta": 4,
      "locals": [("IntegerVariableInfo",), ("UninitializedVariableInfo", 2)]}),
    (("Full", 255, 5, [6, 0, 3], [5, (7, 11)]), "FullFrameInfo",
     {"frame_type": 255, "offset_delta": 5, "number_of_locals": 3,
      "locals": [("UninitializedThisVariableInfo",), ("TopVariableInfo",),
                 ("DoubleVariableInfo",)],
      "number_of_stack_items": 2, "stack": [("NullVariableInfo",), ("ObjectVariableInfo", 11)]}),
    (("Full", 255, 0, [], []), "FullFrameInfo",
     {"frame_type": 255, "offset_delta": 0, "number_of_locals": 0, "locals": [],
      "number_of_stack_items": 0, "stack": []}),
]


def shown(value):
    """A verification type as (class name, its own field if any); lists item by item."""
    if isinstance(value, list):
        return [shown(item) for item in value]
    if type(value).__name__.endswith("VariableInfo"):
        return (type(value).__name__, *(v for k, v in getters(value).items() if k != "tag"))
    return value


def test_stack_map_table_frames_match_their_records():
    table = probe.stack_map_table(12, 345678, [frame for frame, _, _ in FRAMES])
    assert table.attribute_name_index == 12
    assert table.attribute_length == 345678
    assert table.number_of_entries == len(FRAMES)
    entries = table.entries
    assert [type(frame).__name__ for frame in entries] == [name for _, name, _ in FRAMES]
    for frame, (_, _, expected) in zip(entries, FRAMES):
        assert {k: shown(v) for k, v in getters(frame).items()} == expected


def test_getters_make_fresh_objects_every_time():
    table = probe.stack_map_table(1, 0, [("Full", 255, 2, [(7, 4)], [1])])
    first, second = table.entries, table.entries
    assert first is not second
    assert first[0] is not second[0]
    assert first[0].locals[0] is not second[0].locals[0]
    assert getters(first[0]).keys() == getters(second[0]).keys()
    assert shown(first[0].locals) == shown(second[0].locals) == [("ObjectVariableInfo", 4)]

    first.clear()  # changing a returned list changes nothing in the object
    second[0].locals.append(None)
    assert table.number_of_entries == 1 and len(table.entries) == 1
    assert second[0].number_of_locals == 1 and len(second[0].locals) == 1

    with pytest.raises(AttributeError):
        table.attribute_length = 1


def test_bootstrap_method_entries_keep_their_argument_spelling():
    table = probe.bootstrap_methods(7, 20, [(33, [34, 0xFFFF, 36]), (40, [])])
    assert getters(table).keys() == {"attribute_name_index", "attribute_length",
                                     "num_bootstrap_methods", "bootstrap_methods"}
    assert table.num_bootstrap_methods == 2
    methods = table.bootstrap_methods
    assert [getters(method) for method in methods] == [
        {"bootstrap_method_ref": 33, "num_boostrap_arguments": 3,
         "boostrap_arguments": [34, 0xFFFF, 36]},
        {"bootstrap_method_ref": 40, "num_boostrap_arguments": 0, "boostrap_arguments": []},
    ]
    assert not hasattr(methods[0], "bootstrap_arguments")


def test_module_attribute_entries_and_flags():
    module = probe.module_attribute(
        2, 60, 3, 0x0021, 4,
        [(5, 0x0020 | 0x8000, 6), (7, 0x0100, 0)],  # the second holds a bit no flag names
        [(8, 0x1000, [9, 10])],
        [(11, 0, [])],
        [12, 13],
        [(14, [15, 16, 17])])
    entry_lists = ("requires", "exports", "opens", "provides")
    assert {k: v for k, v in getters(module).items() if k not in entry_lists} == {
        "attribute_name_index": 2, "attribute_length": 60, "module_name_index": 3,
        "module_flags": ModuleAccessFlag(0x0021), "module_version_index": 4,
        "requires_count": 2, "exports_count": 1, "opens_count": 1, "uses_count": 2,
        "uses_index": [12, 13], "provides_count": 1,
    }
    assert type(module.module_flags) is ModuleAccessFlag

    assert [getters(entry) for entry in module.requires] == [
        {"requires_index": 5,
         "requires_flag": ModuleRequiresAccessFlag.TRANSITIVE | ModuleRequiresAccessFlag.MANDATED,
         "requires_version_index": 6},
        {"requires_index": 7, "requires_flag": ModuleRequiresAccessFlag(0x0100),
         "requires_version_index": 0},
    ]
    assert all(type(e.requires_flag) is ModuleRequiresAccessFlag for e in module.requires)
    assert [getters(entry) for entry in module.exports] == [
        {"exports_index": 8, "exports_flags": ModuleExportsAccessFlag.SYNTHETIC,
         "exports_to_count": 2, "exports_to_index": [9, 10]}]
    assert type(module.exports[0].exports_flags) is ModuleExportsAccessFlag
    assert [getters(entry) for entry in module.opens] == [
        {"opens_index": 11, "opens_flags": ModuleOpensAccessFlag(0), "opens_to_count": 0,
         "opens_to_index": []}]
    assert type(module.opens[0].opens_flags) is ModuleOpensAccessFlag
    assert [getters(entry) for entry in module.provides] == [
        {"provides_index": 14, "provides_with_count": 3, "provides_with_index": [15, 16, 17]}]


def element_value_pair(name_index, value):
    return struct.pack(">H", name_index) + value


# Three type annotations as a RuntimeVisibleTypeAnnotations payload, one per target shape.
PAYLOAD = b"".join([
    struct.pack(">H", 3),
    # a cast (type-argument target) on a path of two steps, with one pair of each value kind
    struct.pack(">BHB", 0x47, 0xFFFF, 255),
    struct.pack(">BBBBB", 2, 3, 1, 0, 0),
    struct.pack(">HH", 0x10, 5),
    element_value_pair(0x11, b"s" + struct.pack(">H", 0x12)),
    element_value_pair(0x13, b"e" + struct.pack(">HH", 0x14, 0x15)),
    element_value_pair(0x16, b"c" + struct.pack(">H", 0x17)),
    element_value_pair(0x18, b"@" + struct.pack(">HH", 0x19, 0)),
    element_value_pair(0x1A, b"[" + struct.pack(">H", 2) + b"I" + struct.pack(">H", 0x1B)
                       + b"[" + struct.pack(">H", 0)),
    # a local variable (table target), no path, no pairs
    struct.pack(">BH", 0x40, 2) + struct.pack(">HHH", 1, 2, 3) + struct.pack(">HHH", 4, 5, 6),
    struct.pack(">B", 0),
    struct.pack(">HH", 0x1C, 0),
    # a field type (empty target)
    struct.pack(">BBHH", 0x13, 0, 0x1D, 0),
])


def test_type_annotation_targets_paths_and_values_match_what_was_read():
    attribute = probe.type_annotations(PAYLOAD)
    assert attribute.num_annotations == 3
    cast, local, field = attribute.annotations

    assert cast.target_type is TargetType.TYPE_CAST
    assert type(cast.target_info).__name__ == "TypeArgumentTargetInfo"
    assert getters(cast.target_info) == {"offset": 0xFFFF, "type_argument_index": 255}
    assert cast.target_path.path_length == 2
    assert [getters(step) for step in cast.target_path.path] == [
        {"type_path_kind": TypePathKind.PARAMETERIZED_TYPE, "type_argument_index": 1},
        {"type_path_kind": TypePathKind.ARRAY_TYPE, "type_argument_index": 0},
    ]
    assert type(cast.target_path.path[0].type_path_kind) is TypePathKind
    assert cast.type_index == 0x10 and cast.num_element_value_pairs == 5

    pairs = cast.element_value_pairs
    assert [pair.element_name_index for pair in pairs] == [0x11, 0x13, 0x16, 0x18, 0x1A]
    values = [pair.element_value for pair in pairs]
    assert [value.tag for value in values] == ["s", "e", "c", "@", "["]
    const, enum, klass, nested, array = (value.value for value in values)
    assert type(const).__name__ == "ConstValueInfo" and getters(const) == {
        "const_value_index": 0x12}
    assert type(enum).__name__ == "EnumConstantValueInfo" and getters(enum) == {
        "type_name_index": 0x14, "const_name_index": 0x15}
    assert type(klass).__name__ == "ClassInfoValueInfo" and getters(klass) == {
        "class_info_index": 0x17}
    assert type(nested).__name__ == "AnnotationInfo" and getters(nested) == {
        "type_index": 0x19, "num_element_value_pairs": 0, "element_value_pairs": []}
    assert type(array).__name__ == "ArrayValueInfo" and array.num_values == 2
    inner_int, inner_empty = array.values
    assert inner_int.tag == "I" and inner_int.value.const_value_index == 0x1B
    assert inner_empty.tag == "[" and getters(inner_empty.value) == {"num_values": 0, "values": []}

    assert local.target_type is TargetType.TYPE_LOCAL_VARIABLE
    assert type(local.target_info).__name__ == "LocalvarTargetInfo"
    assert local.target_info.table_length == 2
    assert [getters(entry) for entry in local.target_info.table] == [
        {"start_pc": 1, "length": 2, "index": 3}, {"start_pc": 4, "length": 5, "index": 6}]
    assert getters(local.target_path) == {"path_length": 0, "path": []}

    assert field.target_type is TargetType.TYPE_IN_FIELD_OR_RECORD
    assert type(field.target_info).__name__ == "EmptyTargetInfo"
    assert getters(field.target_info) == {}
    assert field.type_index == 0x1D and field.element_value_pairs == []


def test_record_component_attributes_come_from_the_attribute_conversion():
    record = probe.record_with_signature(9)
    (component,) = record.components
    assert type(component).__name__ == "RecordComponentInfo"
    assert (component.name_index, component.descriptor_index) == (1, 2)
    (signature,) = component.attributes
    assert type(signature).__module__ == "quorvane._native"  # as every attribute getter gives it
    assert type(signature).__name__ == "SignatureAttr"
    assert (signature.attribute_name_index, signature.attribute_length, signature.signature_index) == (3, 2, 9)
    assert component.attributes[0] is not signature
