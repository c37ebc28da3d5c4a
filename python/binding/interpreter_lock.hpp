// The interpreter lock around native work: taken for Python code run from work that may hold
// it or not, let go around long work that runs no Python code.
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

// Lets the lock, which this thread holds, go for its lifetime. Work inside touches no Python
// object unless it takes the lock back with an InterpreterLock.
class InterpreterUnlocked {
 public:
  InterpreterUnlocked() : state_(PyEval_SaveThread()) {}
  ~InterpreterUnlocked() { PyEval_RestoreThread(state_); }
  InterpreterUnlocked(const InterpreterUnlocked&) = delete;
  InterpreterUnlocked& operator=(const InterpreterUnlocked&) = delete;

 private:
  PyThreadState* state_;
};

}  // namespace quorvane::py::binding
