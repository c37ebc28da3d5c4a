// The control-flow graph of hand-built code lists: nodes, leaders, ordered successors, handler
// edges and the order in which unresolved labels are reported.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/analysis/cfg.hpp"

using namespace quorvane::engine;
using namespace quorvane::engine::analysis;
using model::CodeItem;
using model::Label;

namespace {

// Plain opcodes are wrapped as raw simple instructions with a zero operand, so the graph tells
// them apart by opcode alone.
CodeItem op(std::uint8_t opcode) {
  return model::item::Raw(raw::insn::Simple{opcode, 0});
}
// A label in the list is a marker, not an instruction: it takes a position but never a node, so
// node positions skip over it.
CodeItem at(const Label& label) {
  return label;
}
// A branch item carries only its opcode and target label. Whether the fall-through is also a
// successor depends on the opcode, as the cases below show for ifeq, goto and jsr.
CodeItem branch(std::uint8_t opcode, const Label& target) {
  return model::item::Branch{opcode, target};
}
CodeItem var(std::uint8_t opcode, std::uint16_t slot) {
  return model::item::Var{opcode, slot};
}
// A fixed call to Object.hashCode. It shows that an invoke neither ends a block nor makes the next
// instruction a leader.
CodeItem invokevirtual() {
  return model::item::Method{"java/lang/Object", "hashCode", "()I", 0xb6, false};
}
// Keys run from 0 to size minus 1, one target per key; three targets give the key range 0..2.
CodeItem tableswitch(const Label& dflt, std::vector<Label> targets) {
  return model::item::TableSwitch{dflt, 0, static_cast<std::int32_t>(targets.size()) - 1,
                                  std::move(targets)};
}
// Keys are given as 0, 1, 2 and so on in target order, so one label can stand under several keys
// and the dropping of repeats can be seen.
CodeItem lookupswitch(const Label& dflt, std::vector<Label> targets) {
  model::LookupSwitchInsn insn{dflt, {}};
  std::int32_t key = 0;
  for (auto& t : targets) insn.pairs.push_back({key++, t});
  return insn;
}

// JVM opcode numbers used by the cases; the graph builder picks successors and leaders from them.
constexpr std::uint8_t kNop = 0, kIconst0 = 3, kAconstNull = 1, kReturn = 177, kAthrow = 191,
                       kIfeq = 153, kGoto = 167, kJsr = 168, kAstore = 58, kRet = 169;

// Handlers default to none, so most cases test plain control flow only.
model::CodeModel code_of(std::vector<CodeItem> items,
                         std::vector<model::ExceptionHandler> handlers = {}) {
  model::CodeModel code;
  code.instructions = std::move(items);
  code.exception_handlers = std::move(handlers);
  return code;
}

// One line per node: "index@position [L] -> successors | handler(catch) ...".
std::string describe(const ControlFlowGraph& graph) {
  std::string out;
  for (const auto& node : graph.nodes) {
    out += std::to_string(node.index);
    out += '@';
    out += std::to_string(node.position);
    // L marks a leader, a node that starts a basic block.
    if (node.leader) out += " L";
    out += " ->";
    // Successors print in the order the graph stores them, repeats included. So a conditional
    // branch whose target is also its fall-through shows the same index twice.
    for (std::size_t s : graph.successors(node.index)) {
      out += ' ';
      out += std::to_string(s);
    }
    for (const auto& edge : graph.handlers(node.index)) {
      const auto& type = graph.catch_type(edge);
      out += " | ";
      out += std::to_string(edge.handler);
      out += '(';
      // A handler with no catch type catches everything and prints as any.
      out += type ? *type : "any";
      out += ')';
    }
    out += "\n";
  }
  return out;
}

// expected holds the describe output for graph cases, and for failure cases the error text after
// its fixed prefix.
struct GraphCase {
  const char* name;
  model::CodeModel code;
  const char* expected;
};

TEST(ControlFlowGraph, EdgesAndLeaders) {
  // The same fresh labels are placed anew in several cases, since each case is resolved against
  // its own code model.
  const Label a = Label::fresh(), b = Label::fresh(), c = Label::fresh(), s = Label::fresh(),
              e = Label::fresh(), h = Label::fresh();
  // Positions count labels, indexes do not: in the first case the labels take positions 0 and 1,
  // so nop is node 0 at position 2. A switch keeps each target once, with the default first. The
  // node after a goto, jsr, return, athrow or ret is a leader. jsr lists only its target, and ret
  // lists no successors.
  const GraphCase cases[] = {
      {"leading labels are skipped", code_of({at(a), at(b), op(kNop), op(kReturn)}),
       "0@2 L -> 1\n"
       "1@3 ->\n"},
      {"conditional branch to the next instruction",
       code_of({op(kIconst0), branch(kIfeq, a), at(a), op(kReturn)}),
       "0@0 L -> 1\n"
       "1@1 -> 2 2\n"
       "2@3 L ->\n"},
      {"goto and the instruction after it",
       code_of({branch(kGoto, a), op(kNop), at(a), op(kReturn)}),
       "0@0 L -> 2\n"
       "1@1 L -> 2\n"
       "2@3 L ->\n"},
      {"tableswitch to one label",
       code_of({op(kIconst0), tableswitch(a, {a, a, a}), at(a), op(kReturn)}),
       "0@0 L -> 1\n"
       "1@1 -> 2\n"
       "2@3 L ->\n"},
      {"lookupswitch default first, repeats dropped",
       code_of({op(kIconst0), lookupswitch(b, {a, b, a}), at(a), op(kReturn), at(b), op(kReturn)}),
       "0@0 L -> 1\n"
       "1@1 -> 3 2\n"
       "2@3 L ->\n"
       "3@5 L ->\n"},
      {"jsr and ret",
       code_of({branch(kJsr, a), op(kReturn), at(a), var(kAstore, 1), var(kRet, 1), op(kNop)}),
       "0@0 L -> 2\n"
       "1@1 L ->\n"
       "2@3 L -> 3\n"
       "3@4 ->\n"
       "4@5 L ->\n"},
      {"after return and athrow, not after an invoke",
       code_of({op(kAconstNull), op(kAthrow), invokevirtual(), op(kReturn), op(kNop)}),
       "0@0 L -> 1\n"
       "1@1 ->\n"
       "2@2 L -> 3\n"
       "3@3 ->\n"
       "4@4 L ->\n"},
      {"a label standing twice resolves at its last place",
       code_of({branch(kGoto, a), at(a), op(kNop), at(a), op(kReturn)}),
       "0@0 L -> 2\n"
       "1@2 L -> 2\n"
       "2@4 L ->\n"},
      {"handler range up to a label after the last instruction",
       code_of({op(kNop), at(s), op(kNop), op(kNop), at(h), op(kAthrow), at(e)},
               {{s, e, h, "java/lang/Exception"}}),
       "0@0 L -> 1\n"
       "1@2 -> 2 | 3(java/lang/Exception)\n"
       "2@3 -> 3 | 3(java/lang/Exception)\n"
       "3@5 L -> | 3(java/lang/Exception)\n"},
      {"overlapping handlers: equal edges once, other catch types kept",
       code_of({at(s), op(kNop), at(c), op(kNop), at(e), op(kReturn), at(h), op(kAthrow)},
               {{s, e, h, "java/io/IOException"},
                {c, h, h, "java/io/IOException"},
                {s, h, h, std::nullopt}}),
       "0@1 L -> 1 | 3(java/io/IOException) | 3(any)\n"
       "1@3 -> 2 | 3(java/io/IOException) | 3(any)\n"
       "2@5 -> | 3(java/io/IOException) | 3(any)\n"
       "3@7 L ->\n"},
      {"edges in the order of the first handler giving each",
       code_of({at(s), op(kNop), at(c), op(kNop), at(e), op(kReturn), at(h), op(kAthrow)},
               {{c, e, h, "java/io/IOException"},
                {s, e, h, std::nullopt},
                {s, c, h, "java/io/IOException"}}),
       "0@1 L -> 1 | 3(any) | 3(java/io/IOException)\n"
       "1@3 -> 2 | 3(java/io/IOException) | 3(any)\n"
       "2@5 ->\n"
       "3@7 L ->\n"},
      {"empty range", code_of({at(e), op(kNop), at(s), op(kReturn)}, {{s, e, s, std::nullopt}}),
       "0@1 L -> 1\n"
       "1@3 L ->\n"},
  };
  // In the handler cases a range covers nodes from its start label up to, but not including, its
  // end label. A handler target becomes a leader, but a range start does not. In the overlapping
  // case node 1 is covered twice by IOException to node 3 and keeps one such edge. A range whose
  // end stands before its start covers nothing.
  for (const auto& c : cases) {
    auto graph = build_cfg(c.code);
    ASSERT_TRUE(graph) << c.name << ": " << graph.error().text();
    EXPECT_EQ(describe(*graph), c.expected) << c.name;
    // Every built graph enters at node 0, even when labels come before the first instruction.
    EXPECT_EQ(graph->entry, 0u);
  }
}

// A label placed after the last instruction is accepted as a range end but never as a branch or
// handler target.
TEST(ControlFlowGraph, FailuresInCheckOrder) {
  const Label a = Label::fresh(), s = Label::fresh(), e = Label::fresh(), h = Label::fresh(),
              stray = Label::fresh(), after = Label::fresh();
  // Checks run in a fixed order: at least one instruction, then every branch and switch target,
  // then every handler target, then start labels, then end labels. In the case of handler labels
  // before start labels, the first handler's missing start is not reported. The second handler's
  // target h stands after the last instruction, and all targets are checked first.
  const GraphCase cases[] = {
      {"empty code", code_of({}), "code model contains no executable instructions"},
      {"labels only", code_of({at(a), at(s)}), "code model contains no executable instructions"},
      {"goto past the last instruction", code_of({branch(kGoto, after), at(after)}),
       "control-flow target label does not point to an instruction"},
      {"switch case not in the list",
       code_of({op(kIconst0), tableswitch(a, {a, stray}), at(a), op(kReturn)}),
       "control-flow target label does not point to an instruction"},
      {"targets are checked before handlers",
       code_of({branch(kGoto, stray), at(s), op(kReturn), at(e)}, {{s, e, stray, std::nullopt}}),
       "control-flow target label does not point to an instruction"},
      {"handler label missing", code_of({at(s), op(kReturn), at(e)}, {{s, e, stray, std::nullopt}}),
       "exception handler target label does not point to an instruction"},
      {"handler labels before start labels",
       code_of({at(s), op(kReturn), at(e), at(h)},
               {{stray, e, s, std::nullopt}, {s, e, h, std::nullopt}}),
       "exception handler target label does not point to an instruction"},
      {"start label missing though the handler resolves",
       code_of({at(h), op(kReturn), at(e)}, {{stray, e, h, std::nullopt}}),
       "exception start label missing"},
      {"end label missing", code_of({at(s), op(kReturn)}, {{s, stray, s, std::nullopt}}),
       "exception end label missing"},
  };
  // Every failure has kind InvalidControlFlow, and its text is the message with the invalid
  // control flow prefix.
  for (const auto& c : cases) {
    auto graph = build_cfg(c.code);
    ASSERT_FALSE(graph) << c.name;
    EXPECT_EQ(graph.error().kind, AnalysisError::Kind::InvalidControlFlow) << c.name;
    EXPECT_EQ(graph.error().text(), std::string("invalid control flow: ") + c.expected) << c.name;
  }
}

// A switch with every case distinct and a handler over a long range stay linear: the
// de-duplication of targets and edges never scans what came before.
TEST(ControlFlowGraph, LargeSwitchAndRanges) {
  // Node 1 is the switch. It has 60000 distinct case targets and a default label distinct from all
  // of them, so it has 60001 successors.
  constexpr std::size_t kCases = 60000;
  std::vector<Label> targets;
  for (std::size_t i = 0; i < kCases; ++i) targets.push_back(Label::fresh());
  const Label dflt = Label::fresh(), s = Label::fresh(), e = Label::fresh();
  std::vector<CodeItem> items{at(s), op(kIconst0), tableswitch(dflt, targets)};
  for (const auto& t : targets) {
    items.push_back(at(t));
    items.push_back(op(kReturn));
  }
  // dflt and e both stand before the final return, so that return is the handler target and lies
  // just outside the range, whose end is exclusive.
  items.push_back(at(dflt));
  items.push_back(at(e));
  items.push_back(op(kReturn));
  // Fifty identical handlers over one range give a single edge per node. Node kCases + 1 is the
  // last case's return, still inside the range.
  std::vector<model::ExceptionHandler> handlers(50, {s, e, dflt, "java/lang/Throwable"});
  auto graph = build_cfg(code_of(std::move(items), std::move(handlers)));
  ASSERT_TRUE(graph) << graph.error().text();
  EXPECT_EQ(graph->successors(1).size(), kCases + 1);
  EXPECT_EQ(graph->handlers(kCases + 1).size(), 1u);
}

// Handlers over nested ranges with one edge cost what they add, not their lengths, and edges
// are kept once per run of nodes, not per node; edges that truly differ run by run past the
// limit refuse the method instead of filling memory.
TEST(ControlFlowGraph, ManyHandlerRanges) {
  // marks[i] stands before nop i for i below kHandlers, so range i starts at node i. Every range
  // ends at the return, node kNodes.
  constexpr std::size_t kNodes = 60000, kHandlers = 8000;
  std::vector<Label> marks;
  for (std::size_t i = 0; i < kHandlers; ++i) marks.push_back(Label::fresh());
  const Label end = Label::fresh(), h = Label::fresh();
  std::vector<CodeItem> items;
  for (std::size_t i = 0; i < kNodes; ++i) {
    if (i < kHandlers) items.push_back(at(marks[i]));
    items.push_back(op(kNop));
  }
  items.push_back(at(end));
  items.push_back(op(kReturn));
  items.push_back(at(h));
  items.push_back(op(kAthrow));
  std::vector<model::ExceptionHandler> nested;
  for (const Label& start : marks) nested.push_back({start, end, h, std::nullopt});
  auto graph = build_cfg(code_of(items, nested));
  ASSERT_TRUE(graph) << graph.error().text();
  // One edge per run of nodes between range starts, shared by the nodes of the run.
  EXPECT_EQ(graph->handler_list.size(), kHandlers);
  // Node 0 starts the first run and kHandlers - 1 starts the last run. kHandlers lies inside that
  // run and kNodes - 1 ends it. The return at node kNodes sits at the exclusive end.
  for (const std::size_t node : {std::size_t{0}, kHandlers - 1, kHandlers, kNodes - 1}) {
    EXPECT_EQ(graph->handlers(node).size(), 1u) << node;
  }
  EXPECT_TRUE(graph->handlers(kNodes).empty());

  // 20 handler nodes over every instruction: 1.2 million edges node by node, kept as 20.
  std::vector<model::ExceptionHandler> distinct;
  // Every handler spans all nops, and handler i targets marks[i], which is node i.
  for (std::size_t i = 0; i < 20; ++i) distinct.push_back({marks[0], end, marks[i], std::nullopt});
  graph = build_cfg(code_of(items, distinct));
  ASSERT_TRUE(graph) << graph.error().text();
  EXPECT_EQ(graph->handler_list.size(), 20u);
  EXPECT_EQ(graph->handlers(kNodes - 1).size(), 20u);
  // Edges keep handler order, so the twentieth edge points at node 19.
  EXPECT_EQ(graph->handlers(kNodes - 1)[19].handler, 19u);

  // Ranges nested 4,200 deep, each with a handler of its own: a run is covered by every range
  // around it, 8.8 million edges in all.
  constexpr std::size_t kDepth = 4200;
  std::vector<Label> handlers;
  for (std::size_t i = 0; i < kDepth; ++i) {
    handlers.push_back(Label::fresh());
    // The new handler targets are appended after the old athrow, one athrow node each, so the
    // nodes of the first two builds keep their indexes.
    items.push_back(at(handlers.back()));
    items.push_back(op(kAthrow));
  }
  // Range i runs from node i with handler handlers[i]. Run i for i below 4199 holds i + 1 edges,
  // and the last run, nodes 4199 to 59999, holds 4200. The total is 4200 × 4201 / 2 = 8,822,100,
  // above the 8,388,608 in the expected error.
  std::vector<model::ExceptionHandler> deep;
  for (std::size_t i = 0; i < kDepth; ++i)
    deep.push_back({marks[i], end, handlers[i], std::nullopt});
  graph = build_cfg(code_of(items, deep));
  ASSERT_FALSE(graph);
  EXPECT_EQ(graph.error().text(), "invalid control flow: exception handler edges exceed 8388608");
}

}  // namespace
