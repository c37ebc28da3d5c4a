// Real class files lift: every class of java.base and every javac fixture, with every branch,
// handler and debug entry naming a label, and placed labels matching the code they came from.
#include <gtest/gtest.h>

#include <string>
#include <unordered_set>
#include <vector>

#include "engine/base/modified_utf8.hpp"
#include "engine/classfile/reader.hpp"
#include "engine/model/lift.hpp"
#include "engine/model/model.hpp"
#include "tests/support/corpus.hpp"

using namespace quorvane::engine;
using namespace quorvane::engine::model;
using quorvane::test::ClassFileBytes;

namespace {

// Every label that a branch or switch of `code` names stands in its list (javac never branches
// into the middle of an instruction), and the list holds every raw instruction once.
std::string check_body(const CodeModel& code, const raw::CodeAttribute& raw_code) {
  std::unordered_set<std::uint64_t> placed;
  std::size_t non_labels = 0;
  for (const CodeItem& item : code.instructions) {
    if (const auto* label = std::get_if<Label>(&item)) {
      if (!placed.insert(label->id).second) return "label placed twice";
    } else {
      ++non_labels;
    }
  }
  if (non_labels != raw_code.code.size()) return "item count differs from the raw code";
  auto named = [&](const Label& l) { return placed.contains(l.id); };
  for (const CodeItem& item : code.instructions) {
    if (const auto* b = std::get_if<item::Branch>(&item); b && !named(b->target))
      return "branch target not placed";
    if (const auto* t = std::get_if<item::TableSwitch>(&item)) {
      if (!named(t->default_target)) return "tableswitch default not placed";
      for (const Label& l : t->targets)
        if (!named(l)) return "tableswitch target not placed";
    }
    if (const auto* s = std::get_if<item::LookupSwitch>(&item)) {
      if (!named(s->default_target)) return "lookupswitch default not placed";
      for (const auto& p : s->pairs)
        if (!named(p.target)) return "lookupswitch target not placed";
    }
  }
  for (const ExceptionHandler& h : code.exception_handlers) {
    if (!named(h.start) || !named(h.end) || !named(h.handler)) return "handler label not placed";
  }
  for (const LineNumberEntry& e : code.line_numbers)
    if (!named(e.label)) return "line label not placed";
  if (!code.original_shape || code.original_shape->instructions != code.instructions ||
      code.original_shape->exception_handlers != code.exception_handlers)
    return "original shape differs";
  return {};
}

// The first class that fails, with its text; empty when all lift. Constants holding an unpaired
// surrogate (a few charset tables of java.base, javac fixtures) lift like any other.
std::string first_failure(const std::vector<ClassFileBytes>& classes) {
  for (const auto& c : classes) {
    auto model = ClassModel::from_bytes(c.bytes);
    if (!model) return c.name + ": " + model.error().text();
    if (model->original_byte_len != c.bytes.size()) return c.name + ": wrong original_byte_len";
    auto tree = classfile::read_class(c.bytes);
    if (model->methods.size() != tree->methods.size()) return c.name + ": method count";
    for (std::size_t m = 0; m < tree->methods.size(); ++m) {
      for (const auto& attribute : tree->methods[m].attributes) {
        const auto* raw_code = std::get_if<raw::CodeAttribute>(&attribute);
        if (raw_code == nullptr) continue;
        if (!model->methods[m].code) return c.name + ": code missing";
        const std::string fault = check_body(*model->methods[m].code, *raw_code);
        if (!fault.empty()) return c.name + " method " + model->methods[m].name + ": " + fault;
      }
    }
  }
  return {};
}

TEST(LiftCorpus, EveryJavaBaseClassLifts) {
  QV_REQUIRE_JDK();
  const auto& classes = quorvane::test::java_base_classes();
  ASSERT_FALSE(classes.empty());
  EXPECT_EQ(first_failure(classes), "");
}

TEST(LiftCorpus, EveryFixtureClassLifts) {
  QV_REQUIRE_JDK();
  const auto& classes = quorvane::test::fixture_classes();
  ASSERT_FALSE(classes.empty());
  EXPECT_EQ(first_failure(classes), "");
}

}  // namespace
