// The identity of a constant-pool entry for de-duplication, derived from the entry kinds of
// raw::ConstantPoolEntry: an entry is its own key (numbers by bits, texts by bytes), hashed
// over its variant and every value it holds.
#pragma once

#include <cstdint>
#include <span>

#include "engine/raw/constant_pool.hpp"

namespace quorvane::engine::model {

// The key hash of an entry. The seed is drawn once per process, so crafted texts cannot aim
// at one bucket; nothing ordered depends on it.
std::uint32_t pool_key_hash(const raw::ConstantPoolEntry& entry);
// The key hash of a Utf8 entry holding these bytes (equal to pool_key_hash of that entry).
std::uint32_t utf8_key_hash(std::span<const std::uint8_t> bytes);

// Whether the entry names other pool slots: every kind but Utf8 and the four numbers.
inline bool has_slot_references(const raw::ConstantPoolEntry& entry) {
  return !std::holds_alternative<raw::cp::Utf8>(entry) &&
         !std::holds_alternative<raw::cp::Integer>(entry) &&
         !std::holds_alternative<raw::cp::Float>(entry) &&
         !std::holds_alternative<raw::cp::Long>(entry) &&
         !std::holds_alternative<raw::cp::Double>(entry);
}

// The entry with every index that names another pool slot passed through `map`. The
// reference kind of a MethodHandle and the bootstrap index of a Dynamic or InvokeDynamic are
// not slot indexes and stay. Utf8 and number entries come back unchanged.
template <class Map>
raw::ConstantPoolEntry map_slot_references(const raw::ConstantPoolEntry& entry, Map&& map) {
  using namespace raw::cp;
  raw::ConstantPoolEntry out = entry;
  if (auto* e = std::get_if<Class>(&out)) {
    e->name_index = map(e->name_index);
  } else if (auto* e = std::get_if<String>(&out)) {
    e->string_index = map(e->string_index);
  } else if (auto* e = std::get_if<Fieldref>(&out)) {
    e->class_index = map(e->class_index);
    e->name_and_type_index = map(e->name_and_type_index);
  } else if (auto* e = std::get_if<Methodref>(&out)) {
    e->class_index = map(e->class_index);
    e->name_and_type_index = map(e->name_and_type_index);
  } else if (auto* e = std::get_if<InterfaceMethodref>(&out)) {
    e->class_index = map(e->class_index);
    e->name_and_type_index = map(e->name_and_type_index);
  } else if (auto* e = std::get_if<NameAndType>(&out)) {
    e->name_index = map(e->name_index);
    e->descriptor_index = map(e->descriptor_index);
  } else if (auto* e = std::get_if<MethodHandle>(&out)) {
    e->reference_index = map(e->reference_index);
  } else if (auto* e = std::get_if<MethodType>(&out)) {
    e->descriptor_index = map(e->descriptor_index);
  } else if (auto* e = std::get_if<Dynamic>(&out)) {
    e->name_and_type_index = map(e->name_and_type_index);
  } else if (auto* e = std::get_if<InvokeDynamic>(&out)) {
    e->name_and_type_index = map(e->name_and_type_index);
  } else if (auto* e = std::get_if<Module>(&out)) {
    e->name_index = map(e->name_index);
  } else if (auto* e = std::get_if<Package>(&out)) {
    e->name_index = map(e->name_index);
  }
  return out;
}

}  // namespace quorvane::engine::model
