// The transfer function: the state after one executable code item, given the state before it.
// Only the values that flow are computed here; where control goes is the graph's business.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "engine/analysis/error.hpp"
#include "engine/analysis/vtype.hpp"
#include "engine/model/model.hpp"
#include "engine/raw/opcodes.hpp"

namespace quorvane::engine::analysis {

class FlatStacks;
class StackCells;
template <class Stacks>
class BasicSharedFrame;

// The state after `item`. `position` is the item's code-item index (the site of a `new`);
// `has_next` and `next_node` name the node after this one (a jsr's continuation);
// `class_name` is the declaring class (what an initialised `this` becomes).
[[nodiscard]] AnalysisResult<FrameState> simulate_item(const model::CodeItem& item,
                                                       const FrameState& state,
                                                       std::size_t position, bool has_next,
                                                       std::size_t next_node,
                                                       std::string_view class_name);

// The same on a state the caller owns: `state` becomes the state after the item. On failure
// it is left partly changed, so a caller that needs it keeps its own copy.
[[nodiscard]] AnalysisResult<void> apply_item(const model::CodeItem& item, FrameState& state,
                                              std::size_t position, bool has_next,
                                              std::size_t next_node, std::string_view class_name);
// The same on an item read in place.
[[nodiscard]] AnalysisResult<void> apply_item(const model::ItemView& item, FrameState& state,
                                              std::size_t position, bool has_next,
                                              std::size_t next_node, std::string_view class_name);
// The same on the simulation's shared state (shared_state.hpp).
[[nodiscard]] AnalysisResult<void> apply_item(const model::ItemView& item,
                                              BasicSharedFrame<StackCells>& frame,
                                              std::size_t position, bool has_next,
                                              std::size_t next_node, std::string_view class_name);
[[nodiscard]] AnalysisResult<void> apply_item(const model::ItemView& item,
                                              BasicSharedFrame<FlatStacks>& frame,
                                              std::size_t position, bool has_next,
                                              std::size_t next_node, std::string_view class_name);

// The state after a plain opcode held by a Raw item. `form` is the raw instruction's shape
// and `atype` its newarray type byte (read only for the newarray form).
[[nodiscard]] AnalysisResult<FrameState> simulate_raw_opcode(std::uint8_t opcode,
                                                             raw::InsnShape form,
                                                             std::uint8_t atype,
                                                             const FrameState& state);

// After a constructor call: every copy of an uninitialised `receiver` (UninitializedThis, or
// an equal Uninitialized) in the stack and the locals becomes `replacement`; any other
// receiver, or none, leaves the state unchanged.
FrameState initialize_receiver(const FrameState& state, const std::optional<VType>& receiver,
                               const VType& replacement);

}  // namespace quorvane::engine::analysis
