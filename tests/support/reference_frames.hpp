// A plainly written frame simulation to judge the engine's: one state per node, a first-in
// first-out worklist of nodes, every edge joined slot by slot with merge_vtypes, and a state
// copied at every step. It shares the graph, the entry state and the transfer function with
// the engine, so it checks the walk, the joins and the order in which errors are met.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/analysis/frames.hpp"
#include "engine/model/model.hpp"

namespace quorvane::test {

// What simulate() must give for the same arguments: its states, limits and first error.
engine::analysis::AnalysisResult<engine::analysis::SimulationResult> reference_simulate(
    const engine::model::CodeModel& code, std::string_view class_name, std::string_view method_name,
    std::string_view descriptor, std::uint16_t access_flags,
    const engine::analysis::ClassResolver* resolver);

// The engine's simulate, check_frames and recompute_frames against the reference on one body:
// the same error, or the same states, limits and frames. Empty when they agree; a refusal for
// the engine's work limit is agreement.
std::string compare_with_reference(const engine::model::CodeModel& code,
                                   std::string_view class_name, std::string_view method_name,
                                   std::string_view descriptor, std::uint16_t access_flags,
                                   const engine::analysis::ClassResolver* resolver);

}  // namespace quorvane::test
