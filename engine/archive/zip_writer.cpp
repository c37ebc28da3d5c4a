/*
 * Writes a ZIP archive in one pass to a file descriptor. Each add_directory, add_file or copy_raw
 * call fills a Header and hands it to write_entry. write_entry sends the local header, the data
 * and any data descriptor out through a buffer of kBufferSize bytes, and appends the matching
 * central-directory record to central_ in memory. finish, or the destructor when neither finish
 * nor discard was called, writes central_ and the end records, with ZIP64 records once counts,
 * sizes or offsets overflow their fields. Duplicate names are caught by a hash table of entry
 * indices whose names are read back from central_. After a failed write, the next entry or
 * close-off calls recover first, which cuts the file back to the end of the last complete entry.
 */
#include "engine/archive/zip_writer.hpp"

#include <fmt/format.h>
#include <libdeflate.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <exception>
#include <functional>
#include <utility>

#include "engine/archive/zip_limits.hpp"
#include "engine/archive/zip_text.hpp"

namespace quorvane::engine::archive::zip {

namespace {

// Versions (major * 10 + minor) of the format: what we implement, and what a reader needs.
constexpr std::uint8_t kVersionMadeBy = 45;
constexpr std::uint16_t kVersionStored = 10;
constexpr std::uint16_t kVersionDeflatedOrDirectory = 20;
constexpr std::uint16_t kVersionZip64 = 45;

constexpr int kDeflateLevel = 6;
// Both the capacity reserved for buffer_ and the block size at which put bypasses the buffer and
// flush_if_full writes it out.
constexpr std::size_t kBufferSize = 64 * 1024;
// Smallest table rebuild_name_index builds; since it only doubles from here, the size stays a
// power of two, which the masks in name_written and index_name rely on.
constexpr std::size_t kMinNameIndex = 64;

// Turns an errno value into a Zip Io error with the platform's message; used for a failed
// compressor allocation and for ftruncate or lseek failing in recover.
std::unexpected<ArchiveError> io_failure(int error_number) {
  return fail_zip(ZipError::Kind::Io, platform::system_error(error_number).message);
}

// True when no byte has its top bit set; an empty string counts as ASCII.
bool is_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return (c & 0x80) == 0; });
}

void put_bytes(ByteVector& out, Bytes bytes) {
  out.insert(out.end(), bytes.begin(), bytes.end());
}

// The 32-bit field of a value, or the mark that sends a reader to the ZIP64 record.
std::uint32_t field32(std::uint64_t value) {
  // Example: a 5 000 000 000-byte size cannot fit 32 bits, so kZip64Size is written and the real
  // value goes to the ZIP64 record; a value equal to kZip64Size is marked too, as it would read as
  // the mark.
  return value >= kZip64Size ? kZip64Size : static_cast<std::uint32_t>(value);
}

std::uint16_t version_made_by(std::uint8_t host) {
  // Host code in the high byte and kVersionMadeBy in the low byte; copy_raw keeps the source's
  // whole field instead.
  return static_cast<std::uint16_t>((host << 8) | kVersionMadeBy);
}

// Type and permission bits in the upper half; for an MS-DOS host its own bits too.
std::uint32_t external_attributes(const EntryOptions& options, std::uint32_t type,
                                  std::uint32_t default_permissions) {
  // Example: a file with no permissions given on an MS-DOS host gets kUnixRegularFile | 0644 in
  // the upper 16 bits and no read-only bit, since 0644 has owner write (0200); permissions 0444
  // would add kDosReadOnly. Given bits above 07777 are dropped.
  const std::uint32_t mode = type | (options.permissions.value_or(default_permissions) & 07777);
  std::uint32_t attributes = mode << 16;
  if (options.host == kHostMsDos) {
    if (type == kUnixDirectory) attributes |= kDosDirectory;
    if ((mode & 0200) == 0) attributes |= kDosReadOnly;
  }
  return attributes;
}

// The data length of the central record's ZIP64 record: a field for each value that does not
// fit its 32 bits, in the order uncompressed size, compressed size, offset; 0 for none.
std::size_t zip64_central_length(std::uint64_t uncompressed, std::uint64_t compressed,
                                 std::uint64_t offset) {
  // Example: an uncompressed size at or past kZip64Size with the compressed size and offset below
  // it gives 8, and write_entry then counts 4 + 8 extra central bytes.
  return (uncompressed >= kZip64Size ? 8 : 0) + (compressed >= kZip64Size ? 8 : 0) +
         (offset >= kZip64Size ? 8 : 0);
}

// Bit 11 says the name and the comment are UTF-8; ASCII needs no saying. A name written as
// another archive stored it takes that archive's bit.
std::uint16_t utf8_flag(std::optional<bool> given, std::string_view name,
                        std::string_view comment) {
  // An explicit choice wins even for ASCII text; otherwise the bit is set when either string holds
  // a byte above 0x7F.
  if (given) return *given ? kFlagUtf8Name : 0;
  return is_ascii(name) && is_ascii(comment) ? 0 : kFlagUtf8Name;
}

}  // namespace

// Copies every stored field but the name, which copy_raw takes separately; utf8_name is not set
// here, so copy_raw decides bit 11 from whatever RawEntry holds by default unless the caller sets
// it.
RawEntry raw_entry_of(const ZipEntry& entry) {
  RawEntry raw;
  raw.compressed = entry.compressed;
  raw.crc32 = entry.crc32;
  raw.uncompressed_size = entry.uncompressed_size;
  raw.method = entry.method;
  raw.flags = entry.flags;
  raw.modified = entry.modified;
  raw.version_made_by = entry.version_made_by;
  raw.version_needed = entry.version_needed;
  raw.internal_attributes = entry.internal_attributes;
  raw.external_attributes = entry.external_attributes;
  raw.extra = entry.extra;
  raw.local_extra = entry.local_extra;
  raw.comment = entry.comment;
  return raw;
}

ArchiveResult<void> EntryOptions::add_extra_field(std::uint16_t id, Bytes data) {
  // The 4 counts this field's own ID and length; the limit applies to the running total of all
  // fields added, and a rejected field leaves extra_ unchanged.
  if (extra_.size() + 4 + data.size() > kMaxFieldLength) {
    return invalid_zip("Extra data field would be longer than allowed");
  }
  // write_entry writes ZIP64 records itself from the real sizes and offset, so none may come from
  // the caller.
  if (id == kZip64ExtraId) return invalid_zip("Can't write a custom field using the ZIP64 ID");
  put_u16(extra_, id);
  put_u16(extra_, static_cast<std::uint16_t>(data.size()));
  put_bytes(extra_, data);
  return {};
}

// One entry's header fields, the same in its local header and its central-directory record.
struct ZipWriter::Header {
  // The name and the three Bytes fields are views: what they point at must outlive write_entry,
  // which is why add_directory keeps its name in directory_name_ and copy_raw its extras in
  // raw_extra_ and raw_local_extra_.
  std::string_view name;
  std::uint16_t version_made_by = 0;
  std::uint16_t version_needed = 0;
  std::uint16_t flags = 0;
  std::uint16_t method = kMethodStored;
  DosTimestamp modified;
  std::uint32_t crc32 = 0;
  std::uint64_t compressed_size = 0;
  std::uint64_t uncompressed_size = 0;
  std::uint16_t internal_attributes = 0;
  std::uint32_t external_attributes = 0;
  Bytes extra;        // in the central directory
  Bytes local_extra;  // in the local header
  Bytes comment;
};

// Deleter for compressor_, so the compressor deflate allocates is freed with the writer.
void ZipWriter::FreeCompressor::operator()(libdeflate_compressor* compressor) const {
  libdeflate_free_compressor(compressor);
}

ZipWriter::ZipWriter(int fd) : fd_(fd) {
  const off_t at = ::lseek(fd, 0, SEEK_CUR);  // a pipe has no position: start at 0
  // on_disk_ starts at the descriptor's current position, and start_ keeps that point as where
  // recover truncates to when no entry survives.
  start_ = on_disk_ = at > 0 ? static_cast<std::uint64_t>(at) : 0;
  buffer_.reserve(kBufferSize);
}

ZipWriter::~ZipWriter() {
  // finish, a successful close_off or discard set finished_; otherwise the end records are still
  // attempted, and any failure goes to stderr since a destructor cannot return or throw it.
  if (finished_) return;
  std::string problem;
  try {
    if (auto closed = close_off(); !closed) problem = closed.error().text();
  } catch (const std::exception& e) {
    problem = e.what();
  }
  if (!problem.empty()) {
    std::fprintf(stderr, "quorvane: could not close off an unfinished ZIP archive: %s\n",
                 problem.c_str());
  }
}

ArchiveResult<void> ZipWriter::add_directory(std::string_view name, const EntryOptions& options) {
  // Kept in the member directory_name_ because Header holds only a view of the name.
  directory_name_.assign(name);
  // Example: "docs" becomes "docs/", "docs/" and "docs\" stay as given, and an empty name becomes
  // "/".
  if (name.empty() || (name.back() != '/' && name.back() != '\\')) directory_name_ += '/';
  Header header;
  header.name = directory_name_;
  header.version_made_by = version_made_by(options.host);
  header.version_needed = kVersionDeflatedOrDirectory;
  header.flags = utf8_flag(options.utf8_name, directory_name_, options.comment);
  header.modified = valid_or_no_timestamp(options.modified);
  header.external_attributes = external_attributes(options, kUnixDirectory, 0755);
  header.extra = header.local_extra = options.extra();
  header.comment = as_bytes(options.comment);
  // No data: CRC-32, both sizes and the method keep Header's zero and stored defaults.
  return write_entry(header, {});
}

ArchiveResult<void> ZipWriter::add_file(std::string_view name, const EntryOptions& options,
                                        Bytes data) {
  // Runs before any compression, so an unsupported method writes nothing.
  QV_TRY(check_method(options.method));
  const bool deflated = options.method == kMethodDeflated;
  // A deflated result points into compressed_, which stays valid until the next deflate call,
  // after write_entry below has taken it.
  const Bytes stored = deflated ? QV_TRY(deflate(data)) : data;
  Header header;
  header.name = name;
  header.version_made_by = version_made_by(options.host);
  header.version_needed = deflated ? kVersionDeflatedOrDirectory : kVersionStored;
  header.flags = utf8_flag(options.utf8_name, name, options.comment);
  header.method = options.method;
  header.modified = valid_or_no_timestamp(options.modified);
  // The CRC-32 covers the uncompressed data, whichever method stores it.
  header.crc32 = static_cast<std::uint32_t>(libdeflate_crc32(0, data.data(), data.size()));
  header.compressed_size = stored.size();
  header.uncompressed_size = data.size();
  header.external_attributes = external_attributes(options, kUnixRegularFile, 0644);
  header.extra = header.local_extra = options.extra();
  header.comment = as_bytes(options.comment);
  return write_entry(header, stored);
}

ArchiveResult<void> ZipWriter::copy_raw(std::string_view name, const RawEntry& entry) {
  // Bit 11 is recomputed below for the new name; the data-descriptor flag is dropped for
  // unencrypted entries, so write_entry puts CRC-32 and sizes in the local header, and kept for
  // encrypted ones.
  std::uint16_t flags = entry.flags & ~kFlagUtf8Name;
  if ((flags & kFlagEncrypted) == 0) flags &= ~kFlagDataDescriptor;
  // The comment is text only under the source's bit 11; otherwise it says nothing of the bit.
  const bool comment_utf8 = (entry.flags & kFlagUtf8Name) != 0;
  // Example: a source entry without bit 11 whose comment holds byte 0x82 is judged on the name
  // alone, since that comment is code page 437 text.
  flags |= utf8_flag(entry.utf8_name, name, comment_utf8 ? as_text(entry.comment) : "");
  // ZIP64 records from the source are left out, into member buffers because Header holds views, as
  // write_entry adds its own from this entry's sizes and new offset.
  drop_zip64_records(entry.extra, raw_extra_);
  drop_zip64_records(entry.local_extra, raw_local_extra_);

  Header header;
  header.name = name;
  header.version_made_by = entry.version_made_by;
  header.version_needed = entry.version_needed;
  header.flags = flags;
  header.method = entry.method;
  header.modified = entry.modified;
  header.crc32 = entry.crc32;
  // The size of the bytes actually copied, not what the source declared.
  header.compressed_size = entry.compressed.size();
  // A stored entry's size is its data's, whatever its source declared.
  const bool plain_stored = entry.method == kMethodStored && (flags & kFlagEncrypted) == 0;
  header.uncompressed_size = plain_stored ? entry.compressed.size() : entry.uncompressed_size;
  header.internal_attributes = entry.internal_attributes;
  header.external_attributes = entry.external_attributes;
  header.extra = raw_extra_;
  header.local_extra = raw_local_extra_;
  header.comment = entry.comment;
  return write_entry(header, entry.compressed);
}

ArchiveResult<void> ZipWriter::finish() {
  // A second finish fails rather than writing the end records twice.
  if (finished_) return invalid_zip("The archive is already finished");
  return close_off();
}

void ZipWriter::discard() {
  // Marks the writer finished without end records, so the destructor leaves the file as it is and
  // any later add fails.
  finished_ = true;
}

ArchiveResult<Bytes> ZipWriter::deflate(Bytes data) {
  // Allocated on first use and reused for every later entry; a failed allocation reports ENOMEM.
  if (!compressor_) {
    compressor_.reset(libdeflate_alloc_compressor(kDeflateLevel));
    if (!compressor_) return io_failure(ENOMEM);
  }
  const std::size_t bound = libdeflate_deflate_compress_bound(compressor_.get(), data.size());
  // compressed_ only grows, so one buffer serves every entry.
  if (compressed_.size() < bound) compressed_.resize(bound);
  const std::size_t size = libdeflate_deflate_compress(compressor_.get(), data.data(), data.size(),
                                                       compressed_.data(), compressed_.size());
  return Bytes(compressed_.data(), size);  // never 0: the buffer holds the bound
}

ArchiveResult<void> ZipWriter::write_entry(const Header& header, Bytes data) {
  // Every check runs before a byte reaches buffer_, so a rejected entry leaves the archive
  // unchanged; recover first clears what an earlier failed write left behind.
  if (finished_) return invalid_zip("The archive is already finished");
  QV_TRY(recover());
  QV_TRY(check_name_length(header.name.size()));
  QV_TRY(check_comment_length(header.comment.size()));
  if (name_written(header.name))
    return invalid_zip(fmt::format("Duplicate filename: {}", header.name));

  const std::uint64_t offset = position();
  const bool descriptor = (header.flags & kFlagDataDescriptor) != 0;
  // large covers only the sizes, for the local header; zip64 also counts an offset at or past
  // kZip64Size, for the central record.
  const bool large = header.compressed_size >= kZip64Size || header.uncompressed_size >= kZip64Size;
  const std::size_t zip64_length =
      zip64_central_length(header.uncompressed_size, header.compressed_size, offset);
  const bool zip64 = zip64_length != 0;
  // A local ZIP64 record holds both sizes; a descriptor takes them instead.
  const std::size_t local_extra = header.local_extra.size() + (large && !descriptor ? 20 : 0);
  const std::size_t central_extra = header.extra.size() + (zip64 ? 4 + zip64_length : 0);
  if (std::max(local_extra, central_extra) > kMaxFieldLength) {
    return invalid_zip("Extra data field would be longer than allowed");
  }
  Header written = header;
  // Raised in written, so both the local header and put_central_record carry it.
  if (zip64) written.version_needed = std::max(header.version_needed, kVersionZip64);

  put_u32(buffer_, kLocalHeaderSignature);
  put_u16(buffer_, written.version_needed);
  put_u16(buffer_, written.flags);
  put_u16(buffer_, written.method);
  put_u16(buffer_, written.modified.time);
  put_u16(buffer_, written.modified.date);
  put_u32(buffer_, descriptor ? 0 : written.crc32);
  // With a local ZIP64 record both 32-bit sizes hold the mark, even one that would fit.
  put_u32(buffer_, descriptor ? 0 : large ? kZip64Size : field32(written.compressed_size));
  put_u32(buffer_, descriptor ? 0 : large ? kZip64Size : field32(written.uncompressed_size));
  put_u16(buffer_, static_cast<std::uint16_t>(written.name.size()));
  put_u16(buffer_, static_cast<std::uint16_t>(local_extra));
  put_bytes(buffer_, as_bytes(written.name));
  if (large && !descriptor) {
    put_u16(buffer_, kZip64ExtraId);
    put_u16(buffer_, 16);
    put_u64(buffer_, written.uncompressed_size);
    put_u64(buffer_, written.compressed_size);
  }
  put_bytes(buffer_, written.local_extra);
  // A failure here sets failed_ with part of the entry possibly on disk; the entry is not yet
  // recorded, so recover cuts the file back to the previous entry's end.
  QV_TRY(put(data));
  if (descriptor) {
    put_u32(buffer_, kDataDescriptorSignature);
    put_u32(buffer_, written.crc32);
    // Without a local ZIP64 record, a large entry's descriptor carries 8-byte sizes.
    if (large) {
      put_u64(buffer_, written.compressed_size);
      put_u64(buffer_, written.uncompressed_size);
    } else {
      put_u32(buffer_, static_cast<std::uint32_t>(written.compressed_size));
      put_u32(buffer_, static_cast<std::uint32_t>(written.uncompressed_size));
    }
  }
  QV_TRY(flush_if_full());

  // end is where this entry's bytes stop; recover keeps the entry only if on_disk_ has reached it.
  entries_.push_back({central_.size(), position()});
  // The central record stays in central_ until write_end_records writes it out.
  put_central_record(written, offset, zip64_length);
  index_name(entries_.size() - 1);
  return {};
}

void ZipWriter::put_central_record(const Header& header, std::uint64_t offset,
                                   std::size_t zip64_size) {
  put_u32(central_, kCentralHeaderSignature);
  put_u16(central_, header.version_made_by);
  put_u16(central_, header.version_needed);
  put_u16(central_, header.flags);
  put_u16(central_, header.method);
  put_u16(central_, header.modified.time);
  put_u16(central_, header.modified.date);
  put_u32(central_, header.crc32);
  put_u32(central_, field32(header.compressed_size));
  put_u32(central_, field32(header.uncompressed_size));
  put_u16(central_, static_cast<std::uint16_t>(header.name.size()));
  // Covers the caller's extra plus the 4-byte header and data of any ZIP64 record; write_entry has
  // checked it fits kMaxFieldLength.
  put_u16(central_,
          static_cast<std::uint16_t>(header.extra.size() + (zip64_size ? 4 : 0) + zip64_size));
  put_u16(central_, static_cast<std::uint16_t>(header.comment.size()));
  put_u16(central_, 0);  // disk number
  put_u16(central_, header.internal_attributes);
  put_u32(central_, header.external_attributes);
  put_u32(central_, field32(offset));
  put_bytes(central_, as_bytes(header.name));
  // Fields come in the fixed order uncompressed, compressed, offset, each only when it overflowed,
  // as zip64_central_length counted.
  if (zip64_size != 0) {
    put_u16(central_, kZip64ExtraId);
    put_u16(central_, static_cast<std::uint16_t>(zip64_size));
    if (header.uncompressed_size >= kZip64Size) put_u64(central_, header.uncompressed_size);
    if (header.compressed_size >= kZip64Size) put_u64(central_, header.compressed_size);
    if (offset >= kZip64Size) put_u64(central_, offset);
  }
  put_bytes(central_, header.extra);
  put_bytes(central_, header.comment);
}

ArchiveResult<void> ZipWriter::write_end_records() {
  // The directory's offset is taken before central_ goes out.
  const std::uint64_t directory_at = position();
  QV_TRY(put(central_));
  const std::uint64_t directory_size = central_.size();
  const std::uint64_t count = entries_.size();
  // Example: 70 000 entries pass kZip64Count, which fits 16 bits, so the ZIP64 end record and
  // locator are written and the plain record holds kZip64Count in both counts.
  if (count >= kZip64Count || directory_size >= kZip64Size || directory_at >= kZip64Size) {
    const std::uint64_t zip64_end_at = position();
    put_u32(buffer_, kZip64EndOfCentralDirectorySignature);
    // The stored size leaves out the 4-byte signature and this 8-byte field.
    put_u64(buffer_, kZip64EndOfCentralDirectorySize - 12);  // what follows this field
    put_u16(buffer_, version_made_by(kHostUnix));
    put_u16(buffer_, kVersionZip64);
    put_u32(buffer_, 0);  // this disk
    put_u32(buffer_, 0);  // the directory's disk
    put_u64(buffer_, count);
    put_u64(buffer_, count);
    put_u64(buffer_, directory_size);
    put_u64(buffer_, directory_at);
    put_u32(buffer_, kZip64LocatorSignature);
    put_u32(buffer_, 0);  // the disk of the ZIP64 end record
    put_u64(buffer_, zip64_end_at);
    put_u32(buffer_, 1);  // disks in all
  }
  const auto count16 = static_cast<std::uint16_t>(std::min<std::uint64_t>(count, kZip64Count));
  put_u32(buffer_, kEndOfCentralDirectorySignature);
  put_u16(buffer_, 0);  // this disk
  put_u16(buffer_, 0);  // the directory's disk
  put_u16(buffer_, count16);
  put_u16(buffer_, count16);
  put_u32(buffer_, field32(directory_size));
  put_u32(buffer_, field32(directory_at));
  put_u16(buffer_, 0);  // no archive comment
  return flush();
}

ArchiveResult<void> ZipWriter::close_off() {
  // After a failed write the partial output is cut back first; if write_end_records fails,
  // finished_ stays false, so finish or the destructor can try again.
  QV_TRY(recover());
  QV_TRY(write_end_records());
  finished_ = true;
  return {};
}

std::string_view ZipWriter::name_of(std::size_t entry) const {
  // Reads the name back from the entry's central record (its length at byte 28, the name right
  // after the fixed header), so the index stores no strings.
  const std::size_t at = entries_[entry].central_at;
  return as_text(Bytes(central_).subspan(at + kCentralHeaderSize, get_u16(central_, at + 28)));
}

bool ZipWriter::name_written(std::string_view name) const {
  if (name_index_.empty()) return false;
  const std::size_t mask = name_index_.size() - 1;
  // Linear probing: a cell holds an entry index plus 1, 0 means empty, and the search ends at the
  // first empty cell.
  for (std::size_t cell = std::hash<std::string_view>{}(name)&mask; name_index_[cell] != 0;
       cell = (cell + 1) & mask) {
    if (name_of(name_index_[cell] - 1) == name) return true;
  }
  return false;
}

void ZipWriter::index_name(std::size_t entry) {
  // Keeps the table at most half full so probes end; example: the 33rd entry gives 66 > 64, and
  // the rebuild grows the table to 256.
  if (entries_.size() * 2 > name_index_.size()) {
    rebuild_name_index();
    return;
  }
  const std::size_t mask = name_index_.size() - 1;
  std::size_t cell = std::hash<std::string_view>{}(name_of(entry))&mask;
  while (name_index_[cell] != 0) cell = (cell + 1) & mask;
  name_index_[cell] = entry + 1;
}

void ZipWriter::rebuild_name_index() {
  std::size_t size = kMinNameIndex;
  while (size < entries_.size() * 4) size *= 2;
  name_index_.assign(size, 0);
  for (std::size_t entry = 0; entry < entries_.size(); ++entry) index_name(entry);
}

ArchiveResult<void> ZipWriter::put(Bytes bytes) {
  // Large blocks skip the buffer, but only after it is flushed, so bytes reach the file in order.
  if (bytes.size() < kBufferSize) {
    put_bytes(buffer_, bytes);
    return flush_if_full();
  }
  QV_TRY(flush());
  return write_through(bytes);
}

ArchiveResult<void> ZipWriter::flush_if_full() {
  // buffer_ may run past kBufferSize by one header or small block before it is flushed.
  return buffer_.size() >= kBufferSize ? flush() : ArchiveResult<void>();
}

ArchiveResult<void> ZipWriter::flush() {
  QV_TRY(write_through(buffer_));
  buffer_.clear();
  return {};
}

ArchiveResult<void> ZipWriter::write_through(Bytes bytes) {
  // failed_ makes the next write_entry or close_off call recover first.
  if (platform::FileResult<void> written = platform::write_all(fd_, bytes, on_disk_); !written) {
    failed_ = true;
    return fail_zip(ZipError::Kind::Io, std::move(written).error().message);
  }
  return {};
}

ArchiveResult<void> ZipWriter::recover() {
  if (!failed_) return {};
  buffer_.clear();
  std::size_t kept = entries_.size();
  while (kept > 0 && entries_[kept - 1].end > on_disk_) --kept;
  if (kept < entries_.size()) {
    central_.resize(entries_[kept].central_at);
    entries_.resize(kept);
    rebuild_name_index();
  }
  // The file is cut to the last kept entry's end, or to start_, and the descriptor moved there so
  // later writes continue from it.
  const std::uint64_t end = kept > 0 ? entries_[kept - 1].end : start_;
  if (::ftruncate(fd_, static_cast<off_t>(end)) != 0 ||
      ::lseek(fd_, static_cast<off_t>(end), SEEK_SET) < 0) {
    return io_failure(errno);
  }
  on_disk_ = end;
  failed_ = false;
  return {};
}

}  // namespace quorvane::engine::archive::zip
