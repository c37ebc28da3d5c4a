#include "engine/archive/jar_file.hpp"

#include <utility>

#include "engine/archive/read_entries.hpp"
#include "engine/archive/temp_file.hpp"
#include "engine/archive/zip_text.hpp"
#include "engine/lower/lower.hpp"

namespace quorvane::engine::archive {

namespace {

bool is_class_entry(std::string_view filename) {
  return filename.ends_with(".class");
}

// The class in `data` lifted, transformed when there is a transform, and lowered again.
Result<ByteVector> relower(Bytes data, const transform::ApplyClassTransform* transform,
                           const RewriteOptions& options) {
  model::ClassModel model = QV_TRY(model::ClassModel::from_bytes(data));
  if (transform != nullptr) QV_TRY(transform->apply(model));
  return model::lower_class_bytes(model, options.debug_info, options.frame_mode, options.resolver);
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
  QV_TRY(archive_result(create_parent_directories(output)));
  const std::uint64_t nanos = wall_clock_nanos();
  ByteVector source_bytes = QV_TRY(archive_result(platform::read_file(path, keep_going)));
  const zip::ZipArchive source = QV_TRY(zip::ZipArchive::open(std::move(source_bytes)));
  TemporaryFile temporary = QV_TRY(archive_result(TemporaryFile::create(output, nanos)));
  {
    zip::ZipWriter writer(temporary.fd());  // dropped unfinished on a failure: closed off
    for (const JarInfo& info : entries) {
      if (copies_raw(info, transform, options)) {
        const zip::ZipEntry& entry = *QV_TRY(source.open_entry(*info.original_index));
        QV_TRY(writer.copy_raw(archive_name(info.filename), zip::raw_entry_of(entry)));
      } else {
        QV_TRY(write_entry(writer, info, transform, options));
      }
    }
    QV_TRY(writer.finish());
  }
  QV_TRY(archive_result(temporary.replace_output()));
  std::vector<JarInfo> written = QV_TRY(read_archive_entries(output, keep_going));
  path = output;
  entries = std::move(written);
  return output;
}

ArchiveResult<void> write_entry(zip::ZipWriter& writer, const JarInfo& info,
                                const transform::ApplyClassTransform* transform,
                                const RewriteOptions& options) {
  if (info.metadata.is_dir) {
    return writer.add_directory(archive_name(info.filename), QV_TRY(file_options(info)));
  }
  ByteVector relowered;
  Bytes data = info.data;
  if (is_class_entry(info.filename) && (transform != nullptr || !options.at_defaults())) {
    relowered = QV_TRY(archive_result(relower(info.data, transform, options)));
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
  if (!m.comment.empty()) {
    if (!zip::is_valid_utf8(m.comment)) {
      return std::unexpected(ArchiveError{ArchiveError::CommentNotUtf8{info.filename}});
    }
    options.comment = zip::as_text(m.comment);
  }
  const Bytes extra = m.extra_data;
  for (std::size_t at = 0; at < extra.size();) {
    if (extra.size() - at < 4 || extra.size() - at - 4 < zip::get_u16(extra, at + 2)) {
      return fail_io("archive entry extra data is truncated");
    }
    const std::size_t length = zip::get_u16(extra, at + 2);
    QV_TRY(options.add_extra_field(zip::get_u16(extra, at), extra.subspan(at + 4, length)));
    at += 4 + length;
  }
  return options;
}

std::string archive_name(std::string_view filename) {
  const bool directory = filename.ends_with('/');
  while (filename.ends_with('/')) filename.remove_suffix(1);
  std::string name(filename);
  for (char& c : name) {
    if (c == '\\') c = '/';
  }
  if (directory) name += '/';
  return name;
}

}  // namespace quorvane::engine::archive
