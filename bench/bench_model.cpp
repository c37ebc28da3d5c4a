// Lifting java.base into the editable model and lowering it back (bench/run.sh runs it after the
// class-file benchmark). Every file is read into a raw tree first; the timed passes then lift
// each tree (lift only), read and lift its bytes, lower a lifted model in frame mode "preserve"
// (to a raw tree, and straight to bytes), and do the whole job from bytes to bytes: read, lift,
// lower to bytes. One thread; the median of the timed passes after a few warm-up ones, as µs per
// class. Classes that cannot be lifted (texts with unpaired surrogates) are counted and left out
// of every pass. With frames recomputed (a resolver over the corpus's own classes, built outside
// the timing, answers the common-superclass joins): the simulation alone over lifted models, and
// the whole job from bytes to bytes.
//
// Usage: bench_model DIR [--passes N] [--warmup N]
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
#include "engine/lower/lower.hpp"
#include "engine/model/model.hpp"

using namespace quorvane::engine;
namespace bench = quorvane::bench;

int main(int argc, char** argv) {
  const auto options = bench::parse_options("bench_model", argc, argv);
  const int passes = options.passes, warmup = options.warmup;

  std::vector<ByteVector> classes;
  std::vector<raw::ClassFile> trees;
  std::size_t refused = 0;
  for (auto& [path, bytes] : bench::load_classes(options.dir)) {
    auto tree = classfile::read_class(bytes);
    if (!tree) bench::fail(path.string() + ": " + tree.error().text());
    if (!model::ClassModel::from_classfile(*tree)) {
      ++refused;
      continue;
    }
    classes.push_back(std::move(bytes));
    trees.push_back(std::move(*tree));
  }

  std::size_t sink = 0;
  const double read_s = bench::median_seconds(warmup, passes, [&] {
    for (const auto& c : classes) sink += classfile::read_class(c)->methods.size();
  });
  const double lift_s = bench::median_seconds(warmup, passes, [&] {
    for (const auto& t : trees) sink += model::ClassModel::from_classfile(t)->methods.size();
  });
  const double read_lift_s = bench::median_seconds(warmup, passes, [&] {
    for (const auto& c : classes) sink += model::ClassModel::from_bytes(c)->methods.size();
  });

  std::vector<model::ClassModel> models;
  models.reserve(trees.size());
  for (const auto& t : trees) models.push_back(*model::ClassModel::from_classfile(t));
  constexpr auto kPreserve = model::FrameComputationMode::Preserve;
  constexpr auto kKeepDebug = model::DebugInfoPolicy::Preserve;
  for (const auto& m : models) {
    if (!m.to_classfile_with_options(kKeepDebug, kPreserve))
      bench::fail(m.name + ": lowering failed");
  }
  const double lower_s = bench::median_seconds(warmup, passes, [&] {
    for (const auto& m : models) {
      sink += m.to_classfile_with_options(kKeepDebug, kPreserve)->methods.size();
    }
  });
  const double lower_write_s = bench::median_seconds(warmup, passes, [&] {
    for (const auto& m : models) {
      sink += lower::lower_class_bytes(m, kKeepDebug, kPreserve)->size();
    }
  });
  const double round_trip_s = bench::median_seconds(warmup, passes, [&] {
    for (const auto& c : classes) {
      const auto lifted = model::ClassModel::from_bytes(c);
      sink += lower::lower_class_bytes(*lifted, kKeepDebug, kPreserve)->size();
    }
  });

  std::vector<analysis::ResolvedClass> summaries;
  for (const auto& t : trees) {
    if (auto summary = analysis::ResolvedClass::from_classfile(t)) {
      summaries.push_back(std::move(*summary));
    }
  }
  auto resolver = analysis::MappingClassResolver::from_summaries(std::move(summaries));
  if (!resolver) bench::fail("resolver: " + resolver.error().text());
  const double frames_s = bench::median_seconds(warmup, passes, [&] {
    for (const auto& m : models) {
      for (const auto& method : m.methods) {
        if (!method.code) continue;
        const auto frames = analysis::recompute_frames(
            *method.code, m.name, method.name, method.descriptor, method.access_flags, &*resolver);
        if (!frames)
          bench::fail("recomputing " + m.name + "." + method.name + ": " + frames.error().text());
        sink += frames->frames.size();
      }
    }
  });
  constexpr auto kRecompute = model::FrameComputationMode::Recompute;
  const double recompute_trip_s = bench::median_seconds(warmup, passes, [&] {
    for (const auto& c : classes) {
      const auto lowered = lower::lower_class_bytes(*model::ClassModel::from_bytes(c), kKeepDebug,
                                                    kRecompute, &*resolver);
      if (!lowered) bench::fail("lowering with recomputed frames: " + lowered.error().text());
      sink += lowered->size();
    }
  });

  const double n = static_cast<double>(classes.size());
  std::printf("%zu classes lifted, %zu refused; median of %d passes after %d warm-up\n",
              classes.size(), refused, passes, warmup);
  std::printf("%-32s %12s\n", "task", "us/class");
  std::printf("%-32s %12.1f\n", "read", read_s / n * 1e6);
  std::printf("%-32s %12.1f\n", "lift", lift_s / n * 1e6);
  std::printf("%-32s %12.1f\n", "read+lift", read_lift_s / n * 1e6);
  std::printf("%-32s %12.1f\n", "lower", lower_s / n * 1e6);
  std::printf("%-32s %12.1f\n", "lower+write", lower_write_s / n * 1e6);
  std::printf("%-32s %12.1f\n", "read+lift+lower+write", round_trip_s / n * 1e6);
  std::printf("%-32s %12.1f\n", "recompute frames (lifted)", frames_s / n * 1e6);
  std::printf("%-32s %12.1f\n", "read+lift+lower+write(recompute)", recompute_trip_s / n * 1e6);
  return sink == 0 ? 1 : 0;
}
