"""The live list views of a class model: indexing, iteration, to_list, staleness, attributes."""

import pytest

from quorvane._native import (
    ClassModel,
    CodeAttr,
    FieldListView,
    FieldModel,
    MethodListView,
    MethodModel,
    StringListView,
)
from quorvane.classfile.attributes import RuntimeVisibleAnnotationsAttr

SHAPES = "model/fixtures/Shapes"


@pytest.fixture
def model(fixture_class):
    return ClassModel.from_bytes(fixture_class(SHAPES))


# Each list view: how to get it, how to read an item's identity, and the expected identities.
VIEWS = {
    "fields": (lambda m: m.fields, lambda f: f.name, ["SIDES", "width", "label"]),
    "interfaces": (lambda m: m.interfaces, lambda s: s, ["java/io/Serializable", "java/lang/Comparable"]),
    "methods": (lambda m: m.methods, lambda f: f.name,
                ["<init>", "area", "compareTo", "clamp", "compareTo"]),
}
VIEW_NAMES = list(VIEWS)


@pytest.mark.parametrize("which", VIEW_NAMES)
def test_views_index_iterate_and_list(model, which):
    get, key, expected = VIEWS[which]
    view = get(model)
    n = len(expected)
    assert len(view) == n and bool(view)
    assert [key(item) for item in view] == expected
    assert [key(item) for item in view.to_list()] == expected
    assert key(view[-1]) == expected[-1] and key(view[-n]) == expected[0]
    assert key(view[True]) == expected[1]
    assert view[0] is not view[0]
    for bad in (n, -n - 1):
        with pytest.raises(IndexError, match=rf"^index {bad} out of range for length {n}$"):
            view[bad]


@pytest.mark.parametrize("which", VIEW_NAMES)
@pytest.mark.parametrize(
    "key, error, text",
    [
        ("0", TypeError, r"^argument 'index': 'str' object cannot be interpreted as an integer$"),
        (slice(0, 1), TypeError, r"^argument 'index': 'slice' object cannot be interpreted as an integer$"),
        (1.0, TypeError, r"^argument 'index': 'float' object cannot be interpreted as an integer$"),
        (2**64, OverflowError, None),
    ],
)
def test_views_refuse_bad_indexes(model, which, key, error, text):
    view = VIEWS[which][0](model)
    with pytest.raises(error, match=text):
        view[key]


@pytest.mark.parametrize(
    "which, label",
    [("fields", "field view"), ("methods", "method view"), ("interfaces", "interface view")],
)
def test_views_go_stale_when_their_list_is_replaced(model, which, label):
    get = VIEWS[which][0]
    view = get(model)
    others = {name: VIEWS[name][0](model) for name in VIEW_NAMES if name != which}
    setattr(model, which, list(get(model)))
    message = rf"^{label} is stale after structural mutation$"
    for use in (len, lambda v: v[0], lambda v: v.to_list(), list):
        with pytest.raises(RuntimeError, match=message):
            use(view)
    assert len(get(model)) == len(VIEWS[which][2])
    # The other lists keep their generation.
    for name, other in others.items():
        assert len(other) == len(VIEWS[name][2])


def test_iteration_stops_when_the_loop_replaces_the_list(model):
    seen = []
    with pytest.raises(RuntimeError, match="^field view is stale"):
        for field in model.fields:
            seen.append(field.name)
            model.fields = [FieldModel("only", "I", 0)]
    assert seen == ["SIDES"]


def test_an_empty_view(model):
    model.fields = []
    view = model.fields
    assert len(view) == 0 and not view and view.to_list() == []
    with pytest.raises(IndexError, match="^index 0 out of range for length 0$"):
        view[0]


def test_view_items_are_live_handles_and_snapshots(model):
    handle = model.fields[0]
    model.fields[0].name = "CORNERS"
    assert handle.name == "CORNERS"
    names = model.interfaces.to_list()
    names.append("x")
    assert len(model.interfaces) == 2


def test_views_have_no_constructor():
    for cls in (FieldListView, MethodListView, StringListView):
        with pytest.raises(TypeError):
            cls()


def test_attribute_views_by_kind(model):
    clamp = model.methods[3]
    assert clamp.name == "clamp"
    class_names = [type(a).__name__ for a in model.attributes]
    assert "SourceFileAttr" in class_names
    assert [type(a).__name__ for a in model.fields[0].attributes] == ["ConstantValueAttr"]
    method_attributes = clamp.attributes.to_list()
    assert any(isinstance(a, RuntimeVisibleAnnotationsAttr) for a in method_attributes)
    assert not any(isinstance(a, CodeAttr) for a in method_attributes)
    nested = [type(a).__name__ for a in clamp.code.attributes]
    assert nested == ["StackMapTableAttr"]
    assert clamp.attributes[-1] is not clamp.attributes[-1]


def test_attribute_view_staleness_follows_its_list(model):
    class_view = model.attributes
    method_view = model.methods[0].attributes
    field_view = model.fields[0].attributes
    model.methods = model.methods
    with pytest.raises(RuntimeError, match="^method attribute view is stale after structural mutation$"):
        len(method_view)
    assert len(field_view) == 1 and len(class_view) >= 1


def test_code_attribute_view_after_prebuilt_code(model):
    clamp = model.methods[3]
    view = clamp.code.attributes
    assert len(view) == 1
    clamp.set_prebuilt_code(b"")
    with pytest.raises(RuntimeError, match="^method has no code$"):
        len(view)
    clamp.set_raw_code(0, 0, b"")
    assert len(view) == 0  # the code the method has now


def test_detached_attribute_views_never_go_stale(model):
    field = FieldModel("x", "I", 0)
    method = MethodModel("m", "()V", 0)
    views = [field.attributes, method.attributes]
    method.set_raw_code(0, 0, b"\xb1")
    code_view = method.code.attributes
    model.fields = [field]
    model.methods = [method]
    assert [len(v) for v in views] == [0, 0] and len(code_view) == 0
    method.set_prebuilt_code(b"")
    with pytest.raises(RuntimeError, match="^method has no code$"):
        len(code_view)
