/*
 * Reads whole files and writes whole buffers through POSIX calls, reporting each failure as a
 * FileError value instead of errno. FileDescriptor owns the descriptor that opening returns, so
 * every early return closes it. A signal interrupting open or read asks the caller's KeepGoing
 * whether to retry or stop as Interrupted.
 */
#include "engine/base/files.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace quorvane::engine::platform {

FileError system_error(int error_number) {
  char buffer[256];
  // The GNU strerror_r may return a static string instead of filling the buffer, so its return
  // value is used, not the buffer.
  const char* text = strerror_r(error_number, buffer, sizeof buffer);  // the GNU variant
  // E.g. "No such file or directory (os error 2)".
  return {FileError::Kind::System, error_number,
          fmt::format("{} (os error {})", text, error_number)};
}

FileError nul_in_path() {
  return {FileError::Kind::InvalidPath, 0, "file name contained an unexpected NUL byte"};
}

FileError interrupted() {
  return {FileError::Kind::Interrupted, EINTR, "interrupted by a signal"};
}

FileDescriptor::~FileDescriptor() {
  // A moved-from object holds -1, so only the current owner closes.
  if (fd_ >= 0) ::close(fd_);
}

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
  // Without this guard a self-move would close the descriptor and then keep holding the closed
  // number.
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

FileResult<void> FileDescriptor::close() {
  // Linux frees the descriptor even when close fails, so it is never closed twice.
  if (fd_ >= 0 && ::close(std::exchange(fd_, -1)) != 0) return std::unexpected(system_error(errno));
  return {};
}

FileResult<void> write_all(int fd, Bytes bytes, std::uint64_t& written) {
  while (!bytes.empty()) {
    const ssize_t put = ::write(fd, bytes.data(), bytes.size());
    // A zero-byte write of a nonempty buffer is reported as EIO, so the loop cannot spin forever.
    if (put <= 0) {
      if (put < 0 && errno == EINTR) continue;
      return std::unexpected(system_error(put < 0 ? errno : EIO));
    }
    written += static_cast<std::uint64_t>(put);
    // A short write advances past what was accepted and tries again with the remainder.
    bytes = bytes.subspan(static_cast<std::size_t>(put));
  }
  return {};
}

namespace {

FileResult<FileDescriptor> open_for_reading(int directory_fd, const std::string& path,
                                            const KeepGoing& keep_going) {
  for (;;) {
    // A FIFO blocks here until a writer comes.
    int fd = ::openat(directory_fd, path.c_str(), O_RDONLY | O_CLOEXEC);
    // Builds the FileDescriptor in place inside the result.
    if (fd >= 0) return FileResult<FileDescriptor>(std::in_place, fd);
    if (errno != EINTR) return std::unexpected(system_error(errno));
    if (!keep_going()) return std::unexpected(interrupted());
  }
}

}  // namespace

FileResult<ByteVector> read_file(std::string_view path, const KeepGoing& keep_going) {
  return read_file_at(AT_FDCWD, path, keep_going);
}

FileResult<ByteVector> read_file_at(int directory_fd, std::string_view path,
                                    const KeepGoing& keep_going) {
  // Checked first because c_str would end the path at the NUL and open a different, shorter path.
  if (has_nul(path)) return std::unexpected(nul_in_path());
  auto file = open_for_reading(directory_fd, std::string(path), keep_going);
  if (!file) return std::unexpected(std::move(file).error());
  // Sized from the file's size (plus one byte to see the end at once), grown if it grows.
  struct stat status{};
  // The fallback covers a failed fstat and sizes of zero, as pipes and many devices report.
  std::size_t size = 8192;
  if (::fstat(file->get(), &status) == 0 && status.st_size > 0) {
    // A 100-byte file gets 101 bytes: the first read fills 100 and the next returns 0, with no
    // resize in between.
    size = static_cast<std::size_t>(status.st_size) + 1;
  }
  ByteVector data(size);
  std::size_t filled = 0;
  for (;;) {
    // A full buffer doubles, so a file growing while read is still read to its end.
    if (filled == data.size()) data.resize(data.size() * 2);
    ssize_t got = ::read(file->get(), data.data() + filled, data.size() - filled);
    if (got < 0) {
      if (errno != EINTR) return std::unexpected(system_error(errno));
      if (!keep_going()) return std::unexpected(interrupted());
      continue;
    }
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
  }
  // Trims the buffer to the bytes actually read.
  data.resize(filled);
  return data;
}

}  // namespace quorvane::engine::platform
