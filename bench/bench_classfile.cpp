// Throughput of the class reader and the class writer on a directory of class files (bench/run.sh
// runs it on java.base). Every file is loaded into memory first; then, in this one process,
// each task runs a few warm-up passes over all classes and the median of the timed passes is
// reported: reading, writing trees read beforehand, reading and writing, and memcpy of the same
// bytes as the floor of the machine; then reading, and reading and writing, from buffers the
// trees share instead of copying (the rows marked "shared"). One thread. Nothing is kept: the
// reading passes include freeing each tree, as a caller that reads and drops classes pays for it.
//
// Usage: bench_classfile DIR [--passes N] [--warmup N]
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bench/support/harness.hpp"
#include "engine/classfile/reader.hpp"
#include "engine/classfile/writer.hpp"

using namespace quorvane::engine;
namespace bench = quorvane::bench;

int main(int argc, char** argv) {
  const auto options = bench::parse_options("bench_classfile", argc, argv);
  const int passes = options.passes, warmup = options.warmup;
  std::vector<ByteVector> classes;
  for (auto& c : bench::load_classes(options.dir)) classes.push_back(std::move(c.bytes));
  std::size_t total = 0;
  for (const auto& c : classes) total += c.size();
  std::vector<std::shared_ptr<const ByteVector>> shared;
  shared.reserve(classes.size());
  for (const auto& c : classes) shared.push_back(std::make_shared<const ByteVector>(c));

  // The trees for the write-only pass, and a check that every class comes back identical.
  std::vector<raw::ClassFile> trees;
  trees.reserve(classes.size());
  std::size_t differing = 0;
  for (const auto& c : classes) {
    auto tree = classfile::read_class(c);
    if (!tree) bench::fail("read: " + tree.error().text());
    auto written = classfile::write_class(*tree);
    if (!written) bench::fail("write: " + written.error().text());
    if (*written != c) ++differing;
    trees.push_back(std::move(*tree));
  }

  // Every pass folds its outputs into `sink` so that nothing is optimised away.
  std::size_t sink = 0;
  ByteVector copy(total);
  const double memcpy_s = bench::median_seconds(warmup, passes, [&] {
    std::size_t at = 0;
    for (const auto& c : classes) {
      std::memcpy(copy.data() + at, c.data(), c.size());
      at += c.size();
    }
    sink += copy[total / 2];
  });
  const double read_s = bench::median_seconds(warmup, passes, [&] {
    for (const auto& c : classes) sink += classfile::read_class(c)->methods.size();
  });
  const double write_s = bench::median_seconds(warmup, passes, [&] {
    for (const auto& t : trees) sink += classfile::write_class(t)->size();
  });
  const double read_write_s = bench::median_seconds(warmup, passes, [&] {
    for (const auto& c : classes) sink += classfile::write_class(*classfile::read_class(c))->size();
  });
  const double read_shared_s = bench::median_seconds(warmup, passes, [&] {
    for (const auto& c : shared) sink += classfile::read_class(c)->methods.size();
  });
  const double read_write_shared_s = bench::median_seconds(warmup, passes, [&] {
    for (const auto& c : shared) sink += classfile::write_class(*classfile::read_class(c))->size();
  });

  std::printf(
      "%zu classes, %.1f MB, %s differing after read+write; median of %d passes after %d "
      "warm-up\n",
      classes.size(), static_cast<double>(total) / 1e6,
      differing == 0 ? "none" : std::to_string(differing).c_str(), passes, warmup);
  std::printf("%-18s %10s %14s %10s %12s\n", "task", "us/class", "classes/s", "MB/s", "x memcpy");
  const auto row = [&](const char* name, double seconds) {
    const auto count = static_cast<double>(classes.size());
    std::printf("%-18s %10.2f %14.0f %10.1f %12.1f\n", name, seconds * 1e6 / count, count / seconds,
                static_cast<double>(total) / seconds / 1e6, seconds / memcpy_s);
  };
  row("memcpy", memcpy_s);
  row("read", read_s);
  row("write", write_s);
  row("read+write", read_write_s);
  row("read(shared)", read_shared_s);
  row("read+write(shared)", read_write_shared_s);
  return sink == 0 ? 1 : 0;
}
