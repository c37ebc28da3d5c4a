// Structural limits the engine enforces on input and output.
#pragma once

#include <cstddef>

namespace quorvane::engine {

// Deepest nesting of attributes (Code inside a record component, ...), element values and
// annotations that the reader accepts and the writer writes. No real class comes near it;
// it keeps crafted input from exhausting the stack.
inline constexpr std::size_t kMaxNestingDepth = 64;

}  // namespace quorvane::engine
