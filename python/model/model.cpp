#include "python/model/model.hpp"

namespace quorvane::py::model {

binding::Result<void> register_module(PyObject*) {
  // The model classes and the lowering functions are added here as they arrive.
  return {};
}

}  // namespace quorvane::py::model
