// The module's own read-only attribute classes.
#pragma once

#include "python/binding/error.hpp"
#include "python/binding/python.hpp"

namespace quorvane::py::attributes {

// Adds the attribute, entry, frame, verification-type and annotation classes to the module, in
// their fixed order.
binding::Result<void> register_module(PyObject* module);

}  // namespace quorvane::py::attributes
