/*
 * Builds a new output file beside its target and swaps it in. OutputDirectory::open walks the
 * output's parent path one component at a time, starting from "/" or ".", and creates each missing
 * directory with mkdirat, recording it in MadeDirectories. It then holds the final directory open
 * and checks what stands at the output's name. TemporaryFile::create makes an exclusive file
 * there, and replace_output gives it its mode, syncs it and renames it over the output. Any made
 * directories still recorded when their owner is destroyed are removed deepest first, each only
 * while it is empty and still the directory that was made.
 */
#include "engine/archive/temp_file.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <utility>

#include "engine/archive/zip_text.hpp"

namespace quorvane::engine::archive {

namespace {

using platform::FileDescriptor;
using platform::FileResult;

// Each collision moves the suffix on by one nanosecond; after this many taken names, create fails
// with EEXIST.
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
  // A bare "out.jar" gives an empty parent and the name "out.jar"; a bare "." or ".." gives an
  // empty name, which open refuses as a directory.
  if (slash == std::string_view::npos) return {{}, path == "." || path == ".." ? "" : path};
  std::string_view parent = path.substr(0, slash);
  while (parent.size() > 1 && parent.back() == '/') parent.remove_suffix(1);
  std::string_view name = path.substr(slash + 1);
  if (name == "." || name == "..") name = {};
  return {parent.empty() ? "/" : parent, name};
}

// Opens `name` in `directory` as a directory for looking names up in it, which needs no read
// permission.
FileResult<FileDescriptor> open_directory_at(int directory, const char* name, int flags = 0) {
  // The optional flags let add pass O_NOFOLLOW.
  const int fd = ::openat(directory, name, O_PATH | O_DIRECTORY | O_CLOEXEC | flags);
  if (fd < 0) return system_failure(errno);
  return FileResult<FileDescriptor>(std::in_place, fd);
}

// The output's refusal for what stands at its name, when that is neither a regular file nor a
// symbolic link.
platform::FileError not_a_file(mode_t mode) {
  // Other kinds get a NotAFile error with error number 0.
  if (S_ISDIR(mode)) return platform::system_error(EISDIR);
  const char* kind = S_ISFIFO(mode)   ? "a FIFO"
                     : S_ISSOCK(mode) ? "a socket"
                     : S_ISCHR(mode)  ? "a character device"
                     : S_ISBLK(mode)  ? "a block device"
                                      : "an unknown kind of file";
  return {platform::FileError::Kind::NotAFile, 0,
          fmt::format("the output is {}, not a regular file", kind)};
}

bool is_same(const struct stat& status, dev_t device, ino_t inode) {
  return status.st_dev == device && status.st_ino == inode;
}

// The process's file-mode mask: as the system reports it, else by setting it and setting it
// back (which another thread creating a file meanwhile would notice).
mode_t file_mode_mask() {
  // Reading the mask here leaves it untouched; the "e" mode opens the file close-on-exec.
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
  // umask has no query-only form, so the mask is set to 0 and then restored.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

}  // namespace

std::uint64_t wall_clock_nanos() {
  timespec now{};
  // A failing clock or a time before the epoch gives 0, and a temporary name is still formed from
  // it.
  if (::clock_gettime(CLOCK_REALTIME, &now) != 0 || now.tv_sec < 0) return 0;
  return static_cast<std::uint64_t>(now.tv_sec) * 1'000'000'000u +
         static_cast<std::uint64_t>(now.tv_nsec);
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

FileResult<OutputDirectory> OutputDirectory::open(std::string_view output) {
  // Checked before any system call is made.
  if (platform::has_nul(output)) return std::unexpected(platform::nul_in_path());
  if (output.empty()) return system_failure(ENOENT);
  const SplitPath split = split_path(output);
  // "dir/" and "dir/.." name directories and are refused before anything is created.
  if (output.back() == '/' || split.name.empty()) return system_failure(EISDIR);

  // Component by component, so that each directory made is known, and no path is longer than
  // a component.
  MadeDirectories made;
  // Consecutive directories made here share one Run. Any directory found already existing ends the
  // run, so cleanup never climbs through a directory it did not make.
  bool in_run = false;  // `cursor` is the deepest directory of made.runs.back()
  // Each component is then opened relative to the previous descriptor, never by a full path.
  FileDescriptor cursor =
      QV_TRY(open_directory_at(AT_FDCWD, split.parent.starts_with('/') ? "/" : "."));
  std::string component;
  for (std::size_t start = 0; start < split.parent.size();) {
    std::size_t end = split.parent.find('/', start);
    if (end == std::string_view::npos) end = split.parent.size();
    component.assign(split.parent.substr(start, end - start));
    start = end + 1;
    // Empty components, such as those from "a//b", are skipped.
    if (component.empty()) continue;
    auto next = open_directory_at(cursor.get(), component.c_str());
    if (!next && next.error().error_number == ENOENT && component != "." && component != "..") {
      if (::mkdirat(cursor.get(), component.c_str(), 0777) == 0) {
        cursor = QV_TRY(made.add(cursor.get(), component, in_run));
        in_run = true;
        continue;
      }
      if (errno != EEXIST) return system_failure(errno);
      // Another process made it between the open and mkdirat. It is opened as found and not
      // recorded as made.
      next = open_directory_at(cursor.get(), component.c_str());  // made meanwhile
    }
    if (!next) return std::unexpected(std::move(next).error());
    in_run = false;
    cursor = std::move(*next);
  }
  // Held readable, so that the directory can be flushed.
  const int fd = ::openat(cursor.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return system_failure(errno);
  OutputDirectory directory(FileDescriptor(fd), std::string(split.name), std::move(made));
  // On failure, `directory` is destroyed, and its MadeDirectories removes what this call created.
  QV_TRY(directory.check_output());
  return directory;
}

FileResult<std::optional<mode_t>> OutputDirectory::check_output() const {
  struct stat status{};
  if (::fstatat(fd_.get(), name_.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return std::nullopt;
    return system_failure(errno);
  }
  // Only the permission bits are kept, so setuid, setgid and sticky bits are not carried to the
  // replacement.
  if (S_ISREG(status.st_mode)) return status.st_mode & 0777;
  if (S_ISLNK(status.st_mode)) return std::nullopt;
  return std::unexpected(not_a_file(status.st_mode));
}

FileResult<FileDescriptor> OutputDirectory::MadeDirectories::add(int parent,
                                                                 const std::string& name,
                                                                 bool in_run) {
  // If a symbolic link was swapped in under the name after mkdirat, the open fails instead of
  // following it.
  FileDescriptor made_directory = QV_TRY(open_directory_at(parent, name.c_str(), O_NOFOLLOW));
  struct stat status{};
  if (::fstat(made_directory.get(), &status) != 0) return system_failure(errno);
  // The Run keeps its own duplicate of the deepest directory while the returned descriptor becomes
  // the walk's cursor.
  const int deepest = ::fcntl(made_directory.get(), F_DUPFD_CLOEXEC, 0);
  if (deepest < 0) return system_failure(errno);
  // The new Run's invalid descriptor is replaced on the next line.
  if (!in_run) runs.push_back({FileDescriptor(-1), {}});
  runs.back().deepest = FileDescriptor(deepest);
  runs.back().made.push_back({name, status.st_dev, status.st_ino});
  return made_directory;
}

OutputDirectory::MadeDirectories::~MadeDirectories() {
  for (auto run = runs.rbegin(); run != runs.rend(); ++run) {
    FileDescriptor current = std::move(run->deepest);
    for (auto made = run->made.rbegin(); made != run->made.rend(); ++made) {
      struct stat here{};
      struct stat named{};
      // A run stops at the first directory whose identity no longer matches or that unlinkat
      // refuses (one that is not empty); that directory and those above it are left in place.
      if (::fstat(current.get(), &here) != 0 || !is_same(here, made->device, made->inode)) break;
      FileDescriptor parent(::openat(current.get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
      if (parent.get() < 0 ||
          ::fstatat(parent.get(), made->name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
          !is_same(named, made->device, made->inode) ||
          ::unlinkat(parent.get(), made->name.c_str(), AT_REMOVEDIR) != 0) {
        break;
      }
      current = std::move(parent);
    }
  }
}

FileResult<TemporaryFile> TemporaryFile::create(const OutputDirectory& directory,
                                                std::uint64_t nanos) {
  // fpathconf gives -1 when there is no limit or on failure, so 255 is used instead.
  const long limit = ::fpathconf(directory.fd(), _PC_NAME_MAX);
  const std::size_t name_max = limit > 0 ? static_cast<std::size_t>(limit) : kDefaultNameMax;
  for (int attempt = 0; attempt < kCreateAttempts; ++attempt) {
    std::string name = temporary_file_name(directory.name(), nanos + attempt, name_max);
    const int fd = ::openat(directory.fd(), name.c_str(),
                            O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) return TemporaryFile(FileDescriptor(fd), directory, std::move(name));
    if (errno != EEXIST) return system_failure(errno);
  }
  return system_failure(EEXIST);
}

TemporaryFile::~TemporaryFile() {
  // An empty name means the file was renamed or moved from.
  if (!name_.empty()) ::unlinkat(directory_->fd(), name_.c_str(), 0);
}

FileResult<void> TemporaryFile::replace_output() {
  // The output may have changed since open, so a directory or device placed there now is refused.
  const std::optional<mode_t> replaced = QV_TRY(directory_->check_output());
  // With no file to replace and a umask of 022, the mode is 0644.
  const mode_t mode = replaced.value_or(0666 & ~file_mode_mask());
  if (::fchmod(fd_.get(), mode) != 0) return system_failure(errno);
  // The data reaches storage before the rename makes it visible under the output's name.
  if (::fsync(fd_.get()) != 0) return system_failure(errno);
  QV_TRY(fd_.close());
  const int directory = directory_->fd();
  if (::renameat(directory, name_.c_str(), directory, directory_->name().c_str()) != 0) {
    return system_failure(errno);
  }
  // Once the rename has succeeded, the destructor must unlink nothing.
  name_.clear();
  // The output is replaced: what follows is done as far as it can be, and fails nothing. Some
  // file systems cannot sync a directory; the rename stands all the same.
  static_cast<void>(::fsync(directory));
  return {};
}

}  // namespace quorvane::engine::archive
