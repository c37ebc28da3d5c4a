#include "engine/archive/inflate.hpp"

#include <libdeflate.h>

#include <algorithm>
#include <limits>
#include <new>

namespace quorvane::engine::archive {

namespace {

// The first retry's size when the hint was tiny or zero.
constexpr std::size_t kMinRetrySize = 64 * 1024;

// A hint above this ratio to the compressed size is trusted only as far as this, and the output
// grows from there: honest entries rarely come near it, and a lying one then costs memory in
// proportion to what it really inflates to, not to the largest it could.
constexpr std::uint64_t kTrustedRatio = 64;

}  // namespace

std::uint64_t largest_inflated_size(std::uint64_t compressed_size) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  return compressed_size > kMax / kMaxDeflateRatio ? kMax : compressed_size * kMaxDeflateRatio;
}

std::uint32_t crc32_of(Bytes data) {
  return libdeflate_crc32(0, data.data(), data.size());
}

void Inflater::Free::operator()(libdeflate_decompressor* d) const {
  libdeflate_free_decompressor(d);
}

Inflater::Inflater() : decompressor_(libdeflate_alloc_decompressor()) {
  if (!decompressor_) throw std::bad_alloc();
}
Inflater::~Inflater() = default;
Inflater::Inflater(Inflater&&) noexcept = default;
Inflater& Inflater::operator=(Inflater&&) noexcept = default;

std::optional<ByteVector> Inflater::inflate(Bytes compressed, std::uint64_t size_hint) {
  const std::uint64_t limit =
      std::min<std::uint64_t>(largest_inflated_size(compressed.size()), ByteVector().max_size());
  const std::uint64_t trusted =
      std::max<std::uint64_t>(kMinRetrySize, std::min(limit, compressed.size() * kTrustedRatio));
  std::uint64_t capacity = std::min({size_hint, trusted, limit});
  for (;;) {
    // A fresh buffer each try: the failed try's bytes are of no use, so none are copied.
    ByteVector out(static_cast<std::size_t>(capacity));
    std::size_t produced = 0;
    const libdeflate_result result =
        libdeflate_deflate_decompress(decompressor_.get(), compressed.data(), compressed.size(),
                                      out.data(), out.size(), &produced);
    if (result == LIBDEFLATE_SUCCESS) {
      if (produced < out.size()) {
        out.resize(produced);
        out.shrink_to_fit();  // a record keeps what it holds: not the room a false hint asked
      }
      return out;
    }
    if (result != LIBDEFLATE_INSUFFICIENT_SPACE || capacity >= limit) return std::nullopt;
    capacity = std::min(limit, std::max<std::uint64_t>(capacity * 2, kMinRetrySize));
  }
}

}  // namespace quorvane::engine::archive
