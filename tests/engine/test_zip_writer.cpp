// The ZIP writer judged by outside readers: Info-ZIP's unzip and zipinfo, Python's zipfile and
// the JDK's jar read back what it wrote (methods, CRC-32, sizes, timestamps, hosts, attributes,
// comments, extra fields); its refusals, ZIP64 by entry count, offset and size, raw copies of
// entries that zip made, and archives closed off after a refusal or a failed write.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>
#include <vector>

#include "engine/archive/zip_text.hpp"
#include "engine/archive/zip_writer.hpp"
#include "tests/engine/support/zip_tools.hpp"
#include "tests/support/corpus.hpp"
#include "tests/support/temp_dir.hpp"

namespace quorvane::engine::archive::zip {
namespace {

namespace fs = std::filesystem;
using quorvane::test::capture;
using quorvane::test::quoted;
using quorvane::test::TempDir;

// Packs a calendar date into the 16-bit DOS date format: years since 1980 in bits 9 to 15, the
// month in bits 5 to 8 and the day in bits 0 to 4. For example, 2021-06-15 gives (41 << 9) | (6 <<
// 5) | 15 = 20992 + 192 + 15 = 21199. Nothing is range-checked, so a month of 13 passes through.
// The writer test relies on that to build an impossible date.
constexpr std::uint16_t dos_date(unsigned year, unsigned month, unsigned day) {
  return static_cast<std::uint16_t>(((year - 1980) << 9) | (month << 5) | day);
}
// Packs a time into the 16-bit DOS time format: the hour in bits 11 to 15, the minute in bits 5 to
// 10, and the seconds halved in bits 0 to 4, because DOS time only has two-second steps. For
// example, 13:45:30 gives 26624 + 1440 + 15 = 28079. An odd number of seconds loses one second.
constexpr std::uint16_t dos_time(unsigned hour, unsigned minute, unsigned seconds) {
  return static_cast<std::uint16_t>((hour << 11) | (minute << 5) | (seconds / 2));
}

// Renders each byte as two lowercase hex digits, high nibble first, so "\x01\xff" becomes "01ff".
// This matches Python's bytes.hex() in the kDescribe output, so expected lines can be built from
// plain strings.
std::string hex(std::string_view text) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : text) {
    // The char is read as unsigned, so shifting a byte at or above 0x80 cannot index the table
    // with a negative value.
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

// Bytes that do not compress, the same at every run.
std::string noise(std::size_t size, std::uint32_t seed) {
  // The output is sized up front and every byte is overwritten, so the result is exactly `size`
  // bytes long.
  std::string out(size, '\0');
  for (char& c : out) {
    // A linear congruential step. Unsigned arithmetic wraps modulo 2^32, so the same seed always
    // yields the same sequence.
    seed = seed * 1664525u + 1013904223u;
    // Only the top 8 bits of the state are kept, because the low bits of a power-of-two-modulus
    // generator repeat with short periods and would compress.
    c = static_cast<char>(seed >> 24);
  }
  return out;
}

// O_TRUNC makes every run start from an empty file, whatever an earlier run left. O_CLOEXEC keeps
// the descriptor out of the shell commands that the tests spawn. A failed open passes -1 on, which
// makes the lseek assertion in write_archive fail.
platform::FileDescriptor open_output(const fs::path& path) {
  return platform::FileDescriptor(
      ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
}

// Writes an archive at `path`, from file position `start` on, through `fill`, then finishes it.
void write_archive(const fs::path& path, const std::function<void(ZipWriter&)>& fill,
                   off_t start = 0) {
  auto fd = open_output(path);
  // Seeking past the end leaves the bytes before `start` as a hole. A nonzero start places the
  // archive at that file position.
  ASSERT_EQ(::lseek(fd.get(), start, SEEK_SET), start);
  ZipWriter writer(fd.get());
  // An ASSERT inside `fill` or in this helper returns only from that function, not from the
  // calling test. The test then goes on to check whatever file was left.
  fill(writer);
  ASSERT_TRUE(writer.finish());
}

// Every entry as Python's zipfile sees it, one line each; reading checks each CRC-32.
constexpr const char* kDescribe = R"(
import sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as z:
    for i in z.infolist():
        d = z.read(i)
        print(f"{i.filename}|m={i.compress_type}|f={i.flag_bits:#x}|t={i.date_time}"
              f"|h={i.create_system}|v={i.create_version}/{i.extract_version}"
              f"|a={i.external_attr:#x}|c={i.comment.hex()}|x={i.extra.hex()}"
              f"|n={i.file_size}|d={d.hex()}")
)";

// Splits on '\n' without keeping the separators. A trailing newline adds no empty last element,
// because the loop stops once `at` reaches the size. For example, "a\nb\n" gives {"a", "b"}, and
// empty text gives an empty vector. Blank lines in the middle stay as empty strings.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    // A last line without '\n' still counts, up to the end of the text.
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return lines;
}

// A nonzero exit is recorded as a failure, but whatever was printed is still returned, so the
// caller's comparison shows the partial output.
std::vector<std::string> describe(const fs::path& dir, const fs::path& archive) {
  const auto described = quorvane::test::run_python(dir, kDescribe, quoted(archive));
  EXPECT_EQ(described.status, 0) << described.output;
  return lines_of(described.output);
}

// Names, offsets and sizes from the central directory alone, the data left unread.
constexpr const char* kList = R"(
import sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as z:
    infos = z.infolist()
    print(len(infos))
    for i in infos if len(infos) <= 3 else infos[:2] + infos[-1:]:
        print(f"{i.filename} at={i.header_offset} n={i.file_size} z={i.compress_size}"
              f" v={i.extract_version}")
)";

// zipinfo -v's section on each entry, runs of spaces squeezed to one.
std::vector<std::string> zipinfo_sections(const fs::path& archive) {
  const auto result = capture("zipinfo -v " + quoted(archive));
  std::string squeezed;
  for (char c : result.output) {
    // A space is kept only when the previous kept character is not a space. This collapses
    // zipinfo's column padding, so expected phrases can use single spaces.
    if (c != ' ' || squeezed.empty() || squeezed.back() != ' ') squeezed += c;
  }
  std::vector<std::string> sections;
  const std::string marker = "Central directory entry #";
  // Text before the first marker, the archive-wide header, is dropped. The last section runs to
  // the end of the output, because `next` is npos and substr then takes the rest. Sections are
  // indexed from 0 in central directory order.
  for (std::size_t at = squeezed.find(marker); at != std::string::npos;) {
    const std::size_t next = squeezed.find(marker, at + 1);
    sections.push_back(squeezed.substr(at, next - at));
    at = next;
  }
  return sections;
}

// `unzip -t` decompresses every entry and checks its CRC-32. Passing requires both a zero exit and
// the success phrase.
void expect_unzip_accepts(const fs::path& archive, const std::string& password = "") {
  // -P is added only for a nonempty password, as the encrypted raw copies need.
  const std::string option = password.empty() ? "" : " -P " + password;
  const auto tested = capture("unzip -t" + option + " " + quoted(archive));
  EXPECT_EQ(tested.status, 0) << tested.output;
  EXPECT_NE(tested.output.find("No errors detected"), std::string::npos) << tested.output;
}

TEST(ZipWriter, OutsideReadersSeeWhatItWrote) {
  QV_REQUIRE_TOOL("unzip");
  QV_REQUIRE_TOOL("zipinfo");
  QV_REQUIRE_TOOL("python3");
  TempDir dir;
  const fs::path archive = dir.path() / "out.zip";
  const std::string manifest = "Manifest-Version: 1.0\r\n";
  const std::string big = noise(300'000, 7);
  write_archive(archive, [&](ZipWriter& writer) {
    // A directory with default options. Its expected line shows it stored with mode 040755 (0x41ed
    // in the high half of the external attributes).
    ASSERT_TRUE(writer.add_directory("META-INF", {}));

    EntryOptions options;
    options.modified = {dos_date(2021, 6, 15), dos_time(13, 45, 30)};
    // In the expected line, mode 0600 appears as 0x8180 in the high 16 bits of the external
    // attributes, that is 0100600: a regular file plus the permissions.
    options.permissions = 0600;
    options.comment = "the manifest";
    ASSERT_TRUE(writer.add_file("META-INF/MANIFEST.MF", options, as_bytes(manifest)));

    EntryOptions dos;
    // Stored entries need version 1.0 to extract (v=45/10), whereas deflated entries need 2.0.
    // Under the MS-DOS host, 0444 has no write bits, so the low byte carries the DOS read-only
    // flag: a=0x81240001.
    dos.method = kMethodStored;
    dos.host = kHostMsDos;
    dos.permissions = 0444;
    ASSERT_TRUE(writer.add_file("a/stored.txt", dos, as_bytes("stored bytes")));

    EntryOptions unspecified;
    // A host byte outside the named constants is written as given. zipinfo then reports it as
    // unknown (255).
    unspecified.host = 255;
    // This is the only name with non-ASCII bytes, and the only expected line with flag 0x800 (bit
    // 11, the UTF-8 name flag).
    ASSERT_TRUE(writer.add_file("ünïcode.txt", unspecified, as_bytes("utf-8 name")));

    EntryOptions bad_time;
    bad_time.method = kMethodStored;
    // An impossible date reads back as 1980-01-01 00:00:00, the same value as entries that set no
    // time at all.
    bad_time.modified = {dos_date(2021, 13, 1), 0};
    ASSERT_TRUE(writer.add_file("bad-time.txt", bad_time, as_bytes("x")));

    EntryOptions extra;
    // Each extra record is written as a little-endian ID, a little-endian length, then the data.
    // That gives 6666 0400 01020304 here, and 7777 0000 for the empty one added next.
    ASSERT_TRUE(extra.add_extra_field(0x6666, as_bytes("\x01\x02\x03\x04")));
    ASSERT_TRUE(extra.add_extra_field(0x7777, {}));
    ASSERT_TRUE(writer.add_file("extra.bin", extra, as_bytes("extra")));

    // Even zero bytes get method 8 (deflate), with a size of 0 and empty data.
    ASSERT_TRUE(writer.add_file("empty.txt", {}, {}));
    // 300,000 noise bytes do not compress, yet the entry keeps method 8. It is also large enough
    // to cross any small internal buffer.
    ASSERT_TRUE(writer.add_file("big.bin", {}, as_bytes(big)));
  });

  expect_unzip_accepts(archive);

  // The suffix shared by default entries: the 1980 epoch, host 3 (Unix) and made-by version 45.
  // Only the extract version that follows differs: 20 for deflated files and directories, 10 for
  // stored files.
  const std::string start = "|t=(1980, 1, 1, 0, 0, 0)|h=3|v=45/";
  const std::vector<std::string> expected = {
      "META-INF/|m=0|f=0x0" + start + "20|a=0x41ed0000|c=|x=|n=0|d=",
      "META-INF/MANIFEST.MF|m=8|f=0x0|t=(2021, 6, 15, 13, 45, 30)|h=3|v=45/20|a=0x81800000|c=" +
          hex("the manifest") + "|x=|n=23|d=" + hex(manifest),
      "a/stored.txt|m=0|f=0x0|t=(1980, 1, 1, 0, 0, 0)|h=0|v=45/10|a=0x81240001|c=|x=|n=12|d=" +
          hex("stored bytes"),
      "ünïcode.txt|m=8|f=0x800|t=(1980, 1, 1, 0, 0, 0)|h=255|v=45/20|a=0x81a40000|c=|x=|n=10|d=" +
          hex("utf-8 name"),
      "bad-time.txt|m=0|f=0x0" + start + "10|a=0x81a40000|c=|x=|n=1|d=" + hex("x"),
      "extra.bin|m=8|f=0x0" + start +
          "20|a=0x81a40000|c=|x=666604000102030477770000|n=5|d=" + hex("extra"),
      "empty.txt|m=8|f=0x0" + start + "20|a=0x81a40000|c=|x=|n=0|d=",
      "big.bin|m=8|f=0x0" + start + "20|a=0x81a40000|c=|x=|n=300000|d=" + hex(big),
  };
  // Python reads each entry fully, so this also checks every CRC-32 and the order of the central
  // directory.
  EXPECT_EQ(describe(dir.path(), archive), expected);

  const auto sections = zipinfo_sections(archive);
  ASSERT_EQ(sections.size(), expected.size());
  // The numbers index `sections`: 1 is the manifest, 2 is a/stored.txt, 3 is the UTF-8 name, 4 is
  // bad-time.txt and 5 is extra.bin.
  const std::vector<std::pair<std::size_t, std::string>> shown = {
      {1, "compression method: deflated"},
      {1, "file last modified on (DOS date/time): 2021 Jun 15 13:45:30"},
      {1, "file system or operating system of origin: Unix"},
      {1, "version of encoding software: 4.5"},
      {1, "32-bit CRC value (hex): cd6652a9"},  // zlib's CRC-32 of the manifest
      {1, "uncompressed size: 23 bytes"},
      {1, "Unix file attributes (100600 octal): -rw-------"},
      {1, "the manifest"},
      {2, "compression method: none (stored)"},
      {2, "file system or operating system of origin: MS-DOS, OS/2 or NT FAT"},
      {2, "compressed size: 12 bytes"},
      {2, "MS-DOS file attributes (01 hex): read-only"},
      {3, "file system or operating system of origin: unknown (255)"},
      {4, "file last modified on (DOS date/time): 1980 Jan 1 00:00:00"},
      {5, "A subfield with ID 0x6666 (unknown) and 4 data bytes"},
  };
  for (const auto& [entry, text] : shown) {
    EXPECT_NE(sections[entry].find(text), std::string::npos)
        << "entry " << entry << " lacks \"" << text << "\":\n"
        << sections[entry];
  }

  // The jar check runs only when a JDK is found. Otherwise it is skipped without failing the test.
  if (const auto home = quorvane::test::find_java_home()) {
    const auto listed = capture(quoted(*home / "bin" / "jar") + " tf " + quoted(archive));
    EXPECT_EQ(listed.status, 0) << listed.output;
    EXPECT_EQ(lines_of(listed.output),
              (std::vector<std::string>{"META-INF/", "META-INF/MANIFEST.MF", "a/stored.txt",
                                        "ünïcode.txt", "bad-time.txt", "extra.bin", "empty.txt",
                                        "big.bin"}));
  }
}

TEST(ZipWriter, DirectoriesGetOneTrailingSlashAndTheirOwnModes) {
  QV_REQUIRE_TOOL("python3");
  TempDir dir;
  const fs::path archive = dir.path() / "dirs.zip";
  write_archive(archive, [&](ZipWriter& writer) {
    EntryOptions dos;
    dos.host = kHostMsDos;
    dos.permissions = 0555;
    // Method 99 is not a known method, yet add_directory accepts it; the expected line shows m=0.
    dos.method = 99;  // a directory is stored whatever the method says
    // A bare name gains one '/'. A name that already ends in '/' keeps just one. A name ending in
    // '\' gets no slash added, yet is still written with directory mode 040755.
    ASSERT_TRUE(writer.add_directory("plain", {}));
    ASSERT_TRUE(writer.add_directory("slashed/", {}));
    ASSERT_TRUE(writer.add_directory("back\\", {}));
    ASSERT_TRUE(writer.add_directory("dos", dos));
  });
  const std::string rest = "|t=(1980, 1, 1, 0, 0, 0)|h=3|v=45/20|a=0x41ed0000|c=|x=|n=0|d=";
  EXPECT_EQ(describe(dir.path(), archive),
            (std::vector<std::string>{
                "plain/|m=0|f=0x0" + rest, "slashed/|m=0|f=0x0" + rest, "back\\|m=0|f=0x0" + rest,
                "dos/|m=0|f=0x0|t=(1980, 1, 1, 0, 0, 0)|h=0|v=45/20|a=0x416d0011|c=|x=|n=0|d="}));
}

TEST(ZipWriter, RefusalsLeaveTheArchiveAsItWas) {
  QV_REQUIRE_TOOL("python3");
  TempDir dir;
  const fs::path archive = dir.path() / "refusals.zip";
  auto fd = open_output(archive);
  // Held in an optional so the writer can be destroyed before Python reads the file, while `fd`,
  // declared earlier, outlives it.
  std::optional<ZipWriter> writer(std::in_place, fd.get());
  ASSERT_TRUE(writer->add_file("a.txt", {}, as_bytes("a")));
  ASSERT_TRUE(writer->add_directory("d", {}));

  EntryOptions unknown_method;
  unknown_method.method = 12;
  EntryOptions long_comment;
  // 0x10000 is one more than a 16-bit length field can hold. The long name in the rows below uses
  // the same count.
  long_comment.comment.assign(0x10000, 'c');
  RawEntry raw;
  raw.compressed = as_bytes("a");
  struct Row {
    const char* what;
    std::function<ArchiveResult<void>()> action;
    std::string text;
  };
  // Each row must be refused with exactly this text. The listing at the end shows that none of
  // them added an entry. Duplicates are matched after a directory's slash is added, and across
  // copy_raw as well as add_file.
  const Row rows[] = {
      {"same file name", [&] { return writer->add_file("a.txt", {}, as_bytes("b")); },
       "invalid Zip archive: Duplicate filename: a.txt"},
      {"same directory without its slash", [&] { return writer->add_directory("d", {}); },
       "invalid Zip archive: Duplicate filename: d/"},
      {"raw copy under a written name", [&] { return writer->copy_raw("a.txt", raw); },
       "invalid Zip archive: Duplicate filename: a.txt"},
      {"method 12", [&] { return writer->add_file("m.txt", unknown_method, as_bytes("m")); },
       "unsupported Zip archive: Unsupported compression"},
      {"long name", [&] { return writer->add_file(std::string(0x10000, 'n'), {}, {}); },
       "invalid Zip archive: File name is longer than allowed"},
      {"long comment", [&] { return writer->add_file("c.txt", long_comment, {}); },
       "invalid Zip archive: Entry comment is longer than allowed"},
  };
  for (const Row& row : rows) {
    const auto got = row.action();
    ASSERT_FALSE(got) << row.what;
    EXPECT_EQ(got.error().text(), row.text) << row.what;
  }

  // Extra fields: 0xFFFF bytes in all is the most an entry takes.
  EntryOptions full;
  // A record costs 4 header bytes plus its data. 0xFFFF - 3 data bytes make 0x10000, one byte over
  // the limit.
  EXPECT_EQ(full.add_extra_field(0x6666, std::vector<std::uint8_t>(0xFFFF - 3)).error().text(),
            "invalid Zip archive: Extra data field would be longer than allowed");
  // 0xFFFF - 8 data bytes plus 4 header bytes leave exactly 4 bytes free. A 1-byte record needs 5
  // and is refused, while an empty record fits exactly. That brings the total to 0xFFFF, which
  // also shows the refused call added nothing.
  ASSERT_TRUE(full.add_extra_field(0x6666, std::vector<std::uint8_t>(0xFFFF - 8)));
  EXPECT_EQ(full.add_extra_field(0x6667, as_bytes("1")).error().text(),
            "invalid Zip archive: Extra data field would be longer than allowed");
  ASSERT_TRUE(full.add_extra_field(0x6667, {}));
  EXPECT_EQ(full.extra().size(), 0xFFFFu);
  EntryOptions zip64;
  // The ZIP64 ID is refused for custom fields, and the refusal leaves the options' extra data
  // empty.
  EXPECT_EQ(zip64.add_extra_field(kZip64ExtraId, {}).error().text(),
            "invalid Zip archive: Can't write a custom field using the ZIP64 ID");
  EXPECT_TRUE(zip64.extra().empty());
  // Here the offset is small, so no ZIP64 record is needed and the full 0xFFFF bytes of extra data
  // are accepted. Compare the same case at a 5 GiB offset below.
  ASSERT_TRUE(writer->add_file("full-extra.bin", full, as_bytes("f")));

  // After a successful finish, both adding and finishing again are refused with the same text.
  ASSERT_TRUE(writer->finish());
  EXPECT_EQ(writer->add_file("late.txt", {}, {}).error().text(),
            "invalid Zip archive: The archive is already finished");
  EXPECT_EQ(writer->finish().error().text(),
            "invalid Zip archive: The archive is already finished");
  writer.reset();

  const auto listed = quorvane::test::run_python(
      dir.path(),
      "import sys, zipfile\nprint([i.filename for i in zipfile.ZipFile(sys.argv[1]).infolist()])",
      quoted(archive));
  EXPECT_EQ(listed.output, "['a.txt', 'd/', 'full-extra.bin']\n");
}

TEST(ZipWriter, ManyEntriesTakeTheZip64EndRecords) {
  QV_REQUIRE_TOOL("unzip");
  QV_REQUIRE_TOOL("python3");
  TempDir dir;
  const fs::path archive = dir.path() / "many.zip";
  // 70,000 is more than the 65,535 entries that the 16-bit count fields of the classic end record
  // can hold.
  constexpr int kEntries = 70'000;
  write_archive(archive, [&](ZipWriter& writer) {
    EntryOptions stored;
    stored.method = kMethodStored;
    for (int i = 0; i < kEntries; ++i) {
      ASSERT_TRUE(writer.add_file("e/" + std::to_string(i), stored, as_bytes("x")));
    }
  });
  const auto bytes = quorvane::test::read_file(archive);
  // The classic end record is the last thing in the file. Its field at offset 10 is the total
  // entry count, here set to the ZIP64 marker value.
  const std::size_t end = bytes.size() - kEndOfCentralDirectorySize;
  EXPECT_EQ(get_u16(bytes, end + 10), kZip64Count);
  // The ZIP64 locator must sit immediately before the classic end record.
  EXPECT_EQ(get_u32(bytes, end - kZip64LocatorSize), kZip64LocatorSignature);

  const auto tested = capture("unzip -tqq " + quoted(archive));
  EXPECT_EQ(tested.status, 0) << tested.output;
  std::uint64_t last_at = 0;
  // Each stored entry takes a 30-byte local header, its name ("e/" plus the digits) and one data
  // byte, with no extra field or descriptor. For example, e/0 takes 30 + 3 + 1 = 34 bytes, so e/1
  // starts at 34. Summing the first 69,999 entries gives the offset of the last one.
  for (int i = 0; i < kEntries - 1; ++i) last_at += 30 + 2 + std::to_string(i).size() + 1;
  const auto listed = quorvane::test::run_python(dir.path(), kList, quoted(archive));
  // Each entry still needs only version 1.0: a large entry count alone does not raise the
  // per-entry version.
  EXPECT_EQ(listed.output, "70000\ne/0 at=0 n=1 z=1 v=10\ne/1 at=34 n=1 z=1 v=10\ne/69999 at=" +
                               std::to_string(last_at) + " n=1 z=1 v=10\n");
}

// The archive starts 5 GiB into a sparse file, so its offsets need ZIP64 records.
TEST(ZipWriter, OffsetsAndSizesPastFourGibTakeZip64Records) {
  QV_REQUIRE_TOOL("unzip");
  QV_REQUIRE_TOOL("python3");
  TempDir dir;
  // 5 << 30 = 5,368,709,120, past what a 32-bit offset can hold.
  constexpr off_t kStart = 5ll << 30;
  const fs::path far = dir.path() / "far.zip";
  write_archive(
      far,
      [&](ZipWriter& writer) {
        EntryOptions stored;
        stored.method = kMethodStored;
        ASSERT_TRUE(writer.add_file("far.txt", stored, as_bytes("far away")));
        ASSERT_TRUE(writer.add_directory("far-dir", {}));
        // A full extra field leaves no room for the ZIP64 record of the offset.
        EntryOptions full;
        // 0xFFFF - 4 data bytes plus the 4-byte header fill the 0xFFFF limit, leaving no room for
        // the offset record. The refusal adds nothing; the listing still shows two entries.
        ASSERT_TRUE(full.add_extra_field(0x6666, std::vector<std::uint8_t>(0xFFFF - 4)));
        EXPECT_EQ(writer.add_file("full.bin", full, {}).error().text(),
                  "invalid Zip archive: Extra data field would be longer than allowed");
      },
      kStart);
  expect_unzip_accepts(far);
  const auto listed = quorvane::test::run_python(dir.path(), kList, quoted(far));
  // far.txt takes 30 + 7 + 8 = 45 bytes, so far-dir/ starts at 5,368,709,165. This means far.txt's
  // local header carries no extra field. Both entries need version 4.5, because their central
  // records use ZIP64.
  EXPECT_EQ(listed.output,
            "2\nfar.txt at=5368709120 n=8 z=8 v=45\nfar-dir/ at=5368709165 n=0 z=0 v=45\n");

  // A raw entry that claims 6 GiB uncompressed: the sizes go to ZIP64 records in both headers.
  const fs::path large = dir.path() / "large.zip";
  write_archive(large, [&](ZipWriter& writer) {
    RawEntry entry;
    entry.compressed = as_bytes("not really 6 GiB");
    // 6 GiB is more than a 32-bit size can hold. The declared version 20 is raised to 45 in the
    // output.
    entry.uncompressed_size = 6ull << 30;
    entry.method = kMethodDeflated;
    entry.version_needed = 20;
    ASSERT_TRUE(writer.copy_raw("large.bin", entry));
  });
  const auto large_listed = quorvane::test::run_python(dir.path(), kList, quoted(large));
  EXPECT_EQ(large_listed.output, "1\nlarge.bin at=0 n=6442450944 z=16 v=45\n");
  const auto bytes = quorvane::test::read_file(large);
  EXPECT_EQ(get_u32(bytes, 18), kZip64Size);  // compressed size in the local header
  // Offset 22 of the local header holds the uncompressed size, which is also set to the marker.
  EXPECT_EQ(get_u32(bytes, 22), kZip64Size);
  // The extra field starts after the 30-byte fixed header and the 9-byte name. Past its 4-byte ID
  // and length come the uncompressed size, then the compressed size (16, the length of "not really
  // 6 GiB").
  EXPECT_EQ(get_u16(bytes, 30 + 9), kZip64ExtraId);
  EXPECT_EQ(get_u64(bytes, 30 + 9 + 4), 6ull << 30);
  EXPECT_EQ(get_u64(bytes, 30 + 9 + 12), 16u);
}

// Entries of archives that zip made, as the reader gives them, copied under new names: the same
// stored bytes and metadata (both judged by the tests' own reading of the bytes), the data
// descriptor gone unless the entry is encrypted, bit 11 for the new name.
TEST(ZipWriter, RawCopiesKeepTheStoredBytesAndMetadata) {
  QV_REQUIRE_TOOL("zip");
  QV_REQUIRE_TOOL("unzip");
  TempDir dir;
  std::string text;
  // Repetitive text, so the zip-made entries are really deflated.
  for (int i = 0; i < 3000; ++i) text += "line " + std::to_string(i) + "\n";
  {
    std::FILE* out = std::fopen((dir.path() / "text.txt").c_str(), "w");
    std::fputs(text.c_str(), out);
    std::fclose(out);
    out = std::fopen((dir.path() / "tiny").c_str(), "w");
    std::fputs("ab", out);
    std::fclose(out);
    // The empty directory is picked up only by the first row, through -r.
    fs::create_directory(dir.path() / "sub");
  }
  struct Row {
    const char* what;
    const char* zip_arguments;  // run in the directory, writing the source archive
    std::string password;
  };
  // Piping zip's output through `cat` gives zip a stream it cannot seek, so it writes data
  // descriptors (flag bit 3) after the data. The third row adds traditional encryption on top.
  const Row rows[] = {
      {"to a file", "-q -r src.zip text.txt tiny sub", ""},
      {"streamed, with data descriptors", "-q - text.txt tiny | cat > src.zip", ""},
      {"streamed and encrypted", "-q -P secret - text.txt tiny | cat > src.zip", "secret"},
  };
  for (const Row& row : rows) {
    const fs::path source = dir.path() / "src.zip", copy = dir.path() / "copy.zip";
    // Removed first so zip builds a new archive instead of updating the previous row's one.
    fs::remove(source);
    const auto made = capture("cd " + quoted(dir.path()) + " && zip " + row.zip_arguments);
    ASSERT_EQ(made.status, 0) << row.what << ": " << made.output;
    // Parsed straight from the bytes by the test support, independently of ZipArchive, so both
    // sides of the comparison come from the same parser.
    const auto originals = quorvane::test::stored_entries(quorvane::test::read_file(source));
    ASSERT_GE(originals.size(), 2u) << row.what;
    auto source_archive = ZipArchive::open(quorvane::test::read_file(source));
    ASSERT_TRUE(source_archive) << row.what << ": " << source_archive.error().text();
    write_archive(copy, [&](ZipWriter& writer) {
      for (const ZipEntry& e : source_archive->entries()) {
        // The prefix holds a non-ASCII character, so every copy is expected to carry the UTF-8
        // name flag.
        ASSERT_TRUE(writer.copy_raw("copié/" + e.name, raw_entry_of(e))) << row.what;
      }
    });
    const auto copies = quorvane::test::stored_entries(quorvane::test::read_file(copy));
    ASSERT_EQ(copies.size(), originals.size()) << row.what;
    for (std::size_t i = 0; i < copies.size(); ++i) {
      const auto &o = originals[i], &c = copies[i];
      // Unencrypted copies lose the descriptor bit, since their sizes and CRC are no longer
      // deferred. Encrypted copies keep every flag, along with their encrypted bytes.
      const std::uint16_t kept_flags =
          (o.flags & kFlagEncrypted) ? o.flags : o.flags & ~kFlagDataDescriptor;
      EXPECT_EQ(c.name, "copié/" + o.name);
      EXPECT_EQ(c.compressed, o.compressed) << row.what << " " << o.name;
      EXPECT_EQ(c.flags, kept_flags | kFlagUtf8Name) << row.what << " " << o.name;
      // All the other metadata, the extra fields of both headers included, must match the original
      // exactly.
      EXPECT_EQ(std::tie(c.crc32, c.compressed_size, c.uncompressed_size, c.method, c.date, c.time,
                         c.version_made_by, c.version_needed, c.internal_attributes,
                         c.external_attributes, c.extra, c.local_extra, c.comment),
                std::tie(o.crc32, o.compressed_size, o.uncompressed_size, o.method, o.date, o.time,
                         o.version_made_by, o.version_needed, o.internal_attributes,
                         o.external_attributes, o.extra, o.local_extra, o.comment))
          << row.what << " " << o.name;
    }
    expect_unzip_accepts(copy, row.password);
    const std::string option = row.password.empty() ? "" : "-P " + row.password + " ";
    // The copied text file is extracted by pattern under its new name and must equal the original
    // text, decrypting it where a password is given.
    EXPECT_EQ(capture("unzip -p " + option + quoted(copy) + " '*text.txt'").output, text)
        << row.what;
  }
}

TEST(ZipWriter, RawCopiesDropTheSourcesZip64Record) {
  TempDir dir;
  const fs::path archive = dir.path() / "raw.zip";
  // The first 12 bytes form a ZIP64 record (ID 1, length 8, eight data bytes). A record with ID
  // 0x5455 and one data byte follows, then a single byte too short to be a record header.
  const std::vector<std::uint8_t> extra = {0x01, 0x00, 0x08, 0x00, 1,    2,    3,    4, 5,
                                           6,    7,    8,    0x55, 0x54, 0x01, 0x00, 9, 0x99};
  write_archive(archive, [&](ZipWriter& writer) {
    RawEntry entry;
    entry.compressed = as_bytes("abc");
    entry.uncompressed_size = 3;
    entry.extra = extra;
    // The local header's extra field holds only the ZIP64 record, so dropping it leaves that field
    // empty.
    entry.local_extra = Bytes(extra).first(12);  // the local header's own: the ZIP64 one alone
    ASSERT_TRUE(writer.copy_raw("raw.txt", entry));
  });
  const auto entries = quorvane::test::stored_entries(quorvane::test::read_file(archive));
  ASSERT_EQ(entries.size(), 1u);
  // The well-formed records but the ZIP64 one, and the short tail as it was.
  const std::vector<std::uint8_t> kept = {0x55, 0x54, 0x01, 0x00, 9, 0x99};
  EXPECT_EQ(entries[0].extra, kept);
  EXPECT_TRUE(entries[0].local_extra.empty());
}

// A source may declare any size: a stored entry's is its data's, in both headers; a deflated
// entry's is not known without inflating and stays as declared.
TEST(ZipWriter, RawCopiesOfStoredEntriesTakeTheSizeOfTheirData) {
  TempDir dir;
  const fs::path archive = dir.path() / "raw.zip";
  const std::vector<std::pair<std::uint16_t, std::uint64_t>> declared = {
      {kMethodStored, 200u << 20}, {kMethodStored, 0}, {kMethodDeflated, 200u << 20}};
  write_archive(archive, [&](ZipWriter& writer) {
    for (std::size_t i = 0; i < declared.size(); ++i) {
      RawEntry entry;
      entry.compressed = as_bytes("abc");
      entry.method = declared[i].first;
      entry.uncompressed_size = declared[i].second;
      // The entries are named "a", "b" and "c", in the order of `declared`.
      ASSERT_TRUE(writer.copy_raw(std::string(1, static_cast<char>('a' + i)), entry));
    }
  });
  const auto bytes = quorvane::test::read_file(archive);
  const auto entries = quorvane::test::stored_entries(bytes);
  ASSERT_EQ(entries.size(), declared.size());
  // The stored entries take their data's 3 bytes whatever they declared; the deflated entry keeps
  // 200 MiB.
  const std::uint64_t expected[] = {3, 3, 200u << 20};
  for (std::size_t i = 0; i < entries.size(); ++i) {
    EXPECT_EQ(entries[i].uncompressed_size, expected[i]) << entries[i].name;
    // Offset 22 of each local header is its 32-bit uncompressed size. 200 MiB = 209,715,200 fits
    // there, so no ZIP64 record is involved.
    EXPECT_EQ(get_u32(bytes, entries[i].offset + 22), expected[i]) << entries[i].name;
  }
}

TEST(ZipWriter, AnAbandonedWriterClosesOffWhatItWrote) {
  QV_REQUIRE_TOOL("unzip");
  TempDir dir;
  const fs::path archive = dir.path() / "abandoned.zip";
  {
    auto fd = open_output(archive);
    ZipWriter writer(fd.get());
    ASSERT_TRUE(writer.add_file("one.txt", {}, as_bytes("one")));
    ASSERT_TRUE(writer.add_directory("two", {}));
    // The refused duplicate leaves the writer able to close off the two accepted entries when it
    // is destroyed without finish().
    ASSERT_FALSE(writer.add_file("one.txt", {}, as_bytes("again")));
  }
  expect_unzip_accepts(archive);
  const auto listed = capture("unzip -Z1 " + quoted(archive));
  // `unzip -Z1` lists just the names, so this shows the destructor wrote a directory holding both
  // entries and nothing from the refusal.
  EXPECT_EQ(listed.output, "one.txt\ntwo/\n");
}

// Discarded, a writer writes nothing more, dropped or not: its file is about to be removed.
TEST(ZipWriter, ADiscardedWriterWritesNothingMore) {
  TempDir dir;
  const fs::path archive = dir.path() / "discarded.zip";
  {
    auto fd = open_output(archive);
    ZipWriter writer(fd.get());
    ASSERT_TRUE(writer.add_file("one.txt", {}, as_bytes(noise(100'000, 5))));
    // The file position right after the first entry, which is 100,000 noise bytes long.
    const off_t written = ::lseek(fd.get(), 0, SEEK_CUR);
    writer.discard();
    EXPECT_FALSE(writer.add_file("two.txt", {}, as_bytes("two")));
    EXPECT_FALSE(writer.finish());
    // Checked before destruction: discard() and the refused calls after it moved the end of the
    // file no further.
    EXPECT_EQ(::lseek(fd.get(), 0, SEEK_END), written);
  }
  // Checked after destruction: no central directory was ever added, so the file does not open as
  // an archive.
  EXPECT_FALSE(ZipArchive::open(quorvane::test::read_file(archive)));
}

// Writes past a file-size limit fail (EFBIG); once the limit is lifted, finishing, or dropping
// the writer, cuts the file back to the entries that reached it whole and closes it off.
TEST(ZipWriter, AFailedWriteKeepsTheEntriesThatReachedTheFile) {
  QV_REQUIRE_TOOL("unzip");
  TempDir dir;
  const std::string a = noise(30'000, 1), b = noise(40'000, 2), c = noise(50'000, 3),
                    d = noise(80'000, 4);
  // One round finishes after the failure, the other only drops the writer. Both must leave an
  // archive holding a and b.
  for (const bool finish : {true, false}) {
    const fs::path archive = dir.path() / (finish ? "finished.zip" : "dropped.zip");
    rlimit previous{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &previous), 0);
    // Writing past RLIMIT_FSIZE raises SIGXFSZ, which would end the process by default. With the
    // signal ignored, the write fails with EFBIG instead.
    auto* previous_handler = ::signal(SIGXFSZ, SIG_IGN);
    {
      auto fd = open_output(archive);
      ZipWriter writer(fd.get());
      rlimit limited = previous;
      // Only the soft limit is lowered, and it is lowered after the file is opened, so it can be
      // raised back to `previous` without privilege.
      limited.rlim_cur = 100'000;
      ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
      EntryOptions stored;
      stored.method = kMethodStored;
      ASSERT_TRUE(writer.add_file("a", stored, as_bytes(a)));
      ASSERT_TRUE(writer.add_file("b", stored, as_bytes(b)));  // a and b reach the file
      ASSERT_TRUE(writer.add_file("c", stored, as_bytes(c)));  // c waits in the buffer
      const auto failed = writer.add_file("d", stored, as_bytes(d));
      ASSERT_FALSE(failed);
      // The failure is reported as a ZipError of kind Io, and its text carries the system's
      // message and error number.
      ASSERT_TRUE(std::holds_alternative<ZipError>(failed.error().value));
      EXPECT_EQ(std::get<ZipError>(failed.error().value).kind, ZipError::Kind::Io);
      EXPECT_EQ(failed.error().text(), "i/o error: File too large (os error 27)");
      // The limit is lifted before finishing or dropping, so the cut-back file and its closing
      // records can be written.
      ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &previous), 0);
      if (finish) {
        ASSERT_TRUE(writer.finish());
        // Only the entries that reached the file whole are counted. c, held back when d's write
        // failed, is not among them.
        EXPECT_EQ(writer.entry_count(), 2u);
      }
    }
    ::setrlimit(RLIMIT_FSIZE, &previous);
    ::signal(SIGXFSZ, previous_handler);
    // unzip must accept both the finished and the dropped archive, and both must list exactly a
    // and b. Streaming `finish` tags the message with the round that failed.
    expect_unzip_accepts(archive);
    EXPECT_EQ(capture("unzip -Z1 " + quoted(archive)).output, "a\nb\n") << finish;
  }
}

}  // namespace
}  // namespace quorvane::engine::archive::zip
