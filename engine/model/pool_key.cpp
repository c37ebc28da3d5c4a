#include "engine/model/pool_key.hpp"

#include <chrono>
#include <cstring>

namespace quorvane::engine::model {

namespace {

struct Secret {
  std::uint64_t a;
  std::uint64_t b;
};

std::uint64_t mix(std::uint64_t a, std::uint64_t b) {
  const unsigned __int128 product = static_cast<unsigned __int128>(a) * b;
  return static_cast<std::uint64_t>(product) ^ static_cast<std::uint64_t>(product >> 64);
}

// Drawn once from the clock and the address-space layout.
const Secret& secret() {
  static const Secret s = [] {
    static int anchor = 0;
    const auto clock =
        static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    const auto where = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(&anchor));
    const std::uint64_t a = mix(clock ^ 0x9E3779B97F4A7C15ull, where ^ 0xC2B2AE3D27D4EB4Full);
    const std::uint64_t b = mix(a ^ 0x165667B19E3779F9ull, clock ^ 0x27D4EB2F165667C5ull);
    return Secret{a | 1, b | 1};
  }();
  return s;
}

std::uint32_t finish(std::uint64_t h) {
  h = mix(h, secret().b ^ 0x9E3779B97F4A7C15ull);
  return static_cast<std::uint32_t>(h ^ (h >> 32));
}

}  // namespace

std::uint32_t utf8_key_hash(std::span<const std::uint8_t> bytes) {
  const Secret& s = secret();
  const std::uint8_t* p = bytes.data();
  std::size_t n = bytes.size();
  std::uint64_t h = mix(s.a ^ n, s.b);
  for (; n >= 8; p += 8, n -= 8) {
    std::uint64_t chunk;
    std::memcpy(&chunk, p, 8);
    h = mix(chunk ^ s.a, h ^ s.b);
  }
  std::uint64_t tail = 0;
  if (n != 0) std::memcpy(&tail, p, n);
  h = mix(tail ^ s.b ^ n, h ^ s.a);
  return finish(h);
}

std::uint32_t pool_key_hash(const raw::StoredSlot& slot, std::span<const std::uint8_t> utf8) {
  if (slot.holds<raw::cp::Utf8>()) return utf8_key_hash(utf8);
  // The packed fields hold a non-text key's values without loss.
  const Secret& s = secret();
  const std::uint64_t h = mix(slot.packed() ^ s.a, (slot.variant_index() + 1) ^ s.b);
  return finish(h);
}

std::uint32_t pool_key_hash(const raw::ConstantPoolEntry& entry) {
  if (const auto* utf8 = std::get_if<raw::cp::Utf8>(&entry)) return utf8_key_hash(utf8->str_bytes);
  return pool_key_hash(raw::stored_form(entry), {});
}

}  // namespace quorvane::engine::model
