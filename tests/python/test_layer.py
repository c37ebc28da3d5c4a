import importlib
import inspect
import sys

import pytest

import quorvane.classfile
from quorvane.classfile import ArrayType, InsnInfoType, attributes, constants

NI_LEN = ["attribute_name_index", "attribute_length"]

RECORDS = {
    "SignatureAttr": NI_LEN + ["signature_index"],
    "SyntheticAttr": NI_LEN,
    "DeprecatedAttr": NI_LEN,
    "StackMapTableAttr": NI_LEN + ["number_of_entries", "entries"],
    "InnerClassesAttr": NI_LEN + ["number_of_classes", "classes"],
    "EnclosingMethodAttr": NI_LEN + ["class_index", "method_index"],
    "LineNumberTableAttr": NI_LEN + ["line_number_table_length", "line_number_table"],
    "LocalVariableTableAttr": NI_LEN + ["local_variable_table_length", "local_variable_table"],
    "LocalVariableTypeTableAttr": NI_LEN
    + ["local_variable_type_table_length", "local_variable_type_table"],
    "MethodParametersAttr": NI_LEN + ["parameters_count", "parameters"],
    "NestHostAttr": NI_LEN + ["host_class_index"],
    "NestMembersAttr": NI_LEN + ["number_of_classes", "classes"],
    "RuntimeVisibleAnnotationsAttr": NI_LEN + ["num_annotations", "annotations"],
    "RuntimeInvisibleAnnotationsAttr": NI_LEN + ["num_annotations", "annotations"],
    "RuntimeVisibleParameterAnnotationsAttr": NI_LEN + ["num_parameters", "parameter_annotations"],
    "RuntimeInvisibleParameterAnnotationsAttr": NI_LEN
    + ["num_parameters", "parameter_annotations"],
    "RuntimeVisibleTypeAnnotationsAttr": NI_LEN + ["num_annotations", "annotations"],
    "RuntimeInvisibleTypeAnnotationsAttr": NI_LEN + ["num_annotations", "annotations"],
    "AnnotationDefaultAttr": NI_LEN + ["default_value"],
    "BootstrapMethodsAttr": NI_LEN + ["num_bootstrap_methods", "bootstrap_methods"],
    "ModuleAttr": NI_LEN
    + ["module_name_index", "module_flags", "module_version_index"]
    + ["requires_count", "requires", "exports_count", "exports", "opens_count", "opens"]
    + ["uses_count", "uses_index", "provides_count", "provides"],
    "ModulePackagesAttr": NI_LEN + ["package_count", "package_index"],
    "ModuleMainClassAttr": NI_LEN + ["main_class_index"],
    "RecordAttr": NI_LEN + ["components_count", "components"],
    "PermittedSubclassesAttr": NI_LEN + ["number_of_classes", "classes"],
    "UnimplementedAttr": NI_LEN + ["info", "attribute_type"],
    "InnerClassInfo": [
        "inner_class_info_index",
        "outer_class_info_index",
        "inner_name_index",
        "inner_class_access_flags",
    ],
    "LineNumberInfo": ["start_pc", "line_number"],
    "LocalVariableInfo": ["start_pc", "length", "name_index", "descriptor_index", "index"],
    "LocalVariableTypeInfo": ["start_pc", "length", "name_index", "signature_index", "index"],
    "MethodParameterInfo": ["name_index", "access_flags"],
    "BootstrapMethodInfo": ["bootstrap_method_ref", "num_boostrap_arguments", "boostrap_arguments"],
    "RequiresInfo": ["requires_index", "requires_flag", "requires_version_index"],
    "ExportInfo": ["exports_index", "exports_flags", "exports_to_count", "exports_to_index"],
    "OpensInfo": ["opens_index", "opens_flags", "opens_to_count", "opens_to_index"],
    "ProvidesInfo": ["provides_index", "provides_with_count", "provides_with_index"],
    "RecordComponentInfo": ["name_index", "descriptor_index", "attributes_count", "attributes"],
    "AnnotationInfo": ["type_index", "num_element_value_pairs", "element_value_pairs"],
    "ElementValuePairInfo": ["element_name_index", "element_value"],
    "ElementValueInfo": ["tag", "value"],
    "ConstValueInfo": ["const_value_index"],
    "EnumConstantValueInfo": ["type_name_index", "const_name_index"],
    "ClassInfoValueInfo": ["class_info_index"],
    "ArrayValueInfo": ["num_values", "values"],
    "ParameterAnnotationInfo": ["num_annotations", "annotations"],
    "TypeAnnotationInfo": [
        "target_type",
        "target_info",
        "target_path",
        "type_index",
        "num_element_value_pairs",
        "element_value_pairs",
    ],
    "TypeParameterTargetInfo": ["type_parameter_index"],
    "SupertypeTargetInfo": ["supertype_index"],
    "TypeParameterBoundTargetInfo": ["type_parameter_index", "bound_index"],
    "EmptyTargetInfo": [],
    "FormalParameterTargetInfo": ["formal_parameter_index"],
    "ThrowsTargetInfo": ["throws_type_index"],
    "LocalvarTargetInfo": ["table_length", "table"],
    "TableInfo": ["start_pc", "length", "index"],
    "CatchTargetInfo": ["exception_table_index"],
    "OffsetTargetInfo": ["offset"],
    "TypeArgumentTargetInfo": ["offset", "type_argument_index"],
    "TypePathInfo": ["path_length", "path"],
    "PathInfo": ["type_path_kind", "type_argument_index"],
    "SameFrameInfo": ["frame_type"],
    "SameLocals1StackItemFrameInfo": ["frame_type", "stack"],
    "SameLocals1StackItemFrameExtendedInfo": ["frame_type", "offset_delta", "stack"],
    "ChopFrameInfo": ["frame_type", "offset_delta"],
    "SameFrameExtendedInfo": ["frame_type", "offset_delta"],
    "AppendFrameInfo": ["frame_type", "offset_delta", "locals"],
    "FullFrameInfo": [
        "frame_type",
        "offset_delta",
        "number_of_locals",
        "locals",
        "number_of_stack_items",
        "stack",
    ],
    "TopVariableInfo": ["tag"],
    "IntegerVariableInfo": ["tag"],
    "FloatVariableInfo": ["tag"],
    "DoubleVariableInfo": ["tag"],
    "LongVariableInfo": ["tag"],
    "NullVariableInfo": ["tag"],
    "UninitializedThisVariableInfo": ["tag"],
    "ObjectVariableInfo": ["tag", "cpool_index"],
    "UninitializedVariableInfo": ["tag", "offset"],
}

KEYWORD_ONLY = {"ModuleAttr"}


@pytest.mark.parametrize("name, params", RECORDS.items(), ids=RECORDS.keys())
def test_record_class_takes_its_fields_in_order(name, params):
    cls = getattr(attributes, name)
    assert isinstance(cls, type)
    assert (cls.__name__, cls.__module__) == (name, "quorvane.classfile.attributes")
    sig = inspect.signature(cls)
    assert list(sig.parameters) == params
    kind = (
        inspect.Parameter.KEYWORD_ONLY
        if name in KEYWORD_ONLY
        else inspect.Parameter.POSITIONAL_OR_KEYWORD
    )
    assert all(p.kind is kind and p.default is p.empty for p in sig.parameters.values())

    values = [object() for _ in params]
    if name in KEYWORD_ONLY:
        obj = cls(**dict(zip(params, values)))
    else:
        obj = cls(*values)
    assert [getattr(obj, p) for p in params] == values


def test_record_repr_and_equality():
    pair = attributes.ElementValuePairInfo(
        3, attributes.ElementValueInfo("s", attributes.ConstValueInfo(12))
    )
    assert repr(pair) == (
        "ElementValuePairInfo(element_name_index=3, element_value="
        "ElementValueInfo(tag='s', value=ConstValueInfo(const_value_index=12)))"
    )
    assert pair == attributes.ElementValuePairInfo(
        3, attributes.ElementValueInfo("s", attributes.ConstValueInfo(12))
    )
    assert pair != attributes.ElementValuePairInfo(
        3, attributes.ElementValueInfo("s", attributes.ConstValueInfo(13))
    )
    # Same fields, different class.
    assert attributes.SameFrameInfo(0) != attributes.TopVariableInfo(0)
    assert attributes.EmptyTargetInfo() == attributes.EmptyTargetInfo()


def test_attribute_info_type_has_unimplemented():
    assert isinstance(attributes.AttributeInfoType.UNIMPLEMENTED, attributes.AttributeInfoType)


FLAGS = {
    "ClassAccessFlag": ("PUBLIC", 0x0001),
    "FieldAccessFlag": ("VOLATILE", 0x0040),
    "MethodAccessFlag": ("VARARGS", 0x0080),
    "NestedClassAccessFlag": ("INTERFACE", 0x0200),
    "MethodParameterAccessFlag": ("MANDATED", 0x8000),
    "ModuleAccessFlag": ("OPEN", 0x0020),
    "ModuleRequiresAccessFlag": ("STATIC_PHASE", 0x0040),
    "ModuleExportsAccessFlag": ("SYNTHETIC", 0x1000),
    "ModuleOpensAccessFlag": ("MANDATED", 0x8000),
}


@pytest.mark.parametrize("name, member", FLAGS.items(), ids=FLAGS.keys())
def test_flag_enum_keeps_unnamed_bits(name, member):
    cls = getattr(constants, name)
    flag, bit = member
    assert cls[flag] == bit
    named = 0
    for m in cls:
        named |= m
    unnamed = 0xFFFF & ~named
    assert unnamed, "every flag enum leaves some bits unnamed"
    for value in (0, 0xFFFF, unnamed, bit | (unnamed & -unnamed)):
        got = cls(value)
        assert isinstance(got, cls)
        assert int(got) == value
    assert cls[flag] in cls(bit | unnamed)


def test_module_flags_accept_open_with_an_unnamed_bit():
    flags = constants.ModuleAccessFlag(0x0021)
    assert int(flags) == 0x0021
    assert constants.ModuleAccessFlag.OPEN in flags


WIDE_TYPES = {217, 218, 219, 220, 221, 250, 251, 252, 253, 254, 328, 365}

ENUM_VALUES = [
    (InsnInfoType, set(range(0xCB)) | WIDE_TYPES),
    (ArrayType, set(range(4, 12))),
    (constants.TargetType, {0x00, 0x01} | set(range(0x10, 0x18)) | set(range(0x40, 0x4C))),
    (constants.TypePathKind, set(range(4))),
    (constants.VerificationType, set(range(9))),
]


@pytest.mark.parametrize("enum, values", ENUM_VALUES, ids=[e.__name__ for e, _ in ENUM_VALUES])
def test_enum_accepts_exactly_its_values(enum, values):
    assert len(enum.__members__) == len(values)  # no aliases
    assert {m.value for m in enum} == values
    for bad in (min(values) - 1, max(values) + 1):
        with pytest.raises(ValueError):
            enum(bad)


@pytest.mark.parametrize(
    "value, name",
    [
        (0x00, "NOP"),
        (0x02, "ICONST_M1"),
        (0x14, "LDC2_W"),
        (0x2A, "ALOAD_0"),
        (0x4E, "ASTORE_3"),
        (0x84, "IINC"),
        (0x9F, "IF_ICMPEQ"),
        (0xB1, "RETURN"),
        (0xBA, "INVOKEDYNAMIC"),
        (0xC4, "WIDE"),
        (0xC9, "JSR_W"),
        (0xCA, "BREAKPOINT"),
        (217, "WIDE_ILOAD"),
        (221, "WIDE_ALOAD"),
        (250, "WIDE_ISTORE"),
        (254, "WIDE_ASTORE"),
        (328, "WIDE_IINC"),
        (365, "WIDE_RET"),
    ],
)
def test_insn_info_type_names(value, name):
    assert InsnInfoType(value).name == name


def test_attributes_import_without_constants(monkeypatch):
    monkeypatch.setattr(quorvane.classfile, "attributes", attributes)
    monkeypatch.delitem(sys.modules, "quorvane.classfile.attributes")
    monkeypatch.setitem(sys.modules, "quorvane.classfile.constants", None)
    fresh = importlib.import_module("quorvane.classfile.attributes")
    assert fresh.LineNumberInfo(0, 1).line_number == 1
    with pytest.raises(ImportError):
        importlib.import_module("quorvane.classfile.constants")
