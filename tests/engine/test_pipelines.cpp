// Pipelines: step order and the member scans, code steps per method with code, and compiling
// as a snapshot that shares its callbacks.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/model/model.hpp"
#include "engine/transform/pipeline_spec.hpp"

using namespace quorvane::engine;
using namespace quorvane::engine::model;
using namespace quorvane::engine::transform;

namespace {

using CM = ClassMatcherSpec;
using FM = FieldMatcherSpec;
using MM = MethodMatcherSpec;
using CT = ClassTransformSpec;

// A callback that appends `tag` and the class name, as the callback saw it, to `log`.
TransformAction logging(std::vector<std::string>& log, std::string tag) {
  // The callback is shared and immutable, and it holds log by reference, so log must outlive every
  // compiled pipeline that keeps the callback; tag is moved into the closure.
  return TransformAction::Custom{std::make_shared<const ClassCallback>(
      [&log, tag = std::move(tag)](ClassModel& c) { log.push_back(tag + ":" + c.name); })};
}

TransformAction transform(CT spec) {
  // Wraps a built-in class transform as a step's action.
  return TransformAction::Transform{std::move(spec)};
}

ClassModel make_class() {
  ClassModel c;
  c.name = "a/Foo";
  c.super_name = "java/lang/Object";
  c.version = {52, 0};
  // All three fields carry access flags 0x0002, so the AccessAll matcher in the first test accepts
  // each of them.
  for (const char* name : {"x", "y", "z"}) c.fields.push_back(FieldModel{0x0002, name, "I", {}});
  CodeModel body;
  body.instructions = CodeList{CodeItem(item::Ldc{LdcValue{ldc::String{"old"}}})};
  // The first run has no code, while run(I)V and keep each get their own copy of a one-item body
  // loading the string old. The two overloads of run let matchers tell them apart by descriptor.
  c.methods.push_back(MethodModel::make(0x0401, "run", "()V", std::nullopt, {}));
  c.methods.push_back(MethodModel::make(0x0001, "run", "(I)V", body, {}));
  c.methods.push_back(MethodModel::make(0x0001, "keep", "()V", body, {}));
  return c;
}

// Compiles, then applies, failing the test with the error text at either stage; ASSERT returns
// only from this helper, so the caller carries on after a failure.
void apply(const PipelineSpec& spec, ClassModel& c) {
  auto compiled = spec.compile();
  ASSERT_TRUE(compiled.has_value()) << compiled.error().text();
  auto applied = compiled->apply(c);
  ASSERT_TRUE(applied.has_value()) << applied.error().text();
}

std::vector<std::string> method_names(const ClassModel& c) {
  std::vector<std::string> names;
  // Name and descriptor are joined, as in keep()V, so the overloads stay apart.
  for (const MethodModel& m : c.methods) names.push_back(m.name + m.descriptor);
  return names;
}

TEST(Pipeline, MemberStepsRunTheirActionOncePerClass) {
  std::vector<std::string> log;
  PipelineSpec spec;
  // Three fields match, two methods match, one owner does not: one entry each for the first
  // two, none for the third nor for a member matcher that matches nothing.
  spec.steps.push_back(PipelineStep::Field{CM::Any{}, FM::AccessAll{0x0002}, logging(log, "f")});
  spec.steps.push_back(PipelineStep::Method{CM::Any{}, MM::Named{"run"}, logging(log, "m")});
  spec.steps.push_back(
      PipelineStep::Method{CM::Named{"a/Other"}, MM::Any{}, logging(log, "owner")});
  spec.steps.push_back(PipelineStep::Field{CM::Any{}, FM::Named{"none"}, logging(log, "none")});
  spec.steps.push_back(PipelineStep::Class{CM::Any{}, logging(log, "last")});
  ClassModel c = make_class();
  apply(spec, c);
  // Each step's action runs once however many members match, and steps run in order.
  EXPECT_EQ(log, (std::vector<std::string>{"f:a/Foo", "m:a/Foo", "last:a/Foo"}));

  ClassModel bare = make_class();
  bare.fields.clear();
  log.clear();
  apply(spec, bare);
  // Without fields the field step finds no match and logs nothing, while the method step still
  // logs.
  EXPECT_EQ(log, (std::vector<std::string>{"m:a/Foo", "last:a/Foo"}));
}

TEST(Pipeline, ActionsWorkOnTheWholeClass) {
  // The step matched run()V only, yet its action removes every method named run.
  PipelineSpec spec;
  spec.steps.push_back(PipelineStep::Method{CM::Any{},
                                            MM::And{{MM::Descriptor{"()V"}, MM::Named{"run"}}},
                                            transform(CT::RemoveMethod{"run", std::nullopt})});
  ClassModel c = make_class();
  apply(spec, c);
  // A nullopt descriptor removes every overload of run, including run(I)V, which the step's
  // matcher itself rejected.
  EXPECT_EQ(method_names(c), (std::vector<std::string>{"keep()V"}));
}

TEST(Pipeline, StepsSeeTheEditsOfEarlierSteps) {
  std::vector<std::string> log;
  PipelineSpec spec;
  spec.steps.push_back(
      PipelineStep::Class{CM::Named{"a/Foo"}, transform(CT::RenameClass{"b/Bar"})});
  spec.steps.push_back(PipelineStep::Class{CM::Named{"a/Foo"}, logging(log, "old")});
  // The rename runs first, so the second step's matcher no longer sees a/Foo and only the third
  // step logs.
  spec.steps.push_back(PipelineStep::Class{CM::Named{"b/Bar"}, logging(log, "new")});
  ClassModel c = make_class();
  apply(spec, c);
  EXPECT_EQ(c.name, "b/Bar");
  EXPECT_EQ(log, (std::vector<std::string>{"new:b/Bar"}));
}

TEST(Pipeline, CodeStepsSkipMethodsWithoutCode) {
  PipelineSpec spec;
  spec.steps.push_back(PipelineStep::Code{CM::Any{}, MM::Named{"run"},
                                          CodeTransformSpec::ReplaceString{"old", "new"}});
  ClassModel c = make_class();
  apply(spec, c);
  // The method without code is left without a body.
  ASSERT_FALSE(c.methods[0].code.has_value());
  auto ldc_text = [&](std::size_t method) {
    return std::get<ldc::String>(std::get<item::Ldc>(c.methods[method].code->instructions[0]).value)
        .value;
  };
  // Each method holds its own copy of the body, so replacing in run(I)V leaves the string of
  // keep()V as it was.
  EXPECT_EQ(ldc_text(1), "new");
  EXPECT_EQ(ldc_text(2), "old");  // not accepted by the method matcher
}

TEST(Pipeline, CompilingIsASnapshotThatSharesCallbacks) {
  std::vector<std::string> log;
  PipelineSpec spec;
  spec.steps.push_back(PipelineStep::Class{CM::Any{}, logging(log, "first")});
  const auto& callback =
      std::get<TransformAction::Custom>(std::get<PipelineStep::Class>(spec.steps[0]).action)
          .callback;
  auto compiled = spec.compile();
  ASSERT_TRUE(compiled.has_value());
  // The spec and the compiled pipeline own the same callback, so compiling shares the callable
  // rather than copying it.
  EXPECT_EQ(callback.use_count(), 2);
  EXPECT_TRUE(spec.has_custom_actions());

  // Steps added after compiling never reach the compiled pipeline, and applying it twice runs the
  // first callback twice.
  spec.steps.push_back(PipelineStep::Class{CM::Any{}, logging(log, "later")});
  ClassModel c = make_class();
  ASSERT_TRUE(compiled->apply(c).has_value());
  ASSERT_TRUE(compiled->apply(c).has_value());
  EXPECT_EQ(log, (std::vector<std::string>{"first:a/Foo", "first:a/Foo"}));

  PipelineSpec empty;
  EXPECT_FALSE(empty.has_custom_actions());
  ClassModel untouched = make_class();
  apply(empty, untouched);
  // An empty pipeline applies without error and leaves the class equal to a fresh one.
  EXPECT_EQ(untouched, make_class());
}

TEST(Pipeline, CompileRefusesAPatternThatDoesNotCompile) {
  PipelineSpec spec;
  // The unbalanced parenthesis makes the name pattern fail when the pipeline is compiled, before
  // any class is seen.
  spec.steps.push_back(PipelineStep::Class{CM::NameMatches{"("}, transform(CT::RenameClass{"x"})});
  EXPECT_FALSE(spec.compile().has_value());
}

// One operation per step, plus its transform's; a callback counts as one.
TEST(Pipeline, ApplicationSizeAddsUpItsSteps) {
  std::vector<std::string> log;
  CT doubled = CT::RenameClass{"a/B"};
  // A sequence counts as one plus its parts, so the count goes 1, then 3, 7 and 15 after three
  // doublings.
  for (int i = 0; i < 3; ++i) doubled = CT::Sequence{{doubled, doubled}};  // 15 operations
  const CodeTransformSpec code = CodeTransformSpec::Sequence{{CodeTransformSpec::RemoveInsn{}}};
  PipelineSpec spec;
  EXPECT_EQ(spec.compile()->application_size(), 0u);
  spec.steps.push_back(PipelineStep::Class{CM::Any{}, transform(doubled)});
  spec.steps.push_back(PipelineStep::Field{CM::Any{}, FM::Any{}, logging(log, "f")});
  spec.steps.push_back(PipelineStep::Method{CM::Any{}, MM::Any{}, transform(doubled)});
  spec.steps.push_back(PipelineStep::Code{CM::Any{}, MM::Any{}, code});
  // The class step is 1 + 15, the field step 1 + 1 for its callback, the method step 1 + 15, and
  // the code step 1 + 1 for its sequence + 1 for RemoveInsn.
  EXPECT_EQ(spec.compile()->application_size(), 16u + 2u + 16u + 3u);
  for (int i = 0; i < 70; ++i) doubled = CT::Sequence{{doubled, doubled}};
  spec.steps.push_back(PipelineStep::Class{CM::Any{}, transform(doubled)});
  // Seventy more doublings give about 2^74 operations, past what 64 bits can hold; the size stops
  // at the maximum rather than wrapping.
  EXPECT_EQ(spec.compile()->application_size(), std::numeric_limits<std::uint64_t>::max());
}

}  // namespace
