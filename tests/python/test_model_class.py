"""ClassModel: reading, scalar members, list setters and their generations, thread binding."""

import threading

import pytest

from quorvane._native import (
    ClassModel,
    FieldModel,
    MalformedClassException,
    MethodModel,
    native_lower_classmodels,
)

from classbytes import Pool, class_file, member

SHAPES = "model/fixtures/Shapes"


@pytest.fixture
def shapes(fixture_class):
    return fixture_class(SHAPES)


@pytest.fixture
def model(shapes):
    return ClassModel.from_bytes(shapes)


def test_from_bytes_reads_a_class(shapes, model):
    assert model.name == "fixtures/Shapes"
    assert model.super_name == "java/lang/Object"
    assert model.interfaces.to_list() == ["java/io/Serializable", "java/lang/Comparable"]
    assert [f.name for f in model.fields] == ["SIDES", "width", "label"]
    assert [m.name for m in model.methods][:4] == ["<init>", "area", "compareTo", "clamp"]
    assert model.version[0] >= 52 and model.access_flags == 0x0021
    assert model.original_byte_len == len(shapes)
    assert model.entry_name == ""
    assert model.debug_info_state == "fresh"


class BytesSubclass(bytes):
    pass


def test_from_bytes_accepts_bytes_and_subclasses_only(shapes):
    assert ClassModel.from_bytes(BytesSubclass(shapes)).name == "fixtures/Shapes"
    for bad in (bytearray(shapes), memoryview(shapes), "text", None):
        with pytest.raises(TypeError, match="argument 'data'"):
            ClassModel.from_bytes(bad)


@pytest.mark.parametrize("cut", [0, 4, 10, -3])
def test_from_bytes_refuses_a_broken_class(shapes, cut):
    with pytest.raises(MalformedClassException, match=r" at byte offset \d+$"):
        ClassModel.from_bytes(shapes[:cut])


def test_classmodel_has_no_constructor():
    with pytest.raises(TypeError):
        ClassModel()


@pytest.mark.parametrize(
    "attribute, value, expected",
    [
        ("name", "a/B", "a/B"),
        ("name", "", ""),
        ("super_name", None, None),
        ("super_name", "a/Base", "a/Base"),
        ("version", (52, 0), (52, 0)),
        ("version", (65535, 3), (65535, 3)),
        ("access_flags", 0xFFFF, 0xF631),
        ("access_flags", 0x0001, 0x0001),
    ],
)
def test_scalar_setters_store_what_the_getters_read(model, attribute, value, expected):
    fields, methods = model.fields, model.methods
    setattr(model, attribute, value)
    assert getattr(model, attribute) == expected
    # Scalars change no generation.
    assert len(fields) == 3 and len(methods) >= 4


@pytest.mark.parametrize(
    "attribute, value, error",
    [
        ("name", 3, TypeError),
        ("name", None, TypeError),
        ("super_name", 3, TypeError),
        ("version", [52, 0], TypeError),
        ("version", (52,), ValueError),
        ("version", (52, 0, 0), ValueError),
        ("version", (65536, 0), OverflowError),
        ("version", (52, -1), OverflowError),
        ("version", (52, "0"), TypeError),
        ("access_flags", 65536, OverflowError),
        ("access_flags", -1, OverflowError),
        ("access_flags", 1.0, TypeError),
    ],
)
def test_scalar_setters_refuse_bad_values_and_change_nothing(model, attribute, value, error):
    before = getattr(model, attribute)
    with pytest.raises(error):
        setattr(model, attribute, value)
    assert getattr(model, attribute) == before


def test_type_errors_of_setters_name_value(model):
    with pytest.raises(TypeError, match=r"^argument 'value': 'int' object is not an instance of 'str'$"):
        model.name = 3
    with pytest.raises(TypeError, match=r"^argument 'value': 'list' object is not an instance of 'tuple'$"):
        model.version = [52, 0]


def crafted_class(class_flags=0x0021, field_flags=0x0002, method_flags=0x0001):
    """A class with one field and one abstract-free method without code, flags as given."""
    pool = Pool()
    this, base = pool.cls("t/Crafted"), pool.cls("java/lang/Object")
    field = member(field_flags, pool.utf8("f"), pool.utf8("I"))
    method = member(method_flags, pool.utf8("m"), pool.utf8("()V"))
    return class_file(pool, class_flags, this, base, fields=[field], methods=[method])


def test_getters_never_mask_and_setters_always_do():
    model = ClassModel.from_bytes(crafted_class(0xFFFF, 0xFFFF, 0xFFFF))
    field, method = model.fields[0], model.methods[0]
    assert (model.access_flags, field.access_flags, method.access_flags) == (0xFFFF,) * 3
    model.access_flags = model.access_flags
    field.access_flags = field.access_flags
    method.access_flags = method.access_flags
    assert (model.access_flags, field.access_flags, method.access_flags) == (0xF631, 0x50DF, 0x1DFF)


def test_deleting_attributes_is_refused(model):
    for attribute in ("name", "super_name", "version", "access_flags", "interfaces", "fields",
                      "methods"):
        before = getattr(model, attribute)
        with pytest.raises(AttributeError):
            delattr(model, attribute)
        after = getattr(model, attribute)
        if attribute in ("name", "super_name", "version", "access_flags"):
            assert after == before


def test_interfaces_setter(model):
    view = model.interfaces
    model.interfaces = ["a/I", "", "a/I"]
    assert model.interfaces.to_list() == ["a/I", "", "a/I"]
    with pytest.raises(RuntimeError, match="^interface view is stale after structural mutation$"):
        len(view)
    model.interfaces = ()
    assert len(model.interfaces) == 0


@pytest.mark.parametrize("value", ["a/I", ["a/I", 3], 3, None, [b"a/I"]])
def test_interfaces_setter_refuses_bad_values_without_a_new_generation(model, value):
    view = model.interfaces
    before = view.to_list()
    with pytest.raises(TypeError, match="^argument 'value': "):
        model.interfaces = value
    assert view.to_list() == before


def test_fields_setter_copies_and_starts_a_new_generation(model):
    first = model.fields[0]
    view = model.fields
    model.fields = [first]
    with pytest.raises(RuntimeError, match="^field ref is stale after structural mutation$"):
        first.name
    with pytest.raises(RuntimeError, match="^field view is stale after structural mutation$"):
        view[0]
    assert [f.name for f in model.fields] == ["SIDES"]
    # Methods and interfaces keep their generation.
    assert model.methods[0].name == "<init>"


def test_assigning_a_view_to_its_own_list_keeps_the_fields(model):
    view = model.fields
    model.fields = view
    assert [f.name for f in model.fields] == ["SIDES", "width", "label"]
    with pytest.raises(RuntimeError, match="^field view is stale"):
        len(view)


def test_fields_setter_with_detached_and_foreign_elements(model, shapes):
    other = ClassModel.from_bytes(shapes)
    detached = FieldModel("count", "I", 0x0002)
    model.fields = [detached, other.fields[1]]
    detached.name = "renamed"
    other.fields[1].name = "changed"
    assert [f.name for f in model.fields] == ["count", "width"]
    assert [f.descriptor for f in model.fields] == ["I", "I"]


def test_methods_setter_copies_code_and_leaves_fields_valid(model):
    field = model.fields[0]
    clamp = model.methods[3]
    model.methods = [clamp, MethodModel("run", "()V", 0x0001)]
    assert [m.name for m in model.methods] == ["clamp", "run"]
    assert model.methods[0].code is not None and model.methods[1].code is None
    assert field.name == "SIDES"


@pytest.mark.parametrize("value", ["abc", 3, None, [3], [FieldModel("a", "I", 0), "x"]])
def test_fields_setter_refuses_bad_values_and_changes_nothing(model, value):
    view = model.fields
    with pytest.raises(TypeError, match="^argument 'value': "):
        model.fields = value
    assert len(view) == 3


def test_list_setter_with_a_stale_handle_changes_nothing(model):
    stale = model.methods[0]
    model.methods = model.methods
    view = model.methods
    with pytest.raises(RuntimeError, match="^method ref is stale after structural mutation$"):
        model.methods = [stale]
    assert len(view) >= 4


def test_methods_of_the_wrong_class_are_refused(model):
    with pytest.raises(TypeError, match="'FieldModel' object is not an instance of 'MethodModel'"):
        model.methods = [model.fields[0]]


def test_model_objects_refuse_use_from_another_thread(model):
    uses = [
        (model, lambda m: m.name),
        (model, lambda m: setattr(m, "name", "x")),
        (model, lambda m: m.to_bytes()),
        (model.fields, len),
        (model.methods, lambda v: v[0]),
        (model.interfaces, lambda v: v.to_list()),
        (model.attributes, len),
        (model.fields[0], lambda f: f.name),
        (model.methods[0], lambda m: m.set_prebuilt_code(b"")),
        (model.methods[0].code, lambda c: c.max_stack),
        (FieldModel("a", "I", 0), lambda f: f.descriptor),
    ]
    errors = []

    def use_all():
        for holder, use in uses:
            try:
                use(holder)
                errors.append(None)
            except RuntimeError as error:
                errors.append(str(error))

    thread = threading.Thread(target=use_all)
    thread.start()
    thread.join()
    expected = [f"'{type(h).__name__}' object can only be used on the thread that created it"
                for h, _ in uses]
    assert errors == expected
    assert model.name == "fixtures/Shapes" and model.methods[0].code is not None


def test_a_model_made_on_another_thread_stays_there(shapes):
    made = []
    thread = threading.Thread(target=lambda: made.append(ClassModel.from_bytes(shapes)))
    thread.start()
    thread.join()
    foreign = made[0]
    for use in (lambda: foreign.name, lambda: native_lower_classmodels([foreign])):
        with pytest.raises(RuntimeError, match="only be used on the thread that created it"):
            use()
