// Frame recomputation over hand-built bodies, the StackMapTable encoder, and code lowering in
// frame mode "recompute": unreachable code, the entry frame, old class versions, jsr/ret.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/analysis/frames.hpp"
#include "engine/classfile/reader.hpp"
#include "engine/lower/lower.hpp"
#include "engine/lower/stack_map.hpp"
#include "tests/engine/support/error_text.hpp"
#include "tests/support/assembler.hpp"

using namespace quorvane::engine;
using namespace quorvane::engine::model;
using namespace quorvane::engine::analysis;
using quorvane::test::error_text;
namespace insn = raw::insn;
namespace vt = raw::vtype;

namespace {

CodeItem op(std::uint8_t opcode) {
  return CodeItem{raw::Instruction{insn::Simple{opcode, 0}}};
}
CodeItem var(std::uint8_t opcode, std::uint16_t slot) {
  return CodeItem{item::Var{opcode, slot}};
}
CodeItem branch(std::uint8_t opcode, const Label& target) {
  return CodeItem{item::Branch{opcode, target}};
}
CodeItem type(std::uint8_t opcode, std::string name) {
  return CodeItem{item::Type{opcode, std::move(name)}};
}

std::string texts(const std::vector<VType>& slots) {
  std::string out;
  for (const auto& v : slots) out += v.debug_text() + " ";
  return out;
}

AnalysisResult<FrameComputationResult> frames_of(const CodeModel& code,
                                                 std::string_view descriptor = "()V",
                                                 std::uint16_t flags = 0x0008,
                                                 std::string_view name = "m") {
  return recompute_frames(code, "p/C", name, descriptor, flags, nullptr);
}

TEST(Simulation, EntryStateFromTheDescriptor) {
  struct Row {
    std::string_view name, descriptor;
    std::uint16_t flags;
    std::string locals;
  } rows[] = {
      {"m", "(JI)V", 0x0008, "Long Top Integer "},
      {"run", "()V", 0x0001, "Object(p/C) "},
      {"<init>", "([[DLjava/lang/String;)V", 0,
       "UninitializedThis Object([[D) "
       "Object(java/lang/String) "},
  };
  for (const Row& row : rows) {
    const auto state = entry_state("p/C", row.name, row.descriptor, row.flags);
    ASSERT_TRUE(state) << row.descriptor;
    EXPECT_EQ(texts(state->locals), row.locals) << row.descriptor;
  }
  EXPECT_NE(error_text(entry_state("p/C", "m", "(X)V", 0)).find("invalid descriptor"),
            std::string::npos);

  CodeModel only_return;
  only_return.instructions = {op(0xb1)};
  const auto result = frames_of(only_return, "(JI)V", 0x0001);
  ASSERT_TRUE(result) << result.error().text();
  EXPECT_TRUE(result->frames.empty());
  EXPECT_EQ(result->max_stack, 0);
  EXPECT_EQ(result->max_locals, 4);
}

// static int f() { int n = 0; while (true) { n++; if (n > 3) return n; } } compiled so that
// the loop starts at the first instruction: `top: iinc; iload; iconst_3; if_icmple top;
// iload; ireturn` with n a parameter.
TEST(Simulation, BranchBackToTheFirstInstructionGetsAnEntryFrame) {
  const Label top = Label::fresh();
  CodeModel code;
  code.instructions = {CodeItem{top}, CodeItem{item::IInc{0, 1}}, var(0x15, 0),
                       op(0x06),      branch(0xa4, top),          var(0x15, 0),
                       op(0xac)};
  const auto result = frames_of(code, "(I)I");
  ASSERT_TRUE(result) << result.error().text();
  ASSERT_EQ(result->frames.size(), 2u);
  EXPECT_EQ(result->frames[0].position, 1u);  // the iinc, after the label
  EXPECT_EQ(texts(result->frames[0].locals), "Integer ");
  EXPECT_EQ(result->frames[1].position, 5u);
  EXPECT_EQ(result->max_stack, 2);

  // Without the back edge the entry has no frame.
  const Label out = Label::fresh();
  CodeModel forward;
  forward.instructions = {CodeItem{item::IInc{0, 1}},
                          var(0x15, 0),
                          op(0x06),
                          branch(0xa4, out),
                          var(0x15, 0),
                          op(0xac),
                          CodeItem{out},
                          var(0x15, 0),
                          op(0xac)};
  const auto plain = frames_of(forward, "(I)I");
  ASSERT_TRUE(plain) << plain.error().text();
  ASSERT_EQ(plain->frames.size(), 2u);
  EXPECT_EQ(plain->frames[0].position, 4u);
  EXPECT_EQ(plain->frames[1].position, 7u);
}

TEST(Simulation, UnreachableRunsAreReportedAndNeverSimulated) {
  const Label end = Label::fresh();
  const Label dead_label = Label::fresh();
  CodeModel code;
  // goto end; [dead: label, iadd (would underflow), pop]; end: return
  code.instructions = {branch(0xa7, end), CodeItem{dead_label}, op(0x60),
                       op(0x57),          CodeItem{end},        op(0xb1)};
  const auto result = frames_of(code);
  ASSERT_TRUE(result) << result.error().text();
  EXPECT_EQ(result->unreachable, (std::vector<UnreachableRange>{{2, 5}}));
  ASSERT_EQ(result->frames.size(), 1u);
  EXPECT_EQ(result->frames[0].position, 5u);
  // Dead code at the very end runs to the end of the list.
  code.instructions.push_back(op(0x00));
  EXPECT_EQ(frames_of(code)->unreachable, (std::vector<UnreachableRange>{{2, 5}, {6, 7}}));
}

TEST(Simulation, HandlersJoinsAndDepthErrors) {
  // try { istore 0 (int); fstore 0 (float) } catch Exception: the handler sees Top in slot 0.
  const Label start = Label::fresh(), stop = Label::fresh(), handler = Label::fresh();
  CodeModel code;
  code.instructions = {op(0x03),     var(0x36, 0),      CodeItem{start}, op(0x0b),
                       var(0x38, 0), op(0x03),          var(0x36, 0),    CodeItem{stop},
                       op(0xb1),     CodeItem{handler}, op(0x57),        op(0xb1)};
  code.exception_handlers = {{start, stop, handler, std::string("java/lang/Exception")}};
  auto result = frames_of(code);
  ASSERT_TRUE(result) << result.error().text();
  ASSERT_EQ(result->frames.size(), 1u);
  EXPECT_EQ(result->frames[0].position, 10u);
  EXPECT_EQ(texts(result->frames[0].locals), "Top ");
  EXPECT_EQ(texts(result->frames[0].stack), "Object(java/lang/Exception) ");

  // Two arms leaving different stack depths at the join; the branch target is walked first.
  const Label other = Label::fresh(), join = Label::fresh();
  CodeModel depth;
  depth.instructions = {op(0x03), branch(0x99, other), op(0x03),
                        op(0x03), branch(0xa7, join),  CodeItem{other},
                        op(0x03), CodeItem{join},      op(0xb1)};
  EXPECT_EQ(error_text(frames_of(depth)),
            "type merge error: stack depths differ at join point: 1 vs 2");

  // Two classes joined without a resolver: java/lang/Object.
  CodeModel objects;
  objects.instructions = {op(0x03),
                          branch(0x99, other),
                          CodeItem{item::Ldc{ldc::String{"s"}}},
                          branch(0xa7, join),
                          CodeItem{other},
                          op(0x01),
                          type(0xc0, "p/B"),
                          CodeItem{join},
                          op(0x57),
                          op(0xb1)};
  result = frames_of(objects);
  ASSERT_TRUE(result) << result.error().text();
  EXPECT_EQ(texts(result->frames.back().stack), "Object(java/lang/Object) ");
}

// An array that is null on the first path walked and a real array on the next: what aaload
// takes from it joins into the real element type, however many levels deep it loads.
// a = null; if (n > 0) a = new T[n]; join: e = a[0]...[0]; if (e != null) {} end: return
TEST(Simulation, LoadsFromAnArrayNullOnTheFirstPathReachTheElementType) {
  struct Row {
    std::string element;  // what anewarray names
    std::size_t loads;
    std::string loaded;  // local 2 at `end`
  } rows[] = {
      {"java/lang/String", 1, "Object(java/lang/String) "},
      {"[Ljava/lang/String;", 1, "Object([Ljava/lang/String;) "},
      {"[Ljava/lang/String;", 2, "Object(java/lang/String) "},
      {"[[I", 2, "Object([I) "},
  };
  for (const Row& row : rows) {
    const Label join = Label::fresh(), end = Label::fresh();
    CodeModel code;
    code.instructions = {op(0x01),           var(0x3a, 1),   var(0x15, 0),
                         branch(0x9e, join), var(0x15, 0),   type(0xbd, row.element),
                         var(0x3a, 1),       CodeItem{join}, var(0x19, 1)};
    for (std::size_t i = 0; i < row.loads; ++i) {
      code.instructions.insert(code.instructions.end(), {op(0x03), op(0x32)});
    }
    code.instructions.insert(code.instructions.end(), {var(0x3a, 2), var(0x19, 2),
                                                       branch(0xc6, end), CodeItem{end}, op(0xb1)});
    const auto result = frames_of(code, "(I)V");
    ASSERT_TRUE(result) << result.error().text();
    const auto& last = result->frames.back();
    ASSERT_EQ(last.locals.size(), 3u) << row.element;
    EXPECT_EQ(texts({last.locals[2]}), row.loaded) << row.element << " " << row.loads;
  }
}

TEST(Simulation, SubroutineCalledTwiceReturnsToBoth) {
  const Label sub = Label::fresh();
  CodeModel code;
  // jsr sub; jsr sub; return; sub: astore 0; ret 0
  code.instructions = {branch(0xa8, sub), branch(0xa8, sub), op(0xb1),
                       CodeItem{sub},     var(0x3a, 0),      var(0xa9, 0)};
  const auto result = frames_of(code);
  ASSERT_TRUE(result) << result.error().text();
  const auto& last = result->frames.back();
  EXPECT_EQ(last.position, 4u);
  EXPECT_EQ(texts(last.stack), "ReturnAddress([1, 2]) ");
}

// A ret hands each caller back its own locals but for those the subroutine's code writes (a
// nested subroutine's included), as the JVM's verifier for old class files does: merging every
// caller at the subroutine and returning that merge loses a local one caller set before its jsr.
// Each row names the instruction after `here` and gives its entry locals, or the error.
TEST(Simulation, SubroutinesReturnEachCallerItsOwnLocals) {
  const auto ldc_string = [] { return CodeItem{item::Ldc{ldc::String{"s"}}}; };
  const Label here = Label::fresh(), other = Label::fresh(), sub = Label::fresh(),
              inner = Label::fresh(), late = Label::fresh(), call = Label::fresh();
  struct Row {
    std::string name;
    std::string_view descriptor;
    std::vector<CodeItem> items;
    std::string locals;
  };
  std::vector<Row> rows = {
      {"a local set before one of two calls survives that call's ret",
       "(I)V",
       {var(0x15, 0), branch(0x99, other), ldc_string(), var(0x3a, 1), branch(0xa8, sub),
        CodeItem{here}, var(0x19, 1), op(0x57), op(0xb1), CodeItem{other}, branch(0xa8, sub),
        op(0xb1), CodeItem{sub}, var(0x3a, 2), var(0xa9, 2)},
       "Integer Object(java/lang/String) ReturnAddress([5, 9]) "},
      {"what the subroutine stores is what its ret holds",
       "(I)V",
       {var(0x15, 0), branch(0x99, other), ldc_string(), var(0x3a, 1), branch(0xa8, sub),
        CodeItem{here}, op(0xb1), CodeItem{other}, branch(0xa8, sub), op(0xb1), CodeItem{sub},
        var(0x3a, 2), op(0x03), var(0x36, 1), var(0xa9, 2)},
       "Integer Integer ReturnAddress([5, 7]) "},
      {"a caller's long loses the second half the subroutine stores into",
       "()V",
       {op(0x09), var(0x37, 0), branch(0xa8, sub), CodeItem{here}, op(0xb1), CodeItem{sub},
        var(0x3a, 1), var(0xa9, 1)},
       "Top ReturnAddress([3]) "},
      {"stores in a nested subroutine and after it count as the subroutine's",
       "(I)V",
       {var(0x15, 0),
        branch(0x99, other),
        ldc_string(),
        var(0x3a, 1),
        branch(0xa8, sub),
        CodeItem{here},
        op(0xb1),
        CodeItem{other},
        branch(0xa8, sub),
        op(0xb1),
        CodeItem{sub},
        var(0x3a, 2),
        branch(0xa8, inner),
        op(0x03),
        var(0x36, 4),
        var(0xa9, 2),
        CodeItem{inner},
        var(0x3a, 3),
        ldc_string(),
        var(0x3a, 5),
        var(0xa9, 3)},
       "Integer Object(java/lang/String) ReturnAddress([5, 7]) ReturnAddress([10]) Integer "
       "Object(java/lang/String) "},
  };
  // A caller whose local widens only after the subroutine has returned to it, while the
  // subroutine's entry (where another caller left that local unset) does not change: the
  // caller is returned to again, with the wider local.
  std::vector<CodeItem> widens = {
      branch(0xa8, sub), var(0x15, 0),      branch(0x99, late), ldc_string(), var(0x3a, 1),
      CodeItem{call},    branch(0xa8, sub), CodeItem{here},     op(0xb1),     CodeItem{late},
      op(0x01),          type(0xc0, "p/B"), var(0x3a, 1)};
  widens.insert(widens.end(), 24, op(0x00));
  widens.insert(widens.end(), {branch(0xa7, call), CodeItem{sub}, var(0x3a, 2), var(0xa9, 2)});
  rows.push_back({"a caller that widens after the ret is returned to again", "(I)V",
                  std::move(widens), "Integer Object(java/lang/Object) ReturnAddress([1, 6]) "});

  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    CodeModel code;
    code.instructions = row.items;
    std::size_t at = 0;
    while (!(std::holds_alternative<Label>(row.items.at(at)) &&
             std::get<Label>(row.items.at(at)) == here)) {
      ++at;
    }
    const auto result = simulate(code, "p/C", "m", row.descriptor, 0x0008, nullptr);
    std::string got;
    if (result) {
      for (std::size_t node = 0; node < result->cfg.nodes.size(); ++node) {
        if (result->cfg.nodes[node].position == at + 1) got = texts(result->states[node]->locals);
      }
    } else {
      got = result.error().text();
    }
    EXPECT_EQ(got, row.locals);
  }
}

// A node's state is the join of everything that ever reached it, not what reached it last, and
// the first error is the one the first-in first-out walk over nodes meets first.
TEST(Simulation, StatesJoinAtEveryNodeAndErrorsComeInNodeOrder) {
  const Label other = Label::fresh(), join = Label::fresh(), target = Label::fresh();
  // new Object; iload_0; ifeq other; dup; astore_1; goto join; other: astore_1; nop x10;
  // iconst_1; goto join; join: invokespecial Object.<init>; aload_1; pop; return. The first
  // pass initialises the object and local 1 with it; the second arrives at the join with an
  // int on the stack, so the call initialises nothing and local 1, joined, is unusable.
  CodeModel constructor;
  constructor.instructions = {type(0xbb, "java/lang/Object"),
                              var(0x15, 0),
                              branch(0x99, other),
                              op(0x59),
                              var(0x3a, 1),
                              branch(0xa7, join),
                              CodeItem{other},
                              var(0x3a, 1)};
  constructor.instructions.insert(constructor.instructions.end(), 10, op(0x00));
  constructor.instructions.insert(
      constructor.instructions.end(),
      {op(0x04), branch(0xa7, join), CodeItem{join},
       CodeItem{item::Method{"java/lang/Object", "<init>", "()V", 0xb7, false}}, var(0x19, 1),
       op(0x57), op(0xb1)});
  // iconst_0; ifeq target; nop; iadd; return; target: nop; nop; nop; pop; return: the
  // fall-through's second instruction comes before the target's fourth.
  CodeModel two_arms;
  two_arms.instructions = {op(0x03), branch(0x99, target),
                           op(0x00), op(0x60),
                           op(0xb1), CodeItem{target},
                           op(0x00), op(0x00),
                           op(0x00), op(0x57),
                           op(0xb1)};
  struct Row {
    const CodeModel* code;
    std::string error;
  } rows[] = {
      {&constructor, "invalid local slot 1: slot is not initialized"},
      {&two_arms, "stack underflow: needed 2 slots but only 0 available"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(error_text(frames_of(*row.code, "(I)V")), row.error);
    const MethodModel method = MethodModel::make(0x0008, "m", "(I)V", CodeModel(*row.code), {});
    ConstantPoolBuilder pool;
    EXPECT_EQ(error_text(lower::lower_code_model(
                  *row.code, method,
                  lower::LowerContext{"p/C", 52, DebugInfoPolicy::Preserve,
                                      FrameComputationMode::Recompute, nullptr},
                  pool)),
              "invalid symbolic model: " + row.error + " at byte offset 0");
  }
}

// The StackMapTable encoder on frames given directly.
struct Encoded {
  ConstantPoolBuilder pool;
  Result<raw::AttributeInfo> attribute;
};

std::vector<raw::StackMapFrameInfo> entries(const Result<raw::AttributeInfo>& a) {
  const auto& frames = std::get<raw::StackMapTableAttribute>(*a).entries;
  return {frames.begin(), frames.end()};
}

TEST(StackMapEncoder, DeltasWideSlotsAndClassEntries) {
  const std::vector<std::uint32_t> offsets = {0, lower::kNoOffset, 5, 7, 12, 13};
  const VType string = VType::object("java/lang/String");
  const std::vector<StackMapFrameState> frames = {
      {2, {string, VType::long_(), VType::top(), VType::top()}, {}},
      {4, {VType::object("[I")}, {VType::double_(), VType::top()}},
      {5, {string}, {VType::uninitialized("p/C", 3)}},
  };
  ConstantPoolBuilder pool;
  const auto attribute = lower::lower_stack_map_table(frames, pool, offsets);
  ASSERT_TRUE(attribute) << attribute.error().text();
  const auto got = entries(attribute);
  ASSERT_EQ(got.size(), 3u);
  const auto& f0 = std::get<raw::frame::Full>(got[0]);
  const auto& f1 = std::get<raw::frame::Full>(got[1]);
  const auto& f2 = std::get<raw::frame::Full>(got[2]);
  EXPECT_EQ(f0.offset_delta, 5);
  EXPECT_EQ(f1.offset_delta, 6);
  EXPECT_EQ(f2.offset_delta, 0);
  const auto string_class = *pool.add_class("java/lang/String");
  const auto int_array = *pool.add_class("[I");
  const std::size_t slots = pool.slot_count();
  EXPECT_EQ(f0.locals, (std::vector<raw::VerificationTypeInfo>{vt::Object{ClassIndex{string_class}},
                                                               vt::Long{}, vt::Top{}}));
  EXPECT_EQ(f1.locals, (std::vector<raw::VerificationTypeInfo>{vt::Object{ClassIndex{int_array}}}));
  EXPECT_EQ(f1.stack, (std::vector<raw::VerificationTypeInfo>{vt::Double{}}));
  EXPECT_EQ(f2.stack, (std::vector<raw::VerificationTypeInfo>{vt::Uninitialized{7}}));
  // String named twice costs one Utf8 and one Class; "[I" the same; then the attribute name.
  EXPECT_EQ(slots, 1u + 2 + 2 + 1);
  EXPECT_EQ(std::get<raw::StackMapTableAttribute>(*attribute).attribute_name_index,
            Utf8Index{*pool.add_utf8("StackMapTable")});
  EXPECT_EQ(pool.slot_count(), slots);
}

TEST(StackMapEncoder, Failures) {
  const std::vector<std::uint32_t> offsets = {0, lower::kNoOffset, 5};
  const auto symbolic = [](std::string_view m) {
    return "invalid symbolic model: " + std::string(m) + " at byte offset 0";
  };
  const VType string = VType::object("java/lang/String");
  struct Row {
    std::vector<StackMapFrameState> frames;
    std::string text;
  } rows[] = {
      {{{2, {}, {}}, {2, {}, {}}}, "stack-map frame offsets are not monotonic"},
      {{{2, {}, {}}, {0, {}, {}}}, "stack-map frame offsets are not monotonic"},
      {{{1, {string}, {}}}, "stack-map frame instruction offset missing"},
      {{{3, {string}, {}}}, "stack-map frame instruction offset missing"},
      {{{0, {VType::return_address({1})}, {}}},
       "StackMapTable cannot encode returnAddress verification types"},
      {{{0, {}, {VType::uninitialized("p/C", 1)}}},
       "missing offset for uninitialized new instruction"},
  };
  for (const Row& row : rows) {
    ConstantPoolBuilder pool;
    EXPECT_EQ(error_text(lower::lower_stack_map_table(row.frames, pool, offsets)),
              symbolic(row.text));
    if (row.text.starts_with("stack-map")) {
      EXPECT_EQ(pool.slot_count(), 1u) << row.text;
    }
  }
}

// Lowering in frame mode "recompute".
Result<raw::CodeAttribute> lower_recompute(const CodeModel& code, std::uint16_t major,
                                           ConstantPoolBuilder& pool,
                                           std::string_view descriptor = "()V") {
  const MethodModel method = MethodModel::make(0x0008, "m", std::string(descriptor), {}, {});
  return lower::lower_code_model(code, method,
                                 lower::LowerContext{"p/C", major, DebugInfoPolicy::Preserve,
                                                     FrameComputationMode::Recompute, nullptr},
                                 pool);
}

const raw::StackMapTableAttribute* table_of(const raw::CodeAttribute& code) {
  for (const auto& a : code.attributes) {
    if (const auto* t = std::get_if<raw::StackMapTableAttribute>(&a)) return t;
  }
  return nullptr;
}

// goto_w and jsr_w, which lowering writes as goto and jsr, act as them: the same frames and
// limits, and lowering in frame mode "recompute" takes them.
TEST(LowerRecompute, WideGotoAndJsrActAsTheirShortForms) {
  const Label target = Label::fresh();
  // iconst_0; goto target; iconst_1; target: pop; return
  const auto jump = [&](std::uint8_t opcode) {
    CodeModel code;
    code.instructions = {op(0x03), branch(opcode, target), op(0x04), CodeItem{target}, op(0x57),
                         op(0xb1)};
    return code;
  };
  // jsr target; return; target: astore_0; ret 0
  const auto call = [&](std::uint8_t opcode) {
    CodeModel code;
    code.instructions = {branch(opcode, target), op(0xb1), CodeItem{target}, var(0x3a, 0),
                         var(0xa9, 0)};
    return code;
  };
  struct Row {
    CodeModel wide, narrow;
    std::uint16_t major;  // jsr has no frames from version 50 on
    std::size_t branch;   // where the branch stands in the lowered code
    std::uint8_t written;
  } rows[] = {{jump(0xc8), jump(0xa7), 52, 1, 0xa7}, {call(0xc9), call(0xa8), 49, 0, 0xa8}};
  for (const Row& row : rows) {
    const auto wide = frames_of(row.wide);
    const auto narrow = frames_of(row.narrow);
    ASSERT_TRUE(wide) << wide.error().text();
    ASSERT_TRUE(narrow) << narrow.error().text();
    EXPECT_EQ(wide->frames, narrow->frames);
    EXPECT_EQ(wide->max_stack, narrow->max_stack);
    EXPECT_EQ(wide->max_locals, narrow->max_locals);
    EXPECT_EQ(wide->unreachable, narrow->unreachable);
    ConstantPoolBuilder pool;
    const auto lowered = lower_recompute(row.wide, row.major, pool);
    ASSERT_TRUE(lowered) << lowered.error().text();
    EXPECT_EQ(lowered->code.at(row.branch).opcode(), row.written);
  }
}

TEST(LowerRecompute, DeadCodeBecomesNopsAndAthrowOutsideHandlers) {
  // try { iconst_0; goto end; [dead: iconst_1; pop] } catch-all: pop; end: return
  const Label start = Label::fresh(), stop = Label::fresh(), handler = Label::fresh(),
              end = Label::fresh();
  CodeModel code;
  code.instructions = {CodeItem{start}, op(0x03),      op(0x57),       branch(0xa7, end),
                       op(0x04),        op(0x57),      CodeItem{stop}, CodeItem{handler},
                       op(0x57),        CodeItem{end}, op(0xb1)};
  code.exception_handlers = {{start, stop, handler, std::nullopt}};
  ConstantPoolBuilder pool;
  const auto lowered = lower_recompute(code, 52, pool);
  ASSERT_TRUE(lowered) << lowered.error().text();
  // iconst_0 pop goto(3) | nop athrow | pop return
  std::vector<std::uint8_t> opcodes;
  for (const auto& i : lowered->code) opcodes.push_back(i.opcode());
  EXPECT_EQ(opcodes, (std::vector<std::uint8_t>{0x03, 0x57, 0xa7, 0x00, 0xbf, 0x57, 0xb1}));
  EXPECT_EQ(lowered->exception_table, (raw::List<raw::ExceptionHandler>{{0, 5, 7, ClassIndex{0}}}));
  const auto* table = table_of(*lowered);
  ASSERT_NE(table, nullptr);
  ASSERT_EQ(table->entries.size(), 3u);  // the dead range, the handler, the end
  const auto& dead = std::get<raw::frame::Full>(table->entries[0]);
  EXPECT_EQ(dead.offset_delta, 5);
  EXPECT_TRUE(dead.locals.empty());
  EXPECT_EQ(dead.stack, (std::vector<raw::VerificationTypeInfo>{
                            vt::Object{ClassIndex{*pool.add_class("java/lang/Throwable")}}}));
  EXPECT_EQ(lowered->max_stack, 1);
}

TEST(LowerRecompute, HandlerSplitAroundDeadCodeInTheMiddle) {
  const Label start = Label::fresh(), stop = Label::fresh(), handler = Label::fresh(),
              skip = Label::fresh();
  CodeModel code;
  // try { goto skip; [dead: nop nop]; skip: iconst_0; pop } catch-all: pop; return
  code.instructions = {CodeItem{start}, branch(0xa7, skip), op(0x00), op(0x00),
                       CodeItem{skip},  op(0x03),           op(0x57), op(0xb1),
                       CodeItem{stop},  CodeItem{handler},  op(0x57), op(0xb1)};
  code.exception_handlers = {{start, stop, handler, std::string("java/lang/Exception")}};
  ConstantPoolBuilder pool;
  const auto lowered = lower_recompute(code, 61, pool);
  ASSERT_TRUE(lowered) << lowered.error().text();
  const ClassIndex exception{*pool.add_class("java/lang/Exception")};
  EXPECT_EQ(lowered->exception_table,
            (raw::List<raw::ExceptionHandler>{{0, 3, 8, exception}, {5, 8, 8, exception}}));
}

TEST(LowerRecompute, OldVersionsAndSubroutines) {
  const Label sub = Label::fresh();
  CodeModel jsr;
  jsr.instructions = {branch(0xa8, sub), op(0xb1), CodeItem{sub}, var(0x3a, 0), var(0xa9, 0)};
  CodeModel straight;
  straight.instructions = {op(0x03), op(0x57), op(0xb1)};
  struct Row {
    const CodeModel* code;
    std::uint16_t major;
    std::string outcome;  // "table N", "none", or the error text
  } rows[] = {
      {&straight, 49, "none"},
      {&straight, 50, "table 0"},
      {&jsr, 49, "none"},
      {&jsr, 50,
       "invalid symbolic model: recomputed StackMapTable cannot encode returnAddress states for "
       "jsr/ret methods in class file version 50.0 or newer at byte offset 0"},
  };
  for (const Row& row : rows) {
    ConstantPoolBuilder pool;
    const auto lowered = lower_recompute(*row.code, row.major, pool);
    std::string got;
    if (!lowered) {
      got = lowered.error().text();
    } else if (const auto* table = table_of(*lowered)) {
      got = "table " + std::to_string(table->entries.size());
    } else {
      got = "none";
    }
    EXPECT_EQ(got, row.outcome) << row.major;
  }
}

// jsr/ret as javac once wrote it, from the test assembler: version 49 lowers without a table
// and keeps running the subroutine; version 50 is refused.
TEST(LowerRecompute, AssembledSubroutineClasses) {
  for (const std::uint16_t major : {49, 50}) {
    quorvane::test::Assembler a("p/Sub", major);
    auto& c = a.method(0x0009, "f", "()I").code();
    const auto sub = c.new_label();
    c.branch(0xa8, sub).op(0x04).op(0xac);
    c.bind(sub).local(0x3a, 0).local(0xa9, 0);
    c.end(1, 1);
    const auto model = ClassModel::from_bytes(a.bytes());
    ASSERT_TRUE(model) << model.error().text();
    const auto lowered = model->to_classfile_with_options(DebugInfoPolicy::Preserve,
                                                          FrameComputationMode::Recompute, nullptr);
    if (major == 49) {
      ASSERT_TRUE(lowered) << lowered.error().text();
      const auto& code = std::get<raw::CodeAttribute>(lowered->methods.at(0).attributes.at(0));
      EXPECT_EQ(table_of(code), nullptr);
      EXPECT_EQ(code.max_stack, 1);
      EXPECT_EQ(code.max_locals, 1);
    } else {
      EXPECT_EQ(error_text(lowered),
                "invalid symbolic model: recomputed StackMapTable cannot encode returnAddress "
                "states for jsr/ret methods in class file version 50.0 or newer at byte offset 0");
    }
  }
}

}  // namespace

namespace {

// A local stored only in code no path reaches still has its table entry written: max_locals
// must cover it, or the JVM refuses the class before verifying it.
TEST(LowerRecompute, MaxLocalsCoversTheLocalVariableTables) {
  const Label start = Label::fresh(), end = Label::fresh();
  CodeModel code;
  code.instructions = {CodeItem{start}, op(0xb1), op(0x09), var(0x37, 3), CodeItem{end}};
  code.local_variables = {{start, end, "n", "J", 3}};
  ConstantPoolBuilder pool;
  auto lowered = lower_recompute(code, 52, pool);
  ASSERT_TRUE(lowered) << lowered.error().text();
  EXPECT_EQ(lowered->max_locals, 5);
  // Stripped tables leave the simulation's count.
  const MethodModel method = MethodModel::make(0x0008, "m", "()V", {}, {});
  lowered = lower::lower_code_model(code, method,
                                    lower::LowerContext{"p/C", 52, DebugInfoPolicy::Strip,
                                                        FrameComputationMode::Recompute, nullptr},
                                    pool);
  ASSERT_TRUE(lowered) << lowered.error().text();
  EXPECT_EQ(lowered->max_locals, 0);
}

}  // namespace
