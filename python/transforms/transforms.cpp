#include "python/transforms/transforms.hpp"

#include "python/matchers/matchers.hpp"
#include "python/transforms/transform_classes.hpp"

namespace quorvane::py::transforms {

binding::Result<void> register_module(PyObject* module) {
  // The pipeline classes follow the transforms as they arrive.
  QV_PY_TRY(matchers::register_matchers(module));
  return register_transforms(module);
}

}  // namespace quorvane::py::transforms
