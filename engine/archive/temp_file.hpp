// Replacing an output file safely: the output's directory is opened once, and every later step
// names files relative to it, so that neither a change of working directory meanwhile nor a
// path near the system's limit matters. A new file is built in it under a name of its own,
// then flushed and renamed over the output, or removed when that does not happen; the
// directories made for it go again unless it replaced the output. A path holding a NUL byte is
// refused before anything is created.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/base/files.hpp"

namespace quorvane::engine::archive {

// Nanoseconds since the Unix epoch by the wall clock; 0 before the epoch.
std::uint64_t wall_clock_nanos();

// The longest file name a directory takes when the system does not say.
inline constexpr std::size_t kDefaultNameMax = 255;

// The name of the file built beside `output`: "{name}.{nanos}.tmp", where name is the output's
// last component when that is valid UTF-8, else "archive.jar" (also when it has none), cut
// short (at a character's start) where the whole would pass `name_max` bytes.
std::string temporary_file_name(std::string_view output, std::uint64_t nanos,
                                std::size_t name_max = kDefaultNameMax);

// The directory an output goes into, held open.
class OutputDirectory {
 public:
  // Opens the directory of `output` ("." for a bare name), making it and its missing ancestors
  // (0o777 under the process's file-mode mask) as needed, and checks the output (check_output).
  // An output path that ends with "/", or whose last component is "." or "..", names a
  // directory: "Is a directory (os error 21)", before anything is made; an empty one: "No such
  // file or directory (os error 2)". On a failure the directories made so far go again.
  [[nodiscard]] static platform::FileResult<OutputDirectory> open(std::string_view output);

  int fd() const { return fd_.get(); }
  // The output's name in the directory.
  const std::string& name() const { return name_; }
  // The directories open made stay; otherwise they go with this object (see MadeDirectories).
  void keep() { made_.runs.clear(); }

  // The permission bits of the regular file at the output, or none when nothing is there or a
  // symbolic link is (replaced, never followed). A directory is refused with "Is a directory
  // (os error 21)"; a FIFO, a socket or a device with NotAFile: "the output is a FIFO, not a
  // regular file" (a socket, a character device, a block device).
  [[nodiscard]] platform::FileResult<std::optional<mode_t>> check_output() const;

 private:
  // The directories one call made, removed when dropped: deepest first, each only while it is
  // empty and still the one made (its device and inode), found from the deepest through "..",
  // so that no path is formed again.
  struct MadeDirectories {
    struct Made {
      std::string name;  // in its parent
      dev_t device = 0;
      ino_t inode = 0;
    };
    // Directories each made in the one before it, and the deepest of them, held open.
    struct Run {
      platform::FileDescriptor deepest;
      std::vector<Made> made;
    };

    // Notes the directory just made as `name` in `parent`, made in the deepest of the last run
    // when `in_run`, and opens it.
    platform::FileResult<platform::FileDescriptor> add(int parent, const std::string& name,
                                                       bool in_run);

    MadeDirectories() = default;
    MadeDirectories(MadeDirectories&&) noexcept = default;
    MadeDirectories& operator=(MadeDirectories&&) = delete;
    ~MadeDirectories();

    std::vector<Run> runs;
  };

  OutputDirectory(platform::FileDescriptor fd, std::string name, MadeDirectories made)
      : made_(std::move(made)), fd_(std::move(fd)), name_(std::move(name)) {}

  MadeDirectories made_;  // first, so that it goes last
  platform::FileDescriptor fd_;
  std::string name_;
};

// A new file in an output's directory, open for writing, readable by its owner alone until it
// replaces the output. Dropped before that, it is removed.
class TemporaryFile {
 public:
  // Creates temporary_file_name(output name, nanos) in `directory`, within the directory's name
  // limit, with O_EXCL and O_NOFOLLOW and mode 0o600. When the name is taken, by a file or a
  // planted link alike, the following nanosecond counts are tried, a bounded number of times:
  // no link is ever followed and no two callers share a file. `directory` must outlive it.
  [[nodiscard]] static platform::FileResult<TemporaryFile> create(const OutputDirectory& directory,
                                                                  std::uint64_t nanos);

  TemporaryFile(TemporaryFile&& other) noexcept
      : fd_(std::move(other.fd_)),
        directory_(other.directory_),
        name_(std::exchange(other.name_, {})) {}
  TemporaryFile& operator=(TemporaryFile&&) = delete;
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  ~TemporaryFile();

  int fd() const { return fd_.get(); }
  // Its name in the directory.
  const std::string& name() const { return name_; }

  // Checks the output again (OutputDirectory::check_output), gives the file its final mode
  // (that of the file it replaces, when there is one, else 0o666 under the process's file-mode
  // mask), flushes it to stable storage, closes it, renames it over the output and flushes the
  // directory. Once renamed it fails no more: a directory that cannot be flushed is left so.
  [[nodiscard]] platform::FileResult<void> replace_output();

 private:
  TemporaryFile(platform::FileDescriptor fd, const OutputDirectory& directory, std::string name)
      : fd_(std::move(fd)), directory_(&directory), name_(std::move(name)) {}

  platform::FileDescriptor fd_;
  const OutputDirectory* directory_;
  std::string name_;  // empty once renamed, or moved from: nothing to remove
};

}  // namespace quorvane::engine::archive
