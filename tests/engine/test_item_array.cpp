// The packed items under a code list: an ItemArray against std::vector over seeded random
// sequences of every operation, starting in a room of its storage's or in a buffer of its own;
// an item of the array's own given back to it while it grows; growth past the count its word
// holds; and moves out of a room, which stays with its storage.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "engine/model/code_list.hpp"

using quorvane::engine::model::ItemArray;
using quorvane::engine::model::PackedItem;

namespace {

// Every field apart, so that a shifted or torn item shows.
PackedItem item_of(std::uint32_t n) {
  return {static_cast<std::uint8_t>(n),
          static_cast<std::uint8_t>(n >> 8),
          static_cast<std::uint16_t>(n * 3),
          n,
          ~n,
          n * 2654435761u};
}

bool same(const PackedItem& x, const PackedItem& y) {
  return x.tag == y.tag && x.op == y.op && x.half == y.half && x.a == y.a && x.b == y.b &&
         x.c == y.c;
}

// The first difference between the array and the vector it should equal, or "".
std::string difference(const ItemArray& array, const std::vector<PackedItem>& expected) {
  if (array.size() != expected.size()) {
    return "size " + std::to_string(array.size()) + ", expected " + std::to_string(expected.size());
  }
  if (array.capacity() < array.size()) return "capacity below size";
  for (std::size_t i = 0; i < expected.size(); ++i) {
    if (!same(array[i], expected[i])) {
      return "item " + std::to_string(i) + " is " + std::to_string(array[i].a) + ", expected " +
             std::to_string(expected[i].a);
    }
  }
  return "";
}

std::vector<PackedItem> items_of(const ItemArray& array) {
  return {array.begin(), array.end()};
}

// A room as a storage allocates it beside itself: the array only borrows it.
struct Room {
  explicit Room(std::size_t count) : items(std::make_unique<PackedItem[]>(count)), count(count) {}
  bool holds(const ItemArray& array) const {
    return array.data() != nullptr && array.data() >= items.get() &&
           array.data() < items.get() + count;
  }
  std::unique_ptr<PackedItem[]> items;
  std::size_t count;
};

// One random walk: the array and the vector take the same operations; after each, they are
// equal and no array but the one that was given the room lies in it.
class Walk {
 public:
  explicit Walk(std::uint32_t seed) : random_(seed), room_(pick(17)) {
    if (pick(2) == 0) array_.use_room(room_.items.get(), room_.count);
  }

  void run(int steps) {
    for (int step = 0; step < steps; ++step) {
      const char* done = step_once();
      SCOPED_TRACE(std::string("step ") + std::to_string(step) + ": " + done);
      ASSERT_EQ(difference(array_, model_), "");
    }
  }

 private:
  std::size_t pick(std::size_t n) { return n == 0 ? 0 : random_() % n; }
  PackedItem fresh() { return item_of(next_++); }
  // An item of the array's own when it has one, half the time.
  PackedItem own_or_fresh() {
    return !model_.empty() && pick(2) == 0 ? array_[pick(array_.size())] : fresh();
  }
  std::size_t position() { return pick(model_.size() + 1); }

  // A copy or move target, which must own what it holds.
  void expect_own(const ItemArray& other, const char* what) {
    EXPECT_FALSE(room_.holds(other)) << what << " lies in a room it does not own";
  }

  const char* step_once() {
    switch (pick(14)) {
      case 0: {
        const PackedItem item = fresh();
        array_.push_back(item);
        model_.push_back(item);
        return "push";
      }
      case 1: {  // the array's own item, most often while it is full and so grows
        if (model_.empty()) return "nothing to push again";
        const std::size_t from = pick(model_.size());
        array_.push_back(array_[from]);
        model_.push_back(model_[from]);
        return "push of its own item";
      }
      case 2: {
        const std::size_t at = position(), count = pick(6);
        const PackedItem item = own_or_fresh();
        array_.insert(array_.begin() + at, count, item);
        model_.insert(model_.begin() + static_cast<std::ptrdiff_t>(at), count, item);
        return "insert of copies";
      }
      case 3: {
        std::vector<PackedItem> range(pick(7));
        for (PackedItem& item : range) item = fresh();
        const std::size_t at = position();
        array_.insert(array_.begin() + at, range.begin(), range.end());
        model_.insert(model_.begin() + static_cast<std::ptrdiff_t>(at), range.begin(), range.end());
        return "insert of a range";
      }
      case 4: {
        const std::size_t first = position();
        const std::size_t last = first + pick(model_.size() - first + 1);
        array_.erase(array_.begin() + first, array_.begin() + last);
        model_.erase(model_.begin() + static_cast<std::ptrdiff_t>(first),
                     model_.begin() + static_cast<std::ptrdiff_t>(last));
        return "erase";
      }
      case 5: {
        const std::size_t count = pick(model_.size() + 9);
        array_.resize(count);
        model_.resize(count);
        return "resize";
      }
      case 6:
        array_.reserve(pick(2 * model_.size() + 9));
        return "reserve";
      case 7:
        if (pick(4) != 0) return "no clear";
        array_.clear();
        model_.clear();
        return "clear";
      case 8: {
        const ItemArray copy(array_);
        expect_own(copy, "a copy");
        EXPECT_EQ(difference(copy, model_), "") << "copy";
        return "copy";
      }
      case 9: {
        ItemArray target;
        for (std::size_t i = pick(5); i > 0; --i) target.push_back(fresh());
        target = array_;
        expect_own(target, "a copy assigned");
        EXPECT_EQ(difference(target, model_), "") << "copy assigned";
        array_ = std::move(target);
        return "copy assignment and move back";
      }
      case 10: {
        ItemArray moved(std::move(array_));
        expect_own(moved, "a moved array");
        array_ = std::move(moved);
        return "move and move back";
      }
      case 11: {
        ItemArray target;
        target.push_back(fresh());
        target = std::move(array_);
        expect_own(target, "an array moved into");
        EXPECT_EQ(difference(target, model_), "") << "move assigned";
        array_ = target;
        return "move assignment and copy back";
      }
      case 12: {
        const ItemArray& self = array_;
        array_ = self;
        return "self copy assignment";
      }
      default: {
        ItemArray& self = array_;
        array_ = std::move(self);
        return "self move assignment";
      }
    }
  }

  std::mt19937 random_;
  Room room_;
  ItemArray array_;
  std::vector<PackedItem> model_;
  std::uint32_t next_ = 1;
};

TEST(ItemArray, RandomOperationsDoWhatAVectorDoes) {
  for (std::uint32_t seed = 1; seed <= 300; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    Walk(seed).run(400);
    if (testing::Test::HasFatalFailure()) return;
  }
}

// Each way an item of the array's own comes back while the array must grow: the item is taken
// before the old buffer goes.
TEST(ItemArray, ItsOwnItemsComeBackWhileItGrows) {
  struct Case {
    const char* name;
    std::function<void(ItemArray&)> add;
    std::function<void(std::vector<PackedItem>&)> expect;
  };
  const std::vector<Case> cases = {
      {"push of the first", [](ItemArray& a) { a.push_back(a[0]); },
       [](std::vector<PackedItem>& v) { v.push_back(v[0]); }},
      {"push of the last", [](ItemArray& a) { a.push_back(a[a.size() - 1]); },
       [](std::vector<PackedItem>& v) { v.push_back(v.back()); }},
      {"copies of the last inserted first",
       [](ItemArray& a) { a.insert(a.begin(), 5, a[a.size() - 1]); },
       [](std::vector<PackedItem>& v) { v.insert(v.begin(), 5, PackedItem(v.back())); }},
  };
  for (const Case& c : cases) {
    for (const bool in_room : {false, true}) {
      Room room(4);
      ItemArray array;
      if (in_room) array.use_room(room.items.get(), room.count);
      std::vector<PackedItem> expected;
      while (array.size() < array.capacity() || array.size() < 4) {
        array.push_back(item_of(static_cast<std::uint32_t>(array.size() + 1)));
        expected.push_back(array[array.size() - 1]);
      }
      ASSERT_EQ(array.size(), array.capacity()) << c.name;
      c.add(array);
      c.expect(expected);
      EXPECT_EQ(difference(array, expected), "") << c.name << (in_room ? ", in a room" : "");
    }
  }
}

// The count shares its word with the flag of a buffer of the array's own: a count past what
// the word holds is refused as memory is, before anything changes; so is a count whose bytes
// would wrap around.
TEST(ItemArray, GrowingPastTheCountItsWordHoldsIsRefusedAsMemoryIs) {
  constexpr std::size_t kPast = std::size_t{1} << 31;
  constexpr std::size_t kWrapping = std::size_t{1} << 60;  // 16 bytes each: 2^64
  struct Case {
    const char* name;
    std::function<void(ItemArray&)> grow;
  };
  const PackedItem item = item_of(7);
  const std::vector<Case> cases = {
      {"reserve past the word", [](ItemArray& a) { a.reserve(kPast); }},
      {"resize past the word", [](ItemArray& a) { a.resize(kPast); }},
      {"insert of copies past the word",
       [&](ItemArray& a) { a.insert(a.begin() + 1, kPast - a.size(), item); }},
      {"reserve of wrapping bytes", [](ItemArray& a) { a.reserve(kWrapping); }},
      {"resize to wrapping bytes", [](ItemArray& a) { a.resize(kWrapping + 1); }},
      {"insert of copies to wrapping bytes",
       [&](ItemArray& a) { a.insert(a.end(), kWrapping, item); }},
  };
  for (const Case& c : cases) {
    for (const bool in_room : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (in_room ? ", in a room" : ", owned"));
      Room room(8);
      ItemArray array;
      if (in_room) array.use_room(room.items.get(), room.count);
      for (std::uint32_t n = 1; n <= 3; ++n) array.push_back(item_of(n));
      const std::vector<PackedItem> before = items_of(array);
      const std::size_t capacity = array.capacity();
      EXPECT_THROW(c.grow(array), std::bad_alloc);
      EXPECT_EQ(difference(array, before), "");
      EXPECT_EQ(array.capacity(), capacity);
      EXPECT_EQ(room.holds(array), in_room);
    }
  }
}

// A move out of an array in its storage's room copies the items: the room goes when the
// storage does, and what was moved outlives both.
TEST(ItemArray, AMovedArrayKeepsNoRoomItDoesNotOwn) {
  struct Case {
    const char* name;
    std::function<ItemArray(ItemArray&)> move_out;
  };
  const std::vector<Case> cases = {
      {"move construction", [](ItemArray& source) { return ItemArray(std::move(source)); }},
      {"move assignment to an empty array",
       [](ItemArray& source) {
         ItemArray target;
         target = std::move(source);
         return target;
       }},
      {"move assignment to an array of its own",
       [](ItemArray& source) {
         ItemArray target;
         for (std::uint32_t n = 100; n < 140; ++n) target.push_back(item_of(n));
         target = std::move(source);
         return target;
       }},
  };
  for (const Case& c : cases) {
    auto room = std::make_optional<Room>(8);
    auto source = std::make_optional<ItemArray>();
    source->use_room(room->items.get(), room->count);
    for (std::uint32_t n = 1; n <= 5; ++n) source->push_back(item_of(n));
    const std::vector<PackedItem> expected = items_of(*source);
    ItemArray moved = c.move_out(*source);
    EXPECT_FALSE(room->holds(moved)) << c.name;
    source.reset();
    room.reset();  // a sanitized build sees any read of the room from here on
    EXPECT_EQ(difference(moved, expected), "") << c.name;
    moved.push_back(item_of(6));
    EXPECT_EQ(moved.size(), expected.size() + 1) << c.name;
  }
}

}  // namespace
