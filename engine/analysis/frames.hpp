// Simulation of one method body over verification types to a fixpoint, and the frames, stack
// and local limits a class file needs, recomputed from it.
//
//   simulate(...)          the entry state of every reached node, and the limits
//   recompute_frames(...)  one frame per reached block leader, the limits, the unreached runs
//   ClassFrames            the same for the bodies of one class in turn, sharing what they can
//
// Both walk node by node: every node keeps its entry state, nodes are queued first in,
// first out and again only when a join changes their state, so every state and the first error
// met are the ones that walk gives. States are shared until written (shared_state.hpp): keeping
// one per node and joining two cost what differs between them, not their length. A run whose
// steps, or whose frames' slots, pass a fixed amount of work is refused (exceeds_work_limit).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "engine/analysis/cfg.hpp"
#include "engine/analysis/error.hpp"
#include "engine/analysis/vtype.hpp"
#include "engine/model/model.hpp"

namespace quorvane::engine::analysis {

class ClassResolver;
class TypeTable;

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

// The same frames with every slot a number of the class's types (ClassFrames::types reads one
// back), for a writer that encodes them itself: no VType is made per slot.
struct NumberedFrames {
  struct Frame {
    std::size_t position = 0;
    std::uint32_t locals = 0;  // slots; `slots` holds each frame's locals, then its stack
    std::uint32_t stack = 0;
  };
  std::vector<Frame> frames{};
  std::vector<std::uint32_t> slots{};
  std::uint16_t max_stack = 0;
  std::uint16_t max_locals = 0;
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

// What recompute_frames would find wrong with a body whose graph is already built, without
// collecting frames: the verifier's check.
[[nodiscard]] AnalysisResult<void> check_frames(
    const model::CodeModel& code, const ControlFlowGraph& cfg, std::string_view class_name,
    std::string_view method_name, std::string_view descriptor, std::uint16_t access_flags,
    const ClassResolver* resolver);
[[nodiscard]] AnalysisResult<FrameComputationResult> recompute_frames(
    const model::CodeModel& code, std::string_view class_name, std::string_view method_name,
    std::string_view descriptor, std::uint16_t access_flags, const ClassResolver* resolver);

// What the bodies of one class share while their frames are computed or checked: the types
// and descriptors met, each once, the joins asked, each pair once, and the walk's buffers,
// reused from body to body. Each call gives what the free function it mirrors gives
// (build_cfg, simulate, check_frames, recompute_frames). One thread at a time.
class ClassFrames {
 public:
  ClassFrames(std::string_view class_name, const ClassResolver* resolver);
  ~ClassFrames();
  ClassFrames(const ClassFrames&) = delete;
  ClassFrames& operator=(const ClassFrames&) = delete;

  // build_cfg into the graph the class's bodies share: valid until the next body's.
  [[nodiscard]] AnalysisResult<const ControlFlowGraph*> build_graph(const model::CodeModel& code);
  [[nodiscard]] AnalysisResult<SimulationResult> simulate(const model::CodeModel& code,
                                                          std::string_view method_name,
                                                          std::string_view descriptor,
                                                          std::uint16_t access_flags);
  [[nodiscard]] AnalysisResult<void> check(const model::CodeModel& code,
                                           const ControlFlowGraph& cfg,
                                           std::string_view method_name,
                                           std::string_view descriptor, std::uint16_t access_flags);
  [[nodiscard]] AnalysisResult<FrameComputationResult> recompute(const model::CodeModel& code,
                                                                 std::string_view method_name,
                                                                 std::string_view descriptor,
                                                                 std::uint16_t access_flags);
  // recompute's frames as numbers of types(), which keeps them while this lives.
  [[nodiscard]] AnalysisResult<NumberedFrames> recompute_numbered(const model::CodeModel& code,
                                                                  std::string_view method_name,
                                                                  std::string_view descriptor,
                                                                  std::uint16_t access_flags);
  const TypeTable& types() const;

  struct Walk;  // frames.cpp

 private:
  std::unique_ptr<Walk> walk_;
};

// Whether `error` is the refusal of a body whose simulation, or whose states or frames handed
// out, would pass the work limit.
bool exceeds_work_limit(const AnalysisError& error);

}  // namespace quorvane::engine::analysis
