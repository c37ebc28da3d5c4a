// _ArchiveEntryState: one archive entry as the pure-Python layer sees it, a JarInfo with its
// timestamp as a calendar tuple.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "engine/archive/dos_time.hpp"
#include "engine/archive/jar_info.hpp"
#include "engine/base/bytes.hpp"
#include "python/binding/class_builder.hpp"
#include "python/binding/error.hpp"

namespace quorvane::py::archive {

// Year, month, day, hour, minute, second, unchecked.
using DateTime = engine::archive::CalendarTime;

// Immutable once made; not bound to a thread.
struct PyArchiveEntryState {
  static constexpr std::string_view python_name = "_ArchiveEntryState";
  static void define(binding::ClassBuilder<PyArchiveEntryState>& c);

  std::string filename;
  engine::ByteVector data;
  std::uint16_t compression_method = 0;
  DateTime date_time;
  std::uint8_t system = engine::archive::kUnspecifiedSystem;
  std::optional<std::uint32_t> unix_mode;
  bool is_dir = false;
  engine::ByteVector comment;
  engine::ByteVector extra_data;
  std::optional<std::uint64_t> original_index;
};

// A record read from an archive as an entry state: ValueError "unsupported ZIP compression
// method for archive read: Unsupported(N)" for a method other than stored and deflated.
binding::Result<PyArchiveEntryState> entry_state_of(engine::archive::JarInfo info);

// An entry state as a record to write, but for its data, checked before any file is touched:
// ValueError "unsupported ZIP compression method for archive entry state: {N}" for a method other
// than 0 and 8, "archive entry timestamp is out of ZIP range: {filename}" for a moment outside
// 1980-2107, and the name refusals of normalize_filename (an empty, absolute or ".." name),
// whose texts they keep. Seconds above 58 become 58 and a host code of 20 or more 255; the
// name is written as given. The data is left for the caller to copy where it is used.
binding::Result<engine::archive::JarInfo> jar_info_of(const PyArchiveEntryState& state);

}  // namespace quorvane::py::archive
