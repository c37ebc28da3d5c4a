// _ArchiveEntryState: one archive entry as the pure-Python layer sees it, a JarInfo with its
// timestamp as a calendar tuple.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "engine/archive/jar_info.hpp"
#include "engine/base/bytes.hpp"
#include "python/binding/class_builder.hpp"
#include "python/binding/error.hpp"

namespace quorvane::py::archive {

// Year, month, day, hour, minute, second, unchecked.
struct DateTime {
  std::uint16_t year = 1980;
  std::uint8_t month = 1, day = 1, hour = 0, minute = 0, second = 0;
};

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

}  // namespace quorvane::py::archive
