// Simulation of one method body over verification types to a fixpoint, and the frames, stack
// and local limits a class file needs, recomputed from it.
//
//   simulate(...)          the entry state of every reached node, and the limits
//   recompute_frames(...)  one frame per reached block leader, the limits, the unreached runs
//
// Both walk basic blocks: a block's leader holds the only stored state of the block, and the
// instructions after it run on one scratch state, so a state is copied per block, not per
// instruction. Leaders are queued first in, first out and re-queued only when their joined
// state changes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "engine/analysis/cfg.hpp"
#include "engine/analysis/error.hpp"
#include "engine/analysis/vtype.hpp"
#include "engine/model/model.hpp"

namespace quorvane::engine::analysis {

class ClassResolver;

struct SimulationResult {
  ControlFlowGraph cfg{};
  std::vector<std::optional<FrameState>> states{};  // entry state per node; none if unreached
  std::uint16_t max_stack = 0;
  std::uint16_t max_locals = 0;
};

// One frame to be written: the code-item index of its instruction, its locals and its stack,
// one element per slot (a Long or Double followed by its Top).
struct StackMapFrameState {
  std::size_t position = 0;
  std::vector<VType> locals{};
  std::vector<VType> stack{};
  bool operator==(const StackMapFrameState&) const = default;
};

// A run of instructions no path reaches: code-item indexes [begin, end), `end` being the next
// reached instruction's index or the list's length.
struct UnreachableRange {
  std::size_t begin = 0;
  std::size_t end = 0;
  bool operator==(const UnreachableRange&) const = default;
};

struct FrameComputationResult {
  // Reached block leaders in code order. The entry instruction has one only when an edge
  // targets it: the JVM wants a frame at every branch target, the first instruction included.
  std::vector<StackMapFrameState> frames{};
  std::uint16_t max_stack = 0;
  std::uint16_t max_locals = 0;
  // Code no path reaches, in code order: it has no state, so a writer must replace it.
  std::vector<UnreachableRange> unreachable{};
};

// The receiver (for an instance method; UninitializedThis in "<init>") and the parameters of
// `descriptor`. Fails with InvalidControlFlow on a descriptor that does not parse.
[[nodiscard]] AnalysisResult<FrameState> entry_state(std::string_view class_name,
                                                     std::string_view method_name,
                                                     std::string_view descriptor,
                                                     std::uint16_t access_flags);

[[nodiscard]] AnalysisResult<SimulationResult> simulate(
    const model::CodeModel& code, std::string_view class_name, std::string_view method_name,
    std::string_view descriptor, std::uint16_t access_flags, const ClassResolver* resolver);

[[nodiscard]] AnalysisResult<FrameComputationResult> recompute_frames(
    const model::CodeModel& code, std::string_view class_name, std::string_view method_name,
    std::string_view descriptor, std::uint16_t access_flags, const ClassResolver* resolver);

}  // namespace quorvane::engine::analysis
