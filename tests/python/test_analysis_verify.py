"""Verification from Python: java.base verifies clean, malformed classes give their exact
findings, fail_fast stops at the first error, and the Diagnostic class and argument errors."""

import pytest

from quorvane._native import (
    ClassModel,
    Diagnostic,
    MalformedClassException,
    MappingClassResolver,
    native_verify_classfile,
    native_verify_classmodel,
)

from classbytes import Pool, class_file, member


def location(d):
    return (d.class_name, d.field_name, d.method_name, d.method_descriptor, d.attribute_name,
            d.cp_index, d.code_index)


def errors(found):
    return [repr(d) for d in found if d.severity == "error"]


def test_every_java_base_class_verifies_without_errors(java_base_classes):
    failing = {}
    models = []
    for name, data in java_base_classes.items():
        if found := errors(native_verify_classfile(data)):
            failing[name] = found
        models.append(ClassModel.from_bytes(data))
    resolver = MappingClassResolver.from_models(models)
    for model in models:
        if found := errors(native_verify_classmodel(model, resolver)):
            failing[model.name] = found
    assert failing == {}
    assert len(models) > 6000


def bad_members():
    """An interface whose field has a bad descriptor and two visibilities, and whose static
    <init> has no code."""
    pool = Pool()
    this, sup = pool.cls("p/A"), pool.cls("java/lang/Object")
    field = member(0x0006, pool.utf8("f"), pool.utf8("Q"))
    init = member(0x0009, pool.utf8("<init>"), pool.utf8("()V"))
    return class_file(pool, 0x0621, this, sup, fields=[field], methods=[init])


def bad_pool():
    """A this_class that names a Utf8, and a String that names an Integer."""
    pool = Pool()
    name = pool.utf8("p/B")
    number = pool.integer(7)
    pool._add(b"\x08" + number.to_bytes(2, "big"))
    return class_file(pool, 0x0021, name, 0)


CLASSFILE_CASES = [
    ("bad members", bad_members, [
        ('Diagnostic(severity="error", category="descriptor", message="invalid field descriptor")',
         ("p/A", "f", None, None, None, None, None)),
        ('Diagnostic(severity="error", category="access_flags", '
         'message="field must not be both public/private/protected")',
         ("p/A", "f", None, None, None, None, None)),
        ('Diagnostic(severity="error", category="method", message="concrete method must carry '
         'Code")', ("p/A", None, "<init>", "()V", None, None, None)),
    ]),
    ("bad pool references", bad_pool, [
        ('Diagnostic(severity="error", category="constant_pool", '
         'message="string entry references invalid Utf8 payload")',
         (None, None, None, None, None, 3, None)),
        ('Diagnostic(severity="error", category="class_structure", '
         'message="this_class must reference CONSTANT_Class")',
         (None, None, None, None, None, None, None)),
        ('Diagnostic(severity="error", category="class_structure", '
         'message="non-root class must have non-zero super_class")',
         (None, None, None, None, None, None, None)),
    ]),
]


@pytest.mark.parametrize("build,expected", [c[1:] for c in CLASSFILE_CASES],
                         ids=[c[0] for c in CLASSFILE_CASES])
def test_a_malformed_class_file_gives_its_findings(build, expected):
    found = native_verify_classfile(build())
    assert [(repr(d), location(d)) for d in found] == expected
    # The class-file verifier has no fail-fast mode: every finding comes back.
    assert [repr(d) for d in native_verify_classfile(build(), fail_fast=True)] == [
        r for r, _ in expected]


MODEL_FINDINGS = [
    'Diagnostic(severity="error", category="descriptor", message="Invalid field descriptor: \\"Q\\"")',
    'Diagnostic(severity="error", category="access_flags", '
    'message="Field \\"f\\" has multiple visibility modifiers")',
    'Diagnostic(severity="error", category="access_flags", '
    'message="Interface field \\"f\\" must be PUBLIC STATIC FINAL")',
    'Diagnostic(severity="error", category="method", message="<init> has illegal flags: 0x0008")',
    'Diagnostic(severity="error", category="method", message="Method \\"<init>\\" must have code")',
]


def test_a_malformed_model_gives_its_findings_and_fail_fast_stops_at_the_first_error():
    model = ClassModel.from_bytes(bad_members())
    found = native_verify_classmodel(model)
    assert [repr(d) for d in found] == MODEL_FINDINGS
    assert found[0].message == 'Invalid field descriptor: "Q"'
    assert (found[0].class_name, found[0].field_name) == ("p/A", "f")
    fast = native_verify_classmodel(model, None, fail_fast=True)
    assert [repr(d) for d in fast] == MODEL_FINDINGS[:1]
    with_resolver = native_verify_classmodel(model, MappingClassResolver())
    assert [repr(d) for d in with_resolver] == MODEL_FINDINGS
    assert model.name == "p/A" and len(model.fields) == 1  # unchanged


def test_diagnostics_are_plain_read_only_values():
    d = native_verify_classmodel(ClassModel.from_bytes(bad_members()))[0]
    assert (d.severity, d.category) == ("error", "descriptor")
    assert d.cp_index is None and d.code_index is None
    with pytest.raises(AttributeError):
        d.message = "x"
    with pytest.raises(TypeError):
        Diagnostic()
    assert d != native_verify_classmodel(ClassModel.from_bytes(bad_members()))[0]  # identity


# (call, exception, text)
ARGUMENT_ERRORS = [
    (lambda: native_verify_classfile(bytearray(b"\xca\xfe\xba\xbe")), TypeError,
     "argument 'data': 'bytearray' object is not an instance of 'bytes'"),
    (lambda: native_verify_classfile(bad_members(), fail_fast=1), TypeError,
     "argument 'fail_fast': 'int' object is not an instance of 'bool'"),
    (lambda: native_verify_classfile(b"\xca\xfe\xba\xbe\x00"), MalformedClassException, None),
    (lambda: native_verify_classmodel(b""), TypeError,
     "argument 'model': 'bytes' object is not an instance of 'ClassModel'"),
    (lambda: native_verify_classmodel(ClassModel.from_bytes(bad_members()), 5), TypeError,
     "argument 'resolver': 'int' object is not an instance of 'MappingClassResolver'"),
    (lambda: native_verify_classmodel(ClassModel.from_bytes(bad_members()), None, True),
     TypeError, "native_verify_classmodel() takes from 1 to 2 positional arguments but 3 were given"),
]


@pytest.mark.parametrize("call,error,text", ARGUMENT_ERRORS)
def test_argument_errors(call, error, text):
    with pytest.raises(error) as raised:
        call()
    if text is not None:
        assert str(raised.value) == text
