"""The matcher classes: constructors, text forms, combination, argument errors and patterns."""

import pytest

from quorvane._native import ClassMatcher, FieldMatcher, InsnMatcher, MethodMatcher

MATCHER_CLASSES = [InsnMatcher, ClassMatcher, FieldMatcher, MethodMatcher]


@pytest.mark.parametrize(
    "made, text",
    [
        (InsnMatcher.opcode(0xB6), "insn_opcode(0xB6)"),
        (InsnMatcher.opcode(255), "insn_opcode(0xFF)"),
        (InsnMatcher.opcode(True), "insn_opcode(0x01)"),
        (InsnMatcher.opcode_any(b"\xb6\xb7"), "insn_opcode_any([182, 183])"),
        (InsnMatcher.opcode_any([]), "insn_opcode_any([])"),
        (InsnMatcher.opcode_any(bytearray()), "insn_opcode_any([])"),
        (InsnMatcher.opcode_any((182, 182)), "insn_opcode_any([182, 182])"),
        (InsnMatcher.opcode_any(range(3)), "insn_opcode_any([0, 1, 2])"),
        (InsnMatcher.is_field_access(), "insn_is_field_access()"),
        (InsnMatcher.is_method_call(), "insn_is_method_call()"),
        (InsnMatcher.is_return(), "insn_is_return()"),
        (InsnMatcher.is_branch(), "insn_is_branch()"),
        (InsnMatcher.is_label(), "insn_is_label()"),
        (InsnMatcher.is_ldc(), "insn_is_ldc()"),
        (InsnMatcher.is_var(), "insn_is_var()"),
        (InsnMatcher.field_owner("a/B"), 'insn_field_owner("a/B")'),
        (InsnMatcher.field_named(""), 'insn_field_named("")'),
        (InsnMatcher.field_descriptor("I"), 'insn_field_descriptor("I")'),
        (InsnMatcher.field("a/B", "f", "I"), 'insn_field("a/B", "f", "I")'),
        (InsnMatcher.field(owner="a/B", name="f", descriptor="I"), 'insn_field("a/B", "f", "I")'),
        (InsnMatcher.method_owner("a/B"), 'insn_method_owner("a/B")'),
        (InsnMatcher.method_named("run"), 'insn_method_named("run")'),
        (InsnMatcher.method_descriptor("()V"), 'insn_method_descriptor("()V")'),
        (InsnMatcher.method("a/B", "m", "()V"), 'insn_method("a/B", "m", "()V")'),
        (InsnMatcher.type_descriptor("[I"), 'insn_type_descriptor("[I")'),
        (InsnMatcher.ldc_string('say "hi"\\'), r'insn_ldc_string("say \"hi\"\\")'),
        (InsnMatcher.ldc_string("t\tn\n\0 it's é\u0301\u00a0"),
         r'insn_ldc_string("t\tn\n\0 it' "'" r's é\u{301}\u{a0}")'),
        (InsnMatcher.var_slot(3), "insn_var_slot(3)"),
        (InsnMatcher.var_slot(65535), "insn_var_slot(65535)"),
        (InsnMatcher.field_owner_matches("a/.*"), 'insn_field_owner_matches("a/.*")'),
        (InsnMatcher.method_owner_matches("a|b"), 'insn_method_owner_matches("a|b")'),
        (InsnMatcher.method_name_matches(""), 'insn_method_name_matches("")'),
        (InsnMatcher.any(), "any()"),
        (ClassMatcher.named("java/lang/String"), 'class_named("java/lang/String")'),
        (ClassMatcher.name_matches("a.*"), 'class_name_matches("a.*")'),
        (ClassMatcher.access_all(0x21), "class_access(0x0021)"),
        (ClassMatcher.access_all(0xFFFF), "class_access(0xffff)"),
        (ClassMatcher.access_any(2), "class_access_any(0x0002)"),
        (ClassMatcher.is_package_private(), "class_is_package_private()"),
        (ClassMatcher.extends("java/lang/Object"), 'extends("java/lang/Object")'),
        (ClassMatcher.implements("java/lang/Runnable"), 'implements("java/lang/Runnable")'),
        (ClassMatcher.version(52), "class_version(52)"),
        (ClassMatcher.version_at_least(61), "class_version_at_least(61)"),
        (ClassMatcher.version_below(0), "class_version_below(0)"),
        (ClassMatcher.any(), "any()"),
        (FieldMatcher.named("x"), 'field_named("x")'),
        (FieldMatcher.name_matches("x+"), 'field_name_matches("x+")'),
        (FieldMatcher.descriptor(desc="I"), 'field_descriptor("I")'),
        (FieldMatcher.descriptor_matches("[IJ]"), 'field_descriptor_matches("[IJ]")'),
        (FieldMatcher.access_all(8), "field_access(0x0008)"),
        (FieldMatcher.access_any(1), "field_access_any(0x0001)"),
        (FieldMatcher.is_package_private(), "field_is_package_private()"),
        (FieldMatcher.any(), "any()"),
        (MethodMatcher.named("<init>"), 'method_named("<init>")'),
        (MethodMatcher.name_matches("get.*"), 'method_name_matches("get.*")'),
        (MethodMatcher.descriptor("()V"), 'method_descriptor("()V")'),
        (MethodMatcher.descriptor_matches(r"\(.*"), r'method_descriptor_matches("\\(.*")'),
        (MethodMatcher.access_all(0x1001), "method_access(0x1001)"),
        (MethodMatcher.access_any(0x8), "method_access_any(0x0008)"),
        (MethodMatcher.is_package_private(), "method_is_package_private()"),
        (MethodMatcher.has_code(), "has_code()"),
        (MethodMatcher.is_constructor(), "is_constructor()"),
        (MethodMatcher.is_static_initializer(), "is_static_initializer()"),
        (MethodMatcher.returns(descriptor="V"), 'method_returns("V")'),
        (MethodMatcher.any(), "any()"),
    ],
)
def test_constructor_text_forms(made, text):
    assert str(made) == text
    assert repr(made) == f"{type(made).__name__}({text})"


def test_combination_flattens_only_the_top_level():
    a, b, c = InsnMatcher.is_ldc(), InsnMatcher.is_var(), InsnMatcher.is_label()
    ta, tb, tc = str(a), str(b), str(c)
    assert str(a & b & c) == f"({ta} & {tb} & {tc})"
    assert str(a & (b & c)) == f"({ta} & {tb} & {tc})"
    assert str((a & b) & (b & c)) == f"({ta} & {tb} & {tb} & {tc})"
    assert str((a | b) & c) == f"(({ta} | {tb}) & {tc})"
    assert str(a | b | c) == f"({ta} | {tb} | {tc})"
    assert str(a & a) == f"({ta} & {ta})"
    assert str(~~a) == f"~~{ta}"
    assert str(~(a & b)) == f"~({ta} & {tb})"
    assert repr(~InsnMatcher.any()) == "InsnMatcher(~any())"
    # Operands never change; an augmented assignment rebinds to a new object.
    assert (str(a), str(b)) == (ta, tb)
    before = a
    a &= b
    assert a is not before and str(before) == ta and str(a) == f"({ta} & {tb})"


@pytest.mark.parametrize("cls", MATCHER_CLASSES)
def test_operators_with_other_types(cls):
    m = cls.any()
    for other in [None, 1, "x", object()] + [o.any() for o in MATCHER_CLASSES if o is not cls]:
        assert m.__and__(other) is NotImplemented
        assert m.__or__(other) is NotImplemented
        with pytest.raises(TypeError):
            m & other
        with pytest.raises(TypeError):
            other | m


@pytest.mark.parametrize("cls", MATCHER_CLASSES)
def test_class_properties(cls):
    assert cls.__module__ == "quorvane._native"
    assert cls.__name__ == cls.__qualname__
    assert "natively" in cls.__doc__
    with pytest.raises(TypeError):
        cls()
    with pytest.raises(TypeError):
        type("Sub", (cls,), {})
    with pytest.raises(TypeError):
        cls.any(1)
    a, b = cls.any(), cls.any()
    assert a != b and a == a and bool(a)
    assert len({a, b, a}) == 2 and {a: 1}[a] == 1
    with pytest.raises(AttributeError):
        a.spec = 1


def test_docs_and_signatures():
    assert InsnMatcher.field.__text_signature__ == "(owner, name, descriptor)"
    assert InsnMatcher.any.__text_signature__ == "()"
    assert InsnMatcher.field.__doc__ is None
    assert ClassMatcher.any.__doc__ == "Always matches."
    assert ClassMatcher.named.__doc__ == (
        'Match by exact class name (internal JVM format, e.g. `"java/lang/String"`).')
    errors = "\n\n# Errors\nReturns `ValueError` if `pattern` is not a valid regular expression."
    assert ClassMatcher.name_matches.__doc__ == "Match by regex pattern against class name." + errors
    assert FieldMatcher.descriptor_matches.__doc__ == (
        "Match by regex pattern against field descriptor." + errors)
    assert MethodMatcher.name_matches.__doc__ == "Match by regex pattern against method name." + errors
    assert FieldMatcher.named.__doc__ is None
    assert FieldMatcher.descriptor.__text_signature__ == "(desc)"


@pytest.mark.parametrize(
    "call, error, text",
    [
        (lambda: InsnMatcher.opcode(256), OverflowError,
         "out of range integral type conversion attempted"),
        (lambda: InsnMatcher.opcode(-1), OverflowError,
         "out of range integral type conversion attempted"),
        (lambda: InsnMatcher.var_slot(65536), OverflowError,
         "out of range integral type conversion attempted"),
        (lambda: ClassMatcher.version(70000), OverflowError,
         "out of range integral type conversion attempted"),
        (lambda: InsnMatcher.opcode_any([1, 256]), OverflowError,
         "out of range integral type conversion attempted"),
        (lambda: InsnMatcher.field_named(5), TypeError,
         "argument 'name': 'int' object is not an instance of 'str'"),
        (lambda: InsnMatcher.field_named(None), TypeError,
         "argument 'name': 'None' is not an instance of 'str'"),
        (lambda: InsnMatcher.field(1, 2, 3), TypeError,
         "argument 'owner': 'int' object is not an instance of 'str'"),
        (lambda: ClassMatcher.name_matches(1), TypeError,
         "argument 'pattern': 'int' object is not an instance of 'str'"),
        (lambda: InsnMatcher.opcode_any(5), TypeError,
         "argument 'opcodes': 'int' object is not an instance of 'Sequence'"),
        (lambda: InsnMatcher.opcode_any({1}), TypeError,
         "argument 'opcodes': 'set' object is not an instance of 'Sequence'"),
        (lambda: InsnMatcher.opcode_any(x for x in [1]), TypeError,
         "argument 'opcodes': 'generator' object is not an instance of 'Sequence'"),
        (lambda: InsnMatcher.opcode_any(None), TypeError,
         "argument 'opcodes': 'None' is not an instance of 'Sequence'"),
        (lambda: InsnMatcher.field("a", "b"), TypeError,
         "InsnMatcher.field() missing 1 required positional argument: 'descriptor'"),
        (lambda: InsnMatcher.field(), TypeError,
         "InsnMatcher.field() missing 3 required positional arguments: "
         "'owner', 'name', and 'descriptor'"),
        (lambda: InsnMatcher.opcode(1, 2), TypeError,
         "InsnMatcher.opcode() takes 1 positional arguments but 2 were given"),
        (lambda: FieldMatcher.descriptor(descriptor="I"), TypeError,
         "FieldMatcher.descriptor() got an unexpected keyword argument 'descriptor'"),
        (lambda: InsnMatcher.field("a", "b", "c", owner="a"), TypeError,
         "InsnMatcher.field() got multiple values for argument 'owner'"),
    ],
)
def test_argument_errors(call, error, text):
    with pytest.raises(error) as info:
        call()
    assert str(info.value) == text
    assert type(info.value) is error


def test_other_argument_errors():
    with pytest.raises(TypeError, match="^argument 'opcode': "):
        InsnMatcher.opcode(1.0)
    with pytest.raises(TypeError, match="^argument 'opcodes': "):
        InsnMatcher.opcode_any("ab")
    with pytest.raises(TypeError, match="^argument 'opcodes': "):
        InsnMatcher.opcode_any([1, 2.0])
    with pytest.raises(UnicodeEncodeError):
        InsnMatcher.field_named("\ud800")

    class Failing(list):
        def __iter__(self):
            raise KeyError("boom")

        def __len__(self):
            raise RuntimeError("ignored")

    with pytest.raises(KeyError):
        InsnMatcher.opcode_any(Failing())


@pytest.mark.parametrize(
    "make",
    [ClassMatcher.name_matches, FieldMatcher.name_matches, FieldMatcher.descriptor_matches,
     MethodMatcher.name_matches, MethodMatcher.descriptor_matches,
     InsnMatcher.field_owner_matches, InsnMatcher.method_owner_matches,
     InsnMatcher.method_name_matches],
)
@pytest.mark.parametrize("pattern", ["(", "[a", "a{2,1}", "(?=x)", r"(a)\1", "*"])
def test_invalid_patterns(make, pattern):
    with pytest.raises(ValueError) as info:
        make(pattern)
    assert str(info.value).startswith("invalid regex pattern: ")
    assert len(str(info.value)) > len("invalid regex pattern: ")


def test_patterns_are_stored_as_written():
    # Accepted because its wrapped form ^(?:a)|(b)$ compiles; kept unwrapped.
    assert str(ClassMatcher.name_matches("a)|(b")) == 'class_name_matches("a)|(b")'
    assert str(ClassMatcher.name_matches("")) == 'class_name_matches("")'


def test_deep_chains_build_print_and_drop():
    m = InsnMatcher.is_ldc()
    for _ in range(1_000_000):
        m = ~m
    text = str(m)
    assert len(text) == 1_000_000 + len("insn_is_ldc()") and text.endswith("~insn_is_ldc()")
    del m, text

    m = ClassMatcher.any()
    for _ in range(100_000):
        m = (m | ClassMatcher.named("x")) & ClassMatcher.version(52)
    text = repr(m)
    assert text.startswith("ClassMatcher((((") and text.endswith(" & class_version(52)))")
    del m, text


def doubled(m, rounds):
    """Each round shares the matcher four times: the text grows fourfold, the tree by three nodes."""
    for _ in range(rounds):
        p = m | ~m
        m = p & p
    return m


@pytest.mark.parametrize(
    "leaf", [InsnMatcher.is_var(), ClassMatcher.any(), FieldMatcher.any(), MethodMatcher.has_code()]
)
def test_shared_trees_print_in_full_or_fail_at_once(leaf):
    text = str(leaf)
    for _ in range(4):
        pair = f"({text} | ~{text})"
        text = f"({pair} & {pair})"
    m = doubled(leaf, 4)
    assert str(m) == text
    assert repr(m) == f"{type(leaf).__name__}({text})"

    m = doubled(leaf, 60)
    for show in (str, repr):
        with pytest.raises(MemoryError):
            show(m)


@pytest.mark.parametrize(
    "pattern, why",
    [("(" * 1_000_000 + ")" * 1_000_000, "nesting too deep"),
     ("(" * 1000 + "a" + ")" * 1000, "nesting too deep"),
     ("." * 1_100_000, "pattern too large")],
)
def test_patterns_past_the_engine_limits_print_nothing(capfd, pattern, why):
    with pytest.raises(ValueError) as info:
        ClassMatcher.name_matches(pattern)
    assert str(info.value) == f"invalid regex pattern: {why}"
    assert capfd.readouterr() == ("", "")
    assert str(ClassMatcher.name_matches("(" * 999 + "a" + ")" * 999)).startswith("class_name_matches")
