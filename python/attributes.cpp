#include "python/attributes.hpp"

namespace quorvane::py::attributes {

binding::Result<void> register_module(PyObject*) {
  // The attribute classes are added here as they arrive.
  return {};
}

}  // namespace quorvane::py::attributes
