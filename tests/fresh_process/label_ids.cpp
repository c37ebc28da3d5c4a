// Runs in a process of its own: nothing has made a label before these tests.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "engine/model/labels.hpp"

using namespace quorvane::engine::model;

namespace {

TEST(FreshProcess, FirstLabelsTakeIdsOneAndTwo) {
  // In a process where no label has been made, the counter starts at 1, and fresh() and named()
  // each draw the next id in the order they are called.
  EXPECT_EQ(NEXT_LABEL_ID.load(), 1u);
  const Label first = Label::fresh();
  const Label second = Label::named("second");
  EXPECT_EQ(first.id, 1u);
  EXPECT_EQ(second.id, 2u);
}

TEST(FreshProcess, LabelsMadeOnManyThreadsGetDistinctIds) {
  const std::uint64_t start = NEXT_LABEL_ID.load();
  constexpr int kThreads = 4, kEach = 10000;
  std::vector<std::vector<std::uint64_t>> ids(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&ids, t] {
      for (int i = 0; i < kEach; ++i) ids[t].push_back(Label::fresh().id);
    });
  }
  for (auto& thread : threads) thread.join();
  // Every one of the 40000 ids must fall in [start, start + 40000); a slot marked twice would mean
  // two threads drew the same id.
  std::vector<bool> seen(kThreads * kEach, false);
  for (const auto& list : ids) {
    for (std::uint64_t id : list) {
      ASSERT_GE(id, start);
      ASSERT_LT(id - start, seen.size());
      EXPECT_FALSE(seen[id - start]);
      seen[id - start] = true;
    }
  }
  // The counter moves by exactly one per label, so after 40000 labels it stands at start plus
  // 40000.
  EXPECT_EQ(NEXT_LABEL_ID.load(), start + kThreads * kEach);
}

}  // namespace
