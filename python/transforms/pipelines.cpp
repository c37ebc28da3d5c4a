/*
 * Defines the Python Pipeline and CompiledPipeline classes. A Pipeline gathers steps, each a
 * matcher and an action, under an exclusive hold, and keeps a reference to every custom step's
 * callback, which its bridge only borrows. Pipeline.apply compiles the steps anew on each call,
 * while compile() snapshots them into a CompiledPipeline holding references of its own. Both apply
 * through run_application, which opens an ApplicationErrors slot so that an exception raised by a
 * Python callback comes back from the call after the engine returns. Each model is held
 * exclusively for its application and must still be live.
 */
#include "python/transforms/pipelines.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <utility>

#include "python/binding/arguments.hpp"
#include "python/binding/class.hpp"
#include "python/binding/module.hpp"
#include "python/common/errors.hpp"
#include "python/matchers/matchers.hpp"
#include "python/model/handles.hpp"
#include "python/transforms/callback_bridge.hpp"
#include "python/transforms/transform_classes.hpp"

namespace quorvane::py::transforms {

namespace {

namespace et = engine::transform;
namespace em = engine::model;
using binding::Arguments;
using binding::Owned;
using binding::Result;
using model::Hold;

// ---- applications -------------------------------------------------------------------------

Result<void> run_application(const et::CompiledPipeline& compiled, em::ClassModel& model) {
  // The slot must exist before apply starts, so that every callback run during it stores its error
  // here rather than reporting it as unraisable.
  ApplicationErrors errors;
  engine::Result<void> applied = compiled.apply(model);
  // The slot is emptied first, but an engine failure is returned ahead of it: when both fail, the
  // callback's error is dropped.
  std::optional<binding::Error> failed = errors.take();
  QV_PY_TRY(from_engine(std::move(applied)));
  if (failed) return binding::fail(std::move(*failed));
  return {};
}

// Applies `apply_to` to the engine model of a ClassModel object, which is held exclusively (its
// cell for writing) for the whole application.
template <class ApplyTo>
Result<void> apply_to_object(const model::PyClassModel& object, const ApplyTo& apply_to) {
  model::SharedClassModel& cell = *object.cell;
  // Taking an exclusive hold fails while any other hold on the same model conflicts with it; the
  // hold is released when the application returns.
  Hold<true> hold = QV_PY_TRY(Hold<true>::take(cell.borrow));
  // A model no longer live leaves the cell empty, so applying to it fails with a RuntimeError
  // rather than reaching the engine.
  if (!cell.model) {
    return binding::fail(binding::runtime_error(std::string(model::kNoLongerLive)));
  }
  return apply_to(*cell.model);
}

template <class ApplyTo>
Result<void> apply_one(const Arguments& args, const ApplyTo& apply_to) {
  const model::PyClassModel* object = QV_PY_TRY(args.get<model::PyClassModel*>(0));
  return apply_to_object(*object, apply_to);
}

// Walks the list by position, up to the smaller of its first and current lengths, each element
// kept alive while it is worked on; the first failure ends the walk.
template <class ApplyTo>
Result<void> apply_each(const Arguments& args, const ApplyTo& apply_to) {
  // PyList_Check accepts list subclasses but rejects tuples and other sequences, which fail as a
  // type error on this argument.
  PyObject* models = args[0];
  if (!PyList_Check(models)) {
    return binding::fail(
        binding::argument_error(args.name(0), binding::not_instance_error(models, "list")));
  }
  // The bound is recomputed on every pass because a callback may change the list. With three
  // models, a callback appending two still stops after three; one removing an element stops the
  // walk at two.
  const Py_ssize_t initial = PyList_Size(models);
  for (Py_ssize_t i = 0; i < std::min(initial, PyList_Size(models)); ++i) {
    // Taking a reference of its own keeps the element alive even if a callback removes it from the
    // list while it is being worked on.
    Owned element = Owned::borrow(PyList_GetItem(models, i));
    // A non-ClassModel element fails and ends the walk; models already visited stay transformed.
    const model::PyClassModel* object =
        QV_PY_TRY(binding::instance_of<model::PyClassModel>(element.get()));
    QV_PY_TRY(apply_to_object(*object, apply_to));
  }
  return {};
}

auto pipeline_applier(const PyPipeline& self) {
  // The lambda captures self by reference, so it is valid only during the call that made it.
  return [&self](em::ClassModel& model) {
    return PyPipeline::apply_to_engine_model(self.steps, model);
  };
}

auto compiled_applier(const PyCompiledPipeline& self) {
  return [&self](em::ClassModel& model) {
    return PyCompiledPipeline::apply_to_engine_model(self, model);
  };
}

// ---- Pipeline -----------------------------------------------------------------------------

PyPipeline new_pipeline(const Arguments&) {
  return PyPipeline{};
}

template <class Matcher>
Result<typename Matcher::Spec> matcher_spec(const Arguments& args, std::size_t i) {
  const Matcher* matcher = QV_PY_TRY(args.get<Matcher*>(i));
  return matcher->spec;
}

// Absent or None: every class.
Result<et::ClassMatcherSpec> owner_spec(const Arguments& args, std::size_t i) {
  // A missing argument and an explicit None both mean any class; anything else must be a
  // ClassMatcher.
  if (!args.given(i) || args[i] == Py_None)
    return et::ClassMatcherSpec(et::ClassMatcherSpec::Any{});
  return matcher_spec<matchers::PyClassMatcher>(args, i);
}

Result<et::TransformAction> transform_action(const Arguments& args, std::size_t i) {
  const PyClassTransform* transform = QV_PY_TRY(args.get<PyClassTransform*>(i));
  return et::TransformAction(et::TransformAction::Transform{transform->spec});
}

// Any object: nothing checks that it can be called. The bridge borrows it (append_step).
Result<et::TransformAction> custom_action(const Arguments& args, std::size_t i) {
  // The callable is not checked here: a non-callable object fails only when a step runs and tries
  // to call it.
  return et::TransformAction(et::TransformAction::Custom{callback_bridge(args[i])});
}

Result<et::CodeTransformSpec> code_transform(const Arguments& args, std::size_t i) {
  const PyCodeTransform* transform = QV_PY_TRY(args.get<PyCodeTransform*>(i));
  return transform->spec;
}

// Appends a step whose arguments all converted; the pipeline keeps the reference to a custom
// step's callback (argument 1) that its bridge borrows. The reference goes first: a bridge must
// never lack one, while a spare one (the step failing to go in) only waits for the pipeline.
void append_step(PyPipeline& self, et::PipelineStep step, const Arguments& args) {
  // The callback's reference is pushed before the step. If the push of the step then throws, the
  // spare reference stays until the pipeline is cleared, while a bridge never exists without one.
  if (step.is_custom()) self.callbacks.push_back(Owned::borrow(args[1]));
  self.steps.steps.push_back(std::move(step));
}

// on_classes(matcher, action): arguments checked in order, then one step appended.
template <auto Action>
Result<void> add_class_step(PyPipeline& self, const Arguments& args) {
  // The exclusive hold makes adding a step conflict with every other hold on the pipeline, such as
  // the one apply keeps while it runs.
  Hold<true> hold = QV_PY_TRY(Hold<true>::take(self.hold));
  et::ClassMatcherSpec matcher = QV_PY_TRY(matcher_spec<matchers::PyClassMatcher>(args, 0));
  // Arguments are converted in order, matcher first; if any fails, nothing is appended and the
  // pipeline is unchanged.
  et::TransformAction action = QV_PY_TRY(Action(args, 1));
  append_step(self, et::PipelineStep::Class{std::move(matcher), std::move(action)}, args);
  return {};
}

// on_fields / on_methods / on_code(member_matcher, action, owner_matcher=None).
template <class Step, class MemberMatcher, auto Action>
Result<void> add_member_step(PyPipeline& self, const Arguments& args) {
  Hold<true> hold = QV_PY_TRY(Hold<true>::take(self.hold));
  typename MemberMatcher::Spec member = QV_PY_TRY(matcher_spec<MemberMatcher>(args, 0));
  auto action = QV_PY_TRY(Action(args, 1));
  et::ClassMatcherSpec owner = QV_PY_TRY(owner_spec(args, 2));
  append_step(self, Step{std::move(owner), std::move(member), std::move(action)}, args);
  return {};
}

Result<Owned> compile(PyPipeline& self) {
  Hold<false> hold = QV_PY_TRY(Hold<false>::take(self.hold));
  et::CompiledPipeline compiled = QV_PY_TRY(from_engine(self.steps.compile()));
  std::vector<Owned> callbacks;
  callbacks.reserve(self.callbacks.size());
  // Each callback gets a new reference, so the compiled pipeline keeps its callbacks alive however
  // the Pipeline changes or ends.
  for (const Owned& callback : self.callbacks) callbacks.push_back(Owned::borrow(callback.get()));
  return binding::make_instance(PyCompiledPipeline{
      std::move(compiled), self.steps.has_custom_actions(), std::move(callbacks)});
}

Result<void> pipeline_apply(PyPipeline& self, const Arguments& args) {
  Hold<false> hold = QV_PY_TRY(Hold<false>::take(self.hold));
  // A Pipeline applies its live steps, compiling them on every call, so steps added later apply
  // too; a CompiledPipeline keeps the steps it had when made.
  return apply_one(args, pipeline_applier(self));
}

Result<void> pipeline_apply_all(PyPipeline& self, const Arguments& args) {
  Hold<false> hold = QV_PY_TRY(Hold<false>::take(self.hold));
  return apply_each(args, pipeline_applier(self));
}

Result<bool> pipeline_has_callbacks(PyPipeline& self) {
  Hold<false> hold = QV_PY_TRY(Hold<false>::take(self.hold));
  return self.steps.has_custom_actions();
}

Result<std::size_t> pipeline_length(PyPipeline& self) {
  Hold<false> hold = QV_PY_TRY(Hold<false>::take(self.hold));
  return self.steps.steps.size();
}

Result<std::string> pipeline_repr(PyPipeline& self) {
  Hold<false> hold = QV_PY_TRY(Hold<false>::take(self.hold));
  return fmt::format("Pipeline(steps={})", self.steps.steps.size());
}

// ---- CompiledPipeline ---------------------------------------------------------------------

Result<void> compiled_apply(const PyCompiledPipeline& self, const Arguments& args) {
  return apply_one(args, compiled_applier(self));
}

Result<void> compiled_apply_all(const PyCompiledPipeline& self, const Arguments& args) {
  return apply_each(args, compiled_applier(self));
}

bool compiled_has_callbacks(const PyCompiledPipeline& self) {
  return self.has_python_callbacks;
}

std::string compiled_repr(const PyCompiledPipeline&) {
  return "CompiledPipeline()";
}

}  // namespace

Result<void> check_application_size(std::uint64_t operations) {
  // The limit is inclusive: exactly kMaxApplicationSize operations are still accepted, one more
  // fails with ValueError.
  if (operations <= et::kMaxApplicationSize) return {};
  return binding::fail(binding::value_error(
      fmt::format("transform too large to apply: more than {} operations per class once its "
                  "shared parts are expanded",
                  et::kMaxApplicationSize)));
}

Result<void> PyPipeline::apply_to_engine_model(const et::PipelineSpec& steps,
                                               em::ClassModel& model) {
  // Compilation and the size check come before anything touches the model, so either failure
  // leaves it unchanged.
  et::CompiledPipeline compiled = QV_PY_TRY(from_engine(steps.compile()));
  QV_PY_TRY(check_application_size(compiled.application_size()));
  return run_application(compiled, model);
}

void PyPipeline::clear_references() {
  // The bridges go before the references they borrow; the moved-out vector releases those
  // references as the function ends.
  steps.steps.clear();  // first the bridges, then what they borrow
  std::vector<Owned> dropped = std::move(callbacks);
}

Result<void> PyCompiledPipeline::apply_to_engine_model(const PyCompiledPipeline& pipeline,
                                                       em::ClassModel& model) {
  // Only the size check is repeated; the steps were compiled when the object was made.
  QV_PY_TRY(check_application_size(pipeline.compiled.application_size()));
  return run_application(pipeline.compiled, model);
}

void PyCompiledPipeline::clear_references() {
  // Resetting the compiled steps drops their bridges before the moved-out callbacks are released.
  compiled = et::CompiledPipeline();
  has_python_callbacks = false;
  std::vector<Owned> dropped = std::move(callbacks);
}

void PyPipeline::define(binding::ClassBuilder<PyPipeline>& c) {
  using matchers::PyFieldMatcher;
  using matchers::PyMethodMatcher;
  c.doc("Declarative transform pipeline, evaluated natively by the engine.");
  c.constructor<"Pipeline()", &new_pipeline>()
      .method<"on_classes($self, matcher, transform)", &add_class_step<&transform_action>,
              "Add a class-level step: apply transform to classes matching the matcher.">()
      .method<"on_classes_custom($self, matcher, callback)", &add_class_step<&custom_action>,
              "Add a class-level step with a custom Python callback.\n\n"
              "The callback receives a mutable `ClassModel` and should modify it\n"
              "in-place. Matching is still evaluated natively.">()
      .method<"on_fields($self, field_matcher, transform, owner_matcher=None)",
              &add_member_step<et::PipelineStep::Field, PyFieldMatcher, &transform_action>,
              "Add a field-level step: apply transform when any field matches.">()
      .method<"on_fields_custom($self, field_matcher, callback, owner_matcher=None)",
              &add_member_step<et::PipelineStep::Field, PyFieldMatcher, &custom_action>,
              "Add a field-level step with a custom Python callback.">()
      .method<"on_methods($self, method_matcher, transform, owner_matcher=None)",
              &add_member_step<et::PipelineStep::Method, PyMethodMatcher, &transform_action>,
              "Add a method-level step: apply transform when any method matches.">()
      .method<"on_methods_custom($self, method_matcher, callback, owner_matcher=None)",
              &add_member_step<et::PipelineStep::Method, PyMethodMatcher, &custom_action>,
              "Add a method-level step with a custom Python callback.">()
      .method<"on_code($self, method_matcher, transform, owner_matcher=None)",
              &add_member_step<et::PipelineStep::Code, PyMethodMatcher, &code_transform>,
              "Add a code-level step: apply transform to matching methods with code.">()
      .method<"apply($self, model)", &pipeline_apply,
              "Apply pipeline to a single model (mutates in-place).\n\n"
              "For repeated single-model calls in a loop, use `compile()` first so the\n"
              "regex matchers are not re-compiled on every call.">()
      .method<"apply_all($self, models)", &pipeline_apply_all,
              "Apply pipeline to many models (mutates in-place).">()
      .method<"has_python_callbacks($self)", &pipeline_has_callbacks,
              "Report whether this pipeline contains custom Python callback steps.">()
      .method<"compile($self)", &compile,
              "Compile the pipeline for repeated application (pre-compiles regexes).">()
      .length<&pipeline_length>()
      .repr<&pipeline_repr>();
}

void PyCompiledPipeline::define(binding::ClassBuilder<PyCompiledPipeline>& c) {
  c.doc("A compiled pipeline with pre-compiled regexes for hot-path evaluation.");
  c.method<"apply($self, model)", &compiled_apply,
           "Apply compiled pipeline to a single model (mutates in-place).">()
      .method<"apply_all($self, models)", &compiled_apply_all,
              "Apply compiled pipeline to many models (mutates in-place).">()
      .method<"has_python_callbacks($self)", &compiled_has_callbacks,
              "Report whether this compiled pipeline contains custom Python callback steps.">()
      .repr<&compiled_repr>();
}

Result<void> register_pipelines(PyObject* module) {
  return binding::add_classes<PyPipeline, PyCompiledPipeline>(module);
}

}  // namespace quorvane::py::transforms
