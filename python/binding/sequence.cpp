#include "python/binding/sequence.hpp"

#include <algorithm>
#include <cstddef>

#include "python/binding/extract.hpp"

namespace quorvane::py::binding {

namespace {

// The most room reserved up front; a longer sequence grows the result as it is iterated.
constexpr Py_ssize_t kMaxReservedItems = 1024;

std::size_t reserved_items(PyObject* object) {
  Py_ssize_t hint = PyObject_Size(object);
  if (hint < 0) {
    PyErr_Clear();  // a failing length query is no error: iteration decides
    return 0;
  }
  return static_cast<std::size_t>(std::min(hint, kMaxReservedItems));
}

}  // namespace

Result<std::vector<Owned>> sequence_items(PyObject* object) {
  if (PyUnicode_Check(object)) {
    return fail(type_error("'str' object cannot be taken as a sequence of items"));
  }
  if (!PySequence_Check(object)) return fail(not_instance_error(object, "Sequence"));
  std::vector<Owned> items;
  items.reserve(reserved_items(object));
  Owned iterator = QV_PY_TRY(owned_or_error(PyObject_GetIter(object)));
  while (PyObject* next = PyIter_Next(iterator.get())) items.push_back(Owned::steal(next));
  if (PyErr_Occurred() != nullptr) return fail(Error::fetch());
  return items;
}

}  // namespace quorvane::py::binding
