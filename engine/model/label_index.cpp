/*
 * Builds a LabelIndex by sorting the ids of the list's Label items and dropping repeats; a label's
 * number is its position in that array, which find binary-searches.
 */
#include "engine/model/label_index.hpp"

#include <algorithm>

namespace quorvane::engine::model {

LabelIndex LabelIndex::of(const CodeList& items) {
  LabelIndex index;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (const ItemView item = items.view(i); item.is_label()) index.ids_.push_back(item.id());
  }
  std::ranges::sort(index.ids_);
  const auto duplicates = std::ranges::unique(index.ids_);
  index.ids_.erase(duplicates.begin(), duplicates.end());
  return index;
}

std::optional<std::uint32_t> LabelIndex::find(std::uint64_t id) const {
  const auto at = std::ranges::lower_bound(ids_, id);
  if (at == ids_.end() || *at != id) return std::nullopt;
  // With ids [3, 7], find(7) returns 1 and find(5) returns nullopt.
  return static_cast<std::uint32_t>(at - ids_.begin());
}

}  // namespace quorvane::engine::model
