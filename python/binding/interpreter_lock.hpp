// The interpreter lock taken for Python code run from work that may hold it or not.
#pragma once

#include <utility>

#include "python/binding/python.hpp"

namespace quorvane::py::binding {

// Runs f() holding the interpreter lock, taking it if this thread lacks it. Not a guard object:
// f must not throw, and a forced unwind out of it (the interpreter ending the thread at exit)
// leaves the lock alone, since the thread no longer holds it.
template <class F>
void with_interpreter_lock(F&& f) {
  const PyGILState_STATE state = PyGILState_Ensure();
  std::forward<F>(f)();
  PyGILState_Release(state);
}

}  // namespace quorvane::py::binding
