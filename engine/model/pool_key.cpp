/*
 * Computes the seeded 32-bit key hashes declared in pool_key.hpp. secret() makes two odd 64-bit
 * words once per process, on first use. utf8_key_hash folds text bytes and their length with them,
 * and packed_key_hash folds a variant index and packed fields. Both end in finish. pool_key_hash
 * picks one by entry kind, so a Utf8 entry hashes the same as utf8_key_hash of its bytes.
 */
#include "engine/model/pool_key.hpp"

#include <chrono>
#include <cstring>

namespace quorvane::engine::model {

namespace {

struct Secret {
  std::uint64_t a;
  std::uint64_t b;
};

// Takes the full 128-bit product and XORs its halves, so high product bits reach the result.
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
    // Setting the low bit makes each word odd, never zero.
    return Secret{a | 1, b | 1};
  }();
  return s;
}

std::uint32_t finish(std::uint64_t h) {
  h = mix(h, secret().b ^ 0x9E3779B97F4A7C15ull);
  // Folds to 32 bits by XORing the high half into the low.
  return static_cast<std::uint32_t>(h ^ (h >> 32));
}

}  // namespace

std::uint32_t utf8_key_hash(std::span<const std::uint8_t> bytes) {
  const Secret& s = secret();
  const std::uint8_t* p = bytes.data();
  const std::size_t n = bytes.size();
  auto u8 = [](const std::uint8_t* at) {
    std::uint64_t v;
    std::memcpy(&v, at, 8);
    return v;
  };
  auto u4 = [](const std::uint8_t* at) {
    std::uint32_t v;
    std::memcpy(&v, at, 4);
    return std::uint64_t{v};
  };
  // Sixteen bytes a step; the last step reads the final sixteen (or fewer, overlapping), which
  // with the length determine the bytes. Most names and descriptors take one or two steps.
  std::uint64_t h = s.a ^ n;
  std::uint64_t first = 0;
  std::uint64_t last = 0;
  if (n > 16) {
    std::size_t left = n;
    // Runs while more than 16 bytes remain, leaving 1 to 16; e.g. n=40 takes two steps, left=8,
    // and first and last read bytes 24 to 39, overlapping hashed ones.
    for (; left > 16; p += 16, left -= 16) h = mix(u8(p) ^ s.a, u8(p + 8) ^ h);
    first = u8(p + left - 16);
    last = u8(p + left - 8);
  } else if (n >= 8) {
    first = u8(p);
    last = u8(p + n - 8);
  } else if (n >= 4) {
    first = u4(p);
    last = u4(p + n - 4);
  } else if (n != 0) {
    // For 1 to 3 bytes: n=1 takes byte 0 three times, n=2 takes bytes 0, 1, 1.
    first = std::uint64_t{p[0]} << 16 | std::uint64_t{p[n / 2]} << 8 | p[n - 1];
  }
  return finish(mix(first ^ s.b ^ n, last ^ h));
}

std::uint32_t packed_key_hash(std::size_t variant_index, std::uint64_t packed) {
  // The packed fields hold a non-text key's values without loss.
  const Secret& s = secret();
  // Adding one keeps index 0 from vanishing in the XOR.
  return finish(mix(packed ^ s.a, (variant_index + 1) ^ s.b));
}

std::uint32_t pool_key_hash(const raw::ConstantPoolEntry& entry) {
  return std::visit(
      []<class Entry>(const Entry& e) {
        if constexpr (std::is_same_v<Entry, raw::cp::Utf8>) {
          return utf8_key_hash(e.str_bytes);
        } else {
          return packed_key_hash(raw::StoredSlot::variant_index_of<Entry>(), raw::pack_fields(e));
        }
      },
      static_cast<const raw::ConstantPoolEntryVariant&>(entry));
}

}  // namespace quorvane::engine::model
