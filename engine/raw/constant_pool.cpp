#include "engine/raw/constant_pool.hpp"

#include <algorithm>

namespace quorvane::engine::raw {

namespace {

using Read = std::optional<ConstantPoolEntry> (*)(const StoredSlot&);

// How each kind other than Utf8 is unpacked, by variant index.
constexpr auto kUnpack = []<std::size_t... I>(std::index_sequence<I...>) {
  return std::array<Read, kPoolKindCount>{
      [](const StoredSlot& s) -> std::optional<ConstantPoolEntry> {
        using Entry = std::variant_alternative_t<I, ConstantPoolEntryVariant>;
        if constexpr (std::is_same_v<Entry, cp::Utf8>) {
          return std::nullopt;  // read from its bytes
        } else {
          return ConstantPoolEntry(unpack_fields<Entry>(s.packed()));
        }
      }...};
}(std::make_index_sequence<kPoolKindCount>{});

}  // namespace

std::optional<ConstantPoolEntry> ConstantPool::entry(const StoredSlot& s) const {
  if (s.empty()) return std::nullopt;
  if (s.holds<cp::Utf8>()) return ConstantPoolEntry(cp::Utf8{SmallBytes(utf8_bytes(s))});
  return kUnpack[s.variant_index()](s);
}

StoredSlot stored_form(const ConstantPoolEntry& entry) {
  return std::visit(
      []<class Entry>(const Entry& e) {
        if constexpr (std::is_same_v<Entry, cp::Utf8>) {
          return StoredSlot::utf8(false, 0, static_cast<std::uint32_t>(e.str_bytes.size()));
        } else {
          return StoredSlot::of(e);
        }
      },
      static_cast<const ConstantPoolEntryVariant&>(entry));
}

StoredSlot ConstantPool::store(const value_type& slot) {
  if (!slot) return StoredSlot{};
  StoredSlot stored = stored_form(*slot);
  if (const auto* utf8 = std::get_if<cp::Utf8>(&*slot)) {
    // Offsets are 32 bits; a pool never holds 4 GB of text.
    stored.own = 1;
    stored.high = static_cast<std::uint32_t>(own_.size());
    own_.insert(own_.end(), utf8->str_bytes.begin(), utf8->str_bytes.end());
  }
  return stored;
}

// Out of line: g++ 12 sees a false overflow in the inlined growth of a vector of 12-byte slots.
void ConstantPool::resize(std::size_t n) {
  edit().slots_.resize(n);
}

bool operator==(const ConstantPool& a, const ConstantPool& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const StoredSlot& x = a.slots_[i];
    const StoredSlot& y = b.slots_[i];
    if (x.kind != y.kind) return false;
    if (x.holds<cp::Utf8>()) {
      if (!std::ranges::equal(a.utf8_bytes(x), b.utf8_bytes(y))) return false;
    } else if (x.high != y.high || x.low != y.low) {
      return false;
    }
  }
  return true;
}

}  // namespace quorvane::engine::raw
