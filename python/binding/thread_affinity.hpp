// Thread affinity: objects of some classes may be used only on the thread that created them.
#pragma once

#include <cstdint>
#include <string_view>

#include "python/binding/error.hpp"
#include "python/binding/python.hpp"

namespace quorvane::py::binding {

// A number that names the calling thread for the life of the process: never given to another
// thread, even one that later gets the same OS thread id.
std::uint64_t current_thread_token();

// The identity of the creating thread, recorded when the object is made.
class CreatorThread {
 public:
  CreatorThread() : thread_(current_thread_token()) {}

  // Succeeds on the creating thread; elsewhere RuntimeError
  // "'{class_name}' object can only be used on the thread that created it".
  Result<void> check(std::string_view class_name) const;

 private:
  std::uint64_t thread_;
};

}  // namespace quorvane::py::binding
