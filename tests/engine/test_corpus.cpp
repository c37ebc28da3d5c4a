/*
 * Checks that more than a thousand java.base classes and the named fixture load, and that each
 * fixture starts with byte 0xCA.
 */
#include <gtest/gtest.h>

#include "tests/support/corpus.hpp"

namespace {

TEST(Corpus, JdkAndFixturesAreAvailable) {
  QV_REQUIRE_JDK();
  const auto& jdk = quorvane::test::java_base_classes();
  EXPECT_GT(jdk.size(), 1000u);
  ASSERT_TRUE(quorvane::test::fixture_class("basic/fixtures/Hello"));
  for (const auto& c : quorvane::test::fixture_classes()) {
    ASSERT_GE(c.bytes.size(), 4u) << c.name;
    EXPECT_EQ(c.bytes[0], 0xCA) << c.name;
  }
}

}  // namespace
