// The class reader: header, constant pool, members, and the lists of class, field and method
// attributes. Each attribute's name and envelope are read in reader_attributes.cpp, its payload
// in attribute_codec.cpp.
#include "engine/classfile/reader.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <optional>
#include <tuple>
#include <type_traits>
#include <utility>

#include "engine/base/arena.hpp"
#include "engine/base/constants.hpp"

namespace quorvane::engine::classfile {

namespace {

namespace cp = raw::cp;
using raw::tag_of;

// How the reader takes a fixed-size pool entry: its bytes after the tag, their field widths and
// its stored kind; size 0 marks a tag that no such entry has (Utf8, whose length is read, is
// taken apart). Its bytes, read as one big-endian number, are its packed fields, but for a Long
// or Double, whose slot says where its bytes lie.
struct FixedEntry {
  std::uint8_t size = 0;
  std::array<std::uint8_t, 2> widths{};
  bool two_slots = false;
  std::uint8_t kind = 0;
};

constexpr auto kFixedEntries = []<std::size_t... I>(std::index_sequence<I...>) {
  std::array<FixedEntry, raw::kMaxPoolTag + 1> rows{};
  const auto add = []<class Entry>(auto& table, std::type_identity<Entry>) {
    if constexpr (!std::is_same_v<Entry, cp::Utf8>) {
      FixedEntry& row = table[raw::tag_of<Entry>];
      row.size = raw::kPayloadSize<Entry>;
      std::ranges::copy(raw::kFieldWidths<Entry>, row.widths.begin());
      row.two_slots = raw::ConstantPoolEntry(Entry{}).takes_two_slots();
      row.kind = static_cast<std::uint8_t>(1 + raw::StoredSlot::variant_index_of<Entry>());
    }
  };
  (add(rows, std::type_identity<std::variant_alternative_t<I, raw::ConstantPoolEntryVariant>>{}),
   ...);
  return rows;
}(std::make_index_sequence<raw::kPoolKindCount>{});

// The `size` bytes at `f` (1 to 8) as a big-endian number; `left` bytes may be read from `f`.
std::uint64_t load_packed(const std::uint8_t* f, std::size_t size, std::size_t left) {
  if (left >= 8) [[likely]] {
    std::uint64_t word;
    std::memcpy(&word, f, 8);
    if constexpr (std::endian::native == std::endian::little) word = std::byteswap(word);
    return word >> (64 - 8 * size);
  }
  std::uint64_t packed = 0;
  for (std::size_t i = 0; i < size; ++i) packed = (packed << 8) | f[i];
  return packed;
}

// The short read that reading the entry's fields one by one from `at` meets first, with `left`
// bytes from `at` to the end.
[[gnu::cold]] Failure short_entry(std::size_t at, std::size_t left, const FixedEntry& entry) {
  for (std::size_t width : entry.widths) {
    if (left < width) return unexpected_end(at, width, left);
    at += width;
    left -= width;
  }
  return unexpected_end(at, 0, left);  // not reached: the caller saw the entry did not fit
}

}  // namespace

Result<raw::ClassFile> read_class(Bytes input) {
  return ClassReader(input).read_class();
}

Result<raw::ClassFile> read_class(std::shared_ptr<const ByteVector> input) {
  return ClassReader(std::move(input)).read_class();
}

Result<raw::ClassFile> ClassReader::read_class() && {
  if (!source_) {
    source_ = std::make_shared<const ByteVector>(in_.input().begin(), in_.input().end());
    in_ = ByteReader(*source_);
  }
  // The lists of a class take up to about twice its size; a larger class, or one whose bytes
  // are mostly payloads kept whole, chains blocks as its lists prove it needs them.
  constexpr std::size_t kLargestFirstBlock = std::size_t{1} << 20;
  const ArenaScope arena(std::min(2 * source_->size(), kLargestFirstBlock));
  raw::ClassFile out;
  const std::uint32_t magic = QV_TRY(in_.read_u4());
  if (magic != kClassMagic)
    return fail_numeric(EngineErrorKind::InvalidMagic, 0, magic, kClassMagic);
  out.magic = magic;
  out.minor_version = QV_TRY(in_.read_u2());
  out.major_version = QV_TRY(in_.read_u2());
  if (!is_supported_version(out.major_version, out.minor_version)) {
    return fail_numeric(EngineErrorKind::InvalidVersion, 4, out.major_version, out.minor_version);
  }
  QV_TRY(read_constant_pool());
  out.access_flags = QV_TRY(in_.read_u2());
  out.this_class = QV_TRY(in_.read_u2());
  out.super_class = QV_TRY(in_.read_u2());

  const std::uint16_t interface_count = QV_TRY(in_.read_u2());
  in_.reserve_for(out.interfaces, interface_count, 2);
  for (std::size_t i = 0; i < interface_count; ++i) out.interfaces.push_back(QV_TRY(in_.read_u2()));

  out.fields = QV_TRY(read_members<raw::FieldInfo>());
  out.methods = QV_TRY(read_members<raw::MethodInfo>());
  out.attributes = QV_TRY(read_attributes());
  out.constant_pool =
      raw::ConstantPool(std::move(pool_), SharedBytes{source_, *source_}, std::move(pool_bytes_));
  return out;
}

Result<void> ClassReader::read_constant_pool() {
  const std::uint16_t count = QV_TRY(in_.read_u2());
  if (count == 0) return invalid_attribute(10, "constant_pool_count must be at least 1");
  pool_.resize(count);
  // One bounds check per entry instead of one per field: the pool is most of a class file.
  const std::uint8_t* d = in_.input().data();
  const std::size_t n = in_.size();
  const std::size_t start = in_.position();
  std::size_t p = start;
  for (std::size_t i = 1; i < count; ++i) {
    if (p >= n) return unexpected_end(p, 1, 0);
    const std::uint8_t tag = d[p];
    const std::size_t left = n - p - 1;  // bytes after the tag
    const std::uint8_t* f = d + p + 1;
    auto& slot = pool_[i];
    if (tag == tag_of<cp::Utf8>) {
      if (left < 2) return unexpected_end(p + 1, 2, left);
      const std::size_t length = ByteReader::load_u2(f);
      if (left - 2 < length) return unexpected_end(p + 3, length, left - 2);
      slot = raw::StoredSlot::in_bytes<cp::Utf8>(raw::StoredSlot::kInBytesRead,
                                                 static_cast<std::uint32_t>(p + 3),
                                                 static_cast<std::uint16_t>(length));
      p += 3 + length;
      continue;
    }
    const FixedEntry& entry = tag < kFixedEntries.size() ? kFixedEntries[tag] : kFixedEntries[0];
    if (entry.size == 0) return fail_numeric(EngineErrorKind::InvalidConstantPoolTag, p, tag);
    if (tag == tag_of<cp::MethodHandle> && left >= 1 && (f[0] < 1 || f[0] > 9)) {
      return invalid_attribute(
          p + 2, fmt::format("MethodHandle reference_kind {} must be in range 1-9", f[0]));
    }
    if (left < entry.size) return short_entry(p + 1, left, entry);
    p += 1 + entry.size;
    if (entry.two_slots) {
      slot = raw::StoredSlot{entry.kind, raw::StoredSlot::kInBytesRead, 0,
                             static_cast<std::uint32_t>(f - d)};
      ++i;  // the next slot stays empty
      continue;
    }
    slot = raw::StoredSlot{entry.kind, raw::StoredSlot::kInBytesRead, 0,
                           static_cast<std::uint32_t>(load_packed(f, entry.size, left))};
  }
  const Bytes entries = QV_TRY(in_.read_bytes(p - start));
  // A Long or Double in the last slot has no slot after it, which the writer refuses: such a
  // pool is never copied through.
  const bool wide_last = count > 1 && pool_[count - 1].takes_two_slots();
  if (!wide_last) pool_bytes_ = SharedBytes{source_, entries};
  return {};
}

template <class Member>
Result<raw::List<Member>> ClassReader::read_members() {
  const std::uint16_t count = QV_TRY(in_.read_u2());
  raw::List<Member> members;
  in_.reserve_for(members, count, 8);
  for (std::size_t i = 0; i < count; ++i) {
    Member& m = members.emplace_back();
    m.access_flags = QV_TRY(in_.read_u2());
    m.name_index = QV_TRY(in_.read_u2());
    m.descriptor_index = QV_TRY(in_.read_u2());
    m.attributes = QV_TRY(read_attributes());
  }
  return members;
}

Result<raw::List<raw::AttributeInfo>> ClassReader::read_attributes() {
  const std::uint16_t count = QV_TRY(in_.read_u2());
  raw::List<raw::AttributeInfo> attributes;
  in_.reserve_for(attributes, count, 6);
  for (std::size_t i = 0; i < count; ++i) QV_TRY(read_attribute(attributes.emplace_back()));
  return attributes;
}

}  // namespace quorvane::engine::classfile
