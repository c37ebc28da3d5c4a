// Replacing an output file safely: a new file is built beside it under a name of its own, then
// flushed and renamed over it. A path holding a NUL byte is refused before anything is created.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "engine/base/files.hpp"

namespace quorvane::engine::archive {

// Nanoseconds since the Unix epoch by the wall clock; 0 before the epoch.
std::uint64_t wall_clock_nanos();

// Creates the directory that will hold `output` and its missing ancestors (0o777 before the
// process's file-mode mask); a bare file name needs none.
[[nodiscard]] platform::FileResult<void> create_parent_directories(std::string_view output);

// The name of the file built beside `output`: "{name}.{nanos}.tmp", where name is the output's
// last component when that is valid UTF-8, else "archive.jar" (also when it has none).
std::string temporary_file_name(std::string_view output, std::uint64_t nanos);

// A new file beside an output, open for writing. It is never removed: a failed replacement
// leaves it for the caller to look at.
class TemporaryFile {
 public:
  // Creates temporary_file_name(output, nanos) in the output's directory ("." for a bare name)
  // with O_EXCL and O_NOFOLLOW (mode 0o666 before the mask). When the name is taken, by a file
  // or a planted link alike, the following nanosecond counts are tried, a bounded number of
  // times: no link is ever followed and no two callers share a file.
  [[nodiscard]] static platform::FileResult<TemporaryFile> create(std::string_view output,
                                                                  std::uint64_t nanos);

  int fd() const { return fd_.get(); }
  const std::string& path() const { return path_; }

  // Gives the file the permission bits of the file it replaces (when there is one), flushes it
  // to stable storage, closes it, renames it over the output and flushes the directory.
  [[nodiscard]] platform::FileResult<void> replace_output();

 private:
  TemporaryFile(platform::FileDescriptor fd, std::string path, std::string output)
      : fd_(std::move(fd)), path_(std::move(path)), output_(std::move(output)) {}

  platform::FileDescriptor fd_;
  std::string path_;
  std::string output_;
};

}  // namespace quorvane::engine::archive
