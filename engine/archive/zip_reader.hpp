// Reading the ZIP container: the end record (ZIP64 too), the central directory, each entry's
// local header, and each entry's stored bytes, inflated when deflated and checked against
// their CRC-32. Every offset, size and count is checked against the file before use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "engine/archive/archive_error.hpp"
#include "engine/archive/dos_time.hpp"
#include "engine/archive/inflate.hpp"
#include "engine/archive/zip_format.hpp"
#include "engine/base/bytes.hpp"

namespace quorvane::engine::archive::zip {

// One central-directory entry, with what a raw copy needs: the byte views point into the
// archive's bytes and live as long as its ZipArchive.
struct ZipEntry {
  std::string name;  // UTF-8: as stored under the UTF-8 flag, else decoded from code page 437
  Bytes raw_name;    // the name as stored
  std::uint16_t version_made_by = 0;  // host system in the high byte
  std::uint16_t version_needed = 0;
  std::uint16_t flags = 0;  // general purpose
  std::uint16_t method = 0;
  DosTimestamp modified;  // as stored, valid or not
  std::uint32_t crc32 = 0;
  std::uint64_t compressed_size = 0;  // after ZIP64 fields
  std::uint64_t uncompressed_size = 0;
  std::uint16_t internal_attributes = 0;
  std::uint32_t external_attributes = 0;
  Bytes extra;                            // the central directory's extra field
  Bytes local_extra;                      // the local header's extra field
  Bytes comment;                          // the central directory's entry comment
  std::uint64_t local_header_offset = 0;  // in bytes(), any prefix counted
  Bytes compressed;  // the stored data, between the local header and any data descriptor

  std::uint8_t host_system() const { return static_cast<std::uint8_t>(version_made_by >> 8); }
  bool is_encrypted() const { return (flags & kFlagEncrypted) != 0; }
};

// An archive held whole in memory with its central directory parsed. Bytes before the first
// local header (a launcher script, a jmod's header) are allowed: offsets are taken relative to
// where the central directory is found to start, so they may count from the file's start (as
// `zip -A` leaves them) or from the prefix's end.
class ZipArchive {
 public:
  // Zip errors for anything malformed: no end record, records cut short, offsets or counts
  // outside the file, entries whose data overlap each other or the central directory, local
  // headers that disagree with their central entry, a name flagged UTF-8 that is not.
  static ArchiveResult<ZipArchive> open(ByteVector bytes);

  ZipArchive(ZipArchive&&) noexcept = default;
  ZipArchive& operator=(ZipArchive&&) noexcept = default;
  ZipArchive(const ZipArchive&) = delete;
  ZipArchive& operator=(const ZipArchive&) = delete;

  std::span<const ZipEntry> entries() const { return entries_; }
  Bytes bytes() const { return bytes_; }
  // The bytes before the first entry's local header in the file, or before the central
  // directory when there is no entry: a launcher script, a jmod's header.
  Bytes prefix() const { return Bytes(bytes_).first(prefix_size_); }

  // Entry `index` when it can be read: Zip errors for an index past the end, an encrypted
  // entry or a method other than stored and deflated.
  ArchiveResult<const ZipEntry*> open_entry(std::size_t index) const;

  // The entry's whole content, decompressed; Io errors for a malformed DEFLATE stream and for
  // a CRC-32 that differs ("Invalid checksum"). Call on an entry open_entry gave.
  ArchiveResult<ByteVector> read(const ZipEntry& entry);

 private:
  ZipArchive(ByteVector bytes, std::vector<ZipEntry> entries, std::size_t prefix_size)
      : bytes_(std::move(bytes)), entries_(std::move(entries)), prefix_size_(prefix_size) {}

  ByteVector bytes_;
  std::vector<ZipEntry> entries_;
  std::size_t prefix_size_;
  Inflater inflater_;
};

}  // namespace quorvane::engine::archive::zip
