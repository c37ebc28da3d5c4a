"""Type annotations inside code stay on the instructions, local-variable ranges and handlers
they name when the code is edited or encoded anew: read back with our reader and with javap,
and run under the JVM's verifier."""

import re
import subprocess

import pytest

from quorvane._native import (
    ClassModel,
    ClassReader,
    CodeAttr,
    CodeTransform,
    InsnMatcher,
    MethodMatcher,
    Pipeline,
    RawInsn,
)
from quorvane.archive import FrameComputationMode
from quorvane.classfile import attributes as layer

TYPED = """package anno;

import java.lang.annotation.ElementType;
import java.lang.annotation.Retention;
import java.lang.annotation.RetentionPolicy;
import java.lang.annotation.Target;
import java.util.Objects;
import java.util.function.Function;
import java.util.function.Supplier;

public class Typed {
    @Retention(RetentionPolicy.RUNTIME)
    @Target(ElementType.TYPE_USE)
    @interface Seen {
        String value();
    }

    @Target(ElementType.TYPE_USE)
    @interface Kept {
        String value();
    }

    public static String describe(Object o) {
        String s = "";
        if (o instanceof @Seen("instanceof") String) {
            s = (@Kept("cast") String) o;
        }
        @Seen("local") StringBuilder b = new @Seen("new") StringBuilder(s);
        int[] counts = new @Seen("array") int[s.length() + 1];
        try {
            b.append(Integer.parseInt(s));
        } catch (@Seen("catch") NumberFormatException e) {
            b.append("nan");
        }
        String t = Objects.<@Kept("typearg") String>requireNonNull(s);
        return b.append(t.length() + counts.length).toString();
    }

    public static String refs() {
        Function<Object, String> f = @Seen("mref") String::valueOf;
        Supplier<Object> g = @Kept("cref") Object::new;
        return f.apply(g.get() != null);
    }

    public static void main(String[] args) {
        System.out.println(describe("12"));
        System.out.println(describe(7));
        System.out.println(refs());
    }
}
"""

# A class whose pool holds more than 256 entries before any of describe's constants.
BIG = "package big;\npublic class Big {\n%s\n%s\n}\n" % (
    "\n".join(f"    static int field{i};" for i in range(300)),
    """    public static String describe(Object o) {
        return null;
    }

    public static void main(String[] args) {
        System.out.println(describe("12"));
        System.out.println(describe(7));
    }""",
)

PRINTED = ["12125", "nan1", "true"]
DESCRIBE = ["12125", "nan1"]
NOP, POP, ICONST_1, CHECKCAST, INSTANCEOF = 0x00, 0x57, 0x04, 0xC0, 0xC1


@pytest.fixture(scope="module")
def compiled(java_home, tmp_path_factory):
    """javac's classes by [debug][name]: without -g (no LocalVariableTable, so the variable's
    range has labels of its own) and with it."""
    src = tmp_path_factory.mktemp("typed_src")
    (src / "Typed.java").write_text(TYPED)
    (src / "Big.java").write_text(BIG)
    out = {}
    for debug in (False, True):
        classes = tmp_path_factory.mktemp("typed_classes")
        subprocess.run([str(java_home / "bin" / "javac"), "--release", "17", *(["-g"] if debug else []),
                        "-d", str(classes), str(src / "Typed.java"), str(src / "Big.java")], check=True)
        out[debug] = {"Typed": (classes / "anno" / "Typed.class").read_bytes(),
                      "Big": (classes / "big" / "Big.class").read_bytes()}
    return out


def run(java_home, tmp_path, package, name, data):
    (tmp_path / package).mkdir(exist_ok=True)
    (tmp_path / package / f"{name}.class").write_bytes(data)
    ran = subprocess.run([str(java_home / "bin" / "java"), "-Xverify:all", "-cp", str(tmp_path), f"{package}.{name}"],
                         capture_output=True, text=True)
    assert ran.returncode == 0, ran.stderr
    return ran.stdout.splitlines()


def code_of(data, name):
    cf = ClassReader(data).class_info
    pool = cf.constant_pool
    method = next(m for m in cf.methods if pool[m.name_index].str_bytes.decode() == name)
    return cf, next(a for a in method.attributes if isinstance(a, CodeAttr))


def annotations_of(data, name="describe"):
    """The type annotations of the method's code by their value: visibility, target type and what
    they name, by position in the instruction list (the code's end is one past the last): an
    instruction with its opcode, a local variable's ranges by their ends, a catch parameter by its
    handler's ends, start and catch type. An offset that starts no instruction raises KeyError."""
    cf, code = code_of(data, name)
    pool = cf.constant_pool
    at = {insn.bytecode_offset: i for i, insn in enumerate(code.code)}
    at[code.code_length] = len(code.code)
    out = {}
    for attribute in code.attributes:
        if not isinstance(attribute, (layer.RuntimeVisibleTypeAnnotationsAttr, layer.RuntimeInvisibleTypeAnnotationsAttr)):
            continue
        for a in attribute.annotations:
            target = a.target_info
            if isinstance(target, (layer.OffsetTargetInfo, layer.TypeArgumentTargetInfo)):
                named = (at[target.offset], code.code[at[target.offset]].type.name)
            elif isinstance(target, layer.LocalvarTargetInfo):
                named = [(at[e.start_pc], at[e.start_pc + e.length], e.index) for e in target.table]
            else:
                h = code.exception_table[target.exception_table_index]
                catch = pool[pool[h.catch_type].name_index].str_bytes.decode()
                named = (at[h.start_pc], at[h.end_pc], at[h.handler_pc], catch)
            value = pool[a.element_value_pairs[0].element_value.value.const_value_index].str_bytes.decode()
            kind = "visible" if isinstance(attribute, layer.RuntimeVisibleTypeAnnotationsAttr) else "invisible"
            out[value] = (kind, a.target_type, pool[a.type_index].str_bytes.decode(), named)
    return out


def opcodes_of(data, name="describe"):
    return [insn.opcode for insn in code_of(data, name)[1].code]


def moved(annotations, opcodes, matched, width, replaced):
    """`annotations` (as annotations_of gives them) once every instruction whose opcode is `matched`
    has `width` items inserted before it, or is `replaced` by them: an instruction moves by the items
    placed at or before it, a range or handler end (a label, which stays before what is inserted at
    its instruction) by those placed before it; a replaced instruction's annotations are gone."""
    hits = [i for i, op in enumerate(opcodes) if op == matched]
    step = width - 1 if replaced else width

    def end(i):
        return i + step * sum(1 for h in hits if h < i)

    def insn(i):
        return None if replaced and i in hits else i + step * sum(1 for h in hits if h <= i)

    out = {}
    for value, (kind, target_type, type_name, named) in annotations.items():
        if isinstance(named, list):
            named = [(end(s), end(e), index) for s, e, index in named]
        elif len(named) == 2:
            if insn(named[0]) is None:
                continue
            named = (insn(named[0]), named[1])
        else:
            named = (end(named[0]), end(named[1]), end(named[2]), named[3])
        out[value] = (kind, target_type, type_name, named)
    return out


JAVAP_INSN = re.compile(r"^\s+(\d+): ([a-z_0-9]+)")
JAVAP_TARGET = re.compile(r"^\s+\d+: #\d+\(.*\): ([A-Z_]+), offset=(\d+)")
JAVAP_VALUE = re.compile(r'^\s+value="([^"]*)"')


def javap_targets(java_home, tmp_path, data):
    """What javap -v says each offset annotation of describe names: value -> (target, mnemonic)."""
    path = tmp_path / "javap" / "anno" / "Typed.class"
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_bytes(data)
    text = subprocess.run([str(java_home / "bin" / "javap"), "-v", "-p", str(path)],
                          capture_output=True, text=True, check=True).stdout
    body = text[text.index("describe(java.lang.Object);"):text.index("refs();")]
    mnemonics, out, pending = {}, {}, None
    for line in body.splitlines():
        if m := JAVAP_TARGET.match(line):
            pending = (m.group(1), int(m.group(2)))
        elif (m := JAVAP_VALUE.match(line)) and pending:
            out[m.group(1)] = (pending[0], mnemonics[pending[1]])
            pending = None
        elif m := JAVAP_INSN.match(line):
            mnemonics[int(m.group(1))] = m.group(2)
    return out


def edited(data, transform, frame_mode=FrameComputationMode.RECOMPUTE):
    model = ClassModel.from_bytes(data)
    pipeline = Pipeline()
    pipeline.on_code(MethodMatcher.named("describe"), transform)
    pipeline.apply(model)
    return model.to_bytes_with_options(frame_mode=frame_mode)


@pytest.mark.parametrize("debug", [False, True], ids=["no-g", "g"])
def test_inserted_items_leave_every_annotation_on_its_instruction(compiled, java_home, tmp_path, debug):
    data = compiled[debug]["Typed"]
    assert ClassModel.from_bytes(data).to_bytes() == data
    before = annotations_of(data)
    assert len(before) == 7
    after = edited(data, CodeTransform.insert_before(InsnMatcher.opcode(INSTANCEOF), [RawInsn(NOP)] * 3))
    assert annotations_of(after) == moved(before, opcodes_of(data), INSTANCEOF, 3, replaced=False)
    assert annotations_of(after, "refs") == annotations_of(data, "refs")

    # javap reads the same: each offset names an instruction of the kind it named before.
    seen_before = javap_targets(java_home, tmp_path, data)
    assert seen_before["instanceof"] == ("INSTANCEOF", "instanceof")
    assert javap_targets(java_home, tmp_path, after) == seen_before
    assert run(java_home, tmp_path, "anno", "Typed", after) == PRINTED


@pytest.mark.parametrize(
    "matched, items, gone",
    [
        (INSTANCEOF, [RawInsn(POP), RawInsn(ICONST_1)], {"instanceof"}),
        (CHECKCAST, [], {"cast", "typearg"}),
    ],
    ids=["replaced", "removed"],
)
def test_an_annotation_goes_with_its_instruction(compiled, matched, items, gone):
    data = compiled[False]["Typed"]
    before = annotations_of(data)
    matcher = InsnMatcher.opcode(matched)
    transform = CodeTransform.replace_insn(matcher, items) if items else CodeTransform.remove_insn(matcher)
    after = annotations_of(edited(data, transform))
    assert after == moved(before, opcodes_of(data), matched, len(items), replaced=True)
    assert set(before) - set(after) == gone


@pytest.mark.parametrize("frame_mode", [FrameComputationMode.PRESERVE, FrameComputationMode.RECOMPUTE])
def test_a_moved_body_whose_ldc_widens_keeps_its_annotations(compiled, java_home, tmp_path, frame_mode):
    source = ClassModel.from_bytes(compiled[False]["Typed"])
    big = ClassModel.from_bytes(compiled[False]["Big"])
    assert big.constant_pool.count() > 300
    big.methods = [m for m in big.methods if m.name != "describe"] + [m for m in source.methods if m.name == "describe"]
    data = big.to_bytes_with_options(frame_mode=frame_mode)

    # The two string constants now load through ldc_w: everything after them moved.
    ldc, ldc_w = 0x12, 0x13
    assert opcodes_of(data).count(ldc_w) == 2 and ldc not in opcodes_of(data)
    assert annotations_of(data) == annotations_of(compiled[False]["Typed"])
    assert run(java_home, tmp_path, "big", "Big", data) == DESCRIBE




def local_ranges(data):
    """The (start_pc, length) of each range of describe's annotated local variable."""
    _, code = code_of(data, "describe")
    return [(e.start_pc, e.length) for attribute in code.attributes if hasattr(attribute, "annotations")
            for a in attribute.annotations if isinstance(a.target_info, layer.LocalvarTargetInfo)
            for e in a.target_info.table]


def test_code_made_unreachable_takes_its_annotations_along(compiled):
    # A throw before the instanceof leaves the rest of the body unreachable: frame recomputation
    # makes it nops and cuts it out of the handler's range, which leaves nothing of the handler.
    # Only the variable's range, which names no instruction, stays.
    data = compiled[False]["Typed"]
    aconst_null, athrow = 0x01, 0xBF
    after = edited(data, CodeTransform.insert_before(InsnMatcher.opcode(INSTANCEOF),
                                                     [RawInsn(aconst_null), RawInsn(athrow)]))
    assert code_of(after, "describe")[1].exception_table == []
    assert list(annotations_of(after)) == ["local"]
    assert local_ranges(after) == [(start + 2, length) for start, length in local_ranges(data)]
