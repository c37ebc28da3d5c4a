// Building an output beside itself: the temporary file's name, its creation past planted files
// and links, the parents made for it and removed again, the replaced file's permissions, outputs
// that are not files, every step relative to the directory opened once, and paths refused
// before anything is created.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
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
  auto directory = OutputDirectory::open(output.string());
  ASSERT_TRUE(directory);
  EXPECT_EQ(mode_of(dir.path() / "made"), 0755u);
  EXPECT_EQ(mode_of(dir.path() / "made" / "deeper"), 0755u);
  EXPECT_EQ(directory->name(), "out.jar");
  ASSERT_TRUE(OutputDirectory::open(output.string()));  // already there

  auto temporary = TemporaryFile::create(*directory, 7);
  ASSERT_TRUE(temporary);
  EXPECT_EQ(temporary->name(), "out.jar.7.tmp");
  EXPECT_TRUE(fs::exists(dir.path() / "made" / "deeper" / "out.jar.7.tmp"));
  {
    zip::ZipWriter writer(temporary->fd());
    const std::string text = "hello";
    ASSERT_TRUE(writer.add_file("hello.txt", {},
                                {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}));
    ASSERT_TRUE(writer.finish());
  }
  ASSERT_TRUE(temporary->replace_output());
  directory->keep();
  EXPECT_FALSE(fs::exists(dir.path() / "made" / "deeper" / "out.jar.7.tmp"));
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
    auto directory = OutputDirectory::open(output.string());
    ASSERT_TRUE(directory);
    auto temporary = TemporaryFile::create(*directory, mode);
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

  auto directory = OutputDirectory::open(output.string());
  ASSERT_TRUE(directory);
  auto temporary = TemporaryFile::create(*directory, 100);
  ASSERT_TRUE(temporary);
  EXPECT_EQ(temporary->name(), "out.jar.103.tmp");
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
  auto got = OutputDirectory::open(nul);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().kind, platform::FileError::Kind::InvalidPath);
  EXPECT_EQ(got.error().message, "file name contained an unexpected NUL byte");
  EXPECT_TRUE(fs::is_empty(dir.path()));

  // Every name taken: a bounded search, then the system's refusal.
  const fs::path output = dir.path() / "busy.jar";
  for (int i = 0; i < 100; ++i) {
    write_text(dir.path() / ("busy.jar." + std::to_string(5 + i) + ".tmp"), "");
  }
  auto directory = OutputDirectory::open(output.string());
  ASSERT_TRUE(directory);
  auto busy = TemporaryFile::create(*directory, 5);
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error().message, "File exists (os error 17)");

  // A parent that is a file.
  write_text(dir.path() / "file", "");
  auto parent = OutputDirectory::open((dir.path() / "file" / "sub" / "x.jar").string());
  ASSERT_FALSE(parent);
  EXPECT_EQ(parent.error().kind, platform::FileError::Kind::System);

  // An output that became a directory after it was checked: the rename is refused, and the
  // temporary file goes with its owner.
  const fs::path taken = dir.path() / "taken.jar";
  auto taken_directory = OutputDirectory::open(taken.string());
  ASSERT_TRUE(taken_directory);
  std::string left;
  {
    auto temporary = TemporaryFile::create(*taken_directory, 9);
    ASSERT_TRUE(temporary);
    left = temporary->name();
    fs::create_directory(taken);
    auto replaced = temporary->replace_output();
    ASSERT_FALSE(replaced);
    EXPECT_EQ(replaced.error().message, "Is a directory (os error 21)");
  }
  EXPECT_FALSE(fs::exists(dir.path() / left));
  EXPECT_TRUE(fs::is_directory(taken));
}

// What stands at the output must be a regular file (or a link, replaced): anything else is
// refused before anything is made, and again just before the rename, and stays as it was.
TEST(OutputDirectory, RefusesAnOutputThatIsNotAFile) {
  TempDir dir;
  ASSERT_EQ(::mkfifo((dir.path() / "fifo").c_str(), 0600), 0);
  const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string socket_path = (dir.path() / "socket").string();
  ASSERT_LT(socket_path.size(), sizeof address.sun_path);
  socket_path.copy(address.sun_path, socket_path.size());
  ASSERT_EQ(::bind(sock, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  ::close(sock);
  // A device node of our own (the null device's numbers), where the system lets us make one.
  const bool device = ::mknod((dir.path() / "device").c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0;
  fs::create_directory(dir.path() / "directory");

  struct Row {
    std::string output;
    std::string text;
  };
  std::vector<Row> rows = {
      {"fifo", "the output is a FIFO, not a regular file"},
      {"socket", "the output is a socket, not a regular file"},
      {"directory", "Is a directory (os error 21)"},
      {"directory/", "Is a directory (os error 21)"},
      {"fresh/", "Is a directory (os error 21)"},
      {"sub/.", "Is a directory (os error 21)"},
      {"sub/..", "Is a directory (os error 21)"},
  };
  if (device) rows.push_back({"device", "the output is a character device, not a regular file"});
  const auto listing = [&] {
    std::vector<std::string> names;
    for (const auto& e : fs::recursive_directory_iterator(dir.path())) {
      names.push_back(e.path().string() + " " + std::to_string(mode_of(e.path())) + " " +
                      std::to_string(fs::status(e.path()).type() == fs::file_type::directory));
    }
    std::sort(names.begin(), names.end());
    return names;
  };
  const auto before = listing();
  for (const Row& row : rows) {
    auto got = OutputDirectory::open((dir.path() / row.output).string());
    ASSERT_FALSE(got) << row.output;
    EXPECT_EQ(got.error().message, row.text) << row.output;
    EXPECT_EQ(listing(), before) << row.output;
  }
  auto empty = OutputDirectory::open("");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().message, "No such file or directory (os error 2)");

  // Checked again before the rename: a FIFO put there meanwhile stays, the file goes.
  const fs::path late = dir.path() / "late.jar";
  auto directory = OutputDirectory::open(late.string());
  ASSERT_TRUE(directory);
  {
    auto temporary = TemporaryFile::create(*directory, 1);
    ASSERT_TRUE(temporary);
    ASSERT_EQ(::mkfifo(late.c_str(), 0600), 0);
    auto replaced = temporary->replace_output();
    ASSERT_FALSE(replaced);
    EXPECT_EQ(replaced.error().kind, platform::FileError::Kind::NotAFile);
    EXPECT_EQ(replaced.error().message, "the output is a FIFO, not a regular file");
  }
  EXPECT_EQ(fs::status(late).type(), fs::file_type::fifo);
  EXPECT_FALSE(fs::exists(dir.path() / "late.jar.1.tmp"));

  // A link at the output is replaced, never followed, wherever it points.
  const fs::path link = dir.path() / "link.jar";
  fs::create_symlink(dir.path() / "fifo", link);
  auto linked = OutputDirectory::open(link.string());
  ASSERT_TRUE(linked);
  auto temporary = TemporaryFile::create(*linked, 2);
  ASSERT_TRUE(temporary);
  ASSERT_TRUE(write_all(temporary->fd(), "new"));
  ASSERT_TRUE(temporary->replace_output());
  EXPECT_FALSE(fs::is_symlink(link));
  EXPECT_EQ(content_of(link), "new");
  EXPECT_EQ(fs::status(dir.path() / "fifo").type(), fs::file_type::fifo);
}

// Once the directory is open, the working directory no longer matters: the file is made,
// renamed and found where the output was named.
TEST(OutputDirectory, EveryStepStaysInTheDirectoryOpenedOnce) {
  TempDir dir;
  TempDir elsewhere;
  const fs::path previous = fs::current_path();
  fs::current_path(dir.path());
  auto directory = OutputDirectory::open("made/out.jar");
  ASSERT_TRUE(directory);
  fs::current_path(elsewhere.path());
  fs::create_directory(elsewhere.path() / "made");  // a decoy of the same relative name
  auto temporary = TemporaryFile::create(*directory, 3);
  const bool created = temporary.has_value();
  const bool replaced = created && write_all(temporary->fd(), "new") && temporary->replace_output();
  fs::current_path(previous);
  ASSERT_TRUE(created);
  ASSERT_TRUE(replaced);
  EXPECT_EQ(temporary->name(), "");  // renamed: nothing to remove
  EXPECT_EQ(content_of(dir.path() / "made" / "out.jar"), "new");
  EXPECT_TRUE(fs::is_empty(elsewhere.path() / "made"));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path() / "made"), fs::directory_iterator()),
            1);
}

// A failed output takes the directories it made with it, deepest first: only those it made,
// only while empty, and only while they are the ones made; kept, they stay.
TEST(OutputDirectory, RemovesOnlyTheEmptyDirectoriesItMade) {
  TempDir dir;
  fs::create_directory(dir.path() / "there");
  struct Row {
    const char* what;
    std::string output;
    std::function<void()> meanwhile;  // done while the directory is held
    std::vector<std::string> left;    // under dir, beside "there"
    bool keep = false;
  };
  const fs::path root = dir.path();
  const Row rows[] = {
      {"made in one that was there", "there/a/b/out.jar", [] {}, {}},
      {"a file left in the deepest",
       "there/a/b/out.jar",
       [&] { write_text(root / "there/a/b/other", ""); },
       {"there/a", "there/a/b", "there/a/b/other"}},
      {"a file left higher up",
       "there/a/b/out.jar",
       [&] { write_text(root / "there/a/other", ""); },
       {"there/a", "there/a/other"}},
      {"two runs", "x/y/../../z/out.jar", [] {}, {}},
      {"a directory put in the place of one made",
       "there/a/b/out.jar",
       [&] {
         fs::rename(root / "there/a/b", root / "moved");
         fs::create_directory(root / "there/a/b");
       },
       {"moved", "there/a", "there/a/b"}},
      {"kept", "there/a/b/out.jar", [] {}, {"there/a", "there/a/b"}, true},
  };
  for (const Row& row : rows) {
    {
      auto directory = OutputDirectory::open((root / row.output).string());
      ASSERT_TRUE(directory) << row.what << ": " << directory.error().message;
      row.meanwhile();
      if (row.keep) directory->keep();
    }
    std::vector<std::string> left;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
      const std::string name = fs::relative(e.path(), root).string();
      if (name != "there") left.push_back(name);
    }
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, row.left) << row.what;
    for (const std::string& name : row.left) {
      if (name.find('/') == std::string::npos) fs::remove_all(root / name);
    }
    fs::remove_all(root / "there");
    fs::create_directory(root / "there");
  }
}

// An output path near the system's limit: the temporary file's longer path is never formed.
TEST(OutputDirectory, AnOutputPathNearThePathLimitWorks) {
  TempDir dir;
  fs::path output = dir.path();
  const std::size_t length = 4090;
  while (output.string().size() + 1 + 200 + 1 + 20 < length) output /= std::string(200, 'd');
  output /= std::string(length - output.string().size() - 1, 'o');
  ASSERT_EQ(output.string().size(), length);
  auto directory = OutputDirectory::open(output.string());
  ASSERT_TRUE(directory) << directory.error().message;
  auto temporary = TemporaryFile::create(*directory, 1'700'000'000'123'456'789u);
  ASSERT_TRUE(temporary) << temporary.error().message;
  ASSERT_TRUE(write_all(temporary->fd(), "new"));
  auto replaced = temporary->replace_output();
  ASSERT_TRUE(replaced) << replaced.error().message;
  EXPECT_EQ(content_of(output), "new");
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
    auto directory = OutputDirectory::open(output.string());
    ASSERT_TRUE(directory);
    auto temporary = TemporaryFile::create(*directory, 5);
    ASSERT_TRUE(temporary);
    EXPECT_EQ(mode_of(dir.path() / temporary->name()), 0600u) << output;
    ASSERT_TRUE(write_all(temporary->fd(), "new"));
    ASSERT_TRUE(temporary->replace_output());
    EXPECT_EQ(mode_of(output), mode) << output;
    EXPECT_EQ(content_of(output), "new");
  }

  fs::path dropped;
  {
    auto directory = OutputDirectory::open((dir.path() / "dropped.jar").string());
    ASSERT_TRUE(directory);
    auto temporary = TemporaryFile::create(*directory, 6);
    ASSERT_TRUE(temporary);
    ASSERT_TRUE(write_all(temporary->fd(), "partial"));
    dropped = dir.path() / temporary->name();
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
  auto directory = OutputDirectory::open(output.string());
  ASSERT_TRUE(directory) << directory.error().message;
  auto temporary = TemporaryFile::create(*directory, 1'700'000'000'123'456'789u);
  ASSERT_TRUE(temporary) << temporary.error().message;
  EXPECT_LE(temporary->name().size(), 255u);
  ASSERT_TRUE(write_all(temporary->fd(), "new"));
  ASSERT_TRUE(temporary->replace_output());
  EXPECT_EQ(content_of(output), "new");
}

// A bare file name: its temporary file goes to the current directory.
TEST(TemporaryFile, ABareNameWorksInTheCurrentDirectory) {
  TempDir dir;
  const fs::path previous = fs::current_path();
  fs::current_path(dir.path());
  auto directory = OutputDirectory::open("out.jar");
  std::optional<platform::FileResult<TemporaryFile>> temporary;
  if (directory) temporary.emplace(TemporaryFile::create(*directory, 3));
  fs::current_path(previous);
  ASSERT_TRUE(directory);
  ASSERT_TRUE(temporary && *temporary);
  EXPECT_EQ((*temporary)->name(), "out.jar.3.tmp");
  EXPECT_TRUE(fs::exists(dir.path() / "out.jar.3.tmp"));
}

TEST(TemporaryFile, TheWallClockIsPastTheEpoch) {
  EXPECT_GT(wall_clock_nanos(), 1'700'000'000'000'000'000u);  // November 2023
}

}  // namespace
}  // namespace quorvane::engine::archive
