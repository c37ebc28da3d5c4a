// The ZIP container reader on hand-made archives: what it accepts, and every malformed record
// refused with a text that says what and where, never a read outside the bytes.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/archive/inflate.hpp"
#include "engine/archive/read_entries.hpp"
#include "engine/archive/zip_reader.hpp"
#include "engine/archive/zip_text.hpp"
#include "tests/engine/support/zip_builder.hpp"

namespace {

using namespace quorvane::engine;
using namespace quorvane::engine::archive;
using quorvane::test::patch_u16;
using quorvane::test::patch_u32;
using quorvane::test::ZipBuilder;
using zip::ZipArchive;

// Drives the ZIP reader on archives made with ZipBuilder. Well-formed archives must open and read.
// Malformed ones, made by patching bytes of a built archive at ZIP-format field offsets, must each
// be refused with an exact error text. two_entries and three_entries give small fixed archives,
// and the offsets in the expected texts follow their byte layout. read_all_error and names_read
// turn opening, and for the first also reading every entry, into one string to compare. Further
// tests cover ZIP64 records, the end-record search, truncation, name decoding, the Inflater's size
// hints, name normalization, Unix modes and the metadata read_archive_entries records.
ZipBuilder two_entries() {
  ZipBuilder z;
  z.add("a.txt", "hello");
  z.add("dir/b.bin", std::string(3000, 'b'), zip::kMethodDeflated);
  return z;
}

// The error text of opening and reading every entry, or "" when all of it succeeds.
std::string read_all_error(ByteVector bytes) {
  // Errors of either step come back as text, so cases that fail only while reading entry data,
  // such as a bad CRC, still show up. The callback passed always returns true.
  auto archive = ZipArchive::open(std::move(bytes));
  if (!archive) return archive.error().text();
  auto entries = read_archive_entries(*archive, [] { return true; });
  return entries ? "" : entries.error().text();
}

TEST(ZipReader, ReadsEntriesInDirectoryOrder) {
  ZipBuilder z = two_entries();
  z.prefix.assign(100, '#');  // a launcher script before the archive
  // The same two entries are read with and without ZIP64 records, behind 100 filler bytes.
  for (const bool zip64 : {false, true}) {
    z.zip64 = zip64;
    const auto built = z.build();
    auto archive = ZipArchive::open(built.bytes);
    ASSERT_TRUE(archive) << archive.error().text();
    ASSERT_EQ(archive->entries().size(), 2u);
    const zip::ZipEntry& b = archive->entries()[1];
    EXPECT_EQ(b.name, "dir/b.bin");
    EXPECT_EQ(b.uncompressed_size, 3000u);
    EXPECT_EQ(b.local_header_offset, built.local[1]);
    // The entry's compressed bytes point into the archive's own buffer. They start past the
    // 30-byte fixed local header and the 9-byte name "dir/b.bin", with no extra field between, in
    // both layouts.
    EXPECT_EQ(b.compressed.data(), archive->bytes().data() + built.local[1] + 30 + 9);
    // open_entry's result is dereferenced twice to reach the entry passed to read, which must
    // inflate it back to the 3000 bytes.
    auto data = archive->read(**archive->open_entry(1));
    ASSERT_TRUE(data) << data.error().text();
    EXPECT_EQ(*data, ByteVector(3000, 'b'));
  }
}

TEST(ZipReader, RefusesMalformedContainers) {
  // Each case names a patch applied to a freshly built two-entry archive and the exact text
  // read_all_error must give. Fields are patched at their ZIP offsets, for example +8 flags, +10
  // method, +20 compressed size, +28 name length and +42 local offset in a directory record, and
  // +8 method and +28 name length in a local header.
  struct Case {
    const char* what;
    std::function<void(ZipBuilder::Built&)> patch;
    std::string error;
  };
  // Without a prefix the layout is fixed. Entry 0's local header is at 0 (30 + 5-byte name + 5
  // data = 40). Entry 1's is at 40, with 21 deflated bytes after its 39-byte header. The directory
  // is at 100, with records at 100 (46 + 5) and 151 (46 + 9), and the end record is at 206, making
  // the directory 106 bytes.
  const Case cases[] = {
      {"no end record", [](auto& b) { b.bytes.resize(b.end + 21); },
       "invalid Zip archive: no end of central directory record found"},
      {"empty file", [](auto& b) { b.bytes.clear(); },
       "invalid Zip archive: no end of central directory record found"},
      {"directory longer than what precedes the end record",
       [](auto& b) { patch_u32(b.bytes, b.end + 12, static_cast<std::uint32_t>(b.end + 1)); },
       "invalid Zip archive: central directory of 207 bytes does not fit before its end record "
       "at offset 206"},
      {"directory offset past the directory",
       [](auto& b) { patch_u32(b.bytes, b.end + 16, 0x7FFFFFFF); },
       "invalid Zip archive: central directory offset 2147483647 lies past where its end record "
       "puts it (100)"},
      {"more entries than the directory holds", [](auto& b) { patch_u16(b.bytes, b.end + 10, 3); },
       "invalid Zip archive: central directory of 106 bytes cannot hold 3 entries"},
      {"directory record cut short by its name length",
       [](auto& b) { patch_u16(b.bytes, b.central[1] + 28, 60); },
       "invalid Zip archive: central directory entry 1 at offset 151 is truncated"},
      {"directory record signature", [](auto& b) { b.bytes[b.central[1]] = 'X'; },
       "invalid Zip archive: no central directory entry 1 at offset 151"},
      {"local header offset outside the data",
       [](auto& b) { patch_u32(b.bytes, b.central[0] + 42, 0xFFFFFFF0); },
       "invalid Zip archive: local header of entry 0 at offset 4294967280 lies outside the "
       "entries' data (which ends at 100)"},
      {"local header signature", [](auto& b) { b.bytes[b.local[1]] = 'X'; },
       "invalid Zip archive: no local header for entry 1 at offset 40"},
      {"local header cut short by the directory",
       [](auto& b) { patch_u16(b.bytes, b.local[1] + 28, 500); },
       "invalid Zip archive: local header of entry 1 at offset 40 is truncated"},
      {"local name differs", [](auto& b) { b.bytes[b.local[0] + 30] = 'z'; },
       "invalid Zip archive: local header of entry 0 at offset 0 names another file than the "
       "central directory"},
      {"local method differs", [](auto& b) { patch_u16(b.bytes, b.local[0] + 8, 8); },
       "invalid Zip archive: local header of entry 0 at offset 0 gives another compression "
       "method than the central directory"},
      {"data past the directory's start",
       [](auto& b) { patch_u32(b.bytes, b.central[0] + 20, 1000); },
       "invalid Zip archive: data of entry 0 (1000 bytes at offset 35) runs past the end of the "
       "entries' data at 100"},
      {"data that runs into the next entry",
       [](auto& b) { patch_u32(b.bytes, b.central[0] + 20, 10); },
       "invalid Zip archive: entries 0 and 1 overlap at offset 40"},
      {"name flagged UTF-8 that is not",
       [](auto& b) {
         // Sets the UTF-8 flag on entry 0's directory record and puts 0xC0, a byte no valid UTF-8
         // holds, first in both copies of the name. The copies still agree, so the name check is
         // what fails.
         patch_u16(b.bytes, b.central[0] + 8, zip::kFlagUtf8Name);
         b.bytes[b.central[0] + 46] = 0xC0;
         b.bytes[b.local[0] + 30] = 0xC0;
       },
       "invalid Zip archive: name of entry 0 is flagged UTF-8 but is not"},
      {"split over disks", [](auto& b) { patch_u16(b.bytes, b.end + 4, 1); },
       "unsupported Zip archive: archives split over several disks are not supported"},
      {"stored data that fails its CRC-32", [](auto& b) { b.bytes[b.local[0] + 35] ^= 1; },
       "Invalid checksum"},
      {"deflated data that does not inflate",
       [](auto& b) { std::fill_n(b.bytes.begin() + b.local[1] + 39, 4, 0xFF); },
       "invalid DEFLATE data in entry \"dir/b.bin\""},
      {"encrypted entry", [](auto& b) { patch_u16(b.bytes, b.central[1] + 8, 1); },
       "unsupported Zip archive: entry 1 (\"dir/b.bin\") is encrypted, which is not supported"},
      {"unknown method",
       [](auto& b) {
         // Method 12 goes into both headers so they agree. The refusal then comes from the
         // unsupported method, not from the local/central mismatch case above.
         patch_u16(b.bytes, b.central[1] + 10, 12);
         patch_u16(b.bytes, b.local[1] + 8, 12);
       },
       "unsupported Zip archive: entry 1 (\"dir/b.bin\") uses compression method 12, which is "
       "not supported"},
  };
  // Each case gets its own build, so no patch leaks into the next. Worked examples: 3 records need
  // at least 3 × 46 = 138 bytes but the directory has 106; a name length of 60 makes entry 1's
  // record end at 151 + 46 + 60 = 257, past 206; 0xFF at the start of the deflated data sets the
  // reserved block type 3.
  for (const Case& c : cases) {
    auto built = two_entries().build();
    c.patch(built);
    EXPECT_EQ(read_all_error(built.bytes), c.error) << c.what;
  }
}

TEST(ZipReader, RefusesEntriesThatShareALocalHeader) {
  ZipBuilder z;
  z.add("same", "1");
  z.add("same", "1");
  auto built = z.build();
  // Points entry 1's directory record at entry 0's local header. Both entries are named "same"
  // with the same method, so only the shared offset is refused, reported as an overlap at 0.
  patch_u32(built.bytes, built.central[1] + 42, 0);
  EXPECT_EQ(read_all_error(built.bytes),
            "invalid Zip archive: entries 0 and 1 overlap at offset 0");
}

TEST(ZipReader, RefusesMalformedZip64Records) {
  ZipBuilder z = two_entries();
  z.zip64 = true;
  const auto good = z.build();
  // The ZIP64 end record lies directly before the locator, which lies directly before the end
  // record, so its offset is the end record's minus both sizes.
  const std::size_t record =
      good.end - zip::kZip64LocatorSize - zip::kZip64EndOfCentralDirectorySize;
  {
    auto b = good;
    // In entry 0's directory record the extra data starts after the 46 fixed bytes and the 5-byte
    // name "a.txt". The + 2 skips the first extra field's header ID to reach its data size.
    patch_u16(b.bytes, b.central[0] + 46 + 5 + 2, 16);  // room for two of the three fields
    EXPECT_EQ(read_all_error(b.bytes),
              "invalid Zip archive: ZIP64 extra field of entry 0 is too short");
  }
  {
    auto b = good;
    // Corrupts the ZIP64 end record's signature. The text names both its offset and the locator's,
    // which follows it directly.
    b.bytes[record] = 'X';
    EXPECT_EQ(read_all_error(b.bytes),
              "invalid Zip archive: no ZIP64 end of central directory record at offset " +
                  std::to_string(record) + " (from the locator at offset " +
                  std::to_string(record + zip::kZip64EndOfCentralDirectorySize) + ")");
  }
  {
    auto b = good;
    patch_u32(b.bytes, good.end - 4, 2);  // the locator's disk count
    EXPECT_EQ(read_all_error(b.bytes),
              "unsupported Zip archive: archives split over several disks are not supported");
  }
}

// The names of every entry read, or the error text.
std::string names_read(ByteVector bytes) {
  // Only opens the archive, so entry data is never read or checked; names are joined with single
  // spaces.
  auto archive = ZipArchive::open(std::move(bytes));
  if (!archive) return archive.error().text();
  std::string names;
  for (const zip::ZipEntry& e : archive->entries()) names += (names.empty() ? "" : " ") + e.name;
  return names;
}

ZipBuilder three_entries() {
  ZipBuilder z;
  z.add("a", "1");
  z.add("b", "2");
  z.add("c", "3");
  return z;
}

// An end record counts at most 65,535 entries; old writers wrote the true count modulo 65,536
// and no ZIP64 record. Every entry the directory holds is read, whatever the count says.
TEST(ZipReader, ReadsEveryEntryTheDirectoryHolds) {
  struct Case {
    const char* what;
    std::function<void(ZipBuilder::Built&)> patch;
    std::string names;
  };
  // Sets both the this-disk and the total entry counts, at +8 and +10 of the end record, to n.
  const auto count = [](std::uint16_t n) {
    return [n](ZipBuilder::Built& b) {
      patch_u16(b.bytes, b.end + 8, n);
      patch_u16(b.bytes, b.end + 10, n);
    };
  };
  // The directory holds three records whatever count is written, so counts of three, two or zero
  // all yield a b c.
  const Case cases[] = {
      {"counted right", count(3), "a b c"},
      {"counted two", count(2), "a b c"},
      {"counted none", count(0), "a b c"},
      {"bytes after the last entry",
       [](ZipBuilder::Built& b) {
         // Inserts eight zero bytes before the end record and grows its directory size, now at end
         // + 8 + 12, by 8. The directory then seems to hold a fourth record at 237, after three
         // 32-byte local entries ending at 96 and three 47-byte records, and that record is too
         // short.
         b.bytes.insert(b.bytes.begin() + static_cast<std::ptrdiff_t>(b.end), 8, 0);
         patch_u32(b.bytes, b.end + 8 + 12, static_cast<std::uint32_t>(b.end + 8 - b.directory));
       },
       "invalid Zip archive: central directory entry 3 at offset 237 is truncated"},
  };
  for (const Case& c : cases) {
    auto built = three_entries().build();
    c.patch(built);
    EXPECT_EQ(names_read(built.bytes), c.names) << c.what;
  }

  // 70,000 entries overflow the two-byte count. The assertion checks that the builder wrote 70,000
  // mod 65,536 = 4,464, and the reader must still return all of them, the last named 69999.
  ZipBuilder many;
  for (std::size_t i = 0; i < 70'000; ++i) many.add(std::to_string(i), "");
  const auto built = many.build();
  ASSERT_EQ(zip::get_u16(built.bytes, built.end + 10), 70'000 % 65'536);
  auto archive = ZipArchive::open(built.bytes);
  ASSERT_TRUE(archive) << archive.error().text();
  ASSERT_EQ(archive->entries().size(), 70'000u);
  EXPECT_EQ(archive->entries().back().name, "69999");
}

// The end record is the one whose comment reaches the end of the file and whose directory
// begins where it says; one inside the archive comment is part of the comment.
TEST(ZipReader, TakesTheEndRecordThatEndsTheFile) {
  // Signature followed by zeros up to the fixed end-record size: zero entries, zero directory size
  // and offset, no comment.
  ByteVector empty_end;  // an empty archive's end record
  zip::put_u32(empty_end, zip::kEndOfCentralDirectorySignature);
  empty_end.resize(zip::kEndOfCentralDirectorySize);
  // Claims one entry in a 46-byte directory at offset 0, where the archive has a local header
  // instead.
  ByteVector stray_end = empty_end;  // one that counts an entry no directory holds
  patch_u16(stray_end, 8, 1);
  patch_u16(stray_end, 10, 1);
  patch_u32(stray_end, 12, 46);
  const ByteVector more = {'m', 'o', 'r', 'e'};
  // The archive with `comment` as its comment, then `after`.
  const auto with = [](ByteVector comment, const ByteVector& after) {
    auto b = three_entries().build();
    patch_u16(b.bytes, b.end + 20, static_cast<std::uint16_t>(comment.size()));
    b.bytes.insert(b.bytes.end(), comment.begin(), comment.end());
    b.bytes.insert(b.bytes.end(), after.begin(), after.end());
    return b.bytes;
  };
  const auto cat = [](ByteVector a, const ByteVector& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  // An archive whose last entry is another archive, stored: the inner end record lies in the
  // last 64 KiB too.
  ZipBuilder nesting;
  // The stored inner archive ends with its own end record inside the outer archive's data. The
  // outer names must still be the ones read.
  nesting.add("x", "x");
  const ByteVector inner = three_entries().build().bytes;
  nesting.add("inner.zip", std::string(inner.begin(), inner.end()));
  struct Case {
    const char* what;
    ByteVector bytes;
    std::string names;
  };
  // In the first and third cases a whole end record lies inside the real one's comment; in the
  // second and third the file goes on past what the comment length covers.
  const Case cases[] = {
      {"an empty archive's end record and more in the comment", with(cat(empty_end, more), {}),
       "a b c"},
      {"bytes after the archive", with({}, more), "a b c"},
      {"bytes after an archive whose comment holds a stray end record",
       with(cat(stray_end, more), more), "a b c"},
      {"an archive stored last in another", nesting.build().bytes, "x inner.zip"},
  };
  for (const Case& c : cases) EXPECT_EQ(names_read(c.bytes), c.names) << c.what;
}

// A locator sits right before the end record; bytes of that shape that lead to no ZIP64 end
// record (here the end of the last entry's comment) are no locator.
TEST(ZipReader, BytesShapedLikeALocatorAreNoLocator) {
  // Disk totals 1 and 2 are both tried. Taken as a locator, 2 would give the split-archive
  // refusal, and the offset 0 in these bytes points at a local header, not a ZIP64 end record.
  for (const std::uint32_t disks : {1u, 2u}) {
    ZipBuilder z = three_entries();
    ByteVector locator;
    zip::put_u32(locator, zip::kZip64LocatorSignature);
    zip::put_u32(locator, 0);
    zip::put_u64(locator, 0);
    zip::put_u32(locator, disks);
    // The last directory record's comment is the last thing before the end record, so the 20
    // locator-shaped bytes (4 + 4 + 8 + 4) land exactly where a locator would sit.
    ZipBuilder::Entry& last = z.add("d", "4");
    last.comment.assign(locator.begin(), locator.end());
    EXPECT_EQ(names_read(z.build().bytes), "a b c d") << disks;
  }
}

TEST(ZipReader, OpenEntryPastTheEndIsNotFound) {
  auto archive = ZipArchive::open(two_entries().build().bytes);
  ASSERT_TRUE(archive);
  // Entries are numbered from 0, so index 2 of two entries is past the end.
  EXPECT_EQ(archive->open_entry(2).error().text(), "specified file not found in archive");
}

TEST(ZipReader, EveryTruncationIsRefusedOrReadWithinBounds) {
  // Each prefix of an archive whose end record keeps its place at the end: a short read anywhere
  // must be an error value, which the sanitizer build checks reads no byte outside.
  const auto built = two_entries().build();
  // Every prefix of the bytes before the end record, from 0 up to one byte short of it, is joined
  // to the unchanged end record, and each must give a non-empty error.
  for (std::size_t cut = 0; cut < built.end; ++cut) {
    ByteVector bytes(built.bytes.begin(), built.bytes.begin() + cut);
    bytes.insert(bytes.end(), built.bytes.begin() + built.end, built.bytes.end());
    EXPECT_NE(read_all_error(bytes), "") << cut;
  }
}

TEST(ZipReader, NamesDecodeAsFlagged) {
  // Bytes over 0x7F map through code page 437: 0x80 to U+00C7, 0xE1 to U+00DF and 0xFF to U+00A0,
  // while ASCII stays as is.
  EXPECT_EQ(zip::decode_cp437(Bytes(reinterpret_cast<const std::uint8_t*>("a\x80\xE1\xFF"), 4)),
            "a\u00C7\u00DF\u00A0");
  struct Case {
    std::vector<std::uint8_t> bytes;
    bool valid;
  };
  const Case cases[] = {
      {{'a'}, true},
      {{0xC3, 0xA9}, true},
      {{0xF0, 0x9F, 0x98, 0x80}, true},
      {{0xC0, 0xAF}, false},              // overlong
      {{0xE0, 0x80, 0xAF}, false},        // overlong
      {{0xED, 0xA0, 0x80}, false},        // surrogate
      {{0xF4, 0x90, 0x80, 0x80}, false},  // past U+10FFFF
      {{0xE2, 0x82}, false},              // cut short
      {{0x80}, false},
  };
  // is_valid_utf8 must accept well-formed one-, two- and four-byte sequences and reject each
  // malformed kind listed.
  for (const Case& c : cases) EXPECT_EQ(zip::is_valid_utf8(c.bytes), c.valid) << c.bytes.size();
}

TEST(Inflater, GrowsPastAFalseHintButNotPastWhatTheInputCanYield) {
  const ByteVector zeros(1 << 20, 0);
  const ByteVector packed = ZipBuilder::deflate(zeros);
  Inflater inflater;
  // Hints of 0, 100 and 2^40 bytes must all yield exactly the 1 MiB. The output grows past a low
  // hint and is not sized to a huge one.
  for (const std::uint64_t hint : {std::uint64_t{0}, std::uint64_t{100}, std::uint64_t{1} << 40}) {
    auto out = inflater.inflate(packed, hint);
    ASSERT_TRUE(out) << hint;
    EXPECT_EQ(*out, zeros) << hint;
  }
  // A hint far above the output leaves no room behind in the result.
  const ByteVector small = ZipBuilder::deflate(ByteVector(1000, 7));
  // With a 1 GiB hint the 1000-byte result has capacity 1000, so no memory sized by the hint is
  // kept.
  const auto out = inflater.inflate(small, 1 << 30);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->size(), 1000u);
  EXPECT_EQ(out->capacity(), 1000u);
  // Dropping the last byte of the stream must fail rather than return partial output.
  EXPECT_FALSE(inflater.inflate(Bytes(small).first(small.size() - 1), 1000));
  // The input can yield at most 1032 output bytes per byte (10 × 1032 = 10320). The largest input
  // saturates at u64 max instead of overflowing.
  EXPECT_EQ(largest_inflated_size(10), 10320u);
  EXPECT_EQ(largest_inflated_size(~std::uint64_t{0}), ~std::uint64_t{0});
}

TEST(ReadEntries, NormalizesNames) {
  struct Case {
    const char* name;
    std::string expected;  // or the error text
  };
  const Case cases[] = {
      {"./a", "a"},
      {"a//b", "a/b"},
      {"a/./b/", "a/b/"},
      {"a\\b", "a/b"},
      {"a\\", "a/"},
      {"...", "..."},
      {".a/b", ".a/b"},
      {"/x", "archive entry filename must be relative: /x"},
      {"\\x", "archive entry filename must be relative: \\x"},
      {"//", "archive entry filename must be relative: //"},
      {"a/../b", "archive entry filename must not contain parent directory references: a/../b"},
      {"a\\..", "archive entry filename must not contain parent directory references: a\\.."},
      {"./", "archive entry filename must not be empty"},
      {".//", "archive entry filename must not be empty"},
      {"", "archive entry filename must not be empty"},
  };
  // Backslashes become slashes, and empty and "." segments are dropped. A leading separator or any
  // ".." segment is refused, and a name left with no segment counts as empty. "..." and ".a" are
  // ordinary names.
  for (const Case& c : cases) {
    const std::string_view name = c.name;
    // Names ending in a slash or backslash are passed as directories, which keeps their trailing
    // slash in the result.
    const bool dir = !name.empty() && (name.back() == '/' || name.back() == '\\');
    auto got = normalize_filename(name, dir);
    EXPECT_EQ(got ? *got : got.error().text(), c.expected) << c.name;
  }
  // With the directory flag set, a name without a slash gains a trailing slash.
  EXPECT_EQ(*normalize_filename("a", true), "a/");
}

TEST(ReadEntries, UnixModeByHost) {
  struct Case {
    std::uint32_t attributes;
    std::uint8_t host;
    std::optional<std::uint32_t> mode;
  };
  // MS-DOS bits map to fixed modes: 0x10 gives 040775, other files 0100664, and read-only 0x01
  // clears the write bits (0555, 0444). Host 11 returns a mode held in the upper 16 bits. A zero
  // word on a Unix host, or DOS bits on host 11, give no mode, and a Unix host with only 0x20
  // yields 0.
  const Case cases[] = {
      {0, zip::kHostUnix, std::nullopt}, {0100644u << 16, 11, 0100644},
      {0x20, zip::kHostUnix, 0},         {0x10, zip::kHostMsDos, 040775},
      {0x11, zip::kHostMsDos, 040555},   {0x20, zip::kHostMsDos, 0100664},
      {0x21, zip::kHostMsDos, 0100444},  {0x20, 11, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(unix_mode_of(c.attributes, c.host), c.mode) << c.attributes << " " << int(c.host);
  }
}

TEST(ReadEntries, RecordsWhatTheArchiveStores) {
  ZipBuilder z;
  // add returns a reference to the entry just added, so its fields can be set before build.
  auto& dir = z.add("d/", "stray");  // a directory that stores data still reads empty
  // The DOS directory bit, with a version_made_by whose high byte 0 marks an MS-DOS host, leads to
  // unix_mode 040775 below.
  dir.external_attributes = 0x10;
  dir.version_made_by = 0x0014;
  auto& file = z.add("d/f", "x", zip::kMethodDeflated);
  // An all-zero date and time read back as the kNoTimestamp values.
  file.modified = {0, 0};  // no timestamp
  file.comment = "note";
  // The extra field bytes are kept verbatim in extra_data.
  file.extra = {0xFE, 0xCA, 1, 0, 7};
  auto archive = ZipArchive::open(z.build().bytes);
  ASSERT_TRUE(archive);
  auto infos = read_archive_entries(*archive, [] { return true; });
  ASSERT_TRUE(infos) << infos.error().text();
  ASSERT_EQ(infos->size(), 2u);
  const JarInfo& d = (*infos)[0];
  EXPECT_EQ(d.filename, "d/");
  EXPECT_TRUE(d.metadata.is_dir);
  EXPECT_TRUE(d.data.empty());
  EXPECT_EQ(d.metadata.unix_mode, 040775u);
  EXPECT_EQ(d.metadata.system, 255);
  EXPECT_EQ(d.original_index, 0u);
  const JarInfo& f = (*infos)[1];
  EXPECT_EQ(f.data, ByteVector{'x'});
  EXPECT_EQ(f.metadata.compression_method, CompressionMethod::Deflated);
  EXPECT_EQ(f.metadata.dos_date, kNoTimestampDate);
  EXPECT_EQ(f.metadata.dos_time, kNoTimestampTime);
  EXPECT_EQ(f.metadata.comment, (ByteVector{'n', 'o', 't', 'e'}));
  EXPECT_EQ(f.metadata.extra_data, (ByteVector{0xFE, 0xCA, 1, 0, 7}));
  EXPECT_EQ(f.original_index, 1u);
}

TEST(ReadEntries, PathErrorsAreIo) {
  // A path with an embedded NUL and a path that does not exist both fail with I/O texts; the
  // second is the OS's text for error 2.
  auto nul = read_archive_entries(std::string_view("a\0b", 3), [] { return true; });
  EXPECT_EQ(nul.error().text(), "file name contained an unexpected NUL byte");
  auto missing = read_archive_entries("/nonexistent/quorvane.jar", [] { return true; });
  EXPECT_EQ(missing.error().text(), "No such file or directory (os error 2)");
}

}  // namespace
