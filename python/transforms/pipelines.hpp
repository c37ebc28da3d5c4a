// The Python pipeline classes: Pipeline, an ordered list of steps grown one builder call at a
// time, and CompiledPipeline, a frozen copy with its matchers compiled once. Both apply their
// steps to ClassModel objects in place; a custom step lends the model to a Python callback
// (callback_bridge.hpp). Neither class is tied to the thread that made it.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "engine/model/model.hpp"
#include "engine/transform/pipeline_spec.hpp"
#include "python/binding/class_builder.hpp"
#include "python/binding/error.hpp"
#include "python/binding/owned.hpp"
#include "python/binding/python.hpp"
#include "python/model/cell.hpp"

namespace quorvane::py::transforms {

struct PyPipeline {
  static constexpr std::string_view python_name = "Pipeline";
  static void define(binding::ClassBuilder<PyPipeline>& c);

  // Compiles `steps`, applies them to `model` in place and drops the compiled form. The error
  // is the exception of the last callback of this application that failed (every step still
  // ran), or an engine error that stopped it.
  static binding::Result<void> apply_to_engine_model(const engine::transform::PipelineSpec& steps,
                                                     engine::model::ClassModel& model);

  engine::transform::PipelineSpec steps;
  // Builders hold the object exclusively, everything else shared, each for one call.
  model::BorrowFlag hold;
  // A reference to the callback of each custom step, which its bridge borrows.
  std::vector<binding::Owned> callbacks{};

  int visit_references(const binding::ReferenceVisitor& visit) const { return visit(callbacks); }
  // Leaves an empty pipeline.
  void clear_references();
};

struct PyCompiledPipeline {
  static constexpr std::string_view python_name = "CompiledPipeline";
  static void define(binding::ClassBuilder<PyCompiledPipeline>& c);

  // As PyPipeline's, without compiling.
  static binding::Result<void> apply_to_engine_model(const PyCompiledPipeline& pipeline,
                                                     engine::model::ClassModel& model);

  engine::transform::CompiledPipeline compiled;
  bool has_python_callbacks = false;
  // A reference of its own to each callback of the pipeline it was compiled from.
  std::vector<binding::Owned> callbacks{};

  int visit_references(const binding::ReferenceVisitor& visit) const { return visit(callbacks); }
  // Leaves a pipeline of no steps.
  void clear_references();
};

// ValueError unless one application runs at most engine::transform::kMaxApplicationSize
// operations (application_size of the transform or compiled pipeline): checked before
// anything changes.
binding::Result<void> check_application_size(std::uint64_t operations);

// Adds Pipeline, then CompiledPipeline, to the module.
binding::Result<void> register_pipelines(PyObject* module);

}  // namespace quorvane::py::transforms
