#include "engine/archive/temp_file.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <system_error>
#include <utility>

#include "engine/archive/zip_text.hpp"

namespace quorvane::engine::archive {

namespace {

using platform::FileResult;

constexpr int kCreateAttempts = 100;
constexpr std::string_view kFallbackName = "archive.jar";

std::unexpected<platform::FileError> system_failure(int error_number) {
  return std::unexpected(platform::system_error(error_number));
}

struct SplitPath {
  std::string_view parent;  // empty for a bare name
  std::string_view name;    // empty when there is none
};

// The path without its trailing slashes, split at its last slash.
SplitPath split_path(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  const std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return {{}, path == "." || path == ".." ? "" : path};
  std::string_view parent = path.substr(0, slash);
  while (parent.size() > 1 && parent.back() == '/') parent.remove_suffix(1);
  std::string_view name = path.substr(slash + 1);
  if (name == "." || name == "..") name = {};
  return {parent.empty() ? "/" : parent, name};
}

std::string_view directory_of(std::string_view path) {
  const std::string_view parent = split_path(path).parent;
  return parent.empty() ? "." : parent;
}

std::string join(std::string_view directory, std::string_view name) {
  std::string path(directory);
  if (path.back() != '/') path += '/';
  path += name;
  return path;
}

// The longest name `directory` takes.
std::size_t name_max_of(std::string_view directory) {
  const long limit = ::pathconf(std::string(directory).c_str(), _PC_NAME_MAX);
  return limit > 0 ? static_cast<std::size_t>(limit) : kDefaultNameMax;
}

// The process's file-mode mask: as the system reports it, else by setting it and setting it
// back (which another thread creating a file meanwhile would notice).
mode_t file_mode_mask() {
  if (std::FILE* status = std::fopen("/proc/self/status", "re")) {
    char line[256];
    unsigned mask = 0;
    bool found = false;
    while (!found && std::fgets(line, sizeof line, status) != nullptr) {
      found = std::sscanf(line, "Umask: %o", &mask) == 1;
    }
    std::fclose(status);
    if (found) return static_cast<mode_t>(mask);
  }
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

// Flushes a directory's entries (a rename in it) to stable storage.
FileResult<void> sync_directory(std::string_view directory) {
  const int fd = ::open(std::string(directory).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return system_failure(errno);
  platform::FileDescriptor owned(fd);
  // Some file systems cannot sync a directory; the rename stands all the same.
  if (::fsync(fd) != 0 && errno != EINVAL) return system_failure(errno);
  return owned.close();
}

}  // namespace

std::uint64_t wall_clock_nanos() {
  timespec now{};
  if (::clock_gettime(CLOCK_REALTIME, &now) != 0 || now.tv_sec < 0) return 0;
  return static_cast<std::uint64_t>(now.tv_sec) * 1'000'000'000u +
         static_cast<std::uint64_t>(now.tv_nsec);
}

FileResult<void> create_parent_directories(std::string_view output) {
  if (platform::has_nul(output)) return std::unexpected(platform::nul_in_path());
  const std::string_view parent = split_path(output).parent;
  if (parent.empty()) return {};
  std::error_code error;
  std::filesystem::create_directories(std::filesystem::path(parent), error);
  if (error) return system_failure(error.value());
  return {};
}

std::string temporary_file_name(std::string_view output, std::uint64_t nanos,
                                std::size_t name_max) {
  std::string_view name = split_path(output).name;
  if (name.empty() || !zip::is_valid_utf8(zip::as_bytes(name))) name = kFallbackName;
  const std::string suffix = fmt::format(".{}.tmp", nanos);
  if (name.size() + suffix.size() > name_max) {
    std::size_t keep = name_max > suffix.size() ? name_max - suffix.size() : 0;
    while (keep > 0 && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80) --keep;
    name = name.substr(0, keep);
  }
  return std::string(name) + suffix;
}

FileResult<TemporaryFile> TemporaryFile::create(std::string_view output, std::uint64_t nanos) {
  if (platform::has_nul(output)) return std::unexpected(platform::nul_in_path());
  const std::string_view directory = directory_of(output);
  const std::size_t name_max = name_max_of(directory);
  for (int attempt = 0; attempt < kCreateAttempts; ++attempt) {
    std::string path = join(directory, temporary_file_name(output, nanos + attempt, name_max));
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
      return TemporaryFile(platform::FileDescriptor(fd), std::move(path), std::string(output));
    }
    if (errno != EEXIST) return system_failure(errno);
  }
  return system_failure(EEXIST);
}

TemporaryFile::~TemporaryFile() {
  if (!path_.empty()) ::unlink(path_.c_str());
}

FileResult<void> TemporaryFile::replace_output() {
  struct stat replaced{};
  mode_t mode = 0666 & ~file_mode_mask();
  if (::lstat(output_.c_str(), &replaced) == 0) {
    if (S_ISREG(replaced.st_mode)) mode = replaced.st_mode & 0777;
  } else if (errno != ENOENT) {
    return system_failure(errno);
  }
  if (::fchmod(fd_.get(), mode) != 0) return system_failure(errno);
  if (::fsync(fd_.get()) != 0) return system_failure(errno);
  QV_TRY(fd_.close());
  if (::rename(path_.c_str(), output_.c_str()) != 0) return system_failure(errno);
  path_.clear();
  return sync_directory(directory_of(output_));
}

}  // namespace quorvane::engine::archive
