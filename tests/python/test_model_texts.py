"""Model texts hold whatever a JVM string holds, a surrogate that pairs with nothing included
(javac writes one for a literal such as "\\uD800"): such a text reads as a str holding that
surrogate, is taken back from a str, and lowers to the JVM's modified UTF-8 for it."""

import pytest

from quorvane._native import (
    ClassModel,
    ClassReader,
    FieldInsn,
    LdcInsn,
    MappingClassResolver,
    MethodInsn,
    MethodModel,
    native_is_subtype,
    native_resolved_classfile,
    native_resolved_classmodel,
)

SURROGATES = "text/fixtures/Surrogates"


def as_the_jvm_holds(text):
    """The text as a JVM string holds it, UTF-16 units: two surrogates that pair are the one
    character."""
    return text.encode("utf-16-le", "surrogatepass").decode("utf-16-le", "surrogatepass")


def test_string_constants_read_as_the_units_javac_wrote(fixture_class):
    data = fixture_class(SURROGATES)
    model = ClassModel.from_bytes(data)
    main = next(m for m in model.methods if m.name == "main")
    assert [i.value for i in main.code.instructions if i.kind == "ldc"] == [
        "\ud800", "a\udc00b", "\U0010ffff", "end\ud83d", "\udc00\ud800", "\ud800\U00010000"]
    assert model.to_bytes() == ClassReader(data).class_info.to_bytes()


# A text and its modified UTF-8: each lone surrogate is its own three bytes.
TEXTS = [
    ("\ud800", b"\xed\xa0\x80"),
    ("a\udc00b", b"a\xed\xb0\x80b"),
    ("\udc00\ud800", b"\xed\xb0\x80\xed\xa0\x80"),
    ("\ud800\udc00", b"\xed\xa0\x80\xed\xb0\x80"),
    ("\U0010ffff", b"\xed\xaf\xbf\xed\xbf\xbf"),
]


@pytest.mark.parametrize("text, stored", TEXTS)
def test_names_given_back_lower_to_their_modified_utf8(fixture_class, text, stored):
    model = ClassModel.from_bytes(fixture_class(SURROGATES))
    model.name = "p/" + text
    model.interfaces = [text]
    model.fields[0].name = text
    model.methods = list(model.methods) + [MethodModel(text, "()V", 0x0401)]
    data = model.to_bytes()

    lowered = ClassReader(data).class_info
    pool = lowered.constant_pool
    assert [pool[i].str_bytes for i in (pool[lowered.this_class].name_index,
                                        pool[lowered.interfaces[0]].name_index,
                                        lowered.fields[0].name_index,
                                        lowered.methods[-1].name_index)] == [
        b"p/" + stored, stored, stored, stored]
    back = ClassModel.from_bytes(data)
    held = as_the_jvm_holds(text)
    assert (back.name, back.interfaces[0], back.fields[0].name, back.methods[-1].name) == (
        "p/" + held, held, held, held)


@pytest.mark.parametrize("item, field, text", [
    (LdcInsn.string("a\ud800"), "value", "a\ud800"),
    (LdcInsn.class_value("p/\udc00"), "value", "p/\udc00"),
    (FieldInsn(0xB2, "p/\ud800", "\udfff", "I"), "name", "\udfff"),
    (MethodInsn(0xB8, "p/A", "m", "(L\ud800;)V"), "descriptor", "(L\ud800;)V"),
])
def test_instructions_hold_such_texts(item, field, text):
    assert getattr(item, field) == text


def test_resolvers_and_queries_name_classes_by_such_texts(fixture_class):
    model = ClassModel.from_bytes(fixture_class(SURROGATES))
    model.name = "p/\ud800"
    model.methods = [MethodModel("\udc00", "()V", 0x0401)]
    data = model.to_bytes()
    resolver = MappingClassResolver.from_bytes([data])
    summary = resolver.resolve_class("p/\ud800")
    assert summary["name"] == "p/\ud800"
    assert [m["name"] for m in summary["methods"]] == ["\udc00"]
    assert native_resolved_classmodel(model) == native_resolved_classfile(data) == summary
    assert native_is_subtype(resolver, "p/\ud800", "java/lang/Object")


def test_a_resolver_over_all_of_java_base_builds(java_base_classes):
    resolver = MappingClassResolver.from_bytes(list(java_base_classes.values()))
    assert resolver.resolve_class("sun/nio/cs/GB18030")["super_name"] == "java/nio/charset/Charset"
