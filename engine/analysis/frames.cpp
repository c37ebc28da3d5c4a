#include "engine/analysis/frames.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <span>
#include <type_traits>
#include <utility>

#include "engine/analysis/hierarchy.hpp"
#include "engine/analysis/shared_state.hpp"
#include "engine/analysis/transfer.hpp"
#include "engine/base/constants.hpp"
#include "engine/base/descriptors.hpp"
#include "engine/base/limits.hpp"
#include "engine/raw/opcodes.hpp"

namespace quorvane::engine::analysis {

namespace {

// A node step costs this many units of the work limit (kMaxWork, limits.hpp).
constexpr std::uint64_t kStepWork = 8;

std::string work_limit_text() {
  return fmt::format("frame computation needs more than {} steps", kMaxWork);
}

// The worklist: nodes first in, first out, none twice at once. A ring of one slot per node is
// enough, since a node is never queued twice.
class Worklist {
 public:
  void reset(std::size_t nodes) {
    ring_.resize(nodes);
    queued_.assign(nodes, 0);
    head_ = 0;
    size_ = 0;
  }
  void push(std::size_t node) {
    if (queued_[node]) return;
    queued_[node] = 1;
    const std::size_t at = head_ + size_;
    ring_[at < ring_.size() ? at : at - ring_.size()] = static_cast<std::uint32_t>(node);
    ++size_;
  }
  bool empty() const { return size_ == 0; }
  std::size_t pop() {
    const std::size_t node = ring_[head_];
    if (++head_ == ring_.size()) head_ = 0;
    --size_;
    queued_[node] = 0;
    return node;
  }

 private:
  std::vector<std::uint32_t> ring_;
  std::vector<std::uint8_t> queued_;
  std::size_t head_ = 0;
  std::size_t size_ = 0;
};

// Slices of handler edges known to change nothing for given locals: every handler there has
// joined those locals and none of the handlers' states has changed since. Direct-mapped.
class QuietSlices {
 public:
  // As many cells as there are handler edges, twice over, up to a thousand or so.
  void reset(std::size_t edges) {
    entries_.assign(edges == 0 ? 0 : std::min(kMaxSize, std::bit_ceil(2 * edges)), Entry{});
  }
  bool contains(std::size_t slice, Slots locals, std::uint64_t epoch) const {
    const Entry& e = entries_[cell(slice, locals)];
    return e.epoch == epoch && e.slice == slice && e.locals == locals;
  }
  void insert(std::size_t slice, Slots locals, std::uint64_t epoch) {
    entries_[cell(slice, locals)] = {slice, locals, epoch};
  }
  void clear() { std::fill(entries_.begin(), entries_.end(), Entry{}); }

 private:
  static constexpr std::size_t kMaxSize = 1 << 10;
  struct Entry {
    std::size_t slice = 0;
    Slots locals{};
    std::uint64_t epoch = 0;  // 0: empty, epochs start at 1
  };
  std::size_t cell(std::size_t slice, Slots locals) const {
    return (slice * 0x9E3779B97F4A7C15ULL ^ locals.root * 0xC2B2AE3D27D4EB4FULL ^ locals.size) &
           (entries_.size() - 1);
  }
  std::vector<Entry> entries_;
};

struct NodeInfo {
  SharedState state{};  // the entry state, once reached
  std::uint8_t reached = 0;
  std::uint8_t handler = 0;  // some handler edge leads here
};

bool is_jsr(const model::ItemView& item) {
  return item.tag() == model::CodeItemTag::Branch &&
         raw::narrow_branch_opcode(item.opcode()) == raw::kOpJsr;
}

// A body's subroutines, found when the first ret is met: the nodes the main body reaches (from
// the entry, through a jsr only to its continuation), and per subroutine entry the nodes of its
// code (reached from the entry, through a nested jsr to its target and its continuation, never
// into the main body) and the local slots that code writes. Also which rets have returned to
// each continuation, so that a caller whose state changes later is returned to again.
class Subroutines {
 public:
  struct Entry {
    std::uint32_t nodes_begin = 0, nodes_end = 0;  // in nodes_, ascending
    std::uint32_t slots_begin = 0, slots_end = 0;  // in slots_, ascending
    bool in_main_body = false;  // reached by ordinary flow too: no caller's locals kept
  };

  void reset() { ready_ = false; }
  void release() { *this = {}; }
  bool ready() const { return ready_; }

  // Marks the main body; the nodes and edges walked are added to `work`.
  void prepare(const ControlFlowGraph& cfg, const model::CodeList& items, std::uint64_t& work) {
    const std::size_t count = cfg.nodes.size();
    ready_ = true;
    main_.assign(count, 0);
    seen_.assign(count, 0);
    entry_of_.assign(count, 0);
    returns_.assign(count, 0);
    entries_.clear();
    nodes_.clear();
    slots_.clear();
    links_.clear();
    stamp_ = 0;
    queue_.clear();
    main_[cfg.entry] = 1;
    queue_.push_back(static_cast<std::uint32_t>(cfg.entry));
    const auto visit = [&](std::size_t node) {
      ++work;
      if (main_[node]) return;
      main_[node] = 1;
      queue_.push_back(static_cast<std::uint32_t>(node));
    };
    for (std::size_t at = 0; at < queue_.size(); ++at) {
      const std::size_t node = queue_[at];
      if (is_jsr(items.view(cfg.nodes[node].position))) {
        if (node + 1 < count) visit(node + 1);
      } else {
        for (const std::size_t next : cfg.successors(node)) visit(next);
      }
      for (const HandlerEdge& edge : cfg.handlers(node)) visit(edge.handler);
    }
    work += queue_.size();
  }

  // The subroutine starting at `start`, found on first asking.
  const Entry& entry(std::size_t start, const ControlFlowGraph& cfg, const model::CodeList& items,
                     std::uint64_t& work) {
    if (entry_of_[start] != 0) return entries_[entry_of_[start] - 1];
    Entry e;
    e.in_main_body = main_[start] != 0;
    e.nodes_begin = e.nodes_end = static_cast<std::uint32_t>(nodes_.size());
    e.slots_begin = e.slots_end = static_cast<std::uint32_t>(slots_.size());
    if (!e.in_main_body) walk(start, cfg, items, work, e);
    entries_.push_back(e);
    entry_of_[start] = static_cast<std::uint32_t>(entries_.size());
    return entries_.back();
  }

  bool contains(const Entry& e, std::size_t node) const {
    return std::binary_search(nodes_.begin() + e.nodes_begin, nodes_.begin() + e.nodes_end,
                              static_cast<std::uint32_t>(node));
  }
  std::span<const std::uint32_t> slots(const Entry& e) const {
    return std::span(slots_).subspan(e.slots_begin, e.slots_end - e.slots_begin);
  }

  // Remembers that `ret` returned to `continuation`, once; the links walked go to `work`.
  void record(std::size_t continuation, std::size_t ret, std::uint64_t& work) {
    for (std::uint32_t link = returns_[continuation]; link != 0; link = links_[link - 1].next) {
      ++work;
      if (links_[link - 1].ret == ret) return;
    }
    links_.push_back({static_cast<std::uint32_t>(ret), returns_[continuation]});
    returns_[continuation] = static_cast<std::uint32_t>(links_.size());
  }
  // The first link of the rets that returned to `continuation` (0: none), and the next one.
  std::uint32_t first_return(std::size_t continuation) const { return returns_[continuation]; }
  std::uint32_t next_return(std::uint32_t link) const { return links_[link - 1].next; }
  std::size_t ret_of(std::uint32_t link) const { return links_[link - 1].ret; }

 private:
  struct Link {
    std::uint32_t ret = 0;
    std::uint32_t next = 0;  // link number + 1; 0 ends the list
  };

  void walk(std::size_t start, const ControlFlowGraph& cfg, const model::CodeList& items,
            std::uint64_t& work, Entry& e) {
    const std::size_t count = cfg.nodes.size();
    ++stamp_;
    queue_.clear();
    const auto visit = [&](std::size_t node) {
      ++work;
      if (main_[node] || seen_[node] == stamp_) return;
      seen_[node] = stamp_;
      queue_.push_back(static_cast<std::uint32_t>(node));
    };
    visit(start);
    for (std::size_t at = 0; at < queue_.size(); ++at) {
      const std::size_t node = queue_[at];
      const model::ItemView item = items.view(cfg.nodes[node].position);
      if (item.tag() == model::CodeItemTag::IInc) {
        slots_.push_back(item.slot());
      } else if (item.tag() == model::CodeItemTag::Var) {
        switch (item.opcode()) {
          case raw::kOpLStore:
          case raw::kOpDStore:
            slots_.push_back(item.slot() + 1u);
            [[fallthrough]];
          case raw::kOpIStore:
          case raw::kOpFStore:
          case raw::kOpAStore:
            slots_.push_back(item.slot());
            break;
          default:
            break;
        }
      }
      for (const std::size_t next : cfg.successors(node)) visit(next);
      if (is_jsr(item) && node + 1 < count) visit(node + 1);
      for (const HandlerEdge& edge : cfg.handlers(node)) visit(edge.handler);
    }
    nodes_.insert(nodes_.end(), queue_.begin(), queue_.end());
    std::sort(nodes_.begin() + e.nodes_begin, nodes_.end());
    std::sort(slots_.begin() + e.slots_begin, slots_.end());
    slots_.erase(std::unique(slots_.begin() + e.slots_begin, slots_.end()), slots_.end());
    e.nodes_end = static_cast<std::uint32_t>(nodes_.size());
    e.slots_end = static_cast<std::uint32_t>(slots_.size());
    work += 2 * queue_.size() + (e.slots_end - e.slots_begin);
  }

  bool ready_ = false;
  std::vector<std::uint8_t> main_;       // per node: the main body reaches it
  std::vector<std::uint32_t> seen_;      // per node: the stamp of the last walk that met it
  std::vector<std::uint32_t> entry_of_;  // per node: entry number + 1 of the subroutine there
  std::vector<std::uint32_t> returns_;   // per node: its first link + 1 as a continuation
  std::vector<Entry> entries_;
  std::vector<std::uint32_t> nodes_;
  std::vector<std::uint32_t> slots_;
  std::vector<Link> links_;
  std::vector<std::uint32_t> queue_;
  std::uint32_t stamp_ = 0;
};

}  // namespace

// The types, trees and buffers one class's bodies share; a run starts them over, but for the
// types, descriptors and joins, which outlive it. A class starts everything over but the
// storage.
struct ClassFrames::Walk {
  Walk() : types(nullptr), trees(types), cells(types), flat(types) {}

  template <class Stacks>
  Stacks& stacks() {
    if constexpr (std::is_same_v<Stacks, FlatStacks>) {
      return flat;
    } else {
      return cells;
    }
  }

  void start(std::string_view name, const ClassResolver* resolver) {
    class_name = name;
    types.begin_class(resolver);
    largest = 0;
  }
  // Whether the storage is small enough to keep for the next class.
  bool worth_keeping() const { return largest <= kKeptWork; }
  // The storage of the runs given back; the types and descriptors, which the next class would
  // only make again, kept.
  void release() {
    trees.release();
    cells.release();
    flat.release();
    nodes = {};
    caught = {};
    worklist = {};
    quiet = {};
    numbers = {};
    continuations = {};
    subroutines.release();
    graphs.release();
    graph = {};
    largest = 0;
  }

  static constexpr std::uint64_t kKeptWork = 1 << 14;

  std::string class_name;
  std::uint64_t largest = 0;  // the most work a run has done, or items a graph has held
  TypeTable types;
  SlotTrees trees;
  StackCells cells;
  FlatStacks flat;
  std::vector<NodeInfo> nodes;
  std::vector<Stack> caught;  // per catch type: a stack holding it alone
  Worklist worklist;
  QuietSlices quiet;
  std::vector<TypeId> numbers;             // a state read out
  std::vector<std::size_t> continuations;  // a ret's targets
  Subroutines subroutines;
  CfgBuilder graphs;
  ControlFlowGraph graph;  // recompute's
};

namespace {

// The fixpoint node by node: one state per node, nodes taken first in, first out, every edge
// joined into its target. States are SharedStates, so keeping one per node and copying one per
// step cost what differs between them, not their length. With FlatStacks the stacks are
// copied rather than shared, which short stacks make cheaper, and the run gives up, for one with
// StackCells to run instead, where StackCells would collect and count the marks.
template <class Stacks>
class Simulator {
 public:
  static constexpr bool kFlat = std::is_same_v<Stacks, FlatStacks>;

  Simulator(ClassFrames::Walk& walk, const model::CodeModel& code, const ControlFlowGraph& cfg)
      : items_(code.instructions),
        cfg_(cfg),
        class_name_(walk.class_name),
        types_(walk.types),
        trees_(walk.trees),
        cells_(walk.stacks<Stacks>()),
        nodes_(walk.nodes),
        caught_(walk.caught),
        worklist_(walk.worklist),
        quiet_(walk.quiet),
        numbers_(walk.numbers),
        continuations_(walk.continuations),
        subroutines_(walk.subroutines),
        largest_(walk.largest) {
    trees_.reset();
    subroutines_.reset();
    cells_.reset();
    nodes_.assign(cfg.nodes.size(), NodeInfo{});
    worklist_.reset(cfg.nodes.size());
    quiet_.reset(cfg.handler_list.size());
    for (const HandlerEdge& edge : cfg.handler_list) nodes_[edge.handler].handler = 1;
    caught_.clear();
    for (const auto& type : cfg.catch_types) {
      caught_.push_back(
          cells_.push({}, types_.object(type ? std::string_view(*type) : "java/lang/Throwable")));
    }
  }

  ~Simulator() {
    largest_ = std::max(largest_, work_ + trees_.work() + cells_.work() + nodes_.size());
  }
  Simulator(const Simulator&) = delete;
  Simulator& operator=(const Simulator&) = delete;

  // From the receiver (for an instance method; UninitializedThis in "<init>") and the
  // parameters of `descriptor`, slot by slot as entry_state gives them. False when a run with
  // FlatStacks gives up.
  AnalysisResult<bool> run(std::string_view method_name, std::string_view descriptor,
                           std::uint16_t access_flags) {
    SharedState state;
    std::size_t slot = 0;
    if ((access_flags & kAccStatic) == 0) {
      const TypeId receiver =
          method_name == "<init>" ? TypeTable::kUninitializedThis : types_.object(class_name_);
      state.locals = trees_.set(state.locals, slot++, receiver);
    }
    for (const TypeId parameter : QV_TRY(types_.parameters(descriptor))) {
      state.locals = trees_.set(state.locals, slot++, parameter);
      if (types_.is_wide(parameter))
        state.locals = trees_.set(state.locals, slot++, TypeTable::kTop);
    }
    nodes_[cfg_.entry].state = state;
    nodes_[cfg_.entry].reached = 1;
    worklist_.push(cfg_.entry);
    while (!worklist_.empty()) {
      QV_TRY(step(worklist_.pop()));
      if constexpr (kFlat) {
        if (trees_.wants_collection() || !cells_.exact()) return false;
      } else {
        if (trees_.wants_collection() || cells_.wants_collection()) collect();
      }
    }
    if (max_stack_ > kMaxSlots || max_locals_ > kMaxSlots) {
      return invalid_control_flow(
          fmt::format("operand stack or locals exceed {} slots at some instruction", kMaxSlots));
    }
    return true;
  }

  bool reached(std::size_t node) const { return nodes_[node].reached != 0; }
  std::uint16_t max_stack() const { return static_cast<std::uint16_t>(max_stack_); }
  std::uint16_t max_locals() const { return static_cast<std::uint16_t>(max_locals_); }

  // The slots of a reached node's state.
  std::size_t slots(std::size_t node) const {
    return nodes_[node].state.stack.size + nodes_[node].state.locals.size;
  }
  // Counts work done outside the run, such as handing out states, against the limit.
  AnalysisResult<void> spend(std::uint64_t units) {
    work_ += units;
    return within_limit();
  }
  // A reached node's locals, then its stack, appended to `out`; the number of locals.
  std::size_t append_numbers(std::size_t node, std::vector<TypeId>& out) {
    const SharedState& state = nodes_[node].state;
    trees_.read(state.locals, numbers_);
    out.insert(out.end(), numbers_.begin(), numbers_.end());
    const std::size_t locals = numbers_.size();
    cells_.read(state.stack, numbers_);
    out.insert(out.end(), numbers_.begin(), numbers_.end());
    return locals;
  }
  // A reached node's state as vectors.
  FrameState state(std::size_t node) {
    const SharedState& state = nodes_[node].state;
    FrameState out;
    cells_.read(state.stack, numbers_);
    out.stack = vtypes();
    trees_.read(state.locals, numbers_);
    out.locals = vtypes();
    return out;
  }

 private:
  AnalysisResult<void> within_limit() const {
    if (work_ + trees_.work() + cells_.work() > kMaxWork) {
      return invalid_control_flow(work_limit_text());
    }
    return {};
  }

  std::vector<VType> vtypes() const {
    std::vector<VType> out;
    out.reserve(numbers_.size());
    for (const TypeId id : numbers_) out.push_back(types_.type(id));
    return out;
  }

  void measure(const SharedState& state) {
    max_stack_ = std::max<std::size_t>(max_stack_, state.stack.size);
    max_locals_ = std::max<std::size_t>(max_locals_, state.locals.size);
  }

  AnalysisResult<void> step(std::size_t node) {
    work_ += kStepWork;
    QV_TRY(within_limit());
    const SharedState in = nodes_[node].state;
    measure(in);
    QV_TRY(feed_handlers(node, in.locals));
    SharedState out = in;
    BasicSharedFrame<Stacks> frame(trees_, cells_, types_, out);
    const std::size_t position = cfg_.nodes[node].position;
    const model::ItemView item = items_.view(position);
    const std::size_t count = cfg_.nodes.size();
    QV_TRY(apply_item(item, frame, position, node + 1 < count, node + 1, class_name_));
    measure(out);
    if (item.tag() == model::CodeItemTag::Var && item.opcode() == raw::kOpRet) {
      // The transfer function has checked that the slot holds a non-empty ReturnAddress. Joins
      // may make new addresses, so the targets are copied first.
      const auto targets = types_.return_addresses(trees_.get(out.locals, item.slot()));
      continuations_.assign(targets.begin(), targets.end());
      if (!subroutines_.ready()) subroutines_.prepare(cfg_, items_, work_);
      for (const std::size_t target : continuations_) {
        if (target >= count) return invalid_control_flow("ret continuation out of range");
        subroutines_.record(target, node, work_);
        QV_TRY(propagate(target, returned(target, node, out)));
      }
      return {};
    }
    for (const std::size_t target : cfg_.successors(node)) QV_TRY(propagate(target, out));
    // A caller whose state changed after its subroutine returned is returned to again: the
    // subroutine's own entry may have absorbed the change, and then no ret would run again.
    if (subroutines_.ready() && node + 1 < count && is_jsr(item)) {
      for (std::uint32_t link = subroutines_.first_return(node + 1); link != 0;
           link = subroutines_.next_return(link)) {
        const std::size_t ret = subroutines_.ret_of(link);
        QV_TRY(propagate(node + 1, returned(node + 1, ret, nodes_[ret].state)));
      }
    }
    return {};
  }

  // What `ret`, in state `at_ret`, hands the jsr before `continuation`: the stack at the ret, and
  // the caller's own locals but for those its subroutine writes, which hold what they hold at
  // the ret, as the JVM's verifier has it. A subroutine that ordinary flow also enters, or a ret
  // outside the subroutine that jsr calls, hands over the whole state at the ret.
  SharedState returned(std::size_t continuation, std::size_t ret, const SharedState& at_ret) {
    if (continuation == 0) return at_ret;
    const std::size_t jsr = continuation - 1;
    if (!nodes_[jsr].reached || !is_jsr(items_.view(cfg_.nodes[jsr].position))) return at_ret;
    const auto start = cfg_.successors(jsr);
    if (start.size() != 1) return at_ret;
    const Subroutines::Entry& sub = subroutines_.entry(start[0], cfg_, items_, work_);
    if (sub.in_main_body || !subroutines_.contains(sub, ret)) return at_ret;
    const Slots caller = nodes_[jsr].state.locals;
    Slots locals = caller;
    const auto written = subroutines_.slots(sub);
    work_ += written.size();
    std::uint32_t previous = 0;
    bool first = true;
    for (const std::uint32_t slot : written) {
      const TypeId value =
          slot < at_ret.locals.size ? trees_.get(at_ret.locals, slot) : TypeTable::kTop;
      if (slot < locals.size || value != TypeTable::kTop) locals = trees_.set(locals, slot, value);
      // A caller's long or double whose second half the subroutine wrote is lost.
      const bool after_written = !first && previous + 1 == slot;
      if (slot > 0 && !after_written && slot - 1 < caller.size &&
          types_.is_wide(trees_.get(caller, slot - 1))) {
        locals = trees_.set(locals, slot - 1, TypeTable::kTop);
      }
      previous = slot;
      first = false;
    }
    return {at_ret.stack, locals};
  }

  // Handlers see the locals as they are before the instruction. A slice whose handlers have all
  // taken these locals already, with no handler's state changed since, would change nothing.
  AnalysisResult<void> feed_handlers(std::size_t node, Slots locals) {
    const ControlFlowNode& n = cfg_.nodes[node];
    if (n.handlers_begin == n.handlers_end ||
        quiet_.contains(n.handlers_begin, locals, handler_epoch_)) {
      return {};
    }
    const std::uint64_t before = handler_epoch_;
    for (const HandlerEdge& edge : cfg_.handlers(node)) {
      QV_TRY(propagate(edge.handler, {caught_[edge.catch_type], locals}));
    }
    if (handler_epoch_ == before) quiet_.insert(n.handlers_begin, locals, handler_epoch_);
    return {};
  }

  AnalysisResult<void> propagate(std::size_t target, const SharedState& incoming) {
    ++work_;
    QV_TRY(within_limit());
    NodeInfo& info = nodes_[target];
    SharedState& stored = info.state;
    if (!info.reached) {
      stored = incoming;
      info.reached = 1;
    } else {
      if (stored.stack.size != incoming.stack.size) {
        return type_merge(fmt::format("stack depths differ at join point: {} vs {}",
                                      stored.stack.size, incoming.stack.size));
      }
      // A state joined with itself changes nothing, and the joins would count nothing.
      const auto same = [&](const SharedState& a, const SharedState& b) {
        return a.locals == b.locals && cells_.same(a.stack, b.stack);
      };
      if (same(incoming, stored)) return {};
      const SharedState joined{cells_.join(stored.stack, incoming.stack),
                               trees_.join(stored.locals, incoming.locals)};
      if (same(joined, stored)) return {};
      stored = joined;
    }
    if (info.handler) ++handler_epoch_;
    worklist_.push(target);
    return {};
  }

  // Between steps every tree still in use hangs from a node's state or a caught type.
  void collect()
    requires(!kFlat)
  {
    trees_.begin_collection();
    cells_.begin_collection();
    for (const NodeInfo& info : nodes_) {
      if (!info.reached) continue;
      cells_.mark(info.state.stack);
      trees_.mark(info.state.locals);
    }
    for (const Stack& caught : caught_) cells_.mark(caught);
    trees_.end_collection();
    cells_.end_collection();
    quiet_.clear();
  }

  const model::CodeList& items_;
  const ControlFlowGraph& cfg_;
  std::string_view class_name_;
  TypeTable& types_;
  SlotTrees& trees_;
  Stacks& cells_;
  std::vector<NodeInfo>& nodes_;
  std::vector<Stack>& caught_;
  Worklist& worklist_;
  QuietSlices& quiet_;
  std::vector<TypeId>& numbers_;
  std::vector<std::size_t>& continuations_;
  Subroutines& subroutines_;
  std::uint64_t& largest_;
  std::uint64_t handler_epoch_ = 1;  // moves whenever a handler's state changes
  std::uint64_t work_ = 0;
  std::size_t max_stack_ = 0;
  std::size_t max_locals_ = 0;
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

namespace {

// One walk per thread is kept between classes, so that bodies lowered or checked one class,
// or one body, at a time reuse its storage rather than allocate it again.
thread_local std::unique_ptr<ClassFrames::Walk> spare_walk;

}  // namespace

ClassFrames::ClassFrames(std::string_view class_name, const ClassResolver* resolver)
    : walk_(spare_walk ? std::move(spare_walk) : std::make_unique<Walk>()) {
  walk_->start(class_name, resolver);
}

ClassFrames::~ClassFrames() {
  if (!walk_->worth_keeping()) walk_->release();
  spare_walk = std::move(walk_);
}

AnalysisResult<const ControlFlowGraph*> ClassFrames::build_graph(const model::CodeModel& code) {
  walk_->largest = std::max<std::uint64_t>(walk_->largest, code.instructions.size());
  QV_TRY(walk_->graphs.build(code, walk_->graph));
  return &walk_->graph;
}

namespace {

// Frames go to the reached leaders; the entry's only when an edge leads back to it.
template <class Walker>
bool framed(const Walker& walker, const ControlFlowGraph& cfg, bool entry_frame, std::size_t node) {
  return cfg.nodes[node].leader && walker.reached(node) && (node != cfg.entry || entry_frame);
}

// A run with FlatStacks first, and one with StackCells only where that one gave up: `use`
// takes the simulator that finished and gives the call's result.
template <class Use>
auto simulated(ClassFrames::Walk& walk, const model::CodeModel& code, const ControlFlowGraph& cfg,
               std::string_view method_name, std::string_view descriptor,
               std::uint16_t access_flags, Use&& use)
    -> decltype(use(std::declval<Simulator<StackCells>&>())) {
  {
    Simulator<FlatStacks> simulator(walk, code, cfg);
    if (QV_TRY(simulator.run(method_name, descriptor, access_flags))) return use(simulator);
  }
  Simulator<StackCells> simulator(walk, code, cfg);
  QV_TRY(simulator.run(method_name, descriptor, access_flags));
  return use(simulator);
}

}  // namespace

AnalysisResult<SimulationResult> ClassFrames::simulate(const model::CodeModel& code,
                                                       std::string_view method_name,
                                                       std::string_view descriptor,
                                                       std::uint16_t access_flags) {
  SimulationResult result;
  result.cfg = QV_TRY(build_cfg(code));
  const ControlFlowGraph& cfg = result.cfg;
  QV_TRY(simulated(*walk_, code, cfg, method_name, descriptor, access_flags,
                   [&](auto& simulator) -> AnalysisResult<void> {
                     const std::size_t count = cfg.nodes.size();
                     std::uint64_t slots = 0;
                     for (std::size_t node = 0; node < count; ++node) {
                       if (simulator.reached(node)) slots += simulator.slots(node);
                     }
                     QV_TRY(simulator.spend(slots));
                     result.states.assign(count, std::nullopt);
                     for (std::size_t node = 0; node < count; ++node) {
                       if (simulator.reached(node)) result.states[node] = simulator.state(node);
                     }
                     result.max_stack = simulator.max_stack();
                     result.max_locals = simulator.max_locals();
                     return {};
                   }));
  return result;
}

AnalysisResult<void> ClassFrames::check(const model::CodeModel& code, const ControlFlowGraph& cfg,
                                        std::string_view method_name, std::string_view descriptor,
                                        std::uint16_t access_flags) {
  return simulated(*walk_, code, cfg, method_name, descriptor, access_flags,
                   [](auto&) -> AnalysisResult<void> { return {}; });
}

AnalysisResult<NumberedFrames> ClassFrames::recompute_numbered(const model::CodeModel& code,
                                                               std::string_view method_name,
                                                               std::string_view descriptor,
                                                               std::uint16_t access_flags) {
  const ControlFlowGraph& cfg = *QV_TRY(build_graph(code));
  const bool entry_frame = entry_is_target(cfg);
  return simulated(*walk_, code, cfg, method_name, descriptor, access_flags,
                   [&](auto& simulator) -> AnalysisResult<NumberedFrames> {
                     const std::size_t count = cfg.nodes.size();
                     std::uint64_t slots = 0;
                     std::size_t frames = 0;
                     for (std::size_t node = 0; node < count; ++node) {
                       if (!framed(simulator, cfg, entry_frame, node)) continue;
                       slots += simulator.slots(node);
                       ++frames;
                     }
                     QV_TRY(simulator.spend(slots));

                     NumberedFrames result;
                     result.frames.reserve(frames);
                     result.slots.reserve(slots);
                     result.max_stack = simulator.max_stack();
                     result.max_locals = simulator.max_locals();
                     for (std::size_t node = 0; node < count; ++node) {
                       const ControlFlowNode& n = cfg.nodes[node];
                       if (!simulator.reached(node)) {
                         // One range per run of unreached nodes; labels inside the run go with it.
                         std::size_t last = node;
                         while (last + 1 < count && !simulator.reached(last + 1)) ++last;
                         const std::size_t end = last + 1 < count ? cfg.nodes[last + 1].position
                                                                  : code.instructions.size();
                         result.unreachable.push_back({n.position, end});
                         node = last;
                         continue;
                       }
                       if (!framed(simulator, cfg, entry_frame, node)) continue;
                       const std::size_t before = result.slots.size();
                       const std::size_t locals = simulator.append_numbers(node, result.slots);
                       result.frames.push_back(
                           {n.position, static_cast<std::uint32_t>(locals),
                            static_cast<std::uint32_t>(result.slots.size() - before - locals)});
                     }
                     return result;
                   });
}

AnalysisResult<FrameComputationResult> ClassFrames::recompute(const model::CodeModel& code,
                                                              std::string_view method_name,
                                                              std::string_view descriptor,
                                                              std::uint16_t access_flags) {
  NumberedFrames numbered = QV_TRY(recompute_numbered(code, method_name, descriptor, access_flags));
  FrameComputationResult result;
  result.max_stack = numbered.max_stack;
  result.max_locals = numbered.max_locals;
  result.unreachable = std::move(numbered.unreachable);
  result.frames.reserve(numbered.frames.size());
  const TypeTable& table = walk_->types;
  const auto vtypes = [&](std::span<const TypeId> ids) {
    std::vector<VType> out;
    out.reserve(ids.size());
    for (const TypeId id : ids) out.push_back(table.type(id));
    return out;
  };
  std::span<const TypeId> slots = numbered.slots;
  for (const NumberedFrames::Frame& frame : numbered.frames) {
    result.frames.push_back({frame.position, vtypes(slots.subspan(0, frame.locals)),
                             vtypes(slots.subspan(frame.locals, frame.stack))});
    slots = slots.subspan(frame.locals + frame.stack);
  }
  return result;
}

const TypeTable& ClassFrames::types() const {
  return walk_->types;
}

AnalysisResult<SimulationResult> simulate(const model::CodeModel& code, std::string_view class_name,
                                          std::string_view method_name, std::string_view descriptor,
                                          std::uint16_t access_flags,
                                          const ClassResolver* resolver) {
  return ClassFrames(class_name, resolver).simulate(code, method_name, descriptor, access_flags);
}

AnalysisResult<void> check_frames(const model::CodeModel& code, const ControlFlowGraph& cfg,
                                  std::string_view class_name, std::string_view method_name,
                                  std::string_view descriptor, std::uint16_t access_flags,
                                  const ClassResolver* resolver) {
  return ClassFrames(class_name, resolver).check(code, cfg, method_name, descriptor, access_flags);
}

AnalysisResult<FrameComputationResult> recompute_frames(
    const model::CodeModel& code, std::string_view class_name, std::string_view method_name,
    std::string_view descriptor, std::uint16_t access_flags, const ClassResolver* resolver) {
  return ClassFrames(class_name, resolver).recompute(code, method_name, descriptor, access_flags);
}

bool exceeds_work_limit(const AnalysisError& error) {
  return error.kind == AnalysisError::Kind::InvalidControlFlow &&
         error.message == work_limit_text();
}

}  // namespace quorvane::engine::analysis
