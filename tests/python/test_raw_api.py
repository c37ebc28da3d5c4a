"""The raw class-file API: ClassReader, ClassFile, members, code, instructions, pool entries and
the module's own attribute classes, over a hand-assembled class whose attributes are all of the
module's own kinds."""

import weakref

import pytest

import quorvane
from quorvane import _native as native
from quorvane.classfile import ArrayType, InsnInfoType
from quorvane.classfile.constants import ClassAccessFlag, FieldAccessFlag, MethodAccessFlag

from classbytes import (
    Pool, attribute, class_file, code_attribute, i1, i2, i4, member, mutf8, u2,
)

POOL_CLASSES = [
    "Utf8Info", "IntegerInfo", "FloatInfo", "LongInfo", "DoubleInfo", "ClassInfo", "StringInfo",
    "FieldrefInfo", "MethodrefInfo", "InterfaceMethodrefInfo", "NameAndTypeInfo",
    "MethodHandleInfo", "MethodTypeInfo", "DynamicInfo", "InvokeDynamicInfo", "ModuleInfo",
    "PackageInfo",
]
RAW_CLASSES = POOL_CLASSES + [
    "MatchOffsetPair", "InsnInfo", "ExceptionInfo", "ConstantValueAttr", "SignatureAttr",
    "SourceFileAttr", "SourceDebugExtensionAttr", "ExceptionsAttr", "CodeAttr",
    "UnimplementedAttr", "FieldInfo", "MethodInfo", "ClassFile", "ClassReader", "ClassWriter",
]

NI_LEN = ["attribute_name_index", "attribute_length"]
MEMBER = ["access_flags", "name_index", "descriptor_index", "attributes_count", "attributes"]
REF = ["class_index", "name_and_type_index"]
DYNAMIC = ["bootstrap_method_attr_index", "name_and_type_index"]
GETTERS = {
    "Utf8Info": ["length", "str_bytes"], "IntegerInfo": ["value_bytes"],
    "FloatInfo": ["value_bytes"], "LongInfo": ["high_bytes", "low_bytes"],
    "DoubleInfo": ["high_bytes", "low_bytes"], "ClassInfo": ["name_index"],
    "StringInfo": ["string_index"], "FieldrefInfo": REF, "MethodrefInfo": REF,
    "InterfaceMethodrefInfo": REF, "NameAndTypeInfo": ["name_index", "descriptor_index"],
    "MethodHandleInfo": ["reference_kind", "reference_index"],
    "MethodTypeInfo": ["descriptor_index"], "DynamicInfo": DYNAMIC, "InvokeDynamicInfo": DYNAMIC,
    "ModuleInfo": ["name_index"], "PackageInfo": ["name_index"],
    "MatchOffsetPair": ["match", "offset"],
    "InsnInfo": ["type", "bytecode_offset", "opcode", "index", "value", "branch_offset", "count",
                 "reserved", "atype", "dimensions", "default", "npairs", "pairs", "low", "high",
                 "offsets"],
    "ExceptionInfo": ["start_pc", "end_pc", "handler_pc", "catch_type"],
    "ConstantValueAttr": NI_LEN + ["constantvalue_index"],
    "SignatureAttr": NI_LEN + ["signature_index"],
    "SourceFileAttr": NI_LEN + ["sourcefile_index"],
    "SourceDebugExtensionAttr": NI_LEN + ["debug_extension"],
    "ExceptionsAttr": NI_LEN + ["number_of_exceptions", "exception_index_table"],
    "CodeAttr": NI_LEN + ["max_stack", "max_stacks", "max_locals", "code_length", "code",
                          "exception_table_length", "exception_table", "attributes_count",
                          "attributes"],
    "UnimplementedAttr": NI_LEN + ["name", "info"],
    "FieldInfo": MEMBER, "MethodInfo": MEMBER,
    "ClassFile": ["magic", "minor_version", "major_version", "constant_pool_count",
                  "constant_pool", "access_flags", "this_class", "super_class",
                  "interfaces_count", "interface_count", "interfaces", "fields_count",
                  "field_count", "fields", "methods_count", "method_count", "methods",
                  "attributes_count", "attribute_count", "attributes"],
    "ClassReader": ["class_info"], "ClassWriter": [],
}
METHODS = {"ClassReader": {"from_bytes": "($cls, bytes_or_bytearray)", "from_file": "($cls, path)"},
           "ClassFile": {"to_bytes": "($self)"}, "ClassWriter": {"write": "(classfile)"}}


# ---------------------------------------------------------------------------------------------
# Namespace and class rules


def test_raw_classes_are_in_the_namespace_in_their_fixed_order():
    names = [n for n in vars(native) if n in RAW_CLASSES]
    assert names == RAW_CLASSES
    assert quorvane.MalformedClassException is native.MalformedClassException
    exported = [name for name in RAW_CLASSES if name in native.__all__]
    assert exported == ["Utf8Info", "FieldrefInfo", "MethodrefInfo", "InterfaceMethodrefInfo",
                        "InsnInfo", "CodeAttr", "FieldInfo", "MethodInfo", "ClassFile",
                        "ClassReader", "ClassWriter"]


@pytest.mark.parametrize("name", RAW_CLASSES)
def test_class_rules(name):
    cls = getattr(native, name)
    assert cls.__module__ == "quorvane._native"
    assert cls.__qualname__ == cls.__name__ == name
    assert cls.__bases__ == (object,)
    assert "__dict__" not in dir(cls) and "__weakref__" not in dir(cls)
    if name == "ClassReader":
        assert cls.__text_signature__ == "(bytes_or_bytearray)"
    else:
        assert cls.__doc__ is None
        with pytest.raises(TypeError):
            cls()
    with pytest.raises(TypeError):
        type("Sub", (cls,), {})
    own = {k: v for k, v in vars(cls).items() if not k.startswith("__")}
    getters = [k for k, v in own.items() if type(v).__name__ == "getset_descriptor"]
    prefix = ["index", "offset", "tag"] if name in POOL_CLASSES else []
    assert getters == prefix + GETTERS[name]
    methods = {k: getattr(cls, k).__text_signature__ for k in own if k not in getters}
    assert methods == METHODS.get(name, {})


# ---------------------------------------------------------------------------------------------
# A hand-assembled class


def build_code():
    """The code array and the expected (type, offset, opcode, operands) of each instruction."""
    code = bytearray()
    expected = []

    def emit(raw, type_number, **operands):
        expected.append((type_number, len(code), raw[0], operands))
        code.extend(raw)

    emit(b"\x2a", 0x2A)  # aload_0
    emit(b"\x10" + i1(-1), 0x10, value=-1)  # bipush -1
    emit(b"\x11" + i2(-2), 0x11, value=-2)  # sipush -2
    emit(b"\x84\x01" + i1(-1), 0x84, index=1, value=-1)  # iinc 1, -1
    emit(b"\xc4\x15" + u2(300), 217, index=300)  # wide iload 300
    emit(b"\xc4\x84" + u2(7) + i2(-1000), 328, index=7, value=-1000)  # wide iinc 7, -1000
    emit(b"\xc4\xa9" + u2(2), 365, index=2)  # wide ret 2
    emit(b"\x15\x04", 0x15, index=4)  # iload 4
    emit(b"\x12\x05", 0x12, index=5)  # ldc #5
    emit(b"\x13" + u2(300), 0x13, index=300)  # ldc_w #300
    emit(b"\xb9" + u2(9) + b"\x02\x00", 0xB9, index=9, count=2, reserved=0)  # invokeinterface
    emit(b"\xba" + u2(10) + b"\x00\x00", 0xBA, index=10, reserved=0)  # invokedynamic
    emit(b"\xbc\x0a", 0xBC, atype=ArrayType(10))  # newarray int
    emit(b"\xc5" + u2(11) + b"\x03", 0xC5, index=11, dimensions=3)  # multianewarray
    emit(b"\xa7" + i2(-3), 0xA7, branch_offset=-3)  # goto -3
    emit(b"\xc8" + i4(-70000), 0xC8, branch_offset=-70000)  # goto_w
    # lookupswitch without pairs, then with two; tableswitch -1..1
    for raw_pairs in ([], [(-5, 20), (7, -8)]):
        pad = b"\x00" * ((4 - (len(code) + 1) % 4) % 4)
        body = i4(16) + i4(len(raw_pairs)) + b"".join(i4(m) + i4(o) for m, o in raw_pairs)
        emit(b"\xab" + pad + body, 0xAB, default=16, npairs=len(raw_pairs), pairs=raw_pairs)
    pad = b"\x00" * ((4 - (len(code) + 1) % 4) % 4)
    emit(b"\xaa" + pad + i4(-12) + i4(-1) + i4(1) + i4(4) + i4(-4) + i4(8),
         0xAA, default=-12, low=-1, high=1, offsets=[4, -4, 8])
    emit(b"\xb1", 0xB1)  # return
    return bytes(code), expected


CODE, EXPECTED_INSNS = build_code()
OPERANDS = ["index", "value", "branch_offset", "count", "reserved", "atype", "dimensions",
            "default", "npairs", "pairs", "low", "high", "offsets"]


def build_crafted(last_long=True):
    pool = Pool()
    this = pool.cls("Crafted")
    sup = pool.cls("java/lang/Object")
    ifaces = [pool.cls("I1"), pool.cls("I2")]
    slots = {
        "int": pool.integer(-1),
        "float": pool.float_bits(0xBFC00000),  # -1.5f
        "double": pool.double(1.0),
        "string": pool.string("s"),
        "fieldref": pool.fieldref("Crafted", "f", "I"),
        "methodref": pool.methodref("Crafted", "m", "()V"),
        "imethodref": pool.interface_methodref("I1", "i", "()V"),
        "method_type": pool.method_type("()V"),
        "dynamic": pool.dynamic(0, "d", "I"),
        "indy": pool.invoke_dynamic(1, "run", "()Ljava/lang/Runnable;"),
        "module": pool.module("mod"),
        "package": pool.package("pkg"),
        "odd_text": pool.utf8("a\0\U0001F600"),
    }
    slots["handle"] = pool.method_handle(6, slots["methodref"])
    code = code_attribute(pool, 4, 400, CODE, exception_table=[(0, 5, 8, ifaces[0]), (1, 2, 3, 0)],
                          nested=[attribute(pool, "Nested", b"\x01\x02")])
    field = member(0x0019 | 0x0800, pool.utf8("f"), pool.utf8("I"), [
        attribute(pool, "ConstantValue", u2(slots["int"])),
        attribute(pool, "Signature", u2(pool.utf8("TT;"))),
        attribute(pool, "Ünknöwn", b"payload", length=7),
    ])
    bare_field = member(0x0002, pool.utf8("g"), pool.utf8("J"))
    method = member(0x0001, pool.utf8("m"), pool.utf8("()V"), [
        code,
        attribute(pool, "Exceptions", u2(2) + u2(7) + u2(9)),
    ])
    empty_throws = member(0x0409, pool.utf8("n"), pool.utf8("()V"),
                          [attribute(pool, "Exceptions", u2(0))])
    class_attrs = [
        attribute(pool, "SourceFile", u2(pool.utf8("Crafted.java"))),
        attribute(pool, "SourceDebugExtension", b"\xff\xfe\x00"),
    ]
    slots["last_long"] = pool.long(-1, last=last_long)
    data = class_file(pool, 0x0021, this, sup, ifaces, [field, bare_field],
                      [method, empty_throws], class_attrs)
    return data, slots, this, sup, ifaces


CRAFTED, SLOTS, THIS, SUPER, IFACES = build_crafted()


@pytest.fixture
def crafted():
    return native.ClassReader(CRAFTED).class_info


def test_class_getters(crafted):
    cf = crafted
    assert (cf.magic, cf.minor_version, cf.major_version) == (0xCAFEBABE, 0, 52)
    assert type(cf.access_flags) is ClassAccessFlag and cf.access_flags == 0x0021
    assert (cf.this_class, cf.super_class, cf.interfaces) == (THIS, SUPER, IFACES)
    assert cf.interfaces_count == cf.interface_count == 2
    assert cf.fields_count == cf.field_count == 2
    assert cf.methods_count == cf.method_count == 2
    assert cf.attributes_count == cf.attribute_count == 2
    assert repr(cf) == "ClassFile(major_version=52, minor_version=0, methods=2, fields=2)"
    reader = native.ClassReader(CRAFTED)
    assert repr(reader) == "ClassReader(major_version=52, minor_version=0)"
    assert reader.class_info is not reader.class_info
    # The reader accepts a Long in the last slot; the writer refuses it.
    text = "constant pool is missing the trailing gap slot for a long/double entry at byte offset 0"
    raises_exactly(native.MalformedClassException, text, cf.to_bytes)
    raises_exactly(native.MalformedClassException, text, native.ClassWriter.write, cf)
    data = build_crafted(last_long=False)[0]
    cf = native.ClassReader(data).class_info
    assert cf.to_bytes() == native.ClassWriter.write(cf) == data
    assert cf.fields[0] is not cf.fields[0]
    for instance in (cf, reader, cf.methods[0].attributes[0].code[0]):
        with pytest.raises(TypeError):
            weakref.ref(instance)
        with pytest.raises(AttributeError):
            instance.__dict__
        with pytest.raises(AttributeError):
            instance.anything = 1


def test_constant_pool(crafted):
    pool = crafted.constant_pool
    assert len(pool) == crafted.constant_pool_count
    assert pool[0] is None
    for position, entry in enumerate(pool):
        assert entry is None or (entry.index == position and entry.offset is None)
    by_class = {type(e).__name__: e for e in pool if e is not None}
    assert sorted(by_class) == sorted(POOL_CLASSES)
    assert {name: e.tag for name, e in by_class.items()} == {
        "Utf8Info": 1, "IntegerInfo": 3, "FloatInfo": 4, "LongInfo": 5, "DoubleInfo": 6,
        "ClassInfo": 7, "StringInfo": 8, "FieldrefInfo": 9, "MethodrefInfo": 10,
        "InterfaceMethodrefInfo": 11, "NameAndTypeInfo": 12, "MethodHandleInfo": 15,
        "MethodTypeInfo": 16, "DynamicInfo": 17, "InvokeDynamicInfo": 18, "ModuleInfo": 19,
        "PackageInfo": 20,
    }
    assert pool[SLOTS["int"]].value_bytes == 0xFFFFFFFF
    assert pool[SLOTS["float"]].value_bytes == 0xBFC00000
    double = pool[SLOTS["double"]]
    assert (double.high_bytes, double.low_bytes) == (0x3FF00000, 0)
    assert pool[SLOTS["double"] + 1] is None
    last = pool[-1]
    assert last.index == SLOTS["last_long"] == len(pool) - 1
    assert (last.high_bytes, last.low_bytes) == (0xFFFFFFFF, 0xFFFFFFFF)
    odd = pool[SLOTS["odd_text"]]
    assert odd.str_bytes == b"a\xc0\x80\xed\xa0\xbd\xed\xb8\x80" == mutf8("a\0\U0001F600")
    assert odd.length == 9
    assert repr(odd) == f"Utf8Info(index={SLOTS['odd_text']}, length=9)"
    handle = pool[SLOTS["handle"]]
    assert (handle.reference_kind, handle.reference_index) == (6, SLOTS["methodref"])
    ref = pool[SLOTS["imethodref"]]
    assert pool[ref.class_index].name_index and pool[ref.name_and_type_index].descriptor_index
    indy = pool[SLOTS["indy"]]
    assert indy.bootstrap_method_attr_index == 1
    assert pool[pool[indy.name_and_type_index].name_index].str_bytes == b"run"
    assert pool[pool[SLOTS["string"]].string_index].str_bytes == b"s"
    assert pool[pool[SLOTS["module"]].name_index].str_bytes == b"mod"
    assert pool[pool[SLOTS["package"]].name_index].str_bytes == b"pkg"
    assert pool[pool[SLOTS["method_type"]].descriptor_index].str_bytes == b"()V"
    assert pool[SLOTS["dynamic"]].bootstrap_method_attr_index == 0


def text(cf, index):
    return cf.constant_pool[index].str_bytes.decode()


def test_fields_and_their_attributes(crafted):
    field, bare = crafted.fields
    assert type(field.access_flags) is FieldAccessFlag and field.access_flags == 0x0819
    assert (text(crafted, field.name_index), text(crafted, field.descriptor_index)) == ("f", "I")
    assert field.attributes_count == 3
    constant, signature, unknown = field.attributes
    assert type(constant) is native.ConstantValueAttr
    assert text(crafted, constant.attribute_name_index) == "ConstantValue"
    assert (constant.attribute_length, constant.constantvalue_index) == (2, SLOTS["int"])
    assert type(signature) is native.SignatureAttr
    assert text(crafted, signature.signature_index) == "TT;"
    assert type(unknown) is native.UnimplementedAttr
    assert (unknown.name, unknown.info, unknown.attribute_length) == ("Ünknöwn", b"payload", 7)
    assert (bare.attributes_count, bare.attributes) == (0, [])


def test_methods_code_and_exceptions(crafted):
    method, abstract = crafted.methods
    assert type(method.access_flags) is MethodAccessFlag and method.access_flags == 1
    assert abstract.access_flags == 0x0409
    code, throws = method.attributes
    assert type(throws) is native.ExceptionsAttr
    assert (throws.number_of_exceptions, throws.exception_index_table) == (2, [7, 9])
    (empty,) = abstract.attributes
    assert (empty.number_of_exceptions, empty.exception_index_table) == (0, [])

    assert type(code) is native.CodeAttr
    assert code.max_stack == code.max_stacks == 4 and code.max_locals == 400
    assert code.code_length == len(CODE)
    assert code.attribute_length == 8 + len(CODE) + 2 + 16 + 2 + 8
    table = code.exception_table
    assert code.exception_table_length == len(table) == 2
    assert [(e.start_pc, e.end_pc, e.handler_pc, e.catch_type) for e in table] == [
        (0, 5, 8, IFACES[0]), (1, 2, 3, 0)]
    (nested,) = code.attributes
    assert code.attributes_count == 1
    assert (nested.name, nested.info) == ("Nested", b"\x01\x02")


def test_instructions(crafted):
    code = crafted.methods[0].attributes[0]
    insns = code.code
    assert len(insns) == len(EXPECTED_INSNS)
    for insn, (type_number, offset, opcode, operands) in zip(insns, EXPECTED_INSNS):
        assert type(insn.type) is InsnInfoType and insn.type == type_number
        assert (insn.bytecode_offset, insn.opcode) == (offset, opcode)
        assert repr(insn) == f"InsnInfo(type={type_number}, bytecode_offset={offset}, opcode=0x{opcode:02x})"
        for name in OPERANDS:
            got = getattr(insn, name)
            want = operands.get(name)
            if name == "pairs" and want is not None:
                assert all(type(p) is native.MatchOffsetPair for p in got)
                got = [(p.match, p.offset) for p in got]
            assert got == want, (insn, name)
    assert repr(insns[0]) == "InsnInfo(type=42, bytecode_offset=0, opcode=0x2a)"
    wide_iload = insns[4]
    assert (wide_iload.opcode, wide_iload.type, wide_iload.value) == (196, 217, None)


def test_parts_outlive_the_reader_and_class_they_came_from():
    import gc

    def seen(method, entries):
        code = method.attributes[0]
        pairs = [(p.match, p.offset) for i in code.code if i.npairs for p in i.pairs]
        return ([(i.opcode, i.bytecode_offset, i.index) for i in code.code], pairs,
                [(e.start_pc, e.handler_pc) for e in code.exception_table],
                [(e.index, e.tag) for e in entries], [e.str_bytes for e in entries if e.tag == 1])

    reader = native.ClassReader(CRAFTED)
    cf = reader.class_info
    method, entries = cf.methods[0], [e for e in cf.constant_pool if e is not None]
    expected = seen(method, entries)
    del reader, cf
    gc.collect()
    native.ClassReader(CRAFTED).class_info.methods  # would reuse the memory had it been freed
    assert seen(method, entries) == expected


def test_class_attributes(crafted):
    source, debug = crafted.attributes
    assert type(source) is native.SourceFileAttr
    assert text(crafted, source.sourcefile_index) == "Crafted.java"
    assert type(debug) is native.SourceDebugExtensionAttr
    assert (debug.debug_extension, debug.attribute_length) == (b"\xff\xfe\x00", 3)


def test_layer_kinds_go_to_the_conversion():
    pool = Pool()
    this, sup = pool.cls("C"), pool.cls("java/lang/Object")
    data = class_file(pool, 0x21, this, sup, attrs=[attribute(pool, "Synthetic", b"")])
    (synthetic,) = native.ClassReader(data).class_info.attributes
    assert type(synthetic).__module__ == "quorvane.classfile.attributes"
    assert type(synthetic).__name__ == "SyntheticAttr"


# ---------------------------------------------------------------------------------------------
# Reading: arguments, files and refusals


def test_reader_takes_bytes_by_position_keyword_and_class_method(tmp_path):
    class Bytes(bytes):
        pass

    for reader in (native.ClassReader(CRAFTED), native.ClassReader(bytes_or_bytearray=CRAFTED),
                   native.ClassReader.from_bytes(CRAFTED),
                   native.ClassReader.from_bytes(bytes_or_bytearray=Bytes(CRAFTED))):
        assert type(reader) is native.ClassReader
        assert reader.class_info.constant_pool_count == SLOTS["last_long"] + 1
    path = tmp_path / "Crafted.class"
    path.write_bytes(CRAFTED + b"trailing bytes are ignored")
    for argument in (str(path), path):
        classfile = native.ClassReader.from_file(argument).class_info
        assert classfile.constant_pool_count == SLOTS["last_long"] + 1
        assert [m.name_index for m in classfile.methods] == \
            [m.name_index for m in native.ClassReader(CRAFTED).class_info.methods]
    assert native.ClassReader.from_file(path=path).class_info.methods_count == 2


class Alarm(Exception):
    pass


@pytest.mark.parametrize("writer", ["none", "idle"])
def test_reader_from_file_raises_what_a_signal_handler_raises_while_it_waits(tmp_path, writer):
    import os
    import signal
    import subprocess
    import sys

    fifo = tmp_path / "pipe"
    os.mkfifo(fifo)
    # With no writer the open waits; with an idle one the read does. The writer gives up after
    # a while, so a reader that ignores the signal ends instead of hanging.
    hold_open = f"import time; f = open({str(fifo)!r}, 'wb'); time.sleep(10)"
    opener = f"import time; time.sleep(10); open({str(fifo)!r}, 'wb').close()"
    process = subprocess.Popen([sys.executable, "-c", hold_open if writer == "idle" else opener])

    def on_alarm(signum, frame):
        raise Alarm()

    previous = signal.signal(signal.SIGALRM, on_alarm)
    try:
        signal.setitimer(signal.ITIMER_REAL, 0.3)
        with pytest.raises(Alarm):
            native.ClassReader.from_file(fifo)
    finally:
        signal.setitimer(signal.ITIMER_REAL, 0)
        signal.signal(signal.SIGALRM, previous)
        process.kill()
        process.wait()


def raises_exactly(exception_type, text, call, *args, **kwargs):
    with pytest.raises(exception_type) as caught:
        call(*args, **kwargs)
    assert type(caught.value) is exception_type
    assert caught.value.args == (text,)
    return caught.value


def test_reader_refusals(tmp_path):
    not_bytes = "argument 'bytes_or_bytearray': '{}' object is not an instance of 'bytes'"
    raises_exactly(TypeError, not_bytes.format("bytearray"), native.ClassReader, bytearray(CRAFTED))
    raises_exactly(TypeError, not_bytes.format("memoryview"), native.ClassReader.from_bytes,
                   memoryview(CRAFTED))
    raises_exactly(TypeError, "argument 'path': 'bytes' object is not an instance of 'str'",
                   native.ClassReader.from_file, b"/tmp/x.class")

    class BytesPath:
        def __fspath__(self):
            return b"/tmp/x.class"

    raises_exactly(TypeError, "argument 'path': 'bytes' object is not an instance of 'str'",
                   native.ClassReader.from_file, BytesPath())
    raises_exactly(
        TypeError, "argument 'path': expected str, bytes or os.PathLike object, not int",
        native.ClassReader.from_file, 3)
    error = raises_exactly(OSError, "No such file or directory (os error 2)",
                           native.ClassReader.from_file, tmp_path / "missing.class")
    assert error.errno is None and error.filename is None
    raises_exactly(OSError, "Is a directory (os error 21)", native.ClassReader.from_file, tmp_path)
    raises_exactly(OSError, "file name contained an unexpected NUL byte",
                   native.ClassReader.from_file, str(tmp_path) + "/a\0b")
    raises_exactly(TypeError, "argument 'classfile': 'bytes' object is not an instance of 'ClassFile'",
                   native.ClassWriter.write, CRAFTED)
    with pytest.raises(TypeError, match="classfile"):
        native.ClassWriter.write()
    with pytest.raises(TypeError):
        native.ClassReader(CRAFTED, CRAFTED)


@pytest.mark.parametrize("data, text", [
    (b"", "unexpected end of input (needed 4 bytes, 0 remaining) at byte offset 0"),
    (b"\xca\xfe\xba\xbe\x00\x03\x00\x38",
     "invalid class file version 56/3 at byte offset 4"),
    (b"\xca\xfe\xba\xbe\x00\x00\x00\x34\x00\x02\x02",
     "invalid constant-pool tag 2 at byte offset 10"),
    (CRAFTED[:-3], None),
], ids=["empty", "version", "tag", "truncated"])
def test_malformed_class_raises_malformed_class_exception(data, text):
    with pytest.raises(quorvane.MalformedClassException) as caught:
        native.ClassReader(data)
    assert type(caught.value) is native.MalformedClassException
    assert len(caught.value.args) == 1
    if text is not None:
        assert caught.value.args == (text,)
    else:
        assert caught.value.args[0].startswith("unexpected end of input")
