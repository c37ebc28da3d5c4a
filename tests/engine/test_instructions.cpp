// The instruction decoder over its opcode groups and its error rows, the walk without its
// value checks, and the instruction records' opcode, equality and copy.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "engine/classfile/instruction_walk.hpp"
#include "engine/classfile/reader.hpp"
#include "engine/raw/debug.hpp"
#include "engine/raw/instructions.hpp"
#include "engine/raw/opcodes.hpp"

using namespace quorvane::engine;
using namespace quorvane::engine::raw;

namespace {

using Code = std::vector<std::uint8_t>;

// Byte strings built from pieces: plain bytes and big-endian 32-bit values.
struct Piece {
  std::vector<std::uint8_t> bytes;
  // Converting from an initializer list lets a brace list such as {0xAB, 0, 0, 0} stand as a
  // plain-byte piece inside code({...}), next to i32 pieces.
  Piece(std::initializer_list<std::uint8_t> b) : bytes(b) {}
  // Casting to uint32_t keeps the two's-complement bit pattern, so i32(-1) gives FF FF FF FF and
  // i32(INT_MIN) gives 80 00 00 00. Taking int64_t lets one helper accept both 65536 and negative
  // values. The shifts emit the most significant byte first, so i32(20) is 00 00 00 14.
  static Piece i32(std::int64_t v) {
    const auto u = static_cast<std::uint32_t>(v);
    return Piece{static_cast<std::uint8_t>(u >> 24), static_cast<std::uint8_t>(u >> 16),
                 static_cast<std::uint8_t>(u >> 8), static_cast<std::uint8_t>(u)};
  }
};
// Concatenates the pieces in order. For example, code({{0xAA, 0, 0, 0}, i32(1)}) yields 8 bytes:
// the opcode, three padding bytes, then 00 00 00 01.
Code code(std::initializer_list<Piece> pieces) {
  Code out;
  for (const auto& p : pieces) out.insert(out.end(), p.bytes.begin(), p.bytes.end());
  return out;
}
// A free function, so the case tables can write i32(...) without the Piece:: prefix.
Piece i32(std::int64_t v) {
  return Piece::i32(v);
}

// Renders each decoded instruction with debug_text. If decoding fails, it records a test failure
// with the error text and returns an empty list, so the caller's comparison fails as well unless
// an empty result was expected.
std::vector<std::string> decode_texts(const Code& c) {
  auto r = classfile::parse_instructions(c);
  EXPECT_TRUE(r.has_value()) << r.error().text();
  std::vector<std::string> out;
  if (r) {
    for (const auto& i : *r) out.push_back(debug_text(i));
  }
  return out;
}

// The shape of every byte, written down independently of the opcode table.
InsnShape expected_shape(int op) {
  // Both bounds are inclusive, so in(0x00, 0x0F) covers sixteen opcodes.
  auto in = [op](int lo, int hi) { return op >= lo && op <= hi; };
  // The Simple span 0x3B..0x98 is split at 0x83 and 0x85 to leave out 0x84, which has its own IInc
  // row below.
  if (in(0x00, 0x0F) || in(0x1A, 0x35) || in(0x3B, 0x83) || in(0x85, 0x98) || in(0xAC, 0xB1) ||
      op == 0xBE || op == 0xBF || op == 0xC2 || op == 0xC3 || op == 0xCA)
    return InsnShape::Simple;
  // The eleven LocalIndex opcodes here plus 0x84 give the 12 widenable opcodes counted in the test
  // below.
  if (in(0x15, 0x19) || in(0x36, 0x3A) || op == 0xA9) return InsnShape::LocalIndex;
  if (op == 0x12) return InsnShape::ConstantPoolIndex1;
  if (op == 0x13 || op == 0x14 || in(0xB2, 0xB8) || op == 0xBB || op == 0xBD || op == 0xC0 ||
      op == 0xC1)
    return InsnShape::ConstantPoolIndexWide;
  if (op == 0x10) return InsnShape::Byte;
  if (op == 0x11) return InsnShape::Short;
  if (in(0x99, 0xA8) || op == 0xC6 || op == 0xC7) return InsnShape::Branch;
  if (op == 0xC8 || op == 0xC9) return InsnShape::BranchWide;
  if (op == 0x84) return InsnShape::IInc;
  if (op == 0xBA) return InsnShape::InvokeDynamic;
  if (op == 0xB9) return InsnShape::InvokeInterface;
  if (op == 0xBC) return InsnShape::NewArray;
  if (op == 0xC5) return InsnShape::MultiANewArray;
  if (op == 0xAB) return InsnShape::LookupSwitch;
  if (op == 0xAA) return InsnShape::TableSwitch;
  if (op == 0xC4) return InsnShape::Wide;
  // Every byte from 0x00 through 0xCA matches a row above, so only 0xCB..0xFF reach this line.
  return InsnShape::Invalid;
}

TEST(OpcodeTable, ShapesMnemonicsAndLengths) {
  for (int op = 0; op < 256; ++op) {
    const auto b = static_cast<std::uint8_t>(op);
    EXPECT_EQ(opcode_shape(b), expected_shape(op)) << "opcode " << op;
    // The mnemonic is empty exactly for the bytes that expected_shape calls Invalid.
    EXPECT_EQ(opcode_mnemonic(b).empty(), op > 0xCA) << "opcode " << op;
  }
  EXPECT_EQ(opcode_mnemonic(0x00), "nop");
  EXPECT_EQ(opcode_mnemonic(0x84), "iinc");
  EXPECT_EQ(opcode_mnemonic(0xA7), "goto");
  EXPECT_EQ(opcode_mnemonic(0xB1), "return");
  EXPECT_EQ(opcode_mnemonic(0xCA), "breakpoint");
  int widenable = 0;
  // Each bool adds 0 or 1 to the count.
  for (int op = 0; op < 256; ++op) widenable += is_widenable(static_cast<std::uint8_t>(op));
  EXPECT_EQ(widenable, 12);

  // Every opcode of a fixed-length shape decodes from itself and zero operands (newarray
  // with a valid atype) into one instruction of its shape and the table's length.
  for (int op = 0; op <= 0xCA; ++op) {
    const auto b = static_cast<std::uint8_t>(op);
    // Shapes whose table length is 0 are skipped here, and so is Wide; the group rows below cover
    // them.
    const std::size_t len = fixed_encoded_length(opcode_shape(b));
    if (len == 0 || opcode_shape(b) == InsnShape::Wide) continue;
    // The operands are filled with zeros, so the instruction is exactly the table length and
    // nothing follows it.
    Code c(len, 0);
    c[0] = b;
    // A zero atype lies outside the 4..11 tags that have a NewArrayType. Tag 4 decodes as Boolean
    // in the group rows.
    if (b == kOpNewArray) c[1] = 4;
    auto r = classfile::parse_instructions(c);
    ASSERT_TRUE(r.has_value()) << "opcode " << op << ": " << r.error().text();
    ASSERT_EQ(r->size(), 1u) << "opcode " << op;
    EXPECT_EQ((*r)[0].shape(), opcode_shape(b)) << "opcode " << op;
    EXPECT_EQ((*r)[0].opcode(), b) << "opcode " << op;
    // The decoded record's own length must agree with the table length for its shape.
    EXPECT_EQ(encoded_length((*r)[0]), len) << "opcode " << op;
  }
}

// One row per opcode group, with operands chosen to show their signedness.
TEST(ParseInstructions, OpcodeGroups) {
  struct Case {
    Code bytes;
    std::vector<std::string> texts;
  };
  // Operand bytes sit at sign boundaries. For example, 0xFF reads as index 255 for iload but as -1
  // for bipush, and 80 00 reads as -32768 for sipush, so decoding with the wrong signedness
  // changes the text.
  const Case cases[] = {
      {{0xB1}, {"Simple { opcode: 177, offset: 0 }"}},
      {{0xCA}, {"Simple { opcode: 202, offset: 0 }"}},
      {{0x15, 0xFF, 0xA9, 0x03},
       {"LocalIndex { opcode: 21, offset: 0, index: 255 }",
        "LocalIndex { opcode: 169, offset: 2, index: 3 }"}},
      {{0x12, 0xC8}, {"ConstantPoolIndex1 { opcode: 18, offset: 0, index: 200 }"}},
      {{0x13, 0x00, 0x05, 0xB6, 0xFF, 0xFF},
       {"ConstantPoolIndexWide(ConstantPoolIndexWide { opcode: 19, offset: 0, index: CpIndex(5) })",
        "ConstantPoolIndexWide(ConstantPoolIndexWide { opcode: 182, offset: 3, index: "
        "CpIndex(65535) })"}},
      {{0x10, 0xFF, 0x10, 0x7F},
       {"Byte { opcode: 16, offset: 0, value: -1 }", "Byte { opcode: 16, offset: 2, value: 127 }"}},
      {{0x11, 0x80, 0x00}, {"Short { opcode: 17, offset: 0, value: -32768 }"}},
      {{0xA7, 0xFF, 0xFD, 0xC6, 0x7F, 0xFF},
       {"Branch(Branch { opcode: 167, offset: 0, branch_offset: -3 })",
        "Branch(Branch { opcode: 198, offset: 3, branch_offset: 32767 })"}},
      {{0xC8, 0xFF, 0xFF, 0xFF, 0xFE, 0xC9, 0x7F, 0xFF, 0xFF, 0xFF},
       {"BranchWide { opcode: 200, offset: 0, branch_offset: -2 }",
        "BranchWide { opcode: 201, offset: 5, branch_offset: 2147483647 }"}},
      {{0x84, 0xFF, 0xFF}, {"IInc { offset: 0, index: 255, value: -1 }"}},
      {{0xBA, 0xFF, 0xFF, 0x00, 0x00},
       {"InvokeDynamic(InvokeDynamicInsn { offset: 0, index: CpIndex(65535), reserved: 0 })"}},
      {{0xB9, 0x00, 0x07, 0x00, 0x00},
       {"InvokeInterface(InvokeInterfaceInsn { offset: 0, index: CpIndex(7), count: 0, reserved: 0 "
        "})"}},
      {{0xBC, 0x04, 0xBC, 0x0B},
       {"NewArray(NewArrayInsn { offset: 0, atype: Boolean })",
        "NewArray(NewArrayInsn { offset: 2, atype: Long })"}},
      {{0xC5, 0xFF, 0xFF, 0x00},
       {"MultiANewArray { offset: 0, index: ClassIndex(65535), dimensions: 0 }"}},
      // lookupswitch at offset 1: two padding bytes, which may hold anything.
      {code({{0x00, 0xAB, 0x11, 0x22}, i32(-1), i32(2), i32(INT_MIN), i32(-8), i32(7), i32(9)}),
       {"Simple { opcode: 0, offset: 0 }",
        "LookupSwitch(LookupSwitchInsn { offset: 1, default_offset: -1, pairs: [MatchOffsetPair "
        "{ match_value: -2147483648, offset: -8 }, MatchOffsetPair { match_value: 7, offset: 9 }] "
        "})"}},
      {code({{0xAB, 0, 0, 0}, i32(20), i32(0)}),
       {"LookupSwitch(LookupSwitchInsn { offset: 0, default_offset: 20, pairs: [] })"}},
      // tableswitch at offset 0 has three padding bytes, at offset 3 none.
      {code({{0xAA, 0xFF, 0xFF, 0xFF}, i32(-4), i32(-1), i32(0), i32(-5), i32(6)}),
       {"TableSwitch(TableSwitchInsn { offset: 0, default_offset: -4, low: -1, high: 0, offsets: "
        "[-5, 6] })"}},
      {code({{0x00, 0x00, 0x00, 0xAA}, i32(1), i32(5), i32(4)}),
       {"Simple { opcode: 0, offset: 0 }", "Simple { opcode: 0, offset: 1 }",
        "Simple { opcode: 0, offset: 2 }",
        "TableSwitch(TableSwitchInsn { offset: 3, default_offset: 1, low: 5, high: 4, offsets: [] "
        "})"}},
      {{0xC4, 0x15, 0xFF, 0xFF, 0xC4, 0xA9, 0x01, 0x2C, 0xC4, 0x84, 0x01, 0x00, 0x80, 0x00},
       {"Wide(WideInstruction { offset: 0, opcode: 21, index: 65535, value: None })",
        "Wide(WideInstruction { offset: 4, opcode: 169, index: 300, value: None })",
        "Wide(WideInstruction { offset: 8, opcode: 132, index: 256, value: Some(-32768) })"}},
      {{}, {}},
  };
  for (const auto& c : cases) {
    // The first pass compares the rendered texts. The second pass below checks the instruction
    // offsets and lengths.
    EXPECT_EQ(decode_texts(c.bytes), c.texts);
    // The instructions tile the code array: each starts where the previous one ends.
    auto r = classfile::parse_instructions(c.bytes);
    ASSERT_TRUE(r.has_value());
    // Take the lookupswitch row at offset 1. nop covers 1 byte, and the switch covers 1 + 2
    // padding + 4 + 4 + 2×8 = 27 bytes. That brings at to 28, which equals 4 + 6×4 code bytes. The
    // padding therefore has to count in encoded_length.
    std::size_t at = 0;
    for (const auto& i : *r) {
      EXPECT_EQ(i.offset(), at);
      at += encoded_length(i);
    }
    // The walk must end exactly at the array's end. For the empty row, at stays 0.
    EXPECT_EQ(at, c.bytes.size());
  }
}

TEST(ParseInstructions, LargestSwitchTables) {
  // With low 0 and high 65535 the table has 65536 entries. It is padded with 4 zero bytes per
  // entry, which is the largest count the error rows do not refuse; 65537 entries fail.
  Code table = code({{0xAA, 0, 0, 0}, i32(0), i32(0), i32(65535)});
  table.resize(table.size() + 4 * 65536, 0);
  auto t = classfile::parse_instructions(table);
  ASSERT_TRUE(t.has_value()) << t.error().text();
  // Switch instructions are held in a Box inside the Instruction variant, so std::get names the
  // Box type.
  EXPECT_EQ(std::get<Box<insn::TableSwitchInsn>>((*t)[0])->offsets.size(), 65536u);

  // An npairs of 65536 needs 8 bytes per pair. That is the stated maximum in the npairs error
  // text, so this case must still decode.
  Code lookup = code({{0xAB, 0, 0, 0}, i32(0), i32(65536)});
  lookup.resize(lookup.size() + 8 * 65536, 0);
  auto l = classfile::parse_instructions(lookup);
  ASSERT_TRUE(l.has_value()) << l.error().text();
  EXPECT_EQ(std::get<Box<insn::LookupSwitchInsn>>((*l)[0])->pairs.size(), 65536u);
}

// Every failure row of the decoder: the kind, its text and the offset, through the text that
// Python users see.
TEST(ParseInstructions, Errors) {
  using K = EngineErrorKind;
  struct Case {
    const char* name;
    Code bytes;
    K::Code kind;
    std::string text;
  };
  // The byte offset in each text is where the failing read or check stands. For "tableswitch 65537
  // entries at offset 2", the opcode is at 2 and the padding at 3, default takes 4..7, low 8..11
  // and high 12..15, so the range error is reported at 16.
  const Case cases[] = {
      {"sipush cut after one byte",
       {0x11, 0x01},
       K::UnexpectedEnd,
       "unexpected end of input (needed 2 bytes, 1 remaining) at byte offset 1"},
      {"sipush without operand",
       {0x11},
       K::UnexpectedEnd,
       "unexpected end of input (needed 2 bytes, 0 remaining) at byte offset 1"},
      {"bipush at the end",
       {0x00, 0x10},
       K::UnexpectedEnd,
       "unexpected end of input (needed 1 bytes, 0 remaining) at byte offset 2"},
      {"goto_w cut",
       {0xC8, 0x00, 0x00},
       K::UnexpectedEnd,
       "unexpected end of input (needed 4 bytes, 2 remaining) at byte offset 1"},
      {"iinc without value",
       {0x84, 0x01},
       K::UnexpectedEnd,
       "unexpected end of input (needed 1 bytes, 0 remaining) at byte offset 2"},
      {"invokeinterface without count",
       {0xB9, 0x00, 0x01},
       K::UnexpectedEnd,
       "unexpected end of input (needed 1 bytes, 0 remaining) at byte offset 3"},
      {"invokeinterface without reserved",
       {0xB9, 0x00, 0x01, 0x01},
       K::UnexpectedEnd,
       "unexpected end of input (needed 1 bytes, 0 remaining) at byte offset 4"},
      {"invokedynamic with half its reserved bytes",
       {0xBA, 0x00, 0x01, 0x00},
       K::UnexpectedEnd,
       "unexpected end of input (needed 2 bytes, 1 remaining) at byte offset 3"},
      {"multianewarray without dimensions",
       {0xC5, 0x00, 0x01},
       K::UnexpectedEnd,
       "unexpected end of input (needed 1 bytes, 0 remaining) at byte offset 3"},
      {"newarray without atype",
       {0xBC},
       K::UnexpectedEnd,
       "unexpected end of input (needed 1 bytes, 0 remaining) at byte offset 1"},
      {"wide alone",
       {0xC4},
       K::UnexpectedEnd,
       "unexpected end of input (needed 1 bytes, 0 remaining) at byte offset 1"},
      {"wide iload with half an index",
       {0xC4, 0x15, 0x00},
       K::UnexpectedEnd,
       "unexpected end of input (needed 2 bytes, 1 remaining) at byte offset 2"},
      {"wide iinc with half a value",
       {0xC4, 0x84, 0x00, 0x01, 0x00},
       K::UnexpectedEnd,
       "unexpected end of input (needed 2 bytes, 1 remaining) at byte offset 4"},
      {"switch padding cut",
       {0xAA, 0x00},
       K::UnexpectedEnd,
       "unexpected end of input (needed 3 bytes, 1 remaining) at byte offset 1"},
      {"tableswitch default missing",
       {0x00, 0xAA, 0x00, 0x00},
       K::UnexpectedEnd,
       "unexpected end of input (needed 4 bytes, 0 remaining) at byte offset 4"},
      {"tableswitch high cut", code({{0xAA, 0, 0, 0}, i32(0), i32(0), {0, 0}}), K::UnexpectedEnd,
       "unexpected end of input (needed 4 bytes, 2 remaining) at byte offset 12"},
      {"tableswitch second offset missing", code({{0xAA, 0, 0, 0}, i32(0), i32(0), i32(1), i32(9)}),
       K::UnexpectedEnd, "unexpected end of input (needed 4 bytes, 0 remaining) at byte offset 20"},
      {"tableswitch second offset cut",
       code({{0xAA, 0, 0, 0}, i32(0), i32(0), i32(1), i32(9), {0, 0}}), K::UnexpectedEnd,
       "unexpected end of input (needed 4 bytes, 2 remaining) at byte offset 20"},
      {"tableswitch count far above the data", code({{0xAA, 0, 0, 0}, i32(0), i32(0), i32(65535)}),
       K::UnexpectedEnd, "unexpected end of input (needed 4 bytes, 0 remaining) at byte offset 16"},
      {"lookupswitch npairs cut", code({{0xAB, 0, 0, 0}, i32(0), {0, 0}}), K::UnexpectedEnd,
       "unexpected end of input (needed 4 bytes, 2 remaining) at byte offset 8"},
      {"lookupswitch second pair's offset missing",
       code({{0xAB, 0, 0, 0}, i32(0), i32(2), i32(1), i32(2), i32(3)}), K::UnexpectedEnd,
       "unexpected end of input (needed 4 bytes, 0 remaining) at byte offset 24"},
      {"lookupswitch second pair's match cut",
       code({{0xAB, 0, 0, 0}, i32(0), i32(2), i32(1), i32(2), {0, 0}}), K::UnexpectedEnd,
       "unexpected end of input (needed 4 bytes, 2 remaining) at byte offset 20"},
      {"lookupswitch npairs at the limit, no data", code({{0xAB, 0, 0, 0}, i32(0), i32(65536)}),
       K::UnexpectedEnd, "unexpected end of input (needed 4 bytes, 0 remaining) at byte offset 12"},
      {"opcode 0xCB as the tenth byte",
       {0, 0, 0, 0, 0, 0, 0, 0, 0, 0xCB},
       K::InvalidOpcode,
       "invalid opcode 0xcb at byte offset 0"},
      {"opcode 0xFF", {0xFF}, K::InvalidOpcode, "invalid opcode 0xff at byte offset 0"},
      {"wide goto",
       {0xC4, 0xA7, 0x00, 0x01},
       K::InvalidWideOpcode,
       "invalid wide opcode 0xa7 at byte offset 2"},
      {"wide before an invalid byte, nothing after",
       {0x00, 0xC4, 0xFE},
       K::InvalidWideOpcode,
       "invalid wide opcode 0xfe at byte offset 3"},
      {"newarray 3",
       {0xBC, 0x03},
       K::InvalidArrayType,
       "invalid array type tag 3 at byte offset 2"},
      {"newarray 12 at offset 1",
       {0x00, 0xBC, 0x0C},
       K::InvalidArrayType,
       "invalid array type tag 12 at byte offset 3"},
      {"tableswitch high below low - 1", code({{0xAA, 0, 0, 0}, i32(0), i32(5), i32(3)}),
       K::InvalidAttribute, "invalid attribute: invalid tableswitch range at byte offset 16"},
      {"tableswitch INT_MIN to INT_MAX",
       code({{0xAA, 0, 0, 0}, i32(0), i32(INT_MIN), i32(INT_MAX)}), K::InvalidAttribute,
       "invalid attribute: invalid tableswitch range at byte offset 16"},
      {"tableswitch INT_MAX to INT_MIN",
       code({{0xAA, 0, 0, 0}, i32(0), i32(INT_MAX), i32(INT_MIN)}), K::InvalidAttribute,
       "invalid attribute: invalid tableswitch range at byte offset 16"},
      {"tableswitch 0 to INT_MAX", code({{0xAA, 0, 0, 0}, i32(0), i32(0), i32(INT_MAX)}),
       K::InvalidAttribute, "invalid attribute: invalid tableswitch range at byte offset 16"},
      {"tableswitch 65537 entries at offset 2",
       code({{0x00, 0x00, 0xAA, 0}, i32(0), i32(0), i32(65536)}), K::InvalidAttribute,
       "invalid attribute: invalid tableswitch range at byte offset 16"},
      {"lookupswitch npairs 65537", code({{0xAB, 0, 0, 0}, i32(0), i32(65537)}),
       K::InvalidAttribute,
       "invalid attribute: lookupswitch npairs 65537 exceeds maximum of 65536 at byte offset 12"},
      {"lookupswitch npairs FFFFFFFF", code({{0xAB, 0, 0, 0}, i32(0), i32(-1)}),
       K::InvalidAttribute,
       "invalid attribute: lookupswitch npairs 4294967295 exceeds maximum of 65536 at byte offset "
       "12"},
      {"invokedynamic reserved 7",
       {0x00, 0xBA, 0x00, 0x01, 0x00, 0x07},
       K::InvalidAttribute,
       "invalid attribute: invokedynamic reserved bytes must be zero, got 7 at byte offset 6"},
      {"invokedynamic reserved 0x0100",
       {0xBA, 0x00, 0x01, 0x01, 0x00},
       K::InvalidAttribute,
       "invalid attribute: invokedynamic reserved bytes must be zero, got 256 at byte offset 5"},
      {"invokeinterface reserved 1",
       {0xB9, 0x00, 0x01, 0x01, 0x01},
       K::InvalidAttribute,
       "invalid attribute: invokeinterface reserved byte must be zero, got 1 at byte offset 5"},
  };
  // Every row must be refused. Both the error kind and the full user-facing text are compared.
  for (const auto& c : cases) {
    auto r = classfile::parse_instructions(c.bytes);
    ASSERT_FALSE(r.has_value()) << c.name;
    EXPECT_EQ(r.error().kind.code, c.kind) << c.name;
    EXPECT_EQ(r.error().text(), c.text) << c.name;
  }
}

// Without the value checks the walk measures what only they refuse, and still refuses what does
// not fit or has no length.
TEST(InstructionWalk, UncheckedValuesAreMeasured) {
  struct Case {
    const char* name;
    Code bytes;
    // The offset in bytes where the walk starts, which is where the measured instruction begins.
    std::size_t at;
    std::size_t length;  // 0: refused
    // Whether parse_instructions, with its value checks, accepts the whole byte array.
    bool reader_accepts;
  };
  // The rows that parse_instructions refuses only for a value (reserved bytes, atype, a wide goto)
  // still get a length here. Counts that are too large, bad ranges, invalid opcodes and truncated
  // operands are refused in both paths.
  const Case cases[] = {
      {"invokedynamic reserved 7", {0xBA, 0x00, 0x01, 0x00, 0x07}, 0, 5, false},
      {"invokeinterface reserved 1", {0xB9, 0x00, 0x01, 0x01, 0x01}, 0, 5, false},
      {"newarray 3", {0xBC, 0x03}, 0, 2, false},
      {"wide goto", {0xC4, 0xA7, 0x00, 0x01}, 0, 4, false},
      {"wide iinc", {0xC4, 0x84, 0x00, 0x01, 0x00, 0x02}, 0, 6, true},
      {"tableswitch of two at 1",
       code({{0x00, 0xAA, 0, 0}, i32(0), i32(0), i32(1), i32(0), i32(0)}), 1, 23, true},
      {"lookupswitch npairs 65537, no pairs", code({{0xAB, 0, 0, 0}, i32(0), i32(65537)}), 0, 0,
       false},
      {"tableswitch 65537 entries, no offsets", code({{0xAA, 0, 0, 0}, i32(0), i32(0), i32(65536)}),
       0, 0, false},
      {"tableswitch high below low - 1", code({{0xAA, 0, 0, 0}, i32(0), i32(5), i32(3)}), 0, 0,
       false},
      {"opcode 0xFF", {0xFF}, 0, 0, false},
      {"invokedynamic with half its reserved bytes", {0xBA, 0x00, 0x01, 0x00}, 0, 0, false},
      {"wide iinc with half a value", {0xC4, 0x84, 0x00, 0x01, 0x00}, 0, 0, false},
  };
  for (const auto& c : cases) {
    // The sink is handed to walk_instruction, and the walk returns the offset after the
    // instruction; nothing is read back from the sink.
    classfile::MeasuringSink sink;
    // For "tableswitch of two at 1", the opcode is at 1 and the padding at 2..3, then default
    // 4..7, low 8..11, high 12..15, and offsets 16..23. The walk returns 24, so the length is 24 -
    // 1 = 23.
    const auto next = classfile::walk_instruction(c.bytes, sink, c.at);
    if (c.length == 0) {
      EXPECT_FALSE(next.has_value()) << c.name;
    } else {
      ASSERT_TRUE(next.has_value()) << c.name << ": " << next.error().text();
      EXPECT_EQ(*next - c.at, c.length) << c.name;
    }
    // Only the wide iinc and tableswitch rows pass the full reader. Every other row fails there,
    // either on a value or on the same length problems.
    EXPECT_EQ(classfile::parse_instructions(c.bytes).has_value(), c.reader_accepts) << c.name;
  }
}

TEST(Instruction, OpcodeEqualityAndCopy) {
  // A wide instruction reports 0xC4 as its opcode, not the widened iinc it carries.
  const Instruction wide_iinc = insn::WideInstruction{0, kOpIInc, 1, std::int16_t{5}};
  EXPECT_EQ(wide_iinc.opcode(), 0xC4);
  EXPECT_EQ(Instruction(insn::IInc{0, 1, 1}).opcode(), 0x84);
  EXPECT_EQ(Instruction(insn::TableSwitchInsn{}).opcode(), 0xAA);
  // The branch offset 70000 does not fit in 16 bits, so BranchWide keeps a 32-bit value.
  EXPECT_EQ(Instruction(insn::BranchWide{0xC8, 0, 70000}).opcode(), 0xC8);

  // Equality compares the offset too, so the same opcode at bytes 3 and 4 gives unequal
  // instructions.
  EXPECT_NE(Instruction(insn::Simple{0x00, 3}), Instruction(insn::Simple{0x00, 4}));
  EXPECT_EQ(Instruction(insn::Simple{0x00, 3}), Instruction(insn::Simple{0x00, 3}));
  // An absent value and a value of zero compare unequal, so wide iload and a wide record with
  // value 0 stay distinct.
  EXPECT_NE(Instruction(insn::WideInstruction{0, 0x15, 1, std::nullopt}),
            Instruction(insn::WideInstruction{0, 0x15, 1, std::int16_t{0}}));

  const Instruction source = insn::TableSwitchInsn{0, 1, 0, 1, {10, 20}};
  // Copying an Instruction copies the boxed table as well. The edits below change only the copy,
  // and source keeps offsets {10, 20} and offset 0.
  Instruction copy = source;
  EXPECT_EQ(copy, source);
  std::get<Box<insn::TableSwitchInsn>>(copy)->offsets[0] = 99;
  copy.set_offset(8);
  EXPECT_NE(copy, source);
  EXPECT_EQ(std::get<Box<insn::TableSwitchInsn>>(source)->offsets,
            (std::vector<std::int32_t>{10, 20}));
  EXPECT_EQ(source.offset(), 0u);
  EXPECT_EQ(copy.offset(), 8u);

  // atype keeps any byte; the NewArrayType view exists for 4..11 only.
  const insn::NewArrayInsn odd{5, 3};
  EXPECT_FALSE(odd.array_type().has_value());
  // With no typed view, the debug text shows the atype as its number.
  EXPECT_EQ(debug_text(Instruction(odd)), "NewArray(NewArrayInsn { offset: 5, atype: 3 })");
  // Tag 10 maps to NewArrayType::Int through the array_type view.
  EXPECT_EQ(insn::NewArrayInsn({0, 10}).array_type(), NewArrayType::Int);
}

}  // namespace
