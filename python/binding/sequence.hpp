// Sequence arguments: the items of a list, a tuple or any other sequence, as iterating it
// yields them. A length that the object reports is only a hint: __len__ may overstate,
// understate or fail, so it only sizes the result, and only up to a cap.
#pragma once

#include <vector>

#include "python/binding/error.hpp"
#include "python/binding/owned.hpp"
#include "python/binding/python.hpp"

namespace quorvane::py::binding {

// A new reference to every item of `object`, in iteration order, all taken before the caller
// converts any: Python code run by a conversion (an __index__ that empties the list) cannot
// free an item still to be read. A str is refused with TypeError "'str' object cannot be
// taken as a sequence of items", anything else that fails the interpreter's sequence check
// with TypeError "'{type}' object is not an instance of 'Sequence'"; an error raised while
// iterating passes unchanged.
Result<std::vector<Owned>> sequence_items(PyObject* object);

}  // namespace quorvane::py::binding
