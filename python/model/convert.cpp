#include "python/model/convert.hpp"

#include "python/binding/extract.hpp"

namespace quorvane::py::model {

binding::Result<std::vector<binding::Owned>> sequence_items(PyObject* value) {
  if (PyUnicode_Check(value)) {
    return binding::fail(
        binding::type_error("'str' object cannot be taken as a sequence of items"));
  }
  if (!PySequence_Check(value))
    return binding::fail(binding::not_instance_error(value, "Sequence"));
  Py_ssize_t size = PySequence_Size(value);
  if (size < 0) return binding::fail(binding::Error::fetch());
  std::vector<binding::Owned> items;
  items.reserve(static_cast<std::size_t>(size));
  for (Py_ssize_t i = 0; i < size; ++i) {
    items.push_back(QV_PY_TRY(binding::owned_or_error(PySequence_GetItem(value, i))));
  }
  return items;
}

binding::Result<std::vector<binding::Owned>> setter_items(PyObject* value) {
  binding::Result<std::vector<binding::Owned>> items = sequence_items(value);
  if (!items) return binding::fail(binding::argument_error("value", std::move(items).error()));
  return items;
}

}  // namespace quorvane::py::model
