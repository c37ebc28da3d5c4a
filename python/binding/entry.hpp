// Entry points: the functions that CPython calls. Each runs its body through one of these
// guards, so that a binding error is raised as its Python exception and no C++ exception
// ever crosses into the interpreter.
#pragma once

#include <utility>

#include "python/binding/error.hpp"
#include "python/binding/python.hpp"

namespace quorvane::py::binding {

// Raises the C++ exception being handled as a Python exception: std::bad_alloc as
// MemoryError, anything else as SystemError naming it as an internal failure.
void raise_current_exception() noexcept;

// For entry points returning an object: the body gives Result<Owned>.
template <class Body>
PyObject* object_entry(Body&& body) noexcept {
  try {
    Result<Owned> result = std::forward<Body>(body)();
    if (!result) {
      std::move(result).error().restore();
      return nullptr;
    }
    if (!*result) {
      PyErr_SetString(PyExc_SystemError, "internal error: a native call produced no object");
      return nullptr;
    }
    return result->release();
  } catch (...) {
    raise_current_exception();
    return nullptr;
  }
}

// For entry points returning a status (0 or -1): the body gives Result<void>.
template <class Body>
int status_entry(Body&& body) noexcept {
  try {
    Result<void> result = std::forward<Body>(body)();
    if (!result) {
      std::move(result).error().restore();
      return -1;
    }
    return 0;
  } catch (...) {
    raise_current_exception();
    return -1;
  }
}

// For entry points returning a number with `failure` as the error mark (lengths, hashes):
// the body gives Result<Number>.
template <class Number, Number failure, class Body>
Number number_entry(Body&& body) noexcept {
  try {
    Result<Number> result = std::forward<Body>(body)();
    if (!result) {
      std::move(result).error().restore();
      return failure;
    }
    return *result;
  } catch (...) {
    raise_current_exception();
    return failure;
  }
}

}  // namespace quorvane::py::binding
