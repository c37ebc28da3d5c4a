// Rewriting an archive from entry records: class entries lifted, transformed and lowered, other
// entries written from their records, or copied as stored when nothing asks for a change; all
// built in a temporary file beside the output, read back, then renamed over it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/analysis/hierarchy.hpp"
#include "engine/archive/archive_error.hpp"
#include "engine/archive/jar_info.hpp"
#include "engine/archive/zip_writer.hpp"
#include "engine/base/files.hpp"
#include "engine/model/model.hpp"
#include "engine/transform/apply_class_transform.hpp"

namespace quorvane::engine::archive {

// How the class entries of one rewrite are lowered.
struct RewriteOptions {
  // Borrowed for the rewrite; frame recomputation asks it about classes.
  const analysis::ClassResolver* resolver = nullptr;
  model::FrameComputationMode frame_mode = model::FrameComputationMode::Preserve;
  model::DebugInfoPolicy debug_info = model::DebugInfoPolicy::Preserve;

  // No resolver and both modes "preserve": nothing asks for a class to be lowered again.
  bool at_defaults() const;
};

struct JarFile {
  std::string path;              // the source archive
  std::vector<JarInfo> entries;  // what to write, in output order

  // Writes `entries` to `output` (absent: `path`) and returns the path written. An entry with
  // an `original_index`, no comment and no extra data is copied from the source as stored when
  // there is no transform and the options are at their defaults; other entries go through
  // write_entry. The source is opened (and read whole) whatever the entries. Names are written
  // as archive_name gives them; beyond check_name they are not checked: a caller that takes
  // records from outside checks them first. A record whose name is what its `original_index`
  // entry's stored name reads as keeps that entry's name bytes and UTF-8 flag, on either road;
  // a name counts as written twice when its text or the bytes stored were written before. The
  // output starts with the source's bytes before its first entry (a launcher script, a jmod's
  // header), and its offsets count from the start of the file.
  //
  // Before any directory or file is made, every record is checked (check_name, the length of
  // the name written, an index past the source's entries for a raw copy, file_options and the
  // method for the others, a name written twice: "Duplicate filename: {}"), and the first
  // refusal is the error; then the output (OutputDirectory::open: a directory, FIFO, socket or
  // device there is refused). The output's directory is opened once, before any transform
  // runs, and every later step is taken relative to it. The new archive is read back from the
  // temporary file before it is renamed over the output, and once renamed nothing fails. On
  // success `path` becomes the output and `entries` the records read back. On failure, the
  // read-back's included, the JarFile is as it was, the output untouched, and neither the
  // temporary file nor a directory this call made stays. A class that fails to be lifted,
  // transformed or lowered (its Engine error, or Stopped) names its record's filename in the
  // error's `entry`. A NUL byte in either path fails as Io before anything is created.
  // `keep_going` is asked whenever a signal interrupts reading a file, and before each entry is
  // written or read back, never after the rename: when it says stop, the rewrite ends with Io
  // "interrupted by a signal".
  ArchiveResult<std::string> rewrite(const std::optional<std::string>& output,
                                     const transform::ApplyClassTransform* transform,
                                     const RewriteOptions& options,
                                     const platform::KeepGoing& keep_going);

  bool operator==(const JarFile&) const = default;
};

// Whether `info` is copied from the source as stored: there is no transform, the options are at
// their defaults, and the record has an `original_index` and neither comment nor extra data. Its
// `data` is then not used.
bool copies_raw(const JarInfo& info, const transform::ApplyClassTransform* transform,
                const RewriteOptions& options);

// Refuses a name that other readers would take for another: FilenameWithNul for one holding a
// NUL byte (they cut it there), FileNamedAsDirectory for a file's that ends with "/" or a
// backslash (they take it for a directory).
ArchiveResult<void> check_name(const JarInfo& info);

// One record through `writer`: a directory entry, or a file entry whose bytes are the record's
// `data`, re-lowered first for a ".class" name when there is a transform or the options are
// not at their defaults (engine errors as Engine, a stop of the transform as Stopped, either
// with the record's filename as its `entry`, the entry then not written). Its name is checked
// first (check_name).
ArchiveResult<void> write_entry(zip::ZipWriter& writer, const JarInfo& info,
                                const transform::ApplyClassTransform* transform,
                                const RewriteOptions& options);

// The writer's options for a record: its method, timestamp, permission bits (the type bits
// dropped), host code, comment (CommentNotUtf8 unless UTF-8, the writer's refusal past 65,535
// bytes) and extra-field records one by one (Io "archive entry extra data is truncated" for a
// record cut short).
ArchiveResult<zip::EntryOptions> file_options(const JarInfo& info);

// The name a record is written under: trailing slashes folded into one, backslashes made
// slashes (a directory's gets its slash from the writer).
std::string archive_name(std::string_view filename);

}  // namespace quorvane::engine::archive
