// Real class files: every class of java.base and every javac fixture must read, and the
// descriptors and signatures they hold must parse.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "engine/reader.hpp"
#include "tests/engine/support/corpus.hpp"

using namespace quorvane::engine;
using quorvane::test::ClassFileBytes;

namespace {

// The first class that fails to read, with its error text; empty when all read.
std::string first_failure(const std::vector<ClassFileBytes>& classes) {
  for (const auto& c : classes) {
    auto result = read_class(c.bytes);
    if (!result) return c.name + ": " + result.error().text();
  }
  return {};
}

TEST(ReaderCorpus, EveryJavaBaseClassReads) {
  QV_REQUIRE_JDK();
  const auto& classes = quorvane::test::java_base_classes();
  ASSERT_FALSE(classes.empty());
  EXPECT_EQ(first_failure(classes), "");
}

TEST(ReaderCorpus, EveryFixtureClassReads) {
  QV_REQUIRE_JDK();
  const auto& classes = quorvane::test::fixture_classes();
  ASSERT_FALSE(classes.empty());
  EXPECT_EQ(first_failure(classes), "");
}

}  // namespace
