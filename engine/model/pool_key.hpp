// The identity of a constant-pool entry for de-duplication, derived from the entry kinds of
// raw::ConstantPoolEntry: an entry is its own key (numbers by bits, texts by bytes), hashed
// over its variant and every value it holds.
#pragma once

#include <concepts>
#include <cstdint>
#include <span>
#include <type_traits>
#include <variant>

#include "engine/raw/constant_pool.hpp"

namespace quorvane::engine::model {

// The key hash of an entry. The seed is drawn once per process, so crafted texts cannot aim
// at one bucket; nothing ordered depends on it.
std::uint32_t pool_key_hash(const raw::ConstantPoolEntry& entry);
// The same hash of an entry in its stored form; `utf8` holds a Utf8's bytes.
std::uint32_t pool_key_hash(const raw::StoredSlot& slot, std::span<const std::uint8_t> utf8);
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

}  // namespace quorvane::engine::model
