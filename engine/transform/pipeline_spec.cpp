/*
 * Compiles a PipelineSpec into a CompiledPipeline and runs it on a ClassModel. compile turns each
 * step's matcher specs into compiled matchers through compile_step and copies the step's action or
 * code transform. The CompiledPipeline constructor sums step_size over all steps into
 * application_size. apply hands each step in order to run_step, which tests the class, and for
 * field and method steps its members, before running the action; a code step applies its transform
 * to each accepted method's code model. A TransformAction either applies a class transform or
 * calls a shared callback.
 */
#include "engine/transform/pipeline_spec.hpp"

#include <algorithm>
#include <utility>

namespace quorvane::engine::transform {

namespace {

// Merges the lambdas given to std::visit into one callable, so overload resolution picks the
// handler for each step alternative.
template <class... Fs>
struct Overloaded : Fs... {
  using Fs::operator()...;
};

// Each step kind keeps its action or code transform and swaps its matcher specs for compiled ones.
// QV_TRY returns the first compile failure at once, so a step with two matchers yields nothing if
// either one fails.
Result<CompiledStep> compile_step(const PipelineStep& step) {
  return std::visit(Overloaded{
                        [](const PipelineStep::Class& s) -> Result<CompiledStep> {
                          return pipeline_step::Class<CompiledClassMatcher>{
                              QV_TRY(CompiledClassMatcher::from_spec(s.matcher)), s.action};
                        },
                        [](const PipelineStep::Field& s) -> Result<CompiledStep> {
                          return pipeline_step::Field<CompiledClassMatcher, CompiledFieldMatcher>{
                              QV_TRY(CompiledClassMatcher::from_spec(s.owner_matcher)),
                              QV_TRY(CompiledFieldMatcher::from_spec(s.field_matcher)), s.action};
                        },
                        [](const PipelineStep::Method& s) -> Result<CompiledStep> {
                          return pipeline_step::Method<CompiledClassMatcher, CompiledMethodMatcher>{
                              QV_TRY(CompiledClassMatcher::from_spec(s.owner_matcher)),
                              QV_TRY(CompiledMethodMatcher::from_spec(s.method_matcher)), s.action};
                        },
                        [](const PipelineStep::Code& s) -> Result<CompiledStep> {
                          return pipeline_step::Code<CompiledClassMatcher, CompiledMethodMatcher>{
                              QV_TRY(CompiledClassMatcher::from_spec(s.owner_matcher)),
                              QV_TRY(CompiledMethodMatcher::from_spec(s.method_matcher)),
                              s.transform};
                        },
                    },
                    static_cast<const PipelineStep::Variant&>(step));
}

// Whether any member answers the matcher; the scan stops at the first that does.
template <class Matcher, class Members>
bool any_matches(const Matcher& matcher, const Members& members) {
  return std::ranges::any_of(members, [&](const auto& member) { return matcher.matches(member); });
}

// A callback counts as one operation, because the engine cannot see into it; a class transform
// counts as its own application_size.
std::uint64_t action_size(const TransformAction& action) {
  if (const auto* transform = std::get_if<TransformAction::Transform>(&action)) {
    return application_size(transform->transform);
  }
  return 1;
}

// One for the step itself plus its payload: a class step whose transform has application_size 3
// counts 4. The requires test separates the three action-carrying kinds from a code step, which
// has only a transform.
std::uint64_t step_size(const CompiledStep& step) {
  return std::visit(
      [](const auto& s) -> std::uint64_t {
        if constexpr (requires { s.action; }) {
          return tree::saturating_add(1, action_size(s.action));
        } else {
          return tree::saturating_add(1, application_size(s.transform));
        }
      },
      step);
}

// A step whose class or member test fails leaves the model untouched and succeeds.
Result<void> run_step(const CompiledStep& step, model::ClassModel& model) {
  return std::visit(
      Overloaded{
          [&](const pipeline_step::Class<CompiledClassMatcher>& s) -> Result<void> {
            if (!s.matcher.matches(model)) return {};
            return s.action.run(model);
          },
          [&](const pipeline_step::Field<CompiledClassMatcher, CompiledFieldMatcher>& s)
              -> Result<void> {
            // The action runs once on the whole class, however many fields match; any_matches
            // stops at the first match.
            if (!s.owner_matcher.matches(model) || !any_matches(s.field_matcher, model.fields)) {
              return {};
            }
            return s.action.run(model);
          },
          [&](const pipeline_step::Method<CompiledClassMatcher, CompiledMethodMatcher>& s)
              -> Result<void> {
            if (!s.owner_matcher.matches(model) || !any_matches(s.method_matcher, model.methods)) {
              return {};
            }
            return s.action.run(model);
          },
          [&](const pipeline_step::Code<CompiledClassMatcher, CompiledMethodMatcher>& s)
              -> Result<void> {
            if (!s.owner_matcher.matches(model)) return {};
            // A code transform changes one body, never the method list.
            for (model::MethodModel& method : model.methods) {
              // Methods without a code model are skipped. A transform failure ends the loop, and
              // methods visited before it keep their changed code.
              if (!s.method_matcher.matches(method) || !method.code) continue;
              QV_TRY(s.transform.apply(*method.code));
            }
            return {};
          },
      },
      step);
}

}  // namespace

// The callback is reached through its shared pointer, and calling it always reports success; any
// other action is a class transform applied to the model.
Result<void> TransformAction::run(model::ClassModel& model) const {
  if (const auto* custom = std::get_if<Custom>(this)) {
    (*custom->callback)(model);
    return {};
  }
  // Only two alternatives exist, so an action that is not Custom is always a Transform here.
  return std::get<Transform>(*this).transform.apply(model);
}

bool PipelineStep::is_custom() const {
  return std::visit(
      [](const auto& step) {
        // Code steps have no action member, so they never count as custom.
        if constexpr (requires { step.action; }) {
          return step.action.is_custom();
        } else {
          return false;
        }
      },
      static_cast<const Variant&>(*this));
}

Result<CompiledPipeline> PipelineSpec::compile() const {
  std::vector<CompiledStep> compiled;
  compiled.reserve(steps.size());
  // The first step that fails to compile ends compilation with its error, and no partial pipeline
  // is returned.
  for (const PipelineStep& step : steps) compiled.push_back(QV_TRY(compile_step(step)));
  return CompiledPipeline(std::move(compiled));
}

bool PipelineSpec::has_custom_actions() const {
  // The member pointer serves as the predicate, calling is_custom on each step.
  return std::ranges::any_of(steps, &PipelineStep::is_custom);
}

CompiledPipeline::CompiledPipeline(std::vector<CompiledStep> steps) : steps_(std::move(steps)) {
  for (const CompiledStep& step : steps_) {
    // Saturating addition keeps a huge pipeline's total at the maximum instead of letting it wrap
    // around.
    application_size_ = tree::saturating_add(application_size_, step_size(step));
  }
}

Result<void> CompiledPipeline::apply(model::ClassModel& model) const {
  // Steps run in order on the model as the earlier ones left it; the first failure stops the run,
  // and earlier steps' edits stay in place.
  for (const CompiledStep& step : steps_) QV_TRY(run_step(step, model));
  return {};
}

}  // namespace quorvane::engine::transform
