// Lifted real code through the graph and the transfer function: every method body of java.base
// and of the javac fixtures gets a graph, and a walk that follows each path once (the first
// state reaching a node is kept, no join) runs every reached instruction without an error, as
// javac's code is well typed along every path.
#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "engine/analysis/cfg.hpp"
#include "engine/analysis/transfer.hpp"
#include "engine/base/descriptors.hpp"
#include "engine/model/model.hpp"
#include "tests/support/corpus.hpp"

using namespace quorvane::engine;
using namespace quorvane::engine::analysis;
using quorvane::test::ClassFileBytes;

namespace {

// The locals a method starts with: the receiver unless static, then the parameters.
std::optional<FrameState> entry_state(const model::ClassModel& cls,
                                      const model::MethodModel& method) {
  auto descriptor = parse_method_descriptor(method.descriptor);
  if (!descriptor) return std::nullopt;
  FrameState state;
  if ((method.access_flags & 0x0008) == 0) {
    state.set_local_in_place(
        0, method.name == "<init>" ? VType::uninitialized_this() : VType::object(cls.name));
  }
  for (const auto& parameter : descriptor->parameters) {
    state.set_local_in_place(state.locals.size(), vtype_from_descriptor(parameter));
  }
  return state;
}

// Walks every path once; the first error, with where it happened, or empty.
std::string walk(const model::ClassModel& cls, const model::MethodModel& method,
                 std::size_t& instructions) {
  const auto& code = *method.code;
  auto graph = build_cfg(code);
  if (!graph) return "graph: " + graph.error().text();
  auto start = entry_state(cls, method);
  if (!start) return "descriptor";
  const std::size_t count = graph->nodes.size();
  std::vector<std::optional<FrameState>> states(count);
  std::deque<std::size_t> queue;
  auto reach = [&](std::size_t node, FrameState state) {
    if (states[node]) return;
    states[node] = std::move(state);
    queue.push_back(node);
  };
  reach(0, std::move(*start));
  while (!queue.empty()) {
    const std::size_t i = queue.front();
    queue.pop_front();
    FrameState state = *states[i];
    const auto& node = graph->nodes[i];
    for (const auto& edge : graph->handlers(i)) {
      const auto& type = graph->catch_type(edge);
      reach(edge.handler,
            FrameState{{VType::object(type ? *type : "java/lang/Throwable")}, state.locals});
    }
    const auto& item = code.instructions[node.position];
    auto done = apply_item(item, state, node.position, i + 1 < count, i + 1, cls.name);
    if (!done) return "node " + std::to_string(i) + ": " + done.error().text();
    ++instructions;
    for (std::size_t next : graph->successors(i)) reach(next, state);
  }
  return {};
}

void walk_corpus(const std::vector<ClassFileBytes>& classes) {
  ASSERT_FALSE(classes.empty());
  std::size_t bodies = 0, instructions = 0, failures = 0;
  std::chrono::steady_clock::duration analysis{};
  for (const auto& c : classes) {
    auto cls = model::ClassModel::from_bytes(c.bytes);
    ASSERT_TRUE(cls) << c.name << ": " << cls.error().text();
    for (const auto& method : cls->methods) {
      if (!method.code) continue;
      ++bodies;
      const auto begin = std::chrono::steady_clock::now();
      const std::string failure = walk(*cls, method, instructions);
      analysis += std::chrono::steady_clock::now() - begin;
      if (!failure.empty() && ++failures <= 10) {
        ADD_FAILURE() << c.name << " " << method.name << method.descriptor << ": " << failure;
      }
    }
  }
  const double elapsed = std::chrono::duration<double, std::milli>(analysis).count();
  EXPECT_EQ(failures, 0u);
  EXPECT_GT(instructions, bodies);
  std::printf("%zu classes, %zu bodies, %zu instructions walked in %.0f ms (lifting excluded)\n",
              classes.size(), bodies, instructions, elapsed);
}

TEST(AnalysisCorpus, EveryJavaBaseBodyWalks) {
  QV_REQUIRE_JDK();
  walk_corpus(quorvane::test::java_base_classes());
}

TEST(AnalysisCorpus, EveryFixtureBodyWalks) {
  QV_REQUIRE_JDK();
  walk_corpus(quorvane::test::fixture_classes());
}

}  // namespace
