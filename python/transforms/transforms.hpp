// The Python classes of the declarative transforms.
#pragma once

#include "python/binding/error.hpp"
#include "python/binding/python.hpp"

namespace quorvane::py::transforms {

// Adds the transform classes to the module, in their fixed order.
binding::Result<void> register_module(PyObject* module);

}  // namespace quorvane::py::transforms
