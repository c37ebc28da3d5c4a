// The Python analysis functions and the Diagnostic class.
#pragma once

#include "python/binding/error.hpp"
#include "python/binding/python.hpp"

namespace quorvane::py::analysis {

// Adds Diagnostic, then the analysis functions, to the module, in their fixed order.
binding::Result<void> register_module(PyObject* module);

}  // namespace quorvane::py::analysis
