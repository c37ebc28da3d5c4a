// The class writer: header, constant pool, members and class attributes, in file order. The
// output is sized by a first pass and allocated once.
#include "engine/constants.hpp"
#include "engine/overloaded.hpp"
#include "engine/writer.hpp"

#include <fmt/format.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <variant>
#include <vector>

#include "engine/counts.hpp"

namespace quorvane::engine {

namespace {

using raw::ConstantPoolEntry;
namespace cp = raw::cp;

using Pool = std::vector<std::optional<ConstantPoolEntry>>;


// The encoded size of each entry by variant index, tag included; a Utf8 entry adds its bytes.
constexpr std::array<std::uint8_t, 17> kEntrySizes = {3, 5, 5, 9, 9, 3, 3, 5, 5,
                                                      5, 5, 4, 3, 5, 5, 3, 3};
// Ties the table length to the number of variant alternatives, so a new kind without a size does
// not compile.
static_assert(kEntrySizes.size() == std::variant_size_v<raw::ConstantPoolEntryVariant>);

// Shared by check_pool and write_entry, so the presized buffer and each per-entry append agree on
// size.
std::size_t entry_size(const ConstantPoolEntry& entry) {
  std::size_t size = kEntrySizes[entry.index()];
  if (const auto* utf8 = std::get_if<cp::Utf8>(&entry)) size += utf8->str_bytes.size();
  return size;
}

// The slot rules, in slot order, before anything of the pool is written; returns the bytes
// the entries take.
Result<std::size_t> check_pool(const Pool& pool) {
  // Stops at the first broken rule; the byte total is returned only when every slot passes.
  const std::size_t count = pool.size();
  // The count is written as a u2, so 65536 slots or more cannot be encoded.
  if (count > UINT16_MAX) {
    return writer_invariant(fmt::format("constant pool count {} exceeds u16::MAX", count));
  }
  if (count == 0) return writer_invariant("constant pool must include slot 0");
  if (pool[0]) return writer_invariant("constant pool slot 0 must be empty");
  std::size_t bytes = 0;
  bool gap = false;  // this slot follows a Long or Double
  for (std::size_t i = 1; i < count; ++i) {
    const auto& slot = pool[i];
    if (gap) {
      // A filled gap slot fails with the index of that slot.
      if (slot) return fail_numeric(EngineErrorKind::GapSlotNotEmpty, 0, i);
      gap = false;
      continue;
    }
    // Only slot 0 and gap slots may be empty.
    if (!slot) {
      return writer_invariant(fmt::format("constant pool slot {} is unexpectedly empty", i));
    }
    // The u2 length must describe the bytes that follow it.
    if (const auto* utf8 = std::get_if<cp::Utf8>(&*slot);
        utf8 && utf8->str_bytes.size() > UINT16_MAX) {
      return writer_invariant(fmt::format("constant pool slot {} Utf8 length {} exceeds u16::MAX",
                                          i, utf8->str_bytes.size()));
    }
    bytes += entry_size(*slot);
    gap = slot->takes_two_slots();
  }
  // A two-slot entry in the last slot means the pool ends inside it.
  if (gap) return fail_numeric(EngineErrorKind::MissingGapSlot, 0);
  return bytes;
}

// Two adjacent u2 fields, the layout of every entry that holds two indexes.
void store_pair(std::uint8_t* p, std::uint16_t first, std::uint16_t second) {
  ByteWriter::store_u2(p, first);
  ByteWriter::store_u2(p + 2, second);
}

// The tag and the payload of one entry, with one check of the room for both.
void write_entry(ByteWriter& w, const ConstantPoolEntry& entry) {
  // append reserves the whole entry at once, so the lambdas write through p with no further room
  // checks; p is moved past the tag first, so every payload starts at p.
  std::uint8_t* p = w.append(entry_size(entry));
  *p++ = entry.tag();
  // The cast to the variant base lets std::visit treat ConstantPoolEntry as its variant.
  std::visit(
      Overloaded{
          [p](const cp::Utf8& e) {
            ByteWriter::store_u2(p, static_cast<std::uint16_t>(e.str_bytes.size()));
            // memcpy is skipped for an empty string, whose data() may be null.
            if (!e.str_bytes.empty()) {
              std::memcpy(p + 2, e.str_bytes.data(), e.str_bytes.size());
            }
          },
          [p](const cp::Integer& e) { ByteWriter::store_u4(p, e.value_bytes); },
          [p](const cp::Float& e) { ByteWriter::store_u4(p, e.value_bytes); },
          [p](const cp::Long& e) {
            ByteWriter::store_u4(p, e.high_bytes);
            ByteWriter::store_u4(p + 4, e.low_bytes);
          },
          [p](const cp::Double& e) {
            ByteWriter::store_u4(p, e.high_bytes);
            ByteWriter::store_u4(p + 4, e.low_bytes);
          },
          [p](const cp::Class& e) { ByteWriter::store_u2(p, e.name_index); },
          [p](const cp::String& e) { ByteWriter::store_u2(p, e.string_index); },
          [p](const cp::Fieldref& e) { store_pair(p, e.class_index, e.name_and_type_index); },
          [p](const cp::Methodref& e) { store_pair(p, e.class_index, e.name_and_type_index); },
          [p](const cp::InterfaceMethodref& e) {
            store_pair(p, e.class_index, e.name_and_type_index);
          },
          [p](const cp::NameAndType& e) { store_pair(p, e.name_index, e.descriptor_index); },
          [p](const cp::MethodHandle& e) {
            // A one-byte kind comes before the u2 index, so store_pair does not fit here.
            p[0] = e.reference_kind;
            ByteWriter::store_u2(p + 1, e.reference_index);
          },
          [p](const cp::MethodType& e) { ByteWriter::store_u2(p, e.descriptor_index); },
          [p](const cp::Dynamic& e) {
            // The bootstrap index comes first, ahead of the NameAndType index, for both dynamic
            // kinds.
            store_pair(p, e.bootstrap_method_attr_index, e.name_and_type_index);
          },
          [p](const cp::InvokeDynamic& e) {
            store_pair(p, e.bootstrap_method_attr_index, e.name_and_type_index);
          },
          [p](const cp::Module& e) { ByteWriter::store_u2(p, e.name_index); },
          [p](const cp::Package& e) { ByteWriter::store_u2(p, e.name_index); },
      },
      static_cast<const raw::ConstantPoolEntryVariant&>(entry));
}

template <class Member>
Result<void> write_members(ByteWriter& w, const std::vector<Member>& members,
                           std::string_view what) {
  QV_TRY(write_count_u2(w, members.size(), what));
  for (const Member& member : members) {
    w.write_u2(member.access_flags);
    w.write_u2(member.name_index);
    w.write_u2(member.descriptor_index);
    QV_TRY(write_attributes(w, member.attributes));
  }
  return {};
}

template <class Member>
std::size_t members_size(const std::vector<Member>& members) {
  // 2 bytes for the count, then 6 per member for flags, name and descriptor, plus its attributes;
  // this must match what write_members writes.
  std::size_t size = 2;
  for (const Member& member : members) size += 6 + encoded_attributes_size(member.attributes);
  return size;
}

// Everything after the pool: flags, this, super, interfaces, members, attributes.
std::size_t size_after_pool(const raw::ClassFile& c) {
  // 6 covers access flags, this and super; 2 is the interfaces count, then 2 per interface index.
  return 6 + 2 + 2 * c.interfaces.size() + members_size(c.fields) + members_size(c.methods) +
         encoded_attributes_size(c.attributes);
}

}  // namespace

Result<ByteVector> write_class(const raw::ClassFile& c) {
  if (c.magic != kClassMagic) return fail_numeric(EngineErrorKind::InvalidMagic, 0, c.magic, kClassMagic);
  // The pool must pass before sizing, since its byte total sizes the buffer.
  const std::size_t pool_bytes = QV_TRY(check_pool(c.constant_pool));

  // 10 covers magic (u4), minor, major and pool count (u2 each); the buffer is allocated once at
  // its final size.
  ByteWriter w(10 + pool_bytes + size_after_pool(c));
  w.write_u4(c.magic);
  w.write_u2(c.minor_version);
  w.write_u2(c.major_version);
  // The cast cannot truncate because check_pool rejected counts above UINT16_MAX.
  w.write_u2(static_cast<std::uint16_t>(c.constant_pool.size()));
  for (const auto& slot : c.constant_pool) {
    // Slot 0 and gap slots write nothing.
    if (slot) write_entry(w, *slot);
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

// Same sum as write_class but without check_pool, so it also returns a size for a pool that
// write_class rejects.
std::size_t encoded_class_size(const raw::ClassFile& c) {
  std::size_t pool_bytes = 0;
  for (const auto& slot : c.constant_pool) {
    if (slot) pool_bytes += entry_size(*slot);
  }
  return 10 + pool_bytes + size_after_pool(c);
}

}  // namespace quorvane::engine
