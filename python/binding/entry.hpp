// Entry points: the functions that CPython calls. Each runs its body through one of these
// guards, so that a binding error is raised as its Python exception and no C++ exception
// ever crosses into the interpreter.
//
// A forced unwind (abi::__forced_unwind: the thread being ended, as the interpreter ends daemon
// threads at exit) is not an error: every guard lets it pass untouched, calling nothing of the
// interpreter, which no longer lets the thread hold its lock. So no guard is noexcept.
#pragma once

#include <cxxabi.h>

#include <utility>

#include "python/binding/error.hpp"
#include "python/binding/python.hpp"

namespace quorvane::py::binding {

// Raises the C++ exception being handled as a Python exception: std::bad_alloc as
// MemoryError, anything else as SystemError naming it as an internal failure.
void raise_current_exception() noexcept;

// Gives what body() gives. A C++ exception is raised as its Python exception
// (raise_current_exception) and failed() is given instead; a forced unwind passes.
template <class Body, class Failed>
auto guarded(Body&& body, Failed&& failed) -> decltype(std::forward<Body>(body)()) {
  try {
    return std::forward<Body>(body)();
  } catch (const abi::__forced_unwind&) {
    throw;
  } catch (...) {
    raise_current_exception();
    return std::forward<Failed>(failed)();
  }
}

// For entry points returning an object: the body gives Result<Owned>.
template <class Body>
PyObject* object_entry(Body&& body) {
  return guarded(
      [&]() -> PyObject* {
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
      },
      []() -> PyObject* { return nullptr; });
}

// For entry points returning a number with `failure` as the error mark: the body gives
// Result<Number>.
template <class Number, Number failure, class Body>
Number number_entry(Body&& body) {
  return guarded(
      [&]() -> Number {
        Result<Number> result = std::forward<Body>(body)();
        if (!result) {
          std::move(result).error().restore();
          return failure;
        }
        return *result;
      },
      [] { return failure; });
}

// For entry points returning a status (0 or -1): the body gives Result<void>.
template <class Body>
int status_entry(Body&& body) {
  return number_entry<int, -1>([&]() -> Result<int> {
    QV_PY_TRY(std::forward<Body>(body)());
    return 0;
  });
}

}  // namespace quorvane::py::binding
