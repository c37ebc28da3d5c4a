// The control-flow graph of one method body: one node per executable code item (labels are
// positions, not nodes), block leaders, ordered successors and exception-handler edges.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine/analysis/error.hpp"
#include "engine/model/model.hpp"

namespace quorvane::engine::analysis {

// An exception edge: the handler's node and what it catches (an index into the graph's
// catch-type table, where nullopt catches everything).
struct HandlerEdge {
  std::uint32_t catch_type = 0;
  std::uint32_t handler = 0;
  bool operator==(const HandlerEdge&) const = default;
};

// Indexes are 32-bit: a graph is refused for a list of 2^32 - 1 items or more.
struct ControlFlowNode {
  std::uint32_t index = 0;
  std::uint32_t position = 0;  // index of the item in the code list, labels counted
  bool leader = false;
  // Ranges of the graph's flat edge arrays.
  std::uint32_t successors_begin = 0;
  std::uint32_t successors_end = 0;
  std::uint32_t handlers_begin = 0;
  std::uint32_t handlers_end = 0;
};

// Edges live in two flat arrays that each node addresses by range, so building the graph
// allocates per method, not per node.
struct ControlFlowGraph {
  std::vector<ControlFlowNode> nodes{};
  std::size_t entry = 0;
  std::vector<std::uint32_t> successor_list{};
  std::vector<HandlerEdge> handler_list{};
  // The distinct catch types of the method's handlers, copied out of the model.
  std::vector<std::optional<std::string>> catch_types{};

  // Normal successors in order: a branch's target first, then the fall-through; a switch's
  // default, then its distinct case targets.
  std::span<const std::uint32_t> successors(std::size_t node) const {
    const auto& n = nodes[node];
    return std::span(successor_list)
        .subspan(n.successors_begin, n.successors_end - n.successors_begin);
  }
  // One edge per handler covering the node, in the code model's handler order. Nodes covered
  // by the same handlers share one slice: equal ranges mean equal edges.
  std::span<const HandlerEdge> handlers(std::size_t node) const {
    const auto& n = nodes[node];
    return std::span(handler_list).subspan(n.handlers_begin, n.handlers_end - n.handlers_begin);
  }
  const std::optional<std::string>& catch_type(const HandlerEdge& edge) const {
    return catch_types[edge.catch_type];
  }
};

// Fails with InvalidControlFlow: no executable item, or a target, handler, start or end label
// that does not resolve, or more exception edges than the analysis takes on.
[[nodiscard]] AnalysisResult<ControlFlowGraph> build_cfg(const model::CodeModel& code);

// build_cfg into a graph and scratch that one body after another reuse.
class CfgBuilder {
 public:
  CfgBuilder();
  ~CfgBuilder();
  CfgBuilder(const CfgBuilder&) = delete;
  CfgBuilder& operator=(const CfgBuilder&) = delete;
  // `graph` becomes what build_cfg gives; on failure what it holds is no graph.
  [[nodiscard]] AnalysisResult<void> build(const model::CodeModel& code, ControlFlowGraph& graph);
  // Gives back the storage a large body grew.
  void release();

 private:
  struct Scratch;
  std::unique_ptr<Scratch> scratch_;
};

// Whether `error` is build_cfg's refusal of too many exception edges, the one failure that says
// nothing about labels.
bool exceeds_edge_limit(const AnalysisError& error);

}  // namespace quorvane::engine::analysis
