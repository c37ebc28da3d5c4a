"""Members moved between class models keep their meaning, lowering never writes a pool index its
class's pool does not hold as it must, and code items refuse opcodes of another kind."""

import re
import subprocess

import pytest

from quorvane import _native as native
from quorvane._native import (
    ClassModel,
    ClassReader,
    CodeTransform,
    FieldInsn,
    InsnMatcher,
    MalformedClassException,
    MethodInsn,
    MethodMatcher,
    Pipeline,
    TypeInsn,
)
from quorvane.classfile import attributes as layer

SMALL = """package small;
public class Small {
    public static void main(String[] args) {
        java.util.List<Integer> list = new java.util.ArrayList<>(java.util.List.of(1, 2, 3));
        reverse(list);
        System.out.println(list);
    }
    public static void reverse(java.util.List<?> list) {
    }
}
"""

DANGLING = re.compile(r"^invalid symbolic model: \S+ attribute of .+ names constant-pool slot \d+, "
                      r"which is not in the pool at byte offset 0$")


@pytest.fixture(scope="module")
def small_dir(java_home, tmp_path_factory):
    src = tmp_path_factory.mktemp("small_src")
    out = tmp_path_factory.mktemp("small_classes")
    (src / "Small.java").write_text(SMALL)
    subprocess.run([str(java_home / "bin" / "javac"), "-d", str(out), str(src / "Small.java")], check=True)
    return out


@pytest.fixture
def small_bytes(small_dir):
    return (small_dir / "small" / "Small.class").read_bytes()


def utf8(cf, index):
    return cf.constant_pool[index].str_bytes.decode()


def class_name(cf, index):
    return utf8(cf, cf.constant_pool[index].name_index)


def method_info(cf, name, descriptor):
    return next(m for m in cf.methods
                if (utf8(cf, m.name_index), utf8(cf, m.descriptor_index)) == (name, descriptor))


def render_type(cf, t):
    if isinstance(t, layer.ObjectVariableInfo):
        return class_name(cf, t.cpool_index)
    if isinstance(t, layer.UninitializedVariableInfo):
        return "uninitialized"
    return type(t).__name__


def frames(cf, code):
    """Each frame of the code's stack maps as the instruction it stands at (by position) and the
    types it lists, with class names for Object types; the frame's form is kept where a moved
    frame could not change it."""
    starts = [insn.bytecode_offset for insn in code.code]
    out, offset = [], -1
    for table in (a for a in code.attributes if isinstance(a, layer.StackMapTableAttr)):
        for f in table.entries:
            delta = getattr(f, "offset_delta", None)
            if delta is None:  # same_frame and same_locals_1_stack_item hold it in their type
                delta = f.frame_type if f.frame_type < 64 else f.frame_type - 64
            offset += delta + 1
            types = []
            for name in ("locals", "stack"):
                value = getattr(f, name, None)
                if value is not None:
                    types.append([render_type(cf, t) for t in (value if isinstance(value, list) else [value])])
            form = type(f).__name__.replace("Extended", "")
            out.append((starts.index(offset), form, types))
    return out


def described(cf, name, descriptor):
    """What the method's Signature, Exceptions and stack maps say, by text."""
    method = method_info(cf, name, descriptor)
    signature = exceptions = None
    code_frames = []
    for a in method.attributes:
        if isinstance(a, native.CodeAttr):
            code_frames = frames(cf, a)
        elif hasattr(a, "signature_index"):
            signature = utf8(cf, a.signature_index)
        elif hasattr(a, "exception_index_table"):
            exceptions = [class_name(cf, i) for i in a.exception_index_table]
    return signature, exceptions, code_frames


def uses_bootstrap_methods(method):
    return any(insn.kind == "invokedynamic" or (insn.kind == "ldc" and insn.value_type == "dynamic")
               for insn in method.code.instructions)


def test_methods_moved_from_a_large_class_run_and_read_the_same(java_base_classes, small_bytes, java_home, tmp_path):
    source_bytes = java_base_classes["java/util/Collections.class"]
    source = ClassModel.from_bytes(source_bytes)
    small = ClassModel.from_bytes(small_bytes)
    moved = [m for m in source.methods
             if m.access_flags & 0x0008 and not m.name.startswith("<") and m.code is not None
             and not uses_bootstrap_methods(m)]
    assert len(moved) > 50 and any(m.name == "reverse" for m in moved)
    keys = [(m.name, m.descriptor) for m in moved]
    small.methods = [m for m in small.methods if m.name != "reverse"] + moved
    data = small.to_bytes()

    (tmp_path / "small").mkdir()
    (tmp_path / "small" / "Small.class").write_bytes(data)
    ran = subprocess.run([str(java_home / "bin" / "java"), "-Xverify:all", "-cp", str(tmp_path), "small.Small"],
                         capture_output=True, text=True)
    assert ran.returncode == 0, ran.stderr
    assert ran.stdout.splitlines() == ["[3, 2, 1]"]

    before, after = ClassReader(source_bytes).class_info, ClassReader(data).class_info
    signed = 0
    for name, descriptor in keys:
        expected = described(before, name, descriptor)
        assert described(after, name, descriptor) == expected, (name, descriptor)
        signed += expected[0] is not None
    assert signed > 20
    assert native.native_verify_classfile(data) == []


def test_fields_and_methods_moved_whole_keep_their_attributes(java_base_classes, small_bytes):
    source_bytes = java_base_classes["java/util/concurrent/ConcurrentHashMap.class"]
    source, small = ClassModel.from_bytes(source_bytes), ClassModel.from_bytes(small_bytes)
    small.fields = list(small.fields) + list(source.fields)
    small.methods = list(small.methods) + [m for m in source.methods if m.name != "<init>"]
    data = small.to_bytes()
    before, after = ClassReader(source_bytes).class_info, ClassReader(data).class_info

    def field_texts(cf):
        out = {}
        for f in cf.fields:
            texts = []
            for a in f.attributes:
                if hasattr(a, "signature_index"):
                    texts.append(("Signature", utf8(cf, a.signature_index)))
                elif hasattr(a, "constantvalue_index"):
                    entry = cf.constant_pool[a.constantvalue_index]
                    texts.append(("ConstantValue", type(entry).__name__, getattr(entry, "value_bytes", None)))
            out[utf8(cf, f.name_index)] = texts
        return out

    moved_fields = {k: v for k, v in field_texts(after).items() if k in field_texts(before)}
    assert moved_fields == field_texts(before)
    assert sum(len(v) for v in moved_fields.values()) > 10
    for m in source.methods:
        if m.name != "<init>":
            assert described(after, m.name, m.descriptor) == described(before, m.name, m.descriptor)
    # The source class is left as it was.
    assert source.to_bytes() == ClassModel.from_bytes(source_bytes).to_bytes()


def test_a_member_whose_attributes_the_source_pool_no_longer_holds_is_refused(java_base_classes, small_bytes):
    source = ClassModel.from_bytes(java_base_classes["java/util/Collections.class"])
    source.constant_pool.rollback(1)
    small = ClassModel.from_bytes(small_bytes)
    count, methods, data = small.constant_pool.count(), len(small.methods), small.to_bytes()
    signed = next(m for m in source.methods if len(m.attributes))
    with pytest.raises(MalformedClassException) as raised:
        small.methods = list(small.methods) + [signed]
    assert DANGLING.match(str(raised.value)), str(raised.value)
    assert (small.constant_pool.count(), len(small.methods), small.to_bytes()) == (count, methods, data)


def test_rolling_the_pool_back_below_what_the_class_carries(small_bytes):
    model = ClassModel.from_bytes(small_bytes)
    count = model.constant_pool.count()
    model.constant_pool.rollback(count)
    assert model.to_bytes() == small_bytes
    model.constant_pool.rollback(1)
    with pytest.raises(MalformedClassException) as raised:
        model.to_bytes()
    assert DANGLING.match(str(raised.value)), str(raised.value)
    # Slots filled again with other constants name entries of the wrong kind.
    while model.constant_pool.count() < count:
        model.constant_pool.add_integer(model.constant_pool.count())
    with pytest.raises(MalformedClassException, match=r", which is not (Utf8|Class) at byte offset 0$"):
        model.to_bytes()


@pytest.mark.parametrize(
    "item, opcode",
    [
        (MethodInsn(0xB9, "java/lang/Runnable", "run", "()V"), 0xB9),
        (MethodInsn(0x00, "java/lang/Object", "hashCode", "()I"), 0x00),
        (MethodInsn(0xBA, "java/lang/Object", "hashCode", "()I"), 0xBA),
        (FieldInsn(0xB6, "java/lang/System", "out", "Ljava/io/PrintStream;"), 0xB6),
        (TypeInsn(0xC5, "java/lang/Object"), 0xC5),
        (TypeInsn(0x00, "java/lang/Object"), 0x00),
        (native.ByteInsn(0x11, 1), 0x11),
        (native.RawInsn(0xB6), 0xB6),
    ],
)
def test_code_items_refuse_opcodes_of_another_kind(small_bytes, item, opcode):
    model = ClassModel.from_bytes(small_bytes)
    pipeline = Pipeline()
    pipeline.on_code(MethodMatcher.named("main"), CodeTransform.insert_before(InsnMatcher.any(), [item]))
    pipeline.apply(model)
    with pytest.raises(MalformedClassException, match=rf"^invalid opcode 0x{opcode:02x} at byte offset 0$"):
        model.to_bytes()


def test_code_items_of_their_own_kind_still_lower(small_bytes):
    model = ClassModel.from_bytes(small_bytes)
    pipeline = Pipeline()
    items = [FieldInsn(0xB2, "java/lang/System", "out", "Ljava/io/PrintStream;"), TypeInsn(0xC0, "java/io/PrintStream"),
             MethodInsn(0xB6, "java/lang/Object", "hashCode", "()I"), native.RawInsn(0x57)]
    pipeline.on_code(MethodMatcher.named("main"), CodeTransform.insert_before(InsnMatcher.any(), items))
    pipeline.apply(model)
    assert ClassModel.from_bytes(model.to_bytes()).name == "small/Small"
