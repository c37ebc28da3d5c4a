// The items of a sequence argument, for the model API's list setters and builders.
#pragma once

#include <vector>

#include "python/binding/error.hpp"
#include "python/binding/owned.hpp"
#include "python/binding/python.hpp"

namespace quorvane::py::model {

// New references to the items of `value`, in order. A str is refused with TypeError
// "'str' object cannot be taken as a sequence of items", anything that is not a sequence with
// TypeError "'{type}' object is not an instance of 'Sequence'".
binding::Result<std::vector<binding::Owned>> sequence_items(PyObject* value);

}  // namespace quorvane::py::model
