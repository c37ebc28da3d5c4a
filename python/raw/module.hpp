// The raw class-file API's classes in the module.
#pragma once

#include "python/binding/error.hpp"
#include "python/binding/python.hpp"

namespace quorvane::py::raw {

// Adds the constant-pool entry classes, then the member, code, attribute, reader and writer
// classes, to the module, in their fixed order.
binding::Result<void> register_module(PyObject* module);

}  // namespace quorvane::py::raw
