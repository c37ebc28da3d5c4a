// Matcher trees: text forms, compiled evaluation over hand-built and lifted code,
// patterns through the full-match wrapping, and trees far deeper than any stack.
#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <string>
#include <vector>

#include "engine/base/quote.hpp"
#include "engine/model/lift.hpp"
#include "engine/model/model.hpp"
#include "engine/transform/matcher_spec.hpp"
#include "engine/transform/regex.hpp"
#include "tests/support/corpus.hpp"

using namespace quorvane::engine;
using namespace quorvane::engine::model;
using namespace quorvane::engine::transform;

namespace {

using CM = ClassMatcherSpec;
using FM = FieldMatcherSpec;
using MM = MethodMatcherSpec;
using IM = InsnMatcherSpec;

// Each row pairs the printed text of a spec with the exact string expected. Access masks print as
// four lowercase hex digits, so 0x21 becomes 0x0021, while opcodes keep two uppercase digits, as
// in 0x0A. An empty And and an empty Or both print as "()". A run of Nots prints as adjacent
// tildes with no parentheses, and names are quoted with backslash escapes.
TEST(MatcherText, FixedForms) {
  struct Row {
    std::string got;
    std::string expected;
  };
  // The name built with an explicit length of 10 keeps its embedded NUL byte, which the
  // pointer-only string constructor would stop at. The expected text shows that byte escaped as
  // \0.
  const std::vector<Row> rows = {
      {to_text(CM::AccessAll{0x0002}), "class_access(0x0002)"},
      {to_text(CM::AccessAny{0x0002}), "class_access_any(0x0002)"},
      {to_text(CM::AccessAll{0x21}), "class_access(0x0021)"},
      {to_text(CM::AccessAll{0xFFFF}), "class_access(0xffff)"},
      {to_text(CM::And{}), "()"},
      {to_text(CM::Or{}), "()"},
      {to_text(IM::OpcodeAny{}), "insn_opcode_any([])"},
      {to_text(IM::OpcodeAny{{182, 183}}), "insn_opcode_any([182, 183])"},
      {to_text(IM::Opcode{0xB6}), "insn_opcode(0xB6)"},
      {to_text(IM::Opcode{0x0A}), "insn_opcode(0x0A)"},
      {to_text(IM::VarSlot{3}), "insn_var_slot(3)"},
      {to_text(IM::Not{IM(IM::Not{IM::Any{}})}), "~~any()"},
      {to_text(MM::Not{MM::And{{MM::Any{}, MM::HasCode{}}}}), "~(any() & has_code())"},
      {to_text(IM::And{{IM::Or{{IM::IsLdc{}, IM::IsVar{}}}, IM::IsLabel{}}}),
       "((insn_is_ldc() | insn_is_var()) & insn_is_label())"},
      {to_text(IM::Field{"a/B", "f", "I"}), R"(insn_field("a/B", "f", "I"))"},
      {to_text(IM::Method{"a/B", "m", "()V"}), R"(insn_method("a/B", "m", "()V"))"},
      {to_text(CM::Named{"say \"hi\"\\"}), R"(class_named("say \"hi\"\\"))"},
      {to_text(CM::Named{std::string("a\tb\r\n\0c'é", 10)}), R"(class_named("a\tb\r\n\0c'é"))"},
      {to_text(CM::Named{"\xC2\xA0 e\xCC\x81 \xE2\x80\x8B \xEE\x80\x80"}),
       R"(class_named("\u{a0} e\u{301} \u{200b} \u{e000}"))"},
      {to_text(CM::Named{"\xFF"}), R"(class_named("\u{fffd}"))"},
      {to_text(CM::Version{52}), "class_version(52)"},
      {to_text(FM::DescriptorMatches{"a.*"}), R"(field_descriptor_matches("a.*"))"},
      {to_text(MM::Returns{"V"}), R"(method_returns("V"))"},
      {to_text(FM::Any{}), "any()"},
  };
  // The rows carry no label, but gtest prints both strings on a mismatch, so the failing row shows
  // by its values.
  for (const Row& row : rows) EXPECT_EQ(row.got, row.expected);
}

// Assigning a new value to the source after copying must leave the copy's text unchanged, so
// nothing a copy prints depends on later changes to the value it came from.
TEST(MatcherText, CopiesAreIndependentValues) {
  IM a = IM::And{{IM::IsLdc{}, IM::Not{IM::IsVar{}}}};
  const IM copy = a;
  a = IM::Any{};
  EXPECT_EQ(to_text(copy), "(insn_is_ldc() & ~insn_is_var())");
  EXPECT_EQ(to_text(a), "any()");
}

// The measured length is that of the printed text, leaves with escapes, shared nodes and Not
// runs included; a tree whose text is beyond any memory measures at once, saturated.
TEST(MatcherText, LengthMeasuredWithoutPrinting) {
  // One Child object is referenced from several parents below, so the measure must count a shared
  // node once for each place it is printed. Its string holds characters that print escaped, so
  // escape lengths are counted too.
  const Child<IM> shared_leaf(IM::LdcString{"\"\t\xC2\xA0"});
  const Child<IM> shared_not(IM::Not{IM::Not{shared_leaf}});
  // Each round makes pair = (doubled | ~doubled) and then doubled = (pair & pair), with both
  // operands the same Child. The node count grows by a constant per round, while the printed text
  // grows at least fourfold.
  IM doubled = IM::IsVar{};
  for (int i = 0; i < 6; ++i) {
    const Child<IM> pair(IM::Or{{Child<IM>(doubled), IM::Not{doubled}}});
    doubled = IM::And{{pair, pair}};
  }
  struct Row {
    const char* what;
    std::uint64_t measured;
    std::string text;
  };
  // The measured length and the printed text come from the same spec, so every row compares
  // text_length with the real size.
  const auto row = [](const char* what, const auto& spec) {
    return Row{what, text_length(spec), to_text(spec)};
  };
  const std::vector<Row> rows = {
      row("leaf", CM::Named{"say \"hi\"\\"}),
      row("empty and", FM::And{}),
      row("empty or under not", MM::Not{MM::Or{}}),
      row("opcode list", IM::OpcodeAny{{182, 183}}),
      row("shared leaf and not run", IM::Or{{shared_not, IM::Not{shared_not}, shared_leaf}}),
      row("not runs around a shared not", IM::Not{IM::Not{IM::And{{shared_not, shared_not}}}}),
      row("doubled six times", doubled),
  };
  for (const Row& r : rows) EXPECT_EQ(r.measured, r.text.size()) << r.what << ": " << r.text;

  // Rounds 6 to 59 continue the doubling to 60 rounds in all. Each round at least quadruples the
  // text, so it passes 4^60 = 2^120 characters, beyond the uint64 range, and the measure must
  // saturate at its maximum.
  for (int i = 6; i < 60; ++i) {
    const Child<IM> pair(IM::Or{{Child<IM>(doubled), IM::Not{doubled}}});
    doubled = IM::And{{pair, pair}};
  }
  // The time bound shows the length is measured over shared nodes, not by expanding the tree,
  // which could never finish.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(text_length(doubled), std::numeric_limits<std::uint64_t>::max());
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
}

// Builds a class a/Foo extending java/lang/Object and implementing Runnable, with the given access
// flags and major version. The minor version is fixed at 3, so the rows can show that Version
// compares the major version alone.
ClassModel make_class(std::uint16_t access, std::uint16_t major) {
  ClassModel c;
  c.name = "a/Foo";
  c.super_name = "java/lang/Object";
  c.interfaces = {"java/lang/Runnable"};
  c.access_flags = access;
  c.version = {major, 3};
  return c;
}

// c has access 0x0031 and plain has 0x0020. AccessAll{0x0021} on c holds because 0x31 & 0x21 =
// 0x21, but on plain it fails, since 0x20 & 0x21 = 0x20. AccessAny{0x0021} on plain holds through
// bit 0x20. Bit 0x0002 is not in 0x31, yet AccessAll{0x0002} holds and AccessAny{0x0002} fails. An
// empty And is true and an empty Or is false.
TEST(CompiledClassMatcher, VariantsMasksAndComposites) {
  const ClassModel c = make_class(0x0031, 52);
  const ClassModel plain = make_class(0x0020, 52);
  ClassModel no_super = c;
  no_super.super_name.reset();
  struct Row {
    const char* what;
    CM spec;
    const ClassModel& target;
    bool expected;
  };
  const std::vector<Row> rows = {
      {"access all outside mask", CM::AccessAll{0x0002}, c, true},
      {"access any outside mask", CM::AccessAny{0x0002}, c, false},
      {"access all 0x21 on 0x31", CM::AccessAll{0x0021}, c, true},
      {"access all 0x21 on 0x20", CM::AccessAll{0x0021}, plain, false},
      {"access any 0x21 on 0x20", CM::AccessAny{0x0021}, plain, true},
      {"package private", CM::IsPackagePrivate{}, plain, true},
      {"public", CM::IsPackagePrivate{}, c, false},
      {"extends", CM::Extends{"java/lang/Object"}, c, true},
      {"extends without super", CM::Extends{"java/lang/Object"}, no_super, false},
      {"implements", CM::Implements{"java/lang/Runnable"}, c, true},
      {"version ignores minor", CM::Version{52}, c, true},
      {"at least", CM::VersionAtLeast{52}, c, true},
      {"below", CM::VersionBelow{52}, c, false},
      {"named", CM::Named{"a/Foo"}, c, true},
      {"named is exact", CM::Named{"a/foo"}, c, false},
      {"empty and", CM::And{}, c, true},
      {"empty or", CM::Or{}, c, false},
      {"not not any", CM::Not{CM(CM::Not{CM::Any{}})}, c, true},
      {"or short", CM::Or{{CM::Named{"x"}, CM::Version{52}}}, c, true},
      {"and", CM::And{{CM::Named{"a/Foo"}, CM::Not{CM::Version{52}}}}, c, false},
  };
  // value() assumes every spec in the table compiles, since none of them holds a pattern.
  for (const Row& row : rows) {
    EXPECT_EQ(CompiledClassMatcher::from_spec(row.spec).value().matches(row.target), row.expected)
        << row.what << ": " << to_text(row.spec);
  }
}

// f has access 0x000A, which includes bit 0x0002, so IsPackagePrivate fails on it. "[IJ]" matches
// the whole descriptor "I", while "coun" is refused on "count" because patterns must match the
// full text.
TEST(CompiledMemberMatchers, FieldsAndMethods) {
  FieldModel f{0x000A, "count", "I", {}};
  EXPECT_TRUE(CompiledFieldMatcher::from_spec(FM::AccessAll{0xFFFF & 0x000A}).value().matches(f));
  EXPECT_FALSE(CompiledFieldMatcher::from_spec(FM::IsPackagePrivate{}).value().matches(f));
  EXPECT_TRUE(CompiledFieldMatcher::from_spec(FM::DescriptorMatches{"[IJ]"}).value().matches(f));
  EXPECT_FALSE(CompiledFieldMatcher::from_spec(FM::NameMatches{"coun"}).value().matches(f));

  // m has an empty code model and s has none. prebuilt copies m and then gets prebuilt code bytes,
  // and the HasCode row expects false for it. Returns compares the text after the closing
  // parenthesis, so "[I" matches s's descriptor "(Ljava/lang/String;)[I".
  MethodModel m = MethodModel::make(0x0001, "run", "()V", CodeModel{}, {});
  MethodModel s = MethodModel::make(0x0008, "<clinit>", "(Ljava/lang/String;)[I", std::nullopt, {});
  MethodModel prebuilt = m;
  prebuilt.set_prebuilt_code_bytes({0, 0});
  struct Row {
    MM spec;
    const MethodModel& target;
    bool expected;
  };
  const std::vector<Row> rows = {
      {MM::Returns{"V"}, m, true},
      {MM::Returns{"Ljava/lang/Void;"}, m, false},
      {MM::Returns{"[I"}, s, true},
      {MM::HasCode{}, m, true},
      {MM::HasCode{}, s, false},
      {MM::HasCode{}, prebuilt, false},
      {MM::IsStaticInitializer{}, s, true},
      {MM::IsConstructor{}, s, false},
      {MM::AccessAny{0x0008}, s, true},
      {MM::DescriptorMatches{R"(\(.*\)V)"}, m, true},
  };
  // As before, value() assumes each spec compiles, since none of these patterns is malformed.
  for (const Row& row : rows) {
    EXPECT_EQ(CompiledMethodMatcher::from_spec(row.spec).value().matches(row.target), row.expected)
        << to_text(row.spec) << " on " << row.target.name << row.target.descriptor;
  }
  MethodModel bare = m;
  bare.descriptor = "V";  // no parenthesis: compared whole
  EXPECT_TRUE(CompiledMethodMatcher::from_spec(MM::Returns{"V"}).value().matches(bare));
}

// Patterns are wrapped so that they must match the whole text: "Foo" is refused on "FooBar" but
// accepted on "Foo".
TEST(Patterns, FullMatchThroughTheWrapping) {
  const auto matches = [](const char* pattern, const char* text) {
    auto re = fullmatch_regex(pattern);
    EXPECT_TRUE(re.has_value()) << pattern;
    return re && re->matches(text);
  };
  EXPECT_FALSE(matches("Foo", "FooBar"));
  EXPECT_TRUE(matches("Foo|Bar", "Bar"));
  EXPECT_TRUE(matches("", ""));
  EXPECT_TRUE(matches("a.*", "abc"));
  // "^(?:a)|(b)$": the anchors split between the branches.
  EXPECT_TRUE(matches("a)|(b", "ax"));
  // "xb" matches through the second branch, b followed by the end anchor. "xa" fails both
  // branches: the first needs an a at the start, and the second needs a b at the end.
  EXPECT_TRUE(matches("a)|(b", "xb"));
  EXPECT_FALSE(matches("a)|(b", "xa"));
  EXPECT_EQ(wrap_fullmatch_pattern("a)|(b"), "^(?:a)|(b)$");

  // The wrapped form compiles even though the raw pattern has parentheses that look unbalanced.
  EXPECT_TRUE(fullmatch_regex("a)|(b").has_value());
  // Refusing a pattern prints nothing: the error comes back as a value only.
  testing::internal::CaptureStderr();
  EXPECT_FALSE(fullmatch_regex("(").has_value());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  // Each refused pattern gives kind InvalidSymbolicModel with offset 0, and a message of this
  // prefix followed by some detail. The list includes a lookahead and a backreference, which RE2
  // does not support.
  constexpr std::string_view kPrefix = "invalid regex pattern: ";
  for (const char* bad : {"(", "[", "a{2,1}", "(?=x)", R"((a)\1)", "*"}) {
    const auto re = fullmatch_regex(bad);
    ASSERT_FALSE(re.has_value()) << bad;
    EXPECT_EQ(re.error().kind.code, EngineErrorKind::InvalidSymbolicModel) << bad;
    EXPECT_EQ(re.error().offset, 0u) << bad;
    EXPECT_TRUE(re.error().kind.message.starts_with(kPrefix)) << re.error().kind.message;
    EXPECT_GT(re.error().kind.message.size(), kPrefix.size()) << bad;
  }
}

// Patterns past RE2's limits are refused before RE2 sees them, so it never writes to stderr;
// nesting is counted as RE2 reads it, outside classes and quotes, the wrapping group included.
TEST(Patterns, BeyondTheEngineLimitsRefusedSilently) {
  // repeat joins n copies of a unit, and nested(d) puts d opening parentheses, then "a", then d
  // closing ones.
  const auto repeat = [](std::string_view unit, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += unit;
    return out;
  };
  const auto nested = [&](std::size_t depth) {
    return repeat("(", depth) + "a" + repeat(")", depth);
  };
  struct Row {
    const char* what;
    std::string pattern;
    const char* refusal;  // "" when accepted
  };
  // The wrapping adds one group, so 999 user groups nest 1000 deep and are accepted, while 1000
  // user groups reach 1001 and are refused. Parentheses inside classes, in \Q…\E quotes or escaped
  // are not counted. A 3,000,000-character literal is accepted while 1,100,000 dots are refused,
  // so size is not judged by raw length.
  const std::vector<Row> rows = {
      {"999 groups", nested(999), ""},
      {"1000 groups", nested(1000), "invalid regex pattern: nesting too deep"},
      {"a million groups", nested(1'000'000), "invalid regex pattern: nesting too deep"},
      {"parens in classes", "[(][^(][]()][[:alpha:](]" + nested(999) + "[)]", ""},
      {"parens quoted", "\\Q" + repeat("(", 5000) + "\\E" + nested(999), ""},
      {"escaped parens", repeat("\\(", 5000), ""},
      {"a million dots", repeat(".", 1'100'000), "invalid regex pattern: pattern too large"},
      {"a million branches", repeat("a|", 1'000'000), "invalid regex pattern: pattern too large"},
      {"long literal", repeat("abc", 1'000'000), ""},
  };
  // Every row must leave stderr empty, whether accepted or refused. The message is compared with
  // the expected refusal, and an accepted pattern yields the empty string.
  for (const Row& row : rows) {
    testing::internal::CaptureStderr();
    const auto re = fullmatch_regex(row.pattern);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << row.what;
    EXPECT_EQ(re ? std::string() : re.error().kind.message, row.refusal) << row.what;
  }
}

// The error compiling a spec fails with, or "" when it compiles.
template <class Compiled, class Spec>
std::string refusal(const Spec& spec) {
  const auto compiled = Compiled::from_spec(spec);
  return compiled ? std::string() : compiled.error().text();
}

// Every row expects exactly the error text a bare "(" gives, wherever the bad pattern sits. That
// includes under a Not, after an Any that already holds in an And, and after HasCode in an Or, so
// compiling visits every pattern and never stops at a branch that decides.
TEST(Patterns, OneThatDoesNotCompileFailsTheWholeSpec) {
  const std::string bad = "(";
  const std::string expected = fullmatch_regex(bad).error().text();
  struct Row {
    const char* what;
    std::string got;
  };
  const std::vector<Row> rows = {
      {"class name", refusal<CompiledClassMatcher>(CM::NameMatches{bad})},
      {"field name under not", refusal<CompiledFieldMatcher>(FM::Not{FM::NameMatches{bad}})},
      {"field descriptor after a match",
       refusal<CompiledFieldMatcher>(FM::And{{FM::Any{}, FM::DescriptorMatches{bad}}})},
      {"method name in or",
       refusal<CompiledMethodMatcher>(MM::Or{{MM::HasCode{}, MM::NameMatches{bad}}})},
      {"method descriptor", refusal<CompiledMethodMatcher>(MM::DescriptorMatches{bad})},
      {"insn field owner", refusal<CompiledInsnMatcher>(IM::FieldOwnerMatches{bad})},
      {"insn method owner", refusal<CompiledInsnMatcher>(IM::MethodOwnerMatches{bad})},
      {"insn method name", refusal<CompiledInsnMatcher>(IM::MethodNameMatches{bad})},
  };
  for (const Row& row : rows) EXPECT_EQ(row.got, expected) << row.what;
  // The predicate form returned by compile_insn_matcher refuses the same spec with the same text.
  const auto predicate = compile_insn_matcher(IM::Not{IM::MethodNameMatches{bad}});
  ASSERT_FALSE(predicate.has_value());
  EXPECT_EQ(predicate.error().text(), expected);
}

// One item of every kind.
std::vector<CodeItem> every_kind() {
  // One label serves as the target of the branch and both switches. The goto appears twice, once
  // raw with an offset and once as item::Branch, so the rows can tell the two forms apart.
  const Label target = Label::fresh();
  return {
      target,
      raw::Instruction(raw::insn::Simple{0xB1, 0}),     // return
      raw::Instruction(raw::insn::Simple{0xBF, 0}),     // athrow
      raw::Instruction(raw::insn::Branch{0xA7, 0, 3}),  // goto, raw
      raw::Instruction(raw::insn::IInc{0, 1, 1}),
      item::Field{"a/B", "f", "I", 0xB4},
      item::Method{"a/B", "m", "()V", 0xB6, false},
      item::InterfaceMethod{"a/I", "m", "()V"},
      item::Type{0xBB, "a/B"},
      item::Var{0x15, 2},
      item::IInc{2, 1},
      item::Ldc{LdcValue{ldc::String{"s"}}},
      item::Ldc{LdcValue{ldc::Long{7}}},
      item::InvokeDynamic{0, "m", "()V"},
      item::MultiANewArray{"[[I", 2},
      item::Branch{0xA7, target},
      item::LookupSwitch{target, {}},
      item::TableSwitch{target, 0, 0, {target}},
  };
}

// Which items of every_kind() a spec matches, as a string of 0 and 1.
std::string hits(const IM& spec) {
  // value() assumes the spec compiles, and the output has one character per item, in the order of
  // every_kind().
  const CompiledInsnMatcher m = CompiledInsnMatcher::from_spec(spec).value();
  std::string out;
  for (const CodeItem& item : every_kind()) out += m.matches(item) ? '1' : '0';
  return out;
}

TEST(CompiledInsnMatcher, EveryKindOfItem) {
  //                                                  L r a g i F M I T V i l l d M B S T
  EXPECT_EQ(hits(IM::Any{}), "111111111111111111");
  // Opcodes 0x12 and 0x13 both hit the string ldc and the long ldc alike. Opcode 0x84 hits both
  // forms of iinc, and 0xA7 hits both forms of goto.
  EXPECT_EQ(hits(IM::Opcode{0x13}), "000000000001100000");
  EXPECT_EQ(hits(IM::Opcode{0x12}), "000000000001100000");
  EXPECT_EQ(hits(IM::Opcode{0x84}), "000010000010000000");
  EXPECT_EQ(hits(IM::Opcode{0xA7}), "000100000000000100");
  EXPECT_EQ(hits(IM::Opcode{0xB9}), "000000010000000000");
  // Invokedynamic, multianewarray and the two switches are reached through the opcodes listed
  // here.
  EXPECT_EQ(hits(IM::OpcodeAny{{0xBA, 0xC5, 0xAB, 0xAA}}), "000000000000011011");
  EXPECT_EQ(hits(IM::OpcodeAny{}), "000000000000000000");
  // IsReturn hits return but not athrow. IsBranch hits the item branch and both switches but not
  // the raw goto.
  EXPECT_EQ(hits(IM::IsReturn{}), "010000000000000000");
  EXPECT_EQ(hits(IM::IsBranch{}), "000000000000000111");
  EXPECT_EQ(hits(IM::IsLabel{}), "100000000000000000");
  // Method calls are the virtual call, the interface call and invokedynamic. MethodOwner{"a/B"}
  // hits only the virtual call, since the other two have a different owner or none.
  EXPECT_EQ(hits(IM::IsMethodCall{}), "000000110000010000");
  EXPECT_EQ(hits(IM::IsFieldAccess{}), "000001000000000000");
  EXPECT_EQ(hits(IM::MethodNamed{"m"}), "000000110000010000");
  EXPECT_EQ(hits(IM::MethodDescriptor{"()V"}), "000000110000010000");
  EXPECT_EQ(hits(IM::MethodNameMatches{"m|x"}), "000000110000010000");
  EXPECT_EQ(hits(IM::MethodOwner{"a/B"}), "000000100000000000");
  EXPECT_EQ(hits(IM::MethodOwnerMatches{"a/."}), "000000110000000000");
  EXPECT_EQ(hits(IM::Method{"a/I", "m", "()V"}), "000000010000000000");
  EXPECT_EQ(hits(IM::Field{"a/B", "f", "I"}), "000001000000000000");
  EXPECT_EQ(hits(IM::FieldOwnerMatches{"a/B"}), "000001000000000000");
  // TypeDescriptor compares the multianewarray descriptor "[[I" as well as the internal name of
  // the new instruction.
  EXPECT_EQ(hits(IM::TypeDescriptor{"[[I"}), "000000000000001000");
  EXPECT_EQ(hits(IM::TypeDescriptor{"a/B"}), "000000001000000000");
  EXPECT_EQ(hits(IM::LdcString{"s"}), "000000000001000000");
  EXPECT_EQ(hits(IM::VarSlot{2}), "000000000100000000");
  EXPECT_EQ(hits(IM::Not{IM::IsLabel{}}), "011111111111111111");
}

// Remembered answers of shared nodes belong to one item only: the item before never decides.
TEST(CompiledInsnMatcher, SharedNodesAnswerEachItemAfresh) {
  // The tree is (first & ~is_ldc & second) | is_label, where first and second are one Child when
  // share is set and two equal copies otherwise. For the ldc items, first is true but ~is_ldc is
  // false, so a remembered answer from an earlier item must not leak into a later one.
  const auto make = [](bool share) {
    const IM var_or_ldc = IM::Or{{IM::IsVar{}, IM::IsLdc{}}};
    const Child<IM> once(var_or_ldc);
    const Child<IM> first = share ? once : Child<IM>(var_or_ldc);
    const Child<IM> second = share ? once : Child<IM>(var_or_ldc);
    return IM::Or{{IM::And{{first, IM::Not{IM::IsLdc{}}, second}}, IM::IsLabel{}}};
  };
  // shared_nodes confirms the compiled form noticed the sharing, so the shared path is what gets
  // exercised.
  ASSERT_TRUE(CompiledInsnMatcher::from_spec(make(true)).value().flat().shared_nodes);
  EXPECT_EQ(hits(make(true)), hits(make(false)));
  // Only the label and the Var item in slot 2 match: the label through is_label, and the Var
  // through both Or branches, since it is not an ldc.
  EXPECT_EQ(hits(make(true)), "100000000100000000");
}

TEST(CompiledInsnMatcher, SharedPredicateForCodeEdits) {
  // The predicate carries the name "compiled_insn_matcher", and a copy of it still evaluates
  // items.
  const Matcher m = compile_insn_matcher(IM::IsLdc{}).value();
  EXPECT_EQ(m.name(), "compiled_insn_matcher");
  const Matcher copy = m;
  EXPECT_TRUE(copy(item::Ldc{LdcValue{ldc::Int{1}}}));
  EXPECT_FALSE(copy(Label::fresh()));
}

// Over real code: javac's Hello and all of java.base.
TEST(CompiledInsnMatcher, LiftedCode) {
  QV_REQUIRE_JDK();
  // javac compiles string concatenation in Hello into exactly one invokedynamic named
  // makeConcatWithConstants. MethodOwner never matches it, just as the invokedynamic column in
  // EveryKindOfItem shows.
  const auto hello = quorvane::test::fixture_class("basic/fixtures/Hello");
  ASSERT_TRUE(hello.has_value());
  const auto model = ClassModel::from_bytes(hello->bytes);
  ASSERT_TRUE(model.has_value()) << model.error().text();
  const auto named =
      CompiledInsnMatcher::from_spec(IM::MethodNamed{"makeConcatWithConstants"}).value();
  const auto owned =
      CompiledInsnMatcher::from_spec(IM::MethodOwner{"java/lang/invoke/StringConcatFactory"})
          .value();
  std::size_t indy = 0;
  for (const MethodModel& method : model->methods) {
    if (!method.code) continue;
    for (const CodeItem& item : method.code->instructions) {
      if (named.matches(item)) {
        EXPECT_TRUE(std::holds_alternative<item::InvokeDynamic>(item));
        ++indy;
      }
      EXPECT_FALSE(owned.matches(item));
    }
  }
  EXPECT_EQ(indy, 1u);

  // Over every class of java.base that lifts, Opcode{0x13} must hit exactly the Ldc items, and no
  // Raw item may count as a branch. The lower bounds prove the scan covered a real body of code.
  const auto ldc = CompiledInsnMatcher::from_spec(IM::Opcode{0x13}).value();
  const auto branch = CompiledInsnMatcher::from_spec(IM::IsBranch{}).value();
  std::size_t ldc_items = 0, branches = 0, classes = 0;
  for (const auto& cls : quorvane::test::java_base_classes()) {
    const auto lifted = ClassModel::from_bytes(cls.bytes);
    if (!lifted) continue;  // a few hold texts that do not decode
    ++classes;
    for (const MethodModel& method : lifted->methods) {
      if (!method.code) continue;
      for (const CodeItem& item : method.code->instructions) {
        const bool is_ldc = std::holds_alternative<item::Ldc>(item);
        ASSERT_EQ(ldc.matches(item), is_ldc) << cls.name << " " << method.name;
        ldc_items += is_ldc;
        const bool b = branch.matches(item);
        ASSERT_FALSE(b && std::holds_alternative<item::Raw>(item)) << cls.name;
        branches += b;
      }
    }
  }
  EXPECT_GT(classes, 1000u);
  EXPECT_GT(ldc_items, 10000u);
  EXPECT_GT(branches, 10000u);
}

// Trees far deeper than a stack: built, copied, printed, compiled, evaluated, dropped.
TEST(DeepMatchers, MillionLevelNotChain) {
  // A chain of one million Nots over one leaf. Building, copying, printing, compiling, matching
  // and destroying it must all avoid deep recursion.
  constexpr std::size_t kDepth = 1'000'000;
  IM spec = IM::IsLdc{};
  for (std::size_t i = 0; i < kDepth; ++i) spec = IM::Not{std::move(spec)};
  const IM copy = spec;
  const std::string text = to_text(copy);
  // The text has one tilde per Not followed by the leaf text, so its length is kDepth + 13.
  ASSERT_EQ(text.size(), kDepth + std::string("insn_is_ldc()").size());
  EXPECT_EQ(text.substr(kDepth - 2), "~~insn_is_ldc()");
  const auto compiled = CompiledInsnMatcher::from_spec(spec).value();
  EXPECT_TRUE(compiled.matches(item::Ldc{LdcValue{ldc::Int{1}}}));  // even count
  EXPECT_FALSE(compiled.matches(Label::fresh()));
  // Reassigning spec destroys the million-level tree while copy still holds it.
  spec = IM::Any{};
}

TEST(DeepMatchers, AlternatingAndOrChain) {
  constexpr std::size_t kDepth = 300'000;
  // m = (m | is_label) & is_ldc, nested to kDepth levels of each.
  CM spec = CM::Named{"a/Foo"};
  // Each round wraps the current spec as ((spec | class_named("x")) & ~class_version(1)).
  for (std::size_t i = 0; i < kDepth; ++i) {
    spec = CM::And{{CM::Or{{std::move(spec), CM::Named{"x"}}}, CM::Not{CM::Version{1}}}};
  }
  const std::string text = to_text(spec);
  EXPECT_EQ(text.substr(0, 3), "(((");
  EXPECT_TRUE(text.ends_with(" | class_named(\"x\")) & ~class_version(1))")) << text.substr(0, 80);
  const auto compiled = CompiledClassMatcher::from_spec(spec).value();
  // make_class(1, 52) is named a/Foo with major version 52, so every ~class_version(1) holds and
  // the innermost name matches. Renamed a/Bar, no Or at any level holds.
  EXPECT_TRUE(compiled.matches(make_class(1, 52)));
  ClassModel other = make_class(1, 52);
  other.name = "a/Bar";
  EXPECT_FALSE(compiled.matches(other));
  // The copy must stay valid and still match after the original tree is replaced and dropped.
  CM copy = spec;
  spec = CM::Any{};
  EXPECT_TRUE(CompiledClassMatcher::from_spec(copy).value().matches(make_class(1, 52)));
}

// Shared subtrees are compiled once and evaluated once per target, so a tree whose expanded
// form has 2^60 leaves still answers at once.
TEST(DeepMatchers, SharedSubtreesStayLinear) {
  // Each round refers to the previous spec four times through two shared pairs. The flat form must
  // stay under 400 nodes for 60 rounds, about six per round.
  IM spec = IM::IsVar{};
  for (int i = 0; i < 60; ++i) {
    const IM pair = IM::Or{{spec, IM::Not{spec}}};  // shares spec twice
    spec = IM::And{{pair, pair}};
  }
  const auto start = std::chrono::steady_clock::now();
  const auto compiled = CompiledInsnMatcher::from_spec(spec).value();
  // Every pair is x | ~x, which is true for any item, so the whole tree is true for the label and
  // the Var alike.
  EXPECT_TRUE(compiled.matches(Label::fresh()));
  EXPECT_TRUE(compiled.matches(item::Var{0x15, 1}));
  EXPECT_LT(compiled.flat().nodes.size(), 400u);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

// Evaluation costs the nodes it visits: the first leaf decides each item here, whatever the
// size of the shared subtree behind it.
TEST(DeepMatchers, SharedSubtreeBehindADecidingLeaf) {
  // The Or has 600,002 children, the last two one shared IsLdc. For a Var item, IsLabel is false
  // and decides the And, so the Or is never visited.
  std::vector<Child<IM>> leaves;
  for (int i = 0; i < 600'000; ++i) leaves.emplace_back(IM::VarSlot{static_cast<std::uint16_t>(i)});
  const Child<IM> shared(IM::IsLdc{});
  leaves.push_back(shared);
  leaves.push_back(shared);
  const IM spec = IM::And{{IM::IsLabel{}, IM::Or{std::move(leaves)}}};
  const auto compiled = CompiledInsnMatcher::from_spec(spec).value();
  // Sharing is present, yet a million evaluations within two seconds show the per-item cost does
  // not grow with the Or's size.
  ASSERT_TRUE(compiled.flat().shared_nodes);
  const CodeItem var = item::Var{0x15, 1};
  const auto start = std::chrono::steady_clock::now();
  std::size_t hits = 0;
  for (int i = 0; i < 1'000'000; ++i) hits += compiled.matches(var);
  EXPECT_EQ(hits, 0u);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

}  // namespace
