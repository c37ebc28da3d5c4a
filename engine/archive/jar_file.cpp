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

StoredName stored_name(std::string_view written, const JarInfo& info,
                       const zip::ZipArchive& source) {
  const std::span<const zip::ZipEntry> stored = source.entries();
  if (info.original_index && *info.original_index < stored.size()) {
    const zip::ZipEntry& entry = stored[*info.original_index];
    if (entry.name == written) {
      return {zip::as_text(entry.raw_name), (entry.flags & zip::kFlagUtf8Name) != 0};
    }
  }
  return {written, std::nullopt};
}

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

// The first record whose name was written before, as text or as the bytes stored, or
// `entries.size()` when every name is used once. The names go into one buffer.
std::size_t first_repeated_name(const std::vector<JarInfo>& entries, const zip::ZipArchive& source,
                                const transform::ApplyClassTransform* transform,
                                const RewriteOptions& options) {
  std::string names;
  std::vector<std::size_t> ends;
  ends.reserve(entries.size());
  for (const JarInfo& info : entries) {
    append_written_name(names, info, copies_raw(info, transform, options));
    ends.push_back(names.size());
  }
  const auto text_of = [&](std::size_t i) {
    const std::size_t begin = i == 0 ? 0 : ends[i - 1];
    return std::string_view(names).substr(begin, ends[i] - begin);
  };
  const auto bytes_of = [&](std::size_t i) {
    return stored_name(text_of(i), entries[i], source).bytes;
  };
  return std::min(first_repeat(entries.size(), text_of), first_repeat(entries.size(), bytes_of));
}

// What refuses a record before any file work: its name, an index past the source's entries
// for a raw copy, and the options of one written from its record.
ArchiveResult<void> check_record(const JarInfo& info, const zip::ZipArchive& source, bool raw) {
  QV_TRY(check_name(info));
  if (raw) {
    QV_TRY(source.open_entry(*info.original_index));
    return {};
  }
  QV_TRY(file_options(info));
  return {};
}

// Every record checked, in order, before any file work; the first refusal is the error.
ArchiveResult<void> check_records(const std::vector<JarInfo>& entries,
                                  const zip::ZipArchive& source,
                                  const transform::ApplyClassTransform* transform,
                                  const RewriteOptions& options) {
  const std::size_t repeated = first_repeated_name(entries, source, transform, options);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const JarInfo& info = entries[i];
    const bool raw = copies_raw(info, transform, options);
    if (i == repeated) {
      std::string name;
      append_written_name(name, info, raw);
      return invalid_zip("Duplicate filename: " + name);
    }
    QV_TRY(check_record(info, source, raw));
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
    relowered = QV_TRY(relower(info.data, transform, options));
    data = relowered;
  }
  zip::EntryOptions entry_options = QV_TRY(file_options(info));
  entry_options.utf8_name = name.utf8;
  if (is_dir) return writer.add_directory(name.bytes, entry_options);
  return writer.add_file(name.bytes, entry_options, data);
}

// Each record through `writer`, in order; the first failure ends it.
ArchiveResult<void> add_records(zip::ZipWriter& writer, const std::vector<JarInfo>& entries,
                                const zip::ZipArchive& source,
                                const transform::ApplyClassTransform* transform,
                                const RewriteOptions& options) {
  std::string written;  // each record's name as text, reused
  for (const JarInfo& info : entries) {
    const bool raw = copies_raw(info, transform, options);
    written.clear();
    append_written_name(written, info, raw);
    const StoredName name = stored_name(written, info, source);
    if (raw) {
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
                                  const zip::ZipArchive& source,
                                  const transform::ApplyClassTransform* transform,
                                  const RewriteOptions& options) {
  std::uint64_t written_prefix = 0;
  QV_TRY(archive_result(platform::write_all(fd, source.prefix(), written_prefix)));
  zip::ZipWriter writer(fd);
  ArchiveResult<void> written = add_records(writer, entries, source, transform, options);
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
  QV_TRY(check_records(entries, source, transform, options));
  QV_TRY(archive_result(create_parent_directories(output)));
  TemporaryFile temporary =
      QV_TRY(archive_result(TemporaryFile::create(output, wall_clock_nanos())));
  QV_TRY(write_records(temporary.fd(), entries, source, transform, options));
  QV_TRY(archive_result(temporary.replace_output()));
  std::vector<JarInfo> written = QV_TRY(read_archive_entries(output, keep_going));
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
