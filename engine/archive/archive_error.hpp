// The error value of every archive operation, and the ZIP container's own errors inside it.
#pragma once

#include <cstdint>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "engine/base/error.hpp"
#include "engine/base/files.hpp"

namespace quorvane::engine::archive {

// A malformed or refused container, or a failed write of one. `detail` says what and where (an
// entry by its index in the central directory, a record by its byte offset in the file).
struct ZipError {
  enum class Kind : std::uint8_t {
    Invalid,       // "invalid Zip archive: {detail}"
    Unsupported,   // "unsupported Zip archive: {detail}"
    FileNotFound,  // "specified file not found in archive"
    Io,            // "i/o error: {detail}": the writer's file refused a write
  };

  Kind kind = Kind::Invalid;
  std::string detail;

  std::string text() const;
  bool operator==(const ZipError&) const = default;
};

struct ArchiveError {
  // An operating-system or stream failure, with its own text ("Invalid checksum").
  struct Io {
    std::string text;
    bool operator==(const Io&) const = default;
  };
  struct EmptyFilename {
    bool operator==(const EmptyFilename&) const = default;
  };
  // The entry name as received, for the name and record refusals.
  struct AbsoluteFilename {
    std::string name;
    bool operator==(const AbsoluteFilename&) const = default;
  };
  struct ParentDirectoryFilename {
    std::string name;
    bool operator==(const ParentDirectoryFilename&) const = default;
  };
  struct TimestampOutOfRange {
    std::string name;
    bool operator==(const TimestampOutOfRange&) const = default;
  };
  struct CommentNotUtf8 {
    std::string name;
    bool operator==(const CommentNotUtf8&) const = default;
  };
  // Names a record cannot be written under: other readers cut a name at a NUL, and take a name
  // that ends with a slash for a directory's.
  struct FilenameWithNul {
    std::string name;
    bool operator==(const FilenameWithNul&) const = default;
  };
  struct FileNamedAsDirectory {
    std::string name;
    bool operator==(const FileNamedAsDirectory&) const = default;
  };
  // The transform stopped the rewrite and keeps the reason itself.
  struct Stopped {
    bool operator==(const Stopped&) const = default;
  };

  std::variant<Io, ZipError, EngineError, EmptyFilename, Stopped, AbsoluteFilename,
               ParentDirectoryFilename, TimestampOutOfRange, CommentNotUtf8, FilenameWithNul,
               FileNamedAsDirectory>
      value;
  // The record whose class a rewrite failed at (lifting, transforming or lowering it), or
  // empty; the text leaves it out.
  std::string entry = {};

  // The text users see, also the message of the Python exception made from it.
  std::string text() const;
  bool operator==(const ArchiveError&) const = default;
};

template <class T>
using ArchiveResult = Fallible<T, ArchiveError>;

inline std::unexpected<ArchiveError> fail_io(std::string text) {
  return std::unexpected(ArchiveError{ArchiveError::Io{std::move(text)}});
}

// The archive error of a file operation (Io) and of the engine (Engine).
inline ArchiveError archive_error_of(platform::FileError error) {
  return {ArchiveError::Io{std::move(error.message)}};
}
inline ArchiveError archive_error_of(EngineError error) {
  return {std::move(error)};
}

// A file operation's or the engine's result as an archive result.
template <class T, class E>
ArchiveResult<T> archive_result(std::expected<T, E> result) {
  if (!result) return std::unexpected(archive_error_of(std::move(result).error()));
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*result);
  }
}

inline std::unexpected<ArchiveError> fail_zip(ZipError::Kind kind, std::string detail) {
  return std::unexpected(ArchiveError{ZipError{kind, std::move(detail)}});
}
inline std::unexpected<ArchiveError> invalid_zip(std::string detail) {
  return fail_zip(ZipError::Kind::Invalid, std::move(detail));
}
inline std::unexpected<ArchiveError> unsupported_zip(std::string detail) {
  return fail_zip(ZipError::Kind::Unsupported, std::move(detail));
}

}  // namespace quorvane::engine::archive
