#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "engine/archive/inflate.hpp"
#include "engine/archive/jar_file.hpp"
#include "engine/archive/read_entries.hpp"
#include "engine/archive/zip_reader.hpp"
#include "engine/archive/zip_text.hpp"
#include "engine/archive/zip_writer.hpp"
#include "tests/support/checks.hpp"

namespace quorvane::test {

using namespace engine;
using namespace engine::archive;

namespace {

// The entries' extents, from local header to the end of the data, inside the input and apart.
std::string check_extents(const zip::ZipArchive& archive) {
  const Bytes all = archive.bytes();
  std::vector<std::pair<std::uint64_t, std::uint64_t>> extents;
  for (const zip::ZipEntry& e : archive.entries()) {
    const auto begin = static_cast<std::uint64_t>(e.compressed.data() - all.data());
    if (begin > all.size() || e.compressed.size() > all.size() - begin) {
      return "an entry's data lies outside the input";
    }
    if (e.local_header_offset + zip::kLocalHeaderSize > begin) {
      return "an entry's data starts inside its local header";
    }
    extents.emplace_back(e.local_header_offset, begin + e.compressed.size());
  }
  std::ranges::sort(extents);
  for (std::size_t k = 1; k < extents.size(); ++k) {
    if (extents[k].first < extents[k - 1].second) return "two entries share bytes";
  }
  return "";
}

bool is_normal_name(std::string_view name, bool is_dir) {
  if (name.empty() || name.front() == '/' || name.find('\\') != std::string_view::npos) {
    return false;
  }
  if (is_dir != (name.back() == '/')) return false;
  if (is_dir) name.remove_suffix(1);
  for (std::size_t start = 0; start <= name.size();) {
    std::size_t end = std::min(name.find('/', start), name.size());
    const std::string_view segment = name.substr(start, end - start);
    if (segment.empty() || segment == "." || segment == "..") return false;
    start = end + 1;
  }
  return true;
}

// What `fill` writes with a writer, finished, as bytes; nothing when the file cannot be made.
std::optional<ByteVector> written_archive(const std::function<std::string(zip::ZipWriter&)>& fill,
                                          std::string& broke) {
  const int fd = ::memfd_create("zip", MFD_CLOEXEC);
  if (fd < 0) return std::nullopt;
  platform::FileDescriptor owned(fd);
  {
    zip::ZipWriter writer(fd);
    broke = fill(writer);
    if (!broke.empty()) return std::nullopt;
    if (!writer.finish()) {
      broke = "the writer could not finish";
      return std::nullopt;
    }
  }
  const off_t size = ::lseek(fd, 0, SEEK_END);
  if (size < 0 || ::lseek(fd, 0, SEEK_SET) != 0) return std::nullopt;
  ByteVector bytes(static_cast<std::size_t>(size));
  if (::read(fd, bytes.data(), bytes.size()) != size) return std::nullopt;
  return bytes;
}

std::string describe_difference(const JarInfo& got, const JarInfo& expected) {
  if (got.filename != expected.filename) return "a name changed: " + got.filename;
  if (got.data != expected.data) return "data changed in " + got.filename;
  if (got.metadata != expected.metadata) return "metadata changed in " + got.filename;
  if (got.original_index != expected.original_index) return "an index changed";
  return "";
}

// Every entry of a readable archive copied raw reads back as it was: name, data, metadata.
std::string check_raw_copies(const zip::ZipArchive& archive, const std::vector<JarInfo>& infos) {
  std::vector<JarInfo> expected;
  std::string broke;
  const auto bytes = written_archive(
      [&](zip::ZipWriter& writer) -> std::string {
        for (std::size_t i = 0; i < infos.size(); ++i) {
          const zip::ZipEntry& entry = archive.entries()[i];
          if (!writer.copy_raw(entry.name, zip::raw_entry_of(entry))) continue;  // a repeated name
          expected.push_back(infos[i]);
          expected.back().original_index = expected.size() - 1;
          // The central extra field, less the ZIP64 record the writer makes anew.
          expected.back().metadata.extra_data.clear();
        }
        return "";
      },
      broke);
  if (!bytes) return broke;
  auto copied = zip::ZipArchive::open(*bytes);
  if (!copied) return "raw copies do not open: " + copied.error().text();
  auto back = read_archive_entries(*copied);
  if (!back) return "raw copies do not read: " + back.error().text();
  if (back->size() != expected.size()) return "a raw copy was lost or added";
  for (std::size_t i = 0; i < expected.size(); ++i) {
    (*back)[i].metadata.extra_data.clear();
    if (std::string d = describe_difference((*back)[i], expected[i]); !d.empty()) return d;
  }
  return "";
}

// Records taken from the input, a few bytes for each field, until it runs out.
class RecordSource {
 public:
  explicit RecordSource(Bytes input) : input_(input) {}
  bool more() const { return at_ < input_.size(); }
  std::uint8_t byte() { return at_ < input_.size() ? input_[at_++] : 0; }
  std::uint16_t u16() { return static_cast<std::uint16_t>(byte() | (byte() << 8)); }
  ByteVector bytes(std::size_t n) {
    n = std::min(n, input_.size() - at_);
    ByteVector out(input_.begin() + at_, input_.begin() + at_ + n);
    at_ += n;
    return out;
  }

  JarInfo record() {
    JarInfo info;
    const std::uint8_t flags = byte();
    JarEntryMetadata& m = info.metadata;
    m.is_dir = (flags & 1) != 0;
    m.compression_method = (flags & 2) ? CompressionMethod::Deflated : CompressionMethod::Stored;
    for (const std::uint8_t c : bytes(byte() % 24)) {
      // Names as Python gives them: UTF-8, here ASCII with the separators likely.
      constexpr char kLetters[] = "ab./\\.c";
      info.filename += c < 0x80 ? static_cast<char>(c < 0x20 ? kLetters[c % 8] : c) : 'x';
    }
    info.data = bytes(byte());
    m.dos_date = u16();
    m.dos_time = u16();
    m.system = byte();
    if (flags & 4) m.unix_mode = static_cast<std::uint32_t>(u16()) << (flags & 32 ? 4 : 0);
    if (flags & 8) m.comment = bytes(byte() % 8);
    if (flags & 16) m.extra_data = bytes(byte() % 16);
    return info;
  }

 private:
  Bytes input_;
  std::size_t at_ = 0;
};

// What reading back gives for a record that the writer took. A file whose name ends with "/"
// reads back as a directory, though written as a file.
JarInfo as_read_back(const JarInfo& record, std::size_t index) {
  JarInfo out = record;
  JarEntryMetadata& m = out.metadata;
  const bool written_as_dir = record.metadata.is_dir;
  std::string name = archive_name(record.filename);
  if (written_as_dir && !name.ends_with('/')) name += '/';
  m.is_dir = name.ends_with('/');
  auto normalized = normalize_filename(name, m.is_dir);
  out.filename = normalized ? *normalized : "(refused) " + name;
  const DosTimestamp stamp = valid_or_no_timestamp({m.dos_date, m.dos_time});
  m.dos_date = stamp.date;
  m.dos_time = stamp.time;
  m.system = kUnspecifiedSystem;
  const std::uint32_t permissions = record.metadata.unix_mode ? *record.metadata.unix_mode & 0777
                                    : written_as_dir          ? 0755
                                                              : 0644;
  m.unix_mode = (written_as_dir ? zip::kUnixDirectory : zip::kUnixRegularFile) | permissions;
  if (written_as_dir) m.compression_method = CompressionMethod::Stored;
  if (m.is_dir) out.data.clear();
  out.original_index = index;
  return out;
}

// Records from the input written through write_entry read back as written: names folded and
// normalised, timestamps made valid, modes typed, everything else as given. Records the rewrite
// refuses (names that escape, comments not UTF-8, extra data cut short, repeated names) are
// left out.
std::string check_written_records(Bytes input) {
  RecordSource source(input);
  std::vector<JarInfo> expected;
  std::string broke;
  const auto bytes = written_archive(
      [&](zip::ZipWriter& writer) -> std::string {
        while (source.more()) {
          const JarInfo record = source.record();
          const std::string name = archive_name(record.filename);
          if (!normalize_filename(record.filename, record.metadata.is_dir) || name.empty())
            continue;
          const std::size_t before = writer.entry_count();
          if (!write_entry(writer, record, nullptr, {})) {
            if (writer.entry_count() != before) return "a refused record was written";
            continue;
          }
          expected.push_back(as_read_back(record, expected.size()));
        }
        return "";
      },
      broke);
  if (!bytes) return broke;
  auto archive = zip::ZipArchive::open(*bytes);
  if (!archive) return "what the writer wrote does not open: " + archive.error().text();
  auto back = read_archive_entries(*archive);
  if (!back) return "what the writer wrote does not read: " + back.error().text();
  if (back->size() != expected.size()) return "a written record was lost or added";
  for (std::size_t i = 0; i < expected.size(); ++i) {
    if (std::string d = describe_difference((*back)[i], expected[i]); !d.empty()) return d;
  }
  return "";
}

}  // namespace

std::string check_zip_reader(Bytes input) {
  if (std::string broke = check_written_records(input); !broke.empty()) return broke;
  auto archive = zip::ZipArchive::open(ByteVector(input.begin(), input.end()));
  if (!archive) {
    return std::holds_alternative<ZipError>(archive.error().value)
               ? ""
               : "opening failed with an error other than a ZIP error";
  }
  if (std::string broke = check_extents(*archive); !broke.empty()) return broke;
  const auto infos = read_archive_entries(*archive);
  if (!infos) {
    (void)infos.error().text();
    return "";
  }
  if (infos->size() != archive->entries().size()) return "an entry was lost or added";
  for (std::size_t i = 0; i < infos->size(); ++i) {
    const JarInfo& info = (*infos)[i];
    const zip::ZipEntry& entry = archive->entries()[i];
    if (!is_normal_name(info.filename, info.metadata.is_dir)) return "a name is not normalised";
    if (info.metadata.is_dir) continue;
    if (crc32_of(info.data) != entry.crc32) return "content read despite a CRC-32 mismatch";
    if (info.data.size() > largest_inflated_size(entry.compressed.size())) {
      return "content larger than its compressed size can yield";
    }
  }
  return check_raw_copies(*archive, *infos);
}

}  // namespace quorvane::test
