// What an archive rewrite runs on each class: any kind of class transform behind one operation.
#pragma once

#include "engine/base/error.hpp"
#include "engine/model/model.hpp"

namespace quorvane::engine::transform {

class ApplyClassTransform {
 public:
  virtual ~ApplyClassTransform() = default;

  // Edits `model` in place. An error fails that class, and with it the rewrite, which leaves
  // the model as the transform left it.
  [[nodiscard]] virtual Result<void> apply(model::ClassModel& model) const = 0;
};

}  // namespace quorvane::engine::transform
