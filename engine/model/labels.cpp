/*
 * Holds the process-wide label-id counter and the names of the code-item tags, looked up by the
 * tag's value.
 */
#include "engine/model/labels.hpp"

#include <array>

namespace quorvane::engine::model {

std::atomic<std::uint64_t> NEXT_LABEL_ID{1};

std::uint64_t next_label_id() {
  return NEXT_LABEL_ID.fetch_add(1, std::memory_order_seq_cst);
}

std::uint64_t take_label_ids(std::uint64_t count) {
  // Returns the first of `count` ids: with the counter at 10, take_label_ids(3) returns 10 and
  // leaves it at 13, reserving 10, 11 and 12.
  return NEXT_LABEL_ID.fetch_add(count, std::memory_order_seq_cst);
}

std::string_view name_of(CodeItemTag tag) {
  static constexpr std::array<std::string_view, 14> kNames = {
      "Label",          "Raw",    "Field",        "Method",     "InterfaceMethod",
      "Type",           "Var",    "IInc",         "Ldc",        "InvokeDynamic",
      "MultiANewArray", "Branch", "LookupSwitch", "TableSwitch"};
  const auto i = static_cast<std::size_t>(tag);
  return i < kNames.size() ? kNames[i] : std::string_view("Unknown");
}

}  // namespace quorvane::engine::model
