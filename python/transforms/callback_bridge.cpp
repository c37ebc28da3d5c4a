/*
 * Wraps a Python callback as an engine class callback that lends the model to it under the
 * interpreter lock, and sends each error it raises to the innermost ApplicationErrors slot of the
 * calling thread. The slots form a thread_local chain, each constructor pushing itself and each
 * destructor popping, so errors always land in the application that is running here.
 */
#include "python/transforms/callback_bridge.hpp"

#include <utility>

#include "python/binding/interpreter_lock.hpp"
#include "python/binding/nesting.hpp"
#include "python/model/class_model.hpp"

namespace quorvane::py::transforms {

namespace {

// The innermost application running on this thread, if any.
thread_local ApplicationErrors* innermost = nullptr;

class CallbackBridge {
 public:
  explicit CallbackBridge(PyObject* callback) : callback_(callback) {}

  // The call takes the interpreter lock for its whole length, as lend_to_callable needs it. What
  // the callback returns is dropped; only a failure is kept, in the current slot.
  void operator()(engine::model::ClassModel& model) const {
    binding::with_interpreter_lock([&] {
      binding::Result<binding::Owned> returned = lend_to_callable(model, callback_);
      if (!returned) ApplicationErrors::store(std::move(returned).error());
    });
  }

 private:
  PyObject* callback_;  // borrowed: see callback_bridge
};

}  // namespace

// std::exchange makes this slot the innermost one and keeps the one it hides in outer_, so slots
// must end in the reverse order of their making, as stack objects do.
ApplicationErrors::ApplicationErrors() : outer_(std::exchange(innermost, this)) {}

ApplicationErrors::~ApplicationErrors() {
  innermost = outer_;
}

void ApplicationErrors::store(binding::Error error) {
  if (innermost != nullptr) {
    innermost->error_ = std::move(error);
    return;
  }
  // With no application running, restore makes the error current and PyErr_WriteUnraisable reports
  // it.
  std::move(error).restore();
  PyErr_WriteUnraisable(nullptr);
}

binding::Result<binding::Owned> lend_to_callable(engine::model::ClassModel& model,
                                                 PyObject* callable) {
  // Only making the cell can throw, before the model moves: it then stays in place.
  return binding::nested_call(" while calling a Python transform",
                              [&] { return model::lend_model(model, callable); });
}

std::shared_ptr<const engine::transform::ClassCallback> callback_bridge(PyObject* callback) {
  return std::make_shared<const engine::transform::ClassCallback>(CallbackBridge(callback));
}

}  // namespace quorvane::py::transforms
