// Building an output beside itself: the temporary file's name, its creation past planted files
// and links, the parents made for it, the replaced file's permissions, and paths refused before
// anything is created.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/archive/temp_file.hpp"
#include "engine/archive/zip_writer.hpp"
#include "tests/engine/support/zip_tools.hpp"
#include "tests/support/corpus.hpp"
#include "tests/support/temp_dir.hpp"

namespace quorvane::engine::archive {
namespace {

namespace fs = std::filesystem;
using quorvane::test::TempDir;

std::string content_of(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_text(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

bool write_all(int fd, const std::string& text) {
  return ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

mode_t mode_of(const fs::path& path) {
  struct stat status{};
  ::lstat(path.c_str(), &status);
  return status.st_mode & 07777;
}

// Sets the process's file-mode mask for one test.
class Umask {
 public:
  explicit Umask(mode_t mask) : previous_(::umask(mask)) {}
  ~Umask() { ::umask(previous_); }

 private:
  mode_t previous_;
};

TEST(TemporaryFile, NamesFollowTheOutputsLastComponent) {
  struct Row {
    std::string output;
    std::string name;
  };
  const Row rows[] = {
      {"out.jar", "out.jar.42.tmp"},
      {"dir/sub/x.jar", "x.jar.42.tmp"},
      {"dir/x.jar//", "x.jar.42.tmp"},
      {"/abs/ünï.jar", "ünï.jar.42.tmp"},
      {"dir/\xff.jar", "archive.jar.42.tmp"},
      {"dir/\xed\xa0\x80.jar", "archive.jar.42.tmp"},  // a surrogate is not UTF-8
      {"", "archive.jar.42.tmp"},
      {"/", "archive.jar.42.tmp"},
      {"dir/..", "archive.jar.42.tmp"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(temporary_file_name(row.output, 42), row.name) << row.output;
  }
}

TEST(TemporaryFile, ReplacesTheOutputInDirectoriesItMakes) {
  QV_REQUIRE_TOOL("unzip");
  TempDir dir;
  Umask mask(022);
  const fs::path output = dir.path() / "made" / "deeper" / "out.jar";
  ASSERT_TRUE(create_parent_directories(output.string()));
  EXPECT_EQ(mode_of(dir.path() / "made"), 0755u);
  EXPECT_EQ(mode_of(dir.path() / "made" / "deeper"), 0755u);
  ASSERT_TRUE(create_parent_directories(output.string()));  // already there

  auto temporary = TemporaryFile::create(output.string(), 7);
  ASSERT_TRUE(temporary);
  EXPECT_EQ(temporary->path(), (dir.path() / "made" / "deeper" / "out.jar.7.tmp").string());
  {
    zip::ZipWriter writer(temporary->fd());
    const std::string text = "hello";
    ASSERT_TRUE(writer.add_file("hello.txt", {},
                                {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}));
    ASSERT_TRUE(writer.finish());
  }
  ASSERT_TRUE(temporary->replace_output());
  EXPECT_FALSE(fs::exists(temporary->path()));
  EXPECT_EQ(mode_of(output), 0644u);  // 0666 under the mask
  const auto listed = quorvane::test::capture("unzip -p " + quorvane::test::quoted(output));
  EXPECT_EQ(listed.output, "hello");
}

TEST(TemporaryFile, KeepsTheReplacedFilesPermissions) {
  TempDir dir;
  Umask mask(022);
  for (const mode_t mode : {0600u, 0640u, 0755u}) {
    const fs::path output = dir.path() / "out.jar";
    write_text(output, "old");
    ASSERT_EQ(::chmod(output.c_str(), mode), 0);
    auto temporary = TemporaryFile::create(output.string(), mode);
    ASSERT_TRUE(temporary);
    ASSERT_TRUE(write_all(temporary->fd(), "new"));
    ASSERT_TRUE(temporary->replace_output());
    EXPECT_EQ(content_of(output), "new");
    EXPECT_EQ(mode_of(output), mode);
  }
}

// A planted link, dangling or not, or a planted file at the next name is passed over and left
// as it was: the file goes to the first free name after it.
TEST(TemporaryFile, PassesOverPlantedFilesAndLinks) {
  TempDir dir;
  const fs::path output = dir.path() / "out.jar";
  const fs::path victim = dir.path() / "victim";
  write_text(victim, "precious");
  fs::create_symlink(victim, dir.path() / "out.jar.100.tmp");
  fs::create_symlink(dir.path() / "nowhere", dir.path() / "out.jar.101.tmp");
  write_text(dir.path() / "out.jar.102.tmp", "someone else's");

  auto temporary = TemporaryFile::create(output.string(), 100);
  ASSERT_TRUE(temporary);
  EXPECT_EQ(temporary->path(), (dir.path() / "out.jar.103.tmp").string());
  ASSERT_TRUE(write_all(temporary->fd(), "mine"));
  ASSERT_TRUE(temporary->replace_output());
  EXPECT_EQ(content_of(output), "mine");
  EXPECT_EQ(content_of(victim), "precious");
  EXPECT_TRUE(fs::is_symlink(dir.path() / "out.jar.100.tmp"));
  EXPECT_FALSE(fs::exists(dir.path() / "nowhere"));
  EXPECT_EQ(content_of(dir.path() / "out.jar.102.tmp"), "someone else's");
}

TEST(TemporaryFile, RefusesWhatItCannotDoAndCreatesNothing) {
  TempDir dir;
  // A NUL byte: refused before any directory or file is made.
  const std::string nul = (dir.path() / "made").string() + std::string("/a\0b.jar", 8);
  for (const auto& got : {create_parent_directories(nul), [&]() -> platform::FileResult<void> {
                            auto t = TemporaryFile::create(nul, 1);
                            if (!t) return std::unexpected(t.error());
                            return {};
                          }()}) {
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().kind, platform::FileError::Kind::InvalidPath);
    EXPECT_EQ(got.error().message, "file name contained an unexpected NUL byte");
  }
  EXPECT_TRUE(fs::is_empty(dir.path()));

  // Every name taken: a bounded search, then the system's refusal.
  const fs::path output = dir.path() / "busy.jar";
  for (int i = 0; i < 100; ++i) {
    write_text(dir.path() / ("busy.jar." + std::to_string(5 + i) + ".tmp"), "");
  }
  auto busy = TemporaryFile::create(output.string(), 5);
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error().message, "File exists (os error 17)");

  // A parent that is a file.
  write_text(dir.path() / "file", "");
  auto parent = create_parent_directories((dir.path() / "file" / "sub" / "x.jar").string());
  ASSERT_FALSE(parent);
  EXPECT_EQ(parent.error().kind, platform::FileError::Kind::System);

  // An output that is a directory: the rename fails, and the temporary file goes with its
  // owner.
  fs::create_directory(dir.path() / "taken.jar");
  std::string left;
  {
    auto temporary = TemporaryFile::create((dir.path() / "taken.jar").string(), 9);
    ASSERT_TRUE(temporary);
    left = temporary->path();
    auto replaced = temporary->replace_output();
    ASSERT_FALSE(replaced);
    EXPECT_EQ(replaced.error().message, "Is a directory (os error 21)");
  }
  EXPECT_FALSE(fs::exists(left));
  EXPECT_TRUE(fs::is_directory(dir.path() / "taken.jar"));
}

// Only its owner can read the file while it is written; the output gets its mode at the
// rename: the replaced file's, or 0o666 under the mask. A file that never replaces its output
// is removed.
TEST(TemporaryFile, IsPrivateUntilItReplacesTheOutputAndGoesUnlessItDoes) {
  TempDir dir;
  Umask mask(0);
  const fs::path fresh = dir.path() / "fresh.jar";
  const fs::path kept = dir.path() / "kept.jar";
  write_text(kept, "old");
  ASSERT_EQ(::chmod(kept.c_str(), 0640), 0);
  for (const auto& [output, mode] : {std::pair{fresh, 0666u}, std::pair{kept, 0640u}}) {
    auto temporary = TemporaryFile::create(output.string(), 5);
    ASSERT_TRUE(temporary);
    EXPECT_EQ(mode_of(temporary->path()), 0600u) << output;
    ASSERT_TRUE(write_all(temporary->fd(), "new"));
    ASSERT_TRUE(temporary->replace_output());
    EXPECT_EQ(mode_of(output), mode) << output;
    EXPECT_EQ(content_of(output), "new");
  }

  std::string dropped;
  {
    auto temporary = TemporaryFile::create((dir.path() / "dropped.jar").string(), 6);
    ASSERT_TRUE(temporary);
    ASSERT_TRUE(write_all(temporary->fd(), "partial"));
    dropped = temporary->path();
    EXPECT_TRUE(fs::exists(dropped));
  }
  EXPECT_FALSE(fs::exists(dropped));
  EXPECT_EQ(content_of(kept), "new");
}

// The name fits the directory's limit however long the output's name: the output's part is
// cut short, at a character's start.
TEST(TemporaryFile, NamesStayWithinTheNameLimit) {
  struct Row {
    std::string output;
    std::size_t name_max;
    std::string name;
  };
  const std::string e_acute = "\u00e9";  // two bytes
  const Row rows[] = {
      {std::string(255, 'n'), 255, std::string(248, 'n') + ".42.tmp"},
      {std::string(248, 'n'), 255, std::string(248, 'n') + ".42.tmp"},
      {"d/" + std::string(249, 'n'), 255, std::string(248, 'n') + ".42.tmp"},
      {e_acute + e_acute + e_acute, 12, e_acute + e_acute + ".42.tmp"},
      {e_acute + e_acute + e_acute, 10, e_acute + ".42.tmp"},
      {"x.jar", 7, ".42.tmp"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(temporary_file_name(row.output, 42, row.name_max), row.name)
        << row.output << " " << row.name_max;
  }

  // An output whose name takes the whole limit, built and replaced in a real directory.
  TempDir dir;
  const fs::path output = dir.path() / std::string(255, 'o');
  write_text(output, "old");
  auto temporary = TemporaryFile::create(output.string(), 1'700'000'000'123'456'789u);
  ASSERT_TRUE(temporary) << temporary.error().message;
  EXPECT_LE(fs::path(temporary->path()).filename().string().size(), 255u);
  ASSERT_TRUE(write_all(temporary->fd(), "new"));
  ASSERT_TRUE(temporary->replace_output());
  EXPECT_EQ(content_of(output), "new");
}

// A bare file name: its temporary file goes to the current directory.
TEST(TemporaryFile, ABareNameWorksInTheCurrentDirectory) {
  TempDir dir;
  const fs::path previous = fs::current_path();
  fs::current_path(dir.path());
  ASSERT_TRUE(create_parent_directories("out.jar"));
  auto temporary = TemporaryFile::create("out.jar", 3);
  fs::current_path(previous);
  ASSERT_TRUE(temporary);
  EXPECT_EQ(temporary->path(), "./out.jar.3.tmp");
  EXPECT_TRUE(fs::exists(dir.path() / "out.jar.3.tmp"));
}

TEST(TemporaryFile, TheWallClockIsPastTheEpoch) {
  EXPECT_GT(wall_clock_nanos(), 1'700'000'000'000'000'000u);  // November 2023
}

}  // namespace
}  // namespace quorvane::engine::archive
