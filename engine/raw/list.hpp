// The list type of the records a reader fills in bulk: a vector whose storage comes from the
// reading tree's arena (base/arena.hpp) while the reader builds it, and from the heap after.
#pragma once

#include <algorithm>
#include <vector>

#include "engine/base/arena.hpp"

namespace quorvane::engine::raw {

template <class T>
using List = std::vector<T, ArenaAllocator<T>>;

// A list equals a plain vector of the same items, as it did when the records held vectors.
template <class T>
bool operator==(const List<T>& a, const std::vector<T>& b) {
  return std::ranges::equal(a, b);
}

}  // namespace quorvane::engine::raw
