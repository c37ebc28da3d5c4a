#include "python/transforms/transforms.hpp"

#include "python/matchers/matchers.hpp"

namespace quorvane::py::transforms {

binding::Result<void> register_module(PyObject* module) {
  // The transform and pipeline classes follow the matchers as they arrive.
  return matchers::register_matchers(module);
}

}  // namespace quorvane::py::transforms
