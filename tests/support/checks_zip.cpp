/*
 * Property checks for the ZIP layer: each takes fuzz input and returns an empty string on success,
 * or a sentence naming the first property that broke. check_zip_reader reads the input two ways.
 * First as records fed through write_entry into an in-memory archive, which must read back as
 * as_read_back predicts. Then as a raw archive, whose entries must lie apart, carry normalised
 * names and matching CRC-32s, and survive copy_raw. check_archive_rewrite takes the input's first
 * byte as flags, writes a source archive from the next records and plans a rewrite with
 * plan_rewrite; JarFile::rewrite must then match the plan, or fail without touching the JarFile,
 * source, output or directory. RecordSource is the shared cursor that turns the remaining bytes
 * into JarInfo records, in the layout archive_rewrite_record builds.
 */
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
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
#include "engine/lower/lower.hpp"
#include "tests/support/checks.hpp"
#include "tests/support/temp_dir.hpp"

namespace quorvane::test {

using namespace engine;
using namespace engine::archive;

namespace {

// The entries' extents, from local header to the end of the data, inside the input and apart.
std::string check_extents(const zip::ZipArchive& archive) {
  // Each entry's data is located by its offset from the start of bytes(), taken by pointer
  // difference.
  const Bytes all = archive.bytes();
  std::vector<std::pair<std::uint64_t, std::uint64_t>> extents;
  for (const zip::ZipEntry& e : archive.entries()) {
    const auto begin = static_cast<std::uint64_t>(e.compressed.data() - all.data());
    // Written as a subtraction so that a huge size cannot overflow begin + size.
    if (begin > all.size() || e.compressed.size() > all.size() - begin) {
      return "an entry's data lies outside the input";
    }
    // The local header's fixed part must end at or before the data; a header at 100 with data at
    // 110 fails whenever kLocalHeaderSize exceeds 10.
    if (e.local_header_offset + zip::kLocalHeaderSize > begin) {
      return "an entry's data starts inside its local header";
    }
    extents.emplace_back(e.local_header_offset, begin + e.compressed.size());
  }
  // Once sorted by start, any overlap shows between neighbours as a start before the previous end:
  // (0,40) then (30,60) fails because 30 < 40, while touching extents (0,40) and (40,60) pass.
  std::ranges::sort(extents);
  for (std::size_t k = 1; k < extents.size(); ++k) {
    if (extents[k].first < extents[k - 1].second) return "two entries share bytes";
  }
  return "";
}

// Accepts only relative names made of '/'-separated segments that are non-empty and not "." or
// "..", with no backslash, ending in '/' exactly when is_dir; "d/a.txt" passes as a file, "d//a"
// and "../a" fail.
bool is_normal_name(std::string_view name, bool is_dir) {
  if (name.empty() || name.front() == '/' || name.find('\\') != std::string_view::npos) {
    return false;
  }
  if (is_dir != (name.back() == '/')) return false;
  // The directory's trailing slash is dropped so that it does not count as an empty last segment.
  if (is_dir) name.remove_suffix(1);
  // The loop runs while start <= size, so a trailing separator yields a final empty segment and
  // fails; a find that returns npos is clamped to size by min.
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
  // The archive is written to an anonymous memory-backed file, which owned closes on every return
  // path.
  const int fd = ::memfd_create("zip", MFD_CLOEXEC);
  if (fd < 0) return std::nullopt;
  platform::FileDescriptor owned(fd);
  {
    // The writer lives only in this block, so it is gone before the file's size and bytes are
    // taken.
    zip::ZipWriter writer(fd);
    broke = fill(writer);
    // A message from fill ends the check at once, without finishing the archive.
    if (!broke.empty()) return std::nullopt;
    if (!writer.finish()) {
      broke = "the writer could not finish";
      return std::nullopt;
    }
  }
  // Seeking to the end gives the size, the second seek rewinds for the single read, and a short
  // read counts as failure.
  const off_t size = ::lseek(fd, 0, SEEK_END);
  if (size < 0 || ::lseek(fd, 0, SEEK_SET) != 0) return std::nullopt;
  ByteVector bytes(static_cast<std::size_t>(size));
  if (::read(fd, bytes.data(), bytes.size()) != size) return std::nullopt;
  return bytes;
}

// Compares name, data, metadata and index in that order and reports only the first difference; an
// empty result means all four agree.
std::string describe_difference(const JarInfo& got, const JarInfo& expected) {
  if (got.filename != expected.filename) return "a name changed: " + got.filename;
  if (got.data != expected.data) return "data changed in " + got.filename;
  if (got.metadata != expected.metadata) return "metadata changed in " + got.filename;
  if (got.original_index != expected.original_index) return "an index changed";
  return "";
}

// Every entry of a readable archive copied raw reads back as it was: name, data, metadata.
std::string check_raw_copies(const zip::ZipArchive& archive, const std::vector<JarInfo>& infos) {
  // expected is filled inside the writer callback, so it lines up with the entries the writer
  // actually kept.
  std::vector<JarInfo> expected;
  std::string broke;
  const auto bytes = written_archive(
      [&](zip::ZipWriter& writer) -> std::string {
        for (std::size_t i = 0; i < infos.size(); ++i) {
          // infos and the archive's entries are walked by the same index, which needs them to
          // share length and order; check_zip_reader compares the lengths before calling.
          const zip::ZipEntry& entry = archive.entries()[i];
          if (!writer.copy_raw(entry.name, zip::raw_entry_of(entry))) continue;  // a repeated name
          expected.push_back(infos[i]);
          // Indices are renumbered because skipped entries shift later ones down: copies of
          // entries 0 and 2, with 1 skipped, expect indices 0 and 1.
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
  auto back = read_archive_entries(*copied, [] { return true; });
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
  // A cursor that never fails: reads past the end give 0 or an empty vector, so record() always
  // returns, even on exhausted input.
  explicit RecordSource(Bytes input) : input_(input) {}
  bool more() const { return at_ < input_.size(); }
  std::uint8_t byte() { return at_ < input_.size() ? input_[at_++] : 0; }
  std::uint16_t u16() { return static_cast<std::uint16_t>(byte() | (byte() << 8)); }
  ByteVector bytes(std::size_t n) {
    // n is clamped to what remains; at_ never passes input_.size(), so the subtraction cannot
    // wrap.
    n = std::min(n, input_.size() - at_);
    ByteVector out(input_.begin() + at_, input_.begin() + at_ + n);
    at_ += n;
    return out;
  }

  // Reads a flags byte, a name length (mod 24) and name, a data length and data, two-byte date and
  // time, a system byte, then optional fields. Flag bits: 1 directory, 2 deflated, 4 a two-byte
  // mode (shifted left 4 when 32 is set), 8 a comment under 8 bytes, 16 extra data under 16 bytes.
  // Bytes 05 02 'a' 'b' 01 'z' give a directory "ab" holding "z", with a mode read after the
  // system byte.
  JarInfo record() {
    JarInfo info;
    const std::uint8_t flags = byte();
    JarEntryMetadata& m = info.metadata;
    m.is_dir = (flags & 1) != 0;
    m.compression_method = (flags & 2) ? CompressionMethod::Deflated : CompressionMethod::Stored;
    for (const std::uint8_t c : bytes(byte() % 24)) {
      // Names as Python gives them: UTF-8, here ASCII with the separators likely.
      constexpr char kLetters[] = "ab./\\.c";
      // Control bytes map through kLetters by c % 8 and bytes of 0x80 and above become 'x', so
      // every name character is ASCII.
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

// What reading back gives for a record that the writer took.
JarInfo as_read_back(const JarInfo& record, std::size_t index) {
  JarInfo out = record;
  JarEntryMetadata& m = out.metadata;
  const bool written_as_dir = record.metadata.is_dir;
  std::string name = archive_name(record.filename);
  if (written_as_dir && !name.ends_with('/')) name += '/';
  // is_dir is re-derived from the final name, so a directory record always reads back as a
  // directory.
  m.is_dir = name.ends_with('/');
  auto normalized = normalize_filename(name, m.is_dir);
  // A name that will not normalise is kept with a "(refused) " prefix instead of being dropped.
  out.filename = normalized ? *normalized : "(refused) " + name;
  const DosTimestamp stamp = valid_or_no_timestamp({m.dos_date, m.dos_time});
  m.dos_date = stamp.date;
  m.dos_time = stamp.time;
  m.system = kUnspecifiedSystem;
  // Only the permission bits of a given mode survive; without a mode, directories expect 0755 and
  // files 0644. A given mode 0100644 keeps 0644 and then gains the regular-file type.
  const std::uint32_t permissions = record.metadata.unix_mode ? *record.metadata.unix_mode & 0777
                                    : written_as_dir          ? 0755
                                                              : 0644;
  m.unix_mode = (written_as_dir ? zip::kUnixDirectory : zip::kUnixRegularFile) | permissions;
  if (written_as_dir) m.compression_method = CompressionMethod::Stored;
  // Uses the re-derived is_dir, so a record whose folded name ends in '/' also loses its data.
  if (m.is_dir) out.data.clear();
  out.original_index = index;
  return out;
}

// Records from the input written through write_entry read back as written: names folded and
// normalised, timestamps made valid, modes typed, everything else as given. Records the rewrite
// refuses (names that escape, a file's name ending in a slash, comments not UTF-8, extra data
// cut short, repeated names) are left out.
std::string check_written_records(Bytes input) {
  RecordSource source(input);
  std::vector<JarInfo> expected;
  std::string broke;
  const auto bytes = written_archive(
      [&](zip::ZipWriter& writer) -> std::string {
        while (source.more()) {
          const JarInfo record = source.record();
          const std::string name = archive_name(record.filename);
          // Records whose names will not normalise, or fold to nothing, are skipped before the
          // writer sees them, so they never enter expected.
          if (!normalize_filename(record.filename, record.metadata.is_dir) || name.empty())
            continue;
          const std::size_t before = writer.entry_count();
          // A refused write must leave the entry count as it was; a partly written entry would
          // shift every later one.
          if (!write_entry(writer, record, nullptr, {})) {
            if (writer.entry_count() != before) return "a refused record was written";
            continue;
          }
          // expected.size() before the push is the record's position among those written, used as
          // the index it should read back with.
          expected.push_back(as_read_back(record, expected.size()));
        }
        return "";
      },
      broke);
  if (!bytes) return broke;
  auto archive = zip::ZipArchive::open(*bytes);
  if (!archive) return "what the writer wrote does not open: " + archive.error().text();
  auto back = read_archive_entries(*archive, [] { return true; });
  if (!back) return "what the writer wrote does not read: " + back.error().text();
  if (back->size() != expected.size()) return "a written record was lost or added";
  for (std::size_t i = 0; i < expected.size(); ++i) {
    if (std::string d = describe_difference((*back)[i], expected[i]); !d.empty()) return d;
  }
  return "";
}

// Memory-backed when the machine has it, so that flushing to stable storage costs nothing.
std::filesystem::path scratch_base() {
  // Both filesystem queries report through ec instead of throwing.
  std::error_code ec;
  return std::filesystem::is_directory("/dev/shm", ec) ? "/dev/shm"
                                                       : std::filesystem::temp_directory_path(ec);
}

std::set<std::string> names_in(const std::string& directory) {
  std::set<std::string> out;
  std::error_code ec;
  // A directory that cannot be listed gives an empty set rather than an exception.
  for (const auto& e : std::filesystem::directory_iterator(directory, ec)) {
    out.insert(e.path().filename().string());
  }
  return out;
}

// The whole file, or nothing when it cannot be read (absent, say).
std::optional<ByteVector> file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // Callers compare these optionals, so an absent file before and after counts as unchanged.
  if (!in) return std::nullopt;
  return ByteVector(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Flips the class's final bit, or fails every class.
class FuzzTransform final : public transform::ApplyClassTransform {
 public:
  explicit FuzzTransform(bool fails) : fails_(fails) {}
  transform::ApplyResult apply(model::ClassModel& model) const override {
    // With fails_ set, every class is refused, which drives a rewrite down its failure paths.
    if (fails_) return std::unexpected(writer_invariant("the transform refuses every class"));
    model.access_flags ^= 0x0010;
    return {};
  }

 private:
  bool fails_;
};

// A small class to write as an entry; `damage` (when not 0) xors into one of its bytes.
ByteVector small_class(std::uint8_t damage, std::uint8_t where) {
  // A minimal class p/C with java/lang/Object as its superclass, lowered with debug info and
  // frames preserved.
  model::ClassModel c;
  c.name = "p/C";
  c.super_name = "java/lang/Object";
  c.version = {52, 0};
  c.access_flags = 0x0021;
  auto bytes = lower::lower_class_bytes(c, model::DebugInfoPolicy::Preserve,
                                        model::FrameComputationMode::Preserve);
  // An empty vector when lowering fails.
  if (!bytes) return {};
  // where wraps modulo the class's length, so any byte can be damaged: where 300 on a 200-byte
  // class hits byte 100.
  if (damage != 0) (*bytes)[where % bytes->size()] ^= damage;
  return std::move(*bytes);
}

// What a class entry holds after a rewrite that relowers classes; nothing when it cannot lift.
std::optional<ByteVector> relowered(Bytes data, const transform::ApplyClassTransform* transform,
                                    const RewriteOptions& options) {
  auto model = model::ClassModel::from_bytes(data);
  // Fails when the bytes do not lift or the transform returns an error; lowering then uses the
  // options given to the rewrite.
  if (!model || (transform != nullptr && !transform->apply(*model))) return std::nullopt;
  auto bytes = lower::lower_class_bytes(*model, options.debug_info, options.frame_mode);
  return bytes ? std::optional(std::move(*bytes)) : std::nullopt;
}

// The filter every record passes before it is written or planned: the name must normalise and must
// not fold to an empty name.
bool writable_name(const std::string& filename, bool is_dir) {
  return normalize_filename(filename, is_dir) && !archive_name(filename).empty();
}

// The source archive for a rewrite: up to seven records, as write_entry takes them.
std::string write_source(RecordSource& source, const std::string& path) {
  // O_EXCL makes the open fail if the path already exists, so the source is always written fresh.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return "the source could not be made";
  platform::FileDescriptor owned(fd);
  zip::ZipWriter writer(fd);
  // Between 0 and 7 records, stopping early when the input runs out; a record the writer refuses
  // is simply left out of the source.
  for (std::size_t n = source.byte() % 8; n > 0 && source.more(); --n) {
    const JarInfo record = source.record();
    if (writable_name(record.filename, record.metadata.is_dir)) {
      (void)write_entry(writer, record, nullptr, {});
    }
  }
  return writer.finish() ? "" : "the source could not be finished";
}

// The entries a rewrite is asked to write, and what each reads back as when it succeeds.
struct RewritePlan {
  // Parallel to expected: entry i is predicted by expected[i].
  std::vector<JarInfo> entries;
  std::vector<std::optional<JarInfo>> expected;  // nothing: a class that cannot be relowered
  // No entry the rewrite must refuse: every index in the source, every class relowered,
  // every record's options valid, no name twice.
  bool clean = true;
  // Names as written, directories with their trailing slash, used to catch a name given twice.
  std::set<std::string> names;
};

// Builds at most 12 entries. The low two bits of each op choose the kind: 0 or 1 take a source
// record (1 also edits date, comment, extra data and file data), 3 makes a small class, and 2
// takes a fresh record, as do 0 and 1 when there are no sources.
RewritePlan plan_rewrite(RecordSource& source, const std::vector<JarInfo>& sources,
                         const transform::ApplyClassTransform* transform,
                         const RewriteOptions& options) {
  RewritePlan plan;
  while (source.more() && plan.entries.size() < 12) {
    const std::uint8_t op = source.byte();
    JarInfo info;
    if (op % 4 <= 1 && !sources.empty()) {
      // A source record as read, under its own name or another of the same kind, as it is or
      // edited; now and then an index past the source's entries.
      const std::size_t k = source.byte() % (sources.size() + 1);
      info = sources[std::min(k, sources.size() - 1)];
      if (k == sources.size()) {
        info.original_index = k;  // copied raw, from nowhere
        info.metadata.comment.clear();
        info.metadata.extra_data.clear();
      }
      if (op & 0x10) {
        // The new name comes from a whole record whose other fields are discarded; stripping
        // slashes, then adding one back for directories, keeps the entry's kind.
        std::string name = archive_name(source.record().filename);
        while (name.ends_with('/')) name.pop_back();
        info.filename = info.metadata.is_dir ? name + "/" : name;
      }
      if (op % 4 == 1) {
        const JarInfo edits = source.record();
        info.metadata.dos_date = edits.metadata.dos_date;
        info.metadata.comment = edits.metadata.comment;
        info.metadata.extra_data = edits.metadata.extra_data;
        // Directories keep their empty data.
        if (!info.metadata.is_dir) info.data = edits.data;
      }
    } else if (op % 4 == 3) {
      // op >> 2 numbers the class, giving p/C0.class to p/C63.class, so two ops with equal upper
      // bits collide.
      info.filename = "p/C" + std::to_string(op >> 2) + ".class";
      const std::uint8_t damage = source.byte();
      // Only a non-zero damage byte that is a multiple of 4 is applied, so most classes stay
      // intact.
      info.data = small_class(damage % 4 == 0 ? damage : 0, source.byte());
      info.metadata.compression_method =
          (op & 0x40) ? CompressionMethod::Deflated : CompressionMethod::Stored;
    } else {
      info = source.record();
    }
    if (!writable_name(info.filename, info.metadata.is_dir)) continue;
    const std::size_t at = plan.entries.size();
    std::optional<JarInfo> expected;
    // A raw copy is predicted as the source entry under its new normalised name; an index past the
    // sources leaves expected empty.
    if (copies_raw(info, transform, options)) {
      if (*info.original_index < sources.size()) {
        expected = sources[*info.original_index];
        expected->filename = *normalize_filename(archive_name(info.filename), info.metadata.is_dir);
        expected->metadata.extra_data.clear();  // the writer makes its ZIP64 record anew
        // at is the position the entry will read back at.
        expected->original_index = at;
      }
    } else {
      expected = as_read_back(info, at);
      // A class entry is predicted relowered only when a transform or non-default options apply; a
      // failed relowering leaves expected empty, marking an entry the rewrite must refuse.
      if (!info.metadata.is_dir && info.filename.ends_with(".class") &&
          (transform != nullptr || !options.at_defaults())) {
        auto data = relowered(info.data, transform, options);
        if (data) expected->data = std::move(*data);
        if (!data) expected.reset();
      }
    }
    // The name as written: a directory's gets its slash.
    std::string written_name = archive_name(info.filename);
    if (info.metadata.is_dir && !written_name.ends_with('/')) written_name += '/';
    // insert's second member is false when the name was already planned.
    const bool fresh_name = plan.names.insert(std::move(written_name)).second;
    // A single entry the rewrite may refuse makes the whole plan unclean; a clean plan must
    // succeed.
    plan.clean = plan.clean && expected && fresh_name && check_name(info).has_value() &&
                 (copies_raw(info, transform, options) || file_options(info).has_value());
    plan.entries.push_back(std::move(info));
    plan.expected.push_back(std::move(expected));
  }
  return plan;
}

// How a rewrite that succeeded differs from its plan: the JarFile, the output, the directory.
std::string check_rewritten(const JarFile& jar, const std::string& output, const RewritePlan& plan,
                            const std::set<std::string>& before) {
  if (jar.path != output) return "the rewritten JarFile does not name the output";
  auto back = read_archive_entries(output, [] { return true; });
  if (!back) return "the rewritten output does not read: " + back.error().text();
  // After success the JarFile must hold exactly what the output holds.
  if (*back != jar.entries) return "the JarFile's entries are not what the output holds";
  if (back->size() != plan.expected.size()) return "a rewritten entry was lost or added";
  for (std::size_t i = 0; i < back->size(); ++i) {
    // An empty expectation means the rewrite should have refused, so its success fails the check.
    if (!plan.expected[i]) return "a class that cannot be relowered was written";
    JarInfo got = (*back)[i];
    // When no extra data is expected, whatever the writer added, such as its ZIP64 record, is
    // ignored.
    if (plan.expected[i]->metadata.extra_data.empty()) got.metadata.extra_data.clear();
    if (std::string d = describe_difference(got, *plan.expected[i]); !d.empty()) return d;
  }
  // Any new name in the output's directory, apart from the output itself, is a leftover such as a
  // temporary file.
  std::set<std::string> after = names_in(std::filesystem::path(output).parent_path().string());
  after.erase(std::filesystem::path(output).filename().string());
  for (const std::string& name : before) after.erase(name);
  return after.empty() ? "" : "a rewrite that succeeded left " + *after.begin();
}

}  // namespace

std::string check_zip_reader(Bytes input) {
  // The input is first used as records for the writer check, then as an archive in its own right.
  if (std::string broke = check_written_records(input); !broke.empty()) return broke;
  auto archive = zip::ZipArchive::open(ByteVector(input.begin(), input.end()));
  if (!archive) {
    // Refusing the archive is accepted only with a ZipError; any other error kind fails the check.
    return std::holds_alternative<ZipError>(archive.error().value)
               ? ""
               : "opening failed with an error other than a ZIP error";
  }
  if (std::string broke = check_extents(*archive); !broke.empty()) return broke;
  const auto infos = read_archive_entries(*archive, [] { return true; });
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
    // Content whose CRC-32 does not match the entry must never reach the caller.
    if (crc32_of(info.data) != entry.crc32) return "content read despite a CRC-32 mismatch";
    // Bounds the inflated size by what the compressed size can yield.
    if (info.data.size() > largest_inflated_size(entry.compressed.size())) {
      return "content larger than its compressed size can yield";
    }
  }
  return check_raw_copies(*archive, *infos);
}

std::string check_archive_rewrite(Bytes input) {
  const TempDir dir(scratch_base());
  // Passes without checking when no scratch directory could be made.
  if (dir.path().empty()) return {};
  const auto file = [&](std::string_view name) { return (dir.path() / name).string(); };
  RecordSource source(input);
  // Flags: 1 rewrites in place, 2 puts a file at the output beforehand, 4 applies the transform, 8
  // makes that transform fail, 16 strips debug info.
  const std::uint8_t flags = source.byte();
  const std::string source_path = file("source.jar");
  if (std::string broke = write_source(source, source_path); !broke.empty()) return broke;
  auto sources = read_archive_entries(source_path, [] { return true; });
  if (!sources) return "the source written does not read: " + sources.error().text();

  const bool in_place = (flags & 1) != 0;
  // out/put.jar lies in a subdirectory that is created only when flag 2 asks for an existing
  // output.
  const std::string output = in_place ? source_path : file("out/put.jar");
  if (!in_place && (flags & 2)) {
    std::filesystem::create_directories(file("out"));
    std::ofstream(output, std::ios::binary) << "what was there before";
  }
  const FuzzTransform transform((flags & 8) != 0);
  const transform::ApplyClassTransform* applied = (flags & 4) ? &transform : nullptr;
  RewriteOptions options;
  if (flags & 16) options.debug_info = model::DebugInfoPolicy::Strip;

  const RewritePlan plan = plan_rewrite(source, *sources, applied, options);
  // Copies of the JarFile, of both files and of the directory listing are taken before the
  // rewrite, so any change can be detected afterwards.
  JarFile jar{source_path, plan.entries};
  const JarFile before_jar = jar;
  const auto source_before = file_bytes(source_path);
  const auto output_before = file_bytes(output);
  const std::string output_dir = std::filesystem::path(output).parent_path().string();
  const std::set<std::string> names_before = names_in(output_dir);

  // std::nullopt asks for an in-place rewrite.
  const auto written = jar.rewrite(in_place ? std::nullopt : std::optional(output), applied,
                                   options, [] { return true; });
  if (written) {
    if (*written != output) return "the rewrite returned another path than its output";
    if (!in_place && file_bytes(source_path) != source_before)
      return "the rewrite changed its source";
    return check_rewritten(jar, output, plan, names_before);
  }
  // A plan with nothing to refuse must not fail.
  if (plan.clean)
    return "a rewrite of entries it has no reason to refuse failed: " + written.error().text();
  // A failure must leave the JarFile, both files and the directory as they were.
  if (jar != before_jar) return "a failed rewrite changed the JarFile";
  if (file_bytes(source_path) != source_before) return "a failed rewrite changed its source";
  if (file_bytes(output) != output_before) return "a failed rewrite changed its output";
  // Not even the temporary file stays.
  std::set<std::string> added = names_in(output_dir);
  for (const std::string& name : names_before) added.erase(name);
  return added.empty() ? "" : "a failed rewrite left " + *added.begin();
}

ByteVector archive_rewrite_record(std::uint8_t flags, std::string_view name,
                                  std::string_view data) {
  // Encodes one record in the layout RecordSource::record reads; the name must be under 24 bytes
  // and the data under 256, since each length is one byte and the name's is taken mod 24.
  std::string out;
  out += static_cast<char>(flags);
  out += static_cast<char>(name.size());
  out += name;
  out += static_cast<char>(data.size());
  out += data;
  out += std::string_view("\x21\x58\x00\x60\x03", 5);  // 2024-01-01 12:00:00, Unix
  // Optional fields follow in the order record() reads them: a two-byte mode for flag 4, then a
  // length-prefixed comment for flag 8, then length-prefixed extra data for flag 16.
  if (flags & 4) out += "\xA4\x01";
  if (flags & 8) out += "\x02ok";
  if (flags & 16) out += std::string_view("\x06\xFE\xCA\x02\x00xy", 7);
  return ByteVector(out.begin(), out.end());
}

ByteVector archive_rewrite_input(std::uint8_t flags, const std::vector<ByteVector>& plan) {
  // The flags byte is read by check_archive_rewrite; the 3 makes write_source read three records:
  // a directory with a mode, a file with a comment and a deflated file with extra data.
  ByteVector input = {flags, 3};
  for (const ByteVector& part :
       {archive_rewrite_record(1 | 4, "d/", ""), archive_rewrite_record(8, "d/a.txt", "hello"),
        archive_rewrite_record(2 | 16, "d/b.bin", "abcabcabcabc")}) {
    input.insert(input.end(), part.begin(), part.end());
  }
  // The plan's parts follow the source records and are read by plan_rewrite.
  for (const ByteVector& part : plan) input.insert(input.end(), part.begin(), part.end());
  return input;
}

}  // namespace quorvane::test
