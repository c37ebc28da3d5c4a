// The Python classes and functions of the editable model.
#pragma once

#include "python/binding/error.hpp"
#include "python/binding/python.hpp"

namespace quorvane::py::model {

// Adds the model classes, then the lowering functions, to the module, in their fixed order.
binding::Result<void> register_module(PyObject* module);

}  // namespace quorvane::py::model
