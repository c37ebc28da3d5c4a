// Replacing an output file safely: a new file is built beside it under a name of its own, then
// flushed and renamed over it, or removed when that does not happen. A path holding a NUL byte
// is refused before anything is created.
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

// The longest file name a directory takes when the system does not say.
inline constexpr std::size_t kDefaultNameMax = 255;

// The name of the file built beside `output`: "{name}.{nanos}.tmp", where name is the output's
// last component when that is valid UTF-8, else "archive.jar" (also when it has none), cut
// short (at a character's start) where the whole would pass `name_max` bytes.
std::string temporary_file_name(std::string_view output, std::uint64_t nanos,
                                std::size_t name_max = kDefaultNameMax);

// A new file beside an output, open for writing, readable by its owner alone until it replaces
// the output. Dropped before that, it is removed.
class TemporaryFile {
 public:
  // Creates temporary_file_name(output, nanos) in the output's directory ("." for a bare name),
  // within the directory's name limit, with O_EXCL and O_NOFOLLOW and mode 0o600. When the name
  // is taken, by a file or a planted link alike, the following nanosecond counts are tried, a
  // bounded number of times: no link is ever followed and no two callers share a file.
  [[nodiscard]] static platform::FileResult<TemporaryFile> create(std::string_view output,
                                                                  std::uint64_t nanos);

  TemporaryFile(TemporaryFile&& other) noexcept
      : fd_(std::move(other.fd_)),
        path_(std::exchange(other.path_, {})),
        output_(std::move(other.output_)) {}
  TemporaryFile& operator=(TemporaryFile&&) = delete;
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  ~TemporaryFile();

  int fd() const { return fd_.get(); }
  const std::string& path() const { return path_; }

  // Gives the file its final mode (that of the file it replaces, when there is one, else 0o666
  // under the process's file-mode mask), flushes it to stable storage, closes it, renames it
  // over the output and flushes the directory.
  [[nodiscard]] platform::FileResult<void> replace_output();

 private:
  TemporaryFile(platform::FileDescriptor fd, std::string path, std::string output)
      : fd_(std::move(fd)), path_(std::move(path)), output_(std::move(output)) {}

  platform::FileDescriptor fd_;
  std::string path_;  // empty once renamed, or moved from: nothing to remove
  std::string output_;
};

}  // namespace quorvane::engine::archive
