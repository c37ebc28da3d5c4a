// Texts as ZIP stores them: names and comments are UTF-8 under general-purpose bit 11, and
// code page 437 otherwise.
#pragma once

#include <string>

#include "engine/base/bytes.hpp"

namespace quorvane::engine::archive::zip {

// Strict UTF-8: no overlong forms, no surrogates, nothing past U+10FFFF.
bool is_valid_utf8(Bytes text);

// Code page 437 as UTF-8; its lower half is ASCII.
std::string decode_cp437(Bytes text);

}  // namespace quorvane::engine::archive::zip
