"""The transform classes: constructors, text forms, argument errors, and nesting past any stack."""

import pytest

from quorvane import _native
from quorvane._native import (
    ClassMatcher,
    ClassTransform,
    CodeTransform,
    InsnMatcher,
    Label,
    MethodInsn,
    RawInsn,
)

CT, XT, M = ClassTransform, CodeTransform, InsnMatcher
ANY = M.any()


@pytest.mark.parametrize(
    "made, text",
    [
        (XT.replace_insn(ANY, [RawInsn(0)]), "replace_insn(any(), 1 items)"),
        (XT.replace_insn(ANY, []), "replace_insn(any(), 0 items)"),
        (XT.replace_insn(matcher=M.is_ldc(), replacement=(Label(), {"type": "raw", "opcode": 0})),
         "replace_insn(insn_is_ldc(), 2 items)"),
        (XT.replace_sequence([ANY, M.is_label()], [RawInsn(0)]),
         "replace_sequence(2 matchers, 1 items)"),
        (XT.replace_sequence((), ()), "replace_sequence(0 matchers, 0 items)"),
        (XT.remove_insn(ANY), "remove_insn(any())"),
        (XT.remove_insn(M.is_ldc() | ~M.is_var()), "remove_insn((insn_is_ldc() | ~insn_is_var()))"),
        (XT.remove_sequence([]), "remove_sequence(0 matchers)"),
        (XT.remove_sequence(range(0)), "remove_sequence(0 matchers)"),
        (XT.insert_before(M.opcode(0xB6), [MethodInsn(0xB8, "a/A", "m", "()V")] * 3),
         "insert_before(insn_opcode(0xB6), 3 items)"),
        (XT.insert_after(ANY, []), "insert_after(any(), 0 items)"),
        (XT.redirect_method_call("a/A", "m", "()V", "b/B", "n"),
         'redirect_method_call(("a/A", "m", "()V") -> ("b/B", "n", None))'),
        (XT.redirect_method_call("a/A", "m", "()V", "b/B", "n", None),
         'redirect_method_call(("a/A", "m", "()V") -> ("b/B", "n", None))'),
        (XT.redirect_method_call(from_owner="a/A", from_name="m", from_descriptor="()V",
                                 to_owner="b/B", to_name="n", to_descriptor="(I)V"),
         'redirect_method_call(("a/A", "m", "()V") -> ("b/B", "n", Some("(I)V")))'),
        (XT.redirect_field_access("a/A", "f", "b/B", "g"),
         'redirect_field_access(("a/A", "f") -> ("b/B", "g"))'),
        (XT.replace_string('say "hi"', "\t\u00e9\u0301"),
         r'replace_string("say \"hi\"", "\té\u{301}")'),
        (XT.sequence([]), "sequence()"),
        (XT.sequence((XT.remove_insn(ANY), XT.sequence([]))),
         "sequence(remove_insn(any()), sequence())"),
        (CT.rename_class("a/B"), 'rename_class("a/B")'),
        (CT.set_access_flags(0xFFFF), "set_access_flags(0xFFFF)"),
        (CT.set_access_flags(True), "set_access_flags(0x0001)"),
        (CT.add_access_flags(0xA1), "add_access_flags(0x00A1)"),
        (CT.remove_access_flags(flags=0x10), "remove_access_flags(0x0010)"),
        (CT.set_super_class("a/S"), 'set_super_class("a/S")'),
        (CT.add_interface("a/I"), 'add_interface("a/I")'),
        (CT.remove_interface("a/I"), 'remove_interface("a/I")'),
        (CT.remove_method("m"), 'remove_method("m", None)'),
        (CT.remove_method("m", None), 'remove_method("m", None)'),
        (CT.remove_method("m", descriptor="()V"), 'remove_method("m", Some("()V"))'),
        (CT.remove_field("f"), 'remove_field("f", None)'),
        (CT.remove_field("f", "I"), 'remove_field("f", Some("I"))'),
        (CT.rename_method("m", "n"), 'rename_method("m", "n")'),
        (CT.rename_method(**{"from": "m", "to": "n"}), 'rename_method("m", "n")'),
        (CT.rename_field("f", to="g"), 'rename_field("f", "g")'),
        (CT.set_method_access_flags("m", 0xabc), 'set_method_access_flags("m", 0x0ABC)'),
        (CT.set_field_access_flags("f", 1), 'set_field_access_flags("f", 0x0001)'),
        (CT.code_transform(XT.remove_insn(ANY)),
         "code_transform(method_name=None, method_descriptor=None, remove_insn(any()))"),
        (CT.code_transform(XT.sequence([]), "m", method_descriptor="()V"),
         'code_transform(method_name=Some("m"), method_descriptor=Some("()V"), sequence())'),
        (CT.code_transform(XT.sequence([]), None, None),
         "code_transform(method_name=None, method_descriptor=None, sequence())"),
        (CT.sequence([]), "sequence()"),
        (CT.sequence([CT.rename_class("a/B"), CT.add_interface("a/I")]),
         'sequence(rename_class("a/B"), add_interface("a/I"))'),
        (CT.sequence([CT.sequence([CT.rename_class("x")])]), 'sequence(sequence(rename_class("x")))'),
    ],
)
def test_constructor_text_forms(made, text):
    assert str(made) == text
    assert repr(made) == f"{type(made).__name__}({text})"


@pytest.mark.parametrize("cls, kind", [(CodeTransform, "code"), (ClassTransform, "class")])
def test_class_properties(cls, kind):
    assert cls.__module__ == "quorvane._native"
    assert cls.__name__ == cls.__qualname__
    assert cls.__doc__ == f"Declarative {kind} transform applied by the native core."
    with pytest.raises(TypeError):
        cls()
    with pytest.raises(TypeError):
        type("Sub", (cls,), {})
    a, b = cls.sequence([]), cls.sequence([])
    assert a != b and a == a and len({a, b, a}) == 2
    with pytest.raises(AttributeError):
        a.spec = 1
    assert cls.sequence.__text_signature__ == "(transforms)"
    assert cls.sequence.__doc__ is None


def test_registered_after_the_matchers_and_before_the_model():
    order = ["InsnMatcher", "ClassMatcher", "FieldMatcher", "MethodMatcher", "CodeTransform",
             "ClassTransform", "ClassModel"]
    assert [n for n in vars(_native) if n in order] == order
    assert "CodeTransform" not in _native.__all__ and "ClassTransform" not in _native.__all__


def test_signatures():
    assert XT.redirect_method_call.__text_signature__ == (
        "(from_owner, from_name, from_descriptor, to_owner, to_name, to_descriptor=None)")
    assert XT.replace_sequence.__text_signature__ == "(pattern, replacement)"
    assert CT.rename_method.__text_signature__ == "(from, to)"
    assert CT.code_transform.__text_signature__ == (
        "(transform, method_name=None, method_descriptor=None)")
    assert CT.remove_field.__text_signature__ == "(name, descriptor=None)"


E3 = "'str' object cannot be taken as a sequence of items"
CODE_ITEMS = "code items must be typed instruction objects or legacy dicts produced by CodeModel.instructions"
OUT_OF_RANGE = "out of range integral type conversion attempted"


@pytest.mark.parametrize(
    "call, error, text",
    [
        (lambda: XT.remove_insn(1), TypeError,
         "argument 'matcher': 'int' object is not an instance of 'InsnMatcher'"),
        (lambda: XT.remove_insn(None), TypeError,
         "argument 'matcher': 'None' is not an instance of 'InsnMatcher'"),
        (lambda: XT.remove_insn(ClassMatcher.any()), TypeError,
         "argument 'matcher': 'ClassMatcher' object is not an instance of 'InsnMatcher'"),
        # The matcher, then the sequence, then its items.
        (lambda: XT.replace_insn(1, "x"), TypeError,
         "argument 'matcher': 'int' object is not an instance of 'InsnMatcher'"),
        (lambda: XT.replace_insn(ANY, "x"), TypeError, f"argument 'replacement': {E3}"),
        (lambda: XT.insert_before(ANY, 5), TypeError,
         "argument 'items': 'int' object is not an instance of 'Sequence'"),
        (lambda: XT.insert_after(ANY, None), TypeError,
         "argument 'items': 'None' is not an instance of 'Sequence'"),
        (lambda: XT.insert_after(ANY, [RawInsn(0), 3]), ValueError, CODE_ITEMS),
        (lambda: XT.replace_insn(ANY, [{}]), ValueError, 'code item missing required key "type"'),
        (lambda: XT.replace_insn(ANY, [{"type": "Label"}]), ValueError,
         'unsupported code item type "Label"'),
        (lambda: XT.replace_insn(ANY, [{"type": "raw", "opcode": 256}]), OverflowError, OUT_OF_RANGE),
        (lambda: XT.replace_sequence("ab", []), TypeError, f"argument 'pattern': {E3}"),
        (lambda: XT.replace_sequence([ANY], "x"), TypeError, f"argument 'replacement': {E3}"),
        (lambda: XT.replace_sequence([ANY, None], [3]), TypeError,
         "argument 'pattern': 'None' is not an instance of 'InsnMatcher'"),
        (lambda: XT.remove_sequence({ANY}), TypeError,
         "argument 'pattern': 'set' object is not an instance of 'Sequence'"),
        (lambda: XT.remove_sequence([ANY, XT.sequence([])]), TypeError,
         "argument 'pattern': 'CodeTransform' object is not an instance of 'InsnMatcher'"),
        (lambda: XT.redirect_method_call("a", "m", "()V", "b", 1), TypeError,
         "argument 'to_name': 'int' object is not an instance of 'str'"),
        (lambda: XT.redirect_method_call("a", "m", "()V", "b", "n", 1), TypeError,
         "argument 'to_descriptor': 'int' object is not an instance of 'str'"),
        (lambda: XT.redirect_field_access("a", "f", None, "g"), TypeError,
         "argument 'to_owner': 'None' is not an instance of 'str'"),
        (lambda: XT.replace_string("a", b"b"), TypeError,
         "argument 'to_value': 'bytes' object is not an instance of 'str'"),
        (lambda: XT.sequence([XT.sequence([]), CT.sequence([])]), TypeError,
         "argument 'transforms': 'ClassTransform' object is not an instance of 'CodeTransform'"),
        (lambda: XT.sequence(XT.sequence([])), TypeError,
         "argument 'transforms': 'CodeTransform' object is not an instance of 'Sequence'"),
        (lambda: CT.sequence([CT.rename_class("a"), XT.sequence([])]), TypeError,
         "argument 'transforms': 'CodeTransform' object is not an instance of 'ClassTransform'"),
        (lambda: CT.sequence("ab"), TypeError, f"argument 'transforms': {E3}"),
        (lambda: CT.rename_class(None), TypeError,
         "argument 'name': 'None' is not an instance of 'str'"),
        (lambda: CT.set_access_flags(65536), OverflowError, OUT_OF_RANGE),
        (lambda: CT.add_access_flags(-1), OverflowError, OUT_OF_RANGE),
        (lambda: CT.set_method_access_flags("m", 1 << 16), OverflowError, OUT_OF_RANGE),
        # However far outside: past the 64-bit range too.
        (lambda: CT.set_access_flags(2**63), OverflowError, OUT_OF_RANGE),
        (lambda: CT.remove_access_flags(-2**70), OverflowError, OUT_OF_RANGE),
        (lambda: CT.set_field_access_flags("f", 2**64), OverflowError, OUT_OF_RANGE),
        (lambda: CT.set_field_access_flags(3, 1), TypeError,
         "argument 'name': 'int' object is not an instance of 'str'"),
        (lambda: CT.remove_method("m", 3), TypeError,
         "argument 'descriptor': 'int' object is not an instance of 'str'"),
        (lambda: CT.code_transform(CT.rename_class("a")), TypeError,
         "argument 'transform': 'ClassTransform' object is not an instance of 'CodeTransform'"),
        (lambda: CT.code_transform(XT.sequence([]), method_name=1), TypeError,
         "argument 'method_name': 'int' object is not an instance of 'str'"),
        (lambda: CT.rename_method("m"), TypeError,
         "ClassTransform.rename_method() missing 1 required positional argument: 'to'"),
        (lambda: XT.remove_insn(ANY, ANY), TypeError,
         "CodeTransform.remove_insn() takes 1 positional arguments but 2 were given"),
        (lambda: CT.remove_method("m", name="n"), TypeError,
         "ClassTransform.remove_method() got multiple values for argument 'name'"),
        (lambda: CT.remove_method("m", desc="()V"), TypeError,
         "ClassTransform.remove_method() got an unexpected keyword argument 'desc'"),
    ],
)
def test_argument_errors(call, error, text):
    with pytest.raises(error) as info:
        call()
    assert str(info.value) == text
    assert type(info.value) is error


def test_other_argument_errors():
    with pytest.raises(TypeError, match="^argument 'flags': "):
        CT.set_access_flags(1.0)
    with pytest.raises(UnicodeEncodeError):
        CT.rename_class("\ud800")
    with pytest.raises(UnicodeEncodeError):
        XT.replace_string("a", "\udfff")

    class Flag:
        def __index__(self):
            return 0x0010

    assert str(CT.add_access_flags(Flag())) == "add_access_flags(0x0010)"


def test_deep_sequences_build_print_and_drop():
    code, cls = XT.remove_insn(ANY), CT.rename_class("a")
    for _ in range(1_000_000):
        code = XT.sequence([code])
        cls = CT.sequence((cls,))
    whole = CT.sequence([cls, CT.code_transform(code)])
    text = str(whole)
    assert text.startswith("sequence(sequence(sequence(")
    assert text.endswith('rename_class("a")' + ")" * 1_000_000 + ", code_transform(method_name=None, "
                         "method_descriptor=None, " + "sequence(" * 1_000_000 + "remove_insn(any())"
                         + ")" * 1_000_002)
    assert repr(code).startswith("CodeTransform(sequence(")
    del code, cls, whole, text


def test_shared_sequences_print_in_full_or_fail_at_once():
    t, text = CT.rename_class("x"), 'rename_class("x")'
    for _ in range(3):
        t, text = CT.sequence([t, t]), f"sequence({text}, {text})"
    assert str(t) == text
    for _ in range(60):
        t = CT.sequence([t, t])
    for show in (str, repr):
        with pytest.raises(MemoryError):
            show(t)
    m = ANY
    for _ in range(60):
        m = (m | ~m) & (m | ~m)
    with pytest.raises(MemoryError):
        str(CT.code_transform(XT.remove_insn(m)))
