// The JVM's modified UTF-8 (constant-pool Utf8 entries) to and from ordinary UTF-8 text.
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

// `text` is UTF-8; a malformed byte in it is encoded as U+FFFD.
ByteVector encode_modified_utf8(std::string_view text);

// Appends the encoding to `out` (no intermediate vector).
void append_modified_utf8(ByteVector& out, std::string_view text);

}  // namespace quorvane::engine
