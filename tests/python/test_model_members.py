"""FieldModel and MethodModel: detached objects, attached handles, code replacement."""

import gc

import pytest

from quorvane._native import ClassModel, ClassReader, FieldModel, MethodModel

SHAPES = "model/fixtures/Shapes"


@pytest.fixture
def model(fixture_class):
    return ClassModel.from_bytes(fixture_class(SHAPES))


def method_named(model, name):
    return next(m for m in model.methods if m.name == name)


@pytest.mark.parametrize("cls, flags, mask", [(FieldModel, 0xFFFF, 0x50DF), (MethodModel, 0xFFFF, 0x1DFF)])
def test_detached_objects_mask_their_flags(cls, flags, mask):
    member = cls("x", "I" if cls is FieldModel else "()V", flags)
    assert (member.name, member.access_flags) == ("x", mask)
    member.access_flags = 0xFFFF
    assert member.access_flags == mask
    assert len(member.attributes) == 0 and member.attributes.to_list() == []


@pytest.mark.parametrize("cls", [FieldModel, MethodModel])
@pytest.mark.parametrize(
    "args, kwargs, error",
    [
        (("x", "I", 65536), {}, OverflowError),
        (("x", "I", -1), {}, OverflowError),
        (("x", "I"), {}, TypeError),
        ((3, "I", 0), {}, TypeError),
        (("x",), {"descriptor": "I", "access_flags": 1.5}, TypeError),
        (("x", "I", 0), {"extra": 1}, TypeError),
    ],
)
def test_constructors_refuse_bad_arguments(cls, args, kwargs, error):
    with pytest.raises(error):
        cls(*args, **kwargs)


def test_constructor_by_keyword():
    method = MethodModel(name="run", descriptor="()V", access_flags=1)
    assert (method.name, method.descriptor, method.access_flags, method.code) == ("run", "()V", 1, None)


def test_attached_handles_see_each_others_edits(model):
    first, second = model.fields[1], model.fields[1]
    first.name = "height"
    first.descriptor = "J"
    assert (second.name, second.descriptor) == ("height", "J")
    assert first is not second and first != second
    method = model.methods[1]
    method.access_flags = 0x0011
    assert model.methods[1].access_flags == 0x0011


def test_handle_setters_convert_before_looking_at_the_cell(model):
    handle = model.fields[0]
    model.fields = []
    # A bad value reports its own error, even on a stale handle.
    with pytest.raises(TypeError, match="^argument 'value': 'int' object is not an instance of 'str'$"):
        handle.name = 3
    with pytest.raises(OverflowError):
        handle.access_flags = 1 << 20
    with pytest.raises(RuntimeError, match="^field ref is stale after structural mutation$"):
        handle.name = "ok"


def test_method_handles_survive_field_assignment_and_the_reverse(model):
    method, field = model.methods[0], model.fields[0]
    model.fields = model.fields
    assert method.name == "<init>"
    model.methods = model.methods
    with pytest.raises(RuntimeError, match="^method ref is stale"):
        method.name
    with pytest.raises(RuntimeError, match="^field ref is stale"):
        field.name
    for setter in ("name", "super_name", "version", "access_flags"):
        setattr(model, setter, getattr(model, setter))
    assert model.methods[0].name == "<init>" and model.fields[0].name == "SIDES"


def test_stale_handle_attribute_views_are_made_but_fail_on_use(model):
    field, method = model.fields[0], model.methods[0]
    model.fields = model.fields
    model.methods = model.methods
    field_view, method_view = field.attributes, method.attributes
    with pytest.raises(RuntimeError, match="^field attribute view is stale after structural mutation$"):
        len(field_view)
    with pytest.raises(RuntimeError, match="^method attribute view is stale after structural mutation$"):
        method_view[0]


def test_code_handle_goes_stale_with_the_method_list(model):
    code = method_named(model, "area").code
    assert code.max_stack == 2
    attributes = code.attributes
    model.methods = model.methods
    with pytest.raises(RuntimeError, match="^code ref is stale after structural mutation$"):
        code.max_locals
    with pytest.raises(RuntimeError, match="^code attribute view is stale after structural mutation$"):
        len(attributes)


def test_set_raw_code(model):
    method = method_named(model, "area")
    code = method.code
    method.set_raw_code(2, 1, b"\x03\xac")  # iconst_0, ireturn
    assert (code.max_stack, code.max_locals) == (2, 1)  # the old handle reads the new code
    assert opcodes_of(model.to_bytes(), "area") == [0x03, 0xAC]
    method.set_raw_code(max_stack=0, max_locals=0, code_bytes=b"")
    assert method.code.max_stack == 0
    assert opcodes_of(model.to_bytes(), "area") == []


@pytest.mark.parametrize(
    "args, error, text",
    [
        ((2, 1, b"\x10"), RuntimeError, r"^unexpected end of input \(needed 1 bytes, 0 remaining\) at byte offset 1$"),
        ((2, 1, bytearray(b"\x03")), TypeError, r"^argument 'code_bytes': 'bytearray' object is not an instance of 'bytes'$"),
        ((65536, 1, b""), OverflowError, "out of range integral type conversion attempted"),
        ((2, -1, b""), OverflowError, "out of range integral type conversion attempted"),
    ],
)
def test_set_raw_code_refusals_keep_the_old_code(model, args, error, text):
    method = method_named(model, "area")
    before = model.to_bytes()
    with pytest.raises(error, match=text):
        method.set_raw_code(*args)
    assert method.code.max_stack == 2
    assert model.to_bytes() == before


def test_set_raw_code_on_a_stale_handle_reports_decoding_first(model):
    method = method_named(model, "area")
    model.methods = model.methods
    with pytest.raises(RuntimeError, match="at byte offset 1$"):
        method.set_raw_code(1, 1, b"\x10")
    with pytest.raises(RuntimeError, match="^method ref is stale"):
        method.set_raw_code(1, 1, b"\xb1")
    with pytest.raises(RuntimeError, match="^method ref is stale"):
        method.set_prebuilt_code(b"")
    assert method_named(model, "area").code.max_stack == 2


def test_prebuilt_code_replaces_the_body_and_raw_code_replaces_it_again(model, fixture_class):
    method = method_named(model, "clamp")
    code = method.code
    lowered = model.to_bytes()
    body = prebuilt_body(lowered, "clamp")
    method.set_prebuilt_code(b"\x00" * 4)
    method.set_prebuilt_code(body)  # the second bytes win, one Code attribute only
    assert method.code is None
    with pytest.raises(RuntimeError, match="^method has no code$"):
        code.max_stack
    assert model.to_bytes() == lowered
    # Raw code after prebuilt code wins: the prebuilt body is dropped, not silently kept.
    method.set_raw_code(1, 1, b"\x03\xac")
    assert code.max_stack == 1
    assert opcodes_of(model.to_bytes(), "clamp") == [0x03, 0xAC]


def code_attr(data, name):
    """The CodeAttr of method `name` in the class `data`."""
    classfile = ClassReader(data).class_info
    pool = classfile.constant_pool
    method = next(m for m in classfile.methods if pool[m.name_index].str_bytes == name.encode())
    return next(a for a in method.attributes if type(a).__name__ == "CodeAttr")


def opcodes_of(data, name):
    return [insn.opcode for insn in code_attr(data, name).code]


def prebuilt_body(data, name):
    """The Code attribute payload of method `name`, cut out of the class bytes by its header."""
    code = code_attr(data, name)
    head = b"".join(v.to_bytes(n, "big") for v, n in [
        (code.attribute_name_index, 2), (code.attribute_length, 4), (code.max_stack, 2),
        (code.max_locals, 2), (code.code_length, 4)])
    start = data.index(head) + 6
    return data[start:start + code.attribute_length]


def test_a_detached_method_gets_code_and_enters_a_class(model):
    method = MethodModel("run", "()V", 0x0009)
    method.set_raw_code(0, 0, b"\xb1")  # return
    code = method.code
    model.methods = list(model.methods) + [method]
    method.set_raw_code(1, 0, b"\x03\x57\xb1")
    # The detached code handle reads the detached method, never the class's copy.
    assert code.max_stack == 1
    assert model.methods[-1].code.max_stack == 0
    assert opcodes_of(model.to_bytes(), "run") == [0xB1]


def test_attached_handles_keep_their_cell_alive(fixture_class):
    model = ClassModel.from_bytes(fixture_class(SHAPES))
    field = model.fields[2]
    code = model.methods[1].code
    del model
    gc.collect()
    assert field.name == "label" and code.max_stack == 2
