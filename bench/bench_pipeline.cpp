// A compiled pipeline of three native steps over java.base (bench/run.sh runs it last but for
// the Python one): a class step adding an interface to every class, a method step setting the
// flags of toString where a class has one, and a code step redirecting StringBuilder.append
// (String) onto itself in the bodies of toString. Every file is read into a raw tree first;
// the timed passes lift each tree and lower it in frame mode "preserve", with and without the
// pipeline between the two, and the pipeline's own cost is timed around each application
// (lifting and lowering outside the clock). A last row runs the code step over every method
// with code instead of toString alone, to show what a whole-corpus code scan adds. One thread;
// the median of the timed passes after a few warm-up ones, as µs per class.
//
// Usage: bench_pipeline DIR [--passes N] [--warmup N]
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/support/harness.hpp"
#include "engine/model/model.hpp"
#include "engine/transform/pipeline_spec.hpp"

using namespace quorvane::engine;
using namespace quorvane::engine::transform;
namespace bench = quorvane::bench;

namespace {

PipelineSpec three_steps(MethodMatcherSpec code_methods) {
  const std::string builder = "java/lang/StringBuilder";
  const std::string append = "append";
  PipelineSpec spec;
  spec.steps.push_back(PipelineStep::Class{
      ClassMatcherSpec::Any{},
      TransformAction::Transform{ClassTransformSpec::AddInterface{"java/io/Serializable"}}});
  spec.steps.push_back(PipelineStep::Method{
      ClassMatcherSpec::Any{}, MethodMatcherSpec::Named{"toString"},
      TransformAction::Transform{ClassTransformSpec::SetMethodAccessFlags{"toString", 0x0001}}});
  spec.steps.push_back(PipelineStep::Code{
      ClassMatcherSpec::Any{}, std::move(code_methods),
      CodeTransformSpec::RedirectMethodCall{builder, append,
                                            "(Ljava/lang/String;)Ljava/lang/StringBuilder;",
                                            builder, append, std::nullopt}});
  return spec;
}

}  // namespace

int main(int argc, char** argv) {
  const auto options = bench::parse_options("bench_pipeline", argc, argv);
  const int passes = options.passes, warmup = options.warmup;

  const std::vector<raw::ClassFile> trees = bench::liftable_trees(options.dir);
  const auto compile = [](const PipelineSpec& spec) {
    auto compiled = spec.compile();
    if (!compiled) bench::fail("compile: " + compiled.error().text());
    return std::move(*compiled);
  };
  const CompiledPipeline to_string = compile(three_steps(MethodMatcherSpec::Named{"toString"}));
  const CompiledPipeline every_body = compile(three_steps(MethodMatcherSpec::HasCode{}));

  constexpr auto kPreserve = model::FrameComputationMode::Preserve;
  constexpr auto kKeepDebug = model::DebugInfoPolicy::Preserve;
  std::size_t sink = 0;
  const auto lift_lower = [&](const CompiledPipeline* pipeline) {
    return bench::median_seconds(warmup, passes, [&] {
      for (const auto& t : trees) {
        auto m = *model::ClassModel::from_classfile(t);
        if (pipeline != nullptr && !pipeline->apply(m)) bench::fail(m.name + ": apply failed");
        sink += m.to_classfile_with_options(kKeepDebug, kPreserve)->methods.size();
      }
    });
  };
  // The applications alone: the clock runs around each one.
  const auto apply_only = [&](const CompiledPipeline& pipeline) {
    return bench::median_of_passes(warmup, passes, [&] {
      std::chrono::steady_clock::duration sum{};
      for (const auto& t : trees) {
        auto m = *model::ClassModel::from_classfile(t);
        const auto start = std::chrono::steady_clock::now();
        sink += pipeline.apply(m).has_value();
        sum += std::chrono::steady_clock::now() - start;
      }
      return std::chrono::duration<double>(sum).count();
    });
  };
  const double lower_s = lift_lower(nullptr);
  const double pipeline_lower_s = lift_lower(&to_string);
  const double pipeline_s = apply_only(to_string);
  const double every_body_s = apply_only(every_body);

  const double n = static_cast<double>(trees.size());
  const auto us = [&](double seconds) { return seconds / n * 1e6; };
  std::printf("%zu classes; median of %d passes after %d warm-up\n", trees.size(), passes, warmup);
  std::printf("%-40s %12s\n", "task", "us/class");
  std::printf("%-40s %12.2f\n", "lift+lower", us(lower_s));
  std::printf("%-40s %12.2f\n", "lift+pipeline+lower", us(pipeline_lower_s));
  std::printf("%-40s %12.2f\n", "pipeline (timed around each apply)", us(pipeline_s));
  std::printf("%-40s %12.2f\n", "pipeline, code step on every body", us(every_body_s));
  return sink == 0 ? 1 : 0;
}
