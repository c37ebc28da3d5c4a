#include "python/binding/thread_affinity.hpp"

#include <fmt/format.h>

#include <atomic>

namespace quorvane::py::binding {

std::uint64_t current_thread_token() {
  // Thread ids are reused once a thread exits; these tokens are not.
  static std::atomic<std::uint64_t> next{1};
  thread_local const std::uint64_t token = next.fetch_add(1, std::memory_order_relaxed);
  return token;
}

Result<void> CreatorThread::check(std::string_view class_name) const {
  if (current_thread_token() == thread_) return {};
  return fail(runtime_error(
      fmt::format("'{}' object can only be used on the thread that created it", class_name)));
}

}  // namespace quorvane::py::binding
