// A class transform over every class of java.base (bench/run.sh runs it after the model
// benchmark): every body scanned for a call to redirect, and one method name's flags set.
// Every file is read into a raw tree first; the timed passes then lift each tree and lower it
// in frame mode "preserve", with and without the transform between the two, and the transform's
// own cost is timed around each application (lifting and lowering outside the clock). Two
// redirects: of StringBuilder.append(String) onto itself, found in a good part of the bodies, each
// of which is rewritten (and so encoded anew by lowering rather than copied through); and of a call
// that is nowhere, which scans as much and rewrites nothing, so every body is still copied through.
// One thread; the median of the timed passes after a few warm-up ones, as µs per class.
//
// Usage: bench_transform DIR [--passes N] [--warmup N]
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/support/harness.hpp"
#include "engine/classfile/reader.hpp"
#include "engine/lower/copy_through.hpp"
#include "engine/model/model.hpp"
#include "engine/transform/transform_spec.hpp"

using namespace quorvane::engine;
namespace bench = quorvane::bench;
using transform::ClassTransformSpec;
using transform::CodeTransformSpec;

namespace {

ClassTransformSpec redirect_and_flags(std::string owner) {
  const std::string name = "append";
  const std::string descriptor = "(Ljava/lang/String;)Ljava/lang/StringBuilder;";
  return ClassTransformSpec::Sequence{
      {ClassTransformSpec::CodeTransform{std::nullopt, std::nullopt,
                                         CodeTransformSpec::RedirectMethodCall{
                                             owner, name, descriptor, owner, name, std::nullopt}},
       ClassTransformSpec::SetMethodAccessFlags{"toString", 0x0001}}};
}

}  // namespace

int main(int argc, char** argv) {
  const auto options = bench::parse_options("bench_transform", argc, argv);
  const int passes = options.passes, warmup = options.warmup;

  std::vector<raw::ClassFile> trees;
  for (auto& [path, bytes] : bench::load_classes(options.dir)) {
    auto tree = classfile::read_class(bytes);
    if (!tree) bench::fail(path.string() + ": " + tree.error().text());
    if (model::ClassModel::from_classfile(*tree)) trees.push_back(std::move(*tree));
  }
  const ClassTransformSpec common = redirect_and_flags("java/lang/StringBuilder");
  const ClassTransformSpec nowhere = redirect_and_flags("no/Such");

  // What each transform rewrites, and what lowering then copies through.
  constexpr auto kPreserve = model::FrameComputationMode::Preserve;
  constexpr auto kKeepDebug = model::DebugInfoPolicy::Preserve;
  struct Counts {
    std::uint64_t bodies = 0, rewritten = 0, copied = 0;
  };
  const auto count = [&](const ClassTransformSpec* spec) {
    Counts c;
    const std::uint64_t copied_before = lower::copied_bodies();
    for (const auto& t : trees) {
      auto m = *model::ClassModel::from_classfile(t);
      if (spec != nullptr && !spec->apply(m)) bench::fail(m.name + ": transform failed");
      for (const auto& method : m.methods) {
        if (!method.code) continue;
        ++c.bodies;
        const auto& code = *method.code;
        c.rewritten += !code.instructions.shares_storage_with(code.original_shape->instructions);
      }
      if (!m.to_classfile_with_options(kKeepDebug, kPreserve)) {
        bench::fail(m.name + ": lowering failed");
      }
    }
    c.copied = lower::copied_bodies() - copied_before;
    return c;
  };
  const Counts plain = count(nullptr), with_common = count(&common), with_nowhere = count(&nowhere);

  std::size_t sink = 0;
  const auto lift_lower = [&](const ClassTransformSpec* spec) {
    return bench::median_seconds(warmup, passes, [&] {
      for (const auto& t : trees) {
        auto m = *model::ClassModel::from_classfile(t);
        if (spec != nullptr) sink += spec->apply(m).has_value();
        sink += m.to_classfile_with_options(kKeepDebug, kPreserve)->methods.size();
      }
    });
  };
  // The applications alone: the clock runs around each one, the median of the passes' sums.
  const auto apply_only = [&](const ClassTransformSpec& spec) {
    std::vector<double> sums;
    for (int pass = 0; pass < warmup + passes; ++pass) {
      std::chrono::steady_clock::duration sum{};
      for (const auto& t : trees) {
        auto m = *model::ClassModel::from_classfile(t);
        const auto start = std::chrono::steady_clock::now();
        sink += spec.apply(m).has_value();
        sum += std::chrono::steady_clock::now() - start;
      }
      if (pass >= warmup) sums.push_back(std::chrono::duration<double>(sum).count());
    }
    std::ranges::nth_element(sums, sums.begin() + static_cast<std::ptrdiff_t>(sums.size() / 2));
    return sums[sums.size() / 2];
  };
  const double lower_s = lift_lower(nullptr);
  const double common_lower_s = lift_lower(&common);
  const double nowhere_lower_s = lift_lower(&nowhere);
  const double common_s = apply_only(common);
  const double nowhere_s = apply_only(nowhere);

  const double n = static_cast<double>(trees.size());
  const auto us = [&](double seconds) { return seconds / n * 1e6; };
  std::printf("%zu classes, %llu bodies; median of %d passes after %d warm-up\n", trees.size(),
              static_cast<unsigned long long>(plain.bodies), passes, warmup);
  std::printf("%-36s %12s %12s %12s %12s\n", "task", "us/class", "transform", "rewritten",
              "copied");
  std::printf("%-36s %12.2f %12s %12s %12llu\n", "lift+lower", us(lower_s), "-", "-",
              static_cast<unsigned long long>(plain.copied));
  const auto row = [&](const char* what, double apply_s, double total_s, const Counts& c) {
    std::printf("%-36s %12.2f %12.2f %12llu %12llu\n", what, us(total_s), us(apply_s),
                static_cast<unsigned long long>(c.rewritten),
                static_cast<unsigned long long>(c.copied));
  };
  row("lift+transform+lower (common call)", common_s, common_lower_s, with_common);
  row("lift+transform+lower (call nowhere)", nowhere_s, nowhere_lower_s, with_nowhere);
  return sink == 0 ? 1 : 0;
}
