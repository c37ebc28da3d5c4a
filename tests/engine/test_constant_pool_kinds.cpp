// The table of pool entry kinds: what its generic field walk yields is what the writer writes,
// so a key made from it identifies an entry exactly.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include "engine/classfile/reader.hpp"
#include "engine/classfile/writer.hpp"
#include "engine/model/pool_key.hpp"
#include "engine/raw/constant_pool.hpp"
#include "engine/raw/debug.hpp"

using namespace quorvane::engine;
using namespace quorvane::engine::raw;

namespace {

// The tag and the fields as the visitor yields them, laid out in their file widths.
ByteVector key_bytes(const ConstantPoolEntry& entry) {
  // Lays each field out as the class-file writer does: the tag as one byte, a SmallBytes as a
  // two-byte length followed by its bytes, and any other field big-endian in sizeof(V) bytes.
  ByteVector out;
  visit_tag_and_fields(entry, [&out]<class V>(const V& value) {
    if constexpr (std::is_same_v<V, PoolTag>) {
      out.push_back(static_cast<std::uint8_t>(value));
    } else if constexpr (std::is_same_v<V, SmallBytes>) {
      // The length goes high byte first, so a payload of 300 bytes gives 0x01 then 0x2C before the
      // bytes themselves.
      out.push_back(static_cast<std::uint8_t>(value.size() >> 8));
      out.push_back(static_cast<std::uint8_t>(value.size()));
      out.insert(out.end(), value.begin(), value.end());
    } else {
      // For a two-byte field of 0x0102 the shift runs 8 then 0 and pushes 0x01 then 0x02; a
      // four-byte field starts at shift 24.
      for (int shift = 8 * (sizeof(V) - 1); shift >= 0; shift -= 8) {
        out.push_back(static_cast<std::uint8_t>(value >> shift));
      }
    }
  });
  return out;
}

TEST(PoolKinds, FieldWalkMatchesTheWrittenEntryForEveryKind) {
  // The entries go in the variant's alternative order, because each one's index() is checked
  // against its position in this list.
  const ConstantPoolEntry entries[] = {cp::Utf8{{'a', 'b', 'c'}},
                                       cp::Integer{0x80000001},
                                       cp::Float{0x7FC00001},
                                       cp::Long{0x01020304, 0x05060708},
                                       cp::Double{0xFFF00000, 3},
                                       cp::Class{0x0102},
                                       cp::String{0x0304},
                                       cp::Fieldref{1, 0xFFFE},
                                       cp::Methodref{2, 3},
                                       cp::InterfaceMethodref{4, 5},
                                       cp::NameAndType{6, 7},
                                       cp::MethodHandle{9, 0x0A0B},
                                       cp::MethodType{8},
                                       cp::Dynamic{0x0C0D, 9},
                                       cp::InvokeDynamic{10, 11},
                                       cp::Module{12},
                                       cp::Package{13}};
  // This fails to compile when a kind is added to the variant without an entry here.
  static_assert(std::size(entries) == kPoolKindCount);
  for (std::size_t i = 0; i < std::size(entries); ++i) {
    const ConstantPoolEntry& entry = entries[i];
    EXPECT_EQ(entry.index(), i);
    // kPoolKindOfTag maps a tag byte back to the variant index of the kind that carries it.
    EXPECT_EQ(kPoolKindOfTag[entry.tag()], i);
    raw::ClassFile cf;
    cf.major_version = 61;
    cf.constant_pool = {std::nullopt, entry};
    // A Long or Double needs its following gap slot, or the writer refuses the pool.
    if (entry.takes_two_slots()) cf.constant_pool.push_back(std::nullopt);
    const auto written = classfile::write_class(cf);
    ASSERT_TRUE(written.has_value()) << i << ": " << written.error().text();
    // Offset 10 skips the magic number, the minor and major versions and the two-byte pool count,
    // so slot 1's bytes start there and span encoded_size() bytes.
    const ByteVector entry_bytes(written->begin() + 10,
                                 written->begin() + 10 + entry.encoded_size());
    EXPECT_EQ(key_bytes(entry), entry_bytes) << debug_text(entry);
    const auto read = classfile::read_class(*written);
    ASSERT_TRUE(read.has_value()) << i << ": " << read.error().text();
    // Reading the written class back must give an equal entry at slot 1, so the walk, the writer
    // and the reader all agree.
    EXPECT_EQ(read->constant_pool[1], entry) << debug_text(entry);
  }
  // Kinds with the same field shape differ by their tag alone.
  EXPECT_NE(key_bytes(cp::Fieldref{1, 2}), key_bytes(cp::Methodref{1, 2}));
  // These two tag bytes belong to no kind, so the table marks them with kNoPoolKind.
  EXPECT_EQ(kPoolKindOfTag[2], kNoPoolKind);
  EXPECT_EQ(kPoolKindOfTag[13], kNoPoolKind);
}

// The fields marked as pool indexes are the ones renumbering must touch: a MethodHandle's kind
// and a bootstrap index are values, not slots.
TEST(PoolKinds, PoolIndexMarksNameExactlyTheSlotReferences) {
  struct Row {
    ConstantPoolEntry entry;
    std::vector<std::uint16_t> indexes;
    // Fields that are not slot references keep their values, so a Utf8 or a number comes back
    // unchanged.
    ConstantPoolEntry renumbered;  // every index plus 100
  };
  const Row rows[] = {
      {cp::Utf8{{'a'}}, {}, cp::Utf8{{'a'}}},
      {cp::Integer{7}, {}, cp::Integer{7}},
      {cp::Float{7}, {}, cp::Float{7}},
      {cp::Long{1, 2}, {}, cp::Long{1, 2}},
      {cp::Double{1, 2}, {}, cp::Double{1, 2}},
      {cp::Class{3}, {3}, cp::Class{103}},
      {cp::String{4}, {4}, cp::String{104}},
      {cp::Fieldref{1, 2}, {1, 2}, cp::Fieldref{101, 102}},
      {cp::Methodref{3, 4}, {3, 4}, cp::Methodref{103, 104}},
      {cp::InterfaceMethodref{5, 6}, {5, 6}, cp::InterfaceMethodref{105, 106}},
      {cp::NameAndType{7, 8}, {7, 8}, cp::NameAndType{107, 108}},
      {cp::MethodHandle{9, 10}, {10}, cp::MethodHandle{9, 110}},
      {cp::MethodType{11}, {11}, cp::MethodType{111}},
      {cp::Dynamic{12, 13}, {13}, cp::Dynamic{12, 113}},
      {cp::InvokeDynamic{14, 15}, {15}, cp::InvokeDynamic{14, 115}},
      {cp::Module{16}, {16}, cp::Module{116}},
      {cp::Package{17}, {17}, cp::Package{117}},
  };
  static_assert(std::size(rows) == kPoolKindCount);
  for (const Row& row : rows) {
    std::vector<std::uint16_t> seen;
    // The read-only walk reports each slot reference in field order; for Dynamic and InvokeDynamic
    // only the second field is reported.
    model::for_each_slot_reference(row.entry, [&seen](std::uint16_t i) { seen.push_back(i); });
    EXPECT_EQ(seen, row.indexes) << debug_text(row.entry);
    ConstantPoolEntry entry = row.entry;
    // Taking the index by reference lets the walk renumber the entry in place, and fields that are
    // not references stay untouched.
    model::for_each_slot_reference(entry, [](std::uint16_t& i) { i += 100; });
    EXPECT_EQ(entry, row.renumbered) << debug_text(row.entry);
  }
}

// A pool read from bytes keeps its texts in them and stores texts set later apart: after each
// edit it must hold what the same edit makes of its list of entries, keep it in a copy that
// outlives the tree, and write and read back to it.
TEST(PoolStorage, EditsOfAReadPoolMatchTheSameEditsOfItsEntries) {
  raw::ClassFile built;
  built.major_version = 61;
  // Slot 4 is the Long's gap, and slot 5 holds an empty Utf8, so both the empty-payload case and a
  // gap sit inside the pool.
  built.constant_pool = {
      std::nullopt, cp::Utf8{{'a', 'b'}},     cp::Class{1}, cp::Long{1, 2}, std::nullopt,
      cp::Utf8{{}}, cp::Utf8{{'x', 'y', 'z'}}};
  const auto bytes = classfile::write_class(built);
  ASSERT_TRUE(bytes.has_value()) << bytes.error().text();

  using Slots = std::vector<std::optional<ConstantPoolEntry>>;
  struct Row {
    const char* name;
    // Each edit runs twice: once on the pool read from bytes and once on a pool built from the
    // same plain entries, and the two results must match.
    std::function<void(ConstantPool&)> edit;
    // Rows that leave an empty slot which is not a Long or Double gap set this to false, and their
    // write must fail.
    bool writable = true;  // the writer refuses an empty slot outside a gap
  };
  // A length of 300 needs both bytes of the two-byte length prefix.
  const ByteVector long_text(300, 'q');
  const std::vector<Row> rows = {
      {"unchanged", [](ConstantPool&) {}},
      {"a read text replaced by a longer one",
       [](ConstantPool& p) { p[1] = cp::Utf8{{'l', 'o', 'n', 'g', 'e', 'r'}}; }},
      {"a read text replaced by a number", [](ConstantPool& p) { p[6] = cp::Integer{9}; }},
      {"a number replaced by a text", [](ConstantPool& p) { p[2] = cp::Utf8{{'c'}}; }},
      {"two texts appended",
       [&](ConstantPool& p) {
         p.push_back(cp::Utf8{SmallBytes(long_text)});
         p.emplace_back(cp::Utf8{{'t'}});
       }},
      {"a slot emptied and the last dropped",
       [](ConstantPool& p) {
         p[2].reset();
         p.pop_back();
       },
       false},
      {"set through an iterator", [](ConstantPool& p) { *(p.begin() + 5) = cp::Utf8{{'e'}}; }},
      {"grown by empty slots", [](ConstantPool& p) { p.resize(p.size() + 2); }, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ConstantPool copy;
    Slots expected;
    {
      auto tree = classfile::read_class(*bytes);
      ASSERT_TRUE(tree.has_value()) << tree.error().text();
      // The const overload of entries() gives the entries as read, before any edit.
      expected = std::as_const(tree->constant_pool).entries();
      ConstantPool expected_pool(expected);
      row.edit(expected_pool);
      expected = expected_pool.entries();
      row.edit(tree->constant_pool);
      copy = tree->constant_pool;
    }
    EXPECT_EQ(copy.entries(), expected);
    EXPECT_EQ(copy, ConstantPool(expected));
    // Every slot's Utf8 view and typed Integer lookup must match the kind that the expected entry
    // holds, and an empty slot gives neither.
    for (std::size_t i = 0; i < expected.size(); ++i) {
      const auto* utf8 = expected[i] ? std::get_if<cp::Utf8>(&*expected[i]) : nullptr;
      const auto text = copy.utf8(i);
      ASSERT_EQ(text.has_value(), utf8 != nullptr) << i;
      if (utf8 != nullptr) {
        EXPECT_TRUE(std::ranges::equal(*text, utf8->str_bytes)) << i;
      }
      EXPECT_EQ(copy.get<cp::Integer>(i).has_value(),
                expected[i] && std::holds_alternative<cp::Integer>(*expected[i]))
          << i;
    }
    // An index one past the end gives no text rather than an error.
    EXPECT_FALSE(copy.utf8(expected.size()).has_value());
    raw::ClassFile out = built;
    out.constant_pool = copy;
    const auto written = classfile::write_class(out);
    // The write succeeds exactly when the row is marked writable.
    ASSERT_EQ(written.has_value(), row.writable);
    if (!row.writable) continue;
    const auto again = classfile::read_class(*written);
    ASSERT_TRUE(again.has_value()) << again.error().text();
    // A pool that was written and read back again must equal the edited list of entries.
    EXPECT_EQ(again->constant_pool.entries(), expected);
  }
}

}  // namespace
