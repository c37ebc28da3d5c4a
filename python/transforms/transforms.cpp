#include "python/transforms/transforms.hpp"

namespace quorvane::py::transforms {

binding::Result<void> register_module(PyObject*) {
  // The matcher, transform and pipeline classes are added here as they arrive.
  return {};
}

}  // namespace quorvane::py::transforms
