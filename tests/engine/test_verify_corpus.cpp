// The verifiers on valid classes: every class of java.base and every javac fixture verifies as
// a raw class file and as a model (with a resolver over java.base and the fixture's own
// javac run) without one error.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "engine/analysis/hierarchy.hpp"
#include "engine/classfile/reader.hpp"
#include "engine/model/model.hpp"
#include "engine/verify/diagnostics.hpp"
#include "tests/support/checks.hpp"
#include "tests/support/corpus.hpp"
#include "tests/support/resolvers.hpp"

using namespace quorvane::engine;
using namespace quorvane::engine::analysis;
using namespace quorvane::engine::verify;
namespace fs = std::filesystem;
using quorvane::test::ClassFileBytes;

namespace {

// "code/7/fixtures/Loops.class" belongs to the javac run "code/7"; "basic/..." to "basic".
std::string fixture_group(const std::string& name) {
  // Splits the name into path components: the first is always the group, and the second joins it
  // only when it is all digits. So "code/7/fixtures/Loops.class" gives "code/7", "basic/A.class"
  // gives "basic", and a single-component name is its own group.
  const fs::path path(name);
  auto it = path.begin();
  std::string group = it->string();
  ++it;
  if (it != path.end()) {
    const std::string second = it->string();
    // The empty check is needed because find_first_not_of also returns npos for an empty string,
    // which would otherwise pass as all digits.
    if (!second.empty() && second.find_first_not_of("0123456789") == std::string::npos) {
      group.append("/").append(second);
    }
  }
  return group;
}

// Renders one diagnostic for a failure message: severity, category and message, then each location
// part that is set. A missing class name prints as "?", and the descriptor is joined straight onto
// the method name, as in "run()V".
std::string describe(const Diagnostic& d) {
  const Location& l = d.location;
  std::string text(text_of(d.severity));
  text.append(" ").append(text_of(d.category)).append(": ").append(d.message).append(" @ ");
  text.append(l.class_name.value_or("?"));
  if (l.field_name) text.append(" field ").append(*l.field_name);
  if (l.method_name) {
    text.append(" method ").append(*l.method_name).append(l.method_descriptor.value_or(""));
  }
  if (l.attribute_name) text.append(" attribute ").append(*l.attribute_name);
  if (l.cp_index) text.append(" cp ").append(std::to_string(*l.cp_index));
  return text;
}

// Accumulates the findings of a corpus run. Callers bump classes themselves; add only counts
// findings, and it keeps warnings grouped by their text.
struct Tally {
  std::size_t classes = 0, errors = 0, warnings = 0;
  std::map<std::string, std::size_t> warning_texts;

  void add(const std::string& name, const std::vector<Diagnostic>& found) {
    for (const Diagnostic& d : found) {
      if (d.severity == DiagnosticSeverity::Error) {
        // Every error is counted, but only the first 20 become test failures, so a run with many
        // errors still gives a short report.
        if (++errors <= 20) ADD_FAILURE() << name << ": " << describe(d);
      } else {
        // Any severity other than Error is counted here, not only warnings.
        ++warnings;
        // The key is the message alone, so the same warning from different classes or locations
        // merges into one count.
        ++warning_texts[std::string(d.message.view())];
      }
    }
  }
  void print(const char* what) const {
    std::printf("%s: %zu classes, %zu errors, %zu warnings\n", what, classes, errors, warnings);
    // std::map iteration prints the warning texts in sorted order.
    for (const auto& [text, count] : warning_texts)
      std::printf("  %zu x %s\n", count, text.c_str());
  }
};

}  // namespace

// Raw pass: a class that fails to read ends the test at once, errors fail through Tally::add, and
// the count and zero-warning checks catch an empty or noisy run.
TEST(VerifyCorpus, JavaBaseClassFilesVerifyWithoutErrors) {
  QV_REQUIRE_JDK();
  Tally t;
  for (const ClassFileBytes& c : quorvane::test::java_base_classes()) {
    const auto file = classfile::read_class(c.bytes);
    ASSERT_TRUE(file) << c.name;
    ++t.classes;
    t.add(c.name, verify_classfile_inner(*file));
  }
  t.print("java.base class files");
  EXPECT_GT(t.classes, 5000u);
  EXPECT_EQ(t.warnings, 0u);
}

// Model pass over the same classes, resolving references through java.base; the false argument
// asks for the full walk rather than fail_fast. Unlike the raw pass, warnings here are only
// printed and need not be zero.
TEST(VerifyCorpus, JavaBaseModelsVerifyWithoutErrors) {
  QV_REQUIRE_JDK();
  const auto& resolver = quorvane::test::java_base_resolver();
  ASSERT_TRUE(resolver) << resolver.error();
  Tally t;
  for (const ClassFileBytes& c : quorvane::test::java_base_classes()) {
    const auto model = model::ClassModel::from_bytes(c.bytes);
    ASSERT_TRUE(model) << c.name << ": " << model.error().text();
    ++t.classes;
    t.add(c.name, verify_classmodel_inner(*model, &*resolver, false));
  }
  t.print("java.base models");
  EXPECT_GT(t.classes, 5000u);
}

TEST(VerifyCorpus, FixturesVerifyWithoutErrors) {
  QV_REQUIRE_JDK();
  const auto& java_base = quorvane::test::java_base_resolver();
  ASSERT_TRUE(java_base) << java_base.error();
  // Summaries are collected per javac run first, then a resolver per run is layered over
  // java.base, so every class of a run is known before any of them is verified.
  std::map<std::string, quorvane::test::OwnClasses> groups;
  for (const ClassFileBytes& c : quorvane::test::fixture_classes()) {
    const auto file = classfile::read_class(c.bytes);
    ASSERT_TRUE(file) << c.name;
    // A class whose summary cannot be built is left out of its group's resolver, but it is still
    // verified below.
    if (auto summary = ResolvedClass::from_classfile(*file)) {
      // The name is copied first because the same call moves *summary, and the order in which
      // function arguments are evaluated is unspecified.
      std::string name = summary->name;
      groups[fixture_group(c.name)].emplace(std::move(name), std::move(*summary));
    }
  }
  std::map<std::string, quorvane::test::LayeredResolver> resolvers;
  for (auto& [group, own] : groups) {
    // The own classes are moved into the resolver, which leaves the values in groups moved-from;
    // groups is not read again.
    resolvers.emplace(group, quorvane::test::LayeredResolver(*java_base, std::move(own)));
  }
  Tally files, models;
  for (const ClassFileBytes& c : quorvane::test::fixture_classes()) {
    const auto file = classfile::read_class(c.bytes);
    ASSERT_TRUE(file) << c.name;
    ++files.classes;
    files.add(c.name, verify_classfile_inner(*file));
    const auto model = model::ClassModel::from_classfile(*file);
    ASSERT_TRUE(model) << c.name;
    ++models.classes;
    const auto it = resolvers.find(fixture_group(c.name));
    // A group with no resolver falls back to java.base alone. This happens when none of its
    // classes gave a summary. The cast gives both branches the common base pointer type.
    const ClassResolver* resolver =
        it != resolvers.end() ? static_cast<const ClassResolver*>(&it->second) : &*java_base;
    models.add(c.name, verify_classmodel_inner(*model, resolver, false));
  }
  files.print("fixture class files");
  models.print("fixture models");
  // Only the raw pass must be free of warnings; model warnings are just printed.
  EXPECT_GT(files.classes, 20u);
  EXPECT_EQ(files.warnings, 0u);
}

// javac for Java 8 writes the lambda bodies of an interface into it as private methods, which
// the JVM takes from version 52 on.
TEST(VerifyCorpus, Java8InterfaceWithLambdasVerifies) {
  QV_REQUIRE_JDK();
  // The fixture must be compiled at version 52 and have exactly two methods with the private bit
  // 0x0002.
  const auto bytes = quorvane::test::fixture_class("lambda/8/fixtures/Ordering");
  ASSERT_TRUE(bytes);
  const auto file = classfile::read_class(bytes->bytes);
  ASSERT_TRUE(file);
  const auto model = model::ClassModel::from_classfile(*file);
  ASSERT_TRUE(model);
  EXPECT_EQ(model->version.first, 52);
  EXPECT_EQ(std::ranges::count_if(model->methods,
                                  [](const auto& m) { return (m.access_flags & 0x0002) != 0; }),
            2);
  auto summary = ResolvedClass::from_classfile(*file);
  ASSERT_TRUE(summary);
  const auto& java_base = quorvane::test::java_base_resolver();
  ASSERT_TRUE(java_base) << java_base.error();
  // The resolver holds java.base plus this one class, so references to the class's own members
  // resolve.
  quorvane::test::OwnClasses own;
  own.emplace(summary->name, std::move(*summary));
  const quorvane::test::LayeredResolver resolver(*java_base, std::move(own));
  Tally t;
  t.add(bytes->name, verify_classmodel_inner(*model, &resolver, false));
  EXPECT_EQ(t.errors, 0u);
}

// fail_fast against the full walk, on valid classes and on the same classes with bytes changed.
TEST(VerifyCorpus, FailFastAgreesWithTheFullWalk) {
  QV_REQUIRE_JDK();
  // The sample is every fixture plus every 50th java.base class, which bounds the number of
  // mutants while still reaching across the JDK.
  std::vector<const ClassFileBytes*> sample;
  for (const ClassFileBytes& c : quorvane::test::fixture_classes()) sample.push_back(&c);
  const auto& java_base = quorvane::test::java_base_classes();
  for (std::size_t i = 0; i < java_base.size(); i += 50) sample.push_back(&java_base[i]);
  std::size_t checked = 0;
  for (const ClassFileBytes* c : sample) {
    // An empty text means check_verify found no disagreement between fail_fast and the full walk.
    EXPECT_EQ(quorvane::test::check_verify(c->bytes), "") << c->name;
    // Flip bytes spread over the file: most mutants still read and lift, and then verify with
    // findings of every kind.
    for (std::size_t k = 1; k <= 8; ++k) {
      std::vector<std::uint8_t> mutant = c->bytes;
      // Positions run from just past byte 10 towards the end, so the first ten bytes are never
      // changed. For a 1000-byte file, k = 1 gives 10 + 990/9 = 120 and k = 8 gives 10 + 7920/9 =
      // 890.
      const std::size_t at = 10 + (mutant.size() - 10) * k / 9;
      if (at >= mutant.size()) continue;
      // The mask runs from 0x5B to 0x62 and is never zero, so every mutant differs from its source
      // at that byte.
      mutant[at] ^= static_cast<std::uint8_t>(0x5A + k);
      EXPECT_EQ(quorvane::test::check_verify(mutant), "") << c->name << " byte " << at;
      ++checked;
    }
  }
  // Only mutants are counted, not the unchanged classes.
  EXPECT_GT(checked, 1000u);
}
