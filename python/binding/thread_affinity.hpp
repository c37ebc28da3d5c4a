// Thread affinity: objects of some classes may be used only on the thread that created them.
#pragma once

#include <string_view>

#include "python/binding/error.hpp"
#include "python/binding/python.hpp"

namespace quorvane::py::binding {

// The identity of the creating thread, recorded when the object is made.
class CreatorThread {
 public:
  CreatorThread() : thread_(PyThread_get_thread_ident()) {}

  // Succeeds on the creating thread; elsewhere RuntimeError
  // "'{class_name}' object can only be used on the thread that created it".
  Result<void> check(std::string_view class_name) const;

 private:
  unsigned long thread_;
};

}  // namespace quorvane::py::binding
