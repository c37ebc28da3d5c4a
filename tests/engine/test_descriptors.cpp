/*
 * Drives the field and method descriptor parsers over tables of inputs, each row expecting either
 * a tree's debug text or a refusal message. check_table also requires the separate validity
 * predicate to agree with the parser on every row, so both must accept exactly the same texts.
 * Further tests cover the full error text, parsing from a position inside a longer string, and
 * inputs nested 100000 arrays deep.
 */
#include <gtest/gtest.h>

#include <string>

#include "engine/base/descriptors.hpp"

using namespace quorvane::engine;

namespace {

// One row: the input and either the tree's debug text or the refusal's message.
struct Case {
  // Exactly one of tree and error is set, which ok and err guarantee, and check_table picks its
  // branch by tree.
  std::string in;
  const char* tree;
  const char* error;
};

Case ok(std::string in, const char* tree) {
  return {std::move(in), tree, nullptr};
}
Case err(std::string in, const char* error) {
  return {std::move(in), nullptr, error};
}

template <class Parse, class Valid>
void check_table(const std::vector<Case>& cases, Parse parse, Valid valid) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    auto got = parse(c.in);
    // The predicate and the parser are held to the same verdict for every row, valid or not.
    EXPECT_EQ(valid(c.in), got.has_value());
    if (c.tree) {
      ASSERT_TRUE(got.has_value()) << got.error().text();
      EXPECT_EQ(debug_text(*got), c.tree);
    } else {
      // The streamed text is built only when the assertion fails, that is when got does hold a
      // tree, so the dereference is reached only then.
      ASSERT_FALSE(got.has_value()) << debug_text(*got);
      EXPECT_EQ(got.error().kind.code, EngineErrorKind::InvalidDescriptor);
      EXPECT_EQ(got.error().kind.message, c.error);
      // Every refusal in these tables reports offset 0. The position of trailing characters is
      // carried in the message instead, as "II" gives byte index 1.
      EXPECT_EQ(got.error().offset, 0u);
    }
  }
}

TEST(Descriptors, FieldTable) {
  // Rows include refusals that show the order in which the parser checks: the ; is sought first,
  // then the dot, then empty segments.
  const std::vector<Case> cases = {
      ok("Z", "Base(Boolean)"),
      ok("D", "Base(Double)"),
      ok("I", "Base(Int)"),
      ok("[[J", "Array(Array(Base(Long)))"),
      ok("Ljava/lang/String;", "Object(\"java/lang/String\")"),
      ok("[Ljava/lang/Object;", "Array(Object(\"java/lang/Object\"))"),
      // Only the dot and empty segments are refused inside a class name.
      ok("La[b<c>;", "Object(\"a[b<c>\")"),
      ok("Lcaf\u00e9;", "Object(\"caf\u00e9\")"),
      err("", "unexpected end"),
      err("[", "unexpected end"),
      err("[[", "unexpected end"),
      err("L", "unexpected end while parsing object type"),
      err("Ljava/lang/String", "unexpected end while parsing object type"),
      // The ; is sought before the name is looked at.
      err("Ljava.lang", "unexpected end while parsing object type"),
      err("L;", "empty class name"),
      err("Ljava.lang.String;", "invalid character '.' in class name"),
      // The dot is checked before the segments.
      err("L/a.b;", "invalid character '.' in class name"),
      err("L/a;", "empty class name segment"),
      err("La/;", "empty class name segment"),
      err("La//b;", "empty class name segment"),
      err("L/;", "empty class name segment"),
      // Names long enough to be read eight bytes at a time: a fault in a full group of eight,
      // across the edge of two, and in the bytes after the last full group.
      ok("Ljava/util/concurrent/ConcurrentHashMap;",
         "Object(\"java/util/concurrent/ConcurrentHashMap\")"),
      err("Ljava/util/concurrent", "unexpected end while parsing object type"),
      err("L/java/lang/String;", "empty class name segment"),
      err("Ljav//lang/String;", "empty class name segment"),
      err("Ljava/la//ng/String;", "empty class name segment"),
      err("Ljava/lan//g/String;", "empty class name segment"),
      err("Ljava/lang/String/;", "empty class name segment"),
      err("Ljava/lang/Strin/;", "empty class name segment"),
      err("Ljava//lang/String.x;", "invalid character '.' in class name"),
      err("Ljava/lang/Str.ing;", "invalid character '.' in class name"),
      err("V", "invalid descriptor character 'V'"),
      err("[V", "invalid descriptor character 'V'"),
      err("X", "invalid descriptor character 'X'"),
      // A byte shows as the character of equal code point: 0xC3 as U+00C3.
      err("\u00e9", "invalid descriptor character '\u00c3'"),
      err("II", "trailing characters at byte index 1"),
      err("La;;", "trailing characters at byte index 3"),
  };
  check_table(cases, parse_field_descriptor, is_valid_field_descriptor);
}

TEST(Descriptors, MethodTable) {
  // V is accepted only as the return type, so "(V)V" and "()[V" fail on it. A ")" after a complete
  // descriptor counts as trailing, as "(I)V)" gives index 4.
  const std::vector<Case> cases = {
      ok("()V", "MethodDescriptor { parameters: [], return_type: Void }"),
      ok("(IJ)Ljava/lang/Object;",
         "MethodDescriptor { parameters: [Base(Int), Base(Long)], return_type: "
         "Field(Object(\"java/lang/Object\")) }"),
      ok("(ZBCS[FLa;)[D",
         "MethodDescriptor { parameters: [Base(Boolean), Base(Byte), Base(Char), Base(Short), "
         "Array(Base(Float)), Object(\"a\")], return_type: Field(Array(Base(Double))) }"),
      err("", "unexpected end"),
      err("(", "unexpected end"),
      err("()", "unexpected end"),
      err("(I", "unexpected end"),
      err("(La;", "unexpected end"),
      err(")V", "expected '('"),
      err("V", "expected '('"),
      // V is a return type only directly after the ).
      err("(V)V", "invalid descriptor character 'V'"),
      err("()[V", "invalid descriptor character 'V'"),
      err("()VV", "trailing characters at byte index 3"),
      err("()II", "trailing characters at byte index 3"),
      err("(I)V)", "trailing characters at byte index 4"),
      err("(L;)V", "empty class name"),
  };
  check_table(cases, parse_method_descriptor, is_valid_method_descriptor);
}

TEST(Descriptors, ErrorText) {
  // The text joins the kind's prefix, the message and the offset.
  auto got = parse_field_descriptor("II");
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().text(),
            "invalid descriptor: trailing characters at byte index 1 at byte offset 0");
}

TEST(Descriptors, ParseAtAdvancesOnlyOnSuccess) {
  // Traced: "I" takes byte 0 and moves pos to 1. "[[La/b;" takes bytes 1 to 7, giving two
  // dimensions of a/b, and moves pos to 8. Then "X" is refused and pos stays at 8.
  const std::string_view text = "I[[La/b;X";
  std::size_t pos = 0;
  auto first = parse_field_descriptor_at(text, pos);
  ASSERT_TRUE(first.has_value());
  // A descriptor holds its element type and a count of array dimensions, 0 for a plain type.
  EXPECT_EQ(*first, (FieldDescriptor{BaseType::Int, 0}));
  EXPECT_EQ(pos, 1u);
  auto second = parse_field_descriptor_at(text, pos);
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(*second, (FieldDescriptor{std::string("a/b"), 2}));
  EXPECT_TRUE(second->is_array());
  EXPECT_EQ(pos, 8u);
  EXPECT_FALSE(parse_field_descriptor_at(text, pos).has_value());
  EXPECT_EQ(pos, 8u);
}

// Hostile depth: as many "[" as a text can hold, parsed, printed and released without
// recursion.
TEST(Descriptors, DeepArrays) {
  constexpr std::size_t kDepth = 100000;
  // The brackets give one descriptor whose dimensions field is 100000, while its debug text still
  // nests "Array(" that many times.
  const std::string brackets(kDepth, '[');

  auto field = parse_field_descriptor(brackets + "I");
  ASSERT_TRUE(field.has_value());
  EXPECT_EQ(field->dimensions, kDepth);
  std::string expected;
  for (std::size_t i = 0; i < kDepth; ++i) expected += "Array(";
  expected += "Base(Int)" + std::string(kDepth, ')');
  EXPECT_EQ(debug_text(*field), expected);
  // Copying and comparing such a descriptor is exercised too, not only parsing it.
  FieldDescriptor copy = *field;
  EXPECT_EQ(copy, *field);

  auto method = parse_method_descriptor("(" + brackets + "Ljava/lang/Object;)" + brackets + "J");
  ASSERT_TRUE(method.has_value());
  ASSERT_EQ(method->parameters.size(), 1u);
  EXPECT_EQ(method->parameters[0].dimensions, kDepth);
  ASSERT_FALSE(method->return_type.is_void());
  EXPECT_EQ(method->return_type.field->dimensions, kDepth);

  // Brackets with no element type end the input mid-type, and V is refused as an array element
  // inside a parameter list.
  auto unfinished = parse_field_descriptor(brackets);
  ASSERT_FALSE(unfinished.has_value());
  EXPECT_EQ(unfinished.error().kind.message, "unexpected end");
  EXPECT_FALSE(is_valid_method_descriptor("(" + brackets + "V)V"));
}

}  // namespace
