#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "engine/base/modified_utf8.hpp"
#include "engine/classfile/reader.hpp"
#include "engine/classfile/writer.hpp"
#include "engine/model/constant_pool_builder.hpp"
#include "tests/engine/support/error_text.hpp"
#include "tests/support/corpus.hpp"

using namespace quorvane::engine;
using namespace quorvane::engine::model;
using quorvane::test::error_text;
using quorvane::test::symbolic_text;
namespace cp = raw::cp;

namespace {

PoolSlot utf8(std::string_view text) {
  return raw::ConstantPoolEntry(cp::Utf8{SmallBytes(encode_modified_utf8(text))});
}

std::string slot_text(int index) {
  return "invalid constant-pool slot " + std::to_string(index) + " at byte offset 0";
}

// A builder of `count` slots: slot 0 and Integers 1, 2, ... in the others.
ConstantPoolBuilder filled_to(std::size_t count) {
  ConstantPoolBuilder pool;
  for (std::uint32_t v = 1; pool.slot_count() < count; ++v) {
    EXPECT_TRUE(pool.add_entry(cp::Integer{v}).has_value());
  }
  return pool;
}

TEST(ConstantPoolBuilder, NewAndEmptyPools) {
  const ConstantPoolBuilder fresh;
  EXPECT_EQ(fresh.slot_count(), 1u);
  EXPECT_EQ(fresh.key_count(), 0u);
  EXPECT_EQ(ConstantPoolBuilder::from_pool(std::span<const PoolSlot>{}), fresh);
  EXPECT_EQ(ConstantPoolBuilder::from_pool(std::vector<PoolSlot>{}), fresh);
  EXPECT_FALSE(fresh.find_utf8("").has_value());
  EXPECT_FALSE(fresh.find_entry(cp::Integer{0}).has_value());
}

// The pool of a real class with Long and Double constants carries over slot for slot; finds and
// adds of what it holds answer the existing slots, new constants append behind it.
TEST(ConstantPoolBuilder, FromPoolOfAJdkClass) {
  QV_REQUIRE_JDK();
  std::vector<std::uint8_t> bytes;
  for (const auto& c : quorvane::test::java_base_classes()) {
    if (c.name.ends_with("java/lang/Long.class")) bytes = c.bytes;
  }
  ASSERT_FALSE(bytes.empty());
  auto cf = classfile::read_class(bytes);
  ASSERT_TRUE(cf.has_value()) << cf.error().text();
  const auto& raw_pool = cf->constant_pool;
  ConstantPoolBuilder pool = ConstantPoolBuilder::from_pool(raw_pool);
  ASSERT_EQ(pool.slots(), raw_pool);
  EXPECT_EQ(ConstantPoolBuilder::from_pool(raw_pool.entries()), pool);
  const auto n = static_cast<std::uint16_t>(pool.slot_count());

  int wide = 0, method_refs = 0;
  for (std::uint16_t i = 1; i < n; ++i) {
    if (!raw_pool[i]) continue;
    EXPECT_EQ(pool.find_entry(*raw_pool[i]), i);  // javac writes no duplicates
    if (raw_pool[i]->takes_two_slots()) {
      ++wide;
      EXPECT_FALSE(raw_pool[i + 1].has_value());
    }
    if (std::holds_alternative<cp::Methodref>(*raw_pool[i])) {
      ++method_refs;
      const auto ref = pool.resolve_method_ref(i);
      ASSERT_TRUE(ref.has_value()) << ref.error().text();
      EXPECT_EQ(pool.find_method_ref(ref->owner, ref->name, ref->descriptor), i);
      EXPECT_EQ(pool.add_method_ref(ref->owner, ref->name, ref->descriptor), i);
    }
  }
  EXPECT_GT(wide, 0);
  EXPECT_GT(method_refs, 10);
  EXPECT_EQ(pool.add_class("java/lang/Long"), cf->this_class);
  EXPECT_EQ(pool.slot_count(), n);  // nothing added so far

  // New constants: the chain order Utf8 owner, Class, Utf8 name, Utf8 descriptor,
  // NameAndType, member; a Long takes two slots.
  EXPECT_EQ(pool.add_entry(cp::Long{0x12345678, 0x9abcdef0}), n);
  EXPECT_EQ(pool.slot_count(), n + 2u);
  EXPECT_EQ(pool.add_method_ref("new/Owner", "newName", "(Lnew/Owner;)V"), n + 7);
  EXPECT_EQ(pool.find_utf8("new/Owner"), n + 2);
  EXPECT_EQ(pool.find_class("new/Owner"), n + 3);
  EXPECT_EQ(pool.find_utf8("newName"), n + 4);
  EXPECT_EQ(pool.find_utf8("(Lnew/Owner;)V"), n + 5);
  EXPECT_EQ(pool.find_name_and_type("newName", "(Lnew/Owner;)V"), n + 6);
  // Owner, name and descriptor all exist now: only the NameAndType and the member are new.
  ASSERT_LT(pool.find_utf8("J").value_or(n), n);
  EXPECT_EQ(pool.add_field_ref("java/lang/Long", "newName", "J"), n + 9);
  EXPECT_EQ(pool.find_name_and_type("newName", "J"), n + 8);
  EXPECT_EQ(pool.slot_count(), n + 10u);
}

// Duplicates in a source pool: the first occurrence answers its key, and referencing entries are
// also found through the canonical slots they name.
TEST(ConstantPoolBuilder, FromPoolWithDuplicates) {
  const std::vector<PoolSlot> slots = {
      std::nullopt,
      utf8("A"),                                      // 1
      utf8("A"),                                      // 2, a duplicate of 1
      raw::ConstantPoolEntry(cp::Class{2}),           // 3, names the duplicate
      utf8("f"),                                      // 4
      utf8("I"),                                      // 5
      raw::ConstantPoolEntry(cp::NameAndType{4, 5}),  // 6
      raw::ConstantPoolEntry(cp::Class{1}),        // 7, equal to 3 once normalised, but its own key
      raw::ConstantPoolEntry(cp::Fieldref{3, 6}),  // 8
      raw::ConstantPoolEntry(cp::Class{2}),        // 9, a plain duplicate of 3
      raw::ConstantPoolEntry(cp::Fieldref{9, 6}),  // 10: names a duplicate Class
  };
  ConstantPoolBuilder pool = ConstantPoolBuilder::from_pool(slots);
  EXPECT_EQ(pool.slots(), slots);
  EXPECT_EQ(pool.find_utf8("A"), 1);
  EXPECT_EQ(pool.add_utf8("A"), 1);
  // Class{1} is slot 7's own key, which wins over slot 3's normalised key.
  EXPECT_EQ(pool.find_class("A"), 7);
  EXPECT_EQ(pool.find_entry(cp::Class{2}), 3);
  EXPECT_EQ(pool.find_entry(cp::Class{9}), std::nullopt);
  // Slot 8's key with canonical references is its own; slot 10 normalises to Fieldref{3, 6},
  // already answered by 8, one level deep only.
  EXPECT_EQ(pool.find_field_ref("A", "f", "I"), std::nullopt);  // Fieldref{7, 6}: nobody
  EXPECT_EQ(pool.find_entry(cp::Fieldref{3, 6}), 8);
  EXPECT_EQ(pool.find_entry(cp::Fieldref{9, 6}), 10);
  EXPECT_EQ(pool.slot_count(), slots.size());

  // Without slot 7, a find by text reaches slot 3 through its normalised key.
  const std::vector<PoolSlot> example = {std::nullopt, utf8("A"), utf8("A"),
                                         raw::ConstantPoolEntry(cp::Class{2})};
  ConstantPoolBuilder small = ConstantPoolBuilder::from_pool(example);
  EXPECT_EQ(small.find_class("A"), 3);
  EXPECT_EQ(small.add_entry(cp::Class{1}), 3);
  EXPECT_EQ(small.slot_count(), 4u);
  EXPECT_EQ(small.key_count(), 3u);  // Utf8 A, Class{2}, Class{1}
}

// Which slots answer their own texts: the first with their key, naming only such slots, through
// chains of any depth and order; a cycle, an empty slot or an index past the pool answers no.
TEST(ConstantPoolBuilder, AnswersItself) {
  using E = raw::ConstantPoolEntry;
  struct Row {
    const char* name;
    std::vector<PoolSlot> slots;
    std::string answers;  // by slot from 1: 'y' answers itself, '.' not
  };
  const std::vector<Row> rows = {
      {"plain member",
       {std::nullopt, utf8("A"), E(cp::Class{1}), utf8("f"), utf8("I"), E(cp::NameAndType{3, 4}),
        E(cp::Fieldref{2, 5})},
       "yyyyyy"},
      {"member before what it names",
       {std::nullopt, E(cp::Fieldref{2, 3}), E(cp::Class{4}), E(cp::NameAndType{5, 6}), utf8("A"),
        utf8("f"), utf8("I")},
       "yyyyyy"},
      {"duplicate text under a member",
       {std::nullopt, utf8("A"), utf8("A"), E(cp::Class{2}), utf8("f"), utf8("I"),
        E(cp::NameAndType{4, 5}), E(cp::Fieldref{3, 6})},
       "y..yyy."},
      {"handle over a member",
       {std::nullopt, E(cp::MethodHandle{1, 2}), E(cp::Fieldref{3, 4}), E(cp::Class{5}),
        E(cp::NameAndType{6, 7}), utf8("A"), utf8("f"), utf8("I")},
       "yyyyyyy"},
      {"cycle",
       {std::nullopt, E(cp::Class{2}), E(cp::Class{1}), utf8("A"), E(cp::Class{3})},
       "..yy"},
      {"names itself", {std::nullopt, E(cp::Class{1})}, "."},
      {"a long's second slot",
       {std::nullopt, E(cp::Long{0, 1}), std::nullopt, utf8("A"), E(cp::Class{3})},
       "y.yy"},
      {"empty slot and past the pool",
       {std::nullopt, E(cp::Class{9}), E(cp::Long{0, 1}), std::nullopt, E(cp::Class{3})},
       ".y.."},
      {"chain deeper than a member",
       {std::nullopt, E(cp::Class{2}), E(cp::Class{3}), E(cp::Class{4}), E(cp::Class{5}),
        E(cp::Class{6}), E(cp::Class{7}), utf8("A")},
       "yyyyyyy"},
      {"deep chain ending in a duplicate",
       {std::nullopt, E(cp::Class{2}), E(cp::Class{3}), E(cp::Class{4}), E(cp::Class{5}),
        E(cp::Class{6}), E(cp::Class{8}), utf8("A"), utf8("A")},
       "......y."},
      {"deep chain into a cycle",
       {std::nullopt, E(cp::Class{2}), E(cp::Class{3}), E(cp::Class{4}), E(cp::Class{5}),
        E(cp::Class{6}), E(cp::Class{5})},
       "......"},
  };
  for (const Row& row : rows) {
    const ConstantPoolBuilder pool = ConstantPoolBuilder::from_pool(row.slots);
    std::string got;
    for (std::size_t i = 1; i < row.slots.size(); ++i) {
      got += pool.answers_itself(static_cast<std::uint16_t>(i)) ? 'y' : '.';
    }
    EXPECT_EQ(got, row.answers) << row.name;
    EXPECT_FALSE(pool.answers_itself(0)) << row.name;
    EXPECT_FALSE(pool.answers_itself(static_cast<std::uint16_t>(row.slots.size()))) << row.name;
  }
}

TEST(ConstantPoolBuilder, FromPoolKeepsATrailingLongWithoutItsGap) {
  const std::vector<PoolSlot> slots = {std::nullopt, raw::ConstantPoolEntry(cp::Long{0, 1})};
  ConstantPoolBuilder pool = ConstantPoolBuilder::from_pool(slots);
  EXPECT_EQ(pool.add_utf8("next"), 2);
}

TEST(ConstantPoolBuilder, AddsCompareNumbersByBits) {
  ConstantPoolBuilder pool;
  EXPECT_EQ(pool.add_entry(cp::Long{0, 5}), 1);
  EXPECT_EQ(pool.add_entry(cp::Long{0, 5}), 1);
  EXPECT_EQ(pool.slot_count(), 3u);
  EXPECT_FALSE(pool.slots()[2].has_value());
  EXPECT_EQ(pool.add_entry(cp::Double{0, 5}), 3);  // same bits, another kind
  EXPECT_EQ(pool.add_entry(cp::Float{0}), 5);
  EXPECT_EQ(pool.add_entry(cp::Float{0x80000000u}), 6);  // -0.0f is not 0.0f
  EXPECT_EQ(pool.add_entry(cp::Float{0x7fc00001u}), 7);  // NaN payloads differ
  EXPECT_EQ(pool.add_entry(cp::Float{0x7fc00002u}), 8);
  EXPECT_EQ(pool.add_entry(cp::Float{0x7fc00001u}), 7);
  EXPECT_EQ(pool.add_entry(cp::Integer{0}), 9);
  EXPECT_EQ(pool.add_entry(cp::MethodHandle{6, 9}), 10);
  EXPECT_EQ(pool.add_entry(cp::MethodHandle{5, 9}), 11);
  EXPECT_EQ(pool.find_entry(cp::MethodHandle{6, 9}), 10);
  EXPECT_EQ(pool.add_invoke_dynamic(0, "run", "()V"), 15);
  EXPECT_EQ(pool.add_dynamic(0, "run", "()V"), 16);
  EXPECT_EQ(pool.find_dynamic(0, "run", "()V"), 16);
  EXPECT_EQ(pool.find_dynamic(1, "run", "()V"), std::nullopt);
  EXPECT_EQ(pool.add_string("run"), 17);
  EXPECT_EQ(pool.add_method_type("()V"), 18);
  EXPECT_EQ(pool.find_string("run"), 17);
  EXPECT_EQ(pool.find_method_type("()V"), 18);
  EXPECT_EQ(pool.find_string("()V"), std::nullopt);
}

TEST(ConstantPoolBuilder, SlotLimits) {
  const std::string single = "constant pool cannot fit another single-slot entry";
  const std::string wide = "constant pool cannot fit another double-slot entry";
  const ConstantPoolBuilder base = filled_to(65533);
  ASSERT_EQ(base.slot_count(), 65533u);
  struct Case {
    std::size_t count;  // slot count before the add
    raw::ConstantPoolEntry entry;
    std::string expected;  // the index, or the error text
    std::size_t count_after;
  };
  const Case cases[] = {
      {65533, cp::Long{1, 0}, "65533", 65535},
      {65533, cp::Double{1, 0}, "65533", 65535},
      {65534, cp::Long{1, 0}, symbolic_text(wide), 65534},
      {65534, cp::Integer{0}, "65534", 65535},
      {65534, cp::Integer{7}, "7", 65534},  // an existing entry is found, not added
      {65535, cp::Long{1, 0}, symbolic_text(wide), 65535},
      {65535, cp::Double{1, 0}, symbolic_text(wide), 65535},
      {65535, cp::Integer{0}, symbolic_text(single), 65535},
      {65535, cp::Class{1}, symbolic_text(single), 65535},
      {65535, cp::Utf8{SmallBytes({'x'})}, symbolic_text(single), 65535},
      {65535, cp::Integer{65000}, "65000", 65535},
  };
  ConstantPoolBuilder at_65534 = base;
  ASSERT_TRUE(at_65534.add_entry(cp::Integer{0xFFFFFFFF}).has_value());
  ConstantPoolBuilder at_65535 = at_65534;
  ASSERT_TRUE(at_65535.add_entry(cp::Integer{0xFFFFFFFE}).has_value());
  for (const auto& c : cases) {
    ConstantPoolBuilder pool = c.count == 65533 ? base : c.count == 65534 ? at_65534 : at_65535;
    const ConstantPoolBuilder before = pool;
    ASSERT_EQ(pool.slot_count(), c.count);
    const auto got = pool.add_entry(c.entry);
    EXPECT_EQ(got ? std::to_string(*got) : got.error().text(), c.expected) << c.count;
    EXPECT_EQ(pool.slot_count(), c.count_after) << c.count;
    if (!got) {
      EXPECT_EQ(pool, before);  // a failed add changes nothing
    }
  }
  // A chain stopped by the limit keeps what its earlier steps added.
  ConstantPoolBuilder pool = base;
  EXPECT_EQ(error_text(pool.add_method_ref("O", "n", "()V")), symbolic_text(single));
  EXPECT_EQ(pool.slot_count(), 65535u);
  EXPECT_EQ(pool.find_class("O"), 65534);
}

TEST(ConstantPoolBuilder, Utf8Length) {
  const std::string too_long = symbolic_text("UTF-8 payload exceeds 65535 bytes");
  struct Case {
    const char* what;
    std::string text;
    std::string expected;
  };
  const Case cases[] = {
      {"65535 ASCII bytes", std::string(65535, 'a'), "ok"},
      {"65536 ASCII bytes", std::string(65536, 'a'), too_long},
      {"32768 NULs encode as 65536 bytes", std::string(32768, '\0'), too_long},
      {"32767 NULs encode as 65534 bytes", std::string(32767, '\0'), "ok"},
      {"two-byte and supplementary characters", "caf\xC3\xA9 \xF0\x9F\x98\x80", "ok"},
  };
  for (const auto& c : cases) {
    ConstantPoolBuilder pool;
    EXPECT_EQ(error_text(pool.add_utf8(c.text)), c.expected) << c.what;
    EXPECT_EQ(pool.slot_count(), c.expected == "ok" ? 2u : 1u) << c.what;
    if (c.expected == "ok") {
      EXPECT_EQ(pool.find_utf8(c.text), 1) << c.what;
      EXPECT_EQ(pool.resolve_utf8(1), c.text) << c.what;
    }
  }
}

TEST(ConstantPoolBuilder, Truncate) {
  ConstantPoolBuilder pool;
  ASSERT_EQ(pool.add_class("A"), 2);
  const ConstantPoolBuilder checkpoint = pool;
  const std::size_t k = pool.slot_count();
  ASSERT_EQ(pool.add_entry(cp::Long{0, 1}), 3);
  ASSERT_EQ(pool.add_method_ref("B", "m", "()V"), 10);

  // At or above the slot count: nothing happens.
  for (std::size_t count : {pool.slot_count(), pool.slot_count() + 1, std::size_t{1} << 40}) {
    ConstantPoolBuilder same = pool;
    EXPECT_TRUE(same.truncate(count).has_value());
    EXPECT_EQ(same, pool);
  }
  // Below 1 would remove slot 0: refused, nothing changes.
  ConstantPoolBuilder refused = pool;
  EXPECT_EQ(error_text(refused.truncate(0)),
            symbolic_text("constant pool cannot be truncated below 1 slot"));
  EXPECT_EQ(refused, pool);

  // Back to a checkpoint: the same slots and keys; re-adding reuses the indexes from k on.
  ConstantPoolBuilder rolled = pool;
  ASSERT_TRUE(rolled.truncate(k).has_value());
  EXPECT_EQ(rolled, checkpoint);
  EXPECT_FALSE(rolled.find_class("B").has_value());
  EXPECT_FALSE(rolled.find_entry(cp::Long{0, 1}).has_value());
  EXPECT_EQ(rolled.add_entry(cp::Long{0, 1}), 3);
  EXPECT_EQ(rolled.add_method_ref("B", "m", "()V"), 10);
  EXPECT_EQ(rolled, pool);

  // To 1: only slot 0 is left.
  ConstantPoolBuilder bare = pool;
  ASSERT_TRUE(bare.truncate(1).has_value());
  EXPECT_EQ(bare, ConstantPoolBuilder());
  EXPECT_EQ(bare.add_utf8("B"), 1);

  // Normalised keys of from_pool go with the slot that they answer.
  const std::vector<PoolSlot> dup = {std::nullopt, utf8("A"), utf8("A"),
                                     raw::ConstantPoolEntry(cp::Class{2})};
  ConstantPoolBuilder lifted = ConstantPoolBuilder::from_pool(dup);
  ASSERT_TRUE(lifted.truncate(3).has_value());
  EXPECT_EQ(lifted.key_count(), 1u);
  EXPECT_FALSE(lifted.find_class("A").has_value());
  EXPECT_EQ(lifted.add_class("A"), 3);
}

// A cut changes the slots it drops and every slot left that names one of them, however
// indirectly: those no longer mean what they meant, nor answer their own texts.
TEST(ConstantPoolBuilder, ACutChangesWhatNamesTheSlotsItDrops) {
  // javac's order: the references first, the texts they name after them.
  const std::vector<PoolSlot> read = {std::nullopt,
                                      raw::ConstantPoolEntry(cp::Methodref{2, 3}),
                                      raw::ConstantPoolEntry(cp::Class{4}),
                                      raw::ConstantPoolEntry(cp::NameAndType{5, 6}),
                                      utf8("A"),
                                      utf8("m"),
                                      utf8("()V"),
                                      raw::ConstantPoolEntry(cp::String{8}),
                                      utf8("s"),
                                      raw::ConstantPoolEntry(cp::MethodHandle{6, 1})};
  struct Case {
    std::size_t count;
    std::vector<std::uint16_t> changed;
  };
  const std::vector<Case> cases = {
      {10, {}}, {9, {}}, {8, {7}}, {6, {1, 3}}, {5, {1, 3}}, {4, {1, 2, 3}}, {2, {1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.count);
    ConstantPoolBuilder pool = ConstantPoolBuilder::from_pool(read);
    ASSERT_TRUE(pool.truncate(c.count));
    const std::uint32_t cuts = c.count < read.size() ? 1 : 0;
    EXPECT_EQ(pool.cuts(), cuts);
    std::vector<std::uint16_t> changed;
    for (std::uint16_t i = 1; i < pool.slot_count(); ++i) {
      if (pool.changed_at(i) != 0) changed.push_back(i);
      EXPECT_EQ(pool.answers_itself(i), pool.changed_at(i) == 0);
      EXPECT_EQ(pool.holds_as_read(i), pool.changed_at(i) == 0);
    }
    EXPECT_EQ(changed, c.changed);
    // What fills the pool again is changed at this cut; a later cut counts on.
    const std::uint16_t added = *pool.add_utf8("B");
    EXPECT_EQ(pool.changed_at(added), cuts);
    EXPECT_FALSE(pool.holds_as_read(added));
    ASSERT_TRUE(pool.truncate(added));
    EXPECT_EQ(pool.cuts(), cuts + 1);
  }
  // Copies keep what the cuts changed.
  ConstantPoolBuilder pool = ConstantPoolBuilder::from_pool(read);
  ASSERT_TRUE(pool.truncate(4));
  const ConstantPoolBuilder copy = pool;
  EXPECT_EQ(copy.cuts(), 1u);
  EXPECT_EQ(copy.changed_at(2), 1u);
  EXPECT_EQ(copy.changed_at(1), 1u);
}

// A key that from_pool normalised through a slot a cut dropped goes with it: the slot it
// answered names whatever fills that slot next.
TEST(ConstantPoolBuilder, ACutDropsKeysNormalisedThroughWhatItDrops) {
  const std::vector<PoolSlot> dup = {std::nullopt, utf8("A"), raw::ConstantPoolEntry(cp::Class{3}),
                                     utf8("A")};
  ConstantPoolBuilder pool = ConstantPoolBuilder::from_pool(dup);
  ASSERT_EQ(pool.find_class("A"), 2);
  ASSERT_TRUE(pool.truncate(3));
  EXPECT_FALSE(pool.find_class("A").has_value());
  EXPECT_EQ(pool.add_class("A"), 3);
}

// A count right after a Long keeps the Long without its gap slot; the writer refuses the pool.
TEST(ConstantPoolBuilder, TruncateInsideALongIsLeftToTheWriter) {
  ConstantPoolBuilder pool;
  ASSERT_EQ(pool.add_entry(cp::Long{0, 1}), 1);
  ASSERT_TRUE(pool.truncate(2).has_value());
  raw::ClassFile cf;
  cf.constant_pool = pool.slots();
  EXPECT_EQ(error_text(classfile::write_class(cf)),
            "constant pool is missing the trailing gap slot for a long/double entry at byte "
            "offset 0");
  ASSERT_EQ(pool.add_utf8("x"), 2);
  cf.constant_pool = std::move(pool).take_slots();
  EXPECT_EQ(error_text(classfile::write_class(cf)),
            "constant-pool slot 2 must be empty after a long/double entry at byte offset 0");
  EXPECT_EQ(pool, ConstantPoolBuilder());  // NOLINT(bugprone-use-after-move): left as a new one
}

TEST(ConstantPoolBuilder, Resolve) {
  const std::vector<std::uint8_t> bad_bytes = {0xED, 0xA0};  // a cut-off surrogate
  const std::vector<PoolSlot> slots = {
      std::nullopt,
      utf8("A"),                                                // 1
      raw::ConstantPoolEntry(cp::Class{1}),                     // 2
      raw::ConstantPoolEntry(cp::String{1}),                    // 3
      utf8("m"),                                                // 4
      utf8("()V"),                                              // 5
      raw::ConstantPoolEntry(cp::NameAndType{4, 5}),            // 6
      raw::ConstantPoolEntry(cp::Methodref{2, 6}),              // 7
      raw::ConstantPoolEntry(cp::InterfaceMethodref{2, 6}),     // 8
      raw::ConstantPoolEntry(cp::Fieldref{2, 6}),               // 9
      raw::ConstantPoolEntry(cp::Integer{5}),                   // 10
      raw::ConstantPoolEntry(cp::Class{10}),                    // 11: names an Integer
      raw::ConstantPoolEntry(cp::Long{0, 0}),                   // 12
      std::nullopt,                                             // 13
      raw::ConstantPoolEntry(cp::Methodref{3, 6}),              // 14: owner is a String
      raw::ConstantPoolEntry(cp::Methodref{2, 3}),              // 15: NameAndType is a String
      raw::ConstantPoolEntry(cp::NameAndType{4, 10}),           // 16: descriptor is an Integer
      raw::ConstantPoolEntry(cp::Utf8{SmallBytes(bad_bytes)}),  // 17
      raw::ConstantPoolEntry(cp::Class{17}),                    // 18
      raw::ConstantPoolEntry(cp::Class{40}),                    // 19
      raw::ConstantPoolEntry(cp::Class{13}),                    // 20
      raw::ConstantPoolEntry(cp::Methodref{2, 16}),             // 21
  };
  const ConstantPoolBuilder pool = ConstantPoolBuilder::from_pool(slots);
  const std::string bad_utf8 = decode_modified_utf8(bad_bytes).error().text();

  auto text = [](const auto& r) -> std::string {
    using T = std::remove_cvref_t<decltype(*r)>;
    if (!r) return r.error().text();
    if constexpr (std::is_same_v<T, std::string>) {
      return *r;
    } else if constexpr (std::is_same_v<T, NameAndTypeText>) {
      return r->name + " " + r->descriptor;
    } else if constexpr (std::is_same_v<T, MemberRefText>) {
      return r->owner + "." + r->name + r->descriptor;
    } else {
      return r->owner + "." + r->name + r->descriptor + (r->is_interface ? " interface" : "");
    }
  };
  auto not_a = [](int index, std::string_view what) {
    return symbolic_text("constant-pool entry " + std::to_string(index) + " is not " +
                         std::string(what));
  };
  struct Case {
    const char* what;
    std::string got, expected;
  };
  const Case cases[] = {
      {"utf8", text(pool.resolve_utf8(1)), "A"},
      {"class", text(pool.resolve_class_name(2)), "A"},
      {"name and type", text(pool.resolve_name_and_type(6)), "m ()V"},
      {"field", text(pool.resolve_field_ref(9)), "A.m()V"},
      {"method", text(pool.resolve_method_ref(7)), "A.m()V"},
      {"interface method", text(pool.resolve_interface_method_ref(8)), "A.m()V"},
      {"any: method", text(pool.resolve_any_method_ref(7)), "A.m()V"},
      {"any: interface", text(pool.resolve_any_method_ref(8)), "A.m()V interface"},
      {"index 0", text(pool.resolve_class_name(0)), slot_text(0)},
      {"past the end", text(pool.resolve_utf8(22)), slot_text(22)},
      {"far past the end", text(pool.resolve_method_ref(65535)), slot_text(65535)},
      {"gap slot", text(pool.resolve_utf8(13)), slot_text(13)},
      {"not Utf8", text(pool.resolve_utf8(2)), not_a(2, "Utf8")},
      {"not Class", text(pool.resolve_class_name(3)), not_a(3, "Class")},
      {"not NameAndType", text(pool.resolve_name_and_type(7)), not_a(7, "NameAndType")},
      {"not FieldRef", text(pool.resolve_field_ref(7)), not_a(7, "FieldRef")},
      {"not MethodRef", text(pool.resolve_method_ref(9)), not_a(9, "MethodRef")},
      {"not InterfaceMethodRef", text(pool.resolve_interface_method_ref(7)),
       not_a(7, "InterfaceMethodRef")},
      {"any: a Fieldref", text(pool.resolve_any_method_ref(9)),
       not_a(9, "MethodRef or InterfaceMethodRef")},
      {"nested: class names an Integer", text(pool.resolve_class_name(11)), not_a(10, "Utf8")},
      {"nested: class out of range", text(pool.resolve_class_name(19)), slot_text(40)},
      {"nested: class names a gap", text(pool.resolve_class_name(20)), slot_text(13)},
      {"nested: owner is a String", text(pool.resolve_method_ref(14)), not_a(3, "Class")},
      {"nested: NameAndType is a String", text(pool.resolve_method_ref(15)),
       not_a(3, "NameAndType")},
      {"nested: descriptor is an Integer", text(pool.resolve_any_method_ref(21)),
       not_a(10, "Utf8")},
      {"undecodable Utf8", text(pool.resolve_class_name(18)), bad_utf8},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.expected) << c.what;
  EXPECT_NE(bad_utf8.find("invalid modified UTF-8"), std::string::npos);
}

// A lone surrogate is a text of its own: its Utf8 holds the unit's three bytes, apart from
// U+FFFD's and from a pair's, and resolves back to the same text.
TEST(ConstantPoolBuilder, LoneSurrogatesAreTextsOfTheirOwn) {
  const std::string high = "\xED\xA0\x80", low = "\xED\xB0\x80";
  const std::vector<PoolSlot> lifted = {
      std::nullopt, raw::ConstantPoolEntry(cp::Utf8{SmallBytes(ByteVector{0xED, 0xA0, 0x80})})};
  ConstantPoolBuilder pool = ConstantPoolBuilder::from_pool(lifted);
  struct Row {
    std::string text;
    std::uint16_t slot;
    ByteVector bytes;
  };
  const Row rows[] = {
      {high, 1, {0xED, 0xA0, 0x80}},
      {"\uFFFD", 2, {0xEF, 0xBF, 0xBD}},
      {low, 3, {0xED, 0xB0, 0x80}},
      {"\U00010000", 4, {0xED, 0xA0, 0x80, 0xED, 0xB0, 0x80}},
      {high + low, 4, {0xED, 0xA0, 0x80, 0xED, 0xB0, 0x80}},  // two that pair are the pair
      {low + high, 5, {0xED, 0xB0, 0x80, 0xED, 0xA0, 0x80}},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(pool.add_utf8(row.text), row.slot) << testing::PrintToString(row.text);
    EXPECT_EQ(pool.find_utf8(row.text), row.slot);
    const auto entry = std::get<cp::Utf8>(*pool.slots().at(row.slot));
    EXPECT_TRUE(std::ranges::equal(entry.str_bytes, row.bytes)) << row.slot;
  }
  const std::string texts[] = {high, "\uFFFD", low, "\U00010000", low + high};
  for (std::uint16_t slot = 1; slot <= 5; ++slot) {
    EXPECT_EQ(pool.resolve_utf8(slot), texts[slot - 1]) << slot;
  }
}

TEST(ConstantPoolBuilder, CopiesAreIndependent) {
  ConstantPoolBuilder pool;
  ASSERT_EQ(pool.add_method_ref("A", "m", "()V"), 6);
  ConstantPoolBuilder copy = pool;
  EXPECT_EQ(copy, pool);
  ASSERT_EQ(copy.add_utf8("x"), 7);
  EXPECT_NE(copy, pool);
  EXPECT_FALSE(pool.find_utf8("x").has_value());
  EXPECT_EQ(pool.slot_count(), 7u);
  // Same slots, different answers: a from_pool builder that knows a normalised key is unequal.
  const std::vector<PoolSlot> dup = {std::nullopt, utf8("A"), utf8("A"),
                                     raw::ConstantPoolEntry(cp::Class{2})};
  ConstantPoolBuilder lifted = ConstantPoolBuilder::from_pool(dup);
  ConstantPoolBuilder built;
  ASSERT_EQ(built.add_utf8("A"), 1);
  ASSERT_EQ(built.add_entry(dup[2].value()), 1);
  EXPECT_NE(lifted, built);
}

}  // namespace
