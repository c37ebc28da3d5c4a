"""Lowering a model from Python: options, the batch functions, and MappingClassResolver."""

import enum
import subprocess

import pytest

from quorvane import _native
from quorvane._native import (
    ClassFile,
    ClassModel,
    ClassReader,
    ClassWriter,
    MalformedClassException,
    MappingClassResolver,
    native_lower_classmodels,
    native_lower_classmodels_to_bytes,
    native_verify_classfile,
    native_verify_classmodel,
)
from quorvane.archive import FrameComputationMode

from classbytes import Pool, class_file, code_attribute, member

SHAPES = "model/fixtures/Shapes"


@pytest.fixture
def shapes(fixture_class):
    return fixture_class(SHAPES)


@pytest.fixture
def model(shapes):
    return ClassModel.from_bytes(shapes)


class Mode:
    def __init__(self, value):
        self.value = value


class Shouting(enum.Enum):
    PRESERVE = "PRESERVE"


class Raising:
    def __init__(self, error):
        self.error = error

    @property
    def value(self):
        raise self.error("boom")


def test_all_lowering_roads_agree(model):
    data = model.to_bytes()
    assert model.to_bytes_with_options() == data
    assert model.to_bytes_with_options(None, None, "preserve") == data
    assert model.to_bytes_with_options(frame_mode=FrameComputationMode.PRESERVE) == data
    assert model.to_bytes_with_options(frame_mode=Mode("preserve")) == data
    assert native_lower_classmodels_to_bytes([model]) == [data]
    assert native_lower_classmodels_to_bytes([model, model]) == [data, data]
    classfile = model.to_classfile()
    assert type(classfile) is ClassFile and ClassWriter.write(classfile) == data
    assert ClassWriter.write(model.to_classfile_with_options(debug_info="preserve")) == data
    [batch] = native_lower_classmodels([model])
    assert ClassWriter.write(batch) == data


def test_lowering_changes_nothing_and_snapshots_do_not_follow_edits(model):
    fields = model.fields
    classfile = model.to_classfile()
    model.name = "fixtures/Renamed"
    assert ClassModel.from_bytes(ClassWriter.write(classfile)).name == "fixtures/Shapes"
    assert len(fields) == 3  # still valid: lowering makes nothing stale
    assert ClassModel.from_bytes(model.to_bytes()).name == "fixtures/Renamed"


def test_strip_drops_debug_information(model):
    stripped = ClassReader(model.to_bytes_with_options(debug_info="strip")).class_info
    kept = ClassReader(model.to_bytes()).class_info
    assert len(stripped.attributes) < len(kept.attributes)
    stripped_model = ClassModel.from_bytes(ClassWriter.write(stripped))
    assert all(len(m.code.attributes) <= 1 for m in stripped_model.methods if m.code is not None)


@pytest.mark.parametrize(
    "kwargs, error, text",
    [
        ({"debug_info": None}, TypeError, r"^argument 'debug_info': 'None' is not an instance of 'str'$"),
        ({"debug_info": 3}, TypeError, r"^argument 'debug_info': 'int' object is not an instance of 'str'$"),
        ({"debug_info": "none"}, ValueError, r'^invalid debug info policy: "none", expected "preserve" or "strip"$'),
        ({"debug_info": 'a"\n'}, ValueError, r'^invalid debug info policy: "a\\"\\n", expected'),
        ({"frame_mode": "recompute"}, TypeError, r"^frame_mode must be a quorvane.archive.FrameComputationMode$"),
        ({"frame_mode": Mode(3)}, TypeError, r"^frame_mode must be a quorvane.archive.FrameComputationMode$"),
        # Only a missing `value` means "not a frame mode"; anything else reading it raises passes on.
        ({"frame_mode": Raising(AttributeError)}, TypeError, r"^frame_mode must be a quorvane.archive.FrameComputationMode$"),
        ({"frame_mode": Raising(KeyError)}, KeyError, "^'boom'$"),
        ({"frame_mode": Raising(MemoryError)}, MemoryError, "^boom$"),
        ({"frame_mode": Raising(KeyboardInterrupt)}, KeyboardInterrupt, "^boom$"),
        ({"frame_mode": Shouting.PRESERVE}, ValueError, r'^invalid frame mode: "PRESERVE", expected "preserve" or "recompute"$'),
        # A lone surrogate has no UTF-8 form, but the text still is quoted, not refused.
        ({"frame_mode": Mode("pre\ud800serve")}, ValueError, r'^invalid frame mode: "pre\\u\{d800\}serve", expected "preserve" or "recompute"$'),
        ({"resolver": 3}, TypeError, r"^argument 'resolver': 'int' object is not an instance of 'MappingClassResolver'$"),
        # debug_info is parsed before frame_mode.
        ({"debug_info": "x", "frame_mode": "y"}, ValueError, "invalid debug info policy"),
        ({"unknown": 1}, TypeError, "unexpected keyword argument 'unknown'"),
    ],
)
def test_option_errors(model, kwargs, error, text):
    for lower in (model.to_bytes_with_options, model.to_classfile_with_options,
                  lambda **kw: native_lower_classmodels([], **kw),
                  lambda **kw: native_lower_classmodels_to_bytes([model], **kw)):
        with pytest.raises(error, match=text) as info:
            lower(**kwargs)
        assert type(info.value) is error


def test_recompute_reaches_lowering(model):
    # Until frame recomputation lands lowering refuses it; either way the option gets through.
    try:
        data = model.to_bytes_with_options(frame_mode=FrameComputationMode.RECOMPUTE)
    except MalformedClassException as error:
        assert str(error).startswith("invalid symbolic model: ")
    else:
        assert ClassModel.from_bytes(data).name == "fixtures/Shapes"


def run_java(java_home, classpath, main, *options):
    ran = subprocess.run([str(java_home / "bin" / "java"), "-Xverify:all", *options, "-cp", str(classpath), main],
                         capture_output=True, text=True, timeout=120)
    assert ran.returncode == 0, ran.stderr
    return ran.stdout


@pytest.mark.parametrize("release", ["7", "17"])
def test_recomputed_frames_keep_element_types_of_arrays_null_on_the_first_path(java_home, fixture_dir, tmp_path,
                                                                               release):
    # What is loaded from such an array is tested, stored into, measured and loaded from again
    # after a frame: the frame must hold the element type, not java/lang/Object.
    compiled = fixture_dir / "frames" / release
    data = (compiled / "fixtures" / "NullArrays.class").read_bytes()
    lowered = ClassModel.from_bytes(data).to_bytes_with_options(frame_mode=FrameComputationMode.RECOMPUTE)
    assert [repr(d) for d in native_verify_classfile(lowered) if d.severity == "error"] == []
    (tmp_path / "fixtures").mkdir()
    (tmp_path / "fixtures" / "NullArrays.class").write_bytes(lowered)
    expected = "m \nlength 3\nseen deepstored\n"
    assert run_java(java_home, compiled, "fixtures.NullArrays") == expected
    assert run_java(java_home, tmp_path, "fixtures.NullArrays") == expected


def test_a_java_base_class_with_recomputed_frames_verifies_in_place_of_its_original(java_home, java_base_classes,
                                                                                    tmp_path):
    # LinkedBlockingQueue.bulkRemove loads from a node array that is null on the first path into
    # its loop; the JVM verifies java.base classes patched in under -Xverify:all.
    name = "java/util/concurrent/LinkedBlockingQueue"
    resolver = MappingClassResolver.from_bytes(list(java_base_classes.values()))
    lowered = ClassModel.from_bytes(java_base_classes[name + ".class"]).to_bytes_with_options(
        frame_mode=FrameComputationMode.RECOMPUTE, resolver=resolver)
    patch = tmp_path / "patch" / (name + ".class")
    patch.parent.mkdir(parents=True)
    patch.write_bytes(lowered)
    main = tmp_path / "app" / "Queue.java"
    main.parent.mkdir()
    main.write_text("public class Queue {\n"
                    "  public static void main(String[] args) throws Exception {\n"
                    "    java.util.concurrent.LinkedBlockingQueue<String> q = new java.util.concurrent.LinkedBlockingQueue<>();\n"
                    "    q.put(\"a\");\n"
                    "    q.put(\"b\");\n"
                    "    System.out.println(q.take() + q.poll() + q.size());\n"
                    "  }\n"
                    "}\n")
    subprocess.run([str(java_home / "bin" / "javac"), "-d", str(main.parent), str(main)], check=True)
    assert run_java(java_home, main.parent, "Queue", f"--patch-module=java.base={tmp_path / 'patch'}") == "ab0\n"


def test_batch_argument_rules(model):
    assert native_lower_classmodels([]) == [] and native_lower_classmodels_to_bytes([]) == []

    class Models(list):
        pass

    assert len(native_lower_classmodels_to_bytes(Models([model]))) == 1
    with pytest.raises(TypeError, match=r"^argument 'models': 'tuple' object is not an instance of 'list'$"):
        native_lower_classmodels((model,))
    with pytest.raises(TypeError, match=r"^'int' object is not an instance of 'ClassModel'$"):
        native_lower_classmodels_to_bytes([model, 3, model])
    with pytest.raises(TypeError):
        native_lower_classmodels()
    with pytest.raises(TypeError):
        native_lower_classmodels([], None, None, "preserve", 5)


def test_batch_failure_names_the_failing_model(model, shapes):
    broken = ClassModel.from_bytes(shapes)
    broken.methods[0].descriptor = "not a descriptor"
    with pytest.raises(MalformedClassException, match=" at byte offset 0$"):
        native_lower_classmodels_to_bytes([model, broken])


def test_function_signatures():
    for function in (native_lower_classmodels, native_lower_classmodels_to_bytes):
        assert function.__text_signature__ == '(models, frame_mode=None, resolver=None, debug_info="preserve")'
        assert function.__module__ == "quorvane._native"
    assert ClassModel.to_bytes_with_options.__text_signature__ == (
        '($self, frame_mode=None, resolver=None, debug_info="preserve")')


# ---------------------------------------------------------------------------------------------
# MappingClassResolver.

OBJECT = {"name": "java/lang/Object", "super_name": None, "interfaces": [], "access_flags": 33, "methods": []}


def test_an_empty_resolver_knows_only_object():
    resolver = MappingClassResolver()
    assert resolver.resolve_class("java/lang/Object") == OBJECT
    assert list(resolver.resolve_class("java/lang/Object")) == ["name", "super_name", "interfaces", "access_flags", "methods"]
    assert resolver.resolve_class("fixtures/Shapes") is None
    assert MappingClassResolver.__text_signature__ == "()"


def test_resolver_from_bytes_and_models(model, shapes, java_base_classes):
    object_bytes = java_base_classes["java/lang/Object.class"]
    for resolver in (MappingClassResolver.from_bytes([shapes, object_bytes]),
                     MappingClassResolver.from_bytes((bytearray(shapes), list(object_bytes))),
                     MappingClassResolver.from_models([model])):
        found = resolver.resolve_class("fixtures/Shapes")
        assert list(found) == ["name", "super_name", "interfaces", "access_flags", "methods"]
        assert found["super_name"] == "java/lang/Object"
        assert found["interfaces"] == ["java/io/Serializable", "java/lang/Comparable"]
        assert found["access_flags"] == 0x21
        assert [m["name"] for m in found["methods"]] == ["<init>", "area", "compareTo", "clamp", "compareTo"]
        assert list(found["methods"][0]) == ["name", "descriptor", "access_flags"]
        assert resolver.resolve_class("java/lang/Object") == OBJECT  # the built-in summary wins


def test_resolver_is_a_snapshot_and_leaves_models_valid(model):
    fields = model.fields
    resolver = MappingClassResolver.from_models([model])
    model.name = "fixtures/Other"
    assert resolver.resolve_class("fixtures/Shapes")["name"] == "fixtures/Shapes"
    assert len(fields) == 3


@pytest.mark.parametrize(
    "build, arg, error, text",
    [
        (MappingClassResolver.from_bytes, "abc", TypeError, r"^argument 'class_bytes_list': "),
        (MappingClassResolver.from_bytes, 3, TypeError, r"^argument 'class_bytes_list': 'int' object is not an instance of 'Sequence'$"),
        (MappingClassResolver.from_bytes, ["abc"], TypeError, r"^argument 'class_bytes_list': "),
        (MappingClassResolver.from_bytes, [3], TypeError, r"^argument 'class_bytes_list': 'int' object is not an instance of 'Sequence'$"),
        (MappingClassResolver.from_bytes, [[1, 256]], OverflowError, "out of range integral type conversion attempted"),
        (MappingClassResolver.from_bytes, [b"\xca\xfe"], MalformedClassException, r" at byte offset \d+$"),
        (MappingClassResolver.from_models, [3], TypeError, r"^argument 'models': 'int' object is not an instance of 'ClassModel'$"),
        (MappingClassResolver.from_models, "abc", TypeError, r"^argument 'models': "),
    ],
)
def test_resolver_build_errors(build, arg, error, text):
    with pytest.raises(error, match=text):
        build(arg)


def test_resolver_refuses_duplicate_names(model, shapes):
    message = r"^invalid control flow: duplicate resolved class name$"
    with pytest.raises(RuntimeError, match=message):
        MappingClassResolver.from_models([model, model])
    with pytest.raises(RuntimeError, match=message):
        MappingClassResolver.from_bytes([shapes, shapes])
    assert MappingClassResolver.from_bytes([]).resolve_class("fixtures/Shapes") is None


def test_resolver_is_accepted_by_lowering(model):
    resolver = MappingClassResolver.from_models([model])
    assert model.to_bytes_with_options(resolver=resolver) == model.to_bytes()
    assert native_lower_classmodels_to_bytes([model], resolver=resolver) == [model.to_bytes()]


def test_registration_order_of_the_model_names():
    names = [n for n in vars(_native) if n in {
        "ClassModel", "MethodModel", "FieldModel", "CodeModel", "StringListView", "FieldListView",
        "MethodListView", "AttributeListView", "MappingClassResolver", "native_lower_classmodels",
        "native_lower_classmodels_to_bytes"}]
    assert names == ["ClassModel", "MethodModel", "FieldModel", "CodeModel", "StringListView",
                     "FieldListView", "MethodListView", "AttributeListView",
                     "MappingClassResolver", "native_lower_classmodels",
                     "native_lower_classmodels_to_bytes"]
    for name in names:
        assert name not in _native.__all__
        if isinstance(getattr(_native, name), type):
            assert getattr(_native, name).__module__ == "quorvane._native"


def finally_class():
    """public class Finally, version 49: `static int f(int x)` calls one finally subroutine by jsr
    from two places, and local 1 is set before the first call only and read after its ret; main
    prints f(1) and f(0)."""
    pool = Pool()
    this = pool.cls("Finally")
    length = pool.methodref("java/lang/String", "length", "()I")
    out = pool.fieldref("java/lang/System", "out", "Ljava/io/PrintStream;")
    println = pool.methodref("java/io/PrintStream", "println", "(I)V")
    f = pool.methodref("Finally", "f", "(I)I")
    one = pool.string("one")
    f_code = bytes([
        0x1A, 0x99, 0, 14,            # 0: iload_0; ifeq 15
        0x12, one, 0x4C,              # 4: ldc "one"; astore_1
        0xA8, 0, 13,                  # 7: jsr 20
        0x2B, 0xB6, 0, length, 0xAC,  # 10: aload_1; invokevirtual length; ireturn
        0xA8, 0, 5, 0x03, 0xAC,       # 15: jsr 20; iconst_0; ireturn
        0x4D, 0xA9, 2,                # 20: astore_2; ret 2
    ])
    main_code = b"".join(bytes([0xB2, 0, out, x, 0xB8, 0, f, 0xB6, 0, println]) for x in (0x04, 0x03))
    methods = [
        member(0x0009, pool.utf8("f"), pool.utf8("(I)I"), [code_attribute(pool, 1, 3, f_code)]),
        member(0x0009, pool.utf8("main"), pool.utf8("([Ljava/lang/String;)V"),
               [code_attribute(pool, 3, 1, main_code + bytes([0xB1]))]),
    ]
    return class_file(pool, 0x21, this, pool.cls("java/lang/Object"), methods=methods, major=49)


def test_old_finally_subroutine_lowers_with_recomputed_frames_and_runs(java_home, tmp_path):
    model = ClassModel.from_bytes(finally_class())
    assert [d.message for d in native_verify_classmodel(model)] == []
    data = model.to_bytes_with_options(frame_mode=FrameComputationMode.RECOMPUTE)
    assert b"StackMapTable" not in data
    (tmp_path / "Finally.class").write_bytes(data)
    assert run_java(java_home, tmp_path, "Finally").splitlines() == ["3", "0"]
