// Nesting: Python code that native code calls and that may call native code again (a callback
// applying its own pipeline), counted one level per call against the interpreter's recursion
// limit and bounded by what is left of the thread's stack, so that nesting too deep ends in
// RecursionError instead of overflowing the stack.
#pragma once

#include <utility>

#include "python/binding/entry.hpp"
#include "python/binding/error.hpp"
#include "python/binding/python.hpp"

namespace quorvane::py::binding {

// One more level, or RecursionError: "maximum recursion depth exceeded{where}" past the
// interpreter's recursion limit, the same followed by ": the thread's stack is nearly full" when
// less is left of it than one more level may need.
Result<void> enter_nesting(const char* where);

// Gives what call() gives (a Result), run as one more level of nesting; it is not run when the
// level is refused. A C++ exception out of it is its Python exception (guarded); a forced unwind
// passes and leaves the count alone, the thread ending.
template <class Call>
auto nested_call(const char* where, Call&& call) -> decltype(std::forward<Call>(call)()) {
  using R = decltype(std::forward<Call>(call)());
  QV_PY_TRY(enter_nesting(where));
  R result = guarded(std::forward<Call>(call), [] { return R(fail(Error::fetch())); });
  Py_LeaveRecursiveCall();
  return result;
}

}  // namespace quorvane::py::binding
