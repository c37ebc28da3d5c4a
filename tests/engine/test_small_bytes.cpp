#include <gtest/gtest.h>

#include <numeric>

#include "engine/base/debug.hpp"
#include "engine/base/small_bytes.hpp"

using namespace quorvane::engine;

namespace {

// Sizes around the inline capacity, where the representation changes.
TEST(SmallBytes, CopiesMovesAndComparesOnBothSidesOfTheInlineCapacity) {
  for (std::size_t n : {0u, 1u, 30u, 31u, 32u, 1000u}) {
    std::vector<std::uint8_t> source(n);
    std::iota(source.begin(), source.end(), std::uint8_t{1});
    SmallBytes a(source);
    ASSERT_EQ(a.size(), n);
    EXPECT_EQ(a.to_vector(), source);

    SmallBytes copy = a;
    ASSERT_EQ(copy, a);
    if (n != 0) {
      copy[0] = 0xEE;  // the copy owns its bytes
      EXPECT_EQ(a[0], 1);
      EXPECT_NE(copy, a);
    }

    SmallBytes moved = std::move(copy);
    EXPECT_TRUE(copy.empty());  // NOLINT: a moved-from value is empty
    SmallBytes assigned{9, 9};
    assigned = moved;
    EXPECT_EQ(assigned, moved);
    assigned = SmallBytes(source);
    EXPECT_EQ(assigned, a);
    // Self-assignment keeps the value (through a reference, or clang warns).
    const SmallBytes& same = assigned;
    assigned = same;
    EXPECT_EQ(assigned, a);
  }
  EXPECT_NE(SmallBytes({1, 2}), SmallBytes({1, 2, 3}));
  EXPECT_EQ(debug_text(SmallBytes({65, 0, 255})), "[65, 0, 255]");
  EXPECT_EQ(debug_text(SmallBytes()), "[]");
}

}  // namespace
