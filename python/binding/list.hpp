// Python lists made from C++ sequences.
#pragma once

#include <iterator>
#include <utility>
#include <vector>

#include "python/binding/error.hpp"
#include "python/binding/owned.hpp"
#include "python/binding/python.hpp"
#include "python/binding/to_python.hpp"

namespace quorvane::py::binding {

// A new list holding `items`, in order.
Result<Owned> to_list(std::vector<Owned> items);

// A new list of `make(item)` for each of `items`, made first to last. The first failure ends
// it: later items are never made and the objects made so far are released. The objects are
// gathered before the list exists, so Python code run by `make` never sees a half-filled list.
template <class Range, class Make>
Result<Owned> list_of(const Range& items, Make&& make) {
  std::vector<Owned> objects;
  objects.reserve(std::size(items));
  for (const auto& item : items) objects.push_back(QV_PY_TRY(into_result(make(item))));
  return to_list(std::move(objects));
}

}  // namespace quorvane::py::binding
