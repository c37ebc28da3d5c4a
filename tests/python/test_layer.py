import importlib
import inspect
import sys
from enum import Enum

import pytest

import quorvane.classfile
from quorvane import _native
from quorvane.classfile import ArrayType, InsnInfoType, attributes, constants

# Every record class of the layer, by the name the module binds it to.
RECORDS = {
    name: value
    for name, value in vars(attributes).items()
    if isinstance(value, type) and not issubclass(value, Enum)
}

# The attribute kinds that are the module's own classes at the top level but records when nested
# in a record component. Every other record mirrors one of the module's own attribute classes,
# which test_attribute_classes.py lists.
NESTED_ONLY = {"SignatureAttr", "UnimplementedAttr"}

KEYWORD_ONLY = {"ModuleAttr"}


def native_fields(name):
    """The fields a record must have: the getters of the module's own class of the same name, in
    order. The layer's unknown attribute carries its kind where the module's carries its name."""
    fields = [key for key in vars(getattr(_native, name)) if not key.startswith("__")]
    if name == "UnimplementedAttr":
        fields = [f for f in fields if f != "name"] + ["attribute_type"]
    return fields


@pytest.mark.parametrize("name", sorted(RECORDS.keys() | NESTED_ONLY))
def test_record_class_takes_the_native_class_fields_in_order(name):
    cls = getattr(attributes, name)
    assert isinstance(cls, type)
    assert (cls.__name__, cls.__module__) == (name, "quorvane.classfile.attributes")
    params = native_fields(name)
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
