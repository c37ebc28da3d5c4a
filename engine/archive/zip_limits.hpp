// What the writer refuses in an entry's own fields, whatever else the archive holds: shared
// with the rewrite, which refuses a record by the same rules before any file work.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/archive/archive_error.hpp"
#include "engine/archive/zip_format.hpp"

namespace quorvane::engine::archive::zip {

// Invalid "File name is longer than allowed" for a name of more than kMaxFieldLength bytes.
inline ArchiveResult<void> check_name_length(std::size_t size) {
  if (size > kMaxFieldLength) return invalid_zip("File name is longer than allowed");
  return {};
}

// Invalid "Entry comment is longer than allowed" likewise.
inline ArchiveResult<void> check_comment_length(std::size_t size) {
  if (size > kMaxFieldLength) return invalid_zip("Entry comment is longer than allowed");
  return {};
}

// Unsupported "Unsupported compression" for a file's method other than stored and deflated.
inline ArchiveResult<void> check_method(std::uint16_t method) {
  if (method != kMethodStored && method != kMethodDeflated) {
    return unsupported_zip("Unsupported compression");
  }
  return {};
}

}  // namespace quorvane::engine::archive::zip
