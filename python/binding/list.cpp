#include "python/binding/list.hpp"

namespace quorvane::py::binding {

Result<Owned> to_list(std::vector<Owned> items) {
  Owned list = QV_PY_TRY(owned_or_error(PyList_New(static_cast<Py_ssize_t>(items.size()))));
  Py_ssize_t index = 0;
  for (Owned& item : items) {
    // Steals the reference, even on failure; an index inside a new list cannot fail.
    PyList_SetItem(list.get(), index++, item.release());
  }
  return list;
}

}  // namespace quorvane::py::binding
