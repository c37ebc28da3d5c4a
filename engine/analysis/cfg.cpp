#include "engine/analysis/cfg.hpp"

#include <algorithm>
#include <limits>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace quorvane::engine::analysis {

namespace {

constexpr std::size_t kNoNode = std::numeric_limits<std::size_t>::max();
constexpr std::uint8_t kGoto = 167;
constexpr std::uint8_t kJsr = 168;
constexpr std::uint8_t kRet = 169;
constexpr std::uint8_t kAthrow = 191;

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

// Label ids mapped once per method: a table sorted by id, the last occurrence of each label
// kept; lookups are binary searches.
class LabelTable {
 public:
  explicit LabelTable(const std::vector<model::CodeItem>& items) {
    std::size_t pending = 0;  // first entry still waiting for its node
    std::size_t node = 0;
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (const auto* label = std::get_if<model::item::Label>(&items[i])) {
        places_.push_back({label->id, i, kNoNode});
        continue;
      }
      for (; pending < places_.size(); ++pending) places_[pending].node = node;
      ++node;
    }
    for (; pending < places_.size(); ++pending) places_[pending].position = items.size();
    std::sort(places_.begin(), places_.end(), [](const LabelPlace& a, const LabelPlace& b) {
      return a.id != b.id ? a.id < b.id : a.position < b.position;
    });
    // Keep the last of each run of equal ids.
    std::size_t out = 0;
    for (std::size_t i = 0; i < places_.size(); ++i) {
      if (i + 1 < places_.size() && places_[i + 1].id == places_[i].id) continue;
      places_[out++] = places_[i];
    }
    places_.resize(out);
  }

  const LabelPlace* find(const model::Label& label) const {
    auto it = std::lower_bound(places_.begin(), places_.end(), label.id,
                               [](const LabelPlace& p, std::uint64_t id) { return p.id < id; });
    return it != places_.end() && it->id == label.id ? &*it : nullptr;
  }

  // The node a target label resolves to, or kNoNode.
  std::size_t node_of(const model::Label& label) const {
    const LabelPlace* place = find(label);
    return place ? place->node : kNoNode;
  }

 private:
  std::vector<LabelPlace> places_;
};

bool is_return_or_athrow(const model::CodeItem& item) {
  const auto* raw = std::get_if<model::item::Raw>(&item);
  if (!raw || raw->shape() != raw::InsnShape::Simple) return false;
  const std::uint8_t op = raw->opcode();
  return (op >= 172 && op <= 177) || op == kAthrow;
}

// Items after which a new block starts.
bool ends_block(const model::CodeItem& item) {
  if (std::holds_alternative<model::item::Branch>(item) ||
      std::holds_alternative<model::item::LookupSwitch>(item) ||
      std::holds_alternative<model::item::TableSwitch>(item)) {
    return true;
  }
  if (const auto* var = std::get_if<model::item::Var>(&item)) return var->opcode == kRet;
  return is_return_or_athrow(item);
}

// Calls `visit(label)` for each target of a branch or switch: the default first, then the
// cases in order.
template <class Visit>
AnalysisResult<void> for_each_target(const model::CodeItem& item, Visit&& visit) {
  if (const auto* branch = std::get_if<model::item::Branch>(&item)) {
    QV_TRY(visit(branch->target));
  } else if (const auto* lookup = std::get_if<model::item::LookupSwitch>(&item)) {
    QV_TRY(visit(lookup->default_target));
    for (const auto& pair : lookup->pairs) QV_TRY(visit(pair.target));
  } else if (const auto* table = std::get_if<model::item::TableSwitch>(&item)) {
    QV_TRY(visit(table->default_target));
    for (const auto& target : table->targets) QV_TRY(visit(target));
  }
  return {};
}

// One handler's range of code items and its edge (handler node and catch type) key.
struct HandlerRange {
  std::size_t start = 0;
  std::size_t end = 0;
  std::uint32_t edge = 0;
  bool operator==(const HandlerRange&) const = default;
};

struct HandlerRangeHash {
  std::size_t operator()(const HandlerRange& r) const noexcept {
    std::uint64_t h = 0xcbf29ce484222325;  // FNV-1a over the three fields
    for (const std::uint64_t v :
         {std::uint64_t{r.start}, std::uint64_t{r.end}, std::uint64_t{r.edge}}) {
      h = (h ^ v) * 0x100000001b3;
    }
    return static_cast<std::size_t>(h);
  }
};

}  // namespace

AnalysisResult<ControlFlowGraph> build_cfg(const model::CodeModel& code) {
  const auto& items = code.instructions;
  ControlFlowGraph graph;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (items[i].is_label()) continue;
    ControlFlowNode node;
    node.index = graph.nodes.size();
    node.position = i;
    graph.nodes.push_back(node);
  }
  const std::size_t count = graph.nodes.size();
  if (count == 0) return invalid_control_flow("code model contains no executable instructions");
  const LabelTable labels(items);

  // Leaders, and every target resolved once.
  auto& nodes = graph.nodes;
  nodes[0].leader = true;
  for (std::size_t i = 0; i < count; ++i) {
    QV_TRY(for_each_target(items[nodes[i].position],
                           [&](const model::Label& label) -> AnalysisResult<void> {
                             const std::size_t target = labels.node_of(label);
                             if (target == kNoNode) return invalid_control_flow(kTargetMissing);
                             nodes[target].leader = true;
                             return {};
                           }));
  }
  std::vector<std::size_t> handler_nodes;
  handler_nodes.reserve(code.exception_handlers.size());
  for (const auto& handler : code.exception_handlers) {
    const std::size_t target = labels.node_of(handler.handler);
    if (target == kNoNode) return invalid_control_flow(kHandlerMissing);
    nodes[target].leader = true;
    handler_nodes.push_back(target);
  }
  for (std::size_t i = 0; i + 1 < count; ++i) {
    if (ends_block(items[nodes[i].position])) nodes[i + 1].leader = true;
  }

  // Successors, a switch's repeated targets dropped through a per-node stamp.
  std::vector<std::size_t> stamp(count, kNoNode);
  graph.successor_list.reserve(count + 1);
  for (std::size_t i = 0; i < count; ++i) {
    const auto& item = items[nodes[i].position];
    nodes[i].successors_begin = graph.successor_list.size();
    const bool has_next = i + 1 < count;
    if (const auto* branch = std::get_if<model::item::Branch>(&item)) {
      graph.successor_list.push_back(labels.node_of(branch->target));
      if (has_next && branch->opcode != kGoto && branch->opcode != kJsr) {
        graph.successor_list.push_back(i + 1);
      }
    } else if (std::holds_alternative<model::item::LookupSwitch>(item) ||
               std::holds_alternative<model::item::TableSwitch>(item)) {
      (void)for_each_target(item, [&](const model::Label& label) -> AnalysisResult<void> {
        const std::size_t target = labels.node_of(label);
        if (stamp[target] != i) {
          stamp[target] = i;
          graph.successor_list.push_back(target);
        }
        return {};
      });
    } else if (ends_block(item)) {
      // ret, return and athrow: no normal successor.
    } else if (has_next) {
      graph.successor_list.push_back(i + 1);
    }
    nodes[i].successors_end = graph.successor_list.size();
  }

  // Handler edges: ranges first, then grouped by node, an edge equal to an earlier one of the
  // same node (same handler node and catch type) dropped.
  std::unordered_map<std::string, std::uint32_t> catch_ids;
  std::unordered_map<std::uint64_t, std::uint32_t> edge_keys;
  std::vector<HandlerEdge> handler_edges;  // per handler
  std::vector<std::uint32_t> handler_keys;
  std::vector<std::pair<std::size_t, std::uint32_t>> covered;  // (node, handler)
  // A handler repeating an earlier one's range and edge adds nothing to any node: it is not
  // walked again, or copies of one entry would cost their count times the range.
  std::unordered_set<HandlerRange, HandlerRangeHash> seen_ranges;
  for (std::size_t h = 0; h < code.exception_handlers.size(); ++h) {
    const auto& handler = code.exception_handlers[h];
    const LabelPlace* start = labels.find(handler.start);
    if (!start) return invalid_control_flow("exception start label missing");
    const LabelPlace* end = labels.find(handler.end);
    if (!end) return invalid_control_flow("exception end label missing");

    std::uint32_t catch_id = 0;
    if (handler.catch_type) {
      catch_id =
          catch_ids
              .try_emplace(*handler.catch_type, static_cast<std::uint32_t>(catch_ids.size() + 1))
              .first->second;
    }
    const std::uint64_t key_source =
        (static_cast<std::uint64_t>(handler_nodes[h]) << 32) | catch_id;
    handler_edges.push_back({catch_id, handler_nodes[h]});
    handler_keys.push_back(
        edge_keys.try_emplace(key_source, static_cast<std::uint32_t>(edge_keys.size()))
            .first->second);

    if (!seen_ranges.insert({start->position, end->position, handler_keys.back()}).second) {
      continue;
    }
    auto first = std::lower_bound(
        nodes.begin(), nodes.end(), start->position,
        [](const ControlFlowNode& n, std::size_t position) { return n.position < position; });
    for (auto it = first; it != nodes.end() && it->position < end->position; ++it) {
      covered.emplace_back(it->index, static_cast<std::uint32_t>(h));
    }
  }
  graph.catch_types.resize(catch_ids.size() + 1);
  for (auto& [name, id] : catch_ids) graph.catch_types[id] = name;

  // Grouped by node with a counting sort, handler order kept within each node.
  std::vector<std::size_t> first_edge(count + 1, 0);
  for (const auto& [node, h] : covered) ++first_edge[node + 1];
  for (std::size_t i = 0; i < count; ++i) first_edge[i + 1] += first_edge[i];
  std::vector<std::uint32_t> by_node(covered.size());
  {
    std::vector<std::size_t> fill(first_edge.begin(), first_edge.end() - 1);
    for (const auto& [node, h] : covered) by_node[fill[node]++] = h;
  }
  std::vector<std::size_t> key_stamp(edge_keys.size(), kNoNode);
  graph.handler_list.reserve(covered.size());
  for (std::size_t i = 0; i < count; ++i) {
    nodes[i].handlers_begin = graph.handler_list.size();
    for (std::size_t k = first_edge[i]; k < first_edge[i + 1]; ++k) {
      const std::uint32_t h = by_node[k];
      if (key_stamp[handler_keys[h]] == i) continue;
      key_stamp[handler_keys[h]] = i;
      graph.handler_list.push_back(handler_edges[h]);
    }
    nodes[i].handlers_end = graph.handler_list.size();
  }
  return graph;
}

}  // namespace quorvane::engine::analysis
