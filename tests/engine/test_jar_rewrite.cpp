// Rewriting archives from records: raw copies only when nothing asks for a change, ".class"
// entries lifted, transformed and lowered otherwise, other entries written from their records,
// each record's options, what a failing transform, a stop or a read-back leaves behind (and the
// entry a failing class is named by), and an output found where it was named whatever the
// transform does to the working directory.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "engine/archive/jar_file.hpp"
#include "engine/archive/read_entries.hpp"
#include "engine/base/constants.hpp"
#include "engine/model/model.hpp"
#include "tests/engine/support/zip_builder.hpp"
#include "tests/engine/support/zip_tools.hpp"
#include "tests/support/checks.hpp"
#include "tests/support/corpus.hpp"
#include "tests/support/temp_dir.hpp"

namespace quorvane::engine::archive {
namespace {

namespace fs = std::filesystem;
using quorvane::test::TempDir;
using quorvane::test::ZipBuilder;

const platform::KeepGoing kKeepGoing = [] { return true; };

// Goes on until asked for the `stop_at`-th time (from 1), then says stop.
platform::KeepGoing stopping_at(int stop_at) {
  return [stop_at, asked = 0]() mutable { return ++asked < stop_at; };
}

// The working directory, put back when it goes.
class WorkingDirectory {
 public:
  WorkingDirectory() : previous_(fs::current_path()) {}
  ~WorkingDirectory() { fs::current_path(previous_); }
  WorkingDirectory(const WorkingDirectory&) = delete;
  WorkingDirectory& operator=(const WorkingDirectory&) = delete;

 private:
  fs::path previous_;
};

// Marks the class final and renames its method `old_name`; fails on a class named `refused`
// and stops the rewrite at one named `stopped`; moves to `wander_to` (when given) first.
class MarkFinal final : public transform::ApplyClassTransform {
 public:
  std::string refused;
  std::string stopped;
  fs::path wander_to;
  mutable int applied = 0;

  transform::ApplyResult apply(model::ClassModel& model) const override {
    ++applied;
    if (!wander_to.empty()) fs::current_path(wander_to);
    if (model.name == refused) return fail_message(EngineErrorKind::InvalidSymbolicModel, 0, "no");
    if (model.name == stopped) return std::unexpected(transform::StopRewrite{});
    model.access_flags |= 0x0010;
    for (model::MethodModel& method : model.methods) {
      if (method.name == "main") method.name = "renamed";
    }
    return {};
  }
};

void write_bytes(const fs::path& path, const ByteVector& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

std::string text_of(const ByteVector& bytes) {
  return {bytes.begin(), bytes.end()};
}

// A source archive: a directory, a class (deflated), a text file (stored).
struct Source {
  fs::path path;
  ByteVector class_bytes;
};

std::optional<Source> make_source(const fs::path& dir) {
  const auto hello = quorvane::test::fixture_class("basic/fixtures/Hello");
  if (!hello) return std::nullopt;
  ZipBuilder z;
  z.add("fixtures/", "");
  z.add("fixtures/Hello.class", text_of(hello->bytes), zip::kMethodDeflated);
  z.add("notes.txt", "the notes");
  Source source{dir / "src.jar", hello->bytes};
  write_bytes(source.path, z.build().bytes);
  return source;
}

JarFile read_jar(const fs::path& path) {
  auto entries = read_archive_entries(path.string(), kKeepGoing);
  EXPECT_TRUE(entries) << entries.error().text();
  return JarFile{path.string(), entries ? std::move(*entries) : std::vector<JarInfo>{}};
}

// Every entry was written anew: with the records' host code 255, not the source's Unix one.
void expect_none_copied_raw(const fs::path& archive) {
  for (const auto& e : quorvane::test::stored_entries(quorvane::test::read_file(archive))) {
    EXPECT_EQ(e.version_made_by >> 8, kUnspecifiedSystem) << e.name;
  }
}

// The leftovers of failed rewrites beside the output.
std::vector<std::string> temporary_files(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) {
    if (e.path().extension() == ".tmp") names.push_back(e.path().filename().string());
  }
  return names;
}

TEST(JarRewrite, ATransformTurnsRawCopiesOffAndRelowersClasses) {
  QV_REQUIRE_JDK();
  TempDir dir;
  const auto source = make_source(dir.path());
  ASSERT_TRUE(source);
  const auto before = quorvane::test::stored_entries(quorvane::test::read_file(source->path));

  // The notes' data changed without dropping its original_index: a raw copy ignores the change,
  // an entry written from its record shows it.
  JarFile jar = read_jar(source->path);
  ASSERT_EQ(jar.entries.size(), 3u);
  jar.entries[2].data = ByteVector{'n', 'e', 'w'};
  const JarFile records = jar;

  JarFile identity = records;
  const auto copied = identity.rewrite((dir.path() / "copy.jar").string(), nullptr, {}, kKeepGoing);
  ASSERT_TRUE(copied) << copied.error().text();
  EXPECT_EQ(*copied, (dir.path() / "copy.jar").string());
  EXPECT_EQ(identity.path, *copied);
  const auto raw = quorvane::test::stored_entries(quorvane::test::read_file(*copied));
  ASSERT_EQ(raw.size(), before.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    EXPECT_EQ(raw[i].compressed, before[i].compressed) << before[i].name;
    EXPECT_EQ(raw[i].external_attributes, before[i].external_attributes) << before[i].name;
  }
  EXPECT_EQ(text_of(identity.entries[2].data), "the notes");

  MarkFinal mark;
  JarFile transformed = records;
  const auto out = transformed.rewrite((dir.path() / "out.jar").string(), &mark, {}, kKeepGoing);
  ASSERT_TRUE(out) << out.error().text();
  EXPECT_EQ(mark.applied, 1);
  ASSERT_EQ(transformed.entries.size(), 3u);
  EXPECT_EQ(transformed.entries[0].filename, "fixtures/");
  EXPECT_EQ(text_of(transformed.entries[2].data), "new");
  EXPECT_EQ(transformed.entries[2].metadata.compression_method, CompressionMethod::Stored);
  auto lifted = model::ClassModel::from_bytes(transformed.entries[1].data);
  ASSERT_TRUE(lifted) << lifted.error().text();
  EXPECT_EQ(lifted->access_flags & 0x0010, 0x0010);
  EXPECT_TRUE(
      std::ranges::any_of(lifted->methods, [](const auto& m) { return m.name == "renamed"; }));
  expect_none_copied_raw(*out);
}

TEST(JarRewrite, OptionsAloneRelowerClassesAndNothingIsCopiedRaw) {
  QV_REQUIRE_JDK();
  TempDir dir;
  const auto source = make_source(dir.path());
  ASSERT_TRUE(source);
  JarFile jar = read_jar(source->path);
  RewriteOptions strip;
  strip.debug_info = model::DebugInfoPolicy::Strip;
  const auto out = jar.rewrite(std::nullopt, nullptr, strip, kKeepGoing);
  ASSERT_TRUE(out) << out.error().text();
  EXPECT_EQ(*out, source->path.string());
  const ByteVector& written = jar.entries[1].data;
  EXPECT_LT(written.size(), source->class_bytes.size());  // the debug tables are gone
  auto lifted = model::ClassModel::from_bytes(written);
  ASSERT_TRUE(lifted) << lifted.error().text();
  EXPECT_EQ(lifted->name, "fixtures/Hello");
  expect_none_copied_raw(source->path);
}

// A class the transform fails, one at which it stops, and a stop asked for between entries end
// the rewrite alike, each with its own error, in place or into directories made for the
// output: the source and the JarFile stay as they were, and neither the temporary file nor a
// directory made for the output stays.
TEST(JarRewrite, AFailingTransformLeavesTheOutputAndTheJarFileAlone) {
  QV_REQUIRE_JDK();
  TempDir dir;
  const auto source = make_source(dir.path());
  ASSERT_TRUE(source);
  const ByteVector original = quorvane::test::read_file(source->path);
  const JarFile read = read_jar(source->path);
  const auto kind = [](auto alternative) { return ArchiveError{alternative}.value.index(); };
  struct Row {
    const char* what;
    bool transformed;
    std::string refused, stopped;
    int stop_at;  // asked for the stop_at-th time, keep_going says stop; 0: never
    std::size_t kind;
    std::string error;
    std::string entry;  // the record the error names
  };
  const Row rows[] = {
      {"a class the transform refuses", true, "fixtures/Hello", "", 0, kind(EngineError{}),
       "invalid symbolic model: no at byte offset 0", "fixtures/Hello.class"},
      {"a transform that stops", true, "", "fixtures/Hello", 0, kind(ArchiveError::Stopped{}),
       "the rewrite was stopped by its transform", "fixtures/Hello.class"},
      {"a stop between raw copies", false, "", "", 2, kind(ArchiveError::Io{}),
       "interrupted by a signal", ""},
      {"a stop between written entries", true, "", "", 3, kind(ArchiveError::Io{}),
       "interrupted by a signal", ""},
  };
  fs::create_directory(dir.path() / "there");
  for (const Row& row : rows) {
    for (const bool in_place : {true, false}) {
      MarkFinal mark;
      mark.refused = row.refused;
      mark.stopped = row.stopped;
      JarFile jar = read;
      const auto output =
          in_place
              ? std::nullopt
              : std::optional<std::string>((dir.path() / "there" / "new" / "deeper" / "out.jar"));
      const auto out = jar.rewrite(output, row.transformed ? &mark : nullptr, {},
                                   row.stop_at == 0 ? kKeepGoing : stopping_at(row.stop_at));
      ASSERT_FALSE(out) << row.what;
      EXPECT_EQ(out.error().value.index(), row.kind) << row.what;
      EXPECT_EQ(out.error().text(), row.error) << row.what;
      EXPECT_EQ(out.error().entry, row.entry) << row.what;
      EXPECT_EQ(mark.applied, row.transformed ? 1 : 0) << row.what;
      EXPECT_EQ(jar, read) << row.what;
      EXPECT_TRUE(fs::is_empty(dir.path() / "there")) << row.what;
      EXPECT_EQ(quorvane::test::read_file(source->path), original) << row.what;
      EXPECT_TRUE(temporary_files(dir.path()).empty()) << row.what;
    }
  }
}

// A real jar of many entries: java.base classes around a stored entry, below a directory.
std::optional<fs::path> make_many_source(const fs::path& dir) {
  const auto& classes = quorvane::test::java_base_classes();
  if (classes.size() < 60) return std::nullopt;
  ZipBuilder z;
  z.add("META-INF/", "");
  for (std::size_t i = 0; i < 60; ++i) {
    if (i == 30) z.add("stored.txt", "kept as stored");
    const auto& entry = classes[i * classes.size() / 60];
    z.add(entry.name, text_of(entry.bytes), zip::kMethodDeflated);
  }
  write_bytes(dir / "big.jar", z.build().bytes);
  return dir / "big.jar";
}

// A failure in the middle of the entries: its error, the output untouched, no temporary file
// left. A name written before is refused before any class is lifted.
TEST(JarRewrite, AMiddleFailureLeavesTheOutputAndNoTemporaryFile) {
  QV_REQUIRE_JDK();
  TempDir dir;
  const auto source = make_many_source(dir.path());
  ASSERT_TRUE(source);
  const JarFile read = read_jar(*source);
  ASSERT_GT(read.entries.size(), 40u);
  const std::size_t middle = read.entries.size() / 2 + 5;
  // A record written long before, again under its name in the middle.
  JarFile again = read;
  again.entries.insert(again.entries.begin() + static_cast<std::ptrdiff_t>(middle),
                       read.entries[10]);
  const auto middle_class = model::ClassModel::from_bytes(read.entries[middle].data);
  ASSERT_TRUE(middle_class);
  // The classes before the middle one (the stored entry is none), and the middle one.
  const int classes_to_middle = static_cast<int>(middle) - 1;
  struct Row {
    const char* what;
    const JarFile& records;
    std::string refused;
    std::string error;
    int applied;
    std::string entry;  // the record the error names
  };
  // A class that cannot be lifted, in the middle.
  JarFile unreadable = read;
  unreadable.entries[middle].data.resize(12);
  const auto unlifted = model::ClassModel::from_bytes(unreadable.entries[middle].data);
  ASSERT_FALSE(unlifted);
  const Row rows[] = {
      {"refused class", read, middle_class->name, "invalid symbolic model: no at byte offset 0",
       classes_to_middle, read.entries[middle].filename},
      {"unreadable class", unreadable, "", archive_error_of(unlifted.error()).text(),
       classes_to_middle - 1, read.entries[middle].filename},
      {"name written before", again, "",
       "invalid Zip archive: Duplicate filename: " + read.entries[10].filename, 0, ""},
  };
  for (const Row& row : rows) {
    const fs::path out_dir = dir.path() / row.what;
    fs::create_directories(out_dir);
    MarkFinal mark;
    mark.refused = row.refused;
    JarFile records = row.records;
    const auto out = records.rewrite((out_dir / "out.jar").string(), &mark, {}, kKeepGoing);
    ASSERT_FALSE(out) << row.what;
    EXPECT_EQ(out.error().text(), row.error) << row.what;
    EXPECT_EQ(out.error().entry, row.entry) << row.what;
    EXPECT_EQ(mark.applied, row.applied) << row.what;
    EXPECT_TRUE(fs::is_empty(out_dir)) << row.what;
  }
}

// The new archive is read back before it replaces anything: a read-back that fails, or that a
// stop ends, leaves the output (in place, the source) as it was, no temporary file, no
// directory made for the output, and the JarFile alone.
TEST(JarRewrite, AFailedOrStoppedReadBackLeavesTheOutputAsItWas) {
  TempDir dir;
  ZipBuilder z;
  for (int i = 0; i < 4; ++i) z.add("e" + std::to_string(i), "entry " + std::to_string(i));
  const fs::path source = dir.path() / "src.zip";
  write_bytes(source, z.build().bytes);
  const ByteVector original = quorvane::test::read_file(source);
  JarFile read = read_jar(source);
  JarFile absolute = read;
  absolute.entries.emplace_back().filename = "/x";
  struct Row {
    const char* what;
    const JarFile& records;
    int stop_at;  // 0: never
    std::string error;
  };
  // Four entries written, each asking first; the read-back asks again before each.
  const Row rows[] = {
      {"a name the read-back refuses", absolute, 0, "archive entry filename must be relative: /x"},
      {"a stop at the first entry read back", read, 5, "interrupted by a signal"},
      {"a stop at the last entry read back", read, 8, "interrupted by a signal"},
  };
  for (const Row& row : rows) {
    for (const bool in_place : {true, false}) {
      const std::string what = std::string(row.what) + (in_place ? ", in place" : ", new path");
      JarFile jar = row.records;
      const auto output =
          in_place ? std::nullopt : std::optional<std::string>(dir.path() / "new" / "out.zip");
      const auto out = jar.rewrite(output, nullptr, {},
                                   row.stop_at == 0 ? kKeepGoing : stopping_at(row.stop_at));
      ASSERT_FALSE(out) << what;
      EXPECT_EQ(out.error().text(), row.error) << what;
      EXPECT_EQ(jar, row.records) << what;
      EXPECT_EQ(quorvane::test::read_file(source), original) << what;
      EXPECT_FALSE(fs::exists(dir.path() / "new")) << what;
      EXPECT_TRUE(temporary_files(dir.path()).empty()) << what;
    }
  }
  // One more ask and the read-back is done: the output is replaced and the rewrite stands.
  JarFile jar = read;
  const auto out = jar.rewrite(std::nullopt, nullptr, {}, stopping_at(9));
  ASSERT_TRUE(out) << out.error().text();
  EXPECT_EQ(jar.entries.size(), 4u);
}

TEST(JarRewrite, RefusalsBeforeAnyFileWork) {
  TempDir dir;
  ZipBuilder z;
  z.add("a.txt", "a");
  write_bytes(dir.path() / "src.zip", z.build().bytes);
  struct Row {
    std::string what, source, output, text;
  };
  const std::string src = (dir.path() / "src.zip").string();
  const Row rows[] = {
      {"NUL in the output", src, (dir.path() / "new").string() + std::string("/o\0ut.zip", 9),
       "file name contained an unexpected NUL byte"},
      {"NUL in the source", src + std::string("\0", 1), (dir.path() / "new/out.zip").string(),
       "file name contained an unexpected NUL byte"},
      {"a missing source", (dir.path() / "missing.zip").string(),
       (dir.path() / "new/out.zip").string(), "No such file or directory (os error 2)"},
  };
  for (const Row& row : rows) {
    JarFile jar{row.source, {}};
    const auto out = jar.rewrite(row.output, nullptr, {}, kKeepGoing);
    ASSERT_FALSE(out) << row.what;
    EXPECT_TRUE(std::holds_alternative<ArchiveError::Io>(out.error().value)) << row.what;
    EXPECT_EQ(out.error().text(), row.text) << row.what;
    EXPECT_TRUE(temporary_files(dir.path()).empty()) << row.what;
    if (row.text.starts_with("file name")) {
      EXPECT_FALSE(fs::exists(dir.path() / "new")) << row.what;
    }
  }
}

// Records the rewrite cannot write are refused before any directory or file is made, whatever
// comes before them.
TEST(JarRewrite, RecordsItCannotWriteAreRefusedBeforeAnyFileWork) {
  TempDir dir;
  ZipBuilder z;
  z.add("a.txt", "a");
  write_bytes(dir.path() / "src.zip", z.build().bytes);
  const JarInfo copied = read_jar(dir.path() / "src.zip").entries[0];  // copied raw
  const auto file = [](std::string name) {
    JarInfo info;
    info.filename = std::move(name);
    info.data = {'x'};
    return info;
  };
  const auto with = [](JarInfo info, auto&& change) {
    change(info.metadata);
    return info;
  };
  const auto directory = [&](std::string name) {
    return with(file(std::move(name)), [](JarEntryMetadata& m) { m.is_dir = true; });
  };
  const auto renamed = [](JarInfo info, std::string name) {
    info.filename = std::move(name);
    return info;
  };
  ByteVector long_extra;  // two records of 40,000 bytes: past the 65,535 an extra field holds
  for (const std::uint16_t id : {0x6666, 0x7777}) {
    zip::put_u16(long_extra, id);
    zip::put_u16(long_extra, 40'000);
    long_extra.resize(long_extra.size() + 40'000, 'e');
  }
  JarInfo far = renamed(copied, "far.txt");
  far.original_index = 1;
  struct Row {
    const char* what;
    JarInfo bad;
    std::string text;
  };
  const Row rows[] = {
      {"a comment not UTF-8", with(file("c"), [](JarEntryMetadata& m) { m.comment = {0xFF}; }),
       "archive entry comment must be valid UTF-8 to rewrite natively: c"},
      {"extra data cut short",
       with(file("x"), [](JarEntryMetadata& m) { m.extra_data = {1, 2, 3}; }),
       "archive entry extra data is truncated"},
      {"a ZIP64 record", with(file("x"), [](JarEntryMetadata& m) { m.extra_data = {1, 0, 0, 0}; }),
       "invalid Zip archive: Can't write a custom field using the ZIP64 ID"},
      {"extra data past 65,535 bytes",
       with(file("x"), [&](JarEntryMetadata& m) { m.extra_data = long_extra; }),
       "invalid Zip archive: Extra data field would be longer than allowed"},
      {"a name written before", file("first.txt"),
       "invalid Zip archive: Duplicate filename: first.txt"},
      {"a directory's name written before", directory("d"),
       "invalid Zip archive: Duplicate filename: d/"},
      {"a raw copy's name written before", renamed(copied, "first.txt"),
       "invalid Zip archive: Duplicate filename: first.txt"},
      {"an index past the source's entries", far, "specified file not found in archive"},
      {"a NUL in a name", file(std::string("a\0b", 3)),
       "archive entry filename must not contain a NUL character: \"a\\0b\""},
      {"a NUL in a raw copy's name", renamed(copied, std::string("a\0b", 3)),
       "archive entry filename must not contain a NUL character: \"a\\0b\""},
      {"a file named as a directory", file("f/"),
       "archive entry filename of a file must not end with a slash or backslash: f/"},
      {"a file named with a backslash last", file("f\\"),
       "archive entry filename of a file must not end with a slash or backslash: f\\"},
      {"a name of 65,536 bytes", file(std::string(65'536, 'n')),
       "invalid Zip archive: File name is longer than allowed"},
      {"a directory's name of 65,536 bytes with its slash", directory(std::string(65'535, 'd')),
       "invalid Zip archive: File name is longer than allowed"},
      {"a raw copy's name of 65,536 bytes", renamed(copied, std::string(65'536, 'r')),
       "invalid Zip archive: File name is longer than allowed"},
      {"a comment of 65,536 bytes",
       with(file("c"), [](JarEntryMetadata& m) { m.comment = ByteVector(65'536, 'c'); }),
       "invalid Zip archive: Entry comment is longer than allowed"},
      {"a method the writer has not",
       with(file("m"),
            [](JarEntryMetadata& m) { m.compression_method = static_cast<CompressionMethod>(12); }),
       "unsupported Zip archive: Unsupported compression"},
  };
  const fs::path output = dir.path() / "new" / "out.zip";
  for (const Row& row : rows) {
    JarFile jar{(dir.path() / "src.zip").string(),
                {file("first.txt"), directory("d/"), copied, row.bad}};
    const JarFile before = jar;
    const auto out = jar.rewrite(output.string(), nullptr, {}, kKeepGoing);
    ASSERT_FALSE(out) << row.what;
    EXPECT_EQ(out.error().text(), row.text) << row.what;
    EXPECT_EQ(jar, before) << row.what;
    EXPECT_FALSE(fs::exists(output.parent_path())) << row.what;
    EXPECT_TRUE(temporary_files(dir.path()).empty()) << row.what;
  }
}

// A stop asked for between entries ends a rewrite in place, and a read, at the next entry: the
// source stays, no temporary file.
TEST(JarRewrite, AStopBetweenEntriesEndsARewriteAndARead) {
  TempDir dir;
  ZipBuilder z;
  for (int i = 0; i < 10; ++i) z.add("e" + std::to_string(i), "entry " + std::to_string(i));
  write_bytes(dir.path() / "src.zip", z.build().bytes);
  const ByteVector original = quorvane::test::read_file(dir.path() / "src.zip");

  int asked = 0;
  const auto read =
      read_archive_entries((dir.path() / "src.zip").string(), [&] { return ++asked < 4; });
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().text(), "interrupted by a signal");
  EXPECT_EQ(asked, 4);

  JarFile jar = read_jar(dir.path() / "src.zip");
  const JarFile before = jar;
  const auto out = jar.rewrite(std::nullopt, nullptr, {}, stopping_at(5));
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().text(), "interrupted by a signal");
  EXPECT_EQ(jar, before);
  EXPECT_EQ(quorvane::test::read_file(dir.path() / "src.zip"), original);
  EXPECT_TRUE(temporary_files(dir.path()).empty());
}

// A transform that moves to another working directory: the output named by a relative path is
// still built, renamed and read back where the path named it when the rewrite began.
TEST(JarRewrite, ATransformThatChangesTheWorkingDirectoryChangesNothing) {
  QV_REQUIRE_JDK();
  TempDir dir;
  TempDir elsewhere;
  const auto source = make_source(dir.path());
  ASSERT_TRUE(source);
  fs::create_directories(elsewhere.path() / "made");  // the same relative name there
  JarFile jar = read_jar(source->path);
  MarkFinal wander;
  wander.wander_to = elsewhere.path();
  ArchiveResult<std::string> out = std::string();
  {
    WorkingDirectory restored;
    fs::current_path(dir.path());
    out = jar.rewrite("made/out.jar", &wander, {}, kKeepGoing);
  }
  ASSERT_TRUE(out) << out.error().text();
  EXPECT_EQ(*out, "made/out.jar");
  EXPECT_EQ(wander.applied, 1);
  ASSERT_EQ(jar.entries.size(), 3u);
  EXPECT_EQ(text_of(jar.entries[2].data), "the notes");
  const auto written = read_archive_entries((dir.path() / "made" / "out.jar").string(), kKeepGoing);
  ASSERT_TRUE(written) << written.error().text();
  EXPECT_EQ(written->size(), 3u);
  EXPECT_TRUE(temporary_files(dir.path() / "made").empty());
  EXPECT_TRUE(fs::is_empty(elsewhere.path() / "made"));
}

// An output path of 4,090 bytes: the temporary file's longer path is never needed.
TEST(JarRewrite, AnOutputPathNearThePathLimitIsWrittenAndReadBack) {
  TempDir dir;
  ZipBuilder z;
  z.add("a.txt", "a");
  write_bytes(dir.path() / "src.zip", z.build().bytes);
  fs::path output = dir.path();
  // Directories of 200 bytes, then a name of 21 to 221.
  while (output.string().size() + 1 + 200 + 1 + 20 < 4090) output /= std::string(200, 'd');
  output /= std::string(4090 - output.string().size() - 1, 'o');
  ASSERT_EQ(output.string().size(), 4090u);
  JarFile jar = read_jar(dir.path() / "src.zip");
  const auto out = jar.rewrite(output.string(), nullptr, {}, kKeepGoing);
  ASSERT_TRUE(out) << out.error().text();
  ASSERT_EQ(jar.entries.size(), 1u);
  EXPECT_EQ(text_of(jar.entries[0].data), "a");
  EXPECT_EQ(quorvane::test::read_file(output), quorvane::test::read_file(dir.path() / "src.zip"));
}

// The ZIP64 record of an entry belongs to its archive: it is not in the record read, and a
// rewrite, identity or not, writes what the entries need.
TEST(JarRewrite, ArchivesWithZip64RecordsRewrite) {
  TempDir dir;
  ZipBuilder z;
  z.zip64 = true;
  z.add("plain.txt", std::string(3000, 'p'), zip::kMethodDeflated);
  z.add("marked.txt", "marked").extra = {0xFE, 0xCA, 0, 0};
  const auto built = z.build();
  write_bytes(dir.path() / "src.zip", built.bytes);
  const JarFile read = read_jar(dir.path() / "src.zip");
  ASSERT_EQ(read.entries.size(), 2u);
  EXPECT_TRUE(read.entries[0].metadata.extra_data.empty());
  EXPECT_EQ(read.entries[1].metadata.extra_data, (ByteVector{0xFE, 0xCA, 0, 0}));

  MarkFinal mark;
  for (const bool identity : {true, false}) {
    JarFile jar = read;
    const fs::path output = dir.path() / (identity ? "identity.zip" : "transformed.zip");
    const auto out = jar.rewrite(output.string(), identity ? nullptr : &mark, {}, kKeepGoing);
    ASSERT_TRUE(out) << out.error().text();
    ASSERT_EQ(jar.entries.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
      EXPECT_EQ(jar.entries[i].filename, read.entries[i].filename);
      EXPECT_EQ(jar.entries[i].data, read.entries[i].data);
      EXPECT_EQ(jar.entries[i].metadata.extra_data, read.entries[i].metadata.extra_data);
    }
    if (identity) {  // copied as stored (the source's bytes), without the source's ZIP64 record
      const auto raw = quorvane::test::stored_entries(quorvane::test::read_file(output));
      ASSERT_EQ(raw.size(), 2u);
      EXPECT_EQ(raw[0].compressed, ZipBuilder::deflate(ByteVector(3000, 'p')));
      EXPECT_TRUE(raw[0].extra.empty());
    }
  }
}

// The bytes before the first entry (a launcher script) stay at the head of the output, whether
// the source counts its offsets from the file's start (`zip -A`) or from the prefix's end, and
// the output counts them from the file's start; without entries, the bytes before the central
// directory stay.
TEST(JarRewrite, TheBytesBeforeTheEntriesStayWithOffsetsFromTheFileStart) {
  TempDir dir;
  const std::string script = "#!/bin/sh\nexec java -jar \"$0\" \"$@\"\n";
  const ByteVector prefix(script.begin(), script.end());
  struct Row {
    const char* what;
    bool entries;
    bool offsets_from_file_start;
  };
  const Row rows[] = {
      {"offsets from the prefix's end", true, false},
      {"offsets from the file's start", true, true},
      {"no entries", false, false},
  };
  MarkFinal mark;
  for (const Row& row : rows) {
    ZipBuilder z;
    z.prefix = prefix;
    if (row.entries) {
      z.add("a.txt", "alpha");
      z.add("d/", "");
      z.add("d/b.bin", std::string(500, 'b'), zip::kMethodDeflated);
    }
    auto built = z.build();
    if (row.offsets_from_file_start) {
      for (std::size_t i = 0; i < built.local.size(); ++i) {
        quorvane::test::patch_u32(built.bytes, built.central[i] + 42,
                                  static_cast<std::uint32_t>(built.local[i]));
      }
      quorvane::test::patch_u32(built.bytes, built.end + 16,
                                static_cast<std::uint32_t>(built.directory));
    }
    const fs::path source = dir.path() / "src.jar";
    write_bytes(source, built.bytes);
    const JarFile read = read_jar(source);
    for (const bool identity : {true, false}) {
      const std::string what = std::string(row.what) + (identity ? ", identity" : ", transformed");
      JarFile jar = read;
      const fs::path output = dir.path() / "out.jar";
      const auto out = jar.rewrite(output.string(), identity ? nullptr : &mark, {}, kKeepGoing);
      ASSERT_TRUE(out) << what << ": " << out.error().text();
      const ByteVector written = quorvane::test::read_file(output);
      ASSERT_GE(written.size(), prefix.size()) << what;
      EXPECT_TRUE(std::equal(prefix.begin(), prefix.end(), written.begin())) << what;
      // The directory's offset, and each entry's, is its position in the file.
      const std::size_t end = written.size() - zip::kEndOfCentralDirectorySize;
      const std::size_t directory = zip::get_u32(written, end + 16);
      ASSERT_LT(directory, written.size()) << what;
      EXPECT_EQ(directory + zip::get_u32(written, end + 12), end) << what;
      const auto entries = quorvane::test::stored_entries(written);
      ASSERT_EQ(entries.size(), read.entries.size()) << what;
      for (const auto& e : entries) {
        EXPECT_GE(e.offset, prefix.size()) << what << " " << e.name;
        EXPECT_EQ(zip::get_u32(written, e.offset), zip::kLocalHeaderSignature) << what;
      }
      auto reopened = zip::ZipArchive::open(ByteVector(written));
      ASSERT_TRUE(reopened) << what << ": " << reopened.error().text();
      EXPECT_TRUE(std::ranges::equal(reopened->prefix(), prefix)) << what;
      ASSERT_EQ(jar.entries.size(), read.entries.size()) << what;
      for (std::size_t i = 0; i < jar.entries.size(); ++i) {
        EXPECT_EQ(jar.entries[i].filename, read.entries[i].filename) << what;
        EXPECT_EQ(jar.entries[i].data, read.entries[i].data) << what;
      }
    }
  }
}

// A name that reads back as it was keeps the bytes and the UTF-8 flag its entry was stored with:
// UTF-8 without the flag (Info-ZIP's zip on Linux), code page 437, ASCII under the flag (the
// JDK's jar), on both roads and for an entry written from its record on the identity road
// (its extra field) too. A renamed record is written as UTF-8 under the flag.
TEST(JarRewrite, UnchangedNamesKeepTheirStoredBytesAndUtf8Flag) {
  TempDir dir;
  const std::string unflagged_utf8 = "caf\xC3\xA9.txt";  // reads as code page 437
  struct Row {
    std::string stored;
    std::uint16_t flags;
    bool extra;
  };
  const Row rows[] = {
      {unflagged_utf8, 0, false},
      {"d\xC3\xA9j\xC3\xA0/", 0, false},
      {"cp437 \x82t\x82.txt", 0, false},
      {"utf8 \xC3\xBC.txt", zip::kFlagUtf8Name, false},
      {"ascii.txt", zip::kFlagUtf8Name, false},
      {"extra \xC3\xA9.txt", 0, true},
  };
  ZipBuilder z;
  for (const Row& row : rows) {
    ZipBuilder::Entry& e = z.add(row.stored, row.stored.ends_with('/') ? "" : "data");
    e.flags = row.flags;
    if (row.extra) e.extra = {0xFE, 0xCA, 0, 0};
  }
  const fs::path source = dir.path() / "src.zip";
  write_bytes(source, z.build().bytes);
  const JarFile read = read_jar(source);
  ASSERT_EQ(read.entries.size(), std::size(rows));
  EXPECT_EQ(read.entries[0].filename, "caf\u251C\u2310.txt");

  MarkFinal mark;
  for (const bool identity : {true, false}) {
    JarFile jar = read;
    JarInfo renamed = read.entries[0];
    renamed.filename = "renamed \u00E9.txt";
    jar.entries.push_back(renamed);
    const fs::path output = dir.path() / "out.zip";
    const auto out = jar.rewrite(output.string(), identity ? nullptr : &mark, {}, kKeepGoing);
    ASSERT_TRUE(out) << out.error().text();
    const auto stored = quorvane::test::stored_entries(quorvane::test::read_file(output));
    ASSERT_EQ(stored.size(), std::size(rows) + 1);
    for (std::size_t i = 0; i < std::size(rows); ++i) {
      EXPECT_EQ(stored[i].name, rows[i].stored) << identity;
      EXPECT_EQ(stored[i].flags & zip::kFlagUtf8Name, rows[i].flags) << rows[i].stored;
      EXPECT_EQ(jar.entries[i].filename, read.entries[i].filename) << identity;
    }
    EXPECT_EQ(stored.back().name, "renamed \u00E9.txt");
    EXPECT_EQ(stored.back().flags & zip::kFlagUtf8Name, zip::kFlagUtf8Name);
    EXPECT_EQ(jar.entries.back().filename, "renamed \u00E9.txt");
  }

  // A new record whose name is the bytes another one keeps would be the same name to readers
  // that take them as UTF-8: refused before any file work.
  JarFile jar = read;
  JarInfo twin;
  twin.filename = unflagged_utf8;
  jar.entries.push_back(twin);
  const fs::path output = dir.path() / "twin" / "out.zip";
  const auto out = jar.rewrite(output.string(), nullptr, {}, kKeepGoing);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().text(), "invalid Zip archive: Duplicate filename: " + unflagged_utf8);
  EXPECT_FALSE(fs::exists(output.parent_path()));
}

TEST(JarRewrite, FileOptionsFollowTheRecord) {
  JarInfo info;
  info.filename = "f";
  info.metadata.compression_method = CompressionMethod::Stored;
  info.metadata.dos_date = 0x5A71;
  info.metadata.dos_time = 0x6B20;
  info.metadata.system = 19;
  info.metadata.unix_mode = 0120777;
  info.metadata.comment = {'c', 0xC3, 0xA9};
  info.metadata.extra_data = {0x66, 0x66, 2, 0, 'x', 'y', 0x77, 0x77, 0, 0};
  const auto options = file_options(info);
  ASSERT_TRUE(options) << options.error().text();
  EXPECT_EQ(options->method, zip::kMethodStored);
  EXPECT_EQ(options->modified, (DosTimestamp{0x5A71, 0x6B20}));
  EXPECT_EQ(options->permissions, 0777u);
  EXPECT_EQ(options->host, 19);
  EXPECT_EQ(options->comment, "c\u00e9");
  EXPECT_EQ(ByteVector(options->extra().begin(), options->extra().end()), info.metadata.extra_data);

  struct Row {
    const char* what;
    ByteVector comment, extra;
    std::string text;
  };
  const Row rows[] = {
      {"three bytes of extra data", {}, {1, 2, 3}, "archive entry extra data is truncated"},
      {"a record longer than the rest",
       {},
       {0x66, 0x66, 3, 0, 'x', 'y'},
       "archive entry extra data is truncated"},
      {"a second record cut short",
       {},
       {0x66, 0x66, 0, 0, 0x77},
       "archive entry extra data is truncated"},
      {"a ZIP64 record",
       {},
       {1, 0, 0, 0},
       "invalid Zip archive: Can't write a custom field using the ZIP64 ID"},
      {"a comment not UTF-8",
       {0xFF},
       {},
       "archive entry comment must be valid UTF-8 to rewrite natively: f"},
  };
  for (const Row& row : rows) {
    JarInfo bad = info;
    bad.metadata.comment = row.comment;
    bad.metadata.extra_data = row.extra;
    const auto got = file_options(bad);
    ASSERT_FALSE(got) << row.what;
    EXPECT_EQ(got.error().text(), row.text) << row.what;
  }
}

TEST(JarRewrite, ArchiveNamesFoldTrailingSlashes) {
  const std::pair<std::string, std::string> rows[] = {
      {"a", "a"},      {"a/", "a/"},  {"a//", "a/"}, {"a//b", "a//b"},
      {"a\\b", "a/b"}, {"a\\", "a/"}, {"", ""},      {"/", "/"},
  };
  for (const auto& [filename, name] : rows) EXPECT_EQ(archive_name(filename), name) << filename;
}

// The fuzz target's check, which also writes records taken from its input and copies readable
// archives raw, passes on archives and on noise.
TEST(JarRewrite, TheFuzzCheckPassesOnArchivesAndNoise) {
  ZipBuilder z;
  z.add("a.txt", "hello");
  z.add("dir/", "");
  z.add("dir/b.bin", std::string(3000, 'b'), zip::kMethodDeflated).comment = "c";
  z.add("dir/b.bin", "again");  // a repeated name is copied once
  std::vector<ByteVector> inputs = {z.build().bytes, {}};
  std::uint32_t seed = 1;
  for (std::size_t size : {1, 7, 40, 300, 3000}) {
    for (int k = 0; k < 20; ++k) {
      ByteVector noise(size);
      for (auto& b : noise)
        b = static_cast<std::uint8_t>((seed = seed * 1664525u + 1013904223u) >> 24);
      inputs.push_back(std::move(noise));
    }
  }
  for (const ByteVector& input : inputs) {
    EXPECT_EQ(quorvane::test::check_zip_reader(input), "")
        << "input of " << input.size() << " bytes";
  }
}

}  // namespace
}  // namespace quorvane::engine::archive
