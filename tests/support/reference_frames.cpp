/*
 * Runs a plain worklist dataflow over a method's control flow graph to get the states and limits
 * the engine's simulate must give, then checks the engine's simulate, recompute_frames and
 * check_frames against it. reference_simulate seeds the entry node and pops nodes first in, first
 * out. Each handler of a node gets that node's entry locals and a one-item stack holding the
 * caught type. simulate_item computes the node's output, which is joined into every successor.
 * compare_with_reference runs the reference first and each engine call after it, and returns a
 * message for the first disagreement in error text, limits, per-node state or emitted frames.
 */
#include "tests/support/reference_frames.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <deque>
#include <optional>
#include <utility>
#include <vector>

#include "engine/analysis/transfer.hpp"

namespace quorvane::test {

using namespace engine::analysis;
namespace model = engine::model;

namespace {

// Matched against a Var item's opcode: that instruction's targets come from the return addresses
// held in its local, not from the graph's successors.
constexpr std::uint8_t kRet = 169;
// Class files store max_stack and max_locals as 16-bit counts, so larger sizes cannot be written.
constexpr std::size_t kMaxSlots = 0xFFFF;

std::string text_of(const std::vector<VType>& slots) {
  std::string out;
  for (const VType& v : slots) out += v.debug_text() + " ";
  return out;
}

std::string text_of(const FrameState& state) {
  return "stack [" + text_of(state.stack) + "] locals [" + text_of(state.locals) + "]";
}

// Every success gives the same text, so two results compare equal only when both succeeded or both
// failed with the same error text.
std::string result_text(const auto& result) {
  return result ? std::string("success") : result.error().text();
}

}  // namespace

AnalysisResult<SimulationResult> reference_simulate(
    const model::CodeModel& code, std::string_view class_name, std::string_view method_name,
    std::string_view descriptor, std::uint16_t access_flags, const ClassResolver* resolver) {
  SimulationResult result;
  result.cfg = QV_TRY(build_cfg(code));
  FrameState entry = QV_TRY(entry_state(class_name, method_name, descriptor, access_flags));
  const ControlFlowGraph& cfg = result.cfg;
  const std::size_t count = cfg.nodes.size();
  auto& states = result.states;
  states.assign(count, std::nullopt);
  std::deque<std::size_t> worklist;
  // Keeps a node in the worklist at most once; it is cleared on pop, so a later change can queue
  // the node again.
  std::vector<bool> queued(count, false);
  const auto enqueue = [&](std::size_t node) {
    if (queued[node]) return;
    queued[node] = true;
    worklist.push_back(node);
  };
  // On first arrival the state is stored as it is. Later arrivals must have the same stack depth
  // and are joined slot by slot. A shorter locals list is padded with top, so 3 locals against 5
  // gives 5, and the last two are merged with top.
  const auto propagate = [&](std::size_t target,
                             const FrameState& incoming) -> AnalysisResult<void> {
    std::optional<FrameState>& stored = states[target];
    if (!stored) {
      stored = incoming;
      enqueue(target);
      return {};
    }
    if (stored->stack.size() != incoming.stack.size()) {
      return type_merge(fmt::format("stack depths differ at join point: {} vs {}",
                                    stored->stack.size(), incoming.stack.size()));
    }
    FrameState joined;
    for (std::size_t j = 0; j < stored->stack.size(); ++j) {
      joined.stack.push_back(merge_vtypes(stored->stack[j], incoming.stack[j], resolver));
    }
    const std::size_t locals = std::max(stored->locals.size(), incoming.locals.size());
    for (std::size_t j = 0; j < locals; ++j) {
      const VType existing = j < stored->locals.size() ? stored->locals[j] : VType::top();
      const VType arriving = j < incoming.locals.size() ? incoming.locals[j] : VType::top();
      joined.locals.push_back(merge_vtypes(existing, arriving, resolver));
    }
    // Requeuing only on a change is what lets the walk reach a fixpoint and stop.
    if (joined == *stored) return {};
    stored = std::move(joined);
    enqueue(target);
    return {};
  };

  std::size_t max_stack = 0, max_locals = 0;
  const auto measure = [&](const FrameState& state) {
    max_stack = std::max(max_stack, state.stack.size());
    max_locals = std::max(max_locals, state.locals.size());
  };
  states[cfg.entry] = std::move(entry);
  enqueue(cfg.entry);
  while (!worklist.empty()) {
    const std::size_t node = worklist.front();
    worklist.pop_front();
    queued[node] = false;
    // A copy, because propagate can overwrite states[node] when the node is its own successor or
    // handler target.
    const FrameState in = *states[node];
    measure(in);
    for (const HandlerEdge& edge : cfg.handlers(node)) {
      FrameState caught;
      // When catch_type gives no type, Throwable is used.
      caught.stack.push_back(VType::object(cfg.catch_type(edge).value_or("java/lang/Throwable")));
      caught.locals = in.locals;
      QV_TRY(propagate(edge.handler, caught));
    }
    const std::size_t position = cfg.nodes[node].position;
    const model::CodeItem& item = code.instructions[position];
    // The flag says whether a next node exists for fall-through, and node + 1 is that node's
    // index.
    const FrameState out =
        QV_TRY(simulate_item(item, in, position, node + 1 < count, node + 1, class_name));
    measure(out);
    const auto* var = std::get_if<model::item::Var>(&item);
    if (var != nullptr && var->opcode == kRet) {
      for (const std::size_t target : out.locals[var->slot].return_addresses()) {
        QV_TRY(propagate(target, out));
      }
    } else {
      for (const std::size_t target : cfg.successors(node)) QV_TRY(propagate(target, out));
    }
  }
  // The limits are checked only after the whole walk, so an earlier transfer or join error is
  // reported first.
  if (max_stack > kMaxSlots || max_locals > kMaxSlots) {
    return invalid_control_flow(
        fmt::format("operand stack or locals exceed {} slots at some instruction", kMaxSlots));
  }
  result.max_stack = static_cast<std::uint16_t>(max_stack);
  result.max_locals = static_cast<std::uint16_t>(max_locals);
  return result;
}

std::string compare_with_reference(const model::CodeModel& code, std::string_view class_name,
                                   std::string_view method_name, std::string_view descriptor,
                                   std::uint16_t access_flags, const ClassResolver* resolver) {
  const auto expected =
      reference_simulate(code, class_name, method_name, descriptor, access_flags, resolver);
  const auto got = simulate(code, class_name, method_name, descriptor, access_flags, resolver);
  // The reference has no work limit, so only the engine's error is checked for one.
  if (!got && exceeds_work_limit(got.error())) return {};
  if (result_text(expected) != result_text(got)) {
    return "simulate gave " + result_text(got) + ", the reference " + result_text(expected);
  }
  const auto frames =
      recompute_frames(code, class_name, method_name, descriptor, access_flags, resolver);
  if (result_text(expected) != result_text(frames)) {
    return "recompute_frames gave " + result_text(frames) + ", the reference " +
           result_text(expected);
  }
  // When build_cfg fails, expected already carries that failure, so check_frames is not run.
  if (const auto cfg = build_cfg(code)) {
    const auto checked =
        check_frames(code, *cfg, class_name, method_name, descriptor, access_flags, resolver);
    if (result_text(expected) != result_text(checked)) {
      return "check_frames gave " + result_text(checked) + ", the reference " +
             result_text(expected);
    }
  }
  // Both sides failed with the same text, so there are no states or frames to compare.
  if (!expected) return {};

  if (got->max_stack != expected->max_stack || got->max_locals != expected->max_locals) {
    return fmt::format("limits {}/{}, the reference {}/{}", got->max_stack, got->max_locals,
                       expected->max_stack, expected->max_locals);
  }
  // frames holds a value here, because its result text matched a successful reference.
  if (frames->max_stack != expected->max_stack || frames->max_locals != expected->max_locals) {
    return "recompute_frames' limits differ from simulate's";
  }
  const ControlFlowGraph& cfg = expected->cfg;
  for (std::size_t node = 0; node < cfg.nodes.size(); ++node) {
    const auto& x = got->states[node];
    const auto& y = expected->states[node];
    if (x.has_value() != y.has_value() || (x && !(*x == *y))) {
      return fmt::format("node {}: {}, the reference {}", node, x ? text_of(*x) : "unreached",
                         y ? text_of(*y) : "unreached");
    }
  }
  // One frame per reached leader; the entry only when an edge leads back to it.
  const bool entry_targeted =
      std::ranges::count(cfg.successor_list, cfg.entry) != 0 ||
      std::ranges::any_of(cfg.handler_list, [&](const HandlerEdge& e) { return e.handler == 0; });
  std::vector<StackMapFrameState> wanted;
  for (std::size_t node = 0; node < cfg.nodes.size(); ++node) {
    const auto& state = expected->states[node];
    if (!state || !cfg.nodes[node].leader || (node == cfg.entry && !entry_targeted)) continue;
    wanted.push_back({cfg.nodes[node].position, state->locals, state->stack});
  }
  // The comparison covers order, position, locals and stack of every frame. The message gives only
  // the counts.
  if (frames->frames != wanted) {
    return fmt::format("recompute_frames gave {} frames, the reference {}", frames->frames.size(),
                       wanted.size());
  }
  return {};
}

}  // namespace quorvane::test
