#include "engine/analysis/cfg.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <memory>
#include <span>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "engine/base/limits.hpp"
#include "engine/raw/opcodes.hpp"

namespace quorvane::engine::analysis {

namespace {

constexpr std::size_t kNoNode = std::numeric_limits<std::size_t>::max();

constexpr const char* kTargetMissing = "control-flow target label does not point to an instruction";
constexpr const char* kHandlerMissing =
    "exception handler target label does not point to an instruction";

// Where a label stands: its code-item index and the node after it (kNoNode when no
// executable item follows).
struct LabelPlace {
  std::uint64_t id = 0;
  std::size_t position = 0;
  std::size_t node = kNoNode;
};

// Label ids mapped once per method. Ids a lifting draws are dense: then a table indexed by id
// less the lowest gives each id's place, the last occurrence of each kept. Sparse ids are sorted
// and searched.
class LabelTable {
 public:
  // The places in code order, each naming the node after it (kNoNode for none, the place then
  // standing at the list's end).
  void assign(std::span<const LabelPlace> places) {
    places_.assign(places.begin(), places.end());
    by_id_.clear();
    if (places_.empty()) return;
    std::uint64_t low = places_[0].id, high = low;
    for (const LabelPlace& p : places_) {
      low = std::min(low, p.id);
      high = std::max(high, p.id);
    }
    if (high - low < 4 * places_.size() + 64) {
      low_ = low;
      by_id_.assign(high - low + 1, 0);
      for (std::size_t i = 0; i < places_.size(); ++i) {
        by_id_[places_[i].id - low] = static_cast<std::uint32_t>(i + 1);
      }
      return;
    }
    const auto by_id = [](const LabelPlace& a, const LabelPlace& b) {
      return a.id != b.id ? a.id < b.id : a.position < b.position;
    };
    std::sort(places_.begin(), places_.end(), by_id);
    // Keep the last of each run of equal ids.
    std::size_t out = 0;
    for (std::size_t i = 0; i < places_.size(); ++i) {
      if (i + 1 < places_.size() && places_[i + 1].id == places_[i].id) continue;
      places_[out++] = places_[i];
    }
    places_.resize(out);
  }

  const LabelPlace* find(std::uint64_t label) const {
    if (!by_id_.empty()) {
      const std::uint64_t at = label - low_;
      if (label < low_ || at >= by_id_.size() || by_id_[at] == 0) return nullptr;
      return &places_[by_id_[at] - 1];
    }
    auto it = std::lower_bound(places_.begin(), places_.end(), label,
                               [](const LabelPlace& p, std::uint64_t id) { return p.id < id; });
    return it != places_.end() && it->id == label ? &*it : nullptr;
  }
  const LabelPlace* find(const model::Label& label) const { return find(label.id); }

  // The node a target label resolves to, or kNoNode.
  std::size_t node_of(std::uint64_t label) const {
    const LabelPlace* place = find(label);
    return place ? place->node : kNoNode;
  }
  std::size_t node_of(const model::Label& label) const { return node_of(label.id); }

 private:
  std::vector<LabelPlace> places_;
  std::vector<std::uint32_t> by_id_;  // place + 1 by id less low_, 0 for none; empty: search
  std::uint64_t low_ = 0;
};

using Tag = model::CodeItemTag;

bool is_switch(const model::ItemView& item) {
  return item.tag() == Tag::LookupSwitch || item.tag() == Tag::TableSwitch;
}

bool is_return_or_athrow(const model::ItemView& item) {
  if (item.tag() != Tag::Raw || item.raw_shape() != raw::InsnShape::Simple) return false;
  const raw::OpcodeKind kind = raw::opcode_kind(item.opcode());
  return kind == raw::OpcodeKind::Return || kind == raw::OpcodeKind::Throw;
}

// Items after which a new block starts.
bool ends_block(const model::ItemView& item) {
  if (item.tag() == Tag::Branch || is_switch(item)) return true;
  if (item.tag() == Tag::Var) return item.opcode() == raw::kOpRet;
  return is_return_or_athrow(item);
}

// Calls `visit(label id)` for each target of a branch or switch: the default first, then the
// cases in order.
template <class Visit>
AnalysisResult<void> for_each_target(const model::ItemView& item, Visit&& visit) {
  if (item.tag() == Tag::Branch) {
    QV_TRY(visit(item.id()));
  } else if (is_switch(item)) {
    const model::SwitchView targets = item.switch_targets();
    QV_TRY(visit(targets.default_target.id));
    for (const model::SwitchTarget& target : targets.cases) QV_TRY(visit(target.id));
  }
  return {};
}

std::string edge_limit_text() {
  return fmt::format("exception handler edges exceed {}", kMaxHandlerEdges);
}

// Marks places (runs of nodes) once each, for one edge key at a time: `first(from)` is the first
// unmarked place at or after `from`, found through path-compressed skip links, so a range is
// walked only over the places it adds. `clear` undoes the marks in the time it took to make
// them.
class NodeMarks {
 public:
  // `count` places, none marked.
  void reset(std::size_t count) {
    next_.resize(count + 1);
    for (std::size_t i = 0; i <= count; ++i) next_[i] = static_cast<std::uint32_t>(i);
    marked_.clear();
  }
  std::uint32_t first(std::uint32_t from) {
    std::uint32_t root = from;
    while (next_[root] != root) root = next_[root];
    while (next_[from] != root) from = std::exchange(next_[from], root);
    return root;
  }
  void mark(std::uint32_t node) {
    next_[node] = node + 1;
    marked_.push_back(node);
  }
  void clear() {
    for (const std::uint32_t node : marked_) next_[node] = node;
    marked_.clear();
  }

 private:
  std::vector<std::uint32_t> next_;
  std::vector<std::uint32_t> marked_;
};

}  // namespace

AnalysisResult<ControlFlowGraph> build_cfg(const model::CodeModel& code) {
  ControlFlowGraph graph;
  QV_TRY(CfgBuilder().build(code, graph));
  return graph;
}

// Where one handler's range starts and ends, as nodes.
struct NodeRange {
  std::uint32_t first = 0;  // first node covered
  std::uint32_t end = 0;    // first node past the range
};

struct CfgBuilder::Scratch {
  std::vector<LabelPlace> places;
  LabelTable labels;
  std::vector<std::uint32_t> stamp;  // per node: the switch that last listed it, plus one
  // The handler edges' work, kept for the next body with handlers.
  std::vector<std::size_t> handler_nodes;
  std::unordered_map<std::string_view, std::uint32_t> catch_ids;
  std::unordered_map<std::uint64_t, std::uint32_t> edge_keys;
  std::vector<HandlerEdge> handler_edges;  // per handler
  std::vector<std::uint32_t> handler_keys;
  std::vector<NodeRange> ranges;
  std::vector<std::uint32_t> by_key;
  std::vector<std::size_t> fill;
  std::vector<std::uint32_t> bounds;
  std::vector<std::uint32_t> covered;
  std::vector<std::pair<std::size_t, std::size_t>> added;
  std::vector<std::size_t> first_edge;
  NodeMarks marks;

  // The phases of a build, in order; each works on what the ones before it left here.
  AnalysisResult<void> place_nodes(const model::CodeList& items,
                                   std::vector<ControlFlowNode>& nodes);
  AnalysisResult<void> link_successors(const model::CodeList& items, ControlFlowGraph& graph);
  AnalysisResult<void> resolve_handlers(const model::HandlerList& handlers,
                                        std::vector<ControlFlowNode>& nodes);
  AnalysisResult<void> key_handlers(const model::HandlerList& handlers, ControlFlowGraph& graph);
  void group_by_edge();
  void split_into_runs(std::size_t count);
  AnalysisResult<void> cover_runs();
  void fill_handler_edges(ControlFlowGraph& graph);
};

CfgBuilder::CfgBuilder() : scratch_(std::make_unique<Scratch>()) {}
CfgBuilder::~CfgBuilder() = default;
void CfgBuilder::release() {
  scratch_ = std::make_unique<Scratch>();
}

AnalysisResult<void> CfgBuilder::build(const model::CodeModel& code, ControlFlowGraph& graph) {
  graph.entry = 0;
  graph.successor_list.clear();
  graph.handler_list.clear();
  graph.catch_types.clear();
  Scratch& scratch = *scratch_;
  QV_TRY(scratch.place_nodes(code.instructions, graph.nodes));
  QV_TRY(scratch.link_successors(code.instructions, graph));
  if (code.exception_handlers.empty()) {
    graph.catch_types.resize(1);
    return {};
  }
  QV_TRY(scratch.resolve_handlers(code.exception_handlers, graph.nodes));
  // Handler edges. A node takes an edge (handler node, catch type) from the first handler that
  // covers it with that edge; later handlers with the same edge add nothing there. Handlers are
  // taken edge by edge, in handler order within each, and each marks only what its edge lacks:
  // copies of one entry, or ranges that overlap, cost what they add, not their length.
  QV_TRY(scratch.key_handlers(code.exception_handlers, graph));
  scratch.group_by_edge();
  scratch.split_into_runs(graph.nodes.size());
  QV_TRY(scratch.cover_runs());
  scratch.fill_handler_edges(graph);
  return {};
}

// One pass for the nodes and where each label stands, written without a branch on the kind of
// item: the arrays are cut to what was found afterwards. The places' buffer only grows, and the
// nodes are written whole, so that neither is cleared first for every body.
AnalysisResult<void> CfgBuilder::Scratch::place_nodes(const model::CodeList& items,
                                                      std::vector<ControlFlowNode>& nodes) {
  if (items.size() >= std::numeric_limits<std::uint32_t>::max()) {
    return invalid_control_flow("code model has too many instructions");
  }
  if (places.size() < items.size()) places.resize(items.size());
  nodes.resize(items.size());
  std::uint32_t found_nodes = 0;
  std::size_t found_places = 0;
  for (std::size_t i = 0; i < items.size(); ++i) {
    const std::uint32_t label = items.view(i).is_label() ? 1 : 0;
    places[found_places].position = i;
    places[found_places].node = found_nodes;
    nodes[found_nodes] = {.index = found_nodes, .position = static_cast<std::uint32_t>(i)};
    found_places += label;
    found_nodes += 1 - label;
  }
  for (std::size_t p = 0; p < found_places; ++p) {
    places[p].id = items.view(places[p].position).id();
  }
  nodes.resize(found_nodes);
  const std::size_t count = nodes.size();
  if (count == 0) return invalid_control_flow("code model contains no executable instructions");
  for (std::size_t p = found_places; p > 0 && places[p - 1].node == count; --p) {
    places[p - 1].node = kNoNode;
    places[p - 1].position = items.size();
  }
  labels.assign(std::span(places).first(found_places));
  return {};
}

// Leaders and successors in one pass, every target resolved once: the first target that does
// not resolve fails, in node order, before any handler is looked at.
AnalysisResult<void> CfgBuilder::Scratch::link_successors(const model::CodeList& items,
                                                          ControlFlowGraph& graph) {
  auto& nodes = graph.nodes;
  const std::size_t count = nodes.size();
  nodes[0].leader = true;
  stamp.clear();
  graph.successor_list.reserve(count + 1);
  for (std::size_t i = 0; i < count; ++i) {
    const model::ItemView item = items.view(nodes[i].position);
    nodes[i].successors_begin = static_cast<std::uint32_t>(graph.successor_list.size());
    const bool has_next = i + 1 < count;
    const Tag tag = item.tag();
    const bool switches = is_switch(item);
    bool falls_through = true;
    if (tag == Tag::Branch || switches) {
      if (switches && stamp.empty()) stamp.assign(count, 0);
      QV_TRY(for_each_target(item, [&](std::uint64_t label) -> AnalysisResult<void> {
        const std::size_t target = labels.node_of(label);
        if (target == kNoNode) return invalid_control_flow(kTargetMissing);
        nodes[target].leader = true;
        // A switch's repeated targets are dropped through the stamp.
        if (switches) {
          if (stamp[target] == i + 1) return {};
          stamp[target] = static_cast<std::uint32_t>(i + 1);
        }
        graph.successor_list.push_back(static_cast<std::uint32_t>(target));
        return {};
      }));
      const bool branch = tag == Tag::Branch;
      const std::uint8_t opcode = branch ? raw::narrow_branch_opcode(item.opcode()) : 0;
      falls_through = branch && opcode != raw::kOpGoto && opcode != raw::kOpJsr;
      if (has_next) nodes[i + 1].leader = true;
    } else if (tag == Tag::Var || tag == Tag::Raw) {
      // ret, return and athrow: no normal successor, and a new block after them.
      falls_through = !ends_block(item);
      if (has_next && !falls_through) nodes[i + 1].leader = true;
    }
    if (has_next && falls_through) {
      graph.successor_list.push_back(static_cast<std::uint32_t>(i + 1));
    }
    nodes[i].successors_end = static_cast<std::uint32_t>(graph.successor_list.size());
  }
  return {};
}

// Each handler's target node, a leader; the first that does not resolve fails.
AnalysisResult<void> CfgBuilder::Scratch::resolve_handlers(const model::HandlerList& handlers,
                                                           std::vector<ControlFlowNode>& nodes) {
  handler_nodes.clear();
  for (std::size_t h = 0; h < handlers.size(); ++h) {
    const std::size_t target = labels.node_of(handlers.packed(h).handler);
    if (target == kNoNode) return invalid_control_flow(kHandlerMissing);
    nodes[target].leader = true;
    handler_nodes.push_back(target);
  }
  return {};
}

// Each handler's edge, the key that edge is grouped by and the nodes its range covers; and the
// graph's catch types.
AnalysisResult<void> CfgBuilder::Scratch::key_handlers(const model::HandlerList& handlers,
                                                       ControlFlowGraph& graph) {
  const auto& nodes = graph.nodes;
  if (nodes.size() > std::numeric_limits<std::uint32_t>::max() - 1) {
    return invalid_control_flow("code model has too many instructions for its handlers");
  }
  // Catch types by their text in the list, which outlives the build.
  catch_ids.clear();
  edge_keys.clear();
  handler_edges.clear();
  handler_keys.clear();
  ranges.clear();
  const auto first_node_at = [&](std::size_t position) {
    return static_cast<std::uint32_t>(
        std::lower_bound(nodes.begin(), nodes.end(), position,
                         [](const ControlFlowNode& n, std::size_t p) { return n.position < p; }) -
        nodes.begin());
  };
  for (std::size_t h = 0; h < handlers.size(); ++h) {
    // Read packed: no owned record, and no catch-type string, per handler.
    const auto& handler = handlers.packed(h);
    const LabelPlace* start = labels.find(handler.start);
    if (!start) return invalid_control_flow("exception start label missing");
    const LabelPlace* end = labels.find(handler.end);
    if (!end) return invalid_control_flow("exception end label missing");

    std::uint32_t catch_id = 0;
    if (handler.catch_type != model::kNoText) {
      catch_id = catch_ids
                     .try_emplace(handlers.text(handler.catch_type),
                                  static_cast<std::uint32_t>(catch_ids.size() + 1))
                     .first->second;
    }
    const std::uint64_t key_source =
        (static_cast<std::uint64_t>(handler_nodes[h]) << 32) | catch_id;
    handler_edges.push_back({catch_id, static_cast<std::uint32_t>(handler_nodes[h])});
    handler_keys.push_back(
        edge_keys.try_emplace(key_source, static_cast<std::uint32_t>(edge_keys.size()))
            .first->second);
    ranges.push_back({first_node_at(start->position), first_node_at(end->position)});
  }
  graph.catch_types.resize(catch_ids.size() + 1);
  for (const auto& [name, id] : catch_ids) graph.catch_types[id] = std::string(name);
  return {};
}

// Handlers grouped by edge, in handler order within each group (a counting sort).
void CfgBuilder::Scratch::group_by_edge() {
  by_key.assign(handler_keys.size(), 0);
  fill.assign(edge_keys.size() + 1, 0);
  for (const std::uint32_t key : handler_keys) ++fill[key + 1];
  for (std::size_t k = 0; k < edge_keys.size(); ++k) fill[k + 1] += fill[k];
  for (std::size_t h = 0; h < handler_keys.size(); ++h) {
    by_key[fill[handler_keys[h]]++] = static_cast<std::uint32_t>(h);
  }
}

// Runs of nodes between handler range bounds are covered by the same handlers, so the marks are
// made on runs and the nodes of a run share one slice of edges.
void CfgBuilder::Scratch::split_into_runs(std::size_t count) {
  bounds.assign({0, static_cast<std::uint32_t>(count)});
  for (const NodeRange& range : ranges) {
    if (range.first >= range.end) continue;
    bounds.push_back(range.first);
    bounds.push_back(range.end);
  }
  std::sort(bounds.begin(), bounds.end());
  bounds.erase(std::unique(bounds.begin(), bounds.end()), bounds.end());
}

// The runs each handler adds, handler by handler in the order they are taken, and how many edges
// each run takes.
AnalysisResult<void> CfgBuilder::Scratch::cover_runs() {
  const std::size_t handler_count = by_key.size();
  const std::size_t runs = bounds.size() - 1;
  const auto run_at = [&](std::uint32_t node) {
    return static_cast<std::uint32_t>(std::lower_bound(bounds.begin(), bounds.end(), node) -
                                      bounds.begin());
  };
  covered.clear();
  added.assign(handler_count, {});
  first_edge.assign(runs + 1, 0);
  marks.reset(runs);
  for (std::size_t k = 0; k < handler_count; ++k) {
    const std::uint32_t h = by_key[k];
    const NodeRange range = ranges[h];
    added[h].first = covered.size();
    if (range.first < range.end) {
      const std::uint32_t end = run_at(range.end);
      for (std::uint32_t run = marks.first(run_at(range.first)); run < end;
           run = marks.first(run + 1)) {
        marks.mark(run);
        covered.push_back(run);
        ++first_edge[run + 1];
      }
    }
    added[h].second = covered.size();
    if (covered.size() > kMaxHandlerEdges) return invalid_control_flow(edge_limit_text());
    if (k + 1 == handler_count || handler_keys[by_key[k + 1]] != handler_keys[h]) marks.clear();
  }
  return {};
}

// The edges grouped by run; taking the handlers in their order keeps that order within each run.
void CfgBuilder::Scratch::fill_handler_edges(ControlFlowGraph& graph) {
  const std::size_t runs = bounds.size() - 1;
  for (std::size_t r = 0; r < runs; ++r) first_edge[r + 1] += first_edge[r];
  graph.handler_list.resize(covered.size());
  fill.assign(first_edge.begin(), first_edge.end() - 1);
  for (std::size_t h = 0; h < added.size(); ++h) {
    for (std::size_t k = added[h].first; k < added[h].second; ++k) {
      graph.handler_list[fill[covered[k]]++] = handler_edges[h];
    }
  }
  for (std::size_t r = 0; r < runs; ++r) {
    for (std::size_t i = bounds[r]; i < bounds[r + 1]; ++i) {
      graph.nodes[i].handlers_begin = static_cast<std::uint32_t>(first_edge[r]);
      graph.nodes[i].handlers_end = static_cast<std::uint32_t>(first_edge[r + 1]);
    }
  }
}

bool exceeds_edge_limit(const AnalysisError& error) {
  return error.kind == AnalysisError::Kind::InvalidControlFlow &&
         error.message == edge_limit_text();
}

}  // namespace quorvane::engine::analysis
