// Texts as ZIP stores them: names and comments are UTF-8 under general-purpose bit 11, and
// code page 437 otherwise.
#pragma once

#include <string>
#include <string_view>

#include "engine/base/bytes.hpp"

namespace quorvane::engine::archive::zip {

// The same bytes seen as text or as bytes.
inline std::string_view as_text(Bytes bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}
inline Bytes as_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Strict UTF-8: no overlong forms, no surrogates, nothing past U+10FFFF.
bool is_valid_utf8(Bytes text);

// Code page 437 as UTF-8; its lower half is ASCII.
std::string decode_cp437(Bytes text);

}  // namespace quorvane::engine::archive::zip
