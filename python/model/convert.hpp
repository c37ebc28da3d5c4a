// Conversions of the model API's setter values.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "python/binding/arguments.hpp"
#include "python/binding/error.hpp"
#include "python/binding/extract.hpp"
#include "python/binding/owned.hpp"
#include "python/binding/python.hpp"

namespace quorvane::py::model {

// A setter's value converted to T; a TypeError names `value`, as an argument's names it.
template <class T>
binding::Result<T> setter_value(PyObject* value) {
  binding::Result<T> converted = binding::Extractor<T>::extract(value);
  if (!converted) {
    return binding::fail(binding::argument_error("value", std::move(converted).error()));
  }
  return converted;
}

// A setter's flags value, with only the bits of `Mask` kept.
template <std::uint16_t Mask>
binding::Result<std::uint16_t> flags_value(PyObject* value) {
  std::uint16_t flags = QV_PY_TRY(setter_value<std::uint16_t>(value));
  return static_cast<std::uint16_t>(flags & Mask);
}

// binding::sequence_items of a setter's value, a TypeError naming `value`.
binding::Result<std::vector<binding::Owned>> setter_items(PyObject* value);

}  // namespace quorvane::py::model
