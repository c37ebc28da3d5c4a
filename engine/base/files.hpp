// Files of the operating system, for the engine and its callers: errors are values, and no
// error text names the path, so a caller adds what it wants users to see.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "engine/base/bytes.hpp"

namespace quorvane::engine::platform {

struct FileError {
  enum class Kind : std::uint8_t {
    InvalidPath,  // the path holds a NUL byte
    System,       // the system refused; `error_number` says why
    Interrupted,  // a signal came and the caller's check said stop
    NotAFile,     // the path names something a file cannot replace (a FIFO, a device, ...)
  };

  Kind kind = Kind::System;
  int error_number = 0;  // errno for System and Interrupted, else 0
  std::string message;   // "{system text} (os error {n})" for System; a fixed text otherwise
};

template <class T>
using FileResult = std::expected<T, FileError>;

// What the system said about a call that failed with `error_number` (errno).
FileError system_error(int error_number);
// The refusal of a path that holds a NUL byte, which no system call can take.
FileError nul_in_path();
// The stop a caller's KeepGoing asked for: "interrupted by a signal".
FileError interrupted();
inline bool has_nul(std::string_view path) {
  return path.find('\0') != std::string_view::npos;
}

// Owns an open file descriptor and closes it when it goes.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor();
  FileDescriptor(FileDescriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  // Closes the descriptor held, then takes `other`'s.
  FileDescriptor& operator=(FileDescriptor&& other) noexcept;
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }
  // Closes now, so that the caller sees what close reports (a late write error, say).
  FileResult<void> close();

 private:
  int fd_;
};

// Writes the whole of `bytes` to `fd`, again after a signal or a short write, and adds to
// `written` every byte that reached the file, so that a caller knows how far a failed write got.
[[nodiscard]] FileResult<void> write_all(int fd, Bytes bytes, std::uint64_t& written);

// Asked each time a signal interrupts a blocking call, and between the steps of long work (an
// archive's entries): true to go on, false to stop with Interrupted. A caller that runs signal
// handlers runs them here; it is asked often, so it must be cheap when no signal came.
using KeepGoing = std::function<bool()>;

// The whole content of the file at `path`, read until its end: regular files, pipes and
// devices alike.
[[nodiscard]] FileResult<ByteVector> read_file(std::string_view path, const KeepGoing& keep_going);
// The same for `path` taken relative to the open directory `directory_fd` (as openat does).
[[nodiscard]] FileResult<ByteVector> read_file_at(int directory_fd, std::string_view path,
                                                  const KeepGoing& keep_going);

}  // namespace quorvane::engine::platform
