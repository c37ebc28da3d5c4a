#include "engine/archive/jar_file.hpp"

#include <algorithm>
#include <functional>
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

// The names the records are written under, in one buffer, with an open-addressing table of
// their positions to find a name written twice; no record costs an allocation.
class WrittenNames {
 public:
  WrittenNames(const std::vector<JarInfo>& entries, const transform::ApplyClassTransform* transform,
               const RewriteOptions& options) {
    ends_.reserve(entries.size());
    for (const JarInfo& info : entries) {
      append_written_name(names_, info, copies_raw(info, transform, options));
      ends_.push_back(names_.size());
    }
  }

  std::string_view operator[](std::size_t i) const {
    const std::size_t begin = i == 0 ? 0 : ends_[i - 1];
    return std::string_view(names_).substr(begin, ends_[i] - begin);
  }

  // The first record whose name was written before, or the record count when every name is
  // used once.
  std::size_t first_repeated() const {
    std::size_t size = 16;
    while (size < ends_.size() * 2) size *= 2;
    std::vector<std::size_t> cells(size, 0);  // a record's position plus one; 0 is free
    for (std::size_t i = 0; i < ends_.size(); ++i) {
      const std::string_view name = (*this)[i];
      std::size_t cell = std::hash<std::string_view>{}(name) & (size - 1);
      for (; cells[cell] != 0; cell = (cell + 1) & (size - 1)) {
        if ((*this)[cells[cell] - 1] == name) return i;
      }
      cells[cell] = i + 1;
    }
    return ends_.size();
  }

 private:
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
ArchiveResult<void> check_records(const std::vector<JarInfo>& entries,
                                  const zip::ZipArchive& source,
                                  const transform::ApplyClassTransform* transform,
                                  const RewriteOptions& options) {
  const WrittenNames names(entries, transform, options);
  const std::size_t repeated = names.first_repeated();
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (i == repeated) return invalid_zip("Duplicate filename: " + std::string(names[i]));
    QV_TRY(check_record(entries[i], names[i], source, copies_raw(entries[i], transform, options)));
  }
  return {};
}

// Each record through `writer`, in order, `keep_going` asked before each; the first failure
// ends it.
ArchiveResult<void> add_records(zip::ZipWriter& writer, const std::vector<JarInfo>& entries,
                                const zip::ZipArchive& source,
                                const transform::ApplyClassTransform* transform,
                                const RewriteOptions& options,
                                const platform::KeepGoing& keep_going) {
  for (const JarInfo& info : entries) {
    if (!keep_going()) return std::unexpected(archive_error_of(platform::interrupted()));
    if (copies_raw(info, transform, options)) {
      const zip::ZipEntry& entry = *QV_TRY(source.open_entry(*info.original_index));
      QV_TRY(writer.copy_raw(archive_name(info.filename), zip::raw_entry_of(entry)));
    } else {
      QV_TRY(write_entry(writer, info, transform, options));
    }
  }
  return {};
}

// The records through a writer over `fd`, finished. On a failure the writer is discarded: the
// caller removes the file.
ArchiveResult<void> write_records(int fd, const std::vector<JarInfo>& entries,
                                  const zip::ZipArchive& source,
                                  const transform::ApplyClassTransform* transform,
                                  const RewriteOptions& options,
                                  const platform::KeepGoing& keep_going) {
  zip::ZipWriter writer(fd);
  ArchiveResult<void> written =
      add_records(writer, entries, source, transform, options, keep_going);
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
  // Held from here on: a transform that changes the working directory changes nothing here.
  OutputDirectory directory = QV_TRY(archive_result(OutputDirectory::open(output)));
  TemporaryFile temporary =
      QV_TRY(archive_result(TemporaryFile::create(directory, wall_clock_nanos())));
  QV_TRY(write_records(temporary.fd(), entries, source, transform, options, keep_going));
  QV_TRY(archive_result(temporary.replace_output()));
  directory.keep();
  std::vector<JarInfo> written =
      QV_TRY(read_archive_entries_at(directory.fd(), directory.name(), keep_going));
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
  QV_TRY(check_name(info));
  if (info.metadata.is_dir) {
    return writer.add_directory(archive_name(info.filename), QV_TRY(file_options(info)));
  }
  ByteVector relowered;
  Bytes data = info.data;
  if (is_class_entry(info.filename) && (transform != nullptr || !options.at_defaults())) {
    relowered = QV_TRY(relower(info.data, transform, options));
    data = relowered;
  }
  return writer.add_file(archive_name(info.filename), QV_TRY(file_options(info)), data);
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
