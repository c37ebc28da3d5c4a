#include "python/binding/thread_affinity.hpp"

#include <fmt/format.h>

namespace quorvane::py::binding {

Result<void> CreatorThread::check(std::string_view class_name) const {
  if (PyThread_get_thread_ident() == thread_) return {};
  return fail(runtime_error(
      fmt::format("'{}' object can only be used on the thread that created it", class_name)));
}

}  // namespace quorvane::py::binding
