// Throughput of the class reader and the class writer on a directory of class files (bench/run.sh
// runs it on java.base). Every file is loaded into memory first; then, in this one process,
// each task runs a few warm-up passes over all classes and the median of the timed passes is
// reported: reading, writing trees read beforehand, reading and writing, and memcpy of the same
// bytes as the floor of the machine. One thread. Nothing is kept: the reading passes include
// freeing each tree, as a caller that reads and drops classes pays for it.
//
// Usage: bench_classfile DIR [--passes N] [--warmup N]
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "engine/reader.hpp"
#include "engine/writer.hpp"

using namespace quorvane::engine;
namespace fs = std::filesystem;

namespace {

std::vector<ByteVector> load_classes(const fs::path& root) {
  std::vector<fs::path> paths;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_regular_file() && entry.path().extension() == ".class")
      paths.push_back(entry.path());
  }
  std::sort(paths.begin(), paths.end());
  std::vector<ByteVector> classes;
  classes.reserve(paths.size());
  for (const auto& path : paths) {
    std::ifstream in(path, std::ios::binary);
    classes.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  return classes;
}

// The median time in seconds of `passes` runs of `pass`, after `warmup` untimed ones.
double median_seconds(int warmup, int passes, const std::function<void()>& pass) {
  for (int i = 0; i < warmup; ++i) pass();
  std::vector<double> times;
  for (int i = 0; i < passes; ++i) {
    const auto start = std::chrono::steady_clock::now();
    pass();
    times.push_back(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "bench_classfile: %s\n", what.c_str());
  std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) fail("usage: bench_classfile DIR [--passes N] [--warmup N]");
  int passes = 9;
  int warmup = 3;
  for (int i = 2; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--passes") == 0)
      passes = std::max(1, std::atoi(argv[i + 1]));
    else if (std::strcmp(argv[i], "--warmup") == 0)
      warmup = std::max(0, std::atoi(argv[i + 1]));
    else
      fail(std::string("unknown option ") + argv[i]);
  }

  const std::vector<ByteVector> classes = load_classes(argv[1]);
  if (classes.empty()) fail(std::string("no class files under ") + argv[1]);
  std::size_t total = 0;
  for (const auto& c : classes) total += c.size();

  // The trees for the write-only pass, and a check that every class comes back identical.
  std::vector<raw::ClassFile> trees;
  trees.reserve(classes.size());
  std::size_t differing = 0;
  for (const auto& c : classes) {
    auto tree = read_class(c);
    if (!tree) fail("read: " + tree.error().text());
    auto written = write_class(*tree);
    if (!written) fail("write: " + written.error().text());
    if (*written != c) ++differing;
    trees.push_back(std::move(*tree));
  }

  // Every pass folds its outputs into `sink` so that nothing is optimised away.
  std::size_t sink = 0;
  ByteVector copy(total);
  const double memcpy_s = median_seconds(warmup, passes, [&] {
    std::size_t at = 0;
    for (const auto& c : classes) {
      std::memcpy(copy.data() + at, c.data(), c.size());
      at += c.size();
    }
    sink += copy[total / 2];
  });
  const double read_s = median_seconds(warmup, passes, [&] {
    for (const auto& c : classes) sink += read_class(c)->methods.size();
  });
  const double write_s = median_seconds(warmup, passes, [&] {
    for (const auto& t : trees) sink += write_class(t)->size();
  });
  const double read_write_s = median_seconds(warmup, passes, [&] {
    for (const auto& c : classes) sink += write_class(*read_class(c))->size();
  });

  std::printf(
      "%zu classes, %.1f MB, %s differing after read+write; median of %d passes after %d "
      "warm-up\n",
      classes.size(), static_cast<double>(total) / 1e6,
      differing == 0 ? "none" : std::to_string(differing).c_str(), passes, warmup);
  std::printf("%-12s %10s %14s %10s %12s\n", "task", "us/class", "classes/s", "MB/s", "x memcpy");
  const auto row = [&](const char* name, double seconds) {
    const auto count = static_cast<double>(classes.size());
    std::printf("%-12s %10.2f %14.0f %10.1f %12.1f\n", name, seconds * 1e6 / count, count / seconds,
                static_cast<double>(total) / seconds / 1e6, seconds / memcpy_s);
  };
  row("memcpy", memcpy_s);
  row("read", read_s);
  row("write", write_s);
  row("read+write", read_write_s);
  return sink == 0 ? 1 : 0;
}
