#include "engine/analysis/frames.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <span>
#include <utility>

#include "engine/analysis/hierarchy.hpp"
#include "engine/analysis/transfer.hpp"
#include "engine/base/constants.hpp"
#include "engine/base/descriptors.hpp"
#include "engine/base/limits.hpp"
#include "engine/raw/opcodes.hpp"

namespace quorvane::engine::analysis {

namespace {

bool is_ret(const model::CodeItem& item) {
  const auto* var = std::get_if<model::item::Var>(&item);
  return var != nullptr && var->opcode == raw::kOpRet;
}

constexpr std::size_t kNoSlice = static_cast<std::size_t>(-1);

// Whether simulating `item` may change a local: a store, or a constructor call, which turns the
// uninitialised receiver into its class wherever it stands.
bool may_write_locals(const model::CodeItem& item) {
  if (const auto* var = std::get_if<model::item::Var>(&item)) {
    return raw::opcode_kind(var->opcode) == raw::OpcodeKind::Store;
  }
  if (const auto* method = std::get_if<model::item::Method>(&item)) {
    return method->opcode == raw::kOpInvokeSpecial;
  }
  if (const auto* raw = std::get_if<model::item::Raw>(&item)) {
    const raw::OpcodeKind kind = raw::opcode_kind(raw->opcode());
    return raw->shape() == raw::InsnShape::Wide || kind == raw::OpcodeKind::Store ||
           kind == raw::OpcodeKind::StoreShortcut;
  }
  return false;
}

// The worklist: leaders first in, first out, none twice at once. A ring of one slot per node
// is enough, since a node is never queued twice.
class Worklist {
 public:
  explicit Worklist(std::size_t nodes) : ring_(nodes), queued_(nodes, 0) {}
  void push(std::size_t node) {
    if (queued_[node]) return;
    queued_[node] = 1;
    ring_[(head_ + size_) % ring_.size()] = node;
    ++size_;
  }
  bool empty() const { return size_ == 0; }
  std::size_t pop() {
    const std::size_t node = ring_[head_];
    head_ = (head_ + 1) % ring_.size();
    --size_;
    queued_[node] = 0;
    return node;
  }

 private:
  std::vector<std::size_t> ring_;
  std::vector<std::uint8_t> queued_;
  std::size_t head_ = 0;
  std::size_t size_ = 0;
};

// The fixpoint over one graph. States are stored for block leaders only: every other node is
// entered solely by falling through from the node before it, so its state is derived on the
// fly from the leader's on one scratch state.
class Simulator {
 public:
  Simulator(const model::CodeModel& code, const ControlFlowGraph& cfg, std::string_view class_name,
            const ClassResolver* resolver, std::vector<std::optional<FrameState>>* every_state)
      : items_(code.instructions),
        cfg_(cfg),
        class_name_(class_name),
        resolver_(resolver),
        every_state_(every_state),
        states_(cfg.nodes.size()),
        has_state_(cfg.nodes.size(), 0),
        reached_(cfg.nodes.size(), 0),
        worklist_(cfg.nodes.size()) {
    catch_types_.reserve(cfg.catch_types.size());
    for (const auto& type : cfg.catch_types) {
      catch_types_.push_back(VType::object(type ? *type : std::string("java/lang/Throwable")));
    }
  }

  AnalysisResult<void> run(FrameState entry) {
    states_[cfg_.entry] = std::move(entry);
    has_state_[cfg_.entry] = 1;
    worklist_.push(cfg_.entry);
    while (!worklist_.empty()) QV_TRY(walk_block(worklist_.pop()));
    if (max_stack_ > kMaxSlots || max_locals_ > kMaxSlots) {
      return invalid_control_flow(
          fmt::format("operand stack or locals exceed {} slots at some instruction", kMaxSlots));
    }
    return {};
  }

  const std::vector<FrameState>& states() const { return states_; }
  bool reached(std::size_t node) const { return reached_[node] != 0; }
  std::uint16_t max_stack() const { return static_cast<std::uint16_t>(max_stack_); }
  std::uint16_t max_locals() const { return static_cast<std::uint16_t>(max_locals_); }

 private:
  void measure(const FrameState& state) {
    max_stack_ = std::max(max_stack_, state.stack.size());
    max_locals_ = std::max(max_locals_, state.locals.size());
  }

  AnalysisResult<void> spend(std::size_t slots) {
    slot_work_ += slots;
    if (slot_work_ <= kMaxSlotWork) return {};
    return invalid_control_flow(
        fmt::format("frame computation needs more than {} slot copies", kMaxSlotWork));
  }

  AnalysisResult<void> walk_block(std::size_t leader) {
    QV_TRY(spend(states_[leader].stack.size() + states_[leader].locals.size()));
    scratch_ = states_[leader];
    const std::size_t count = cfg_.nodes.size();
    std::size_t sent_begin = kNoSlice, sent_end = kNoSlice;  // edges given the current locals
    for (std::size_t node = leader;; ++node) {
      const ControlFlowNode& n = cfg_.nodes[node];
      measure(scratch_);
      reached_[node] = 1;
      if (every_state_ != nullptr) {
        QV_TRY(spend(scratch_.stack.size() + scratch_.locals.size()));
        (*every_state_)[node] = scratch_;
      }
      // Handlers see the locals as they are before the instruction. The same edges given the
      // same locals again would change nothing, so they are walked again only after a local
      // changed or where the covering handlers change.
      if (n.handlers_begin != sent_begin || n.handlers_end != sent_end) {
        for (const HandlerEdge& edge : cfg_.handlers(node)) {
          QV_TRY(propagate(edge.handler, std::span(&catch_types_[edge.catch_type], 1),
                           scratch_.locals));
        }
        sent_begin = n.handlers_begin;
        sent_end = n.handlers_end;
      }
      const model::CodeItem& item = items_[n.position];
      QV_TRY(apply_item(item, scratch_, n.position, node + 1 < count, node + 1, class_name_));
      if (may_write_locals(item)) sent_begin = sent_end = kNoSlice;
      measure(scratch_);
      if (is_ret(item)) {
        const auto& var = std::get<model::item::Var>(item);
        // The transfer function has checked that the slot holds a non-empty ReturnAddress.
        const VType address = scratch_.locals[var.slot];
        for (const std::size_t target : address.return_addresses()) {
          if (target >= count) return invalid_control_flow("ret continuation out of range");
          QV_TRY(propagate(target, scratch_.stack, scratch_.locals));
        }
        return {};
      }
      const auto successors = cfg_.successors(node);
      const bool falls_into_block =
          successors.size() == 1 && successors[0] == node + 1 && !cfg_.nodes[node + 1].leader;
      if (falls_into_block) continue;
      for (const std::size_t target : successors) {
        QV_TRY(propagate(target, scratch_.stack, scratch_.locals));
      }
      return {};
    }
  }

  AnalysisResult<void> propagate(std::size_t target, std::span<const VType> stack,
                                 std::span<const VType> locals) {
    QV_TRY(spend(stack.size() + std::max(locals.size(), states_[target].locals.size())));
    FrameState& state = states_[target];
    if (!has_state_[target]) {
      state.stack.assign(stack.begin(), stack.end());
      state.locals.assign(locals.begin(), locals.end());
      has_state_[target] = 1;
      worklist_.push(target);
      return {};
    }
    if (state.stack.size() != stack.size()) {
      return type_merge(fmt::format("stack depths differ at join point: {} vs {}",
                                    state.stack.size(), stack.size()));
    }
    bool changed = join_slots(state.stack, stack);
    if (state.locals.size() < locals.size()) {
      state.locals.resize(locals.size(), VType::top());
      changed = true;
    }
    changed |= join_slots(std::span(state.locals).first(locals.size()), locals);
    // Slots only the stored state has meet a missing (Top) slot.
    for (std::size_t j = locals.size(); j < state.locals.size(); ++j) {
      if (!state.locals[j].is(VType::Kind::Top)) {
        state.locals[j] = VType::top();
        changed = true;
      }
    }
    if (changed) worklist_.push(target);
    return {};
  }

  bool join_slots(std::span<VType> existing, std::span<const VType> incoming) {
    bool changed = false;
    for (std::size_t j = 0; j < existing.size(); ++j) {
      if (existing[j] == incoming[j]) continue;
      VType joined = join(existing[j], incoming[j]);
      if (!(joined == existing[j])) {
        existing[j] = std::move(joined);
        changed = true;
      }
    }
    return changed;
  }

  // The join, with the hierarchy answers of two class names remembered: loops and handler
  // ranges ask the same pair again at every pass and every covered instruction.
  VType join(const VType& existing, const VType& incoming) {
    using K = VType::Kind;
    if (!existing.is(K::Object) || !incoming.is(K::Object) || resolver_ == nullptr) {
      return merge_vtypes(existing, incoming, resolver_);
    }
    // Every reference type joins with java/lang/Object to java/lang/Object.
    if (existing.name() == kJavaLangObject) return existing;
    for (const JoinMemo& memo : joins_) {
      if (memo.existing.name() == existing.name() && memo.incoming.name() == incoming.name()) {
        return memo.joined;
      }
    }
    VType joined = merge_vtypes(existing, incoming, resolver_);
    if (joins_.size() == kJoinMemoSize) joins_.erase(joins_.begin());
    joins_.push_back({existing, incoming, joined});
    return joined;
  }

  struct JoinMemo {
    VType existing, incoming, joined;
  };
  static constexpr std::size_t kJoinMemoSize = 16;
  std::vector<JoinMemo> joins_;

  std::span<const model::CodeItem> items_;
  const ControlFlowGraph& cfg_;
  std::string_view class_name_;
  const ClassResolver* resolver_;
  std::vector<std::optional<FrameState>>* every_state_;
  std::vector<FrameState> states_;
  std::vector<std::uint8_t> has_state_;
  std::vector<std::uint8_t> reached_;
  std::vector<VType> catch_types_;
  Worklist worklist_;
  FrameState scratch_{};
  std::size_t max_stack_ = 0;
  std::size_t max_locals_ = 0;
  std::size_t slot_work_ = 0;
};

// Whether a branch, switch or handler leads back to the entry node.
bool entry_is_target(const ControlFlowGraph& cfg) {
  const auto is_entry = [&](std::size_t node) { return node == cfg.entry; };
  return std::ranges::any_of(cfg.successor_list, is_entry) ||
         std::ranges::any_of(cfg.handler_list,
                             [&](const HandlerEdge& e) { return is_entry(e.handler); });
}

}  // namespace

AnalysisResult<FrameState> entry_state(std::string_view class_name, std::string_view method_name,
                                       std::string_view descriptor, std::uint16_t access_flags) {
  auto parsed = parse_method_descriptor(descriptor);
  if (!parsed) return invalid_control_flow(parsed.error().text());
  FrameState state;
  state.locals.reserve(parsed->parameters.size() * 2 + 1);
  if ((access_flags & kAccStatic) == 0) {
    state.locals.push_back(method_name == "<init>" ? VType::uninitialized_this()
                                                   : VType::object(std::string(class_name)));
  }
  for (const FieldDescriptor& parameter : parsed->parameters) {
    VType type = vtype_from_descriptor(parameter);
    const bool wide = type.is_wide();
    state.locals.push_back(std::move(type));
    if (wide) state.locals.push_back(VType::top());
  }
  return state;
}

AnalysisResult<SimulationResult> simulate(const model::CodeModel& code, std::string_view class_name,
                                          std::string_view method_name, std::string_view descriptor,
                                          std::uint16_t access_flags,
                                          const ClassResolver* resolver) {
  SimulationResult result;
  result.cfg = QV_TRY(build_cfg(code));
  FrameState entry = QV_TRY(entry_state(class_name, method_name, descriptor, access_flags));
  result.states.assign(result.cfg.nodes.size(), std::nullopt);
  Simulator simulator(code, result.cfg, class_name, resolver, &result.states);
  QV_TRY(simulator.run(std::move(entry)));
  result.max_stack = simulator.max_stack();
  result.max_locals = simulator.max_locals();
  return result;
}

AnalysisResult<void> check_frames(const model::CodeModel& code, const ControlFlowGraph& cfg,
                                  std::string_view class_name, std::string_view method_name,
                                  std::string_view descriptor, std::uint16_t access_flags,
                                  const ClassResolver* resolver) {
  FrameState entry = QV_TRY(entry_state(class_name, method_name, descriptor, access_flags));
  Simulator simulator(code, cfg, class_name, resolver, nullptr);
  QV_TRY(simulator.run(std::move(entry)));
  return {};
}

AnalysisResult<FrameComputationResult> recompute_frames(
    const model::CodeModel& code, std::string_view class_name, std::string_view method_name,
    std::string_view descriptor, std::uint16_t access_flags, const ClassResolver* resolver) {
  const ControlFlowGraph cfg = QV_TRY(build_cfg(code));
  FrameState entry = QV_TRY(entry_state(class_name, method_name, descriptor, access_flags));
  Simulator simulator(code, cfg, class_name, resolver, nullptr);
  QV_TRY(simulator.run(std::move(entry)));

  FrameComputationResult result;
  result.max_stack = simulator.max_stack();
  result.max_locals = simulator.max_locals();
  const bool entry_frame = entry_is_target(cfg);
  const std::size_t count = cfg.nodes.size();
  for (std::size_t node = 0; node < count; ++node) {
    const ControlFlowNode& n = cfg.nodes[node];
    if (!simulator.reached(node)) {
      // One range per run of unreached nodes; labels inside the run go with it.
      std::size_t last = node;
      while (last + 1 < count && !simulator.reached(last + 1)) ++last;
      const std::size_t end =
          last + 1 < count ? cfg.nodes[last + 1].position : code.instructions.size();
      result.unreachable.push_back({n.position, end});
      node = last;
      continue;
    }
    if (!n.leader || (node == cfg.entry && !entry_frame)) continue;
    const FrameState& state = simulator.states()[node];
    result.frames.push_back({n.position, state.locals, state.stack});
  }
  return result;
}

}  // namespace quorvane::engine::analysis
