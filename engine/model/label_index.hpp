// Dense numbers for the labels of one code list, so that a pass over the list keeps its
// per-label data (offsets, nodes, positions) in flat arrays instead of maps keyed by id.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "engine/model/code_list.hpp"
#include "engine/model/labels.hpp"

namespace quorvane::engine::model {

// Built once per pass from the list's Label items: each distinct label placed in the list gets
// a number in 0..size()-1 (by ascending id); a label placed twice has one number. Building is
// O(k log k) for k label items, a lookup O(log k) with no allocation.
class LabelIndex {
 public:
  static LabelIndex of(const CodeList& items);

  // The label's number, or nullopt when no Label item of the list is that label.
  std::optional<std::uint32_t> find(std::uint64_t id) const;
  std::optional<std::uint32_t> find(const Label& label) const { return find(label.id); }
  // How many distinct labels the list places.
  std::size_t size() const { return ids_.size(); }

 private:
  std::vector<std::uint64_t> ids_;  // sorted, distinct
};

}  // namespace quorvane::engine::model
