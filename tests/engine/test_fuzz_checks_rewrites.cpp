// The checks of the transform and archive-rewrite fuzz targets on inputs that reach each of
// their paths, and on the inputs the fuzzers found.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/checks.hpp"
#include "tests/support/corpus.hpp"

using quorvane::engine::ByteVector;
using quorvane::test::archive_rewrite_input;
using quorvane::test::archive_rewrite_record;
using quorvane::test::check_archive_rewrite;
using quorvane::test::check_class_transform;
using quorvane::test::class_transform_input;

namespace {

// Every class-transform and pipeline-step variant first, on a few fixtures, with and without
// recomputed frames.
TEST(FuzzChecks, EveryTransformVariantPassesTheTransformCheck) {
  QV_REQUIRE_JDK();
  const std::size_t fixtures = quorvane::test::fixture_classes().size();
  for (std::uint8_t flags = 0; flags < 4; ++flags) {
    for (std::uint8_t variant = 0; variant < 16; ++variant) {
      for (std::size_t fixture : {std::size_t{0}, fixtures / 3, fixtures - 1}) {
        EXPECT_EQ(check_class_transform(class_transform_input(flags, fixture, variant)), "")
            << "flags " << int(flags) << " variant " << int(variant) << " fixture " << fixture;
      }
    }
  }
}

struct RewriteCase {
  std::string_view name;
  std::uint8_t flags;  // 1 in place, 2 over an output, 4 transform, 8 it fails, 16 strip
  std::vector<ByteVector> plan;
};

// Rewrites that succeed and rewrites that fail at each step.
TEST(FuzzChecks, RewritesPassTheRewriteCheck) {
  const ByteVector fresh = archive_rewrite_record(2 | 4, "n/new.txt", "new");
  const std::vector<RewriteCase> cases = {
      {"raw copies", 0, {{0, 0, 0, 1, 0, 2}}},
      {"raw copies in place", 1, {{0, 2, 0, 0}}},
      {"a copy renamed", 2, {{0x10, 1}, archive_rewrite_record(0, "e/c.txt", "")}},
      {"an edited record", 0, {{1, 2}, archive_rewrite_record(8 | 16, "x", "edited")}},
      {"an index past the source", 2, {{0, 0, 0, 3}}},
      {"new records", 0, {{2}, fresh, {2}, archive_rewrite_record(1, "e/", "")}},
      {"a repeated name", 2, {{2}, fresh, {2}, fresh}},
      // Found by the fuzzer: the writer gives a directory its slash before it compares names.
      {"a directory named with and without its slash",
       0,
       {{2}, archive_rewrite_record(1, "e", ""), {2}, archive_rewrite_record(1, "e/", "")}},
      {"classes", 0, {{3, 0, 0, 0x47, 0, 0}}},
      {"classes transformed", 4, {{3, 0, 0, 0x47, 0, 0, 0, 1}}},
      {"classes transformed in place", 1 | 4, {{3, 0, 0, 0, 0}}},
      {"a transform that fails", 2 | 4 | 8, {{0, 0, 3, 0, 0}}},
      {"a class that does not lift", 2 | 4, {{0, 1, 3, 4, 0}}},
      {"debug info stripped", 16, {{3, 0, 0, 0, 2}}},
  };
  for (const RewriteCase& c : cases) {
    EXPECT_EQ(check_archive_rewrite(archive_rewrite_input(c.flags, c.plan)), "") << c.name;
  }
}

}  // namespace
