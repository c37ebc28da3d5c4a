// A compiled pipeline of three native steps over java.base: a class step adding an interface, a
// method step changing the flags of every toString, and a code step replacing one string
// constant in every method with code. Times lift+lower from bytes, then lift+apply+lower, and
// reports the pipeline's cost per class as their difference; also the apply alone over models
// already lifted (after the first pass the steps find nothing left to change but still match
// and scan everything). One thread; the median of the timed passes after a few warm-up ones.
//
// Usage: bench_pipeline DIR [--passes N] [--warmup N]
#include <cstdio>
#include <optional>
#include <vector>

#include "bench/support/harness.hpp"
#include "engine/model/model.hpp"
#include "engine/transform/pipeline_spec.hpp"

using namespace quorvane::engine;
using namespace quorvane::engine::transform;
namespace bench = quorvane::bench;

int main(int argc, char** argv) {
  const auto options = bench::parse_options("bench_pipeline", argc, argv);
  const int passes = options.passes, warmup = options.warmup;

  std::vector<ByteVector> classes;
  for (auto& [path, bytes] : bench::load_classes(options.dir)) {
    if (model::ClassModel::from_bytes(bytes)) classes.push_back(std::move(bytes));
  }

  PipelineSpec spec;
  spec.steps.push_back(PipelineStep::Class{
      ClassMatcherSpec::Any{},
      TransformAction::Transform{ClassTransformSpec::AddInterface{"java/io/Serializable"}}});
  spec.steps.push_back(PipelineStep::Method{
      ClassMatcherSpec::Any{}, MethodMatcherSpec::Named{"toString"},
      TransformAction::Transform{ClassTransformSpec::SetMethodAccessFlags{"toString", 0x0001}}});
  spec.steps.push_back(PipelineStep::Code{ClassMatcherSpec::Any{}, MethodMatcherSpec::Any{},
                                          CodeTransformSpec::ReplaceString{"null", "NULL"}});
  const auto compiled = spec.compile();
  if (!compiled) bench::fail("compile: " + compiled.error().text());

  constexpr auto kPreserve = model::FrameComputationMode::Preserve;
  constexpr auto kKeepDebug = model::DebugInfoPolicy::Preserve;
  std::size_t sink = 0;
  const double lift_lower_s = bench::median_seconds(warmup, passes, [&] {
    for (const auto& c : classes) {
      auto lifted = model::ClassModel::from_bytes(c);
      sink += lifted->to_classfile_with_options(kKeepDebug, kPreserve)->methods.size();
    }
  });
  const double with_pipeline_s = bench::median_seconds(warmup, passes, [&] {
    for (const auto& c : classes) {
      auto lifted = model::ClassModel::from_bytes(c);
      if (!compiled->apply(*lifted)) bench::fail(lifted->name + ": apply failed");
      sink += lifted->to_classfile_with_options(kKeepDebug, kPreserve)->methods.size();
    }
  });
  std::vector<model::ClassModel> models;
  models.reserve(classes.size());
  for (const auto& c : classes) models.push_back(*model::ClassModel::from_bytes(c));
  const double apply_s = bench::median_seconds(warmup, passes, [&] {
    for (auto& m : models) sink += compiled->apply(m).has_value();
  });

  const double n = static_cast<double>(classes.size());
  std::printf("%zu classes; median of %d passes after %d warm-up\n", classes.size(), passes,
              warmup);
  std::printf("%-32s %12s\n", "task", "us/class");
  std::printf("%-32s %12.2f\n", "lift+lower", lift_lower_s / n * 1e6);
  std::printf("%-32s %12.2f\n", "lift+pipeline+lower", with_pipeline_s / n * 1e6);
  std::printf("%-32s %12.2f\n", "pipeline (difference)",
              (with_pipeline_s - lift_lower_s) / n * 1e6);
  std::printf("%-32s %12.2f\n", "pipeline apply (lifted)", apply_s / n * 1e6);
  return sink == 0 ? 1 : 0;
}
