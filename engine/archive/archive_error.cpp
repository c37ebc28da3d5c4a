/*
 * Turns the archive errors into the text users see. ZipError::text puts a prefix before its detail
 * that depends on its kind. ArchiveError::text visits its variant: it passes Io text through
 * unchanged, hands ZipError and EngineError to their own text(), and gives each name or record
 * refusal a fixed message plus the entry's name.
 */
#include "engine/archive/archive_error.hpp"

#include "engine/base/overloaded.hpp"
#include "engine/base/quote.hpp"

namespace quorvane::engine::archive {

std::string ZipError::text() const {
  switch (kind) {
    case Kind::Invalid:
      return "invalid Zip archive: " + detail;
    case Kind::Unsupported:
      return "unsupported Zip archive: " + detail;
    case Kind::FileNotFound:
      return "specified file not found in archive";
    case Kind::Io:
      return "i/o error: " + detail;
  }
  // Reached only for a kind outside the four enumerators, such as one cast from an integer; the
  // bare detail is returned.
  return detail;
}

std::string ArchiveError::text() const {
  // std::visit needs every lambda to return the same type, so each one yields std::string.
  return std::visit(
      Overloaded{
          [](const Io& e) { return e.text; },
          [](const ZipError& e) { return e.text(); },
          [](const EngineError& e) { return e.text(); },
          [](const EmptyFilename&) {
            // Wrapped so that this lambda returns std::string rather than const char*, matching
            // the others.
            return std::string("archive entry filename must not be empty");
          },
          [](const AbsoluteFilename& e) {
            return "archive entry filename must be relative: " + e.name;
          },
          [](const ParentDirectoryFilename& e) {
            return "archive entry filename must not contain parent directory references: " + e.name;
          },
          [](const TimestampOutOfRange& e) {
            return "archive entry timestamp is out of ZIP range for entry: " + e.name;
          },
          [](const CommentNotUtf8& e) {
            return "archive entry comment must be valid UTF-8 to rewrite natively: " + e.name;
          },
          [](const FilenameWithNul& e) {
            return "archive entry filename must not contain a NUL character: " + quoted(e.name);
          },
          [](const FileNamedAsDirectory& e) {
            return "archive entry filename of a file must not end with a slash or backslash: " +
                   e.name;
          },
          [](const Stopped&) { return std::string("the rewrite was stopped by its transform"); },
      },
      value);
}

}  // namespace quorvane::engine::archive
