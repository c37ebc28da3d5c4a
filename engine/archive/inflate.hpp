// Whole-buffer DEFLATE decompression and CRC-32, over libdeflate.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "engine/base/bytes.hpp"

struct libdeflate_decompressor;

namespace quorvane::engine::archive {

// No DEFLATE stream yields more than this many bytes per compressed byte (a 258-byte match
// costs at least two bits).
inline constexpr std::uint64_t kMaxDeflateRatio = 1032;

// The most bytes `compressed_size` bytes of DEFLATE data can inflate to, saturating.
std::uint64_t largest_inflated_size(std::uint64_t compressed_size);

std::uint32_t crc32_of(Bytes data);

// One decompressor, reused for every entry of an archive.
class Inflater {
 public:
  Inflater();
  ~Inflater();
  Inflater(Inflater&&) noexcept;
  Inflater& operator=(Inflater&&) noexcept;

  // The whole output of the raw DEFLATE stream `compressed`, or nothing when the stream is
  // malformed or would exceed what its size can yield. `size_hint` (a declared size, perhaps
  // false) only sizes the first try, and never beyond 64 times the input; a larger output is
  // retried in a buffer twice the size, up to what the input can yield. The result holds no
  // spare room. Allocation failure throws std::bad_alloc.
  std::optional<ByteVector> inflate(Bytes compressed, std::uint64_t size_hint);

 private:
  struct Free {
    void operator()(libdeflate_decompressor* d) const;
  };
  std::unique_ptr<libdeflate_decompressor, Free> decompressor_;
};

}  // namespace quorvane::engine::archive
