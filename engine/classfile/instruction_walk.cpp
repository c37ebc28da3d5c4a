// The instruction walk's errors, out of its inlined body.
#include "engine/classfile/instruction_walk.hpp"

#include <fmt/format.h>

namespace quorvane::engine::classfile::walk_detail {

// Advances past each operand that fits and reports the first that does not; e.g. pos 10, n 13,
// widths {2, 2}: 3 bytes remain, so pos becomes 12, then 1 < 2 gives unexpected_end(12, 2, 1).
Failure short_operands(std::size_t pos, std::size_t n, std::initializer_list<std::size_t> widths) {
  for (std::size_t w : widths) {
    const std::size_t remaining = n - pos;
    if (remaining < w) return unexpected_end(pos, w, remaining);
    pos += w;
  }
  return unexpected_end(pos, 0, n - pos);  // not reached: the caller saw a short read
}

// Skips the whole items, then whole sub-operands of the partial one; e.g. pos 100, n 113, item 8,
// sub 4: pos 108, then 112, then unexpected_end(112, 4, 1).
Failure short_list(std::size_t pos, std::size_t n, std::size_t item, std::size_t sub) {
  const std::size_t whole = (n - pos) / item;
  pos += whole * item;
  while (n - pos >= sub) pos += sub;
  return unexpected_end(pos, sub, n - pos);
}

// The callers pass the position just after the instruction.
Failure invokedynamic_reserved(std::size_t pos, std::uint16_t reserved) {
  return invalid_attribute(
      pos, fmt::format("invokedynamic reserved bytes must be zero, got {}", reserved));
}

Failure invokeinterface_reserved(std::size_t pos, std::uint8_t reserved) {
  return invalid_attribute(
      pos, fmt::format("invokeinterface reserved byte must be zero, got {}", reserved));
}

Failure lookupswitch_too_large(std::size_t pos, std::uint32_t npairs) {
  return invalid_attribute(
      pos, fmt::format("lookupswitch npairs {} exceeds maximum of {}", npairs, kMaxSwitchEntries));
}

}  // namespace quorvane::engine::classfile::walk_detail
