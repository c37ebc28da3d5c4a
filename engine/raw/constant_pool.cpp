/*
 * Converts between a pool's entries and its compact 8-byte stored slots, and compares pools. store
 * turns an entry into a StoredSlot, appending Utf8 bytes and a Long's or Double's eight value
 * bytes to the pool's own buffer. entry rebuilds an entry from a slot, either by copying Utf8
 * bytes or by unpacking packed fields. Equality compares contents rather than offsets, so pools
 * whose bytes lie in different buffers can still be equal.
 */
#include "engine/raw/constant_pool.hpp"

#include <algorithm>

#include "engine/base/limits.hpp"

namespace quorvane::engine::raw {

std::optional<ConstantPoolEntry> ConstantPool::entry(const StoredSlot& s) const {
  if (s.empty()) return std::nullopt;
  if (s.holds<cp::Utf8>()) return ConstantPoolEntry(cp::Utf8{SmallBytes(utf8_bytes(s))});
  // How each kind other than Utf8 is unpacked, by variant index.
  using Read = std::optional<ConstantPoolEntry> (*)(std::uint64_t);
  // Built once, at compile time: one unpacker per variant index, so a runtime kind selects the
  // matching unpack_fields instantiation.
  static constexpr auto kUnpack = []<std::size_t... I>(std::index_sequence<I...>) {
    return std::array<Read, kPoolKindCount>{
        [](std::uint64_t packed) -> std::optional<ConstantPoolEntry> {
          using Entry = std::variant_alternative_t<I, ConstantPoolEntryVariant>;
          if constexpr (std::is_same_v<Entry, cp::Utf8>) {
            return std::nullopt;  // read from its bytes
          } else {
            return ConstantPoolEntry(unpack_fields<Entry>(packed));
          }
        }...};
  }(std::make_index_sequence<kPoolKindCount>{});
  // The slot is non-empty here, so variant_index (kind minus one) is in range.
  return kUnpack[s.variant_index()](packed(s));
}

StoredSlot ConstantPool::store(const value_type& slot) {
  if (!slot) return StoredSlot{};
  // Offsets are 32 bits; a pool never holds 4 GB of bytes.
  const auto at = static_cast<std::uint32_t>(own_.size());
  return std::visit(
      [&]<class Entry>(const Entry& e) {
        if constexpr (std::is_same_v<Entry, cp::Utf8>) {
          const std::size_t size = e.str_bytes.size();
          // The 16-bit size field cannot hold such a length, so a native u32 prefix carries it and
          // size stays 0.
          const bool sized = size > kMaxUtf8Bytes;  // the writer refuses it, but says its length
          if (sized) {
            const auto size32 = static_cast<std::uint32_t>(size);
            const auto* p = reinterpret_cast<const std::uint8_t*>(&size32);
            own_.insert(own_.end(), p, p + sizeof size32);
          }
          own_.insert(own_.end(), e.str_bytes.begin(), e.str_bytes.end());
          return StoredSlot::in_bytes<Entry>(sized ? StoredSlot::kInOwnSized : StoredSlot::kInOwn,
                                             at, static_cast<std::uint16_t>(sized ? 0 : size));
        } else if constexpr (kHeldInBytes<Entry>) {
          const std::uint64_t packed = pack_fields(e);
          // Highest byte first: a Long with high 1 and low 2 is stored as 00 00 00 01 00 00 00 02.
          for (int shift = 56; shift >= 0; shift -= 8)
            own_.push_back(static_cast<std::uint8_t>(packed >> shift));
          return StoredSlot::in_bytes<Entry>(StoredSlot::kInOwn, at);
        } else {
          // Every other kind packs into 32 bits, as the header's static_assert checks, so it lives
          // in the slot's word.
          return StoredSlot::of(e);
        }
      },
      static_cast<const ConstantPoolEntryVariant&>(*slot));
}

// Out of line: g++ 12 sees a false overflow in the inlined growth of a vector of slots.
void ConstantPool::resize(std::size_t n) {
  edit().slots_.resize(n);
}

bool operator==(const ConstantPool& a, const ConstantPool& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const StoredSlot& x = a.slots_[i];
    const StoredSlot& y = b.slots_[i];
    // Kinds are compared before emptiness, so an empty slot never equals a filled one.
    if (x.kind != y.kind) return false;
    if (x.empty()) continue;
    if (x.holds<cp::Utf8>()) {
      if (!std::ranges::equal(a.utf8_bytes(x), b.utf8_bytes(y))) return false;
    } else if (a.packed(x) != b.packed(y)) {
      return false;
    }
  }
  return true;
}

}  // namespace quorvane::engine::raw
