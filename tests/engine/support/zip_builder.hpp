// Hand-made ZIP archives for container tests: entries stored or deflated, written with local
// headers, central directory and end record (ZIP64 ones on request), and the offsets of each
// record, for tests that patch them.
#pragma once

#include <libdeflate.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/archive/dos_time.hpp"
#include "engine/archive/inflate.hpp"
#include "engine/archive/zip_format.hpp"
#include "engine/base/bytes.hpp"

namespace quorvane::test {

namespace zip = engine::archive::zip;

// add() collects the entries and build() writes them, reading prefix and zip64 at that moment.
// Offsets inside the records are counted from the end of prefix, while the offsets in Built count
// from the start of bytes.
class ZipBuilder {
 public:
  struct Entry {
    std::string name;
    engine::ByteVector data;  // uncompressed
    std::uint16_t method = zip::kMethodStored;
    std::uint16_t flags = 0;
    std::uint16_t version_made_by = 0x0314;  // Unix, 2.0
    // Octal 0100644 in the high 16 bits is a Unix regular file with mode rw-r--r--.
    std::uint32_t external_attributes = 0100644u << 16;
    engine::archive::DosTimestamp modified{0x5A71, 0x6B20};  // 2025-03-17 13:25:00
    engine::ByteVector extra;
    std::string comment;
  };

  struct Built {
    engine::ByteVector bytes;
    std::vector<std::size_t> local;    // each entry's local header
    std::vector<std::size_t> central;  // each entry's central directory record
    std::size_t directory = 0;         // where the central directory starts
    std::size_t end = 0;               // the end-of-central-directory record
  };

  engine::ByteVector prefix;  // bytes before the archive, as a launcher script would be
  bool zip64 = false;         // sizes and offsets in ZIP64 fields, and the ZIP64 end records

  // Returns the entry so that a test can set flags, extra or comment. The reference becomes
  // invalid after the next add(), because entries_ may reallocate.
  Entry& add(std::string name, std::string_view data, std::uint16_t method = zip::kMethodStored) {
    Entry& e = entries_.emplace_back();
    e.name = std::move(name);
    e.data.assign(data.begin(), data.end());
    e.method = method;
    return e;
  }

  Built build() const {
    Built out;
    engine::ByteVector& b = out.bytes;
    b = prefix;
    std::vector<engine::ByteVector> stored;
    for (const Entry& e : entries_) {
      // A deflated entry is compressed once and kept in stored, so the central record reuses the
      // same size. Any other method keeps the data unchanged.
      stored.push_back(e.method == zip::kMethodDeflated ? deflate(e.data) : e.data);
      out.local.push_back(b.size());
      const engine::ByteVector& data = stored.back();
      zip::put_u32(b, zip::kLocalHeaderSignature);
      put_shared_fields(b, e, data.size());
      zip::put_u16(b, static_cast<std::uint16_t>(e.name.size()));
      // The local extra length is 0, so the entry's extra and the ZIP64 field appear only in the
      // central record.
      zip::put_u16(b, 0);
      b.insert(b.end(), e.name.begin(), e.name.end());
      b.insert(b.end(), data.begin(), data.end());
    }
    out.directory = b.size();
    for (std::size_t i = 0; i < entries_.size(); ++i) {
      const Entry& e = entries_[i];
      engine::ByteVector extra;
      if (zip64) {
        zip::put_u16(extra, zip::kZip64ExtraId);
        // The 24 bytes hold three u64 values: the uncompressed size, the compressed size and the
        // local header offset, in that order.
        zip::put_u16(extra, 24);
        zip::put_u64(extra, e.data.size());
        zip::put_u64(extra, stored[i].size());
        zip::put_u64(extra, out.local[i] - prefix.size());
      }
      extra.insert(extra.end(), e.extra.begin(), e.extra.end());
      out.central.push_back(b.size());
      zip::put_u32(b, zip::kCentralHeaderSignature);
      zip::put_u16(b, e.version_made_by);
      put_shared_fields(b, e, stored[i].size());
      zip::put_u16(b, static_cast<std::uint16_t>(e.name.size()));
      zip::put_u16(b, static_cast<std::uint16_t>(extra.size()));
      zip::put_u16(b, static_cast<std::uint16_t>(e.comment.size()));
      // Disk number start 0, then internal attributes 0.
      zip::put_u16(b, 0);
      zip::put_u16(b, 0);
      zip::put_u32(b, e.external_attributes);
      // With zip64 on, this field holds the kZip64Size marker and the real offset sits in the
      // extra field.
      zip::put_u32(
          b, zip64 ? zip::kZip64Size : static_cast<std::uint32_t>(out.local[i] - prefix.size()));
      b.insert(b.end(), e.name.begin(), e.name.end());
      b.insert(b.end(), extra.begin(), extra.end());
      b.insert(b.end(), e.comment.begin(), e.comment.end());
    }
    const std::size_t directory_size = b.size() - out.directory;
    const std::size_t directory_offset = out.directory - prefix.size();
    if (zip64) {
      // This offset is counted from the end of prefix; the locator below points to it.
      const std::size_t record = b.size() - prefix.size();
      zip::put_u32(b, zip::kZip64EndOfCentralDirectorySignature);
      // The size excludes the first 12 bytes, which are the signature and this size field.
      zip::put_u64(b, zip::kZip64EndOfCentralDirectorySize - 12);
      // Version made by and version needed are both 45.
      zip::put_u16(b, 45);
      zip::put_u16(b, 45);
      zip::put_u32(b, 0);
      zip::put_u32(b, 0);
      zip::put_u64(b, entries_.size());
      zip::put_u64(b, entries_.size());
      zip::put_u64(b, directory_size);
      zip::put_u64(b, directory_offset);
      zip::put_u32(b, zip::kZip64LocatorSignature);
      // The disk holding the ZIP64 end record is 0, then its offset, then a total of 1 disk.
      zip::put_u32(b, 0);
      zip::put_u64(b, record);
      zip::put_u32(b, 1);
    }
    out.end = b.size();
    zip::put_u32(b, zip::kEndOfCentralDirectorySignature);
    // This disk and the directory's disk are both 0.
    zip::put_u16(b, 0);
    zip::put_u16(b, 0);
    zip::put_u16(b, zip64 ? zip::kZip64Count : static_cast<std::uint16_t>(entries_.size()));
    zip::put_u16(b, zip64 ? zip::kZip64Count : static_cast<std::uint16_t>(entries_.size()));
    zip::put_u32(b, zip64 ? zip::kZip64Size : static_cast<std::uint32_t>(directory_size));
    zip::put_u32(b, zip64 ? zip::kZip64Size : static_cast<std::uint32_t>(directory_offset));
    // The archive comment length is 0, so the end record is the last 22 bytes of output, which
    // stored_entries relies on.
    zip::put_u16(b, 0);
    return out;
  }

  // The fields local header and central record share: version needed to the uncompressed size.
  void put_shared_fields(engine::ByteVector& b, const Entry& e, std::size_t stored_size) const {
    // Version needed is always 20, including when zip64 is on.
    zip::put_u16(b, 20);
    zip::put_u16(b, e.flags);
    zip::put_u16(b, e.method);
    zip::put_u16(b, e.modified.time);
    zip::put_u16(b, e.modified.date);
    // The CRC covers the uncompressed data, not the stored bytes.
    zip::put_u32(b, engine::archive::crc32_of(e.data));
    zip::put_u32(b, zip64 ? zip::kZip64Size : static_cast<std::uint32_t>(stored_size));
    zip::put_u32(b, zip64 ? zip::kZip64Size : static_cast<std::uint32_t>(e.data.size()));
  }

  static engine::ByteVector deflate(const engine::ByteVector& data) {
    // Compression level 6. The buffer is sized by the compress bound and then shrunk to the length
    // actually produced.
    libdeflate_compressor* c = libdeflate_alloc_compressor(6);
    engine::ByteVector out(libdeflate_deflate_compress_bound(c, data.size()));
    out.resize(libdeflate_deflate_compress(c, data.data(), data.size(), out.data(), out.size()));
    libdeflate_free_compressor(c);
    return out;
  }

 private:
  std::vector<Entry> entries_;
};

// Little-endian patches of a built archive.
inline void patch_u16(engine::ByteVector& b, std::size_t at, std::uint16_t v) {
  // Low byte first, unlike ByteBuilder, which writes big-endian.
  b[at] = static_cast<std::uint8_t>(v);
  b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
inline void patch_u32(engine::ByteVector& b, std::size_t at, std::uint32_t v) {
  // 0x12345678 is written as 78 56 34 12.
  patch_u16(b, at, static_cast<std::uint16_t>(v));
  patch_u16(b, at + 2, static_cast<std::uint16_t>(v >> 16));
}

}  // namespace quorvane::test
