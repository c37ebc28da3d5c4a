/*
 * Holds the steps the benchmarks share. parse_options records the program name that fail puts
 * before every message, so it runs first. load_classes gathers .class files in path order and
 * reads each one; liftable_trees reads those into trees and keeps the ones the model lifts.
 * median_seconds times each pass on the steady clock and hands it to median_of_passes, which drops
 * the warm-up runs.
 */
#include "bench/support/harness.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "engine/classfile/reader.hpp"
#include "engine/model/model.hpp"

namespace quorvane::bench {

namespace {
// Used by fail until parse_options sets the name.
std::string program_name = "bench";
}

void fail(const std::string& what) {
  std::fprintf(stderr, "%s: %s\n", program_name.c_str(), what.c_str());
  std::exit(1);
}

Options parse_options(std::string_view program, int argc, char** argv) {
  program_name = std::string(program);
  const std::string usage = "usage: " + program_name + " DIR [--passes N] [--warmup N]";
  if (argc < 2) fail(usage);
  Options options{argv[1]};
  // Options come in pairs, so a last option with no value fails with the usage line; a value atoi
  // cannot read gives 0, which becomes 1 pass or 0 warm-ups.
  for (int i = 2; i < argc; i += 2) {
    const std::string_view option = argv[i];
    if (i + 1 >= argc) fail(usage);
    if (option == "--passes") {
      options.passes = std::max(1, std::atoi(argv[i + 1]));
    } else if (option == "--warmup") {
      options.warmup = std::max(0, std::atoi(argv[i + 1]));
    } else {
      fail("unknown option " + std::string(option));
    }
  }
  return options;
}

std::vector<ClassFileOnDisk> load_classes(const std::filesystem::path& root) {
  std::vector<ClassFileOnDisk> classes;
  std::error_code error;
  // The error is checked at each step, so a failed increment ends the walk and fails below.
  for (auto it = std::filesystem::recursive_directory_iterator(root, error);
       !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
    if (it->is_regular_file() && it->path().extension() == ".class") {
      classes.push_back({it->path(), {}});
    }
  }
  if (error) fail(root.string() + ": " + error.message());
  // Sorting before reading keeps the entry order the same on every run.
  std::sort(classes.begin(), classes.end(),
            [](const auto& a, const auto& b) { return a.path < b.path; });
  for (auto& c : classes) {
    std::ifstream in(c.path, std::ios::binary);
    c.bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  if (classes.empty()) fail("no class files under " + root.string());
  return classes;
}

std::vector<engine::raw::ClassFile> liftable_trees(const std::filesystem::path& root) {
  std::vector<engine::raw::ClassFile> trees;
  for (auto& [path, bytes] : load_classes(root)) {
    auto tree = engine::classfile::read_class(bytes);
    if (!tree) fail(path.string() + ": " + tree.error().text());
    // A tree the model cannot lift is skipped, not failed.
    if (engine::model::ClassModel::from_classfile(*tree)) trees.push_back(std::move(*tree));
  }
  return trees;
}

double median_of_passes(int warmup, int passes, const std::function<double()>& pass) {
  for (int i = 0; i < warmup; ++i) pass();
  std::vector<double> times;
  for (int i = 0; i < passes; ++i) times.push_back(pass());
  std::sort(times.begin(), times.end());
  // Upper middle for an even count: 4 sorted times give index 2.
  return times[times.size() / 2];
}

double median_seconds(int warmup, int passes, const std::function<void()>& pass) {
  return median_of_passes(warmup, passes, [&] {
    const auto start = std::chrono::steady_clock::now();
    pass();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  });
}

}  // namespace quorvane::bench
