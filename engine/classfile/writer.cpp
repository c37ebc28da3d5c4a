// The class writer: header, constant pool, members and class attributes, in file order, in one
// pass over the tree: the output is reserved from an estimate and grows if the estimate is short.
#include "engine/classfile/writer.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <type_traits>
#include <variant>
#include <vector>

#include "engine/base/constants.hpp"
#include "engine/base/counts.hpp"
#include "engine/base/limits.hpp"

namespace quorvane::engine::classfile {

namespace {

namespace cp = raw::cp;

using Pool = raw::ConstantPool;

std::size_t entry_size(const Pool& pool, const raw::StoredSlot& slot) {
  std::size_t size = raw::kEncodedEntrySizes[slot.variant_index()];
  if (slot.holds<cp::Utf8>()) size += pool.utf8_bytes(slot).size();
  return size;
}

// The slot rules, in slot order, before anything of the pool is written; returns the bytes
// the entries take.
Result<std::size_t> check_pool(const Pool& pool) {
  const std::size_t count = pool.size();
  if (count > kMaxConstantPoolCount) {
    return writer_invariant(fmt::format("constant pool count {} exceeds u16::MAX", count));
  }
  if (count == 0) return writer_invariant("constant pool must include slot 0");
  const std::vector<raw::StoredSlot>& slots = pool.stored();
  if (!slots[0].empty()) return writer_invariant("constant pool slot 0 must be empty");
  std::size_t bytes = 0;
  bool gap = false;  // this slot follows a Long or Double
  for (std::size_t i = 1; i < count; ++i) {
    const raw::StoredSlot& slot = slots[i];
    if (gap) {
      if (!slot.empty()) return fail_numeric(EngineErrorKind::GapSlotNotEmpty, 0, i);
      gap = false;
      continue;
    }
    if (slot.empty()) {
      return writer_invariant(fmt::format("constant pool slot {} is unexpectedly empty", i));
    }
    // The u2 length must describe the bytes that follow it.
    if (slot.holds<cp::Utf8>() && pool.utf8_bytes(slot).size() > kMaxUtf8Bytes) {
      return writer_invariant(fmt::format("constant pool slot {} Utf8 length {} exceeds u16::MAX",
                                          i, pool.utf8_bytes(slot).size()));
    }
    bytes += entry_size(pool, slot);
    gap = slot.takes_two_slots();
  }
  if (gap) return fail_numeric(EngineErrorKind::MissingGapSlot, 0);
  return bytes;
}

// The tag and the payload of one entry, with one check of the room for both. The packed
// fields of a fixed-size kind, big-endian, are its payload.
void write_entry(ByteWriter& w, const Pool& pool, const raw::StoredSlot& slot) {
  const std::size_t size = entry_size(pool, slot);
  std::uint8_t* p = w.append(size);
  *p++ = raw::kConstantPoolTags[slot.variant_index()];
  if (slot.holds<cp::Utf8>()) {
    const std::span<const std::uint8_t> bytes = pool.utf8_bytes(slot);
    ByteWriter::store_u2(p, static_cast<std::uint16_t>(bytes.size()));
    if (!bytes.empty()) std::memcpy(p + 2, bytes.data(), bytes.size());
    return;
  }
  const std::uint64_t packed = pool.packed(slot);
  for (std::size_t i = 0; i + 1 < size; ++i)
    p[i] = static_cast<std::uint8_t>(packed >> (8 * (size - 2 - i)));
}

// The count and the entries of a pool that passed check_pool.
void write_pool_entries(ByteWriter& w, const Pool& pool) {
  w.write_u2(static_cast<std::uint16_t>(pool.size()));
  for (const raw::StoredSlot& slot : pool.stored()) {
    if (!slot.empty()) write_entry(w, pool, slot);
  }
}

template <class Member>
Result<void> write_members(ByteWriter& w, const raw::List<Member>& members, std::string_view what) {
  QV_TRY(write_count_u2(w, members.size(), what));
  for (const Member& member : members) {
    w.write_u2(member.access_flags);
    w.write_u2(member.name_index);
    w.write_u2(member.descriptor_index);
    QV_TRY(write_attributes(w, member.attributes));
  }
  return {};
}

// The most that the estimate reserves beyond the pool: stored lengths of a hand-built tree may
// be anything, and the buffer grows by doubling past what was reserved.
constexpr std::size_t kMaxEstimateAfterPool = std::size_t{1} << 22;

// What the attributes' stored lengths say their encoding takes: exact for a tree the reader
// made and left alone, a guess otherwise. Nothing below the list is walked.
std::size_t stored_attributes_size(std::span<const raw::AttributeInfo> attributes) {
  std::size_t size = 2;
  for (const raw::AttributeInfo& attribute : attributes) size += 6 + attribute.attribute_length();
  return size;
}

template <class Member>
std::size_t stored_members_size(const raw::List<Member>& members) {
  std::size_t size = 2;
  for (const Member& member : members) size += 6 + stored_attributes_size(member.attributes);
  return size;
}

// The reserve for everything after the pool, from stored lengths, so that writing walks the tree
// once instead of sizing it first.
std::size_t estimated_size_after_pool(const raw::ClassFile& c) {
  const std::size_t size = 8 + 2 * c.interfaces.size() + stored_members_size(c.fields) +
                           stored_members_size(c.methods) + stored_attributes_size(c.attributes);
  return std::min(size, kMaxEstimateAfterPool);
}

}  // namespace

Result<void> write_constant_pool(ByteWriter& w, const raw::ConstantPool& pool,
                                 std::size_t room_after) {
  // A pool as read, unchanged, passed the slot rules and is copied through as it was read.
  if (const std::optional<Bytes> read_pool = pool.source()) {
    w.reserve(w.size() + 2 + read_pool->size() + room_after);
    w.write_u2(static_cast<std::uint16_t>(pool.size()));
    w.write_bytes(*read_pool);
    return {};
  }
  w.reserve(w.size() + 2 + QV_TRY(check_pool(pool)) + room_after);
  write_pool_entries(w, pool);
  return {};
}

Result<ByteVector> write_class(const raw::ClassFile& c) {
  if (c.magic != kClassMagic)
    return fail_numeric(EngineErrorKind::InvalidMagic, 0, c.magic, kClassMagic);
  // A pool as read, unchanged, passed the slot rules and is copied through as it was read.
  const std::optional<Bytes> read_pool = c.constant_pool.source();
  const std::size_t pool_bytes =
      read_pool ? read_pool->size() : QV_TRY(check_pool(c.constant_pool));

  ByteWriter w(10 + pool_bytes + estimated_size_after_pool(c));
  w.write_u4(c.magic);
  w.write_u2(c.minor_version);
  w.write_u2(c.major_version);
  if (read_pool) {
    w.write_u2(static_cast<std::uint16_t>(c.constant_pool.size()));
    w.write_bytes(*read_pool);
  } else {
    write_pool_entries(w, c.constant_pool);
  }
  w.write_u2(c.access_flags);
  w.write_u2(c.this_class);
  w.write_u2(c.super_class);
  QV_TRY(write_count_u2(w, c.interfaces.size(), "interfaces"));
  for (const std::uint16_t index : c.interfaces) w.write_u2(index);
  QV_TRY(write_members(w, c.fields, "fields"));
  QV_TRY(write_members(w, c.methods, "methods"));
  QV_TRY(write_attributes(w, c.attributes));
  return std::move(w).take();
}

}  // namespace quorvane::engine::classfile
