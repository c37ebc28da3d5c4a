// What an archive rewrite runs on each class: any kind of class transform behind one operation.
#pragma once

#include <variant>

#include "engine/base/error.hpp"
#include "engine/model/model.hpp"

namespace quorvane::engine::transform {

// Asks the rewrite to stop at this class; the transform keeps the reason (a Python exception,
// say) for its caller.
struct StopRewrite {
  bool operator==(const StopRewrite&) const = default;
};

// An error that fails the class, or a stop.
using ApplyError = std::variant<EngineError, StopRewrite>;
using ApplyResult = Fallible<void, ApplyError>;

class ApplyClassTransform {
 public:
  virtual ~ApplyClassTransform() = default;

  // Edits `model` in place. An error fails that class, and with it the rewrite, which leaves
  // the model as the transform left it; a stop ends the rewrite as well.
  [[nodiscard]] virtual ApplyResult apply(model::ClassModel& model) const = 0;
};

}  // namespace quorvane::engine::transform
