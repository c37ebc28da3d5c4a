// The fuzz targets' checks (tests/support/checks.hpp) on the inputs where the engine's output
// may differ from its input by design: the checks must let these pass, or every fuzz run would
// stop on them. Inputs the fuzzers find join these tables.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/classfile/reader.hpp"
#include "engine/classfile/writer.hpp"
#include "engine/lower/lower.hpp"
#include "engine/model/lift.hpp"
#include "engine/verify/diagnostics.hpp"
#include "tests/engine/support/class_builder.hpp"
#include "tests/support/checks.hpp"
#include "tests/support/corpus.hpp"

using namespace quorvane::engine;
using namespace quorvane::engine::model;
using quorvane::test::ByteBuilder;
using quorvane::test::check_class_round_trip;
using quorvane::test::check_code_lowering;
using quorvane::test::check_instructions;
using quorvane::test::check_model_round_trip;
using quorvane::test::check_modified_utf8;
using quorvane::test::check_verify;
using quorvane::test::ClassBuilder;
using quorvane::test::code_lowering_class;
using quorvane::test::code_lowering_input;
using quorvane::test::code_payload;

namespace {

// A tableswitch at offset 0 over the single key 0, its three padding bytes set.
constexpr std::initializer_list<std::uint8_t> kPaddedSwitch = {
    0xAA, 0xFF, 0xFF, 0xFF, 0, 0, 0, 20, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 20, 0xB1};

std::vector<std::uint8_t> class_with_padded_switch() {
  ClassBuilder c;
  const std::uint16_t code = c.utf8("Code");
  c.method_raw(ByteBuilder().u2(1).attribute(code, code_payload(kPaddedSwitch)));
  return c.build();
}

TEST(FuzzChecks, PassTheDifferencesTheWriterIsAllowed) {
  {
    // A long in the last pool slot reads, but has no gap slot to be written with.
    ClassBuilder c;
    c.utf8("x");
    c.entry(ByteBuilder{5}.u4(0).u4(1));
    auto bytes = c.build();
    bytes[9] -= 1;  // the pool count ends at the long
    const auto tree = classfile::read_class(bytes);
    ASSERT_TRUE(tree) << tree.error().text();
    ASSERT_EQ(classfile::write_class(*tree).error().kind.code, EngineErrorKind::MissingGapSlot);
    EXPECT_EQ(check_class_round_trip(bytes), "");
  }
  {
    // Switch padding comes back as zeros.
    const auto bytes = class_with_padded_switch();
    const auto written = classfile::write_class(*classfile::read_class(bytes));
    ASSERT_TRUE(written);
    ASSERT_NE(*written, bytes);
    EXPECT_EQ(check_class_round_trip(bytes), "");
    EXPECT_EQ(check_instructions(kPaddedSwitch), "");
  }
  {
    // Bytes after the class are not written.
    auto bytes = class_with_padded_switch();
    bytes.insert(bytes.end(), {1, 2, 3});
    EXPECT_EQ(check_class_round_trip(bytes), "");
  }
}

TEST(FuzzChecks, PassTextsThatAreNotPlainUtf8) {
  // As modified UTF-8: NUL, a surrogate pair, lone surrogates. As UTF-8 text for the encoder: a
  // lone byte of 0xFF and a four-byte form past U+10FFFF, each a U+FFFD.
  for (std::string_view bytes : {"\xC0\x80", "\xED\xA0\x80\xED\xB0\x80", "a\xFF", "\xED\xA0\x80",
                                 "\xED\xB0\x80\xED\xA0\x80", "\xF4\x90\x80\x80"}) {
    const Bytes input(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    EXPECT_EQ(check_modified_utf8(input), "") << testing::PrintToString(bytes);
  }
}

// Every javac fixture lifts, lowers in both frame modes and comes back; each of its bodies, as
// a hand-built one, lowers to the same instructions.
TEST(FuzzChecks, FixturesPassTheModelChecks) {
  QV_REQUIRE_JDK();
  std::size_t bodies = 0, lowered = 0;
  for (const auto& c : quorvane::test::fixture_classes()) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(check_model_round_trip(c.bytes), "");
    const auto model = ClassModel::from_bytes(c.bytes);
    ASSERT_TRUE(model) << model.error().text();
    for (const MethodModel& m : model->methods) {
      const auto input = code_lowering_input(m, model->version.first);
      if (!input) continue;
      ++bodies;
      EXPECT_EQ(check_code_lowering(*input), "") << m.name << m.descriptor;
      const auto built = code_lowering_class(*input);
      ASSERT_TRUE(built);
      lowered +=
          built
              ->to_classfile_with_options(DebugInfoPolicy::Preserve, FrameComputationMode::Preserve)
              .has_value();
    }
  }
  // The decoder's tables stand in for names it lacks, so a body still lowers: the check above
  // compared real code, not refusals.
  EXPECT_GT(bodies, 500u);
  EXPECT_GT(lowered * 10, bodies * 9) << lowered << " of " << bodies;
}

// A body past 32 KiB: its conditional branch must become the inverse over a goto_w, both when
// kept and when its frames are recomputed.
TEST(FuzzChecks, HandBuiltBodyWidensItsBranch) {
  // static ()V, version 52, two labels, limits 1 and 0; iconst_0, ifeq L0, 35000 nops, L0,
  // return.
  const std::vector<std::uint8_t> input = {0x01, 0x04, 0x01, 0x01, 0x00, 0x03, 0x99, 0x00,
                                           0x00, 0xf2, 0x88, 0xb8, 0xf0, 0x00, 0xb1};
  EXPECT_EQ(check_code_lowering(input), "");
  const auto built = code_lowering_class(input);
  ASSERT_TRUE(built);
  for (const auto mode : {FrameComputationMode::Preserve, FrameComputationMode::Recompute}) {
    const auto lowered = built->to_classfile_with_options(DebugInfoPolicy::Preserve, mode);
    ASSERT_TRUE(lowered) << lowered.error().text();
    const auto bytes = classfile::write_class(*lowered);
    ASSERT_TRUE(bytes);
    const auto back = ClassModel::from_bytes(*bytes);
    ASSERT_TRUE(back) << back.error().text();
    std::vector<CodeItem> items;
    for (const CodeItem& item : back->methods.at(0).code->instructions) {
      if (!item.is_label()) items.push_back(item);
    }
    ASSERT_GT(items.size(), 3u);
    EXPECT_EQ(std::get<item::Branch>(items[1]).opcode, 0x9a);  // ifne
    EXPECT_EQ(std::get<item::Branch>(items[2]).opcode, 0xa7);  // over a goto_w
  }
}

// Inputs the fuzzers found where the engine's output differs from its input by design.
TEST(FuzzChecks, PassTheDifferencesLoweringIsAllowed) {
  const std::vector<std::vector<std::uint8_t>> inputs = {
      // A goto in code no path reaches: the first recomputation still writes a frame at its
      // target, the second, with the goto gone, does not.
      {0x03, 0x05, 0x07, 0x01, 0x00, 0x01, 0x00, 0x01, 0x01, 0xf0, 0x00, 0x15, 0x00, 0x00, 0xaa,
       0x05, 0x00, 0x00, 0x00, 0x00, 0x04, 0x01, 0x02, 0x02, 0x02, 0xf0, 0x01, 0x10, 0x0a, 0xac,
       0xf0, 0x02, 0x10, 0x14, 0xac, 0xf0, 0x03, 0x84, 0x00, 0x00, 0x00, 0x05, 0xf0, 0x04, 0xa7,
       0x06, 0xf0, 0x05, 0x02, 0x36, 0x00, 0x00, 0xf0, 0x06, 0x15, 0x00, 0x00, 0xac, 0xf0, 0x07,
       0xf4, 0x00, 0x00, 0x7b, 0xf4, 0x01, 0x00, 0x7d, 0xf4, 0x02, 0x00, 0x80, 0xf4, 0x03, 0x00,
       0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x87},
      // A raw lstore_2 comes back as the local store it encodes.
      {0x13, 0x00, 0x25, 0xf8, 0x27, 0x08, 0xf3, 0x41},
  };
  for (const auto& input : inputs) {
    EXPECT_EQ(check_code_lowering(input), "") << testing::PrintToString(input);
  }
}

// A tableswitch from 2^31 - 1 over two targets: its high end wraps to -2^31, and lowering
// wrote a range the reader refuses. Now lowering refuses it.
TEST(FuzzChecks, HandBuiltTableswitchWhoseRangeWraps) {
  // static ()V, version 52, one label, limits 1 and 0; L0, iconst_0, tableswitch with default
  // L0, low 0x7fffffff and two targets L0, return.
  const std::vector<std::uint8_t> input = {0x01, 0x04, 0x00, 0x01, 0x00, 0xf0, 0x00, 0x03, 0xaa,
                                           0x00, 0x7f, 0xff, 0xff, 0xff, 0x02, 0x00, 0x00, 0xb1};
  EXPECT_EQ(check_code_lowering(input), "");
  const auto lowered = code_lowering_class(input)->to_classfile_with_options(
      DebugInfoPolicy::Preserve, FrameComputationMode::Preserve);
  ASSERT_FALSE(lowered);
  EXPECT_EQ(lowered.error().text(),
            "invalid symbolic model: tableswitch from 2147483647 to -2147483648 has 2 targets at "
            "byte offset 0");
}

// Lowering writes lookupswitch pairs by ascending key and refuses a key given twice; the checks
// compare the pairs as lowering orders them.
TEST(FuzzChecks, HandBuiltLookupswitchOutOfOrder) {
  // static ()V, version 52, one label, limits 1 and 0; L0, iconst_0, lookupswitch with default
  // L0 and the pairs (5, L0), (KEY, L0), return.
  const auto input = [](std::uint8_t key) {
    return std::vector<std::uint8_t>{0x01, 0x04, 0x00, 0x01, 0x00, 0xf0, 0x00, 0x03,
                                     0xab, 0x00, 0x02, 0x00, 0x00, 0x00, 0x05, 0x00,
                                     0x00, 0x00, 0x00, key,  0x00, 0xb1};
  };
  EXPECT_EQ(check_code_lowering(input(1)), "");
  const auto lowered = code_lowering_class(input(1))->to_classfile_with_options(
      DebugInfoPolicy::Preserve, FrameComputationMode::Preserve);
  ASSERT_TRUE(lowered) << lowered.error().text();
  const auto& code = std::get<raw::CodeAttribute>(lowered->methods.at(0).attributes.at(0));
  const auto& lookup = std::get<raw::Box<raw::insn::LookupSwitchInsn>>(code.code.at(1));
  ASSERT_EQ(lookup->pairs.size(), 2u);
  EXPECT_EQ(lookup->pairs[0].match_value, 1);
  EXPECT_EQ(lookup->pairs[1].match_value, 5);

  EXPECT_EQ(check_code_lowering(input(5)), "");
  const auto refused = code_lowering_class(input(5))->to_classfile_with_options(
      DebugInfoPolicy::Preserve, FrameComputationMode::Preserve);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(),
            "invalid symbolic model: lookupswitch has key 5 twice at byte offset 0");
}

// A pool whose count ends at a long: the reader takes it, the model carries it unrepaired, and
// the entry recompute lowering adds ("StackMapTable") lands in the long's gap slot, which the
// writer refuses. The checks must let that refusal pass.
TEST(FuzzChecks, CarriedPoolEndingInALong) {
  ByteBuilder b;
  b.u4(0xCAFEBABE).u2(0).u2(52).u2(9);
  for (const std::string_view text : {"C", "", "java/lang/Object", "", "m", "()V", "Code"}) {
    if (text.empty()) continue;
    b.u1(1).u2(static_cast<std::uint16_t>(text.size()));
    for (const char c : text) b.u1(static_cast<std::uint8_t>(c));
    if (text == "C" || text == "java/lang/Object") b.u1(7).u2(text == "C" ? 1 : 3);
  }
  b.u1(5).u4(0).u4(1);  // slot 8, its gap past the count
  b.u2(0x0021).u2(2).u2(4).u2(0).u2(0).u2(1);
  // static m()V: iconst_0, ifeq to the return, nop, return
  const ByteBuilder code =
      ByteBuilder().u2(1).u2(0).u4(6).bytes({0x03, 0x99, 0x00, 0x04, 0x00, 0xb1});
  b.u2(0x0009).u2(5).u2(6).u2(1).attribute(7, ByteBuilder(code).u2(0).u2(0)).u2(0);
  const std::vector<std::uint8_t> bytes = b.data();

  const auto model = ClassModel::from_bytes(bytes);
  ASSERT_TRUE(model) << model.error().text();
  const auto lowered =
      model->to_classfile_with_options(DebugInfoPolicy::Preserve, FrameComputationMode::Recompute);
  ASSERT_TRUE(lowered) << lowered.error().text();
  const auto written = classfile::write_class(*lowered);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().kind.code, EngineErrorKind::GapSlotNotEmpty);
  EXPECT_EQ(written.error().kind.first, 9u);
  EXPECT_EQ(check_model_round_trip(bytes), "");
}

// Bodies a few kilobytes long that once cost minutes and gigabytes: each is now refused or
// lowered in bounded time, and the checks hold.
TEST(FuzzChecks, SmallBodiesWithHugeFrameWork) {
  // static ()V, version 52, three labels, limits 2 and 0.
  const std::vector<std::uint8_t> header = {0x01, 0x04, 0x02, 0x02, 0x00};
  {
    // istore 65520, then 1000 times iconst_0 and ifeq: every branch a block whose frame holds
    // 65521 locals.
    std::vector<std::uint8_t> input = header;
    input.insert(input.end(), {0x03, 0x36, 0xff, 0xf0, 0xf0, 0x00});
    for (int i = 0; i < 1000; ++i) input.insert(input.end(), {0x03, 0x99, 0x00});
    input.push_back(0xb1);
    EXPECT_EQ(check_code_lowering(input), "");
    const auto lowered = code_lowering_class(input)->to_classfile_with_options(
        DebugInfoPolicy::Preserve, FrameComputationMode::Recompute);
    ASSERT_FALSE(lowered);
    EXPECT_EQ(lowered.error().text(),
              "invalid symbolic model: invalid control flow: frame computation needs more than "
              "16777216 steps at byte offset 0");
  }
  {
    // 30000 nops under 2000 copies of one handler entry: one edge per instruction, walked once.
    std::vector<std::uint8_t> input = header;
    input.insert(input.end(),
                 {0xf0, 0x00, 0x00, 0xf2, 0x75, 0x30, 0xf0, 0x01, 0xb1, 0xf0, 0x02, 0xbf});
    for (int i = 0; i < 2000; ++i) input.insert(input.end(), {0xf1, 0x00, 0x01, 0x02, 0x00});
    EXPECT_EQ(check_code_lowering(input), "");
    const auto lowered = code_lowering_class(input)->to_classfile_with_options(
        DebugInfoPolicy::Preserve, FrameComputationMode::Recompute);
    ASSERT_TRUE(lowered) << lowered.error().text();
  }
}

ClassModel class_with_code(CodeModel code) {
  ClassModel c;
  c.name = "fuzz/C";
  c.super_name = "java/lang/Object";
  c.version = {52, 0};
  c.access_flags = 0x0021;
  c.methods.push_back(MethodModel::make(0x0009, "m", "()V", std::move(code), {}));
  return c;
}

// `nops` nops and a return, then one athrow per handler, each handler covering the nops and
// catching into its own athrow: nops times handlers distinct exception edges, from a few
// kilobytes of class file.
ClassModel class_with_handler_edges(std::size_t nops, std::size_t handlers) {
  CodeModel code;
  code.max_stack = 1;
  const Label start = Label::fresh(), end = Label::fresh();
  code.instructions.push_back(start);
  code.instructions.insert(code.instructions.end(), nops, item::Raw{raw::insn::Simple{0x00, 0}});
  code.instructions.push_back(end);
  code.instructions.push_back(item::Raw{raw::insn::Simple{0xb1, 0}});
  for (std::size_t i = 0; i < handlers; ++i) {
    const Label at = Label::fresh();
    code.instructions.push_back(at);
    code.instructions.push_back(item::Raw{raw::insn::Simple{0xbf, 0}});
    code.exception_handlers.push_back({start, end, at, std::nullopt});
  }
  return class_with_code(std::move(code));
}

// `depth` handlers whose ranges nest, a nop between each two bounds, each catching into its own
// athrow: the runs between the bounds are covered by up to `depth` handlers each.
ClassModel class_with_nested_handlers(std::size_t depth) {
  CodeModel code;
  code.max_stack = 1;
  std::vector<Label> starts(depth), ends(depth);
  for (std::size_t i = 0; i < depth; ++i) {
    starts[i] = Label::fresh();
    ends[i] = Label::fresh();
    code.instructions.push_back(starts[i]);
    code.instructions.push_back(item::Raw{raw::insn::Simple{0x00, 0}});
  }
  for (std::size_t i = depth; i-- > 0;) {
    code.instructions.push_back(ends[i]);
    code.instructions.push_back(item::Raw{raw::insn::Simple{0x00, 0}});
  }
  code.instructions.push_back(item::Raw{raw::insn::Simple{0xb1, 0}});
  for (std::size_t i = 0; i < depth; ++i) {
    const Label at = Label::fresh();
    code.instructions.push_back(at);
    code.instructions.push_back(item::Raw{raw::insn::Simple{0xbf, 0}});
    code.exception_handlers.push_back({starts[i], ends[i], at, std::nullopt});
  }
  return class_with_code(std::move(code));
}

// Exception edges are kept once per run of instructions the same handlers cover, so handlers
// over long ranges cost what they add, not their length. Only ranges nested thousands deep
// pass the limit; then frame computation and model verification refuse the method.
TEST(FuzzChecks, ExceptionEdgesStayBounded) {
  constexpr std::string_view kTooMany =
      "invalid control flow: exception handler edges exceed 8388608";
  struct Row {
    std::string name;
    ClassModel model;
    bool refused;
  } rows[] = {
      {"1000 handlers over 1000 nops", class_with_handler_edges(1000, 1000), false},
      {"4000 handlers over 4000 nops", class_with_handler_edges(4000, 4000), false},
      {"2000 nested handlers", class_with_nested_handlers(2000), false},
      {"3000 nested handlers", class_with_nested_handlers(3000), true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const auto kept = row.model.to_classfile_with_options(DebugInfoPolicy::Preserve,
                                                          FrameComputationMode::Preserve);
    ASSERT_TRUE(kept) << kept.error().text();
    const auto bytes = classfile::write_class(*kept);
    ASSERT_TRUE(bytes);
    EXPECT_EQ(check_verify(*bytes), "");
    EXPECT_EQ(check_model_round_trip(*bytes), "");

    const auto recomputed = row.model.to_classfile_with_options(DebugInfoPolicy::Preserve,
                                                                FrameComputationMode::Recompute);
    EXPECT_EQ(!recomputed, row.refused);
    if (!recomputed) {
      EXPECT_NE(recomputed.error().text().find(kTooMany), std::string::npos);
    }
    const auto findings = verify::verify_classmodel_inner(row.model, nullptr, false);
    const bool reported = std::ranges::any_of(findings, [&](const verify::Diagnostic& d) {
      return d.message.view().find(kTooMany.substr(kTooMany.find(':') + 2)) != std::string::npos;
    });
    EXPECT_EQ(reported, row.refused);
  }
}

// A loop that copies each local into the next one, last first, moves a type one local further
// per pass: the walk over nodes needs as many passes over the loop as it has locals. Past the
// work limit frame computation and model verification refuse it, in a fraction of a second.
TEST(FuzzChecks, PassesThatMoveATypeOneLocalFurther) {
  constexpr std::size_t kLocals = 1500;
  CodeModel code;
  code.instructions = {item::Type{0xbb, "java/lang/Integer"}, item::Raw{raw::insn::Simple{0x59, 0}},
                       item::Method{"java/lang/Integer", "<init>", "()V", 0xb7, false},
                       item::Var{0x3a, 0}};
  for (std::uint16_t slot = 1; slot <= kLocals; ++slot) {
    code.instructions.push_back(item::Ldc{ldc::String{"s"}});
    code.instructions.push_back(item::Var{0x3a, slot});
  }
  const Label loop = Label::fresh();
  code.instructions.push_back(loop);
  for (std::size_t slot = kLocals; slot > 0; --slot) {
    code.instructions.push_back(item::Var{0x19, static_cast<std::uint16_t>(slot - 1)});
    code.instructions.push_back(item::Var{0x3a, static_cast<std::uint16_t>(slot)});
  }
  code.instructions.push_back(item::Raw{raw::insn::Simple{0x03, 0}});
  code.instructions.push_back(item::Branch{0x99, loop});
  code.instructions.push_back(item::Raw{raw::insn::Simple{0xb1, 0}});
  const ClassModel model = class_with_code(std::move(code));
  constexpr std::string_view kLimit =
      "invalid control flow: frame computation needs more than 16777216 steps";
  const auto recomputed =
      model.to_classfile_with_options(DebugInfoPolicy::Preserve, FrameComputationMode::Recompute);
  ASSERT_FALSE(recomputed);
  EXPECT_NE(recomputed.error().text().find(kLimit), std::string::npos);
  const auto findings = verify::verify_classmodel_inner(model, nullptr, false);
  ASSERT_EQ(findings.size(), 1u);
  EXPECT_EQ(findings[0].message.view(), kLimit);
}

}  // namespace
