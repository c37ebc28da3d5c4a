"""ConstantPoolBuilder: adds and their de-duplication, finds, texts read back, sizes, checkpoints
and rollback, the raw pool list, argument errors, and the builder shared with a class model."""

import struct
import threading

import pytest

from quorvane._native import ClassModel, ClassReader, ConstantPoolBuilder, MalformedClassException

FLOAT_ONE = struct.unpack(">I", struct.pack(">f", 1.0))[0]
DOUBLE_ONE = struct.unpack(">Q", struct.pack(">d", 1.0))[0]


def entry_key(entry):
    """An entry object as comparable data: its class and every getter but the byte offset."""
    if entry is None:
        return None
    names = [n for n in dir(type(entry)) if not n.startswith("_") and n != "offset"]
    return (type(entry).__name__, *((n, getattr(entry, n)) for n in names))


def pool_keys(pool):
    return [entry_key(e) for e in pool]


def test_a_new_builder_is_empty_and_finds_nothing():
    pool = ConstantPoolBuilder()
    assert (pool.count(), pool.len(), pool.checkpoint()) == (1, 0, 1)
    assert pool.raw_constant_pool() == [None]
    finds = [
        pool.find_integer(0), pool.find_float(0), pool.find_long(0, 0), pool.find_double(0, 0),
        pool.find_string(""), pool.find_class("A"), pool.find_method_type("()V"),
        pool.find_fieldref("A", "f", "I"), pool.find_methodref("A", "m", "()V"),
        pool.find_interface_methodref("A", "m", "()V"), pool.find_method_handle(0, 0),
        pool.find_dynamic(0, "d", "I"),
    ]
    assert finds == [None] * len(finds)
    assert pool.count() == 1


# (calls on a new builder, index each returns, the raw pool as (class, fields...) per slot)
ADDS = [
    ("utf8 twice", [("add_utf8", "a"), ("add_utf8", "a")], [1, 1], [("Utf8Info", b"a")]),
    ("class", [("add_class", "java/lang/Object")], [2],
     [("Utf8Info", b"java/lang/Object"), ("ClassInfo", 1)]),
    ("string then class of the same text", [("add_string", "s"), ("add_class", "s")], [2, 3],
     [("Utf8Info", b"s"), ("StringInfo", 1), ("ClassInfo", 1)]),
    ("long leaves its gap", [("add_long", 0, 1), ("add_integer", 7)], [1, 3],
     [("LongInfo", 0, 1), None, ("IntegerInfo", 7)]),
    ("fieldref then the same, then a methodref",
     [("add_fieldref", "A", "f", "I"), ("add_field_ref", "A", "f", "I"),
      ("add_methodref", "A", "f", "I")], [6, 6, 7],
     [("Utf8Info", b"A"), ("ClassInfo", 1), ("Utf8Info", b"f"), ("Utf8Info", b"I"),
      ("NameAndTypeInfo", 3, 4), ("FieldrefInfo", 2, 5), ("MethodrefInfo", 2, 5)]),
    ("interface methodref by both names",
     [("add_interface_method_ref", "I", "m", "()V"), ("add_interface_methodref", "I", "m", "()V")],
     [6, 6], [("Utf8Info", b"I"), ("ClassInfo", 1), ("Utf8Info", b"m"), ("Utf8Info", b"()V"),
              ("NameAndTypeInfo", 3, 4), ("InterfaceMethodrefInfo", 2, 5)]),
    ("float by both names", [("add_float", FLOAT_ONE), ("add_float_bits", FLOAT_ONE)], [1, 1],
     [("FloatInfo", FLOAT_ONE)]),
    ("float and integer of the same bits differ",
     [("add_float", FLOAT_ONE), ("add_integer", FLOAT_ONE)], [1, 2],
     [("FloatInfo", FLOAT_ONE), ("IntegerInfo", FLOAT_ONE)]),
    ("double by halves and by bits",
     [("add_double", DOUBLE_ONE >> 32, DOUBLE_ONE & 0xFFFFFFFF), ("add_double_bits", DOUBLE_ONE)],
     [1, 1], [("DoubleInfo", DOUBLE_ONE >> 32, DOUBLE_ONE & 0xFFFFFFFF), None]),
    ("double and long of the same bits differ", [("add_double", 0, 1), ("add_long", 0, 1)],
     [1, 3], [("DoubleInfo", 0, 1), None, ("LongInfo", 0, 1), None]),
    ("integer -1 as its bit pattern", [("add_integer", 0xFFFFFFFF)], [1],
     [("IntegerInfo", 0xFFFFFFFF)]),
    ("method type", [("add_method_type", "()V")], [2],
     [("Utf8Info", b"()V"), ("MethodTypeInfo", 1)]),
    ("method handle is not validated", [("add_method_handle", 0, 0), ("add_method_handle", 9, 40)],
     [1, 2], [("MethodHandleInfo", 0, 0), ("MethodHandleInfo", 9, 40)]),
    ("dynamic and invokedynamic share the name and type",
     [("add_dynamic", 3, "d", "I"), ("add_invoke_dynamic", 3, "d", "I")], [4, 5],
     [("Utf8Info", b"d"), ("Utf8Info", b"I"), ("NameAndTypeInfo", 1, 2), ("DynamicInfo", 3, 3),
      ("InvokeDynamicInfo", 3, 3)]),
    ("zero character takes two bytes", [("add_utf8", "a\0b")], [1],
     [("Utf8Info", b"a\xc0\x80b")]),
    ("empty text", [("add_utf8", "")], [1], [("Utf8Info", b"")]),
]


def shape(entry):
    if entry is None:
        return None
    fields = {
        "Utf8Info": ["str_bytes"], "IntegerInfo": ["value_bytes"], "FloatInfo": ["value_bytes"],
        "LongInfo": ["high_bytes", "low_bytes"], "DoubleInfo": ["high_bytes", "low_bytes"],
        "ClassInfo": ["name_index"], "StringInfo": ["string_index"],
        "MethodTypeInfo": ["descriptor_index"],
        "NameAndTypeInfo": ["name_index", "descriptor_index"],
        "FieldrefInfo": ["class_index", "name_and_type_index"],
        "MethodrefInfo": ["class_index", "name_and_type_index"],
        "InterfaceMethodrefInfo": ["class_index", "name_and_type_index"],
        "MethodHandleInfo": ["reference_kind", "reference_index"],
        "DynamicInfo": ["bootstrap_method_attr_index", "name_and_type_index"],
        "InvokeDynamicInfo": ["bootstrap_method_attr_index", "name_and_type_index"],
    }[type(entry).__name__]
    return (type(entry).__name__, *(getattr(entry, f) for f in fields))


@pytest.mark.parametrize("calls,indexes,slots", [a[1:] for a in ADDS], ids=[a[0] for a in ADDS])
def test_adds_deduplicate_and_fill_the_slots_in_order(calls, indexes, slots):
    pool = ConstantPoolBuilder()
    assert [getattr(pool, name)(*args) for name, *args in calls] == indexes
    raw = pool.raw_constant_pool()
    assert [shape(e) for e in raw] == [None, *slots]
    assert [e.index for e in raw if e is not None] == [i for i, e in enumerate(raw) if e is not None]
    assert all(e.offset is None for e in raw if e is not None)
    assert pool.count() == len(raw)
    assert pool.len() == sum(e is not None for e in raw)


def test_finds_and_resolves_read_back_without_adding():
    pool = ConstantPoolBuilder()
    cls = pool.add_class("java/lang/Object")
    ref = pool.add_methodref("java/lang/Object", "<init>", "()V")
    dyn = pool.add_dynamic(0, "d", "I")
    pool.add_utf8("X")
    count = pool.count()
    assert pool.find_class("java/lang/Object") == cls
    assert pool.find_methodref("java/lang/Object", "<init>", "()V") == ref
    assert pool.find_fieldref("java/lang/Object", "<init>", "()V") is None
    assert pool.find_dynamic(0, "d", "I") == dyn and pool.find_dynamic(1, "d", "I") is None
    assert pool.find_class("X") is None and pool.find_string("X") is None
    assert pool.find_integer(FLOAT_ONE) is None
    assert pool.count() == count
    assert pool.resolve_class_name(cls) == "java/lang/Object"
    assert pool.resolve_utf8(cls - 1) == "java/lang/Object"
    text = pool.add_utf8("a\0\U0001F600")
    assert pool.resolve_utf8(text) == "a\0\U0001F600"


def test_the_class_has_only_its_listed_methods():
    names = {n for n in dir(ConstantPoolBuilder) if not n.startswith("_")}
    assert "find_utf8" not in names and "add_name_and_type" not in names
    assert not hasattr(ConstantPoolBuilder, "__len__")
    assert ConstantPoolBuilder.add_long.__text_signature__ == "($self, high, low)"
    assert ConstantPoolBuilder.__text_signature__ == "()"


def test_long_texts_are_refused_by_encoded_length():
    pool = ConstantPoolBuilder()
    assert pool.add_utf8("a" * 65535) == 1
    assert pool.add_utf8("\0" * 32767 + "a") == 2  # 65535 bytes
    for text in ["a" * 65536, "\0" * 32768]:
        with pytest.raises(MalformedClassException) as raised:
            pool.add_class(text)
        assert str(raised.value) == (
            "invalid symbolic model: UTF-8 payload exceeds 65535 bytes at byte offset 0")
        assert pool.find_class(text) is None
    assert pool.count() == 3


def test_lone_surrogates_are_texts_of_their_own():
    """A JVM string may hold a surrogate that pairs with nothing: its Utf8 holds the unit's
    three bytes, apart from U+FFFD's and from a pair's, and reads back as the same str."""
    pool = ConstantPoolBuilder()
    texts = ["\ud800", "\ufffd", "\udc00", "\U00010000", "\udc00\ud800"]
    assert [pool.add_utf8(text) for text in texts] == [1, 2, 3, 4, 5]
    assert pool.add_utf8("\ud800\udc00") == 4  # two that pair are the pair
    assert [pool.resolve_utf8(i) for i in range(1, 6)] == texts
    assert [entry.str_bytes for entry in pool.raw_constant_pool()[1:]] == [
        b"\xed\xa0\x80", b"\xef\xbf\xbd", b"\xed\xb0\x80", b"\xed\xa0\x80\xed\xb0\x80",
        b"\xed\xb0\x80\xed\xa0\x80"]
    assert pool.add_string("\udc00") == 6
    assert (pool.find_string("\udc00"), pool.find_string("\ud800"), pool.count()) == (6, None, 7)


# (call, exception, text)
BAD_ARGUMENTS = [
    (lambda p: p.add_integer(-1), OverflowError, "out of range integral type conversion attempted"),
    (lambda p: p.add_integer(1 << 32), OverflowError,
     "out of range integral type conversion attempted"),
    (lambda p: p.add_method_handle(256, 0), OverflowError,
     "out of range integral type conversion attempted"),
    (lambda p: p.add_float(1.0), TypeError, "argument 'raw_bits': "),
    (lambda p: p.add_utf8(b"a"), TypeError,
     "argument 'value': 'bytes' object is not an instance of 'str'"),
    (lambda p: p.add_fieldref("A", None, "I"), TypeError,
     "argument 'name': 'None' is not an instance of 'str'"),
    (lambda p: p.find_long(0), TypeError, "find_long() missing 1 required positional argument"),
    (lambda p: p.add_long(0, 1, high=0), TypeError, ""),
    (lambda p: p.rollback(-1), OverflowError, ""),
]


@pytest.mark.parametrize("call,error,text", BAD_ARGUMENTS)
def test_bad_arguments_raise_and_change_nothing(call, error, text):
    pool = ConstantPoolBuilder()
    pool.add_long(0, 1)
    with pytest.raises(error) as raised:
        call(pool)
    assert text in str(raised.value)
    assert pool.count() == 3 and pool.len() == 1


def test_resolve_errors_name_the_slot():
    pool = ConstantPoolBuilder()
    pool.add_class("A")
    pool.add_long(0, 0)
    pool.add_method_type("()V")  # a MethodType whose Utf8 is at 5
    cases = [
        (lambda: pool.resolve_utf8(0), "invalid constant-pool slot 0 at byte offset 0"),
        (lambda: pool.resolve_utf8(4), "invalid constant-pool slot 4 at byte offset 0"),
        (lambda: pool.resolve_utf8(99), "invalid constant-pool slot 99 at byte offset 0"),
        (lambda: pool.resolve_utf8(2),
         "invalid symbolic model: constant-pool entry 2 is not Utf8 at byte offset 0"),
        (lambda: pool.resolve_class_name(1),
         "invalid symbolic model: constant-pool entry 1 is not Class at byte offset 0"),
        (lambda: pool.resolve_class_name(6),
         "invalid symbolic model: constant-pool entry 6 is not Class at byte offset 0"),
    ]
    for call, text in cases:
        with pytest.raises(MalformedClassException) as raised:
            call()
        assert str(raised.value) == text


def test_rollback_to_a_checkpoint_restores_the_pool():
    pool = ConstantPoolBuilder()
    pool.add_class("A")
    mark = pool.checkpoint()
    before = pool_keys(pool.raw_constant_pool())
    pool.add_methodref("A", "m", "()V")
    pool.add_long(1, 2)
    pool.add_string("s")
    assert pool.rollback(mark) is None
    assert pool.count() == mark and pool_keys(pool.raw_constant_pool()) == before
    assert pool.find_methodref("A", "m", "()V") is None and pool.find_long(1, 2) is None
    assert pool.find_class("A") == 2
    assert pool.add_long(1, 2) == mark
    pool.rollback(1000)  # at or beyond the count: nothing happens
    assert pool.count() == mark + 2


def test_rollback_never_leaves_slot_0_or_a_gap_slot_to_be_filled():
    pool = ConstantPoolBuilder()
    pool.add_integer(5)
    pool.add_long(0, 1)  # slots 2 and 3
    pool.add_double(0, 2)  # slots 4 and 5
    before = pool_keys(pool.raw_constant_pool())
    cases = [
        (0, "invalid symbolic model: constant pool cannot be truncated below 1 slot"),
        (3, "invalid symbolic model: constant pool cannot be truncated between a Long or Double "
            "and its empty slot"),
        (5, "invalid symbolic model: constant pool cannot be truncated between a Long or Double "
            "and its empty slot"),
    ]
    for count, text in cases:
        with pytest.raises(MalformedClassException) as raised:
            pool.rollback(count)
        assert str(raised.value) == text + " at byte offset 0"
        assert pool_keys(pool.raw_constant_pool()) == before
    pool.rollback(4)  # right after the Long's gap: allowed
    assert pool.count() == 4 and pool.add_integer(9) == 4
    pool.rollback(1)
    assert pool.raw_constant_pool() == [None] and pool.add_utf8("x") == 1


def test_a_full_pool_refuses_new_entries_but_finds_present_ones():
    pool = ConstantPoolBuilder()
    for value in range(65532):
        pool.add_integer(value)
    assert pool.count() == 65533
    assert pool.add_long(0, 0) == 65533
    pool.rollback(65533)
    pool.add_integer(70000)
    assert pool.count() == 65534
    with pytest.raises(MalformedClassException, match="cannot fit another double-slot entry"):
        pool.add_long(0, 0)
    assert pool.add_integer(70001) == 65534
    with pytest.raises(MalformedClassException) as raised:
        pool.add_integer(70002)
    assert str(raised.value) == ("invalid symbolic model: constant pool cannot fit another "
                                 "single-slot entry at byte offset 0")
    assert pool.add_integer(5) == 6 and pool.count() == 65535


def test_the_raw_pool_is_a_snapshot():
    pool = ConstantPoolBuilder()
    pool.add_utf8("a")
    raw = pool.raw_constant_pool()
    pool.rollback(1)
    pool.add_integer(3)
    assert raw[1].str_bytes == b"a" and pool.raw_constant_pool()[1].value_bytes == 3


def test_an_argument_that_calls_back_in_is_refused():
    pool = ConstantPoolBuilder()

    class Sneaky:
        def __init__(self, call):
            self.call = call

        def __index__(self):
            self.call()
            return 1

    with pytest.raises(RuntimeError, match="^Already borrowed$"):
        pool.add_integer(Sneaky(lambda: pool.add_integer(2)))
    with pytest.raises(RuntimeError, match="^Already mutably borrowed$"):
        pool.add_integer(Sneaky(pool.count))
    assert pool.find_integer(Sneaky(pool.count)) is None  # readers share
    assert pool.count() == 1


def test_the_builder_refuses_use_from_another_thread():
    pool = ConstantPoolBuilder()
    errors = []
    thread = threading.Thread(target=lambda: errors.append(pytest.raises(RuntimeError, pool.count)))
    thread.start()
    thread.join()
    assert str(errors[0].value) == (
        "'ConstantPoolBuilder' object can only be used on the thread that created it")


def test_the_pool_of_a_model_is_shared_by_every_read(fixture_class):
    model = ClassModel.from_bytes(fixture_class("basic/fixtures/Hello"))
    first, second = model.constant_pool, model.constant_pool
    assert first is not second
    count = first.count()
    index = first.add_long(0x12345678, 0x9ABCDEF0)
    assert index == count and second.find_long(0x12345678, 0x9ABCDEF0) == index
    raw = second.raw_constant_pool()
    assert shape(raw[-2]) == ("LongInfo", 0x12345678, 0x9ABCDEF0) and raw[-1] is None
    lowered = ClassReader(model.to_bytes()).class_info
    assert shape(lowered.constant_pool[index]) == ("LongInfo", 0x12345678, 0x9ABCDEF0)
    assert second.count() == count + 2  # lowering works on a copy


def test_the_pool_of_every_java_base_class_reads_slot_for_slot(java_base_classes):
    mismatched = []
    for name, data in java_base_classes.items():
        model = ClassModel.from_bytes(data)
        expected = pool_keys(ClassReader(data).class_info.constant_pool)
        if pool_keys(model.constant_pool.raw_constant_pool()) != expected:
            mismatched.append(name)
    assert mismatched == []
