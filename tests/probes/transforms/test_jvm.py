"""Transforms judged by the JVM: a javac class transformed from Python, lowered with recomputed
frames, and run with -Xverify:all, its output showing the transform's effect."""

import subprocess

import pytest

import _transforms_probe as probe
from quorvane.archive import FrameComputationMode

CT, XT, M = probe.ClassTransform, probe.CodeTransform, probe.InsnMatcher

# Every method sits on one line and javac writes line numbers only (-g:lines), so each body
# holds one label, at its entry. Entry is left alone: its counter is what the calls bump.
SOURCES = {
    "xf/Entry.java": """package xf;
public class Entry { public static int count; public static void enter() { count++; } }
""",
    "xf/Greeter.java": """package xf;
public class Greeter implements Runnable {
  public void run() { System.out.println(greeting() + " " + twice(21)); }
  String greeting() { return "hello"; }
  int twice(int x) { return x * 2; }
  public static void main(String[] args) { new Greeter().run(); System.out.println(java.util.Arrays.toString(Greeter.class.getInterfaces())); System.out.println("entries " + Entry.count); }
}
""",
}


@pytest.fixture(scope="module")
def compiled(java_home, tmp_path_factory):
    src = tmp_path_factory.mktemp("src")
    out = tmp_path_factory.mktemp("classes")
    for name, text in SOURCES.items():
        (src / name).parent.mkdir(parents=True, exist_ok=True)
        (src / name).write_text(text)
    subprocess.run([str(java_home / "bin" / "javac"), "-g:lines", "-d", str(out),
                    *[str(src / name) for name in SOURCES]], check=True)
    return {name: (out / name).read_bytes() for name in ("xf/Entry.class", "xf/Greeter.class")}


@pytest.fixture(scope="module")
def resolver(compiled, java_base_classes):
    return probe.MappingClassResolver.from_bytes([*java_base_classes.values(), *compiled.values()])


@pytest.fixture
def run(compiled, resolver, java_home, tmp_path):
    """Applies the transforms to Greeter in order, lowers it with recomputed frames, runs it
    with Entry beside it, and returns (the transformed model, the lines it printed)."""

    def run(*transforms):
        model = probe.ClassModel.from_bytes(compiled["xf/Greeter.class"])
        for transform in transforms:
            probe.apply(transform, model)
        data = model.to_bytes_with_options(frame_mode=FrameComputationMode.RECOMPUTE,
                                           resolver=resolver)
        (tmp_path / "xf").mkdir(exist_ok=True)
        (tmp_path / "xf" / "Entry.class").write_bytes(compiled["xf/Entry.class"])
        (tmp_path / "xf" / "Greeter.class").write_bytes(data)
        done = subprocess.run([str(java_home / "bin" / "java"), "-Xverify:all", "-cp", str(tmp_path),
                               "xf.Greeter"], capture_output=True, text=True)
        assert done.returncode == 0, done.stderr
        return probe.ClassModel.from_bytes(data), done.stdout.splitlines()

    return run


def code_of(model, name):
    return next(m for m in model.methods if m.name == name).code.instructions


def test_untransformed(run):
    assert run()[1] == ["hello 42", "[interface java.lang.Runnable]", "entries 0"]


def test_replace_string_changes_the_printed_text(run):
    assert run(CT.code_transform(XT.replace_string("hello", "bye")))[1][0] == "bye 42"


def test_renamed_method_still_called_through_the_redirect(run):
    model, lines = run(
        CT.rename_method("twice", "doubled"),
        CT.code_transform(XT.redirect_method_call("xf/Greeter", "twice", "(I)I", "xf/Greeter",
                                                  "doubled"), method_name="run"))
    assert lines[0] == "hello 42"
    assert [m.name for m in model.methods].count("doubled") == 1
    assert "twice" not in [m.name for m in model.methods]


def test_added_interface_seen_by_reflection(run):
    lines = run(CT.add_interface("java/io/Serializable"), CT.add_interface("java/lang/Runnable"))[1]
    assert lines[1] == "[interface java.lang.Runnable, interface java.io.Serializable]"


def test_call_inserted_at_every_method_entry_runs(run):
    enter = probe.MethodInsn(0xB8, "xf/Entry", "enter", "()V")
    model, lines = run(CT.code_transform(XT.insert_before(M.is_label(), [enter])))
    # main, <init>, run, greeting and twice, once each.
    assert lines[2] == "entries 5"
    for method in model.methods:
        first = method.code.instructions[0]
        assert (first.owner, first.name) == ("xf/Entry", "enter")


def test_nops_inserted_everywhere_then_removed(run):
    nop = M.opcode(0x00)
    padded, lines = run(CT.code_transform(XT.insert_before(M.any(), [probe.RawInsn(0x00)])))
    assert lines[0] == "hello 42"
    assert all(any(getattr(i, "opcode", None) == 0 for i in m.code.instructions) for m in padded.methods)

    model, lines = run(CT.code_transform(XT.insert_before(M.any(), [probe.RawInsn(0x00)])),
                       CT.code_transform(XT.remove_insn(nop)))
    assert lines[0] == "hello 42"
    for method in model.methods:
        assert not any(getattr(i, "opcode", None) == 0 for i in method.code.instructions)
