// What the benchmarks share: their command line, the class files they load and the timing of
// their passes.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/base/bytes.hpp"
#include "engine/raw/info.hpp"

namespace quorvane::bench {

struct Options {
  std::filesystem::path dir;
  int passes = 9;
  int warmup = 3;
};

// Says "PROGRAM: WHAT" on stderr and exits with 1.
[[noreturn]] void fail(const std::string& what);

// PROGRAM DIR [--passes N] [--warmup N]; fails with the usage line on anything else.
Options parse_options(std::string_view program, int argc, char** argv);

struct ClassFileOnDisk {
  std::filesystem::path path;
  engine::ByteVector bytes;
};

// Every .class file under `root`, ordered by path.
std::vector<ClassFileOnDisk> load_classes(const std::filesystem::path& root);
// The raw trees of those the model can lift (a few hold texts that do not decode); a file that
// does not read fails the benchmark.
std::vector<engine::raw::ClassFile> liftable_trees(const std::filesystem::path& root);

// The median time in seconds of `passes` runs of `pass`, after `warmup` untimed ones.
double median_seconds(int warmup, int passes, const std::function<void()>& pass);
// The same for a pass that times itself (only the parts it means to) and returns its seconds.
double median_of_passes(int warmup, int passes, const std::function<double()>& pass);

}  // namespace quorvane::bench
