#include "engine/archive/jar_file.hpp"

#include <algorithm>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>

#include "engine/archive/read_entries.hpp"
#include "engine/archive/temp_file.hpp"
#include "engine/archive/zip_limits.hpp"
#include "engine/archive/zip_text.hpp"
#include "engine/lower/lower.hpp"

namespace quorvane::engine::archive {

namespace {

bool is_class_entry(std::string_view filename) {
  return filename.ends_with(".class");
}

ArchiveError archive_error_of_apply(transform::ApplyError error) {
  if (std::holds_alternative<transform::StopRewrite>(error)) return {ArchiveError::Stopped{}};
  return archive_error_of(std::get<EngineError>(std::move(error)));
}

// The class in `data` lifted, transformed when there is a transform, and lowered again.
ArchiveResult<ByteVector> relower(Bytes data, const transform::ApplyClassTransform* transform,
                                  const RewriteOptions& options) {
  model::ClassModel model = QV_TRY(archive_result(model::ClassModel::from_bytes(data)));
  if (transform != nullptr) {
    if (transform::ApplyResult applied = transform->apply(model); !applied) {
      return std::unexpected(archive_error_of_apply(std::move(applied).error()));
    }
  }
  return archive_result(
      lower::lower_class_bytes(model, options.debug_info, options.frame_mode, options.resolver));
}

// archive_name, appended to `out`.
void append_archive_name(std::string& out, std::string_view filename) {
  const bool directory = filename.ends_with('/');
  while (filename.ends_with('/')) filename.remove_suffix(1);
  const std::size_t start = out.size();
  out += filename;
  std::replace(out.begin() + static_cast<std::ptrdiff_t>(start), out.end(), '\\', '/');
  if (directory) out += '/';
}

// The name a record is written under, appended to `out`: archive_name's, and for a directory
// not copied raw the "/" the writer gives it.
void append_written_name(std::string& out, const JarInfo& info, bool raw) {
  const std::size_t start = out.size();
  append_archive_name(out, info.filename);
  if (!raw && info.metadata.is_dir && (out.size() == start || out.back() != '/')) out += '/';
}

// A record's name as stored: the name it is written under, as text the writer flags as UTF-8
// unless ASCII; or, when its source entry's stored name reads as exactly that text, the source's
// own bytes and bit 11, so that readers that take an unflagged name as UTF-8 (Java, unzip) see
// no change.
struct StoredName {
  std::string_view bytes;
  std::optional<bool> utf8;  // absent: the writer's choice
};

// The first of `count` names (`name_of(i)` the i-th) that stands before it too, or `count`;
// an open-addressing table of positions, so that no name costs an allocation.
template <class NameOf>
std::size_t first_repeat(std::size_t count, const NameOf& name_of) {
  std::size_t size = 16;
  while (size < count * 2) size *= 2;
  std::vector<std::size_t> cells(size, 0);  // a record's position plus one; 0 is free
  for (std::size_t i = 0; i < count; ++i) {
    const std::string_view name = name_of(i);
    std::size_t cell = std::hash<std::string_view>{}(name) & (size - 1);
    for (; cells[cell] != 0; cell = (cell + 1) & (size - 1)) {
      if (name_of(cells[cell] - 1) == name) return i;
    }
    cells[cell] = i + 1;
  }
  return count;
}

// The names the records are written under, as text in one buffer and as stored; worked out
// once for the checks and the writing alike, and no record costs an allocation.
class WrittenNames {
 public:
  WrittenNames(const std::vector<JarInfo>& entries, const zip::ZipArchive& source,
               const transform::ApplyClassTransform* transform, const RewriteOptions& options)
      : entries_(entries), source_(source) {
    ends_.reserve(entries.size());
    for (const JarInfo& info : entries) {
      append_written_name(names_, info, copies_raw(info, transform, options));
      ends_.push_back(names_.size());
    }
  }

  std::string_view text(std::size_t i) const {
    const std::size_t begin = i == 0 ? 0 : ends_[i - 1];
    return std::string_view(names_).substr(begin, ends_[i] - begin);
  }

  StoredName stored(std::size_t i) const {
    const std::string_view written = text(i);
    const JarInfo& info = entries_[i];
    const std::span<const zip::ZipEntry> stored = source_.entries();
    if (info.original_index && *info.original_index < stored.size()) {
      const zip::ZipEntry& entry = stored[*info.original_index];
      if (entry.name == written) {
        return {zip::as_text(entry.raw_name), (entry.flags & zip::kFlagUtf8Name) != 0};
      }
    }
    return {written, std::nullopt};
  }

  // The first record whose name was written before, as text or as the bytes stored (which is
  // what the writer compares), or the record count when every name is used once.
  std::size_t first_repeated() const {
    const std::size_t count = ends_.size();
    const auto text_of = [this](std::size_t i) { return text(i); };
    const auto bytes_of = [this](std::size_t i) { return stored(i).bytes; };
    return std::min(first_repeat(count, text_of), first_repeat(count, bytes_of));
  }

 private:
  const std::vector<JarInfo>& entries_;
  const zip::ZipArchive& source_;
  std::string names_;
  std::vector<std::size_t> ends_;
};

// What refuses a record before any file work: its name (also as written), an index past the
// source's entries for a raw copy, and the options and method of one written from its record.
ArchiveResult<void> check_record(const JarInfo& info, std::string_view written_name,
                                 const zip::ZipArchive& source, bool raw) {
  QV_TRY(check_name(info));
  QV_TRY(zip::check_name_length(written_name.size()));
  if (raw) {
    QV_TRY(source.open_entry(*info.original_index));
    return {};
  }
  QV_TRY(file_options(info));
  if (!info.metadata.is_dir) {
    QV_TRY(zip::check_method(static_cast<std::uint16_t>(info.metadata.compression_method)));
  }
  return {};
}

// Every record checked, in order, before any file work; the first refusal is the error.
ArchiveResult<void> check_records(const std::vector<JarInfo>& entries, const WrittenNames& names,
                                  const zip::ZipArchive& source,
                                  const transform::ApplyClassTransform* transform,
                                  const RewriteOptions& options) {
  const std::size_t repeated = names.first_repeated();
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (i == repeated) return invalid_zip("Duplicate filename: " + std::string(names.text(i)));
    QV_TRY(check_record(entries[i], names.stored(i).bytes, source,
                        copies_raw(entries[i], transform, options)));
  }
  return {};
}

// One record through `writer` under `name`, as write_entry writes it.
ArchiveResult<void> write_record(zip::ZipWriter& writer, const JarInfo& info,
                                 const StoredName& name,
                                 const transform::ApplyClassTransform* transform,
                                 const RewriteOptions& options) {
  QV_TRY(check_name(info));
  const bool is_dir = info.metadata.is_dir;
  ByteVector relowered;
  Bytes data = info.data;
  if (!is_dir && is_class_entry(info.filename) &&
      (transform != nullptr || !options.at_defaults())) {
    ArchiveResult<ByteVector> class_bytes = relower(info.data, transform, options);
    if (!class_bytes) {
      ArchiveError error = std::move(class_bytes).error();
      error.entry = info.filename;
      return std::unexpected(std::move(error));
    }
    relowered = std::move(*class_bytes);
    data = relowered;
  }
  zip::EntryOptions entry_options = QV_TRY(file_options(info));
  entry_options.utf8_name = name.utf8;
  if (is_dir) return writer.add_directory(name.bytes, entry_options);
  return writer.add_file(name.bytes, entry_options, data);
}

// Each record through `writer`, in order, `keep_going` asked before each; the first failure
// ends it.
ArchiveResult<void> add_records(zip::ZipWriter& writer, const std::vector<JarInfo>& entries,
                                const WrittenNames& names, const zip::ZipArchive& source,
                                const transform::ApplyClassTransform* transform,
                                const RewriteOptions& options,
                                const platform::KeepGoing& keep_going) {
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (!keep_going()) return std::unexpected(archive_error_of(platform::interrupted()));
    const JarInfo& info = entries[i];
    const StoredName name = names.stored(i);
    if (copies_raw(info, transform, options)) {
      zip::RawEntry copy = zip::raw_entry_of(*QV_TRY(source.open_entry(*info.original_index)));
      copy.utf8_name = name.utf8;
      QV_TRY(writer.copy_raw(name.bytes, copy));
    } else {
      QV_TRY(write_record(writer, info, name, transform, options));
    }
  }
  return {};
}

// The source's leading bytes, then the records through a writer over `fd`, finished: made
// after the prefix, the writer counts its offsets from the file's start. On a failure the
// writer is discarded: the caller removes the file.
ArchiveResult<void> write_records(int fd, const std::vector<JarInfo>& entries,
                                  const WrittenNames& names, const zip::ZipArchive& source,
                                  const transform::ApplyClassTransform* transform,
                                  const RewriteOptions& options,
                                  const platform::KeepGoing& keep_going) {
  std::uint64_t written_prefix = 0;
  QV_TRY(archive_result(platform::write_all(fd, source.prefix(), written_prefix)));
  zip::ZipWriter writer(fd);
  ArchiveResult<void> written =
      add_records(writer, entries, names, source, transform, options, keep_going);
  if (written) written = writer.finish();
  if (!written) writer.discard();
  return written;
}

}  // namespace

bool copies_raw(const JarInfo& info, const transform::ApplyClassTransform* transform,
                const RewriteOptions& options) {
  return transform == nullptr && options.at_defaults() && info.original_index &&
         info.metadata.comment.empty() && info.metadata.extra_data.empty();
}

bool RewriteOptions::at_defaults() const {
  return resolver == nullptr && frame_mode == model::FrameComputationMode::Preserve &&
         debug_info == model::DebugInfoPolicy::Preserve;
}

ArchiveResult<std::string> JarFile::rewrite(const std::optional<std::string>& output_path,
                                            const transform::ApplyClassTransform* transform,
                                            const RewriteOptions& options,
                                            const platform::KeepGoing& keep_going) {
  std::string output = output_path.value_or(path);
  if (platform::has_nul(path) || platform::has_nul(output)) {
    return std::unexpected(archive_error_of(platform::nul_in_path()));
  }
  ByteVector source_bytes = QV_TRY(archive_result(platform::read_file(path, keep_going)));
  const zip::ZipArchive source = QV_TRY(zip::ZipArchive::open(std::move(source_bytes)));
  const WrittenNames names(entries, source, transform, options);
  QV_TRY(check_records(entries, names, source, transform, options));
  // Held from here on: a transform that changes the working directory changes nothing here.
  OutputDirectory directory = QV_TRY(archive_result(OutputDirectory::open(output)));
  TemporaryFile temporary =
      QV_TRY(archive_result(TemporaryFile::create(directory, wall_clock_nanos())));
  QV_TRY(write_records(temporary.fd(), entries, names, source, transform, options, keep_going));
  // Read back before the rename: a failure or a stop up to the rename leaves the output as it
  // was, and nothing after it can fail.
  std::vector<JarInfo> written =
      QV_TRY(read_archive_entries_at(directory.fd(), temporary.name(), keep_going));
  QV_TRY(archive_result(temporary.replace_output()));
  directory.keep();
  path = output;
  entries = std::move(written);
  return output;
}

ArchiveResult<void> check_name(const JarInfo& info) {
  if (platform::has_nul(info.filename)) {
    return std::unexpected(ArchiveError{ArchiveError::FilenameWithNul{info.filename}});
  }
  if (!info.metadata.is_dir && (info.filename.ends_with('/') || info.filename.ends_with('\\'))) {
    return std::unexpected(ArchiveError{ArchiveError::FileNamedAsDirectory{info.filename}});
  }
  return {};
}

ArchiveResult<void> write_entry(zip::ZipWriter& writer, const JarInfo& info,
                                const transform::ApplyClassTransform* transform,
                                const RewriteOptions& options) {
  const std::string name = archive_name(info.filename);
  return write_record(writer, info, {name, std::nullopt}, transform, options);
}

ArchiveResult<zip::EntryOptions> file_options(const JarInfo& info) {
  const JarEntryMetadata& m = info.metadata;
  zip::EntryOptions options;
  options.method = static_cast<std::uint16_t>(m.compression_method);
  options.modified = {m.dos_date, m.dos_time};
  if (m.unix_mode) options.permissions = *m.unix_mode & 0777;
  options.host = m.system;
  QV_TRY(zip::check_comment_length(m.comment.size()));
  if (!m.comment.empty()) {
    if (!zip::is_valid_utf8(m.comment)) {
      return std::unexpected(ArchiveError{ArchiveError::CommentNotUtf8{info.filename}});
    }
    options.comment = zip::as_text(m.comment);
  }
  zip::ExtraRecords records(m.extra_data);
  while (const auto record = records.next()) {
    QV_TRY(options.add_extra_field(record->id, record->data));
  }
  if (!records.rest().empty()) return fail_io("archive entry extra data is truncated");
  return options;
}

std::string archive_name(std::string_view filename) {
  std::string name;
  append_archive_name(name, filename);
  return name;
}

}  // namespace quorvane::engine::archive
