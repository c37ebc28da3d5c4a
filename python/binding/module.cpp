/*
 * Implements the helpers that keep a module's public names: add_to_module binds one attribute and
 * appends its name to __all__, and set_all replaces __all__ with a list built from scratch.
 */
#include "python/binding/module.hpp"

#include "python/binding/owned.hpp"
#include "python/binding/to_python.hpp"

namespace quorvane::py::binding {

Result<void> add_to_module(PyObject* module, std::string_view name, PyObject* value) {
  Owned key = QV_PY_TRY(to_python(name));
  QV_PY_TRY(status_or_error(PyObject_SetAttr(module, key.get(), value)));
  Owned all = QV_PY_TRY(optional_attribute(module, "__all__"));
  // A missing __all__ is created empty and stored before the append, so the first addition leaves
  // ["name"].
  if (!all) {
    all = QV_PY_TRY(owned_or_error(PyList_New(0)));
    QV_PY_TRY(status_or_error(PyObject_SetAttrString(module, "__all__", all.get())));
  }
  return status_or_error(PyList_Append(all.get(), key.get()));
}

Result<void> set_all(PyObject* module, std::initializer_list<std::string_view> names) {
  Owned all = QV_PY_TRY(owned_or_error(PyList_New(0)));
  for (std::string_view name : names) {
    Owned item = QV_PY_TRY(to_python(name));
    QV_PY_TRY(status_or_error(PyList_Append(all.get(), item.get())));
  }
  return status_or_error(PyObject_SetAttrString(module, "__all__", all.get()));
}

}  // namespace quorvane::py::binding
