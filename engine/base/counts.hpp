// Writing the count of a list. Every count in a class file is the length of the list that
// follows it, in a field of fixed width; a list that its field cannot express is refused
// rather than written with a count that disagrees with the entries after it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "engine/base/bytes.hpp"
#include "engine/base/error.hpp"

namespace quorvane::engine {

// WriterInvariant "{what} count {count} exceeds {limit}", e.g. "interfaces count 65536 exceeds
// u16::MAX".
[[gnu::cold]] Failure count_overflow(std::string_view what, std::size_t count,
                                     std::string_view limit);

inline Result<void> write_count_u1(ByteWriter& w, std::size_t count, std::string_view what) {
  if (count > UINT8_MAX) [[unlikely]]
    return count_overflow(what, count, "u8::MAX");
  w.write_u1(static_cast<std::uint8_t>(count));
  return {};
}

inline Result<void> write_count_u2(ByteWriter& w, std::size_t count, std::string_view what) {
  if (count > UINT16_MAX) [[unlikely]]
    return count_overflow(what, count, "u16::MAX");
  w.write_u2(static_cast<std::uint16_t>(count));
  return {};
}

// The u2 count followed by room for `count` items of `item_size` bytes each, for the caller to
// fill in: one check of the room for a whole table of fixed-size entries.
inline Result<std::uint8_t*> append_counted_u2(ByteWriter& w, std::size_t count,
                                               std::size_t item_size, std::string_view what) {
  if (count > UINT16_MAX) [[unlikely]]
    return count_overflow(what, count, "u16::MAX");
  std::uint8_t* p = w.append(2 + count * item_size);
  ByteWriter::store_u2(p, static_cast<std::uint16_t>(count));
  return p + 2;
}

}  // namespace quorvane::engine
