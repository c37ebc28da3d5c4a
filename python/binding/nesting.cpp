#include "python/binding/nesting.hpp"

#include <pthread.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

namespace quorvane::py::binding {

namespace {

struct StackBounds {
  std::uintptr_t low = 0;
  std::size_t size = 0;  // 0: unknown
};

// This thread's stack, asked once per thread.
StackBounds thread_stack() {
  thread_local const StackBounds bounds = [] {
    StackBounds found;
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) != 0) return found;
    void* low = nullptr;
    std::size_t size = 0;
    if (pthread_attr_getstack(&attr, &low, &size) == 0) {
      found = {reinterpret_cast<std::uintptr_t>(low), size};
    }
    pthread_attr_destroy(&attr);
    return found;
  }();
  return bounds;
}

// What one more level may need: our frames and the interpreter's (about 5 KiB), and whatever
// the Python code between two levels runs. A quarter of a smaller stack.
constexpr std::size_t kStackReserve = 256 * 1024;

// Whether the stack has less left than one more level may need. A stack we cannot place (or
// code running on a stack of its own) is not judged.
bool stack_nearly_full() {
  const StackBounds stack = thread_stack();
  const auto here = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
  if (stack.size == 0 || here < stack.low || here - stack.low >= stack.size) return false;
  return here - stack.low < std::min(kStackReserve, stack.size / 4);
}

}  // namespace

Result<void> enter_nesting(const char* where) {
  if (Py_EnterRecursiveCall(where) != 0) return fail(Error::fetch());
  if (stack_nearly_full()) {
    Py_LeaveRecursiveCall();
    return fail(Error::of(PyExc_RecursionError, std::string("maximum recursion depth exceeded") +
                                                    where + ": the thread's stack is nearly full"));
  }
  return {};
}

}  // namespace quorvane::py::binding
