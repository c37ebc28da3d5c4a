// The interpreter lock taken for Python code run from work that may hold it or not.
#pragma once

#include "python/binding/python.hpp"

namespace quorvane::py::binding {

// Holds the interpreter lock for its lifetime, taking it if this thread lacks it.
class InterpreterLock {
 public:
  InterpreterLock() : state_(PyGILState_Ensure()) {}
  ~InterpreterLock() { PyGILState_Release(state_); }
  InterpreterLock(const InterpreterLock&) = delete;
  InterpreterLock& operator=(const InterpreterLock&) = delete;

 private:
  PyGILState_STATE state_;
};

}  // namespace quorvane::py::binding
