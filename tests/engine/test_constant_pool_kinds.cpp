// The table of pool entry kinds: what its generic field walk yields is what the writer writes,
// so a key made from it identifies an entry exactly.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <type_traits>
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
  ByteVector out;
  visit_tag_and_fields(entry, [&out]<class V>(const V& value) {
    if constexpr (std::is_same_v<V, PoolTag>) {
      out.push_back(static_cast<std::uint8_t>(value));
    } else if constexpr (std::is_same_v<V, SmallBytes>) {
      out.push_back(static_cast<std::uint8_t>(value.size() >> 8));
      out.push_back(static_cast<std::uint8_t>(value.size()));
      out.insert(out.end(), value.begin(), value.end());
    } else {
      for (int shift = 8 * (sizeof(V) - 1); shift >= 0; shift -= 8) {
        out.push_back(static_cast<std::uint8_t>(value >> shift));
      }
    }
  });
  return out;
}

TEST(PoolKinds, FieldWalkMatchesTheWrittenEntryForEveryKind) {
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
  static_assert(std::size(entries) == kPoolKindCount);
  for (std::size_t i = 0; i < std::size(entries); ++i) {
    const ConstantPoolEntry& entry = entries[i];
    EXPECT_EQ(entry.index(), i);
    EXPECT_EQ(kPoolKindOfTag[entry.tag()], i);
    raw::ClassFile cf;
    cf.major_version = 61;
    cf.constant_pool = {std::nullopt, entry};
    if (entry.takes_two_slots()) cf.constant_pool.push_back(std::nullopt);
    const auto written = write_class(cf);
    ASSERT_TRUE(written.has_value()) << i << ": " << written.error().text();
    const ByteVector entry_bytes(written->begin() + 10,
                                 written->begin() + 10 + entry.encoded_size());
    EXPECT_EQ(key_bytes(entry), entry_bytes) << debug_text(entry);
    const auto read = read_class(*written);
    ASSERT_TRUE(read.has_value()) << i << ": " << read.error().text();
    EXPECT_EQ(read->constant_pool[1], entry) << debug_text(entry);
  }
  // Kinds with the same field shape differ by their tag alone.
  EXPECT_NE(key_bytes(cp::Fieldref{1, 2}), key_bytes(cp::Methodref{1, 2}));
  EXPECT_EQ(kPoolKindOfTag[2], kNoPoolKind);
  EXPECT_EQ(kPoolKindOfTag[13], kNoPoolKind);
}

// The fields marked as pool indexes are the ones renumbering must touch: a MethodHandle's kind
// and a bootstrap index are values, not slots.
TEST(PoolKinds, PoolIndexMarksNameExactlyTheSlotReferences) {
  struct Row {
    ConstantPoolEntry entry;
    std::vector<std::uint16_t> indexes;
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
    model::for_each_slot_reference(row.entry, [&seen](std::uint16_t i) { seen.push_back(i); });
    EXPECT_EQ(seen, row.indexes) << debug_text(row.entry);
    ConstantPoolEntry entry = row.entry;
    model::for_each_slot_reference(entry, [](std::uint16_t& i) { i += 100; });
    EXPECT_EQ(entry, row.renumbered) << debug_text(row.entry);
  }
}

}  // namespace
