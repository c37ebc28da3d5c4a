/*
 * Implements the brief wait that ProcessObject::get uses while another thread makes the object.
 */
#include "python/binding/once.hpp"

#include <chrono>
#include <thread>

namespace quorvane::py::binding {

void ProcessObject::wait_for_maker() {
  PyThreadState* state = PyEval_SaveThread();
  std::this_thread::sleep_for(std::chrono::microseconds(100));
  PyEval_RestoreThread(state);
}

}  // namespace quorvane::py::binding
