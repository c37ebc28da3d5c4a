"""Code given as bytes (raw code and prebuilt bodies) names pool slots by number: a move into
another class re-points every one of them, and lowering refuses one that a pool cut changed."""

import subprocess

import pytest

from quorvane._native import ClassModel, MalformedClassException, MethodModel

from classbytes import u1, u2, u4
from test_model_moved_members import run_moved

HELLO = """package moved;
public class {name} {{
    {extra}
    public static void main(String[] args) {{ hello(); }}
    static void hello() {{ System.out.println("from {name}"); }}
}}
"""

# Catches a RuntimeException, so that the pool holds that class and a StackMapTable.
GUARDED = "static void guarded(Runnable r) { try { r.run(); } catch (RuntimeException e) { System.out.println(e); } }"

SOURCES = {
    "S": HELLO.format(name="S", extra=GUARDED),
    # Laid out as S: S's slot numbers name T's own constants, "from T" among them.
    "T": HELLO.format(name="T", extra=GUARDED),
    # Other constants first: S's slot numbers name other kinds of entry.
    "Shifted": HELLO.format(name="Shifted", extra="static long big = Long.MAX_VALUE; static double d = Math.PI;"
                                                  " static Object o = new StringBuilder(\"x\").reverse();"),
    # More than 255 slots: a constant the move adds lies past what an ldc can name.
    "Crowded": HELLO.format(name="Crowded", extra="static String[] many = {%s};"
                            % ", ".join(f'"c{i}"' for i in range(150))),
}


@pytest.fixture(scope="module")
def classes_dir(java_home, tmp_path_factory):
    src = tmp_path_factory.mktemp("rawmove_src")
    out = tmp_path_factory.mktemp("rawmove_classes")
    for name, text in SOURCES.items():
        (src / f"{name}.java").write_text(text)
    subprocess.run([str(java_home / "bin" / "javac"), "-d", str(out), *sorted(str(p) for p in src.iterdir())],
                   check=True)
    return out


@pytest.fixture
def lifted(classes_dir):
    return lambda name: ClassModel.from_bytes((classes_dir / "moved" / f"{name}.class").read_bytes())


def method(model, name):
    return next(m for m in model.methods if m.name == name)


def hello_code(pool, text):
    """getstatic System.out; ldc `text`; invokevirtual println; return - by the slots of `pool`."""
    out = pool.find_fieldref("java/lang/System", "out", "Ljava/io/PrintStream;")
    println = pool.find_methodref("java/io/PrintStream", "println", "(Ljava/lang/String;)V")
    string = pool.find_string(text)
    assert None not in (out, println, string) and string < 256
    return u1(0xB2) + u2(out) + u1(0x12) + u1(string) + u1(0xB6) + u2(println) + u1(0xB1)


def give_raw(target, pool, text):
    target.set_raw_code(2, 0, hello_code(pool, text))


def give_prebuilt(target, pool, text):
    """A whole Code payload: hello's code guarded by a handler of RuntimeException, with its frame
    and a line table, so that the code, a catch type and nested attributes all name slots."""
    code = hello_code(pool, text) + u1(0x4B) + u1(0xB1)  # handler at 9: astore_0; return
    caught = pool.find_class("java/lang/RuntimeException")
    frame = u1(64 + 9) + u1(7) + u2(caught)  # same_locals_1_stack_item, Object RuntimeException
    stack_map = u2(1) + frame
    lines = u2(1) + u2(0) + u2(4)
    nested = [u2(pool.add_utf8("StackMapTable")) + u4(len(stack_map)) + stack_map,
              u2(pool.add_utf8("LineNumberTable")) + u4(len(lines)) + lines]
    payload = (u2(2) + u2(1) + u4(len(code)) + code + u2(1) + u2(0) + u2(8) + u2(9) + u2(caught)
               + u2(len(nested)) + b"".join(nested))
    target.set_prebuilt_code(payload)


GIVE = {"raw": give_raw, "prebuilt": give_prebuilt}


def moved_hello(lifted, form, into):
    source, target = lifted("S"), lifted(into)
    GIVE[form](method(source, "hello"), source.constant_pool, "from S")
    target.methods = [m for m in target.methods if m.name != "hello"] + [method(source, "hello")]
    return target


@pytest.mark.parametrize("form", GIVE)
@pytest.mark.parametrize("into", ["T", "Shifted"])
def test_code_given_as_bytes_and_moved_names_what_it_named(java_home, tmp_path, lifted, form, into):
    assert run_moved(java_home, tmp_path, moved_hello(lifted, form, into)) == ["from S"]


@pytest.mark.parametrize("form, text", [
    ("raw", "invalid symbolic model: ldc in method hello()V names constant-pool slot {}, which is slot {} in class "
            "moved/Crowded: an ldc names slots up to 255 only at byte offset 0"),
    ("prebuilt", "invalid symbolic model: prebuilt code of method hello()V cannot move into class moved/Crowded: "
                 "ldc cannot name constant-pool slot {1} at byte offset 0"),
])
def test_a_move_that_would_widen_an_ldc_is_refused_and_changes_nothing(lifted, form, text):
    source, target = lifted("S"), lifted("Crowded")
    before, methods = target.to_bytes(), [m.name for m in target.methods]
    GIVE[form](method(source, "hello"), source.constant_pool, "from S")
    with pytest.raises(MalformedClassException) as raised:
        target.methods = [method(source, "hello")]
    # The slot the ldc would take is the one the string gets when added now.
    expected = text.format(source.constant_pool.find_string("from S"), target.constant_pool.count() + 1)
    assert str(raised.value) == expected
    assert [m.name for m in target.methods] == methods
    assert target.to_bytes() == before


@pytest.mark.parametrize("form, what", [("raw", "ldc in method hello()V"),
                                        ("prebuilt", "Code attribute of method hello()V")])
def test_code_given_as_bytes_never_names_what_a_cut_changed(java_home, tmp_path, lifted, form, what):
    model = lifted("S")
    pool = model.constant_pool
    checkpoint = pool.checkpoint()
    gone = pool.add_string("GONE")
    GIVE[form](method(model, "hello"), pool, "GONE")
    pool.rollback(checkpoint)
    assert pool.add_string("REBOUND") == gone
    with pytest.raises(MalformedClassException) as raised:
        model.to_bytes()
    assert str(raised.value) == (f"invalid symbolic model: {what} names constant-pool slot {gone}, which changed "
                                 f"since the pool was cut at byte offset 0")
    # Given again after the cut, by a handle or by a method that enters the class then, it names
    # the slot as it stands.
    GIVE[form](method(model, "hello"), pool, "REBOUND")
    assert run_moved(java_home, tmp_path, model) == ["REBOUND"]
    detached = MethodModel("hello", "()V", 0x0008)
    GIVE[form](detached, pool, "REBOUND")
    model.methods = [m for m in model.methods if m.name != "hello"] + [detached]
    assert run_moved(java_home, tmp_path, model) == ["REBOUND"]
