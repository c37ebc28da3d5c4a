#include "engine/archive/zip_reader.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <utility>

#include "engine/archive/zip_text.hpp"
#include "engine/base/quote.hpp"

namespace quorvane::engine::archive::zip {

namespace {

// Whether `length` bytes from `offset` end at or before `limit`, without overflowing.
bool fits(std::uint64_t offset, std::uint64_t length, std::uint64_t limit) {
  return offset <= limit && length <= limit - offset;
}

// What the end record (or the ZIP64 end record that stands in for it) says.
struct EndRecord {
  std::uint64_t position = 0;  // of the record the central directory ends at
  std::uint64_t entry_count = 0;
  std::uint64_t directory_size = 0;
  std::uint64_t directory_offset = 0;
};

// The ZIP64 end record of the locator at `locator`: at the offset the locator gives, or, in an
// archive behind a prefix, right before the locator.
std::optional<std::size_t> find_zip64_end_record(Bytes bytes, std::size_t locator) {
  const std::uint64_t recorded = get_u64(bytes, locator + 8);
  for (const std::uint64_t at :
       {recorded, std::uint64_t{locator} - kZip64EndOfCentralDirectorySize}) {
    if (fits(at, kZip64EndOfCentralDirectorySize, locator) &&
        get_u32(bytes, at) == kZip64EndOfCentralDirectorySignature) {
      return static_cast<std::size_t>(at);
    }
  }
  return std::nullopt;
}

// The end record at `at`, or the ZIP64 end record its locator leads to. Bytes shaped like a
// locator that lead to no ZIP64 end record (the end of the last entry's comment, say) are no
// locator, unless the end record's own fields say that a ZIP64 record holds the real values.
ArchiveResult<EndRecord> read_end_record(Bytes bytes, std::size_t at) {
  std::uint32_t disk = get_u16(bytes, at + 4);
  std::uint32_t directory_disk = get_u16(bytes, at + 6);
  EndRecord end{at, get_u16(bytes, at + 10), get_u32(bytes, at + 12), get_u32(bytes, at + 16)};
  if (at >= kZip64LocatorSize && get_u32(bytes, at - kZip64LocatorSize) == kZip64LocatorSignature) {
    const std::size_t locator = at - kZip64LocatorSize;
    if (const std::optional<std::size_t> record = find_zip64_end_record(bytes, locator)) {
      if (get_u32(bytes, locator + 16) > 1) {
        return unsupported_zip("archives split over several disks are not supported");
      }
      disk = get_u32(bytes, *record + 16);
      directory_disk = get_u32(bytes, *record + 20);
      end = {*record, get_u64(bytes, *record + 32), get_u64(bytes, *record + 40),
             get_u64(bytes, *record + 48)};
    } else if (end.directory_size == kZip64Size || end.directory_offset == kZip64Size) {
      return invalid_zip(fmt::format(
          "no ZIP64 end of central directory record at offset {} (from the locator at offset "
          "{})",
          get_u64(bytes, locator + 8), locator));
    }
  }
  if (disk != 0 || directory_disk != 0) {
    return unsupported_zip("archives split over several disks are not supported");
  }
  return end;
}

// Whether the central directory of `end` begins where the record says: it fits before the
// record and starts with a central directory entry.
bool directory_begins(Bytes bytes, const EndRecord& end) {
  if (end.directory_size < 4 || end.directory_size > end.position) return false;
  const std::uint64_t start = end.position - end.directory_size;
  return end.directory_offset <= start &&
         get_u32(bytes, static_cast<std::size_t>(start)) == kCentralHeaderSignature;
}

// The end record: going back from the end of the file, the first whose comment reaches exactly
// the end of the file, or, when bytes follow the archive, whose comment fits and whose central
// directory begins where it says (one inside the archive comment points at none); failing
// both, the last whose comment fits, whose faults opening then reports.
ArchiveResult<EndRecord> find_end_record(Bytes bytes) {
  if (bytes.size() < kEndOfCentralDirectorySize) {
    return invalid_zip("no end of central directory record found");
  }
  const std::size_t last = bytes.size() - kEndOfCentralDirectorySize;
  const std::size_t first = last > kMaxFieldLength ? last - kMaxFieldLength : 0;
  std::optional<std::size_t> fitting;
  for (std::size_t at = last + 1; at-- > first;) {
    const std::size_t comment = get_u16(bytes, at + 20);
    if (get_u32(bytes, at) != kEndOfCentralDirectorySignature || comment > last - at) continue;
    if (comment == last - at) return read_end_record(bytes, at);
    ArchiveResult<EndRecord> end = read_end_record(bytes, at);
    if (end && directory_begins(bytes, *end)) return end;
    if (!fitting) fitting = at;
  }
  if (!fitting) return invalid_zip("no end of central directory record found");
  return read_end_record(bytes, *fitting);
}

// The ZIP64 extended-information record, when the entry's 32-bit fields send the reader there:
// the saturated fields, in the order uncompressed size, compressed size, local header offset.
ArchiveResult<void> apply_zip64_extra(ZipEntry& entry, std::size_t index, std::uint32_t usize,
                                      std::uint32_t csize, std::uint32_t offset) {
  const bool wanted[] = {usize == kZip64Size, csize == kZip64Size, offset == kZip64Size};
  if (!wanted[0] && !wanted[1] && !wanted[2]) return {};
  ExtraRecords records(entry.extra);
  while (const auto record = records.next()) {
    if (record->id != kZip64ExtraId) continue;
    std::uint64_t* targets[] = {&entry.uncompressed_size, &entry.compressed_size,
                                &entry.local_header_offset};
    std::size_t field = 0;
    for (std::size_t k = 0; k < 3; ++k) {
      if (!wanted[k]) continue;
      if (record->data.size() - field < 8) {
        return invalid_zip(fmt::format("ZIP64 extra field of entry {} is too short", index));
      }
      *targets[k] = get_u64(record->data, field);
      field += 8;
    }
    return {};
  }
  return {};  // none: the 32-bit values stand as they are
}

ArchiveResult<std::string> decode_name(const ZipEntry& entry, std::size_t index) {
  if ((entry.flags & kFlagUtf8Name) == 0) return decode_cp437(entry.raw_name);
  if (!is_valid_utf8(entry.raw_name)) {
    return invalid_zip(fmt::format("name of entry {} is flagged UTF-8 but is not", index));
  }
  return std::string(as_text(entry.raw_name));
}

// Central directory entry `index` at `at` within `directory`, which starts at `start` in the
// file; `at` moves past it.
ArchiveResult<ZipEntry> read_central_entry(Bytes directory, std::size_t start, std::size_t& at,
                                           std::size_t index) {
  if (directory.size() - at < kCentralHeaderSize) {
    return invalid_zip(
        fmt::format("central directory entry {} at offset {} is truncated", index, start + at));
  }
  const Bytes h = directory.subspan(at, kCentralHeaderSize);
  if (get_u32(h, 0) != kCentralHeaderSignature) {
    return invalid_zip(
        fmt::format("no central directory entry {} at offset {}", index, start + at));
  }
  const std::size_t name_length = get_u16(h, 28);
  const std::size_t extra_length = get_u16(h, 30);
  const std::size_t comment_length = get_u16(h, 32);
  const std::size_t variable = name_length + extra_length + comment_length;
  if (directory.size() - at - kCentralHeaderSize < variable) {
    return invalid_zip(
        fmt::format("central directory entry {} at offset {} is truncated", index, start + at));
  }
  ZipEntry entry;
  entry.version_made_by = get_u16(h, 4);
  entry.version_needed = get_u16(h, 6);
  entry.flags = get_u16(h, 8);
  entry.method = get_u16(h, 10);
  entry.modified = {get_u16(h, 14), get_u16(h, 12)};
  entry.crc32 = get_u32(h, 16);
  const std::uint32_t csize = get_u32(h, 20), usize = get_u32(h, 24), offset = get_u32(h, 42);
  entry.compressed_size = csize;
  entry.uncompressed_size = usize;
  entry.internal_attributes = get_u16(h, 36);
  entry.external_attributes = get_u32(h, 38);
  entry.local_header_offset = offset;
  const Bytes rest = directory.subspan(at + kCentralHeaderSize, variable);
  entry.raw_name = rest.first(name_length);
  entry.extra = rest.subspan(name_length, extra_length);
  entry.comment = rest.subspan(name_length + extra_length);
  QV_TRY(apply_zip64_extra(entry, index, usize, csize, offset));
  entry.name = QV_TRY(decode_name(entry, index));
  at += kCentralHeaderSize + variable;
  return entry;
}

// Finds the entry's stored bytes after its local header, which must lie, with them, before
// the central directory at `data_end` and agree with the central entry on name and method.
// The local header offset becomes one in the file.
ArchiveResult<void> locate_data(Bytes bytes, ZipEntry& entry, std::size_t index, std::uint64_t base,
                                std::uint64_t data_end) {
  const std::uint64_t local = base + entry.local_header_offset;
  if (entry.local_header_offset > data_end || !fits(local, kLocalHeaderSize, data_end)) {
    return invalid_zip(fmt::format(
        "local header of entry {} at offset {} lies outside the entries' data (which ends at {})",
        index, entry.local_header_offset, data_end));
  }
  const Bytes h = bytes.subspan(local, kLocalHeaderSize);
  if (get_u32(h, 0) != kLocalHeaderSignature) {
    return invalid_zip(fmt::format("no local header for entry {} at offset {}", index, local));
  }
  const std::size_t name_length = get_u16(h, 26);
  const std::size_t extra_length = get_u16(h, 28);
  const std::uint64_t data = local + kLocalHeaderSize + name_length + extra_length;
  if (data > data_end) {
    return invalid_zip(
        fmt::format("local header of entry {} at offset {} is truncated", index, local));
  }
  const Bytes local_name = bytes.subspan(local + kLocalHeaderSize, name_length);
  if (!std::ranges::equal(local_name, entry.raw_name)) {
    return invalid_zip(fmt::format(
        "local header of entry {} at offset {} names another file than the central directory",
        index, local));
  }
  if (get_u16(h, 8) != entry.method) {
    return invalid_zip(fmt::format(
        "local header of entry {} at offset {} gives another compression method than the "
        "central directory",
        index, local));
  }
  if (!fits(data, entry.compressed_size, data_end)) {
    return invalid_zip(fmt::format(
        "data of entry {} ({} bytes at offset {}) runs past the end of the entries' data at {}",
        index, entry.compressed_size, data, data_end));
  }
  entry.local_header_offset = local;
  entry.local_extra = bytes.subspan(local + kLocalHeaderSize + name_length, extra_length);
  entry.compressed = bytes.subspan(data, entry.compressed_size);
  return {};
}

// No two entries share bytes: each runs from its local header to the end of its data. Without
// this, a small archive could name the same data many times over.
ArchiveResult<void> check_no_overlap(Bytes bytes, std::span<const ZipEntry> entries) {
  struct Extent {
    std::uint64_t begin, end;
    std::size_t index;
  };
  std::vector<Extent> extents;
  extents.reserve(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const ZipEntry& e = entries[i];
    const auto end =
        static_cast<std::uint64_t>(e.compressed.data() - bytes.data()) + e.compressed.size();
    extents.push_back({e.local_header_offset, end, i});
  }
  std::ranges::sort(extents, {}, &Extent::begin);
  for (std::size_t k = 1; k < extents.size(); ++k) {
    if (extents[k].begin < extents[k - 1].end) {
      return invalid_zip(fmt::format("entries {} and {} overlap at offset {}", extents[k - 1].index,
                                     extents[k].index, extents[k].begin));
    }
  }
  return {};
}

}  // namespace

ArchiveResult<ZipArchive> ZipArchive::open(ByteVector bytes) {
  const Bytes all(bytes);
  const EndRecord end = QV_TRY(find_end_record(all));
  // The central directory ends where the end record begins; where it starts, against where the
  // record says, gives the length of any prefix before the archive.
  if (end.directory_size > end.position) {
    return invalid_zip(
        fmt::format("central directory of {} bytes does not fit before its end record at offset {}",
                    end.directory_size, end.position));
  }
  const std::uint64_t start = end.position - end.directory_size;
  if (end.directory_offset > start) {
    return invalid_zip(
        fmt::format("central directory offset {} lies past where its end record puts it ({})",
                    end.directory_offset, start));
  }
  const std::uint64_t base = start - end.directory_offset;
  if (end.entry_count > end.directory_size / kCentralHeaderSize) {
    return invalid_zip(fmt::format("central directory of {} bytes cannot hold {} entries",
                                   end.directory_size, end.entry_count));
  }
  const Bytes directory = all.subspan(start, end.directory_size);
  std::vector<ZipEntry> entries;
  entries.reserve(end.entry_count);
  // Entries as long as the directory's bytes last: old writers count entries modulo 65,536
  // and write no ZIP64 record. A directory that holds fewer than counted is cut short.
  std::size_t at = 0;
  for (std::size_t i = 0; at < directory.size() || i < end.entry_count; ++i) {
    ZipEntry entry = QV_TRY(read_central_entry(directory, start, at, i));
    QV_TRY(locate_data(all, entry, i, base, start));
    entries.push_back(std::move(entry));
  }
  QV_TRY(check_no_overlap(all, entries));
  // Every local header was found inside the file, before the central directory.
  std::uint64_t prefix = start;
  for (const ZipEntry& entry : entries) prefix = std::min(prefix, entry.local_header_offset);
  return ZipArchive(std::move(bytes), std::move(entries), static_cast<std::size_t>(prefix));
}

ArchiveResult<const ZipEntry*> ZipArchive::open_entry(std::size_t index) const {
  if (index >= entries_.size()) return fail_zip(ZipError::Kind::FileNotFound, "");
  const ZipEntry& entry = entries_[index];
  if (entry.is_encrypted()) {
    return unsupported_zip(fmt::format("entry {} ({}) is encrypted, which is not supported", index,
                                       quoted(entry.name)));
  }
  if (entry.method != kMethodStored && entry.method != kMethodDeflated) {
    return unsupported_zip(
        fmt::format("entry {} ({}) uses compression method {}, which is not supported", index,
                    quoted(entry.name), entry.method));
  }
  return &entry;
}

ArchiveResult<ByteVector> ZipArchive::read(const ZipEntry& entry) {
  ByteVector data;
  if (entry.method == kMethodStored) {
    data.assign(entry.compressed.begin(), entry.compressed.end());
  } else {
    std::optional<ByteVector> inflated =
        inflater_.inflate(entry.compressed, entry.uncompressed_size);
    if (!inflated)
      return fail_io(fmt::format("invalid DEFLATE data in entry {}", quoted(entry.name)));
    data = std::move(*inflated);
  }
  if (crc32_of(data) != entry.crc32) return fail_io("Invalid checksum");
  return data;
}

}  // namespace quorvane::engine::archive::zip
