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
    InvokeDynamicInsn,
    LdcInsn,
    MalformedClassException,
    MethodInsn,
    MethodModel,
    MethodMatcher,
    Pipeline,
    TypeInsn,
)
from quorvane.classfile import attributes as layer

from classbytes import Pool, attribute, class_file, code_attribute, member, u1, u2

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


# ---------------------------------------------------------------------------------------------
# Bootstrap methods move with the code that names them.

MOVED = {
    "Source": """package moved;
public class Source {
    static String greet(String who, int n) {
        java.util.function.Function<String, String> up = String::toUpperCase;
        return n > 0 ? up.apply(who) + "#" + n : who;
    }
    public static void main(String[] args) { System.out.println(greet("ada", 3)); }
}
""",
    "Plain": """package moved;
public class Plain {
    static String greet(String who, int n) { return null; }
    public static void main(String[] args) { System.out.println(greet("ada", 3)); }
}
""",
    "Lambdas": """package moved;
public class Lambdas {
    static String greet(String who, int n) { return null; }
    public static void main(String[] args) {
        java.util.function.Supplier<String> own = () -> "own";
        java.util.function.IntUnaryOperator twice = x -> x * 2;
        java.util.function.Function<String, String> up = String::toUpperCase;
        System.out.println(up.apply(own.get()) + " " + twice.applyAsInt(21));
        System.out.println(greet("ada", 3));
    }
}
""",
    "A": """package moved;
public class A {
    static String hello() { return "A.hello"; }
    static String greet() { java.util.function.Supplier<String> s = A::hello; return s.get(); }
}
""",
    "B": """package moved;
public class B {
    static String hello() { return "B.hello"; }
    static String other() { java.util.function.Supplier<String> s = B::hello; return s.get(); }
}
""",
    "C": """package moved;
public class C {
    static String greet() { return null; }
    static String other() { return null; }
    public static void main(String[] args) {
        System.out.println(greet());
        System.out.println(other());
    }
}
""",
    "Holder": """package moved;
@java.lang.annotation.Retention(java.lang.annotation.RetentionPolicy.RUNTIME)
@interface Tag { String value(); }
public class Holder {
    @Tag("field") public static final String CONST = "constant-str";
    @Tag("other") public static final String OTHER = "other-str";
}
""",
}


@pytest.fixture(scope="module")
def moved_dir(java_home, tmp_path_factory):
    """The classes above; release 11, so that string concatenation is an invokedynamic. Source's
    greet has frames, which must still fit it once its bootstrap indexes move."""
    src = tmp_path_factory.mktemp("moved_src")
    out = tmp_path_factory.mktemp("moved_classes")
    for name, text in MOVED.items():
        (src / f"{name}.java").write_text(text)
    subprocess.run([str(java_home / "bin" / "javac"), "--release", "11", "-d", str(out),
                    *sorted(str(p) for p in src.iterdir())], check=True)
    return out


@pytest.fixture
def moved(moved_dir):
    return lambda name: ClassModel.from_bytes((moved_dir / "moved" / f"{name}.class").read_bytes())


def run_moved(java_home, directory, model):
    """Runs `model`, written alone into `directory`, under -Xverify:all; its output lines."""
    data = model.to_bytes()
    assert native.native_verify_classfile(data) == []
    (directory / "moved").mkdir(exist_ok=True)
    (directory / "moved" / f"{model.name.split('/')[-1]}.class").write_bytes(data)
    ran = subprocess.run([str(java_home / "bin" / "java"), "-Xverify:all", "-cp", str(directory),
                          model.name.replace("/", ".")], capture_output=True, text=True)
    assert ran.returncode == 0, ran.stderr
    return ran.stdout.splitlines()


def bootstrap_count(model):
    tables = [a for a in model.attributes if isinstance(a, layer.BootstrapMethodsAttr)]
    return tables[0].num_bootstrap_methods if tables else None


def move_greet(source, target):
    greet = next(m for m in source.methods if m.name == "greet")
    target.methods = [m for m in target.methods if m.name != "greet"] + [greet]


def condy_source():
    """moved/Condy, made by hand: greet loads two dynamic constants, Long.MAX_VALUE by ldc2_w
    and, by ldc, String.valueOf(Integer.MAX_VALUE), whose bootstrap takes a dynamic constant
    (Integer.MAX_VALUE) among its arguments; main prints what greet returns."""
    pool = Pool()
    this, obj = pool.cls("moved/Condy"), pool.cls("java/lang/Object")
    lookup = "Ljava/lang/invoke/MethodHandles$Lookup;Ljava/lang/String;Ljava/lang/Class;"
    get_static = pool.method_handle(6, pool.methodref(
        "java/lang/invoke/ConstantBootstraps", "getStaticFinal", f"({lookup}Ljava/lang/Class;)Ljava/lang/Object;"))
    invoke = pool.method_handle(6, pool.methodref(
        "java/lang/invoke/ConstantBootstraps", "invoke",
        f"({lookup}Ljava/lang/invoke/MethodHandle;[Ljava/lang/Object;)Ljava/lang/Object;"))
    value_of = pool.method_handle(6, pool.methodref("java/lang/String", "valueOf", "(I)Ljava/lang/String;"))
    bootstraps = [(get_static, [pool.cls("java/lang/Long")]),
                  (invoke, [value_of, pool.dynamic(2, "MAX_VALUE", "I")]),
                  (get_static, [pool.cls("java/lang/Integer")])]
    wide, text = pool.dynamic(0, "MAX_VALUE", "J"), pool.dynamic(1, "text", "Ljava/lang/String;")
    long_text = pool.methodref("java/lang/String", "valueOf", "(J)Ljava/lang/String;")
    concat = pool.methodref("java/lang/String", "concat", "(Ljava/lang/String;)Ljava/lang/String;")
    greet_ref = pool.methodref("moved/Condy", "greet", "(Ljava/lang/String;I)Ljava/lang/String;")
    out = pool.fieldref("java/lang/System", "out", "Ljava/io/PrintStream;")
    println = pool.methodref("java/io/PrintStream", "println", "(Ljava/lang/String;)V")
    ada = pool.string("ada")
    greet = (u1(0x14) + u2(wide) + u1(0xB8) + u2(long_text) + u1(0x13) + u2(text)
             + u1(0xB6) + u2(concat) + u1(0xB0))
    main = (u1(0xB2) + u2(out) + u1(0x13) + u2(ada) + u1(0x06) + u1(0xB8) + u2(greet_ref)
            + u1(0xB6) + u2(println) + u1(0xB1))
    methods = [
        member(0x0008, pool.utf8("greet"), pool.utf8("(Ljava/lang/String;I)Ljava/lang/String;"),
               [code_attribute(pool, 3, 2, greet)]),
        member(0x0009, pool.utf8("main"), pool.utf8("([Ljava/lang/String;)V"), [code_attribute(pool, 3, 1, main)]),
    ]
    table = u2(len(bootstraps)) + b"".join(u2(ref) + u2(len(args)) + b"".join(u2(a) for a in args)
                                           for ref, args in bootstraps)
    return class_file(pool, 0x21, this, obj, methods=methods, attrs=[attribute(pool, "BootstrapMethods", table)],
                      major=55)


@pytest.mark.parametrize("source, printed", [("Source", ["ADA#3"]), ("Condy", [str(2**63 - 1) + str(2**31 - 1)])])
@pytest.mark.parametrize("target, own_lines", [("Plain", []), ("Lambdas", ["OWN 42"])])
def test_moved_code_runs_its_own_bootstrap_methods(java_home, tmp_path, moved, source, printed, target, own_lines):
    from_model = ClassModel.from_bytes(condy_source()) if source == "Condy" else moved(source)
    (tmp_path / "source").mkdir()
    assert run_moved(java_home, tmp_path / "source", from_model) == printed
    into = moved(target)
    move_greet(from_model, into)
    (tmp_path / "into").mkdir()
    assert run_moved(java_home, tmp_path / "into", into) == own_lines + printed
    # Moved again, from there into a class of its own: it still runs what it ran.
    again = moved("Plain")
    move_greet(into, again)
    (tmp_path / "again").mkdir()
    assert run_moved(java_home, tmp_path / "again", again) == printed


def bootstrap_meanings(java_home, data, tmp_path):
    """For each method with an invokedynamic or a dynamic-constant ldc, in class order: its
    descriptor and, for each such instruction, what `javap -v` says it names and the bootstrap
    method that names, without pool numbers."""
    path = tmp_path / "judged.class"
    path.write_bytes(data)
    lines = subprocess.run([str(java_home / "bin" / "javap"), "-c", "-v", "-p", str(path)],
                           capture_output=True, text=True, check=True).stdout.splitlines()
    unnumbered = lambda text: re.sub(r"#\d+[ ,]", "", text.strip())
    table, entry = {}, None
    for line in lines[lines.index("BootstrapMethods:") + 1:]:
        if (head := re.match(r"^  (\d+): (.*)$", line)) is not None:
            entry = table.setdefault(int(head[1]), [unnumbered(head[2])])
        elif line.startswith("    "):
            entry.append(unnumbered(line))
        else:
            break
    methods = []
    for line in lines:
        if line.startswith("    descriptor: "):
            methods.append((line.split(": ", 1)[1], []))
        elif (named := re.search(r"// (InvokeDynamic|Dynamic) #(\d+):(.*)$", line)) is not None:
            methods[-1][1].append((named[1], named[3], tuple(table[int(named[2])])))
    return [m for m in methods if m[1]]


def test_methods_moved_from_a_class_full_of_lambdas_name_the_same_bootstrap_methods(
        java_base_classes, small_bytes, java_home, tmp_path):
    source_bytes = java_base_classes["java/util/stream/Collectors.class"]
    source, small = ClassModel.from_bytes(source_bytes), ClassModel.from_bytes(small_bytes)
    moved = [m for m in source.methods if m.code is not None and uses_bootstrap_methods(m)]
    assert len(moved) > 40
    small.methods = list(small.methods) + moved
    data = small.to_bytes()
    (tmp_path / "small").mkdir()
    (tmp_path / "small" / "Small.class").write_bytes(data)
    ran = subprocess.run([str(java_home / "bin" / "java"), "-Xverify:all", "-cp", str(tmp_path), "small.Small"],
                         capture_output=True, text=True)
    assert (ran.returncode, ran.stdout) == (0, "[1, 2, 3]\n"), ran.stderr
    assert native.native_verify_classfile(data) == []
    assert bootstrap_meanings(java_home, data, tmp_path) == bootstrap_meanings(java_home, source_bytes, tmp_path)


def test_an_equal_bootstrap_method_is_reused(moved):
    into = moved("Lambdas")
    assert bootstrap_count(into) == 4
    move_greet(moved("Source"), into)
    # String::toUpperCase is the target's own third; the concatenation's recipe is new.
    assert bootstrap_count(into) == 5
    move_greet(moved("Source"), into)
    assert bootstrap_count(into) == 5
    plain = moved("Plain")
    assert bootstrap_count(plain) is None
    move_greet(moved("Source"), plain)
    assert bootstrap_count(plain) == 2


@pytest.mark.parametrize("target", ["Plain", "Lambdas"])
def test_a_failing_move_leaves_pool_and_attributes_as_they_were(moved, java_base_classes, target):
    into = moved(target)
    broken = ClassModel.from_bytes(java_base_classes["java/util/Collections.class"])
    broken.constant_pool.rollback(1)
    signed = next(m for m in broken.methods if len(m.attributes))
    before = (into.constant_pool.count(), len(into.methods), len(into.attributes), bootstrap_count(into),
              into.to_bytes())
    greet = next(m for m in moved("Source").methods if m.name == "greet")
    with pytest.raises(MalformedClassException) as raised:
        into.methods = list(into.methods) + [greet, signed]
    assert DANGLING.match(str(raised.value)), str(raised.value)
    after = (into.constant_pool.count(), len(into.methods), len(into.attributes), bootstrap_count(into),
             into.to_bytes())
    assert after == before
    # Nothing of the failed move is left to find: the move alone extends the table as it would have.
    into.methods = list(into.methods) + [greet]
    assert bootstrap_count(into) == {"Plain": 2, "Lambdas": 5}[target]


@pytest.mark.parametrize("target", ["Plain", "Lambdas"])
def test_a_move_undone_by_a_rollback_leaves_the_class_as_it_was(java_home, tmp_path, moved, target):
    into = moved(target)
    before = (bootstrap_count(into), len(into.attributes), into.to_bytes())
    order, checkpoint = [m.name for m in into.methods], into.constant_pool.checkpoint()
    move_greet(moved("Source"), into)
    into.constant_pool.rollback(checkpoint)
    # What the move appended to the BootstrapMethods named what the rollback cut: it went too,
    # and the moved greet, which still names it, is refused rather than rebound.
    with pytest.raises(MalformedClassException, match=r"^invalid symbolic model: .* method greet"):
        into.to_bytes()
    # The class's own greet back (from a copy of the class: its entries are all there again).
    move_greet(moved(target), into)
    into.methods = sorted(into.methods, key=lambda m: order.index(m.name))
    assert (bootstrap_count(into), len(into.attributes), into.to_bytes()) == before
    (tmp_path / "undone").mkdir()
    assert run_moved(java_home, tmp_path / "undone", into)[-1] == "null"


def insert_into_main(model, item):
    pipeline = Pipeline()
    pipeline.on_code(MethodMatcher.named("main"), CodeTransform.insert_before(InsnMatcher.any(), [item]))
    pipeline.apply(model)


def crafted_bytes():
    """p/Crafted, whose main's invokedynamic names bootstrap method 5 of none."""
    pool = Pool()
    this, obj = pool.cls("p/Crafted"), pool.cls("java/lang/Object")
    indy = pool.invoke_dynamic(5, "run", "()Ljava/lang/Runnable;")
    code = code_attribute(pool, 1, 1, u1(0xBA) + u2(indy) + u2(0) + u1(0x57) + u1(0xB1))
    main = member(0x0009, pool.utf8("main"), pool.utf8("([Ljava/lang/String;)V"), [code])
    return class_file(pool, 0x21, this, obj, methods=[main], major=55)


PAST = "invalid symbolic model: {} in method main([Ljava/lang/String;)V names bootstrap method {}, but its class {} at byte offset 0"


@pytest.mark.parametrize(
    "target, item, text",
    [
        ("Plain", InvokeDynamicInsn(0, "run", "()Ljava/lang/Runnable;"),
         PAST.format("invokedynamic", 0, "has no BootstrapMethods attribute")),
        ("Plain", LdcInsn.dynamic(0, "c", "I"),
         PAST.format("ldc of a dynamic constant", 0, "has no BootstrapMethods attribute")),
        ("Lambdas", InvokeDynamicInsn(4, "run", "()Ljava/lang/Runnable;"),
         PAST.format("invokedynamic", 4, "has 4 bootstrap methods")),
        ("Lambdas", LdcInsn.dynamic(65535, "c", "J"),
         PAST.format("ldc of a dynamic constant", 65535, "has 4 bootstrap methods")),
        # Within the table.
        ("Lambdas", InvokeDynamicInsn(3, "run", "()Ljava/lang/Runnable;"), None),
        ("Lambdas", LdcInsn.dynamic(0, "c", "I"), None),
        # A class read with such an index, written unchanged, is written as read; one more item
        # naming the same entry adds nothing that was not read.
        ("Crafted", None, None),
        ("Crafted", InvokeDynamicInsn(5, "run", "()Ljava/lang/Runnable;"), None),
        ("Crafted", InvokeDynamicInsn(6, "run", "()Ljava/lang/Runnable;"),
         PAST.format("invokedynamic", 6, "has no BootstrapMethods attribute")),
    ],
)
def test_lowering_refuses_a_bootstrap_index_past_the_class_table(moved, target, item, text):
    model = ClassModel.from_bytes(crafted_bytes()) if target == "Crafted" else moved(target)
    if item is not None:
        insert_into_main(model, item)
    if text is not None:
        with pytest.raises(MalformedClassException) as raised:
            model.to_bytes()
        assert str(raised.value) == text
    elif item is None:
        assert model.to_bytes() == crafted_bytes()
    else:
        assert ClassModel.from_bytes(model.to_bytes()).name == model.name


def raw_probe(model, slot):
    """`model` with one more method whose code, given as bytes, runs the invokedynamic of `slot`."""
    probe = MethodModel("probe", "()V", 0x0008)
    probe.set_raw_code(1, 0, u1(0xBA) + u2(slot) + u2(0) + u1(0x57) + u1(0xB1))
    model.methods = list(model.methods) + [probe]


ENTRY_PAST = ("invalid symbolic model: constant-pool entry {} of class moved/{} names bootstrap method {}, "
              "but its class {} at byte offset 0")


@pytest.mark.parametrize(
    "target, kind, index, named, table",
    [
        # Named by code given as bytes, or by nothing at all.
        ("A", "invoke_dynamic", 99, True, "has 1 bootstrap method"),
        ("A", "invoke_dynamic", 99, False, "has 1 bootstrap method"),
        ("A", "dynamic", 1, False, "has 1 bootstrap method"),
        ("Plain", "invoke_dynamic", 0, True, "has no BootstrapMethods attribute"),
        ("Lambdas", "dynamic", 4, False, "has 4 bootstrap methods"),
        # Within the table.
        ("A", "invoke_dynamic", 0, True, None),
        ("Lambdas", "dynamic", 3, False, None),
    ],
)
def test_lowering_refuses_a_dynamic_entry_past_the_class_table(moved, target, kind, index, named, table):
    model = moved(target)
    add = getattr(model.constant_pool, f"add_{kind}")
    slot = add(index, "run", "()Ljava/lang/Runnable;" if kind == "invoke_dynamic" else "I")
    if named:
        raw_probe(model, slot)
    if table is None:
        assert ClassModel.from_bytes(model.to_bytes()).name == model.name
        return
    with pytest.raises(MalformedClassException) as raised:
        model.to_bytes()
    assert str(raised.value) == ENTRY_PAST.format(slot, target, index, table)


def move_named(source, name, target):
    method = next(m for m in source.methods if m.name == name)
    target.methods = [m for m in target.methods if m.name != name] + [method]


@pytest.mark.parametrize("target, index", [("C", 0), ("Lambdas", 4)])
@pytest.mark.parametrize("onward", [False, True])
def test_a_bootstrap_method_cut_and_filled_again_never_serves_code_moved_in_before(
        java_home, tmp_path, moved_dir, moved, target, index, onward):
    into = moved(target)
    checkpoint = into.constant_pool.checkpoint()
    move_named(moved("A"), "greet", into)
    # The cut takes the bootstrap method A's greet brought; B's other brings one at its index.
    into.constant_pool.rollback(checkpoint)
    move_named(moved("B"), "other", into)
    with pytest.raises(MalformedClassException) as raised:
        if onward:
            move_named(into, "greet", moved("Plain"))
        else:
            into.to_bytes()
    assert str(raised.value) == (f"invalid symbolic model: invokedynamic in method greet()Ljava/lang/String; names "
                                 f"bootstrap method {index}, which changed since the pool was cut at byte offset 0")
    # greet moved in again brings its own again, beside other's.
    move_named(moved("A"), "greet", into)
    if target == "C":
        (tmp_path / "moved").mkdir()
        for name in ("A", "B"):
            (tmp_path / "moved" / f"{name}.class").write_bytes((moved_dir / "moved" / f"{name}.class").read_bytes())
        assert run_moved(java_home, tmp_path, into) == ["A.hello", "B.hello"]
    else:
        assert ClassModel.from_bytes(into.to_bytes()).name == into.name


# ---------------------------------------------------------------------------------------------
# A pool cut and filled again never gives carried data another meaning.

CHANGED = re.compile(r"^invalid symbolic model: (ConstantValue|RuntimeVisibleAnnotations) attribute of field "
                     r"CONST names constant-pool slot \d+, which changed since the pool was cut at byte offset 0$")


def test_a_moved_field_is_not_rebound_by_a_pool_cut_and_filled_again(moved):
    holder = moved("Holder")
    const, other = (next(f for f in holder.fields if f.name == name) for name in ("CONST", "OTHER"))
    into = moved("Plain")
    # A rollback that cuts nothing the class's members name leaves the class as it was.
    checkpoint = into.constant_pool.checkpoint()
    into.fields = [const]
    original = into.to_bytes()
    spare = into.constant_pool.checkpoint()
    into.constant_pool.add_utf8("spare")
    into.constant_pool.rollback(spare)
    assert into.to_bytes() == original
    # Cut below the field's constants, then filled again with entries of the same kinds.
    into.constant_pool.rollback(checkpoint)
    into.fields = list(into.fields) + [other]
    with pytest.raises(MalformedClassException) as raised:
        into.to_bytes()
    assert CHANGED.match(str(raised.value)), str(raised.value)


def test_a_class_is_not_rebound_by_its_own_pool_cut_and_filled_again():
    pool = Pool()
    this, obj = pool.cls("p/Kept"), pool.cls("java/lang/Object")
    name, descriptor, constant_value = pool.utf8("CONST"), pool.utf8("Ljava/lang/String;"), pool.utf8("ConstantValue")
    value = pool.string("constant-str")
    field = member(0x0019, name, descriptor, [u2(constant_value) + bytes([0, 0, 0, 2]) + u2(value)])
    data = class_file(pool, 0x21, this, obj, fields=[field])
    model = ClassModel.from_bytes(data)
    model.constant_pool.rollback(value - 1)
    assert model.constant_pool.add_string("rebound") == value
    with pytest.raises(MalformedClassException) as raised:
        model.to_bytes()
    assert str(raised.value) == (f"invalid symbolic model: ConstantValue attribute of field CONST names constant-pool "
                                 f"slot {value}, which changed since the pool was cut at byte offset 0")


def test_code_kept_as_read_never_names_what_a_cut_changed(java_home, tmp_path, moved_dir):
    data = (moved_dir / "moved" / "Plain.class").read_bytes()
    model = ClassModel.from_bytes(data)
    pool = ClassReader(data).class_info.constant_pool
    # The constructor's Methodref, its Class and its NameAndType stay; the texts they name go.
    kept = next(e.index for e in pool if isinstance(e, native.MethodrefInfo))
    owner, name_and_type = pool[pool[kept].class_index], pool[pool[kept].name_and_type_index]
    # Filled again so that the kept Methodref reads java/lang/Thread.<init>()V.
    texts = {owner.name_index: "java/lang/Thread", name_and_type.name_index: "<init>",
             name_and_type.descriptor_index: "()V"}
    cut = min(texts)
    assert cut > max(kept, pool[kept].class_index, pool[kept].name_and_type_index)
    model.constant_pool.rollback(cut)
    while model.constant_pool.count() < len(pool):
        model.constant_pool.add_utf8(texts.get(model.constant_pool.count(), f"spare{model.constant_pool.count()}"))
    out = model.to_bytes_with_options(debug_info="strip")
    init = next(m for m in ClassModel.from_bytes(out).methods if m.name == "<init>")
    assert [(i.owner, i.name) for i in init.code.instructions if i.kind == "method"] == [("java/lang/Object", "<init>")]
    (tmp_path / "moved").mkdir()
    (tmp_path / "moved" / "Plain.class").write_bytes(out)
    ran = subprocess.run([str(java_home / "bin" / "java"), "-Xverify:all", "-cp", str(tmp_path), "moved.Plain"],
                         capture_output=True, text=True)
    assert (ran.returncode, ran.stdout) == (0, "null\n"), ran.stderr
