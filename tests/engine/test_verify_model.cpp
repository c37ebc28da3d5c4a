// Model verification of hand-built models: names, flags, duplicates, special methods and
// bodies, each as the whole list of findings; fail_fast stops at the first error.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "engine/base/descriptors.hpp"
#include "engine/model/model.hpp"
#include "engine/verify/diagnostics.hpp"
#include "tests/engine/support/diagnostics_expect.hpp"

using namespace quorvane::engine;
using namespace quorvane::engine::model;
using namespace quorvane::engine::analysis;
using namespace quorvane::engine::verify;
using namespace quorvane::test;
using Cat = DiagnosticCategory;
namespace insn = raw::insn;

namespace {

// Shorthand for expected findings that are warnings; the cases give no severity for errors.
constexpr auto kWarning = DiagnosticSeverity::Warning;

// A one-byte instruction with no operands; the second field is left 0 for every item built this
// way.
CodeItem op(std::uint8_t opcode) {
  return CodeItem{raw::Instruction{insn::Simple{opcode, 0}}};
}
// A return with no value, which fits the default ()V descriptor of Fixture::method.
CodeItem ret() {
  return op(0xb1);
}

// Wraps the items as a method body; handlers, line numbers and local tables stay empty.
CodeModel body(std::vector<CodeItem> items) {
  CodeModel code;
  code.instructions = std::move(items);
  return code;
}

// A minimal class p/C extending java/lang/Object, at version 61 with flags 0x0021.
// ValidModelGivesNothing shows that this base with ordinary members gives no findings, so each
// case's findings come from its own edits.
struct Fixture {
  ClassModel model;

  Fixture() {
    model.name = "p/C";
    model.super_name = "java/lang/Object";
    model.version = {61, 0};
    model.access_flags = 0x0021;
  }
  // Appends a method whose defaults are descriptor ()V and a body that only returns; std::nullopt
  // gives a method with no code. The returned reference points into methods, so the next append
  // invalidates it.
  MethodModel& method(std::uint16_t flags, std::string name, std::string descriptor = "()V",
                      std::optional<CodeModel> code = body({ret()})) {
    MethodModel m;
    m.access_flags = flags;
    m.name = std::move(name);
    m.descriptor = std::move(descriptor);
    m.code = std::move(code);
    model.methods.push_back(std::move(m));
    return model.methods.back();
  }
  void field(std::uint16_t flags, std::string name, std::string descriptor = "I") {
    // Fields get no attributes.
    model.fields.push_back({flags, std::move(name), std::move(descriptor), {}});
  }
};

// Location of a method finding; its default descriptor matches the one in Fixture::method.
Location method_at(std::string name, std::string descriptor = "()V") {
  return at_method(std::move(name), std::move(descriptor));
}

struct Case {
  const char* name;
  // Edits the fixture and returns the findings that the edited model must give.
  std::function<std::vector<Expected>(Fixture&)> build;
};

// Each case gets a fresh Fixture, so no edit leaks into the next case. Cases are verified without
// a resolver, and the case name labels any mismatch.
void run_cases(const std::vector<Case>& cases, bool fail_fast = false) {
  for (const Case& c : cases) {
    Fixture f;
    const std::vector<Expected> want = c.build(f);
    expect_diagnostics(verify_classmodel_inner(f.model, nullptr, fail_fast), want, c.name);
  }
}

}  // namespace

// None of these members gives a finding: a constructor and a static initializer with a plain
// return body, an abstract method without code and a native method without code.
TEST(VerifyModel, ValidModelGivesNothing) {
  Fixture f;
  f.method(0x0001, "<init>", "()V");
  f.method(0x0008, "<clinit>", "()V");
  f.method(0x0401, "run", "()V", std::nullopt);
  f.method(0x0101, "peek", "()I", std::nullopt);
  f.field(0x0002, "x");
  EXPECT_TRUE(verify_classmodel_inner(f.model, nullptr, false).empty());
}

TEST(VerifyModel, ClassNames) {
  run_cases({
      {"no super class",
       [](Fixture& f) {
         // A missing super class is only a warning, and a class named java/lang/Object gets no
         // finding for it at all.
         f.model.super_name.reset();
         return std::vector<Expected>{{"No superclass (only valid for java/lang/Object)",
                                       Cat::ClassStructure, at_class(), kWarning}};
       }},
      {"java/lang/Object without a super class",
       [](Fixture& f) {
         f.model.name = "java/lang/Object";
         f.model.super_name.reset();
         return std::vector<Expected>{};
       }},
      {"bad class and super names, repeated and bad interfaces",
       [](Fixture& f) {
         // Each name is checked on its own. Dotted names and the array descriptor "[I" are
         // rejected as class and super names, every bad interface entry gets its own finding, and
         // each repeat is reported as a duplicate whether or not the name is valid. The location
         // carries the edited class name.
         f.model.name = "p.C";
         f.model.super_name = "[I";
         f.model.interfaces = {"a/B", "a/B", "a.C", "a.C"};
         const Location c = at_class("p.C");
         return std::vector<Expected>{{"Invalid class name: \"p.C\"", Cat::ClassStructure, c},
                                      {"Invalid super class name: \"[I\"", Cat::ClassStructure, c},
                                      {"Duplicate interface: \"a/B\"", Cat::ClassStructure, c},
                                      {"Invalid interface name: \"a.C\"", Cat::ClassStructure, c},
                                      {"Invalid interface name: \"a.C\"", Cat::ClassStructure, c},
                                      {"Duplicate interface: \"a.C\"", Cat::ClassStructure, c}};
       }},
  });
}

TEST(VerifyModel, ClassFlags) {
  // Each row sets only the class flags, and every listed message is expected as an AccessFlags
  // error at the class.
  const struct {
    std::uint16_t flags;
    std::vector<const char*> messages;
  } rows[] = {
      {0x0210, {"INTERFACE class must also be ABSTRACT", "INTERFACE class must not be FINAL"}},
      {0x4600, {"INTERFACE class must not be ENUM"}},
      {0x2001, {"ANNOTATION class must also be INTERFACE"}},
      {0x2601, {}},
      {0x8020, {"MODULE class has unexpected flags: 0x0020"}},
      {0x9000, {}},
      {0x0411, {"Class cannot be both FINAL and ABSTRACT"}},
  };
  for (const auto& row : rows) {
    Fixture f;
    f.model.access_flags = row.flags;
    std::vector<Expected> want;
    for (const char* m : row.messages) want.push_back({m, Cat::AccessFlags, at_class()});
    expect_diagnostics(verify_classmodel_inner(f.model, nullptr, false), want,
                       std::string("flags ").append(std::to_string(row.flags)));
  }
  Fixture f;
  // With all these bits set, only three findings are expected. Neither FINAL-and-ABSTRACT (row
  // 0x0411) nor the must-be-ABSTRACT rule reports, and the unexpected MODULE flags are the value
  // without 0x9000 (0xF611 becomes 0x6611). Likewise row 0x8020 reports 0x0020 and row 0x9000 is
  // accepted.
  f.model.access_flags = 0xF611;  // every rule at once
  expect_diagnostics(verify_classmodel_inner(f.model, nullptr, false),
                     {{"INTERFACE class must not be FINAL", Cat::AccessFlags, at_class()},
                      {"INTERFACE class must not be ENUM", Cat::AccessFlags, at_class()},
                      {"MODULE class has unexpected flags: 0x6611", Cat::AccessFlags, at_class()}},
                     "flags 0xF611");
}

TEST(VerifyModel, DebugStateDuplicatesAndFields) {
  run_cases({
      {"stale class debug information",
       [](Fixture& f) {
         // Stale class debug data is a warning in the Attribute category, unlike stale code debug
         // data below, which uses the Code category.
         f.model.debug_info_state = DebugInfoState::Stale;
         return std::vector<Expected>{
             {"Class debug metadata is marked stale and will be stripped during lowering",
              Cat::Attribute, at_class(), kWarning}};
       }},
      {"duplicate members",
       [](Fixture& f) {
         f.field(0x0002, "x");
         f.field(0x0002, "x", "J");
         f.field(0x0002, "x");
         for (int i = 0; i < 3; ++i) f.method(0x0401, "run", "()V", std::nullopt);
         f.method(0x0401, "run", "()I", std::nullopt);
         return std::vector<Expected>{
             {"Duplicate field: x I", Cat::ClassStructure, at_class()},
             {"Duplicate method: run()V", Cat::ClassStructure, at_class()},
             {"Duplicate method: run()V", Cat::ClassStructure, at_class()}};
       }},
      {"field rules",
       [](Fixture& f) {
         // The name holds a dot, a quote and a newline, which the messages print escaped. "V" is
         // not a field descriptor, and flags 0x0003 set two visibilities. The field with no flags
         // and a String-array descriptor gives nothing.
         f.field(0x0003, "a.b\"\n", "V");
         f.field(0x0050, "v");
         f.field(0x0000, "ok", "[Ljava/lang/String;");
         const Location bad = at_field("a.b\"\n");
         return std::vector<Expected>{
             {"Invalid field name: \"a.b\\\"\\n\"", Cat::Field, bad},
             {"Invalid field descriptor: \"V\"", Cat::Descriptor, bad},
             {"Field \"a.b\\\"\\n\" has multiple visibility modifiers", Cat::AccessFlags, bad},
             {"Field \"v\" cannot be both FINAL and VOLATILE", Cat::AccessFlags, at_field("v")}};
       }},
      {"interface fields",
       [](Fixture& f) {
         // In an interface class (0x0601), a field with 0x0019 is accepted, while 0x0009 lacks the
         // bit 0x0010 and is reported.
         f.model.access_flags = 0x0601;
         f.field(0x0019, "K");
         f.field(0x0009, "L");
         return std::vector<Expected>{{"Interface field \"L\" must be PUBLIC STATIC FINAL",
                                       Cat::AccessFlags, at_field("L")}};
       }},
  });
}

TEST(VerifyModel, MethodRules) {
  run_cases({
      {"name, descriptor and visibility",
       [](Fixture& f) {
         // The method has a '<' in its name, the descriptor "I" and three visibility bits. The bad
         // descriptor also fails the body's simulation, and that Code finding embeds the error
         // text of parse_method_descriptor. The case therefore builds the expected text from that
         // same call instead of a literal.
         f.method(0x0007, "a<b", "I");
         const Location m = method_at("a<b", "I");
         return std::vector<Expected>{
             {"Invalid method name: \"a<b\"", Cat::Method, m},
             {"Invalid method descriptor: \"I\"", Cat::Descriptor, m},
             {"Method \"a<b\" has multiple visibility modifiers", Cat::AccessFlags, m},
             // the body's simulation fails on the descriptor
             {std::string("invalid control flow: ")
                  .append(parse_method_descriptor("I").error().text()),
              Cat::Code, m}};
       }},
      {"abstract with illegal flags and with code",
       [](Fixture& f) {
         // For s, flags 0x0C08 are reported as 0x0808, that is, without the abstract bit itself.
         // For t, the empty body gives both an error, since the method is abstract, and the
         // empty-list warning, so code checks still run on it.
         f.method(0x0C08, "s", "()V", std::nullopt);
         f.method(0x0401, "t", "()V", body({}));
         return std::vector<Expected>{
             {"ABSTRACT method \"s\" has illegal flags: 0x0808", Cat::AccessFlags, method_at("s")},
             {"ABSTRACT method \"t\" must not have code", Cat::Method, method_at("t")},
             {"Code has empty instruction list", Cat::Code, method_at("t"), kWarning}};
       }},
      {"native with code, concrete without",
       [](Fixture& f) {
         // n keeps the default return body.
         f.method(0x0101, "n", "()V");
         f.method(0x0001, "c", "()V", std::nullopt);
         return std::vector<Expected>{
             {"NATIVE method \"n\" must not have code", Cat::Method, method_at("n")},
             {"Method \"c\" must have code", Cat::Method, method_at("c")}};
       }},
      {"special methods",
       [](Fixture& f) {
         // <init> flags 0x0019 are reported as 0x0018, without the 0x0001 bit. The two <clinit>
         // methods differ in descriptor, so no duplicate is reported. The first breaks both rules;
         // the second has a body that fits ()I, so only its descriptor is reported.
         f.method(0x0019, "<init>", "()V");
         f.method(0x0000, "<clinit>", "(I)V");
         f.method(0x0008, "<clinit>", "()I", body({op(0x03), op(0xac)}));
         return std::vector<Expected>{
             {"<init> has illegal flags: 0x0018", Cat::Method, method_at("<init>")},
             {"<clinit> must be STATIC", Cat::Method, method_at("<clinit>", "(I)V")},
             {"<clinit> must have descriptor ()V, got \"(I)V\"", Cat::Method,
              method_at("<clinit>", "(I)V")},
             {"<clinit> must have descriptor ()V, got \"()I\"", Cat::Method,
              method_at("<clinit>", "()I")}};
       }},
  });
}

TEST(VerifyModel, InterfaceMethodsByVersion) {
  // Before version 52, ordinary methods need public and abstract, while <clinit> and <init> are
  // exempt. From 52, public methods (static or not) pass, and so do private ones, including the
  // private static synthetic lambda body. A static-only or flagless method fails. Private already
  // passes at 52, although the message names Java 9.
  const struct {
    std::uint16_t major;
    std::uint16_t flags;
    const char* name;
    const char* message;  // nullptr: accepted
  } rows[] = {
      {51, 0x0401, "m", nullptr},
      {51, 0x0001, "m", "Interface method \"m\" must be PUBLIC ABSTRACT (pre-Java 8)"},
      {51, 0x0400, "m", "Interface method \"m\" must be PUBLIC ABSTRACT (pre-Java 8)"},
      {51, 0x0008, "<clinit>", nullptr},
      {51, 0x0001, "<init>", nullptr},
      {52, 0x0001, "m", nullptr},
      {52, 0x0009, "m", nullptr},
      // javac 8 writes a lambda body in an interface as a private static synthetic method.
      {52, 0x100A, "lambda$m$0", nullptr},
      {52, 0x0002, "m", nullptr},
      {52, 0x0008, "m", "Interface method \"m\" must be PUBLIC (or PRIVATE for Java 9+)"},
      {53, 0x0002, "m", nullptr},
      {53, 0x0000, "m", "Interface method \"m\" must be PUBLIC (or PRIVATE for Java 9+)"},
  };
  for (const auto& row : rows) {
    Fixture f;
    f.model.access_flags = 0x0601;
    f.model.version = {row.major, 0};
    // Abstract methods get no body and all others get the return body, so the code-presence rules
    // add nothing and each row gives at most its one access-flag finding.
    const bool abstract = (row.flags & 0x0400) != 0;
    f.method(row.flags, row.name, "()V",
             abstract ? std::nullopt : std::optional<CodeModel>(body({ret()})));
    std::vector<Expected> want;
    if (row.message != nullptr) {
      want.push_back({row.message, Cat::AccessFlags, method_at(row.name)});
    }
    expect_diagnostics(
        verify_classmodel_inner(f.model, nullptr, false), want,
        std::string(row.name).append(" at ").append(std::to_string(row.major)).append(" flags ") +
            std::to_string(row.flags));
  }
}

TEST(VerifyModel, CodeChecks) {
  run_cases({
      {"stale debug information and an empty list",
       [](Fixture& f) {
         // Both findings are warnings on the method: stale code debug data, and a list with no
         // items.
         CodeModel code = body({});
         code.debug_info_state = DebugInfoState::Stale;
         f.method(0x0001, "m", "()V", code);
         return std::vector<Expected>{
             {"Code debug metadata is marked stale and will be stripped during lowering", Cat::Code,
              method_at("m"), kWarning},
             {"Code has empty instruction list", Cat::Code, method_at("m"), kWarning}};
       }},
      {"labels only",
       [](Fixture& f) {
         // Labels alone count as items, so there is no empty-list warning, but the list still
         // fails as holding unresolved labels.
         f.method(0x0001, "m", "()V", body({Label::fresh(), Label::fresh()}));
         return std::vector<Expected>{
             {"code contains unresolved control-flow labels", Cat::Code, method_at("m")}};
       }},
      {"a branch to a label not in the list",
       [](Fixture& f) {
         // A goto to a label that is never placed gives two errors: one for the branch target, and
         // the general unresolved-label error.
         f.method(0x0001, "m", "()V", body({CodeItem{item::Branch{0xa7, Label::fresh()}}}));
         return std::vector<Expected>{
             {"Branch target references label not in instruction stream", Cat::Code,
              method_at("m")},
             {"code contains unresolved control-flow labels", Cat::Code, method_at("m")}};
       }},
      {"every kind of label reference",
       [](Fixture& f) {
         // here is placed first, and every missing() call yields a new label that is never placed.
         // Each reference to a missing label gives one finding naming its site, and a switch case
         // is named by its key where it has one. References to here give none, and the general
         // unresolved-label error follows once.
         const Label here = Label::fresh();
         const auto missing = [] { return Label::fresh(); };
         CodeModel code = body({
             here,
             op(0x03),
             CodeItem{item::LookupSwitch{missing(), {{-1, here}, {-7, missing()}}}},
             op(0x03),
             CodeItem{item::TableSwitch{here, 0, 1, {missing(), here}}},
             ret(),
         });
         code.exception_handlers = {{here, missing(), missing(), std::nullopt},
                                    {missing(), here, here, "p/E"}};
         code.line_numbers = {{here, 1}, {missing(), 2}};
         code.local_variables = {{here, missing(), "i", "I", 0}};
         code.local_variable_types = {{missing(), here, "l", "Ljava/util/List<*>;", 0}};
         f.method(0x0009, "m", "()V", code);
         const Location m = method_at("m");
         const auto label_error = [&](const char* what) {
           return Expected{std::string(what).append(" references label not in instruction stream"),
                           Cat::Code, m};
         };
         return std::vector<Expected>{
             label_error("Exception handler end"),
             label_error("Exception handler handler"),
             label_error("Exception handler start"),
             label_error("Line number entry"),
             label_error("Local variable 'i' end"),
             label_error("Local variable type 'l' start"),
             label_error("lookupswitch default"),
             label_error("lookupswitch case -7"),
             label_error("tableswitch case"),
             {"code contains unresolved control-flow labels", Cat::Code, m}};
       }},
      {"stack underflow",
       [](Fixture& f) {
         // The first instruction takes one slot from an empty stack, as the message counts.
         f.method(0x0001, "m", "()V", body({op(0x57), ret()}));
         return std::vector<Expected>{
             {"stack underflow: needed 1 slots but only 0 available", Cat::Code, method_at("m")}};
       }},
  });
}

// Whether a label is placed must not depend on how its ids are spread: close together (as a
// lifting draws them), far apart, or at the ends of the id range.
TEST(VerifyModel, LabelReferencesByIdSpread) {
  // Labels are built with explicit ids and nothing else; 0 and kMax put ids at both ends of the
  // 64-bit range.
  constexpr std::uint64_t kMax = ~std::uint64_t{0};
  struct Spread {
    const char* name;
    std::vector<std::uint64_t> placed;
    std::vector<std::uint64_t> referenced;  // by line number entries
  };
  // Each referenced id absent from placed should give exactly one finding. For "close" these are
  // 99, 102, 163, 165 and 228, five in all. When only line-number entries refer to missing labels,
  // no general unresolved-label error is expected.
  const std::vector<Spread> spreads = {
      {"close", {100, 101, 103, 164}, {99, 100, 102, 103, 163, 164, 165, 228}},
      {"unsorted", {164, 100, 103, 101}, {99, 100, 102, 164, 165}},
      {"far apart", {100, 1000000}, {99, 100, 101, 999999, 1000000, 1000001}},
      {"the whole range", {0, kMax}, {0, 1, kMax - 1, kMax}},
      {"at the top", {kMax - 1, kMax}, {0, kMax - 2, kMax - 1, kMax}},
  };
  for (const Spread& spread : spreads) {
    Fixture f;
    std::vector<CodeItem> items;
    // Placed labels come before the single return, so the body itself is valid.
    for (const std::uint64_t id : spread.placed) items.emplace_back(Label{std::nullopt, id});
    items.push_back(ret());
    CodeModel code = body(std::move(items));
    std::vector<Expected> want;
    for (const std::uint64_t id : spread.referenced) {
      code.line_numbers.push_back({Label{std::nullopt, id}, 1});
      if (std::find(spread.placed.begin(), spread.placed.end(), id) == spread.placed.end()) {
        want.push_back({"Line number entry references label not in instruction stream", Cat::Code,
                        method_at("m")});
      }
    }
    f.method(0x0001, "m", "()V", code);
    expect_diagnostics(verify_classmodel_inner(f.model, nullptr, false), want, spread.name);
  }
}

TEST(VerifyModel, FailFastStopsAtTheFirstError) {
  // The model gives two warnings and four errors. The errors are the bad field name, two
  // visibility findings, and a concrete method without code.
  const auto build = [](Fixture& f) {
    f.model.super_name.reset();
    f.model.debug_info_state = DebugInfoState::Stale;
    f.field(0x0003, "a.b");
    f.field(0x0003, "c");
    f.method(0x0001, "m", "()V", std::nullopt);
  };
  Fixture fast;
  build(fast);
  // fail_fast keeps the warnings found before the first error, then stops at that error, the bad
  // field name. Its visibility finding and all later findings never appear.
  expect_diagnostics(verify_classmodel_inner(fast.model, nullptr, true),
                     {{"No superclass (only valid for java/lang/Object)", Cat::ClassStructure,
                       at_class(), kWarning},
                      {"Class debug metadata is marked stale and will be stripped during lowering",
                       Cat::Attribute, at_class(), kWarning},
                      {"Invalid field name: \"a.b\"", Cat::Field, at_field("a.b")}},
                     "fail_fast");
  Fixture slow;
  build(slow);
  // The full walk reports all six.
  EXPECT_EQ(verify_classmodel_inner(slow.model, nullptr, false).size(), 6u);

  // Inside a body: the first missing label ends the walk before the graph is built.
  Fixture code;
  // Only the first branch's finding is expected. The second branch, the general unresolved-label
  // error and the missing code of method n are never reached.
  code.method(0x0001, "m", "()V",
              body({CodeItem{item::Branch{0xa7, Label::fresh()}},
                    CodeItem{item::Branch{0xa7, Label::fresh()}}}));
  code.method(0x0001, "n", "()V", std::nullopt);
  expect_diagnostics(
      verify_classmodel_inner(code.model, nullptr, true),
      {{"Branch target references label not in instruction stream", Cat::Code, method_at("m")}},
      "fail_fast in a body");
}
