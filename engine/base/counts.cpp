/*
 * Builds the WriterInvariant failure that refuses a list whose length its count field cannot hold.
 */
#include "engine/base/counts.hpp"

#include <fmt/format.h>

namespace quorvane::engine {

Failure count_overflow(std::string_view what, std::size_t count, std::string_view limit) {
  return writer_invariant(fmt::format("{} count {} exceeds {}", what, count, limit));
}

}  // namespace quorvane::engine
