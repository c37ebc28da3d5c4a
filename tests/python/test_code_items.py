"""The value classes of code: instructions, ldc constants, labels, debug-table entries."""

import subprocess
import sys

import pytest

import quorvane._native as n
from quorvane._native import (
    BranchInsn,
    ByteInsn,
    DynamicValue,
    ExceptionHandler,
    FieldInsn,
    IIncInsn,
    InterfaceMethodInsn,
    InvokeDynamicInsn,
    Label,
    LdcInsn,
    LineNumberEntry,
    LocalVariableEntry,
    LocalVariableTypeEntry,
    LookupSwitchInsn,
    MethodHandleValue,
    MethodInsn,
    MultiANewArrayInsn,
    NewArrayInsn,
    RawInsn,
    ShortInsn,
    TableSwitchInsn,
    TypeInsn,
    VarInsn,
)

RANGE = "out of range integral type conversion attempted"

# Class, arguments, and the attributes read back (labels compare by id).
L1, L2 = Label(), Label.named("two")
BUILT = [
    (RawInsn, (True,), {"opcode": 1, "kind": "raw"}),
    (ByteInsn, (0x10, -1), {"opcode": 0x10, "value": -1, "kind": "byte"}),
    (ShortInsn, (0x11, -32768), {"opcode": 0x11, "value": -32768, "kind": "short"}),
    (IIncInsn, (300, -200), {"slot": 300, "value": -200, "kind": "iinc"}),
    (TypeInsn, (0xBD, "[I"), {"opcode": 0xBD, "descriptor": "[I", "kind": "type"}),
    (FieldInsn, (0, "a/B", "f", "J"),
     {"opcode": 0, "owner": "a/B", "name": "f", "descriptor": "J", "kind": "field"}),
    (MethodInsn, (0xB6, "a/B", "m", "()V"),
     {"opcode": 0xB6, "owner": "a/B", "name": "m", "descriptor": "()V", "is_interface": False,
      "kind": "method"}),
    (MethodInsn, (0xB7, "a/I", "m", "()V", True), {"is_interface": True}),
    (BranchInsn, (0xA7, L2), {"opcode": 0xA7, "target": L2, "kind": "branch"}),
    (VarInsn, (0x15, 65535), {"opcode": 0x15, "slot": 65535, "kind": "var"}),
    (NewArrayInsn, (4,), {"atype": 4, "kind": "newarray"}),
    (NewArrayInsn, (11,), {"atype": 11}),
    (MultiANewArrayInsn, ("[[I", 0), {"descriptor": "[[I", "dimensions": 0, "kind": "multianewarray"}),
    (InterfaceMethodInsn, ("a/I", "m", "()V"),
     {"owner": "a/I", "name": "m", "descriptor": "()V", "kind": "interface_method"}),
    (InvokeDynamicInsn, (65535, "run", "()V"),
     {"bootstrap_method_attr_index": 65535, "name": "run", "descriptor": "()V", "kind": "invokedynamic"}),
    (TableSwitchInsn, (L1, 5, 3, (L2, L1)),
     {"default_target": L1, "low": 5, "high": 3, "targets": [L2, L1], "kind": "tableswitch"}),
    (LookupSwitchInsn, (L1, [(3, L1), (1, L2), (3, L2)]),
     {"default_target": L1, "pairs": [(3, L1), (1, L2), (3, L2)], "kind": "lookupswitch"}),
    (LineNumberEntry, (L1, 65535), {"label": L1, "line_number": 65535}),
    (LocalVariableEntry, (L1, L2, "x", "I", 3),
     {"start": L1, "end": L2, "name": "x", "descriptor": "I", "index": 3}),
    (LocalVariableTypeEntry, (L1, L2, "xs", "Ljava/util/List<TT;>;", 4),
     {"start": L1, "end": L2, "name": "xs", "signature": "Ljava/util/List<TT;>;", "index": 4}),
    (MethodHandleValue, (200, "a/B", "m", "()V", True),
     {"reference_kind": 200, "owner": "a/B", "name": "m", "descriptor": "()V", "is_interface": True}),
    (DynamicValue, (1, "c", "I"), {"bootstrap_method_attr_index": 1, "name": "c", "descriptor": "I"}),
]


@pytest.mark.parametrize("cls, args, expected", BUILT, ids=[f"{c.__name__}-{i}" for i, (c, _, _) in enumerate(BUILT)])
def test_constructed_values_read_back(cls, args, expected):
    obj = cls(*args)
    assert {name: getattr(obj, name) for name in expected} == expected
    # Every parameter can be given by keyword too.
    import inspect
    params = list(inspect.signature(cls).parameters)
    by_keyword = cls(**dict(zip(params, args)))
    assert {name: getattr(by_keyword, name) for name in expected} == expected


@pytest.mark.parametrize("cls, args, error, text", [
    (ByteInsn, (0x10, 128), OverflowError, f"^{RANGE}$"),
    (ByteInsn, (0x10, -129), OverflowError, RANGE),
    (ByteInsn, (256, 0), OverflowError, RANGE),
    (IIncInsn, (65536, 0), OverflowError, RANGE),
    (VarInsn, (0x15, 65536), OverflowError, RANGE),
    (VarInsn, (0x15, 2**64), OverflowError, "too big"),
    (NewArrayInsn, (3,), ValueError, "^invalid newarray atype: invalid array type tag 3$"),
    (NewArrayInsn, (12,), ValueError, "^invalid newarray atype: invalid array type tag 12$"),
    (NewArrayInsn, (256,), OverflowError, RANGE),
    (NewArrayInsn, (-1,), OverflowError, RANGE),
    (RawInsn, (1.0,), TypeError, "^argument 'opcode': 'float' object cannot be interpreted as an integer$"),
    (FieldInsn, (0xB2, 5, "f", "I"), TypeError, "^argument 'owner': 'int' object is not an instance of 'str'$"),
    (MultiANewArrayInsn, (b"[[I", 2), TypeError,
     "^argument 'descriptor': 'bytes' object is not an instance of 'str'$"),
    (MethodInsn, (0xB6, "a", "m", "()V", 1), TypeError,
     "^argument 'is_interface': 'int' object is not an instance of 'bool'$"),
    (BranchInsn, (0xA7, "L"), TypeError, "^argument 'target': 'str' object is not an instance of 'Label'$"),
    (BranchInsn, (0xA7, None), TypeError, "^argument 'target': 'None' is not an instance of 'Label'$"),
    (TableSwitchInsn, (L1, 0, 0, "ab"), TypeError, "^argument 'targets': "),
    (TableSwitchInsn, (L1, 0, 0, {L1}), TypeError,
     "^argument 'targets': 'set' object is not an instance of 'Sequence'$"),
    (TableSwitchInsn, (L1, 0, 0, [L1, 3]), TypeError,
     "^argument 'targets': 'int' object is not an instance of 'Label'$"),
    (TableSwitchInsn, (L1, 2**31, 0, []), OverflowError, RANGE),
    (LookupSwitchInsn, (L1, [[1, L1]]), TypeError,
     "^argument 'pairs': 'list' object is not an instance of 'tuple'$"),
    (LookupSwitchInsn, (L1, [(1, L1, 2)]), ValueError,
     "^expected tuple of length 2, but got tuple of length 3$"),
    (LookupSwitchInsn, (L1, [(1, 2)]), TypeError,
     "^argument 'pairs': 'int' object is not an instance of 'Label'$"),
    (LineNumberEntry, (L1, 65536), OverflowError, RANGE),
    (LineNumberEntry, (L1, -1), OverflowError, RANGE),
    (LocalVariableEntry, ("L", L1, "x", "I", 0), TypeError,
     "^argument 'start': 'str' object is not an instance of 'Label'$"),
    (MethodHandleValue, (256, "a", "m", "()V", False), OverflowError, RANGE),
    (ByteInsn, (0x10,), TypeError, "missing 1 required positional argument: 'value'"),
    (RawInsn, (1, 2), TypeError, r"^RawInsn\(\) takes 1 positional arguments but 2 were given$"),
])
def test_constructors_refuse_bad_arguments(cls, args, error, text):
    with pytest.raises(error, match=text):
        cls(*args)


def test_values_are_immutable_identity_objects():
    a, b = RawInsn(0x60), RawInsn(0x60)
    assert a != b and a == a and hash(a) != hash(b)
    with pytest.raises(AttributeError):
        a.opcode = 1
    for cls in (RawInsn, ByteInsn, TableSwitchInsn, LdcInsn, Label, ExceptionHandler, LineNumberEntry):
        assert cls.__module__ == "quorvane._native"
        with pytest.raises(TypeError):
            type("Sub", (cls,), {})
    with pytest.raises(TypeError):
        ExceptionHandler()
    with pytest.raises(TypeError):
        LdcInsn()
    assert RawInsn.__text_signature__ == "(opcode)"
    assert MethodInsn.__text_signature__ == "(opcode, owner, name, descriptor, is_interface=False)"


def test_label_valued_reads_are_new_equal_labels():
    switch = TableSwitchInsn(L1, 0, 1, [L2, L1])
    first, again = switch.targets, switch.targets
    assert first == again and first is not again
    assert first[0] == L2 and first[0] is not L2 and hash(first[0]) == hash(L2)
    assert first[0].name == "two"
    first.append(L1)
    assert len(switch.targets) == 2
    branch = BranchInsn(0xA7, L2)
    assert branch.target == L2 and branch.target is not branch.target
    entry = LocalVariableTypeEntry(L1, L2, "x", "TT;", 1)
    assert not hasattr(entry, "descriptor")


# ---------------------------------------------------------------------------------------------
# LdcInsn.

@pytest.mark.parametrize("make, arg, value_type, value", [
    (LdcInsn.int, 4294967295, "int", 4294967295),
    (LdcInsn.float_bits, 1065353216, "float", 1065353216),
    (LdcInsn.float_bits, 0x7FC00001, "float", 0x7FC00001),
    (LdcInsn.long, 2**64 - 1, "long", 2**64 - 1),
    (LdcInsn.double_bits, 2**63, "double", 2**63),
    (LdcInsn.string, "", "string", ""),
    (LdcInsn.class_value, "[Ljava/lang/String;", "class", "[Ljava/lang/String;"),
    (LdcInsn.method_type, "()V", "method_type", "()V"),
])
def test_ldc_constants(make, arg, value_type, value):
    ldc = make(arg)
    assert (ldc.kind, ldc.value_type, ldc.value) == ("ldc", value_type, value)


def test_structured_ldc_constants():
    handle = LdcInsn.method_handle(0, "a/B", "m", "()V", False)
    assert handle.value_type == "method_handle"
    first, second = handle.value, handle.value
    assert first is not second and first != second
    assert (first.reference_kind, first.owner, first.name, first.descriptor, first.is_interface) == (
        0, "a/B", "m", "()V", False)
    dynamic = LdcInsn.dynamic(2, "c", "J").value
    assert (dynamic.bootstrap_method_attr_index, dynamic.name, dynamic.descriptor) == (2, "c", "J")
    assert LdcInsn.dynamic(2, "c", "J").value_type == "dynamic"


@pytest.mark.parametrize("call, error, text", [
    (lambda: LdcInsn.int(-1), OverflowError, f"^{RANGE}$"),
    (lambda: LdcInsn.int(2**32), OverflowError, RANGE),
    (lambda: LdcInsn.long(-1), OverflowError, "negative"),
    (lambda: LdcInsn.double_bits(2**64), OverflowError, "too big"),
    (lambda: LdcInsn.float_bits(1.0), TypeError, "^argument 'value': "),
    (lambda: LdcInsn.string(None), TypeError, "^argument 'value': 'None' is not an instance of 'str'$"),
    (lambda: LdcInsn.method_handle(256, "a", "m", "()V", False), OverflowError, RANGE),
    (lambda: LdcInsn.method_handle(6, "a", "m", "()V", 1), TypeError,
     "^argument 'is_interface': 'int' object is not an instance of 'bool'$"),
    (lambda: LdcInsn.dynamic(65536, "c", "I"), OverflowError, RANGE),
])
def test_ldc_constructors_refuse_bad_arguments(call, error, text):
    with pytest.raises(error, match=text):
        call()


# ---------------------------------------------------------------------------------------------
# Label.

def test_labels_compare_by_id_alone():
    a, b = Label.named("x"), Label.named("x")
    assert a != b and not (a == b) and hash(a) != hash(b)
    assert a == a and a.name == "x" and Label().name is None and a.kind == "label"
    copy = BranchInsn(0xA7, a).target
    assert copy == a and not (copy != a) and hash(copy) == hash(a)
    assert a.__eq__(5) is NotImplemented and a.__lt__(b) is NotImplemented
    assert (a == 5) is False and (a != 5) is True and (a == None) is False  # noqa: E711
    assert a in [b, copy] and {a: 1}[copy] == 1
    for compare in (lambda: a < b, lambda: a <= b, lambda: a > b, lambda: a >= b):
        with pytest.raises(TypeError):
            compare()


@pytest.mark.parametrize("name, shown", [
    (None, "Label()"),
    ("loop", 'Label(name="loop")'),
    ("", 'Label(name="")'),
    ('say "hi"\n', r'Label(name="say \"hi\"\n")'),
    ("it's\t\\", r'Label(name="it' + "'" + r's\t\\")'),
    ("\x07é", r'Label(name="\u{7}é")'),
])
def test_label_repr(name, shown):
    label = Label() if name is None else Label.named(name)
    assert repr(label) == shown and str(label) == shown


def test_label_refusals():
    with pytest.raises(TypeError, match="^argument 'name': 'int' object is not an instance of 'str'$"):
        Label.named(5)
    with pytest.raises(TypeError):
        Label(1)
    with pytest.raises(TypeError):
        Label.named()


FRESH = """
from quorvane._native import Label
first, second = Label(), Label.named("second")
try:
    Label.named(5)
except TypeError:
    pass
third = Label()
print(hash(first), hash(second), hash(third))
"""


def test_label_hashes_in_a_fresh_interpreter():
    """Ids start at 1 in a new process; a refused Label.named draws none. The hash is SipHash-1-3
    of the id with zero keys, the same in every process."""
    out = subprocess.run([sys.executable, "-c", FRESH], check=True, capture_output=True, text=True)
    first, second, third = map(int, out.stdout.split())
    assert (first, second) == (2206609067086327257, -6569889354672326634)
    # The third label took id 3: its hash is what a third label of any fresh process has.
    again = subprocess.run([sys.executable, "-c", FRESH], check=True, capture_output=True, text=True)
    assert int(again.stdout.split()[2]) == third
    assert third not in (first, second)


def test_flags_take_numpy_booleans_but_no_other_scalar():
    np = pytest.importorskip("numpy")
    assert MethodInsn(0xB6, "a", "m", "()V", np.bool_(True)).is_interface is True
    assert LdcInsn.method_handle(6, "a", "m", "()V", np.bool_(False)).value.is_interface is False
    with pytest.raises(TypeError, match="^argument 'is_interface': 'int8' object is not an instance of 'bool'$"):
        MethodInsn(0xB6, "a", "m", "()V", np.int8(1))


def flag_whose_type_module_raises(error):
    class Meta(type):
        @property
        def __module__(cls):
            raise error("boom")

    return Meta("Flag", (), {})()


@pytest.mark.parametrize(
    "error, raised, text",
    [
        (AttributeError, TypeError, "^argument 'is_interface': 'Flag' object is not an instance of 'bool'$"),
        (KeyError, KeyError, "^'boom'$"),
        (MemoryError, MemoryError, "^boom$"),
    ],
)
def test_flags_pass_on_a_failing_module_lookup(error, raised, text):
    """A type without __module__ is no NumPy boolean; any other failure of the lookup passes on."""
    with pytest.raises(raised, match=text) as info:
        MethodInsn(0xB6, "a", "m", "()V", flag_whose_type_module_raises(error))
    assert type(info.value) is raised
