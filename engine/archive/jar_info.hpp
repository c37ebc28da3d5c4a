// One archive entry as the archive functions hold it: its name, its whole content and what the
// archive stores beside them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "engine/archive/dos_time.hpp"
#include "engine/base/bytes.hpp"

namespace quorvane::engine::archive {

// A ZIP method number; any other number than these two is a method read but not decoded.
enum class CompressionMethod : std::uint16_t { Stored = 0, Deflated = 8 };

// The host-system code of an entry that names none.
inline constexpr std::uint8_t kUnspecifiedSystem = 255;

struct JarEntryMetadata {
  CompressionMethod compression_method = CompressionMethod::Stored;
  std::uint16_t dos_date = kNoTimestampDate;
  std::uint16_t dos_time = kNoTimestampTime;
  std::uint8_t system = kUnspecifiedSystem;  // as in the high byte of version-made-by
  std::optional<std::uint32_t> unix_mode;    // file type and permission bits
  bool is_dir = false;
  ByteVector comment;
  ByteVector extra_data;  // extra-field records as stored: id, length, data, little-endian

  bool operator==(const JarEntryMetadata&) const = default;
};

struct JarInfo {
  std::string filename;  // normalised when read; a directory's ends with "/"
  ByteVector data;       // the whole uncompressed content; empty for a directory
  JarEntryMetadata metadata;
  // The entry's position in the archive it was read from; absent for a record made by hand.
  std::optional<std::uint64_t> original_index;

  bool operator==(const JarInfo&) const = default;
};

}  // namespace quorvane::engine::archive
