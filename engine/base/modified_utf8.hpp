// The JVM's modified UTF-8 (constant-pool Utf8 entries) to and from UTF-8 text.
//
// A JVM string is a sequence of UTF-16 units and may hold a surrogate that pairs with nothing
// (javac writes one for a literal such as "\uD800"). Model texts keep such a unit as its own
// three-byte sequence, "generalized UTF-8" (WTF-8): a pair is always the one four-byte
// character, so every JVM string has exactly one text and the text encodes back to its bytes.
#pragma once

#include <string>
#include <string_view>

#include "engine/base/bytes.hpp"

namespace quorvane::engine {

// Fails with InvalidModifiedUtf8; offsets are relative to the start of `input`.
Result<std::string> decode_modified_utf8(Bytes input);

// As decode_modified_utf8, but a lone surrogate, which the JVM accepts (javac writes such string
// constants), becomes U+FFFD instead of an error.
Result<std::string> decode_modified_utf8_lenient(Bytes input);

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
