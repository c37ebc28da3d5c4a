/*
 * Turns a setter's value into its items with binding::sequence_items, and reports a failure as an
 * argument error that names `value`.
 */
#include "python/model/convert.hpp"

#include "python/binding/sequence.hpp"

namespace quorvane::py::model {

binding::Result<std::vector<binding::Owned>> setter_items(PyObject* value) {
  binding::Result<std::vector<binding::Owned>> items = binding::sequence_items(value);
  if (!items) return binding::fail(binding::argument_error("value", std::move(items).error()));
  return items;
}

}  // namespace quorvane::py::model
