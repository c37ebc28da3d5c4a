// The callback bridge: the action of a custom pipeline step, which lends the engine model being
// transformed to a Python callback as a live ClassModel and takes it back, and the error slot of
// one model application, where a failing callback leaves its exception.
#pragma once

#include <memory>
#include <optional>
#include <utility>

#include "engine/transform/pipeline_spec.hpp"
#include "python/binding/error.hpp"
#include "python/binding/owned.hpp"

namespace quorvane::py::transforms {

// The error slot of one model application. While it lives it is the slot of every callback run
// on this thread, a nested application's slot hiding the outer one until it ends, so neither an
// application on another thread nor a nested one takes an error that is not its own. The slot
// is only touched by its own thread, under the interpreter lock.
class ApplicationErrors {
 public:
  ApplicationErrors();
  ~ApplicationErrors();
  ApplicationErrors(const ApplicationErrors&) = delete;
  ApplicationErrors& operator=(const ApplicationErrors&) = delete;

  // The last error a callback stored, leaving the slot empty.
  std::optional<binding::Error> take() { return std::exchange(error_, std::nullopt); }

  // Keeps `error` in the innermost slot of this thread, dropping the one it held; with no
  // application running here, reports it as unraisable.
  static void store(binding::Error error);

 private:
  std::optional<binding::Error> error_;
  ApplicationErrors* outer_;
};

// The lending of one call, shared by the bridge and the archive rewrite's Python transforms:
// moves `model` into a new ClassModel, calls `callable` with it and moves the model back, as the
// bridge does. Returns what the call returned, or what it raised (or what failed to make the
// object, the model then left in place). Each call is one level of nesting (nesting.hpp): too
// deep, it fails with RecursionError before the model moves. Needs the interpreter lock.
binding::Result<binding::Owned> lend_to_callable(engine::model::ClassModel& model,
                                                 PyObject* callable);

// A custom step's action over `callback` (any object; calling it is what may fail). The bridge
// moves the model into a new ClassModel, calls `callback` with it, stores a raised exception
// (BaseException included) in the application's slot, and moves the model back: nothing is
// copied, and the lent object and all made from it are no longer live afterwards.
//
// The bridge borrows `callback`: every Python object whose steps hold the bridge (a Pipeline,
// each CompiledPipeline made from it) keeps a reference of its own, which the cyclic collector
// sees, so that a callback referring to its own pipeline is freed with it.
std::shared_ptr<const engine::transform::ClassCallback> callback_bridge(PyObject* callback);

}  // namespace quorvane::py::transforms
