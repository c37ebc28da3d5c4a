// Verifying java.base (bench/run.sh runs it after the model benchmark): class-file
// verification of every raw tree, and model verification of every lifted model, which
// simulates every method body, with a resolver over java.base. One thread; the median of the
// timed passes after a few warm-up ones, as µs per class. Classes that cannot be lifted are
// left out of both passes. Exits non-zero when a valid class gets an error diagnostic.
//
// Usage: bench_verify DIR [--passes N] [--warmup N]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "engine/analysis/diagnostics.hpp"
#include "engine/analysis/frames.hpp"
#include "engine/analysis/hierarchy.hpp"
#include "engine/model/model.hpp"
#include "engine/reader.hpp"

using namespace quorvane::engine;
using namespace quorvane::engine::analysis;
namespace fs = std::filesystem;

namespace {

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "bench_verify: %s\n", what.c_str());
  std::exit(1);
}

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

std::size_t errors_in(const std::vector<Diagnostic>& found) {
  return static_cast<std::size_t>(std::count_if(found.begin(), found.end(), [](const auto& d) {
    return d.severity == DiagnosticSeverity::Error;
  }));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) fail("usage: bench_verify DIR [--passes N] [--warmup N]");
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

  std::vector<fs::path> paths;
  for (const auto& entry : fs::recursive_directory_iterator(argv[1])) {
    if (entry.is_regular_file() && entry.path().extension() == ".class")
      paths.push_back(entry.path());
  }
  std::sort(paths.begin(), paths.end());
  std::vector<raw::ClassFile> trees;
  std::vector<model::ClassModel> models;
  std::vector<ResolvedClass> summaries;
  std::size_t refused = 0;
  for (const auto& path : paths) {
    std::ifstream in(path, std::ios::binary);
    ByteVector bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    auto tree = read_class(bytes);
    if (!tree) fail(path.string().append(": ").append(tree.error().text()));
    if (auto summary = ResolvedClass::from_classfile(*tree)) summaries.push_back(*summary);
    auto model = model::ClassModel::from_classfile(*tree);
    if (!model) {
      ++refused;
      continue;
    }
    trees.push_back(std::move(*tree));
    models.push_back(std::move(*model));
  }
  if (trees.empty()) fail(std::string("no class files under ") + argv[1]);
  auto resolver = MappingClassResolver::from_summaries(std::move(summaries));
  if (!resolver) fail(std::string("resolver: ").append(resolver.error().text()));

  std::size_t file_errors = 0, model_errors = 0;
  for (const auto& t : trees) file_errors += errors_in(verify_classfile_inner(t));
  for (const auto& m : models) {
    model_errors += errors_in(verify_classmodel_inner(m, &*resolver, false));
  }

  std::size_t sink = 0;
  const double file_s = median_seconds(warmup, passes, [&] {
    for (const auto& t : trees) sink += verify_classfile_inner(t).size() + 1;
  });
  const double model_s = median_seconds(warmup, passes, [&] {
    for (const auto& m : models) sink += verify_classmodel_inner(m, &*resolver, false).size() + 1;
  });

  // The share of model verification that is the simulation alone: every body's frames
  // recomputed with the same resolver.
  const double frames_s = median_seconds(warmup, passes, [&] {
    for (const auto& m : models) {
      for (const auto& method : m.methods) {
        if (!method.code) continue;
        const auto r = recompute_frames(*method.code, m.name, method.name, method.descriptor,
                                        method.access_flags, &*resolver);
        sink += r ? r->frames.size() + 1 : 1;
      }
    }
  });

  const double n = static_cast<double>(trees.size());
  std::printf("%zu classes verified, %zu not liftable; median of %d passes after %d warm-up\n",
              trees.size(), refused, passes, warmup);
  std::printf("%-24s %12s %8s\n", "task", "us/class", "errors");
  std::printf("%-24s %12.1f %8zu\n", "verify class file", file_s / n * 1e6, file_errors);
  std::printf("%-24s %12.1f %8zu\n", "verify model", model_s / n * 1e6, model_errors);
  std::printf("%-24s %12.1f %8s\n", "recompute frames only", frames_s / n * 1e6, "");
  return sink == 0 || file_errors != 0 || model_errors != 0 ? 1 : 0;
}
