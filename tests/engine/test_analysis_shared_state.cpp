// The simulation's shared states against plain vectors: what a tree or a stack reads back, that
// equal contents are equal numbers, joins and constructor replacement slot by slot, and
// collection keeping exactly what is still held.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "engine/analysis/shared_state.hpp"

using namespace quorvane::engine::analysis;

namespace {

struct Held {
  Slots locals;
  Stack stack;
  std::vector<TypeId> locals_values, stack_values;
};

std::vector<TypeId> read(const SlotTrees& trees, Slots slots) {
  std::vector<TypeId> out;
  trees.read(slots, out);
  return out;
}

template <class Stacks>
std::vector<TypeId> read(const Stacks& cells, Stack stack) {
  std::vector<TypeId> out;
  cells.read(stack, out);
  return out;
}

TEST(SharedState, MatchesPlainVectorsThroughCollections) {
  TypeTable types(nullptr);
  SlotTrees trees(types);
  StackCells cells(types);
  const std::vector<TypeId> values = {TypeTable::kTop,
                                      types.intern(VType::integer()),
                                      types.intern(VType::float_()),
                                      types.intern(VType::null()),
                                      types.intern(VType::object("p/A")),
                                      types.intern(VType::uninitialized("p/A", 7))};
  std::mt19937 random(3);
  const auto pick = [&](std::size_t bound) { return random() % bound; };

  // A random walk of writes, pushes and pops, every few hundred steps held with what a plain
  // vector says it holds; collected whenever due, with the held states as the only roots.
  std::vector<Held> held;
  Slots locals{};
  Stack stack{};
  std::vector<TypeId> locals_values, stack_values;
  std::size_t collections = 0;
  for (std::size_t step = 0; step < 200000; ++step) {
    const std::size_t slot = pick(5000);
    const TypeId value = values[pick(values.size())];
    locals = trees.set(locals, slot, value);
    if (locals_values.size() <= slot) locals_values.resize(slot + 1, TypeTable::kTop);
    locals_values[slot] = value;
    if (stack_values.empty() || pick(3) != 0) {
      stack = cells.push(stack, value);
      stack_values.push_back(value);
    } else {
      stack = cells.pop(stack, 1);
      stack_values.pop_back();
    }
    if (step % 500 == 0) held.push_back({locals, stack, locals_values, stack_values});
    if (trees.wants_collection() || cells.wants_collection()) {
      trees.begin_collection();
      cells.begin_collection();
      for (const Held& h : held) {
        trees.mark(h.locals);
        cells.mark(h.stack);
      }
      trees.mark(locals);
      cells.mark(stack);
      trees.end_collection();
      cells.end_collection();
      ++collections;
    }
  }
  EXPECT_GE(collections, 3u);
  for (const Held& h : held) {
    ASSERT_EQ(read(trees, h.locals), h.locals_values);
    ASSERT_EQ(read(cells, h.stack), h.stack_values);
  }
  // Made again from nothing, equal contents are the held numbers.
  for (std::size_t i = 0; i < held.size(); i += 37) {
    Slots again{};
    for (std::size_t slot = held[i].locals_values.size(); slot-- > 0;) {
      again = trees.set(again, slot, held[i].locals_values[slot]);
    }
    EXPECT_EQ(again, held[i].locals);
    Stack pushed{};
    for (const TypeId value : held[i].stack_values) pushed = cells.push(pushed, value);
    EXPECT_EQ(pushed, held[i].stack);
  }
  // Joins and replacement agree with merge_vtypes and a plain scan, slot by slot.
  for (std::size_t i = 1; i < held.size(); i += 41) {
    const Held& a = held[i - 1];
    const Held& b = held[i];
    std::vector<TypeId> joined(std::max(a.locals_values.size(), b.locals_values.size()));
    for (std::size_t slot = 0; slot < joined.size(); ++slot) {
      const TypeId x = slot < a.locals_values.size() ? a.locals_values[slot] : TypeTable::kTop;
      const TypeId y = slot < b.locals_values.size() ? b.locals_values[slot] : TypeTable::kTop;
      joined[slot] = types.intern(merge_vtypes(types.type(x), types.type(y), nullptr));
    }
    EXPECT_EQ(read(trees, trees.join(a.locals, b.locals)), joined);
    // Stacks join at one depth: the deeper one cut to the other's.
    const std::size_t depth = std::min(a.stack_values.size(), b.stack_values.size());
    std::vector<TypeId> stack_joined(depth);
    for (std::size_t k = 0; k < depth; ++k) {
      stack_joined[k] = types.intern(
          merge_vtypes(types.type(a.stack_values[k]), types.type(b.stack_values[k]), nullptr));
    }
    EXPECT_EQ(read(cells, cells.join(cells.pop(a.stack, a.stack_values.size() - depth),
                                     cells.pop(b.stack, b.stack_values.size() - depth))),
              stack_joined);
    std::vector<TypeId> replaced = a.locals_values;
    for (TypeId& value : replaced) value = value == values[5] ? values[4] : value;
    EXPECT_EQ(read(trees, trees.replace(a.locals, values[5], values[4])), replaced);
  }
}

// Flat stacks stand in for shared cells only while they read the same values and count the
// same work: pushes, pops, joins at the deepest difference, and constructor replacement over
// an uninitialised value, in lockstep on both.
TEST(SharedState, FlatStacksCountWhatStackCellsCount) {
  TypeTable types(nullptr);
  StackCells cells(types);
  FlatStacks flat(types);
  const std::vector<TypeId> values = {types.intern(VType::integer()),
                                      types.intern(VType::null()),
                                      types.intern(VType::object("p/A")),
                                      types.intern(VType::object("p/B")),
                                      types.intern(VType::uninitialized("p/A", 7)),
                                      TypeTable::kUninitializedThis};
  std::mt19937 random(5);
  const auto pick = [&](std::size_t bound) { return random() % bound; };
  struct Pair {
    Stack shared, flat;
  };
  std::vector<Pair> held;
  Pair now{};
  std::size_t joins = 0, replaced = 0;
  for (std::size_t step = 0; step < 12000 && flat.exact(); ++step) {
    const std::size_t what = pick(8);
    if (what < 3 || now.shared.size == 0) {
      const TypeId value = values[pick(values.size())];
      now = {cells.push(now.shared, value), flat.push(now.flat, value)};
    } else if (what < 5) {
      const std::size_t count = 1 + pick(now.shared.size);
      now = {cells.pop(now.shared, count), flat.pop(now.flat, count)};
    } else if (what < 7 && !held.empty()) {
      // With a held stack cut or grown to this depth.
      Pair other = held[pick(held.size())];
      while (other.shared.size > now.shared.size) {
        other = {cells.pop(other.shared, 1), flat.pop(other.flat, 1)};
      }
      while (other.shared.size < now.shared.size) {
        const TypeId value = values[pick(values.size())];
        other = {cells.push(other.shared, value), flat.push(other.flat, value)};
      }
      ASSERT_EQ(cells.same(now.shared, other.shared), flat.same(now.flat, other.flat));
      now = pick(2) == 0
                ? Pair{cells.join(now.shared, other.shared), flat.join(now.flat, other.flat)}
                : Pair{cells.join(other.shared, now.shared), flat.join(other.flat, now.flat)};
      ++joins;
    } else {
      const TypeId from = values[4 + pick(2)];
      now = {cells.replace(now.shared, from, values[2]), flat.replace(now.flat, from, values[2])};
      ++replaced;
    }
    ASSERT_EQ(read(cells, now.shared), read(flat, now.flat)) << "step " << step;
    ASSERT_EQ(cells.work(), flat.work()) << "step " << step;
    if (pick(4) == 0) held.push_back(now);
  }
  EXPECT_GE(joins, 1000u);
  EXPECT_GE(replaced, 1000u);
  for (const Pair& h : held) ASSERT_EQ(read(cells, h.shared), read(flat, h.flat));
}

}  // namespace
