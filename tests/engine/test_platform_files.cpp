// Reading whole files: regular files, refusals by the system, and signals during a blocking
// read of a pipe.
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "engine/base/files.hpp"
#include "tests/support/temp_dir.hpp"

namespace quorvane::engine::platform {
namespace {

namespace fs = std::filesystem;
using quorvane::test::TempDir;

bool always() {
  return true;
}

TEST(ReadFile, ReadsTheWholeFileAndReportsRefusalsWithoutThePath) {
  TempDir dir;
  fs::path file = dir.path() / "data.bin";
  std::string content(100'000, 'x');
  content[0] = '\0';
  std::ofstream(file, std::ios::binary) << content;
  auto data = read_file(file.string(), always);
  ASSERT_TRUE(data.has_value());
  EXPECT_EQ(std::string(data->begin(), data->end()), content);

  struct Row {
    const char* name;
    std::string path;
    FileError::Kind kind;
    int error_number;
    std::string message;
  };
  const Row rows[] = {
      {"missing", (dir.path() / "missing").string(), FileError::Kind::System, ENOENT,
       "No such file or directory (os error 2)"},
      {"directory", dir.path().string(), FileError::Kind::System, EISDIR,
       "Is a directory (os error 21)"},
      {"nul", std::string("a\0b", 3), FileError::Kind::InvalidPath, 0,
       "file name contained an unexpected NUL byte"},
  };
  for (const Row& row : rows) {
    auto got = read_file(row.path, always);
    ASSERT_FALSE(got.has_value()) << row.name;
    EXPECT_EQ(got.error().kind, row.kind) << row.name;
    EXPECT_EQ(got.error().error_number, row.error_number) << row.name;
    EXPECT_EQ(got.error().message, row.message) << row.name;
  }
}

void on_signal(int) {}

// A FIFO whose writer sends the reader a signal while it waits, then, once `keep_going` was
// asked, writes "ok" (when the reader goes on) and closes.
TEST(ReadFile, AsksWhetherToGoOnWhenASignalInterruptsTheRead) {
  struct sigaction action{};
  action.sa_handler = on_signal;  // no SA_RESTART: the read must see EINTR
  struct sigaction previous{};
  ASSERT_EQ(::sigaction(SIGUSR1, &action, &previous), 0);
  for (bool go_on : {false, true}) {
    TempDir dir;
    fs::path fifo = dir.path() / "pipe";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::atomic<int> asked = 0;
    pthread_t reader = ::pthread_self();
    std::thread writer([&] {
      FILE* out = std::fopen(fifo.c_str(), "w");
      while (asked.load() == 0) {
        ::pthread_kill(reader, SIGUSR1);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      if (go_on) std::fputs("ok", out);  // else the reader is gone: nothing to write to
      std::fclose(out);
    });
    auto got = read_file(fifo.string(), [&] {
      asked.fetch_add(1);
      return go_on;
    });
    writer.join();
    EXPECT_GE(asked.load(), 1);
    if (go_on) {
      ASSERT_TRUE(got.has_value());
      EXPECT_EQ(std::string(got->begin(), got->end()), "ok");
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().kind, FileError::Kind::Interrupted);
      EXPECT_EQ(got.error().error_number, EINTR);
    }
  }
  ::sigaction(SIGUSR1, &previous, nullptr);
}

}  // namespace
}  // namespace quorvane::engine::platform
