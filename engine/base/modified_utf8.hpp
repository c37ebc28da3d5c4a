// The JVM's modified UTF-8 (constant-pool Utf8 entries) to and from UTF-8 text.
//
// A JVM string is a sequence of UTF-16 units and may hold a surrogate that pairs with nothing
// (javac writes one for a literal such as "\uD800"). Model texts keep such a unit as its own
// three-byte sequence, "generalized UTF-8" (WTF-8): a pair is always the one four-byte
// character, so every JVM string has exactly one text and the text encodes back to its bytes.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "engine/base/bytes.hpp"

namespace quorvane::engine {

// Whether every byte is in 0x01..0x7F: such bytes are their own modified UTF-8 encoding, so the
// text is the bytes. Eight bytes at a time, as most pool texts are names of that kind.
inline bool is_plain_ascii(Bytes bytes) {
  constexpr std::uint64_t kOnes = 0x0101010101010101u;
  constexpr std::uint64_t kHighs = 0x8080808080808080u;
  const std::uint8_t* p = bytes.data();
  std::size_t n = bytes.size();
  for (; n >= 8; p += 8, n -= 8) {
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    // A high bit set, or a zero byte (whose borrow sets the high bit of w - kOnes).
    if (((w | ((w - kOnes) & ~w)) & kHighs) != 0) return false;
  }
  for (; n != 0; ++p, --n) {
    if (*p == 0 || *p > 0x7F) return false;
  }
  return true;
}

// Fails with InvalidModifiedUtf8; offsets are relative to the start of `input`.
Result<std::string> decode_modified_utf8(Bytes input);

// As decode_modified_utf8, but a lone surrogate, which the JVM accepts (javac writes such string
// constants), becomes U+FFFD instead of an error.
Result<std::string> decode_modified_utf8_lenient(Bytes input);
// Whether decode_modified_utf8_lenient accepts the bytes, without building the text.
bool is_modified_utf8_lenient(Bytes input);

// As decode_modified_utf8, but a lone surrogate is kept in the text as its own three-byte
// sequence: the text of a JVM string in the model.
Result<std::string> decode_modified_utf8_generalized(Bytes input);

// `text` is generalized UTF-8: a surrogate's three-byte sequence is written as that unit, so the
// texts of decode_modified_utf8_generalized come back byte for byte. Any other malformed byte is
// encoded as U+FFFD.
ByteVector encode_modified_utf8(std::string_view text);

// Appends the encoding to `out` (no intermediate vector).
void append_modified_utf8(ByteVector& out, std::string_view text);

}  // namespace quorvane::engine
