// Pipelines: an ordered list of steps, each pairing matchers with an action, run in order on one
// ClassModel in place. A PipelineSpec is the plain value that grows step by step; compiling it
// gives a CompiledPipeline whose class, field and method matchers are compiled once, to be
// applied to any number of models.
//
// A field or method step runs its action once on the whole class when at least one member
// matches; a code step runs its code transform on each accepted method that has a code model.
#pragma once

#include <functional>
#include <memory>
#include <variant>
#include <vector>

#include "engine/base/error.hpp"
#include "engine/model/model.hpp"
#include "engine/transform/matcher_spec.hpp"
#include "engine/transform/transform_spec.hpp"

namespace quorvane::engine::transform {

// What a custom step calls with the class; the engine knows nothing of what it does. Shared,
// never copied: a PipelineSpec and every pipeline compiled from it hold the same one.
using ClassCallback = std::move_only_function<void(model::ClassModel&) const>;

namespace transform_action {
struct Transform {
  ClassTransformSpec transform;
};
struct Custom {
  std::shared_ptr<const ClassCallback> callback;
};
}  // namespace transform_action

// Copying deep-copies a class transform and shares a callback.
struct TransformAction : std::variant<transform_action::Transform, transform_action::Custom> {
  using Variant = std::variant<transform_action::Transform, transform_action::Custom>;
  using Variant::Variant;
  using Transform = transform_action::Transform;
  using Custom = transform_action::Custom;

  // Runs the action on the class; a callback cannot fail toward the engine.
  [[nodiscard]] Result<void> run(model::ClassModel& model) const;
  bool is_custom() const { return std::holds_alternative<Custom>(*this); }
};

// Step variants, in their fixed order; the compiled forms mirror them.
namespace pipeline_step {
template <class ClassMatcher>
struct Class {
  ClassMatcher matcher;
  TransformAction action;
};
template <class ClassMatcher, class FieldMatcher>
struct Field {
  ClassMatcher owner_matcher;
  FieldMatcher field_matcher;
  TransformAction action;
};
template <class ClassMatcher, class MethodMatcher>
struct Method {
  ClassMatcher owner_matcher;
  MethodMatcher method_matcher;
  TransformAction action;
};
// Instruction matchers inside the transform are compiled at each application.
template <class ClassMatcher, class MethodMatcher>
struct Code {
  ClassMatcher owner_matcher;
  MethodMatcher method_matcher;
  CodeTransformSpec transform;
};
template <class C, class F, class M>
using Variant = std::variant<Class<C>, Field<C, F>, Method<C, M>, Code<C, M>>;
}  // namespace pipeline_step

struct PipelineStep
    : pipeline_step::Variant<ClassMatcherSpec, FieldMatcherSpec, MethodMatcherSpec> {
  using Variant = pipeline_step::Variant<ClassMatcherSpec, FieldMatcherSpec, MethodMatcherSpec>;
  using Variant::Variant;
  using Class = pipeline_step::Class<ClassMatcherSpec>;
  using Field = pipeline_step::Field<ClassMatcherSpec, FieldMatcherSpec>;
  using Method = pipeline_step::Method<ClassMatcherSpec, MethodMatcherSpec>;
  using Code = pipeline_step::Code<ClassMatcherSpec, MethodMatcherSpec>;

  // Whether the step's action is a callback (code steps never carry one).
  bool is_custom() const;
};

using CompiledStep =
    pipeline_step::Variant<CompiledClassMatcher, CompiledFieldMatcher, CompiledMethodMatcher>;

// An immutable snapshot of a PipelineSpec's steps; it owns them and shares only callbacks.
class CompiledPipeline {
 public:
  CompiledPipeline() = default;
  explicit CompiledPipeline(std::vector<CompiledStep> steps);

  // Runs every step in order on the class as the earlier ones left it. Fails only when a class
  // or code transform's pattern does not compile (which the Python layer rules out when the
  // matcher is made); the class then keeps the edits of the steps before the failing one.
  [[nodiscard]] Result<void> apply(model::ClassModel& model) const;

  std::size_t size() const { return steps_.size(); }
  // The operations one application runs (application_size of transform_spec.hpp): one per
  // step, plus its transform's; a callback counts as one.
  std::uint64_t application_size() const { return application_size_; }

 private:
  std::vector<CompiledStep> steps_;
  std::uint64_t application_size_ = 0;
};

struct PipelineSpec {
  std::vector<PipelineStep> steps;

  // Matchers compiled, transforms copied, callbacks shared. Fails only on a pattern that does
  // not compile (InvalidSymbolicModel), which the Python layer rules out when the matcher is
  // made.
  [[nodiscard]] Result<CompiledPipeline> compile() const;
  // Whether a class, field or method step carries a callback.
  bool has_custom_actions() const;
};

}  // namespace quorvane::engine::transform
