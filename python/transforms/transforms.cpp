#include "python/transforms/transforms.hpp"

#include "python/transforms/matchers.hpp"

namespace quorvane::py::transforms {

binding::Result<void> register_module(PyObject* module) {
  // The transform and pipeline classes follow the matchers as they arrive.
  return register_matchers(module);
}

}  // namespace quorvane::py::transforms
