// Class and code transforms: text forms, their effect on hand-built and javac-compiled
// classes, bodies they do not change left unwritten, and sequences far deeper than a stack.
// Code lists are spelled as letters: each letter is a load of that slot, 'L' one label.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "engine/model/lift.hpp"
#include "engine/model/model.hpp"
#include "engine/transform/transform_spec.hpp"
#include "tests/engine/support/code_letters.hpp"
#include "tests/support/corpus.hpp"

using namespace quorvane::engine;
using namespace quorvane::engine::model;
using namespace quorvane::engine::transform;

namespace {

using CT = ClassTransformSpec;
using XT = CodeTransformSpec;
using IM = InsnMatcherSpec;

// Every letter list built by items_of uses this one label for 'L', so expected lists that hold
// kLabel compare equal to lists spelled with 'L'.
const Label& kLabel = quorvane::test::kLetterLabel;
using quorvane::test::items_of;
using quorvane::test::letters_of;

// A matcher for a load of the slot numbered by the letter's character code: 'a' becomes slot 97,
// which is why the deep test's text shows insn_var_slot(97).
IM slot(char c) {
  return IM::VarSlot{static_cast<std::uint16_t>(c)};
}

// Records a failed application with EXPECT, not ASSERT, so a table loop goes on to its other rows;
// the returned letters show the list after the application.
std::string applied(const XT& spec, const std::string& letters) {
  CodeModel code;
  code.instructions = items_of(letters);
  const auto done = spec.apply(code);
  EXPECT_TRUE(done) << done.error().text();
  return letters_of(code.instructions);
}

// Each row prints a spec and also measures it with text_length, so every variant's fixed form and
// its measured length are checked together. Flags print as four upper-case hex digits (0x10 as
// 0x0010, 0xabc as 0x0ABC), an opcode as two, an absent optional as None, and item lists only as a
// count.
TEST(TransformText, FixedForms) {
  struct Row {
    std::string got;
    std::uint64_t measured;
    std::string expected;
  };
  const auto row = [](const auto& spec, std::string expected) {
    return Row{to_text(spec), text_length(spec), std::move(expected)};
  };
  // Reused inside the nested sequences below, so a child's text appears verbatim within its
  // parent's.
  const XT remove_any = XT::RemoveInsn{IM::Any{}};
  const std::vector<Row> rows = {
      row(XT::ReplaceInsn{IM::Any{}, {kLabel}}, "replace_insn(any(), 1 items)"),
      row(XT::ReplaceSequence{{IM::Any{}, IM::IsLdc{}}, {}},
          "replace_sequence(2 matchers, 0 items)"),
      row(remove_any, "remove_insn(any())"),
      row(XT::RemoveSequence{}, "remove_sequence(0 matchers)"),
      row(XT::InsertBefore{IM::Opcode{0xB6}, items_of("ab")},
          "insert_before(insn_opcode(0xB6), 2 items)"),
      row(XT::InsertAfter{IM::Not{IM::IsLabel{}}, {}}, "insert_after(~insn_is_label(), 0 items)"),
      row(XT::RedirectMethodCall{"a/A", "m", "()V", "b/B", "n", std::nullopt},
          R"(redirect_method_call(("a/A", "m", "()V") -> ("b/B", "n", None)))"),
      row(XT::RedirectMethodCall{"a/A", "m", "()V", "b/B", "n", "(I)V"},
          R"(redirect_method_call(("a/A", "m", "()V") -> ("b/B", "n", Some("(I)V"))))"),
      row(XT::RedirectFieldAccess{"a/A", "f", "b/B", "g"},
          R"(redirect_field_access(("a/A", "f") -> ("b/B", "g")))"),
      row(XT::ReplaceString{"say \"hi\"", "\t"}, R"(replace_string("say \"hi\"", "\t"))"),
      row(XT::Sequence{}, "sequence()"),
      row(XT::Sequence{{remove_any, XT::Sequence{}}}, "sequence(remove_insn(any()), sequence())"),
      row(CT::RenameClass{"a/B"}, R"(rename_class("a/B"))"),
      row(CT::SetAccessFlags{0xFFFF}, "set_access_flags(0xFFFF)"),
      row(CT::AddAccessFlags{0x00A1}, "add_access_flags(0x00A1)"),
      row(CT::RemoveAccessFlags{0x10}, "remove_access_flags(0x0010)"),
      row(CT::SetSuperClass{"a/S"}, R"(set_super_class("a/S"))"),
      row(CT::AddInterface{"a/I"}, R"(add_interface("a/I"))"),
      row(CT::RemoveInterface{"a/I"}, R"(remove_interface("a/I"))"),
      row(CT::RemoveMethod{"m", std::nullopt}, R"(remove_method("m", None))"),
      row(CT::RemoveField{"f", "I"}, R"(remove_field("f", Some("I")))"),
      row(CT::RenameMethod{"m", "n"}, R"(rename_method("m", "n"))"),
      row(CT::RenameField{"f", "g"}, R"(rename_field("f", "g"))"),
      row(CT::SetMethodAccessFlags{"m", 0xabc}, R"(set_method_access_flags("m", 0x0ABC))"),
      row(CT::SetFieldAccessFlags{"f", 1}, R"(set_field_access_flags("f", 0x0001))"),
      row(CT::CodeTransform{std::nullopt, std::nullopt, remove_any},
          "code_transform(method_name=None, method_descriptor=None, remove_insn(any()))"),
      row(CT::CodeTransform{"m", "()V", XT::Sequence{{remove_any}}},
          R"(code_transform(method_name=Some("m"), method_descriptor=Some("()V"), )"
          R"(sequence(remove_insn(any()))))"),
      row(CT::Sequence{{CT::RenameClass{"a/B"}, CT::AddInterface{"a/I"}}},
          R"(sequence(rename_class("a/B"), add_interface("a/I")))"),
      row(CT::Sequence{}, "sequence()"),
  };
  for (const Row& r : rows) {
    EXPECT_EQ(r.got, r.expected);
    EXPECT_EQ(r.measured, r.expected.size()) << r.expected;
  }
}

// The measured length is the printed one; a spec whose text is beyond any memory measures at
// once, saturated.
TEST(TransformText, LengthMeasuredWithoutPrinting) {
  // The leaf's string holds a quote and two high bytes, so measuring must count the same escaping
  // that printing emits.
  const XT shared_leaf = XT::InsertAfter{IM::Or{{IM::IsLdc{}, IM::LdcString{"\"\xC2\xA0"}}}, {}};
  XT code = XT::Sequence{{shared_leaf, shared_leaf}};
  CT spec = CT::Sequence{};
  // Each round nests code twice inside a new sequence and spec twice inside its own, so both texts
  // roughly double per round; after five rounds they are still small enough to print and compare.
  for (int i = 0; i < 5; ++i) {
    code = XT::Sequence{{code, code, XT::ReplaceString{"a", "\n"}}};
    spec = CT::Sequence{{spec, CT::CodeTransform{"m", std::nullopt, code}, spec}};
  }
  EXPECT_EQ(text_length(code), to_text(code).size());
  EXPECT_EQ(text_length(spec), to_text(spec).size());
  // Eighty more doublings push the printed length past 2^64, so text_length must saturate at the
  // maximum; the two-second bound below means it cannot be walking every path.
  for (int i = 0; i < 80; ++i) spec = CT::Sequence{{spec, spec}};
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(text_length(spec), std::numeric_limits<std::uint64_t>::max());
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

// The operations an application runs, counted by walking every path as applying does (small
// trees only).
std::uint64_t walked(const XT& spec) {
  // Counts one for this node plus each child's count, recounting a shared child at every place it
  // appears; on a doubled tree the count grows exponentially, hence small trees only.
  std::uint64_t n = 1;
  if (const auto* s = std::get_if<XT::Sequence>(&spec)) {
    for (const auto& child : s->transforms) n += walked(*child);
  }
  return n;
}
// A code transform counts itself plus the whole code spec it carries, so application_size of a
// class spec includes every code operation beneath it.
std::uint64_t walked(const CT& spec) {
  std::uint64_t n = 1;
  if (const auto* s = std::get_if<CT::Sequence>(&spec)) {
    for (const auto& child : s->transforms) n += walked(*child);
  } else if (const auto* c = std::get_if<CT::CodeTransform>(&spec)) {
    n += walked(c->transform);
  }
  return n;
}

// Shared children count once per parent, as the application walks them; doubling a few dozen
// times measures at once, saturated.
TEST(TransformSize, ApplicationMeasuredOverSharedNodes) {
  // Worked count: leaf is 1 and pair is 1+1+1 = 3.
  const XT leaf = XT::RemoveInsn{IM::Any{}};
  const XT pair = XT::Sequence{{leaf, leaf}};
  XT doubled = pair;
  // Each round gives 1 + 2×previous + 1 for the empty sequence: 3, 8, 18, 38, 78, 158, 318.
  for (int i = 0; i < 6; ++i) doubled = XT::Sequence{{doubled, doubled, XT::Sequence{}}};
  const CT code = CT::CodeTransform{std::nullopt, std::nullopt, doubled};
  CT classes = CT::Sequence{{code, CT::RenameClass{"a/B"}}};
  for (int i = 0; i < 4; ++i) classes = CT::Sequence{{classes, code, classes}};
  for (const XT& spec : {leaf, XT{XT::Sequence{}}, pair, XT{XT::Sequence{{pair, pair}}}, doubled}) {
    EXPECT_EQ(application_size(spec), walked(spec)) << to_text(spec);
  }
  for (const CT& spec : {CT{CT::AddInterface{"a/I"}}, code, classes}) {
    EXPECT_EQ(application_size(spec), walked(spec));
  }
  // With walked(doubled) = 318, the code transform measures 319.
  EXPECT_EQ(application_size(code), 1 + walked(doubled));

  CT deep = CT::AddInterface{"a/B"};
  // Each doubling gives s = 2s + 1 from s = 1, so forty doublings give 2^41 − 1.
  for (int i = 0; i < 40; ++i) deep = CT::Sequence{{deep, deep}};
  EXPECT_EQ(application_size(deep), (std::uint64_t{1} << 41) - 1);
  // Forty more would make 2^81 − 1, beyond 64 bits, so the size must saturate.
  for (int i = 0; i < 40; ++i) deep = CT::Sequence{{deep, deep}};
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(application_size(deep), std::numeric_limits<std::uint64_t>::max());
  // Seventy doublings of an empty sequence exceed 2^64 inside the code spec alone; saturation has
  // to carry through the enclosing code transform.
  EXPECT_EQ(application_size(CT::CodeTransform{std::nullopt, std::nullopt,
                                               [] {
                                                 XT x = XT::Sequence{};
                                                 for (int i = 0; i < 70; ++i)
                                                   x = XT::Sequence{{x, x}};
                                                 return x;
                                               }()}),
            std::numeric_limits<std::uint64_t>::max());
  // The bound covers both saturated measurements, which are only quick if shared children are not
  // walked again for each parent.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

// A bare class named a/Foo with the given flags; every other field keeps its default.
ClassModel make_class(std::uint16_t access) {
  ClassModel c;
  c.name = "a/Foo";
  c.access_flags = access;
  return c;
}

// Set keeps only the class bits; Add keeps bits outside the mask already there; Remove clears
// them.
TEST(ClassTransformApply, AccessFlagMasks) {
  struct Row {
    CT spec;
    std::uint16_t before;
    std::uint16_t after;
  };
  // Worked rows: Set 0xFFFF on 0 leaves 0xF631, so that is the kept mask; Add 0x0002 changes
  // nothing because that bit is outside it; Add keeps 0x0800 from 0x0821, while Remove on 0x0831
  // drops it along with 0x0010.
  const std::vector<Row> rows = {
      {CT::RemoveAccessFlags{0x0010}, 0x0031, 0x0021},
      {CT::RemoveAccessFlags{0x0010}, 0x0831, 0x0021},
      {CT::AddAccessFlags{0x0010}, 0x0821, 0x0831},
      {CT::AddAccessFlags{0x0002}, 0x0021, 0x0021},
      {CT::SetAccessFlags{0xFFFF}, 0x0000, 0xF631},
      {CT::SetAccessFlags{0x0001}, 0x0831, 0x0001},
  };
  for (const Row& row : rows) {
    ClassModel c = make_class(row.before);
    ASSERT_TRUE(row.spec.apply(c));
    EXPECT_EQ(c.access_flags, row.after) << to_text(row.spec) << " on " << row.before;
  }
}

// Each method with code gets the one-instruction body "a"; with_code false leaves no code model at
// all.
MethodModel method(std::string name, std::string descriptor, bool with_code = true) {
  std::optional<CodeModel> code;
  if (with_code) {
    code.emplace();
    code->instructions = items_of("a");
  }
  return MethodModel::make(0x0001, std::move(name), std::move(descriptor), std::move(code), {});
}

FieldModel field(std::string name, std::string descriptor) {
  return FieldModel{0x0002, std::move(name), std::move(descriptor), {}};
}

// Methods come first as name plus descriptor, then fields as name:descriptor, so the result also
// checks member order.
std::vector<std::string> signatures(const ClassModel& c) {
  std::vector<std::string> out;
  for (const MethodModel& m : c.methods) out.push_back(m.name + m.descriptor);
  for (const FieldModel& f : c.fields) out.push_back(f.name + ":" + f.descriptor);
  return out;
}

// Built with duplicates on purpose: a/I listed twice, and methods and fields sharing a name with
// different descriptors, so rows can tell name-only matches from exact ones. The super class is
// cleared.
ClassModel members_class() {
  ClassModel c = make_class(0x0021);
  c.super_name.reset();
  c.interfaces = {"a/I", "a/J", "a/I"};
  c.methods = {method("m", "()V"), method("n", "()V"), method("m", "(I)V")};
  c.fields = {field("f", "I"), field("g", "J"), field("f", "J")};
  return c;
}

TEST(ClassTransformApply, NamesInterfacesAndMembers) {
  struct Row {
    CT spec;
    std::vector<std::string> members;
    std::vector<std::string> interfaces;
  };
  const std::vector<std::string> all = {"m()V", "n()V", "m(I)V", "f:I", "g:J", "f:J"};
  const std::vector<std::string> listed = {"a/I", "a/J", "a/I"};
  // Adding a/I leaves the list as it was, duplicate included, while a/K is appended; removing a/I
  // takes both copies; a name without a descriptor removes every overload, and a descriptor that
  // matches none removes nothing. Renames may produce two n()V entries; nothing is merged.
  const std::vector<Row> rows = {
      {CT::AddInterface{"a/I"}, all, listed},
      {CT::AddInterface{"a/K"}, all, {"a/I", "a/J", "a/I", "a/K"}},
      {CT::RemoveInterface{"a/I"}, all, {"a/J"}},
      {CT::RemoveMethod{"m", std::nullopt}, {"n()V", "f:I", "g:J", "f:J"}, listed},
      {CT::RemoveMethod{"m", "(I)V"}, {"m()V", "n()V", "f:I", "g:J", "f:J"}, listed},
      {CT::RemoveMethod{"m", "(J)V"}, all, listed},
      {CT::RemoveField{"f", std::nullopt}, {"m()V", "n()V", "m(I)V", "g:J"}, listed},
      {CT::RemoveField{"f", "J"}, {"m()V", "n()V", "m(I)V", "f:I", "g:J"}, listed},
      {CT::RenameMethod{"m", "n"}, {"n()V", "n()V", "n(I)V", "f:I", "g:J", "f:J"}, listed},
      {CT::RenameField{"f", "h"}, {"m()V", "n()V", "m(I)V", "h:I", "g:J", "h:J"}, listed},
  };
  for (const Row& row : rows) {
    ClassModel c = members_class();
    ASSERT_TRUE(row.spec.apply(c));
    EXPECT_EQ(signatures(c), row.members) << to_text(row.spec);
    EXPECT_EQ(c.interfaces, row.interfaces) << to_text(row.spec);
  }

  ClassModel c = members_class();
  // The member flag steps touch every member with the name, both m overloads and both f fields,
  // while n and g keep their flags.
  const CT renames =
      CT::Sequence{{CT::RenameClass{"b/Bar"}, CT::SetSuperClass{"b/Base"},
                    CT::SetMethodAccessFlags{"m", 0xFFFF}, CT::SetFieldAccessFlags{"f", 0xFFFF}}};
  ASSERT_TRUE(renames.apply(c));
  EXPECT_EQ(c.name, "b/Bar");
  EXPECT_EQ(c.super_name, "b/Base");
  std::vector<std::uint16_t> flags;
  for (const MethodModel& m : c.methods) flags.push_back(m.access_flags);
  for (const FieldModel& f : c.fields) flags.push_back(f.access_flags);
  // 0xFFFF is masked differently for members: methods keep 0x1DFF and fields 0x50DF.
  EXPECT_EQ(flags, (std::vector<std::uint16_t>{0x1DFF, 0x0001, 0x1DFF, 0x50DF, 0x0002, 0x50DF}));
}

// A code transform reaches the methods its name and descriptor select that have a code model,
// skipping the rest; each step of a sequence sees the steps before.
TEST(ClassTransformApply, CodeTransformSelectsMethodsWithCode) {
  // "abstract" has no code model and "prebuilt" carries prebuilt bytes, so neither is ever edited
  // and both print as "-".
  ClassModel c = make_class(0x0021);
  c.methods = {method("m", "()V"), method("m", "(I)V"), method("n", "()V"),
               method("abstract", "()V", false), method("prebuilt", "()V")};
  c.methods.back().set_prebuilt_code_bytes({0, 0, 0, 0});
  const XT add_b = XT::InsertAfter{slot('a'), items_of("b")};
  struct Row {
    std::optional<std::string> name;
    std::optional<std::string> descriptor;
    std::vector<std::string> bodies;
  };
  // Unset name or descriptor selects everything on that axis; selecting only "abstract" changes
  // nothing, since it has no code.
  const std::vector<Row> rows = {
      {std::nullopt, std::nullopt, {"ab", "ab", "ab", "-", "-"}},
      {"m", std::nullopt, {"ab", "ab", "a", "-", "-"}},
      {std::nullopt, "()V", {"ab", "a", "ab", "-", "-"}},
      {"m", "(I)V", {"a", "ab", "a", "-", "-"}},
      {"abstract", std::nullopt, {"a", "a", "a", "-", "-"}},
  };
  for (const Row& row : rows) {
    // Each row starts from an unchanged copy so that edits never carry over between rows.
    ClassModel copy = c;
    ASSERT_TRUE(CT(CT::CodeTransform{row.name, row.descriptor, add_b}).apply(copy));
    std::vector<std::string> bodies;
    for (const MethodModel& m : copy.methods) {
      bodies.push_back(m.code && !m.prebuilt_code ? letters_of(m.code->instructions) : "-");
    }
    EXPECT_EQ(bodies, row.bodies);
  }

  // The rename runs first, so the transform on "o" reaches the former n and the one on "n" finds
  // nothing; one 'b' is added, not two.
  ClassModel renamed = c;
  const CT steps =
      CT::Sequence{{CT::RenameMethod{"n", "o"}, CT::CodeTransform{"o", std::nullopt, add_b},
                    CT::CodeTransform{"n", std::nullopt, add_b}}};
  ASSERT_TRUE(steps.apply(renamed));
  EXPECT_EQ(letters_of(renamed.methods[2].code->instructions), "ab");
}

// Matchers that accept labels edit labels too; empty replacements remove; windows are taken
// whole from the left.
TEST(CodeTransformApply, EditsThroughMatchers) {
  struct Row {
    const char* what;
    XT spec;
    std::string list;
    std::string expected;
  };
  // Worked: "abcde" under a three-item window replaces abc with x and leaves de, too short for
  // another window; "aaaba" replaces the first aa and resumes after it, giving xaba; "aLbaLaa"
  // loses both aL pairs, giving baa; in the last row "aca" becomes "abcab" and then "bcb".
  const std::vector<Row> rows = {
      {"replace any", XT::ReplaceInsn{IM::Any{}, items_of("x")}, "aLb", "xxx"},
      {"replace labels", XT::ReplaceInsn{IM::IsLabel{}, items_of("xy")}, "aLbL", "axybxy"},
      {"replace, empty", XT::ReplaceInsn{slot('a'), {}}, "abaL", "bL"},
      {"remove labels", XT::RemoveInsn{IM::IsLabel{}}, "LaLbL", "ab"},
      {"remove any", XT::RemoveInsn{IM::Any{}}, "aLb", ""},
      {"remove none", XT::RemoveInsn{slot('z')}, "ab", "ab"},
      {"remove or", XT::RemoveInsn{IM::Or{{slot('a'), slot('c')}}}, "abcabc", "bb"},
      {"insert before", XT::InsertBefore{slot('b'), items_of("xy")}, "abab", "axybaxyb"},
      {"insert before labels", XT::InsertBefore{IM::IsLabel{}, items_of("x")}, "La", "xLa"},
      {"insert after", XT::InsertAfter{slot('a'), items_of("L")}, "aba", "aLbaL"},
      {"insert after, no items", XT::InsertAfter{IM::Any{}, {}}, "ab", "ab"},
      {"insert into empty", XT::InsertBefore{IM::Any{}, items_of("x")}, "", ""},
      {"window over two", XT::ReplaceSequence{{IM::Any{}, IM::Any{}, IM::Any{}}, items_of("x")},
       "ab", "ab"},
      {"windows over five", XT::ReplaceSequence{{IM::Any{}, IM::Any{}, IM::Any{}}, items_of("x")},
       "abcde", "xde"},
      {"windows from the left", XT::ReplaceSequence{{slot('a'), slot('a')}, items_of("x")}, "aaaba",
       "xaba"},
      {"window with a label", XT::RemoveSequence{{slot('a'), IM::IsLabel{}}}, "aLbaLaa", "baa"},
      {"no pattern", XT::RemoveSequence{}, "ab", "ab"},
      {"sequence in order",
       XT::Sequence{{XT::InsertAfter{slot('a'), items_of("b")}, XT::RemoveInsn{slot('a')}}}, "aca",
       "bcb"},
  };
  for (const Row& row : rows) EXPECT_EQ(applied(row.spec, row.list), row.expected) << row.what;
}

// A pattern that does not compile fails before any change, wherever it stands.
TEST(CodeTransformApply, PatternThatDoesNotCompileChangesNothing) {
  // "(" is an unclosed group, so the pattern fails to compile.
  const XT bad = XT::RemoveInsn{IM::MethodNameMatches{"("}};
  CodeModel code;
  code.instructions = items_of("ab");
  // The first step alone would succeed, yet the list stays "ab": patterns are checked before any
  // step applies.
  const XT spec = XT::Sequence{{XT::RemoveInsn{slot('a')}, bad}};
  const auto failed = spec.apply(code);
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().text().find("invalid regex pattern"), std::string::npos);
  EXPECT_EQ(letters_of(code.instructions), "ab");

  ClassModel c = make_class(0x0021);
  c.methods = {method("m", "()V")};
  // The rename before the failing code transform is not kept either; the class fails as a whole.
  const CT class_spec = CT::Sequence{{CT::RenameClass{"b/B"}, CT::CodeTransform{{}, {}, spec}}};
  ASSERT_FALSE(class_spec.apply(c));
  EXPECT_EQ(c.name, "a/Foo");
  EXPECT_EQ(letters_of(c.methods[0].code->instructions), "a");
}

// The symbolic rewrites, by hand: owners, names and descriptors as the variant says, the rest
// of each item kept.
TEST(CodeTransformApply, RedirectsAndStrings) {
  // Each call differs in one respect from the redirect target (opcode, descriptor or item kind),
  // so every row shows which items a rewrite reaches.
  const CodeItem call = item::Method{"a/A", "m", "()V", 0xB8, true};
  const CodeItem virtual_call = item::Method{"a/A", "m", "()V", 0xB6, false};
  const CodeItem other_descriptor = item::Method{"a/A", "m", "(I)V", 0xB8, false};
  const CodeItem iface = item::InterfaceMethod{"a/A", "m", "()V"};
  // Has the same name and descriptor but no owner, and stays untouched in every row.
  const CodeItem indy = item::InvokeDynamic{0, "m", "()V"};
  const CodeItem get = item::Field{"a/A", "f", "I", 0xB4};
  const CodeItem put = item::Field{"a/A", "f", "J", 0xB3};
  const CodeItem string = item::Ldc{LdcValue{ldc::String{"a/A"}}};
  const CodeItem klass = item::Ldc{LdcValue{ldc::Class{"a/A"}}};
  const std::vector<CodeItem> before = {call, virtual_call, other_descriptor, iface, indy,
                                        get,  put,          string,           klass, kLabel};

  struct Row {
    const char* what;
    XT spec;
    std::vector<CodeItem> expected;
  };
  // A redirect without a new descriptor matches ()V exactly and rewrites Method and
  // InterfaceMethod items alike; one with a descriptor rewrites it too, (I)V becoming (J)V. Field
  // redirects ignore the descriptor, and string replacement leaves the class constant and the
  // owners of the same text alone.
  const std::vector<Row> rows = {
      {"redirect keeping the descriptor",
       XT::RedirectMethodCall{"a/A", "m", "()V", "b/B", "n", std::nullopt},
       {item::Method{"b/B", "n", "()V", 0xB8, true}, item::Method{"b/B", "n", "()V", 0xB6, false},
        other_descriptor, item::InterfaceMethod{"b/B", "n", "()V"}, indy, get, put, string, klass,
        kLabel}},
      {"redirect with a descriptor",
       XT::RedirectMethodCall{"a/A", "m", "(I)V", "b/B", "n", "(J)V"},
       {call, virtual_call, item::Method{"b/B", "n", "(J)V", 0xB8, false}, iface, indy, get, put,
        string, klass, kLabel}},
      {"redirect nothing", XT::RedirectMethodCall{"a/A", "x", "()V", "b/B", "n", std::nullopt},
       before},
      {"fields whatever their descriptor",
       XT::RedirectFieldAccess{"a/A", "f", "b/B", "g"},
       {call, virtual_call, other_descriptor, iface, indy, item::Field{"b/B", "g", "I", 0xB4},
        item::Field{"b/B", "g", "J", 0xB3}, string, klass, kLabel}},
      {"strings only",
       XT::ReplaceString{"a/A", "c/C"},
       {call, virtual_call, other_descriptor, iface, indy, get, put,
        item::Ldc{LdcValue{ldc::String{"c/C"}}}, klass, kLabel}},
  };
  for (const Row& row : rows) {
    CodeModel code;
    code.instructions = before;
    ASSERT_TRUE(row.spec.apply(code));
    EXPECT_EQ(code.instructions, CodeList(row.expected)) << row.what;
  }
}

// javac's code: a call to one overload redirected, string constants replaced, and a body no
// step changes left sharing the lifted list.
TEST(CodeTransformApply, LiftedCode) {
  // Skipped where no JDK is available to compile the source.
  QV_REQUIRE_JDK();
  const auto classes = quorvane::test::compile_java({{"xf/Subject", R"(
package xf;
public class Subject implements Runnable {
  long total;
  static String label = "hello";
  public void run() { helper(1); helper("hello"); total++; }
  void helper(int x) { total += x; }
  void helper(String s) { label = s + "!"; }
  static int calls(java.util.List<String> list) { list.add("hello"); return list.size(); }
  static Class<?> type() { return String.class; }
}
)"}});
  ASSERT_EQ(classes.size(), 1u);
  auto lifted = ClassModel::from_bytes(classes[0].bytes);
  ASSERT_TRUE(lifted) << lifted.error().text();
  ClassModel model = std::move(*lifted);
  // With no name or descriptor, the code steps run on every method that has code.
  const CT spec = CT::CodeTransform{
      {},
      {},
      XT::Sequence{{XT::RedirectMethodCall{"xf/Subject", "helper", "(I)V", "xf/Subject", "helper2",
                                           std::nullopt},
                    XT::RedirectMethodCall{"java/util/List", "add", "(Ljava/lang/Object;)Z",
                                           "java/util/Deque", "offer", std::nullopt},
                    XT::ReplaceString{"hello", "bye"}}}};
  ASSERT_TRUE(spec.apply(model));

  std::vector<std::string> calls, strings;
  std::vector<std::string> untouched;
  for (const MethodModel& m : model.methods) {
    const CodeModel& code = *m.code;
    // A body that no step changed still shares its list with the lifted original, so the list was
    // never copied or rewritten.
    if (code.instructions.shares_storage_with(code.original_shape->instructions)) {
      untouched.push_back(m.name);
    }
    for (const CodeItem& item : code.instructions) {
      if (const auto* call = std::get_if<item::Method>(&item)) {
        calls.push_back(call->owner + "." + call->name + call->descriptor);
      } else if (const auto* iface = std::get_if<item::InterfaceMethod>(&item)) {
        calls.push_back("interface " + iface->owner + "." + iface->name + iface->descriptor);
      } else if (const auto* ldc = std::get_if<item::Ldc>(&item)) {
        if (const auto* s = std::get_if<ldc::String>(&ldc->value)) strings.push_back(s->value);
        if (const auto* c = std::get_if<ldc::Class>(&ldc->value)) strings.push_back(c->name);
      }
    }
  }
  // Only helper(int) is redirected because the descriptor must match; List.add becomes an
  // interface call to Deque.offer with its descriptor kept, and List.size is left alone.
  EXPECT_EQ(calls, (std::vector<std::string>{
                       "java/lang/Object.<init>()V",
                       "xf/Subject.helper2(I)V",
                       "xf/Subject.helper(Ljava/lang/String;)V",
                       "interface java/util/Deque.offer(Ljava/lang/Object;)Z",
                       "interface java/util/List.size()I",
                   }));
  // Traced through the methods in order: run's "hello", calls' "hello", type's class constant kept
  // as java/lang/String, then the static initializer's "hello".
  EXPECT_EQ(strings, (std::vector<std::string>{"bye", "bye", "java/lang/String", "bye"}));
  // run, calls and the static initializer each hold a rewritten call or string; the other four
  // methods share their lifted lists.
  EXPECT_EQ(untouched, (std::vector<std::string>{"<init>", "helper", "helper", "type"}));
}

// A sequence nested a million deep, built in a loop: copied, printed, applied and dropped
// without a stack that grows with it.
TEST(DeepTransforms, MillionLevelSequences) {
  constexpr std::size_t kDepth = 1'000'000;
  XT code = XT::InsertAfter{slot('a'), items_of("b")};
  CT spec = CT::AddAccessFlags{0x0010};
  for (std::size_t i = 0; i < kDepth; ++i) {
    // Moving each level in avoids copying the whole inner tree every iteration, keeping the build
    // linear.
    code = XT::Sequence{{std::move(code)}};
    spec = CT::Sequence{{std::move(spec)}};
  }
  const CT both = CT::Sequence{{spec, CT::CodeTransform{{}, {}, code}}};
  // The copy walks the full depth, as do printing, measuring and applying below.
  const CT copy = both;
  const std::string text = to_text(copy);
  EXPECT_EQ(text.size(), text_length(copy));
  EXPECT_TRUE(text.starts_with("sequence(sequence(sequence("));
  // After the leaf, kDepth parentheses close the code sequences, one closes code_transform and one
  // the outer sequence.
  EXPECT_TRUE(
      text.ends_with("insert_after(insn_var_slot(97), 1 items)" + std::string(kDepth, ')') + "))"));
  ClassModel c = make_class(0x0021);
  c.methods = {method("m", "()V")};
  ASSERT_TRUE(copy.apply(c));
  // 0x0021 with 0x0010 added once through a million levels gives 0x0031, and the code leaf adds
  // one 'b'.
  EXPECT_EQ(c.access_flags, 0x0031);
  EXPECT_EQ(letters_of(c.methods[0].code->instructions), "ab");
  // Reassigning releases the million-deep trees inside the test body, so their teardown runs here;
  // both and copy go at scope end.
  spec = CT::RenameClass{"x"};
  code = XT::Sequence{};
}

}  // namespace
