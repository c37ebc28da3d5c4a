"""The cell seen from the engine side: lending a model to a callback and taking it back,
a cell held for writing while Python runs, and holders whose index a list shortened in place
left behind."""

import subprocess
from pathlib import Path

import pytest

import _model_probe as probe

FIXTURE = Path(__file__).resolve().parents[2] / "fixtures" / "java" / "model" / "fixtures" / "Shapes.java"
DEAD = "^ClassModel is no longer live$"
SHARED = "^Already mutably borrowed$"
EXCLUSIVE = "^Already borrowed$"


@pytest.fixture(scope="module")
def shapes(java_home, tmp_path_factory):
    out = tmp_path_factory.mktemp("classes")
    javac = java_home / "bin" / "javac"
    subprocess.run([str(javac), "-g", "-d", str(out), str(FIXTURE)], check=True)
    return (out / "fixtures" / "Shapes.class").read_bytes()


def test_lent_model_is_edited_in_place_and_dead_afterwards(shapes):
    kept = {}

    def callback(model):
        kept.update(model=model, pool=model.constant_pool, fields=model.fields, field=model.fields[0],
                    method=model.methods[1], code=model.methods[1].code,
                    interfaces=model.interfaces, attributes=model.attributes,
                    field_attributes=model.fields[0].attributes)
        model.name = "fixtures/Lent"
        model.fields = [model.fields[1]]
        return "done"

    returned, raised, lowered = probe.lend(shapes, callback)
    assert (returned, raised) == ("done", None)
    back = probe.ClassModel.from_bytes(lowered)
    assert back.name == "fixtures/Lent" and [f.name for f in back.fields] == ["width"]
    model = kept["model"]
    uses = [
        lambda: model.name, lambda: model.fields, lambda: model.to_bytes(),
        lambda: setattr(model, "name", "x"), lambda: setattr(model, "interfaces", []),
        lambda: len(kept["fields"]), lambda: kept["method"].name,
        lambda: kept["code"].max_stack, lambda: kept["interfaces"].to_list(),
        lambda: len(kept["attributes"]), lambda: len(model.attributes),
        lambda: probe.native_lower_classmodels([model]),
        lambda: probe.MappingClassResolver.from_models([model]),
        lambda: kept["pool"].count(), lambda: kept["pool"].add_utf8("x"),
        lambda: kept["pool"].raw_constant_pool(), lambda: model.constant_pool.find_class("A"),
        lambda: probe.native_verify_classmodel(model), lambda: probe.native_resolved_classmodel(model),
    ]
    for use in uses:
        with pytest.raises(RuntimeError, match=DEAD):
            use()
    # Staleness is checked after liveness: the field handle was stale too, but it is dead first.
    with pytest.raises(RuntimeError, match=DEAD):
        kept["field"].name
    with pytest.raises(RuntimeError, match=DEAD):
        len(kept["field_attributes"])
    # Argument conversion still comes first.
    with pytest.raises(TypeError, match="^argument 'value'"):
        model.name = 3
    with pytest.raises(OverflowError):
        kept["pool"].find_integer(-1)


def test_model_comes_back_when_the_callback_raises(shapes):
    def callback(model):
        model.name = "fixtures/Raised"
        raise KeyError("boom")

    returned, raised, lowered = probe.lend(shapes, callback)
    assert returned is None and isinstance(raised, KeyError)
    assert probe.ClassModel.from_bytes(lowered).name == "fixtures/Raised"


def test_a_cell_held_for_writing_refuses_every_access_and_changes_nothing(shapes):
    model = probe.ClassModel.from_bytes(shapes)
    field, view = model.fields[0], model.methods
    detached = probe.FieldModel("x", "I", 0)
    refused = []

    def callback():
        # A refused shared hold (reading) and a refused exclusive one (changing).
        for use, text in ((lambda: model.name, SHARED),
                          (lambda: setattr(model, "name", "x"), EXCLUSIVE),
                          (lambda: len(view), SHARED), (lambda: field.name, SHARED),
                          (lambda: model.to_bytes(), SHARED),
                          (lambda: setattr(model, "fields", [detached]), EXCLUSIVE),
                          (lambda: probe.MappingClassResolver.from_models([model]), SHARED)):
            with pytest.raises(RuntimeError, match=text):
                use()
            refused.append(True)
        for use, text in ((pool.count, SHARED), (lambda: pool.add_integer(5), EXCLUSIVE)):
            with pytest.raises(RuntimeError, match=text):
                use()
        # The analysis and batch functions refuse a model that another call is changing as a
        # held object.
        for use in (probe.native_verify_classmodel, probe.native_resolved_classmodel,
                    lambda m: probe.native_lower_classmodels([m]),
                    lambda m: probe.native_lower_classmodels_to_bytes([m])):
            with pytest.raises(RuntimeError, match="^Already mutably borrowed$"):
                use(model)
        return detached.name  # private cells are not involved

    pool = model.constant_pool
    count = pool.count()
    assert probe.hold_for_write(model, callback) == "x"
    assert len(refused) == 7 and pool.count() == count
    assert model.name == "fixtures/Shapes" and len(model.fields) == 3 and field.name == "SIDES"


def test_holders_past_a_list_shortened_in_place_raise_and_read_nothing(shapes):
    model = probe.ClassModel.from_bytes(shapes)
    fields, methods = model.fields, model.methods
    last_field, last_method = fields[2], methods[4]
    code, attrs = methods[3].code, methods[3].attributes
    probe.truncate_members(model, 1)
    assert len(fields) == 1 and fields[0].name == "SIDES"  # the generation still matches
    for use, text in [
        (lambda: last_field.name, "^field ref index 2 is out of range for length 1$"),
        (lambda: setattr(last_field, "name", "x"), "^field ref index 2 is out of range for length 1$"),
        (lambda: last_method.set_prebuilt_code(b""), "^method ref index 4 is out of range for length 1$"),
        (lambda: last_method.set_raw_code(0, 0, b""), "^method ref index 4 is out of range for length 1$"),
        (lambda: code.max_stack, "^code ref index 3 is out of range for length 1$"),
        (lambda: len(attrs), "^method attribute view index 3 is out of range for length 1$"),
        (lambda: last_method.attributes[0], "^method attribute view index 4 is out of range"),
        (lambda: fields[2], "^index 2 out of range for length 1$"),
        (lambda: setattr(model, "methods", [last_method]), "^method ref index 4 is out of range"),
    ]:
        with pytest.raises(IndexError, match=text):
            use()
    assert model.methods[0].name == "<init>"


def test_probe_round_trip_equals_the_engines_own(java_base_classes):
    failures = []
    for name, data in java_base_classes.items():
        expected = probe.engine_round_trip(data)
        model = probe.ClassModel.from_bytes(data)
        if model.to_bytes() != expected:
            failures.append(name)
        elif probe.ClassWriter.write(model.to_classfile()) != expected:
            failures.append(name + " (to_classfile)")
    assert failures == [] and len(java_base_classes) > 5000
