// The ZIP container's fixed facts, shared by the reader and the writer: record signatures and
// sizes, flag bits, method numbers, the ZIP64 extra field, and little-endian field access.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace quorvane::engine::archive::zip {

inline constexpr std::uint32_t kLocalHeaderSignature = 0x04034b50;
inline constexpr std::uint32_t kCentralHeaderSignature = 0x02014b50;
inline constexpr std::uint32_t kEndOfCentralDirectorySignature = 0x06054b50;
inline constexpr std::uint32_t kZip64EndOfCentralDirectorySignature = 0x06064b50;
inline constexpr std::uint32_t kZip64LocatorSignature = 0x07064b50;
inline constexpr std::uint32_t kDataDescriptorSignature = 0x08074b50;

// Fixed parts, before any name, extra field or comment.
inline constexpr std::size_t kLocalHeaderSize = 30;
inline constexpr std::size_t kCentralHeaderSize = 46;
inline constexpr std::size_t kEndOfCentralDirectorySize = 22;
inline constexpr std::size_t kZip64EndOfCentralDirectorySize = 56;
inline constexpr std::size_t kZip64LocatorSize = 20;
// The longest name, extra field or comment (an entry's or the archive's) a 16-bit length holds;
// so the end record sits within its size plus this much of the file's end.
inline constexpr std::size_t kMaxFieldLength = 0xFFFF;

// General-purpose flag bits.
inline constexpr std::uint16_t kFlagEncrypted = 0x0001;
inline constexpr std::uint16_t kFlagDataDescriptor = 0x0008;
inline constexpr std::uint16_t kFlagUtf8Name = 0x0800;

inline constexpr std::uint16_t kMethodStored = 0;
inline constexpr std::uint16_t kMethodDeflated = 8;

// The ZIP64 extended-information extra record, and the 16/32-bit values that send a reader to
// it.
inline constexpr std::uint16_t kZip64ExtraId = 0x0001;
inline constexpr std::uint16_t kZip64Count = 0xFFFF;
inline constexpr std::uint32_t kZip64Size = 0xFFFFFFFF;

// The high byte of version-made-by.
inline constexpr std::uint8_t kHostMsDos = 0;
inline constexpr std::uint8_t kHostUnix = 3;

// External attributes: a Unix mode in the upper 16 bits, MS-DOS attribute bits in the low byte.
inline constexpr std::uint32_t kUnixDirectory = 0040000;
inline constexpr std::uint32_t kUnixRegularFile = 0100000;
inline constexpr std::uint8_t kDosReadOnly = 0x01;
inline constexpr std::uint8_t kDosDirectory = 0x10;

inline std::uint16_t get_u16(std::span<const std::uint8_t> bytes, std::size_t at) {
  return static_cast<std::uint16_t>(bytes[at] | (bytes[at + 1] << 8));
}
inline std::uint32_t get_u32(std::span<const std::uint8_t> bytes, std::size_t at) {
  return static_cast<std::uint32_t>(get_u16(bytes, at)) |
         (static_cast<std::uint32_t>(get_u16(bytes, at + 2)) << 16);
}
inline std::uint64_t get_u64(std::span<const std::uint8_t> bytes, std::size_t at) {
  return static_cast<std::uint64_t>(get_u32(bytes, at)) |
         (static_cast<std::uint64_t>(get_u32(bytes, at + 4)) << 32);
}

inline void put_u16(std::vector<std::uint8_t>& out, std::uint16_t value) {
  out.push_back(static_cast<std::uint8_t>(value));
  out.push_back(static_cast<std::uint8_t>(value >> 8));
}
inline void put_u32(std::vector<std::uint8_t>& out, std::uint32_t value) {
  put_u16(out, static_cast<std::uint16_t>(value));
  put_u16(out, static_cast<std::uint16_t>(value >> 16));
}
inline void put_u64(std::vector<std::uint8_t>& out, std::uint64_t value) {
  put_u32(out, static_cast<std::uint32_t>(value));
  put_u32(out, static_cast<std::uint32_t>(value >> 32));
}

// The records of an extra field in stored order, each a 16-bit id, a 16-bit length and that
// many bytes. What follows the last whole record (a tail too short for a header, or a record
// whose length runs past the end) is left in rest().
class ExtraRecords {
 public:
  struct Record {
    std::uint16_t id;
    std::span<const std::uint8_t> data;
    std::span<const std::uint8_t> whole;  // header and data
  };

  explicit ExtraRecords(std::span<const std::uint8_t> extra) : rest_(extra) {}

  std::optional<Record> next() {
    if (rest_.size() < 4 || rest_.size() - 4 < get_u16(rest_, 2)) return std::nullopt;
    const std::size_t length = get_u16(rest_, 2);
    const Record record{get_u16(rest_, 0), rest_.subspan(4, length), rest_.first(4 + length)};
    rest_ = rest_.subspan(4 + length);
    return record;
  }
  std::span<const std::uint8_t> rest() const { return rest_; }

 private:
  std::span<const std::uint8_t> rest_;
};

// `extra` without its ZIP64 records, into `out`: their sizes and offsets belong to the archive
// that holds the entry, not to the entry. A tail that is no whole record is kept as it is.
inline void drop_zip64_records(std::span<const std::uint8_t> extra,
                               std::vector<std::uint8_t>& out) {
  out.clear();
  ExtraRecords records(extra);
  while (const auto record = records.next()) {
    if (record->id != kZip64ExtraId)
      out.insert(out.end(), record->whole.begin(), record->whole.end());
  }
  out.insert(out.end(), records.rest().begin(), records.rest().end());
}

}  // namespace quorvane::engine::archive::zip
