// The Python archive functions and the _ArchiveEntryState class.
#pragma once

#include "python/binding/error.hpp"
#include "python/binding/python.hpp"

namespace quorvane::py::archive {

// Adds _ArchiveEntryState, then the archive functions, to the module, in their fixed order.
binding::Result<void> register_module(PyObject* module);

}  // namespace quorvane::py::archive
