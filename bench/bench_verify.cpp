// Verifying java.base (bench/run.sh runs it after the model benchmark): class-file
// verification of every raw tree, and model verification of every lifted model, which
// simulates every method body, with a resolver over java.base. One thread; the median of the
// timed passes after a few warm-up ones, as µs per class. Classes that cannot be lifted are
// left out of both passes. Exits non-zero when a valid class gets an error diagnostic.
// Then the hostile shapes of tests/engine/support/hostile_classes.hpp, one long text referenced
// from everywhere, at about 64 KB and 383 KB, with the text valid and broken: ms per class; and
// whether the slowest at 64 KB stays within the 50 ms a class of that size may take.
//
// Usage: bench_verify DIR [--passes N] [--warmup N]
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench/support/harness.hpp"
#include "engine/analysis/frames.hpp"
#include "engine/analysis/hierarchy.hpp"
#include "engine/classfile/reader.hpp"
#include "engine/classfile/writer.hpp"
#include "engine/model/model.hpp"
#include "engine/verify/diagnostics.hpp"
#include "tests/engine/support/hostile_classes.hpp"

using namespace quorvane::engine;
using namespace quorvane::engine::analysis;
using namespace quorvane::engine::verify;
namespace bench = quorvane::bench;

namespace {

// What the walk over any hostile shape of about 64 KB may take: more means some text is read
// once per reference.
constexpr std::size_t kBoundedBytes = 65000;
constexpr double kBoundMs = 50;

std::size_t errors_in(const std::vector<Diagnostic>& found) {
  return static_cast<std::size_t>(std::count_if(found.begin(), found.end(), [](const auto& d) {
    return d.severity == DiagnosticSeverity::Error;
  }));
}

}  // namespace

int main(int argc, char** argv) {
  const auto options = bench::parse_options("bench_verify", argc, argv);
  const int passes = options.passes, warmup = options.warmup;

  std::vector<raw::ClassFile> trees;
  std::vector<model::ClassModel> models;
  std::vector<ResolvedClass> summaries;
  std::size_t refused = 0;
  for (auto& [path, bytes] : bench::load_classes(options.dir)) {
    auto tree = classfile::read_class(bytes);
    if (!tree) bench::fail(path.string().append(": ").append(tree.error().text()));
    if (auto summary = ResolvedClass::from_classfile(*tree)) summaries.push_back(*summary);
    auto model = model::ClassModel::from_classfile(*tree);
    if (!model) {
      ++refused;
      continue;
    }
    trees.push_back(std::move(*tree));
    models.push_back(std::move(*model));
  }
  auto resolver = MappingClassResolver::from_summaries(std::move(summaries));
  if (!resolver) bench::fail(std::string("resolver: ").append(resolver.error().text()));

  std::size_t file_errors = 0, model_errors = 0;
  for (const auto& t : trees) file_errors += errors_in(verify_classfile_inner(t));
  for (const auto& m : models) {
    model_errors += errors_in(verify_classmodel_inner(m, &*resolver, false));
  }

  std::size_t sink = 0;
  const double file_s = bench::median_seconds(warmup, passes, [&] {
    for (const auto& t : trees) sink += verify_classfile_inner(t).size() + 1;
  });
  const double model_s = bench::median_seconds(warmup, passes, [&] {
    for (const auto& m : models) sink += verify_classmodel_inner(m, &*resolver, false).size() + 1;
  });

  // The share of model verification that is the simulation alone: every body's frames
  // recomputed with the same resolver.
  const double frames_s = bench::median_seconds(warmup, passes, [&] {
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

  std::printf("\n%-24s %8s %12s %12s\n", "hostile shape", "bytes", "ms valid", "ms broken");
  double slowest_ms = 0;
  std::string slowest;
  for (const std::size_t size : {kBoundedBytes, std::size_t{383 * 1024}}) {
    for (const quorvane::test::HostileShape& shape : quorvane::test::kHostileShapes) {
      double ms[2];
      std::size_t bytes = 0;
      for (const bool broken : {false, true}) {
        const raw::ClassFile c = quorvane::test::hostile_class_of_size(shape, size, broken);
        const auto written = classfile::write_class(c);
        if (!written) {
          bench::fail(std::string(shape.name).append(": ").append(written.error().text()));
        }
        bytes = written->size();
        ms[broken] = 1e3 * bench::median_seconds(warmup, passes, [&] {
                       sink += verify_classfile_inner(c).size() + 1;
                     });
        if (size == kBoundedBytes && ms[broken] > slowest_ms) {
          slowest_ms = ms[broken];
          slowest = std::string(shape.name).append(broken ? " broken" : " valid");
        }
      }
      std::printf("%-24.*s %8zu %12.2f %12.2f\n", static_cast<int>(shape.name.size()),
                  shape.name.data(), bytes, ms[0], ms[1]);
      std::fflush(stdout);
    }
  }
  std::printf("slowest at %zu bytes: %.2f ms (%s), %s the %.0f ms bound\n", kBoundedBytes,
              slowest_ms, slowest.c_str(), slowest_ms <= kBoundMs ? "within" : "OVER", kBoundMs);
  return sink == 0 || file_errors != 0 || model_errors != 0 ? 1 : 0;
}
