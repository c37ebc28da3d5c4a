// Reading every entry of a ZIP/JAR archive, in archive order, into JarInfo records.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/archive/archive_error.hpp"
#include "engine/archive/jar_info.hpp"
#include "engine/archive/zip_reader.hpp"
#include "engine/base/files.hpp"

namespace quorvane::engine::archive {

// The archive at `path`, read whole: every entry with its content, name normalised, timestamp
// made valid (an invalid pair reads as 1980-01-01 00:00:00), `system` 255, `original_index`
// its position, and the central directory's extra field without its ZIP64 records. Io errors for
// the file (a path with a NUL byte: "file name contained an unexpected NUL byte", before any system
// call) and for an entry's content, Zip errors for the container, name errors as normalize_filename
// gives them. The first error ends the read. `keep_going` is asked whenever a signal interrupts
// reading the file, and before each entry: when it says stop, the read ends with Io
// "interrupted by a signal".
ArchiveResult<std::vector<JarInfo>> read_archive_entries(std::string_view path,
                                                         const platform::KeepGoing& keep_going);
// The same for `path` taken relative to the open directory `directory_fd`.
ArchiveResult<std::vector<JarInfo>> read_archive_entries_at(int directory_fd, std::string_view path,
                                                            const platform::KeepGoing& keep_going);

// The same for an archive already open.
ArchiveResult<std::vector<JarInfo>> read_archive_entries(zip::ZipArchive& archive,
                                                         const platform::KeepGoing& keep_going);

// A stored entry name as a record's filename: backslashes become slashes, empty and "."
// segments go, and a "/" ends a directory's name. Refused, with the name as received: an empty
// result (EmptyFilename), a leading slash or backslash (AbsoluteFilename), a ".." segment
// (ParentDirectoryFilename).
ArchiveResult<std::string> normalize_filename(std::string_view name, bool is_dir);

// The Unix mode an entry's external attributes give, by its host system: the upper 16 bits when
// set, else 0 for Unix, else the MS-DOS directory and read-only bits as a mode, else none.
std::optional<std::uint32_t> unix_mode_of(std::uint32_t external_attributes,
                                          std::uint8_t host_system);

}  // namespace quorvane::engine::archive
