"""Pipelines from Python: builders, compiling, applying in place, and custom steps that lend the
model to a Python callback, with their errors and holds."""

import gc
import subprocess
import sys
import threading
import weakref
import zipfile

import pytest

from quorvane._native import (
    ClassMatcher,
    ClassModel,
    ClassTransform,
    CodeTransform,
    CompiledPipeline,
    FieldMatcher,
    MappingClassResolver,
    MethodMatcher,
    Pipeline,
)
from quorvane.archive import FrameComputationMode

HELLO = "basic/fixtures/Hello"
ANY = ClassMatcher.any()
NOT_LIVE = "^ClassModel is no longer live$"


@pytest.fixture
def hello_bytes(fixture_class):
    return fixture_class(HELLO)


@pytest.fixture
def hello(hello_bytes):
    return ClassModel.from_bytes(hello_bytes)


def custom(*callbacks):
    """A pipeline of one custom class step per callback."""
    pipeline = Pipeline()
    for callback in callbacks:
        pipeline.on_classes_custom(ANY, callback)
    return pipeline


def add_interface(model, name):
    model.interfaces = [*model.interfaces, name]


def both_forms(pipeline):
    """The pipeline itself and a compiled copy: every application road."""
    return [pipeline, pipeline.compile()]


def test_builders_length_repr_and_the_callback_flag():
    pipeline = Pipeline()
    assert (len(pipeline), repr(pipeline), bool(pipeline)) == (0, "Pipeline(steps=0)", False)
    assert pipeline.has_python_callbacks() is False
    pipeline.on_classes(ANY, ClassTransform.add_interface("a/I"))
    pipeline.on_fields(FieldMatcher.any(), ClassTransform.remove_field("x"))
    pipeline.on_methods(MethodMatcher.any(), ClassTransform.remove_method("x"), ClassMatcher.named("a/B"))
    pipeline.on_code(MethodMatcher.any(), CodeTransform.replace_string("a", "b"), owner_matcher=None)
    compiled = pipeline.compile()
    assert type(compiled) is CompiledPipeline and repr(compiled) == "CompiledPipeline()"
    assert compiled.has_python_callbacks() is False
    for builder, matcher in [("on_classes_custom", ANY), ("on_fields_custom", FieldMatcher.any()),
                             ("on_methods_custom", MethodMatcher.any())]:
        flagged = Pipeline()
        getattr(flagged, builder)(matcher, 5)  # anything is taken as a callback
        assert flagged.has_python_callbacks() and flagged.compile().has_python_callbacks()
    pipeline.on_classes_custom(ANY, print)
    assert (len(pipeline), repr(pipeline)) == (5, "Pipeline(steps=5)")
    assert pipeline.has_python_callbacks() and not compiled.has_python_callbacks()
    with pytest.raises(TypeError):
        len(compiled)
    with pytest.raises(TypeError):
        CompiledPipeline()


def test_signatures_and_docs():
    assert Pipeline.__text_signature__ == "()"
    assert Pipeline.__doc__.startswith("Declarative transform pipeline")
    assert CompiledPipeline.__text_signature__ is None
    assert CompiledPipeline.__doc__ == "A compiled pipeline with pre-compiled regexes for hot-path evaluation."
    signatures = {
        Pipeline.on_classes: "($self, matcher, transform)",
        Pipeline.on_classes_custom: "($self, matcher, callback)",
        Pipeline.on_fields: "($self, field_matcher, transform, owner_matcher=None)",
        Pipeline.on_methods_custom: "($self, method_matcher, callback, owner_matcher=None)",
        Pipeline.on_code: "($self, method_matcher, transform, owner_matcher=None)",
        Pipeline.apply: "($self, model)",
        Pipeline.apply_all: "($self, models)",
        Pipeline.compile: "($self)",
        CompiledPipeline.apply_all: "($self, models)",
        CompiledPipeline.has_python_callbacks: "($self)",
    }
    for method, signature in signatures.items():
        assert method.__text_signature__ == signature, method
    assert Pipeline.apply.__doc__.splitlines()[:2] == ["Apply pipeline to a single model (mutates in-place).", ""]
    assert "compile" in Pipeline.apply.__doc__.splitlines()[2]
    assert Pipeline.on_classes_custom.__doc__.splitlines()[2:4] == [
        "The callback receives a mutable `ClassModel` and should modify it",
        "in-place. Matching is still evaluated natively."]
    assert CompiledPipeline.apply.__doc__ == "Apply compiled pipeline to a single model (mutates in-place)."


@pytest.mark.parametrize(
    "call, text",
    [
        (lambda p, m: p.on_code(MethodMatcher.any(), ClassTransform.rename_class("x")),
         "argument 'transform': 'ClassTransform' object is not an instance of 'CodeTransform'"),
        (lambda p, m: p.on_classes(None, ClassTransform.rename_class("x")),
         "argument 'matcher': 'None' is not an instance of 'ClassMatcher'"),
        (lambda p, m: p.on_fields(FieldMatcher.any(), ClassTransform.rename_class("x"), owner_matcher=3),
         "argument 'owner_matcher': 'int' object is not an instance of 'ClassMatcher'"),
        (lambda p, m: p.on_methods(3, 4), "argument 'method_matcher': 'int' object is not an instance of 'MethodMatcher'"),
        (lambda p, m: p.on_methods_custom(FieldMatcher.any(), print),
         "argument 'method_matcher': 'FieldMatcher' object is not an instance of 'MethodMatcher'"),
        (lambda p, m: p.apply(None), "argument 'model': 'None' is not an instance of 'ClassModel'"),
        (lambda p, m: p.compile().apply(m.fields), "argument 'model': 'FieldListView' object is not an instance of 'ClassModel'"),
        (lambda p, m: p.apply_all((m,)), "argument 'models': 'tuple' object is not an instance of 'list'"),
        (lambda p, m: p.compile().apply_all(None), "argument 'models': 'None' is not an instance of 'list'"),
        (lambda p, m: p.on_classes(ANY), "Pipeline.on_classes() missing 1 required positional argument: 'transform'"),
    ],
)
def test_argument_errors_change_nothing(hello, call, text):
    pipeline = Pipeline()
    with pytest.raises(TypeError) as info:
        call(pipeline, hello)
    assert str(info.value) == text
    assert len(pipeline) == 0


def lowered(model, data):
    resolver = MappingClassResolver.from_bytes([data])
    return model.to_bytes_with_options(frame_mode=FrameComputationMode.RECOMPUTE, resolver=resolver)


def run_hello(java_home, tmp_path, data):
    (tmp_path / "fixtures").mkdir(exist_ok=True)
    (tmp_path / "fixtures" / "Hello.class").write_bytes(data)
    ran = subprocess.run([str(java_home / "bin" / "java"), "-Xverify:all", "-cp", str(tmp_path), "fixtures.Hello"],
                         capture_output=True, text=True, timeout=120)
    assert ran.returncode == 0, ran.stderr
    return ran.stdout.strip()


def test_native_steps_edit_in_place_and_the_class_still_runs(java_home, tmp_path, hello_bytes):
    pipeline = Pipeline()
    pipeline.on_code(MethodMatcher.named("main"), CodeTransform.replace_string("hello", "howdy"))
    # Matched by a field, acting on the whole class; an owner that does not match skips its step.
    pipeline.on_fields(FieldMatcher.named("greeting"), ClassTransform.add_interface("java/io/Serializable"))
    pipeline.on_methods(MethodMatcher.any(), ClassTransform.remove_interface("java/io/Serializable"),
                        owner_matcher=ClassMatcher.named("other/Class"))
    models = [ClassModel.from_bytes(hello_bytes) for _ in range(3)]
    assert pipeline.apply(models[0]) is None
    compiled = pipeline.compile()
    assert compiled.apply_all(models[1:]) is None
    for model in models:
        assert list(model.interfaces) == ["java/io/Serializable"]
        assert run_hello(java_home, tmp_path, lowered(model, hello_bytes)) == "howdy, world"
    untouched = ClassModel.from_bytes(hello_bytes)
    Pipeline().apply(untouched)
    assert untouched.to_bytes() == ClassModel.from_bytes(hello_bytes).to_bytes()


def test_a_field_step_runs_its_callback_once_per_class(hello):
    seen = []
    pipeline = Pipeline()
    pipeline.on_fields_custom(FieldMatcher.any(), lambda m: seen.append(("fields", m.name)))
    pipeline.on_fields_custom(FieldMatcher.named("absent"), lambda m: seen.append(("absent", m.name)))
    pipeline.on_methods_custom(MethodMatcher.any(), lambda m: seen.append(("methods", len(m.methods))))
    pipeline.apply(hello)
    assert seen == [("fields", "fixtures/Hello"), ("methods", 3)]


class Failure(Exception):
    pass


def raising(error):
    def callback(model):
        raise error

    return callback


@pytest.mark.parametrize("form", [0, 1], ids=["pipeline", "compiled"])
@pytest.mark.parametrize(
    "make_error",
    [lambda: Failure("boom"), lambda: KeyboardInterrupt("stop"), lambda: SystemExit(3)],
    ids=["Exception", "KeyboardInterrupt", "SystemExit"],
)
def test_a_failing_callback_is_raised_after_every_step(hello, form, make_error):
    first, second = make_error(), make_error()

    def rename_then_fail(model):
        model.name = "fixtures/Renamed"
        raise first

    pipeline = custom(rename_then_fail, lambda m: add_interface(m, "a/After"), raising(second))
    pipeline.on_classes(ClassMatcher.named("fixtures/Renamed"), ClassTransform.add_interface("a/Last"))
    with pytest.raises(BaseException) as info:
        both_forms(pipeline)[form].apply(hello)
    assert info.value is second  # the last failure wins; the first is dropped
    assert hello.name == "fixtures/Renamed"
    assert list(hello.interfaces) == ["a/After", "a/Last"]
    # The slot is empty again: the next application succeeds.
    assert both_forms(custom(lambda m: 42))[form].apply(hello) is None


def test_a_callback_that_cannot_be_called_fails_after_every_step(hello):
    pipeline = custom(5)
    pipeline.on_classes(ANY, ClassTransform.rename_class("a/Done"))
    with pytest.raises(TypeError, match="'int' object is not callable"):
        pipeline.apply(hello)
    assert hello.name == "a/Done"


def test_a_kept_lent_model_and_all_made_from_it_are_no_longer_live(hello):
    kept = {}

    def keep(model):
        kept["model"] = model
        kept["fields"] = model.fields
        kept["field"] = model.fields[0]
        kept["method"] = model.methods[1]
        kept["code"] = model.methods[1].code
        kept["instructions"] = model.methods[1].code.instructions
        kept["pool"] = model.constant_pool
        kept["attributes"] = model.attributes
        kept["interfaces"] = model.interfaces
        kept["field"].name = "renamed"  # a change through a handle reaches the model: no copy

    pipeline = custom(keep)
    pipeline.apply(hello)
    assert hello.fields[0].name == "renamed"
    uses = [
        lambda: kept["model"].name,
        lambda: kept["model"].to_bytes(),
        lambda: len(kept["fields"]),
        lambda: kept["field"].name,
        lambda: kept["method"].descriptor,
        lambda: kept["code"].max_stack,
        lambda: len(kept["instructions"]),
        lambda: kept["pool"].add_utf8("x"),
        lambda: len(kept["attributes"]),
        lambda: len(kept["interfaces"]),
        lambda: pipeline.apply(kept["model"]),
        lambda: pipeline.compile().apply_all([kept["model"]]),
    ]
    for use in uses:
        with pytest.raises(RuntimeError, match=NOT_LIVE):
            use()
    assert hello.fields[0].name == "renamed"


def test_holds_from_inside_a_callback(hello):
    outcomes = {}
    pipeline = Pipeline()

    def attempt(name, call):
        try:
            outcomes[name] = call()
        except RuntimeError as error:
            outcomes[name] = str(error)

    def callback(model):
        if model.name.startswith("nested/"):
            return
        attempt("builder", lambda: pipeline.on_classes(ANY, ClassTransform.rename_class("x")))
        attempt("outer model", lambda: pipeline.apply(hello))
        attempt("measure", lambda: (len(pipeline), repr(pipeline), pipeline.has_python_callbacks()))
        attempt("compile", lambda: type(pipeline.compile()).__name__)
        attempt("outer name", lambda: hello.name)
        attempt("outer bytes", lambda: hello.to_bytes())
        attempt("outer methods", lambda: setattr(hello, "methods", []))
        model.name = "nested/Lent"
        attempt("nested", lambda: pipeline.apply(model))
        model.name = "fixtures/Back"

    pipeline.on_classes_custom(ANY, callback)
    pipeline.on_classes(ClassMatcher.named("nested/Lent"), ClassTransform.add_interface("a/Nested"))
    pipeline.apply(hello)
    assert outcomes == {
        "builder": "Already borrowed",
        "outer model": "Already borrowed",
        "measure": (2, "Pipeline(steps=2)", True),
        "compile": "CompiledPipeline",
        "outer name": "Already mutably borrowed",
        "outer bytes": "Already mutably borrowed",
        "outer methods": "Already borrowed",
        "nested": None,
    }
    assert hello.name == "fixtures/Back"
    assert list(hello.interfaces) == ["a/Nested"]
    assert len(pipeline) == 2


def test_each_application_keeps_its_own_callback_error(hello):
    # The outer application's first callback fails; its second runs a nested application of
    # the same pipeline on the lent model, which must neither take nor raise that failure.
    outer_error = Failure("outer")
    nested = []

    def first(model):
        if model.name == "fixtures/Hello":
            raise outer_error

    def second(model):
        if model.name == "fixtures/Hello":
            model.name = "nested/Lent"
            nested.append(pipeline.apply(model))
            model.name = "fixtures/Hello"

    pipeline = custom(first, second)
    with pytest.raises(Failure) as info:
        pipeline.apply(hello)
    assert info.value is outer_error and nested == [None]

    # A nested failure is the nested application's alone.
    inner_error = Failure("inner")
    inner = custom(raising(inner_error))
    caught = []

    def run_inner(model):
        try:
            inner.apply(model)
        except Failure as error:
            caught.append(error)

    assert custom(run_inner).compile().apply(hello) is None
    assert caught == [inner_error]


def test_threads_each_get_their_own_callback_error(hello_bytes):
    # Both applications stand between their failing callback and their end at once.
    barrier = threading.Barrier(2, timeout=30)

    def fail(model):
        raise Failure(threading.get_ident())

    pipeline = custom(fail, lambda m: barrier.wait())
    compiled = pipeline.compile()
    results = {}

    def work(apply):
        model = ClassModel.from_bytes(hello_bytes)
        try:
            apply(model)
            results[threading.get_ident()] = None
        except Failure as error:
            results[threading.get_ident()] = error.args[0]

    threads = [threading.Thread(target=work, args=(apply,)) for apply in (pipeline.apply, compiled.apply)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert results == {thread.ident: thread.ident for thread in threads}


def test_apply_all_walks_the_list_it_was_given(hello_bytes):
    add = Pipeline()
    add.on_classes(ANY, ClassTransform.add_interface("a/I"))
    first, second = ClassModel.from_bytes(hello_bytes), ClassModel.from_bytes(hello_bytes)
    with pytest.raises(TypeError) as info:
        add.apply_all([first, "x", second])
    assert str(info.value) == "'str' object is not an instance of 'ClassModel'"
    assert (list(first.interfaces), list(second.interfaces)) == (["a/I"], [])

    class Models(list):
        pass

    counted = custom(lambda m: add_interface(m, "a/J"))
    same = ClassModel.from_bytes(hello_bytes)
    assert counted.apply_all(Models([same, same])) is None
    assert list(same.interfaces) == ["a/J", "a/J"]
    assert counted.apply_all([]) is None

    # Elements appended during the walk are not visited; a list emptied by a callback ends it.
    models = [ClassModel.from_bytes(hello_bytes) for _ in range(3)]
    late = ClassModel.from_bytes(hello_bytes)
    grow = custom(lambda m: models.append(late))
    grow.compile().apply_all(models)
    assert list(late.interfaces) == []
    emptied = [ClassModel.from_bytes(hello_bytes) for _ in range(3)]
    keep = list(emptied)
    clear = custom(lambda m: (emptied.clear(), add_interface(m, "a/K")))
    assert clear.apply_all(emptied) is None
    assert [list(m.interfaces) for m in keep] == [["a/K"], [], []]


class Callback:
    """A callback that holds what it is given (its pipeline, to apply it again)."""

    def __init__(self):
        self.held = []
        self.calls = 0

    def __call__(self, model):
        self.calls += 1


def pipeline_held_by_its_callback():
    callback, pipeline = Callback(), Pipeline()
    pipeline.on_classes_custom(ANY, callback)
    callback.held.append(pipeline)
    return callback


def compiled_held_by_its_callback():
    callback, pipeline = Callback(), Pipeline()
    pipeline.on_fields_custom(FieldMatcher.any(), callback)
    pipeline.on_methods_custom(MethodMatcher.any(), callback)  # two steps, one callback
    callback.held.append(pipeline.compile())
    return callback


def both_held_by_a_closure():
    pipeline = Pipeline()
    callback = lambda model: (pipeline, compiled)  # noqa: E731
    pipeline.on_classes_custom(ANY, callback)
    compiled = pipeline.compile()
    return callback


@pytest.mark.parametrize("make_cycle", [pipeline_held_by_its_callback, compiled_held_by_its_callback,
                                        both_held_by_a_closure])
def test_a_callback_referring_to_its_own_pipeline_is_collected(hello, make_cycle):
    assert gc.is_tracked(Pipeline()) and gc.is_tracked(Pipeline().compile())
    callbacks = [weakref.ref(make_cycle()) for _ in range(100)]
    gc.collect()
    assert [c for c in callbacks if c() is not None] == []

    # A cycle still in use survives collection and runs its callback.
    callback = pipeline_held_by_its_callback()
    compiled = callback.held[0].compile()
    del callback
    gc.collect()
    compiled.apply(hello)
    (kept,) = [r for r in gc.get_referents(compiled) if isinstance(r, Callback)]
    assert kept.calls == 1 and type(kept.held[0]) is Pipeline


@pytest.fixture
def hello_jar(hello_bytes, tmp_path):
    """A jar of the one class, with the class's bytes beside it as "<jar>.class", for the scripts
    run in a subprocess below."""
    jar = tmp_path / "hello.jar"
    (tmp_path / "hello.jar.class").write_bytes(hello_bytes)
    with zipfile.ZipFile(jar, "w") as z:
        z.writestr("fixtures/Hello.class", hello_bytes)
    return jar


# Each level applies the pipeline to the lent model again (a pipeline callback) or rewrites
# the jar again (an archive callable); the recursion limit is far beyond what any stack holds.
NESTING = r"""
import pathlib, sys, threading
from quorvane._native import ClassMatcher, ClassModel, Pipeline, rewrite_archive_with_native_transform
road, stack, jar = sys.argv[1:]
sys.setrecursionlimit(1_000_000)
pipeline = Pipeline()
pipeline.on_classes_custom(ClassMatcher.any(), lambda model: pipeline.apply(model))
levels = iter(range(1_000_000))


def rewrite(model):
    rewrite_archive_with_native_transform(jar, rewrite, f"{jar}.{next(levels)}")


def nest():
    try:
        if road == "pipeline":
            pipeline.apply(ClassModel.from_bytes(pathlib.Path(jar + ".class").read_bytes()))
        else:
            rewrite(None)
    except RecursionError as error:
        print(error)


if stack == "main":
    nest()
else:
    threading.stack_size(int(stack))
    thread = threading.Thread(target=nest)
    thread.start()
    thread.join()
"""


@pytest.mark.parametrize("road, stack", [("pipeline", "main"), ("pipeline", str(512 * 1024)),
                                         ("archive", str(512 * 1024))])
def test_nesting_deeper_than_the_stack_holds_ends_in_recursion_error(hello_jar, road, stack):
    ran = subprocess.run([sys.executable, "-c", NESTING, road, stack, str(hello_jar)],
                         capture_output=True, text=True, timeout=300)
    assert ran.returncode == 0, ran.stderr
    assert ran.stdout == ("maximum recursion depth exceeded while calling a Python transform: "
                          "the thread's stack is nearly full\n")


# A daemon thread keeps calling back into Python while the main thread returns: the interpreter
# ends it at exit by unwinding its stack through the native frames.
DAEMON = r"""
import pathlib, sys, threading, time
from quorvane._native import ClassMatcher, ClassModel, Pipeline, rewrite_archive_with_native_transform
road, jar = sys.argv[1:]
data = pathlib.Path(jar + ".class").read_bytes()
running = threading.Event()


def touch(model):
    model.name


pipeline = Pipeline()
pipeline.on_classes_custom(ClassMatcher.any(), touch)


def loop():
    models = [ClassModel.from_bytes(data) for _ in range(20)]
    while True:
        running.set()
        if road == "pipeline":
            pipeline.apply_all(models)
        else:
            rewrite_archive_with_native_transform(jar, touch, jar + ".out")


threading.Thread(target=loop, daemon=True).start()
running.wait()
time.sleep(0.05)
"""


@pytest.mark.parametrize("road", ["pipeline", "archive"])
def test_a_daemon_thread_inside_a_callback_lets_the_interpreter_exit(hello_jar, road):
    for _ in range(3):
        ran = subprocess.run([sys.executable, "-X", "dev", "-c", DAEMON, road, str(hello_jar)],
                             env={"PYTHONMALLOC": "debug", "PATH": ""}, capture_output=True,
                             text=True, timeout=120)
        assert (ran.returncode, ran.stderr) == (0, "")


TOO_LARGE = ("^transform too large to apply: more than 1000000 operations per class once its "
             "shared parts are expanded$")


def doubled(transform, sequence, times):
    for _ in range(times):
        transform = sequence([transform, transform])
    return transform


def exactly_the_bound():
    """A one-step pipeline of exactly 1,000,000 operations: the step, then 999,999 in its
    transform (a sequence of 999 sequences of 999 leaves, and 998 more leaves)."""
    leaf = ClassTransform.add_interface("a/Bound")
    thousand = ClassTransform.sequence([leaf] * 999)
    pipeline = Pipeline()
    pipeline.on_classes(ANY, ClassTransform.sequence([thousand] * 999 + [leaf] * 998))
    return pipeline


def one_past_the_bound():
    pipeline = exactly_the_bound()
    pipeline.on_classes(ANY, ClassTransform.rename_class("a/B"))
    return pipeline


def after_a_callback(add_step):
    """A pipeline whose first step is a callback that would change the model, then `add_step`."""

    def make(calls):
        pipeline = Pipeline()
        pipeline.on_classes_custom(ANY, calls.append)
        add_step(pipeline)
        return pipeline

    return make


@pytest.mark.parametrize("make", [
    after_a_callback(lambda p: p.on_classes(
        ANY, doubled(ClassTransform.add_interface("a/B"), ClassTransform.sequence, 40))),
    after_a_callback(lambda p: p.on_methods(
        MethodMatcher.any(), doubled(ClassTransform.rename_class("a/B"), ClassTransform.sequence, 19))),
    after_a_callback(lambda p: p.on_code(
        MethodMatcher.any(), doubled(CodeTransform.replace_string("a", "b"), CodeTransform.sequence, 40))),
    after_a_callback(lambda p: p.on_classes(ANY, ClassTransform.code_transform(
        doubled(CodeTransform.sequence([]), CodeTransform.sequence, 20)))),
    lambda calls: one_past_the_bound(),
], ids=["class_sequence", "just_past", "code_sequence", "empty_code_sequences", "one_past_the_bound"])
def test_a_transform_expanding_past_the_bound_is_refused_before_any_change(hello_bytes, make):
    calls = []
    pipeline = make(calls)
    models = [ClassModel.from_bytes(hello_bytes) for _ in range(2)]
    for apply in (pipeline.apply, pipeline.compile().apply, lambda m: pipeline.apply_all(models),
                  lambda m: pipeline.compile().apply_all(models)):
        with pytest.raises(ValueError, match=TOO_LARGE):
            apply(models[0])
    assert calls == []
    assert [m.to_bytes() for m in models] == [ClassModel.from_bytes(hello_bytes).to_bytes()] * 2


def test_a_pipeline_of_exactly_the_bound_applies(hello):
    exactly_the_bound().apply(hello)
    assert list(hello.interfaces) == ["a/Bound"]
