// The writing half of the ZIP container: entries appended in call order to a file the caller
// holds open, then the central directory and the end records (no archive comment).
//
//   add_directory(name, options)     stored, no data; one "/" appended unless the name ends
//                                    with "/" or a backslash
//   add_file(name, options, data)    stored or deflated (level 6), CRC-32 over the data
//   copy_raw(name, entry)            compressed bytes and stored metadata as given, no inflating;
//                                    an unencrypted stored entry's size is its data's
//   finish()                         central directory and end records
//
// Sizes and CRC-32 go into every local header (no data descriptor, except for an encrypted raw
// entry that had one); ZIP64 records are written where a size, an offset or the entry count
// needs them. Offsets are positions in the file: the archive starts where the file stood when
// the writer was made. A writer dropped unfinished closes off the archive with the entries
// written so far (unless discarded); when that fails it says so on the standard error stream.
//
// Errors are Zip errors: "invalid Zip archive: {}" and "unsupported Zip archive: {}" for what it
// refuses, "i/o error: {}" with the system's text for a write that failed.
//
// An i/o failure leaves the writer usable: the next call first cuts the file back to the end of
// the last entry that reached it whole, so a later finish (or the close-off) still makes a
// readable archive of what was written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/archive/archive_error.hpp"
#include "engine/archive/dos_time.hpp"
#include "engine/archive/zip_format.hpp"
#include "engine/archive/zip_reader.hpp"
#include "engine/base/bytes.hpp"

struct libdeflate_compressor;

namespace quorvane::engine::archive::zip {

// How a directory or file entry is written.
class EntryOptions {
 public:
  std::uint16_t method = kMethodDeflated;  // stored or deflated; a directory is always stored
  DosTimestamp modified;                   // an invalid pair is written as 1980-01-01 00:00:00
  // Bits 0o7777, to which the writer adds the type; absent: 0o644, or 0o755 for a directory.
  std::optional<std::uint32_t> permissions;
  std::uint8_t host = kHostUnix;  // version-made-by's high byte; 255 is kept
  std::string comment;
  // Bit 11 (name and comment are UTF-8) as given, for a name written as another archive stored
  // it; absent: set when the name or the comment is not ASCII.
  std::optional<bool> utf8_name;

  // Appends one record (id, data) to the entry's extra field. Refused as invalid when the
  // records together would pass 0xFFFF bytes, and for the ZIP64 id, whose record the writer
  // makes itself.
  ArchiveResult<void> add_extra_field(std::uint16_t id, Bytes data);
  Bytes extra() const { return extra_; }

 private:
  ByteVector extra_;
};

// An entry as another archive stores it, copied without inflating. The flags are kept but for
// the data-descriptor bit (the sizes go into the local header; an encrypted entry keeps it, as
// its password check depends on it) and bit 11, which follows the new name unless given.
struct RawEntry {
  Bytes compressed;
  std::uint32_t crc32 = 0;
  std::uint64_t uncompressed_size = 0;
  std::uint16_t method = kMethodStored;
  std::uint16_t flags = 0;
  DosTimestamp modified;  // written as it is, valid or not
  std::uint16_t version_made_by = 0;
  std::uint16_t version_needed = 0;
  std::uint16_t internal_attributes = 0;
  std::uint32_t external_attributes = 0;
  // The central directory's and the local header's; their ZIP64 records are dropped, as the
  // writer makes its own where needed.
  Bytes extra;
  Bytes local_extra;
  Bytes comment;
  // As in EntryOptions; absent: set when the name, or the comment under the source's bit 11, is
  // not ASCII.
  std::optional<bool> utf8_name;
};

// What copying `entry` raw takes: its stored bytes and metadata, views into its archive.
RawEntry raw_entry_of(const ZipEntry& entry);

class ZipWriter {
 public:
  // Writes through `fd`, which the caller keeps open for the writer's whole life.
  explicit ZipWriter(int fd);
  ~ZipWriter();
  ZipWriter(const ZipWriter&) = delete;
  ZipWriter& operator=(const ZipWriter&) = delete;

  // Every name is refused as invalid when an entry of that name was written already
  // ("Duplicate filename: {}"), and, like a comment or an extra field, when longer than 0xFFFF
  // bytes.
  ArchiveResult<void> add_directory(std::string_view name, const EntryOptions& options);
  // A method other than stored and deflated is unsupported ("Unsupported compression").
  ArchiveResult<void> add_file(std::string_view name, const EntryOptions& options, Bytes data);
  ArchiveResult<void> copy_raw(std::string_view name, const RawEntry& entry);
  // Writes the central directory and the end records. Nothing can be added afterwards.
  ArchiveResult<void> finish();
  // Writes nothing more, not even on being dropped: for a file the caller removes.
  void discard();

  std::size_t entry_count() const { return entries_.size(); }

 private:
  struct Header;
  struct Written {
    std::size_t central_at;  // where its central-directory record starts in `central_`
    std::uint64_t end;       // file position after its data
  };
  struct FreeCompressor {
    void operator()(libdeflate_compressor* compressor) const;
  };

  ArchiveResult<void> write_entry(const Header& header, Bytes data);
  // `zip64_size`: the data length of its ZIP64 record, 0 for none.
  void put_central_record(const Header& header, std::uint64_t offset, std::size_t zip64_size);
  ArchiveResult<void> write_end_records();
  ArchiveResult<void> close_off();
  ArchiveResult<Bytes> deflate(Bytes data);

  // Names: an open-addressing index of entry numbers (plus one; 0 is a free cell) by name.
  std::string_view name_of(std::size_t entry) const;
  bool name_written(std::string_view name) const;
  void index_name(std::size_t entry);
  void rebuild_name_index();

  // Output: one buffer before the file, large pieces straight through.
  ArchiveResult<void> put(Bytes bytes);
  ArchiveResult<void> flush_if_full();
  ArchiveResult<void> flush();
  ArchiveResult<void> write_through(Bytes bytes);
  ArchiveResult<void> recover();
  std::uint64_t position() const { return on_disk_ + buffer_.size(); }

  int fd_;
  std::uint64_t start_ = 0;    // file position where the archive begins
  std::uint64_t on_disk_ = 0;  // file position up to which every byte reached the file
  bool failed_ = false;        // a write failed: `on_disk_` is all that holds
  bool finished_ = false;
  ByteVector buffer_;
  ByteVector central_;  // the central directory, record by record
  std::vector<Written> entries_;
  std::vector<std::size_t> name_index_;
  std::string directory_name_;  // a directory's name with its "/", reused
  ByteVector raw_extra_;        // a raw entry's extra fields without their ZIP64 records, reused
  ByteVector raw_local_extra_;
  std::unique_ptr<libdeflate_compressor, FreeCompressor> compressor_;
  ByteVector compressed_;  // reused for every deflated entry
};

}  // namespace quorvane::engine::archive::zip
