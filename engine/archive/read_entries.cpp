/*
 * Reads a ZIP archive, from a path relative to a directory descriptor or from an opened
 * ZipArchive, into JarInfo records in entry order. Each record gets a normalised name, the whole
 * content for a file, its timestamp, method, Unix mode and comment, its extra data without ZIP64
 * records, and its position as original_index. The first failing entry ends the read.
 */
#include "engine/archive/read_entries.hpp"

#include <fcntl.h>

#include <utility>

namespace quorvane::engine::archive {

namespace {

constexpr std::uint32_t kDosDirectory = 0x10;
constexpr std::uint32_t kDosReadOnly = 0x01;
// 0100664 & 0140555 = 0100444 and 040775 & 0140555 = 040555: the write bits are cleared.
constexpr std::uint32_t kReadOnlyMask = 0140555;  // the write bits cleared, the type kept

ArchiveResult<JarInfo> read_entry(zip::ZipArchive& archive, std::size_t index) {
  const zip::ZipEntry& entry = *QV_TRY(archive.open_entry(index));
  JarInfo info;
  const std::string_view name = entry.name;
  // Decided from the stored name before normalising; directories get no data read.
  info.metadata.is_dir = !name.empty() && (name.back() == '/' || name.back() == '\\');
  info.filename = QV_TRY(normalize_filename(name, info.metadata.is_dir));
  if (!info.metadata.is_dir) info.data = QV_TRY(archive.read(entry));
  const DosTimestamp stamp = valid_or_no_timestamp(entry.modified);
  info.metadata.dos_date = stamp.date;
  info.metadata.dos_time = stamp.time;
  info.metadata.compression_method = static_cast<CompressionMethod>(entry.method);
  info.metadata.unix_mode = unix_mode_of(entry.external_attributes, entry.host_system());
  info.metadata.comment.assign(entry.comment.begin(), entry.comment.end());
  // A ZIP64 record belongs to the container: the writer makes its own where sizes need one.
  zip::drop_zip64_records(entry.extra, info.metadata.extra_data);
  // The position rewrite uses to copy this entry raw.
  info.original_index = index;
  return info;
}

}  // namespace

ArchiveResult<std::vector<JarInfo>> read_archive_entries(std::string_view path,
                                                         const platform::KeepGoing& keep_going) {
  return read_archive_entries_at(AT_FDCWD, path, keep_going);
}

ArchiveResult<std::vector<JarInfo>> read_archive_entries_at(int directory_fd, std::string_view path,
                                                            const platform::KeepGoing& keep_going) {
  // The whole file is read into memory, and the archive takes ownership of it.
  ByteVector bytes = QV_TRY(archive_result(platform::read_file_at(directory_fd, path, keep_going)));
  zip::ZipArchive archive = QV_TRY(zip::ZipArchive::open(std::move(bytes)));
  return read_archive_entries(archive, keep_going);
}

ArchiveResult<std::vector<JarInfo>> read_archive_entries(zip::ZipArchive& archive,
                                                         const platform::KeepGoing& keep_going) {
  std::vector<JarInfo> infos;
  infos.reserve(archive.entries().size());
  for (std::size_t i = 0; i < archive.entries().size(); ++i) {
    // Checked before each entry, so a stop leaves nothing partly read.
    if (!keep_going()) return std::unexpected(archive_error_of(platform::interrupted()));
    infos.push_back(QV_TRY(read_entry(archive, i)));
  }
  return infos;
}

// Splits on "/" and "\", drops empty and "." segments, refuses "..", and joins the rest with "/".
// For example, "a\.\b//c/" becomes "a/b/c/", "./" fails as EmptyFilename, and "a/../b" fails as
// ParentDirectoryFilename.
ArchiveResult<std::string> normalize_filename(std::string_view name, bool is_dir) {
  if (name.empty()) return std::unexpected(ArchiveError{ArchiveError::EmptyFilename{}});
  if (name.front() == '/' || name.front() == '\\') {
    return std::unexpected(ArchiveError{ArchiveError::AbsoluteFilename{std::string(name)}});
  }
  std::string out;
  out.reserve(name.size() + 1);
  std::size_t start = 0;
  // The `<=` lets the segment after the last separator be handled; start then becomes size + 1,
  // which ends the loop.
  while (start <= name.size()) {
    std::size_t end = name.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = name.size();
    const std::string_view segment = name.substr(start, end - start);
    if (segment == "..") {
      return std::unexpected(
          ArchiveError{ArchiveError::ParentDirectoryFilename{std::string(name)}});
    }
    if (!segment.empty() && segment != ".") {
      if (!out.empty()) out.push_back('/');
      out.append(segment);
    }
    start = end + 1;
  }
  if (out.empty()) return std::unexpected(ArchiveError{ArchiveError::EmptyFilename{}});
  if (is_dir || name.back() == '/' || name.back() == '\\') out.push_back('/');
  return out;
}

// High 16 bits set give those bits as the mode: 0x41ED0000 gives 040755. Low bits only from a Unix
// host give 0. From MS-DOS, the mode is built from the directory and read-only bits, so 0x11 gives
// 040555. Any other host gives no mode.
std::optional<std::uint32_t> unix_mode_of(std::uint32_t external_attributes,
                                          std::uint8_t host_system) {
  if (external_attributes == 0) return std::nullopt;
  if (external_attributes > 0xFFFF) return external_attributes >> 16;
  if (host_system == zip::kHostUnix) return 0;
  if (host_system != zip::kHostMsDos) return std::nullopt;
  const std::uint32_t mode = (external_attributes & kDosDirectory) != 0 ? 040775 : 0100664;
  return (external_attributes & kDosReadOnly) != 0 ? mode & kReadOnlyMask : mode;
}

}  // namespace quorvane::engine::archive
