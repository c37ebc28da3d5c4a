"""Rewriting a jar through a transform: every kind of transform judged by unzip, jar and the JVM;
Python errors raised inside the rewrite carried out as they were, leaving the output untouched;
a failing class entry named in a note; models lent for one call only; rewrites on two threads
keeping their own errors."""

import re
import shutil
import subprocess
import threading
import traceback
import zipfile

import pytest

from classbytes import tiny_class
from quorvane import MalformedClassException, _native
from quorvane._native import (
    ClassMatcher,
    ClassModel,
    ClassTransform,
    FieldModel,
    MappingClassResolver,
    Pipeline,
    read_archive_state,
    rewrite_archive_state,
    rewrite_archive_with_native_transform,
)
from quorvane.archive import FrameComputationMode

NOT_A_TRANSFORM = ("^rewrite_archive_with_native_transform\\(\\) expected a callable, ClassTransform, "
                   "Pipeline, CompiledPipeline, or bound \\.apply method$")
RETURNED_VALUE = ("^JarFile\\.rewrite\\(\\) Python transforms must mutate ClassModel in place and "
                  "return None$")
NOT_LIVE = "^ClassModel is no longer live$"
SERIALIZABLE = "java/io/Serializable"
PUBLIC_STATIC_FINAL = 0x0019  # the one field an interface may declare too

SOURCES = {
    "Shape.java": "package app; public interface Shape { int area(); }",
    "Square.java": """package app;
        public final class Square implements Shape {
            final int side;
            Square(int side) { this.side = side; }
            public int area() { return side * side; }
        }""",
    "Rect.java": """package app;
        public final class Rect implements Shape {
            final int w, h;
            Rect(int w, int h) { this.w = w; this.h = h; }
            public int area() { return w * h; }
        }""",
    # What reflection sees of each class, then a computation through the interface.
    "Main.java": """package app;
        import java.lang.reflect.Field;
        import java.util.*;
        public class Main {
            public static void main(String[] args) {
                for (Class<?> c : new Class<?>[] {Main.class, Shape.class, Square.class, Rect.class}) {
                    List<String> facts = new ArrayList<>();
                    for (Field f : c.getDeclaredFields()) facts.add("field " + f.getName());
                    for (Class<?> i : c.getInterfaces()) facts.add("implements " + i.getName());
                    Collections.sort(facts);
                    System.out.println(c.getSimpleName() + ":" + String.join(",", facts));
                }
                int total = 0;
                for (Shape s : new Shape[] {new Square(3), new Rect(2, 5)}) total += s.area();
                System.out.println("total " + total);
            }
        }""",
}
ORIGINAL_FACTS = {
    "Main": [],
    "Shape": [],
    "Square": ["field side", "implements app.Shape"],
    "Rect": ["field h", "field w", "implements app.Shape"],
}


def test_registered_between_the_record_functions_with_its_signature():
    archive_names = ["_ArchiveEntryState", "read_archive_state", "rewrite_archive_with_native_transform",
                     "rewrite_archive_state"]
    assert [name for name in vars(_native) if name in archive_names] == archive_names
    assert rewrite_archive_with_native_transform.__text_signature__ == (
        '(source_path, transform, output_path=None, frame_mode=None, resolver=None, '
        'debug_info="preserve")')


@pytest.fixture(scope="module")
def built_jar(java_home, tmp_path_factory):
    """A jar made by javac and jar: four classes, a resource, directories and a manifest."""
    root = tmp_path_factory.mktemp("app")
    (root / "src").mkdir()
    for name, text in SOURCES.items():
        (root / "src" / name).write_text(text)
    classes = root / "classes"
    subprocess.run([str(java_home / "bin" / "javac"), "-d", str(classes),
                    *sorted(str(p) for p in (root / "src").iterdir())], check=True)
    (classes / "app" / "greeting.txt").write_text("hello\n" * 20)
    jar = root / "app.jar"
    subprocess.run([str(java_home / "bin" / "jar"), "cf", str(jar), "-C", str(classes), "."],
                   check=True)
    return jar


@pytest.fixture
def app_jar(built_jar, tmp_path):
    """A fresh copy of the jar for each test, in the test's own directory."""
    shutil.copy(built_jar, tmp_path / "app.jar")
    return tmp_path / "app.jar"


def class_names(jar):
    return [s.filename for s in read_archive_state(jar) if s.filename.endswith(".class")]


def run_main(java_home, jar):
    """What the rewritten main class prints: each class's facts, then the total."""
    ran = subprocess.run([str(java_home / "bin" / "java"), "-Xverify:all", "-cp", str(jar), "app.Main"],
                         capture_output=True, text=True)
    assert ran.returncode == 0, ran.stderr
    *facts, total = ran.stdout.splitlines()
    assert total == "total 19"
    return {name: [f for f in listed.split(",") if f] for name, listed in
            (line.split(":") for line in facts)}


def check_archive(java_home, source, out):
    """unzip and jar accept the output, which holds the source's entries, and every entry but the
    classes unchanged."""
    if shutil.which("unzip") is not None:
        subprocess.run(["unzip", "-tq", str(out)], check=True, capture_output=True)
    listed = subprocess.run([str(java_home / "bin" / "jar"), "tf", str(out)], check=True,
                            capture_output=True, text=True).stdout.splitlines()
    before = {s.filename: s.data for s in read_archive_state(source)}
    after = {s.filename: s.data for s in read_archive_state(out)}
    assert listed == list(before) == list(after)
    assert {n: d for n, d in after.items() if not n.endswith(".class")} == \
        {n: d for n, d in before.items() if not n.endswith(".class")}


def add_field(model):
    model.fields = [*model.fields, FieldModel("added", "I", PUBLIC_STATIC_FINAL)]


def shapes_serializable():
    """A pipeline without callbacks whose matching decides which classes change."""
    pipeline = Pipeline()
    pipeline.on_classes(ClassMatcher.implements("app/Shape"), ClassTransform.add_interface(SERIALIZABLE))
    return pipeline


def with_facts(**added):
    return {name: sorted(facts + added.get(name, [])) for name, facts in ORIGINAL_FACTS.items()}


EVERY_CLASS_SERIALIZABLE = with_facts(**{n: ["implements java.io.Serializable"] for n in ORIGINAL_FACTS})
SHAPES_SERIALIZABLE = with_facts(Square=["implements java.io.Serializable"],
                                 Rect=["implements java.io.Serializable"])
EVERY_CLASS_ADDED = with_facts(**{n: ["field added"] for n in ORIGINAL_FACTS})


def via_native(source, transform, out, **options):
    return rewrite_archive_with_native_transform(source, transform, output_path=out, **options)


def via_states(source, transform, out, **options):
    return rewrite_archive_state(source, read_archive_state(source), transform, out, **options)


@pytest.mark.parametrize("make, rewrite, expected", [
    (lambda: ClassTransform.add_interface(SERIALIZABLE), via_native, EVERY_CLASS_SERIALIZABLE),
    (shapes_serializable, via_native, SHAPES_SERIALIZABLE),
    (lambda: shapes_serializable().compile(), via_native, SHAPES_SERIALIZABLE),
    (lambda: shapes_serializable().apply, via_native, SHAPES_SERIALIZABLE),
    # Called, the bound method would refuse the model: it stands for its pipeline.
    (lambda: shapes_serializable().compile().has_python_callbacks, via_native, SHAPES_SERIALIZABLE),
    (lambda: add_field, via_native, EVERY_CLASS_ADDED),
    (lambda: add_field, via_states, EVERY_CLASS_ADDED),
    (lambda: ClassTransform.add_interface(SERIALIZABLE), via_states, EVERY_CLASS_SERIALIZABLE),
], ids=["class_transform", "pipeline", "compiled", "bound_apply", "bound_other", "function",
        "function_states", "class_transform_states"])
@pytest.mark.parametrize("recompute", [False, True], ids=["preserve", "recompute"])
def test_every_kind_of_transform_rewrites_a_jar_that_runs(java_home, app_jar, tmp_path, make,
                                                           rewrite, expected, recompute):
    options = {}
    if recompute:
        classes = [s.data for s in read_archive_state(app_jar) if s.filename.endswith(".class")]
        options = {"frame_mode": FrameComputationMode.RECOMPUTE,
                   "resolver": MappingClassResolver.from_bytes(classes)}
    out = tmp_path / "out" / "app.jar"
    assert rewrite(app_jar, make(), out, **options) == out
    check_archive(java_home, app_jar, out)
    assert run_main(java_home, out) == expected


def test_a_pipeline_with_callbacks_runs_them_on_every_class_and_stays_held(java_home, app_jar,
                                                                         tmp_path):
    pipeline = Pipeline()
    seen, refused = [], []

    def note(model):
        seen.append(model.name)
        try:
            pipeline.on_classes(ClassMatcher.any(), ClassTransform.add_interface("a/B"))
        except RuntimeError as error:
            refused.append(str(error))

    pipeline.on_classes_custom(ClassMatcher.any(), note)
    pipeline.on_classes_custom(ClassMatcher.name_matches("app/(Main|Shape)"), add_field)
    out = tmp_path / "out.jar"
    rewrite_archive_with_native_transform(app_jar, pipeline.apply, out)
    assert seen == [n[:-len(".class")] for n in class_names(app_jar)]
    assert refused == ["Already borrowed"] * len(seen) and len(pipeline) == 2
    check_archive(java_home, app_jar, out)
    assert run_main(java_home, out) == with_facts(Main=["field added"], Shape=["field added"])


def callable_failing_at(call, failure):
    """A transform that records the classes it gets and fails as `failure` says at call `call`."""
    calls = []

    def transform(model):
        calls.append(model.name)
        if len(calls) == call:
            return failure()
        return None

    return transform, calls


def raise_(error):
    raise error


KEY_ERROR = KeyError("third")


def pipeline_failing_twice_at(call):
    """Two failing callbacks for class `call`: the pipeline reports the later one."""
    transform, calls = callable_failing_at(call, lambda: raise_(ValueError("first of the class")))
    pipeline = Pipeline()
    pipeline.on_classes_custom(ClassMatcher.any(), transform)
    pipeline.on_classes_custom(ClassMatcher.any(),
                               lambda model: len(calls) == call and raise_(KEY_ERROR))
    return pipeline, calls


def compiled_failing_twice_at(call):
    pipeline, calls = pipeline_failing_twice_at(call)
    return pipeline.compile(), calls


@pytest.mark.parametrize("make, failing_call, error, message", [
    (lambda: callable_failing_at(1, lambda: True), 1, TypeError, RETURNED_VALUE),
    (lambda: callable_failing_at(3, lambda: raise_(KEY_ERROR)), 3, KeyError, None),
    (lambda: pipeline_failing_twice_at(2), 2, KeyError, None),
    (lambda: compiled_failing_twice_at(2), 2, KeyError, None),
], ids=["returns_true_first", "raises_third", "pipeline_last_error", "compiled_last_error"])
def test_a_python_error_stops_the_rewrite_and_leaves_the_output_untouched(app_jar, tmp_path, make,
                                                                          failing_call, error,
                                                                          message):
    transform, calls = make()
    out = tmp_path / "out.jar"
    out.write_bytes(b"the old output")
    source = app_jar.read_bytes()
    with pytest.raises(error) as raised:
        rewrite_archive_with_native_transform(app_jar, transform, out)
    if message is None:
        assert raised.value is KEY_ERROR
    else:  # the text alone: a note names the entry
        assert re.search(message, str(raised.value))
    classes = class_names(app_jar)
    assert calls == [n[:-len(".class")] for n in classes[:failing_call]]  # later ones not visited
    assert out.read_bytes() == b"the old output" and app_jar.read_bytes() == source
    assert not list(tmp_path.glob("*.tmp"))  # the temporary file is removed


def test_a_kept_model_and_what_was_made_from_it_are_no_longer_live(app_jar, tmp_path):
    kept = []

    def keep(model):
        kept.append((model, model.fields, model.methods[0]))

    rewrite_archive_with_native_transform(app_jar, keep, tmp_path / "out.jar")
    assert len(kept) == len(class_names(app_jar))
    for use in (lambda m, f, h: m.name, lambda m, f, h: len(f), lambda m, f, h: h.name):
        with pytest.raises(RuntimeError, match=NOT_LIVE):
            use(*kept[-1])


@pytest.mark.parametrize("transform", [None, 5, "app/Main", ClassMatcher.any()])
def test_a_transform_of_no_accepted_kind_is_refused_after_reading_before_writing(app_jar, tmp_path,
                                                                                  transform):
    out = tmp_path / "new" / "out.jar"
    with pytest.raises(OSError):  # the source is read first
        rewrite_archive_with_native_transform(tmp_path / "missing.jar", transform, out)
    with pytest.raises(TypeError, match=NOT_A_TRANSFORM):
        rewrite_archive_with_native_transform(app_jar, transform, out)
    if transform is not None:  # None is no transform for the records' rewrite
        with pytest.raises(TypeError, match=NOT_A_TRANSFORM):
            rewrite_archive_state(app_jar, read_archive_state(app_jar), transform, out)
    assert sorted(p.name for p in tmp_path.iterdir()) == ["app.jar"]


class CallableWithSelf:
    """A callable whose __self__ is None, or fails to be looked up: neither is a pipeline."""

    def __init__(self, self_value):
        self.self_value = self_value
        self.calls = 0

    @property
    def __self__(self):
        if isinstance(self.self_value, BaseException):
            raise self.self_value
        return self.self_value

    def __call__(self, model):
        self.calls += 1


@pytest.mark.parametrize("self_value", [None, ValueError("no self"), Pipeline()])
def test_only_a_pipeline_as_self_stands_for_a_pipeline(app_jar, tmp_path, self_value):
    transform = CallableWithSelf(self_value)
    rewrite_archive_with_native_transform(app_jar, transform, tmp_path / "out.jar")
    expected = 0 if isinstance(self_value, Pipeline) else len(class_names(app_jar))
    assert transform.calls == expected


def test_a_malformed_class_is_reported_as_such_with_python_transforms(tmp_path):
    source = tmp_path / "bad.jar"
    with zipfile.ZipFile(source, "w") as z:
        z.writestr("a.txt", b"text")
        z.writestr("Bad.class", b"\xca\xfe\xba\xbe\x00")
    calls = []
    pipeline = Pipeline()
    pipeline.on_classes_custom(ClassMatcher.any(), calls.append)
    for transform in (calls.append, pipeline, pipeline.compile()):
        with pytest.raises(MalformedClassException) as raised:
            rewrite_archive_with_native_transform(source, transform, tmp_path / "out.jar")
        assert "at byte offset" in str(raised.value)
        assert "__quorvane" not in str(raised.value)
    assert calls == []


class Failure(Exception):
    pass


def test_rewrites_on_two_threads_keep_their_own_errors(built_jar, tmp_path):
    # Both rewrites stand between their failing callback and their end at once, with the same
    # pipeline and its compiled form.
    barrier = threading.Barrier(2, timeout=60)

    def fail(model):
        raise Failure(threading.get_ident())

    pipeline = Pipeline()
    pipeline.on_classes_custom(ClassMatcher.any(), fail)
    pipeline.on_classes_custom(ClassMatcher.any(), lambda model: barrier.wait())
    results = {}

    def work(transform, name):
        source = shutil.copy(built_jar, tmp_path / f"{name}.jar")
        try:
            rewrite_archive_with_native_transform(source, transform, tmp_path / f"{name}-out.jar")
            results[threading.get_ident()] = None
        except Failure as error:
            results[threading.get_ident()] = error.args[0]

    threads = [threading.Thread(target=work, args=(transform, name))
               for transform, name in ((pipeline, "a"), (pipeline.compile(), "b"))]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert results == {thread.ident: thread.ident for thread in threads}



def doubled_interfaces():
    """A class transform of 2**21 - 1 operations, from 21 objects."""
    transform = ClassTransform.add_interface(SERIALIZABLE)
    for _ in range(20):
        transform = ClassTransform.sequence([transform, transform])
    return transform


def doubled_in_a_pipeline(callback):
    pipeline = Pipeline()
    if callback:
        pipeline.on_classes_custom(ClassMatcher.any(), add_field)
    pipeline.on_classes(ClassMatcher.any(), doubled_interfaces())
    return pipeline


@pytest.mark.parametrize("make", [
    doubled_interfaces,
    lambda: doubled_in_a_pipeline(False),
    lambda: doubled_in_a_pipeline(True),
    lambda: doubled_in_a_pipeline(True).compile(),
    lambda: doubled_in_a_pipeline(False).apply,
], ids=["class_transform", "pipeline", "pipeline_with_callback", "compiled", "bound_apply"])
@pytest.mark.parametrize("rewrite", [via_native, via_states])
def test_a_transform_too_large_to_apply_is_refused_before_writing(app_jar, tmp_path, make, rewrite):
    with pytest.raises(ValueError, match="^transform too large to apply: more than 1000000 "
                                         "operations per class once its shared parts are expanded$"):
        rewrite(app_jar, make(), tmp_path / "out.jar")
    assert sorted(p.name for p in tmp_path.iterdir()) == ["app.jar"]


MALFORMED = b"\xca\xfe\xba\xbe\x00"


def fails_on(name):
    """A callable raising a Failure of its own for the class `name`."""
    def transform(model):
        if model.name == name:
            raise Failure(f"refused {model.name}")
    return transform


def pipeline_failing_on(name):
    pipeline = Pipeline()
    pipeline.on_classes_custom(ClassMatcher.any(), fails_on(name))
    return pipeline


# Whatever a class entry raises in a rewrite, the engine's errors and the callbacks' own, shows
# the entry's name in what Python prints, its text as it was.
@pytest.mark.parametrize("bad_class, rewrite, raised", [
    (MALFORMED, lambda s, o: rewrite_archive_state(s, read_archive_state(s), None, o,
                                                   debug_info="strip"), MalformedClassException),
    (MALFORMED, lambda s, o: via_states(s, ClassTransform.add_access_flags(0x10), o),
     MalformedClassException),
    (MALFORMED, lambda s, o: via_native(s, ClassTransform.add_access_flags(0x10), o),
     MalformedClassException),
    (MALFORMED, lambda s, o: via_native(s, pipeline_failing_on("p/Bad"), o),
     MalformedClassException),
    (None, lambda s, o: via_states(s, fails_on("p/Bad"), o), Failure),
    (None, lambda s, o: via_native(s, fails_on("p/Bad"), o), Failure),
    (None, lambda s, o: via_native(s, pipeline_failing_on("p/Bad"), o), Failure),
    (None, lambda s, o: via_native(s, pipeline_failing_on("p/Bad").compile(), o), Failure),
], ids=["states_options", "states_class_transform", "native_class_transform",
        "native_pipeline_malformed", "states_callable", "native_callable", "native_pipeline",
        "native_compiled"])
def test_a_failing_class_entry_is_named_in_a_note(tmp_path, bad_class, rewrite, raised):
    bad = tiny_class("p/Bad") if bad_class is None else bad_class
    source = tmp_path / "src.jar"
    with zipfile.ZipFile(source, "w") as z:
        z.writestr("a.txt", b"text")
        z.writestr("p/Good.class", tiny_class("p/Good"))
        z.writestr("p/Bad.class", bad)
        z.writestr("p/Later.class", tiny_class("p/Later"))
    if raised is MalformedClassException:
        with pytest.raises(MalformedClassException) as lifting:
            ClassModel.from_bytes(bad)
        text = str(lifting.value)
    else:
        text = "refused p/Bad"
    with pytest.raises(raised) as caught:
        rewrite(source, tmp_path / "out.jar")
    assert str(caught.value) == text
    assert caught.value.__notes__ == ["while rewriting the archive entry p/Bad.class"]
    printed = "".join(traceback.format_exception(caught.value))
    assert printed.endswith(f"{text}\nwhile rewriting the archive entry p/Bad.class\n"), printed
