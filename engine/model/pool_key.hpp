// The identity of a constant-pool entry for de-duplication, derived from the entry kinds of
// raw::ConstantPoolEntry: an entry is its own key (numbers by bits, texts by bytes), hashed
// over its variant and every value it holds.
#pragma once

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <span>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>

#include "engine/raw/constant_pool.hpp"

namespace quorvane::engine::model {

// The key hash of an entry. The seed is drawn once per process, so crafted texts cannot aim
// at one bucket; nothing ordered depends on it.
std::uint32_t pool_key_hash(const raw::ConstantPoolEntry& entry);
// The same hash of an entry other than a Utf8, of its variant index and packed fields.
std::uint32_t packed_key_hash(std::size_t variant_index, std::uint64_t packed);
// The key hash of a Utf8 entry holding these bytes (equal to pool_key_hash of that entry).
std::uint32_t utf8_key_hash(std::span<const std::uint8_t> bytes);

// Calls `f` on every index of the entry that names another pool slot, as a reference into the
// entry (mutable when the entry is), as the kinds' table marks them: the reference kind of a
// MethodHandle and the bootstrap index of a Dynamic or InvokeDynamic are not slot indexes;
// Utf8 and numbers have none.
template <class Entry, class F>
  requires std::same_as<std::remove_const_t<Entry>, raw::ConstantPoolEntry>
void for_each_slot_reference(Entry& entry, F&& f) {
  std::visit(
      [&f](auto& e) { raw::for_each_pool_index(e, f); },
      static_cast<std::conditional_t<std::is_const_v<Entry>, const raw::ConstantPoolEntryVariant&,
                                     raw::ConstantPoolEntryVariant&>>(entry));
}

// Where the slot indexes of an entry lie in its packed fields (pack_fields): how many
// there are and the shift of each u16, derived from the kinds' table like pack_fields.
struct PackedReferences {
  std::uint8_t count = 0;
  std::array<std::uint8_t, 2> shifts{};
};

template <class Entry>
constexpr PackedReferences packed_references() {
  PackedReferences refs;
  if constexpr (!std::is_same_v<Entry, raw::cp::Utf8>) {
    using Kind = raw::PoolKind<Entry>;
    std::apply(
        [&](auto... member) {
          std::size_t shift = (0 + ... + (8 * sizeof(Entry{}.*member)));
          std::size_t field = 0;
          ((shift -= 8 * sizeof(Entry{}.*member),
            Kind::pool_index[field++]
                ? void(refs.shifts[refs.count++] = static_cast<std::uint8_t>(shift))
                : void()),
           ...);
        },
        Kind::fields);
  }
  return refs;
}

// By variant index.
inline constexpr auto kPackedReferences = []<std::size_t... I>(std::index_sequence<I...>) {
  return std::array<PackedReferences, raw::kPoolKindCount>{
      packed_references<std::variant_alternative_t<I, raw::ConstantPoolEntryVariant>>()...};
}(std::make_index_sequence<raw::kPoolKindCount>{});

// for_each_slot_reference on a stored slot, read from the packed fields it holds without
// building the entry; `f` may return a replacement index, which the result holds. Nothing for
// an empty slot or one of a kind that names no slot (a Utf8, Long or Double says where its bytes
// lie instead).
template <class F>
raw::StoredSlot map_stored_references(raw::StoredSlot slot, F&& f) {
  if (slot.empty()) return slot;
  const PackedReferences& refs = kPackedReferences[slot.variant_index()];
  for (std::uint8_t i = 0; i < refs.count; ++i) {
    const std::uint8_t shift = refs.shifts[i];
    const auto index = static_cast<std::uint16_t>(slot.word >> shift);
    const std::uint16_t replaced = f(index);
    slot.word =
        (slot.word & ~(std::uint32_t{0xFFFF} << shift)) | (std::uint32_t{replaced} << shift);
  }
  return slot;
}

}  // namespace quorvane::engine::model
