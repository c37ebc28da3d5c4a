/*
 * Turns the C++ exception being handled into a Python exception by rethrowing it and catching it
 * by type, so it must run inside a catch block.
 */
#include "python/binding/entry.hpp"

#include <exception>
#include <new>

namespace quorvane::py::binding {

void raise_current_exception() noexcept {
  try {
    throw;
  } catch (const std::bad_alloc&) {
    PyErr_NoMemory();
  } catch (const std::exception& e) {
    PyErr_Format(PyExc_SystemError, "internal error in the native core: %s", e.what());
  } catch (...) {
    PyErr_SetString(PyExc_SystemError, "internal error in the native core: unknown C++ exception");
  }
}

}  // namespace quorvane::py::binding
