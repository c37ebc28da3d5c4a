/*
 * Tests the signature parsers for reference type, class and method signatures. Each table row
 * pairs an input with either the expected debug text of the parsed tree or the expected refusal
 * message, and `check_table` runs every row through both the tree-building parser and the matching
 * `is_valid_*` check. The positional `*_at` pieces are checked to move `pos` only when they
 * succeed. The deep-input tests build nested text with `nested_arguments` and measure the result
 * with the loop in `argument_depth`, so the test itself never recurses once per level.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/base/signatures.hpp"

using namespace quorvane::engine;

namespace {

// One row: the input and either the tree's debug text or the refusal's message.
struct Case {
  // Text handed to both the parser and the validity check.
  std::string in;
  // Expected `debug_text` of the accepted tree; empty on refusal rows.
  std::string tree;
  // Expected refusal message; an empty one marks the row as one that must parse, and `check_table`
  // branches on exactly this.
  std::string error;
};

// `ok` leaves `error` empty and `err` leaves `tree` empty, so each row is one kind or the other.
Case ok(std::string in, std::string tree) {
  return {std::move(in), std::move(tree), {}};
}
Case err(std::string in, std::string error) {
  return {std::move(in), {}, std::move(error)};
}

// `is_valid`, the check that builds no tree, must agree with the parser on every row.
template <class Parse, class IsValid>
void check_table(const std::vector<Case>& cases, Parse parse, IsValid is_valid) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    // The check must return true exactly on the rows expected to parse.
    EXPECT_EQ(is_valid(c.in), c.error.empty());
    auto got = parse(c.in);
    if (c.error.empty()) {
      ASSERT_TRUE(got.has_value()) << got.error().text();
      EXPECT_EQ(debug_text(*got), c.tree);
    } else {
      // The streamed text is built only when the assertion fails, which is when `got` holds a tree
      // to print.
      ASSERT_FALSE(got.has_value()) << debug_text(*got);
      EXPECT_EQ(got.error().kind.code, EngineErrorKind::InvalidSignature);
      EXPECT_EQ(got.error().kind.message, c.error);
      // Every refusal in these tables is expected at offset 0, even when the message itself names
      // a later byte index.
      EXPECT_EQ(got.error().offset, 0u);
    }
  }
}

// Debug text of a class type signature without type arguments or suffixes.
std::string plain_class(const std::string& segments, const std::string& name) {
  // `segments` arrives already quoted and comma-separated, e.g. R"("java", "lang")"; passing ""
  // gives `package_segments: []` for a class with no package.
  return "ClassTypeSignature { package_segments: [" + segments +
         "], simple_class: SimpleClassTypeSignature { identifier: \"" + name +
         "\", type_arguments: [] }, suffixes: [] }";
}

const std::string kObject = plain_class(R"("java", "lang")", "Object");
const std::string kString = plain_class(R"("java", "lang")", "String");
const std::string kTypeVarT = R"(TypeVariable("T"))";

// The message quotes the whole rejected run, e.g. "a/b" for "Ta/b;", not just the offending
// character.
std::string identifier_error(const std::string& id) {
  return "invalid character in signature identifier '" + id + "'";
}

TEST(Signatures, ReferenceTable) {
  const std::string entry_arguments = R"([Exact(TypeVariable("K")), Exact(TypeVariable("V"))])";
  // "é" is the two UTF-8 bytes C3 A9, and its refusal names 'Ã', the character for the first byte
  // alone. A trailing index equals the length of the accepted prefix: "TT;" is 3 bytes.
  const std::vector<Case> cases = {
      ok("Ljava/lang/String;", "Class(" + kString + ")"),
      ok("La;", "Class(" + plain_class("", "a") + ")"),
      ok("Lcaf\u00e9;", "Class(" + plain_class("", "caf\u00e9") + ")"),
      ok("TT;", kTypeVarT),
      ok("[I", "Array(Base(Int))"),
      ok("[[Ljava/lang/String;", "Array(Reference(Array(Reference(Class(" + kString + ")))))"),
      ok("[TT;", "Array(Reference(" + kTypeVarT + "))"),
      ok("Ljava/util/Map<TK;TV;>.Entry<TK;TV;>;",
         R"(Class(ClassTypeSignature { package_segments: ["java", "util"], simple_class: )"
         R"(SimpleClassTypeSignature { identifier: "Map", type_arguments: )" +
             entry_arguments +
             R"( }, suffixes: [SimpleClassTypeSignature { identifier: "Entry", type_arguments: )" +
             entry_arguments + " }] })"),
      ok("Ljava/util/List<*+Ljava/lang/String;-TT;[I>;",
         R"(Class(ClassTypeSignature { package_segments: ["java", "util"], simple_class: )"
         R"(SimpleClassTypeSignature { identifier: "List", type_arguments: [Unbounded, )"
         "Extends(Class(" +
             kString + ")), Super(" + kTypeVarT + "), Exact(Array(Base(Int)))] }, suffixes: [] })"),
      err("", "unexpected end"),
      err("[", "unexpected end"),
      err("TT", "unexpected end"),
      err("Ljava/lang/String", "unexpected end"),
      err("La<", "unexpected end"),
      err("La<TT;", "unexpected end"),
      err("La.b", "unexpected end"),
      // A base type stands only as an array's component.
      err("I", "invalid reference type signature character 'I'"),
      err("La<I>;", "invalid reference type signature character 'I'"),
      err("[V", "invalid reference type signature character 'V'"),
      err("\u00e9", "invalid reference type signature character '\u00c3'"),
      err("T;", "empty signature identifier"),
      err("L;", "empty signature identifier"),
      err("Ljava//String;", "empty signature identifier"),
      err("La.;", "empty signature identifier"),
      err("La<TT;>.<TT;>;", "empty signature identifier"),
      err("Ta/b;", identifier_error("a/b")),
      err("La:b;", identifier_error("a:b")),
      // After a ".", a "/" no longer ends the name.
      err("La.b/c;", identifier_error("b/c")),
      err("Ljava/util/List<>;", "type argument list must not be empty"),
      err("Ljava/util/List<TT;>/x;", "expected ';'"),
      err("TT;X", "trailing characters at byte index 3"),
      err("La;La;", "trailing characters at byte index 3"),
  };
  // The table is checked against the public entry points for reference type signatures.
  check_table(cases, parse_reference_type_signature, is_valid_reference_type_signature);
}

TEST(Signatures, ClassTable) {
  const std::string runnable = plain_class(R"("java", "lang")", "Runnable");
  const std::string comparable_of_t =
      R"(ClassTypeSignature { package_segments: ["java", "lang"], simple_class: )"
      R"(SimpleClassTypeSignature { identifier: "Comparable", type_arguments: [Exact()" +
      kTypeVarT + ")] }, suffixes: [] }";
  // In "<K:La;V:[TK;:Lb;>Lc;", K has class bound La;, and V has class bound [TK; plus interface
  // bound Lb;. An empty class bound, as in "<T:>", shows as None.
  const std::vector<Case> cases = {
      ok("Ljava/lang/Object;",
         "ClassSignature { type_parameters: [], superclass: " + kObject + ", interfaces: [] }"),
      ok("<T:>Ljava/lang/Object;",
         R"(ClassSignature { type_parameters: [TypeParameter { identifier: "T", class_bound: )"
         "None, interface_bounds: [] }], superclass: " +
             kObject + ", interfaces: [] }"),
      ok("<T::Ljava/lang/Comparable<TT;>;>Ljava/lang/Object;Ljava/lang/Runnable;",
         R"(ClassSignature { type_parameters: [TypeParameter { identifier: "T", class_bound: )"
         "None, interface_bounds: [Class(" +
             comparable_of_t + ")] }], superclass: " + kObject + ", interfaces: [" + runnable +
             "] }"),
      ok("<K:La;V:[TK;:Lb;>Lc;",
         R"(ClassSignature { type_parameters: [TypeParameter { identifier: "K", class_bound: )"
         "Some(Class(" +
             plain_class("", "a") +
             R"()), interface_bounds: [] }, TypeParameter { identifier: "V", class_bound: )"
             R"(Some(Array(Reference(TypeVariable("K")))), interface_bounds: [Class()" +
             plain_class("", "b") + ")] }], superclass: " + plain_class("", "c") +
             ", interfaces: [] }"),
      err("", "unexpected end"),
      err("<T", "unexpected end"),
      err("<T:", "empty signature identifier"),
      err("<T:Ljava/lang/Object;", "empty signature identifier"),
      err("<>Ljava/lang/Object;", "type parameter list must not be empty"),
      // Without a ":" the name runs to the end of the text.
      err("<T>Ljava/lang/Object;", identifier_error("T>Ljava/lang/Object;")),
      // Whatever follows the superclass is read as interfaces: no separate trailing check.
      err("Ljava/lang/Object;X", "expected 'L'"),
      err("La;Lb", "unexpected end"),
  };
  check_table(cases, parse_class_signature, is_valid_class_signature);
}

TEST(Signatures, MethodTable) {
  // A V return shows as `return_type: None`. Throws accept only a class type or a type variable,
  // so "[" after "^" is refused. The trailing index 7 is the length of "()I^TE;".
  const std::vector<Case> cases = {
      ok("()V",
         "MethodSignature { type_parameters: [], parameters: [], return_type: None, throws: [] }"),
      ok("<T:Ljava/lang/Object;>(TT;I)TT;",
         R"(MethodSignature { type_parameters: [TypeParameter { identifier: "T", class_bound: )"
         "Some(Class(" +
             kObject + ")), interface_bounds: [] }], parameters: [Reference(" + kTypeVarT +
             "), Base(Int)], return_type: Some(Reference(" + kTypeVarT + ")), throws: [] }"),
      ok("()V^Ljava/io/IOException;^TE;",
         "MethodSignature { type_parameters: [], parameters: [], return_type: None, throws: "
         "[Class(" +
             plain_class(R"("java", "io")", "IOException") + R"(), TypeVariable("E")] })"),
      ok("([[IJ)[J",
         "MethodSignature { type_parameters: [], parameters: [Reference(Array(Reference(Array("
         "Base(Int))))), Base(Long)], return_type: Some(Reference(Array(Base(Long)))), "
         "throws: [] }"),
      err("", "unexpected end"),
      err("(", "unexpected end"),
      err("(I)", "unexpected end"),
      err("()V^", "unexpected end"),
      err("<T:>", "unexpected end"),
      err("V", "expected '('"),
      err("<T:>V", "expected '('"),
      err("(V)V", "invalid reference type signature character 'V'"),
      err("()[V", "invalid reference type signature character 'V'"),
      err("()V^X", "invalid throws signature character 'X'"),
      err("()V^[La;", "invalid throws signature character '['"),
      err("()VX", "trailing characters at byte index 3"),
      err("()I^TE;X", "trailing characters at byte index 7"),
  };
  check_table(cases, parse_method_signature, is_valid_method_signature);
}

TEST(Signatures, PositionalPiecesAdvanceOnlyOnSuccess) {
  const std::string_view text = "Foo/Bar<TT;>;";
  std::size_t pos = 0;
  // The identifier runs until any character of the terminator set; here it stops at '/' at index
  // 3.
  auto id = parse_identifier_at(text, pos, "/;<.");
  ASSERT_TRUE(id.has_value());
  EXPECT_EQ(*id, "Foo");
  EXPECT_EQ(pos, 3u);

  // Index 3 holds '/', not '<', so the refusal must leave `pos` where it was.
  auto refused = parse_type_arguments_at(text, pos);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind.message, "expected '<'");
  EXPECT_EQ(pos, 3u);

  // Index 7 is '<'; the arguments "TT;" and the closing '>' at index 11 are consumed, leaving
  // `pos` on the final ';' at 12.
  pos = 7;
  auto args = parse_type_arguments_at(text, pos);
  ASSERT_TRUE(args.has_value());
  EXPECT_EQ(debug_text(*args), "[Exact(" + kTypeVarT + ")]");
  EXPECT_EQ(pos, 12u);

  // From the 'T' at index 8, "TT;" yields the name "T" and `pos` ends just past the ';' at index
  // 10.
  pos = 8;
  auto var = parse_type_variable_signature_at(text, pos);
  ASSERT_TRUE(var.has_value());
  EXPECT_EQ(*var, "T");
  EXPECT_EQ(pos, 11u);
}

// L0<L0<...TT;>;>; with `depth` levels of type arguments.
std::string nested_arguments(std::size_t depth) {
  std::string out;
  for (std::size_t i = 0; i < depth; ++i) out += "L0<";
  out += "TT;";
  for (std::size_t i = 0; i < depth; ++i) out += ">;";
  return out;
}

// The levels of type arguments below `type`, walked in a loop.
std::size_t argument_depth(const ReferenceTypeSignature& type) {
  std::size_t depth = 0;
  const ReferenceTypeSignature* at = &type;
  while (const auto* cls = std::get_if<ClassTypeSignature>(&at->element)) {
    const auto& arguments = cls->simple_class.type_arguments;
    if (arguments.empty()) break;
    const auto& value = arguments[0].value;
    if (const auto* exact = std::get_if<TypeArgument::Exact>(&value)) {
      at = &exact->type;
    } else if (const auto* extends = std::get_if<TypeArgument::Extends>(&value)) {
      at = &extends->type;
    } else {
      break;
    }
    ++depth;
  }
  return depth;
}

// Type arguments nest without bound: a depth far beyond what recursion could take on any stack
// parses, copies, compares and is released; refusals are the grammar's own.
TEST(Signatures, DeepTypeArgumentsAreUnbounded) {
  constexpr std::size_t kDepth = 100000;
  {
    auto deepest = parse_reference_type_signature(nested_arguments(kDepth));
    ASSERT_TRUE(deepest.has_value()) << deepest.error().text();
    EXPECT_EQ(argument_depth(*deepest), kDepth);
    ReferenceTypeSignature copy = *deepest;
    EXPECT_EQ(argument_depth(copy), kDepth);
    EXPECT_TRUE(copy == *deepest);
    auto other = parse_reference_type_signature(nested_arguments(kDepth - 1));
    ASSERT_TRUE(other.has_value());
    // One level shallower, so the comparison must see a difference in depth.
    EXPECT_FALSE(*other == *deepest);
    // Differing only in the innermost variable.
    std::string renamed = nested_arguments(kDepth);
    // Same depth; only the single type variable at the bottom differs.
    renamed.replace(renamed.find("TT;"), 3, "TU;");
    auto unlike = parse_reference_type_signature(renamed);
    ASSERT_TRUE(unlike.has_value());
    EXPECT_FALSE(*unlike == *deepest);
    // Assigning the shallower tree replaces the deep copy, whose nodes are released here.
    copy = *other;  // the deep tree copy held is released
    EXPECT_TRUE(copy == *other);
  }
  // Through wildcards, inner classes, type parameters, parameters and throws.
  std::string wild;
  // Each repetition opens two argument levels: La< with an unbounded argument and an Extends bound
  // of Lb.C, whose own argument list opens with a Super bound. The ">;>;" closes both, so kDepth /
  // 10 repetitions nest 2 * kDepth / 10 levels.
  for (std::size_t i = 0; i < kDepth / 10; ++i) wild += "La<*+Lb.C<-";
  wild += "TT;";
  for (std::size_t i = 0; i < kDepth / 10; ++i) wild += ">;>;";
  EXPECT_TRUE(parse_reference_type_signature(wild).has_value());
  // `wild` serves as the parameter's class bound, the superclass and one interface.
  EXPECT_TRUE(parse_class_signature("<T:" + wild + ">" + wild + wild).has_value());
  EXPECT_TRUE(parse_method_signature("(" + wild + ")" + wild + "^" + wild).has_value());
  EXPECT_TRUE(is_valid_reference_type_signature(wild));
  EXPECT_TRUE(is_valid_class_signature("<T:" + wild + ">" + wild + wild));
  EXPECT_TRUE(is_valid_method_signature("(" + wild + ")" + wild + "^" + wild));
  // Index 2 is the '<' of "La<". Parsing ends past the '>' at index wild.size() + 3, so `pos`
  // lands on the closing ';'.
  std::size_t pos = 2;
  auto arguments = parse_type_arguments_at("La<" + wild + ">;", pos);
  ASSERT_TRUE(arguments.has_value()) << arguments.error().text();
  EXPECT_EQ(pos, wild.size() + 4);
  // Converting to a plain vector copies every deep argument, and the copy must compare equal to
  // the original.
  EXPECT_EQ(std::vector<TypeArgument>(*arguments), *arguments);

  // Deep input that breaks the grammar fails with the grammar's texts.
  std::string open;
  // Each "La<+" opens a class and an Extends argument that the text never closes.
  for (std::size_t i = 0; i < kDepth; ++i) open += "La<+";
  const std::vector<Case> refused = {
      err(open, "unexpected end"),
      err(open + "TT;>;", "unexpected end"),
      err(open + "La<>;", "type argument list must not be empty"),
      err(open + "La;>x", "expected ';'"),
      err(nested_arguments(kDepth) + "x",
          "trailing characters at byte index " + std::to_string(5 * kDepth + 3)),
  };
  check_table(
      refused, [](const std::string& text) { return parse_reference_type_signature(text); },
      [](const std::string& text) { return is_valid_reference_type_signature(text); });
  // The class and method parsers reach the same refusal through a parameter bound and a throws
  // clause.
  EXPECT_EQ(parse_class_signature("<T:" + open).error().kind.message, "unexpected end");
  EXPECT_EQ(parse_method_signature("()V^" + open).error().kind.message, "unexpected end");
}

TEST(Signatures, DeepArraysAreUnbounded) {
  constexpr std::size_t kDepth = 100000;
  const std::string brackets(kDepth, '[');

  auto reference = parse_reference_type_signature(brackets + "TT;");
  ASSERT_TRUE(reference.has_value());
  // All leading brackets are counted into `dimensions`, one per bracket.
  EXPECT_EQ(reference->dimensions, kDepth);
  std::string expected;
  for (std::size_t i = 0; i < kDepth; ++i) expected += "Array(Reference(";
  // The debug text still nests one Array(Reference( per dimension, so two closing parentheses per
  // level.
  expected += kTypeVarT + std::string(2 * kDepth, ')');
  EXPECT_EQ(debug_text(*reference), expected);

  // Deep brackets appear in a parameter, in the return type, and inside a type argument ahead of a
  // base type.
  auto method = parse_method_signature("(" + brackets + "I)" + brackets + "La<" + brackets + "J>;");
  ASSERT_TRUE(method.has_value());
  ASSERT_EQ(method->parameters.size(), 1u);
  EXPECT_EQ(std::get<ReferenceTypeSignature>(method->parameters[0].value).dimensions, kDepth);

  // Brackets alone run out of input. A V after them is refused because V cannot be an array's
  // component.
  EXPECT_EQ(parse_reference_type_signature(brackets).error().kind.message, "unexpected end");
  EXPECT_EQ(parse_reference_type_signature(brackets + "V").error().kind.message,
            "invalid reference type signature character 'V'");
}

}  // namespace
