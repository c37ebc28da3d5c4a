/*
 * Registers matchers, then CodeTransform and ClassTransform, then the pipeline classes, stopping
 * at the first step that fails.
 */
#include "python/transforms/transforms.hpp"

#include "python/matchers/matchers.hpp"
#include "python/transforms/pipelines.hpp"
#include "python/transforms/transform_classes.hpp"

namespace quorvane::py::transforms {

binding::Result<void> register_module(PyObject* module) {
  QV_PY_TRY(matchers::register_matchers(module));
  QV_PY_TRY(register_transforms(module));
  return register_pipelines(module);
}

}  // namespace quorvane::py::transforms
