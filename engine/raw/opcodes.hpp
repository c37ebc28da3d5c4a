// The one opcode table of the engine: the mnemonic and the operand shape of every
// opcode byte. The instruction decoder dispatches on it, and the instruction
// encoder of the writer and anyone who names opcodes read it from here.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace quorvane::engine::raw {

// The sixteen operand shapes, in the order of Instruction's variants, and Invalid for the
// bytes 0xCB to 0xFF, which are no opcode.
enum class InsnShape : std::uint8_t {
  Simple,
  LocalIndex,
  ConstantPoolIndex1,
  ConstantPoolIndexWide,
  Byte,
  Short,
  Branch,
  BranchWide,
  IInc,
  InvokeDynamic,
  InvokeInterface,
  NewArray,
  MultiANewArray,
  LookupSwitch,
  TableSwitch,
  Wide,
  Invalid,
};

struct OpcodeInfo {
  std::string_view mnemonic;  // empty for an invalid byte
  InsnShape shape = InsnShape::Invalid;
};

namespace opcodes_detail {
using S = InsnShape;
// Rows 0x00 to 0xCA, one per opcode, in opcode order.
inline constexpr OpcodeInfo kRows[] = {
    // 0x00
    {"nop", S::Simple},
    {"aconst_null", S::Simple},
    {"iconst_m1", S::Simple},
    {"iconst_0", S::Simple},
    {"iconst_1", S::Simple},
    {"iconst_2", S::Simple},
    {"iconst_3", S::Simple},
    {"iconst_4", S::Simple},
    {"iconst_5", S::Simple},
    {"lconst_0", S::Simple},
    {"lconst_1", S::Simple},
    {"fconst_0", S::Simple},
    {"fconst_1", S::Simple},
    {"fconst_2", S::Simple},
    {"dconst_0", S::Simple},
    {"dconst_1", S::Simple},
    // 0x10
    {"bipush", S::Byte},
    {"sipush", S::Short},
    {"ldc", S::ConstantPoolIndex1},
    {"ldc_w", S::ConstantPoolIndexWide},
    {"ldc2_w", S::ConstantPoolIndexWide},
    {"iload", S::LocalIndex},
    {"lload", S::LocalIndex},
    {"fload", S::LocalIndex},
    {"dload", S::LocalIndex},
    {"aload", S::LocalIndex},
    {"iload_0", S::Simple},
    {"iload_1", S::Simple},
    {"iload_2", S::Simple},
    {"iload_3", S::Simple},
    {"lload_0", S::Simple},
    {"lload_1", S::Simple},
    // 0x20
    {"lload_2", S::Simple},
    {"lload_3", S::Simple},
    {"fload_0", S::Simple},
    {"fload_1", S::Simple},
    {"fload_2", S::Simple},
    {"fload_3", S::Simple},
    {"dload_0", S::Simple},
    {"dload_1", S::Simple},
    {"dload_2", S::Simple},
    {"dload_3", S::Simple},
    {"aload_0", S::Simple},
    {"aload_1", S::Simple},
    {"aload_2", S::Simple},
    {"aload_3", S::Simple},
    {"iaload", S::Simple},
    {"laload", S::Simple},
    // 0x30
    {"faload", S::Simple},
    {"daload", S::Simple},
    {"aaload", S::Simple},
    {"baload", S::Simple},
    {"caload", S::Simple},
    {"saload", S::Simple},
    {"istore", S::LocalIndex},
    {"lstore", S::LocalIndex},
    {"fstore", S::LocalIndex},
    {"dstore", S::LocalIndex},
    {"astore", S::LocalIndex},
    {"istore_0", S::Simple},
    {"istore_1", S::Simple},
    {"istore_2", S::Simple},
    {"istore_3", S::Simple},
    {"lstore_0", S::Simple},
    // 0x40
    {"lstore_1", S::Simple},
    {"lstore_2", S::Simple},
    {"lstore_3", S::Simple},
    {"fstore_0", S::Simple},
    {"fstore_1", S::Simple},
    {"fstore_2", S::Simple},
    {"fstore_3", S::Simple},
    {"dstore_0", S::Simple},
    {"dstore_1", S::Simple},
    {"dstore_2", S::Simple},
    {"dstore_3", S::Simple},
    {"astore_0", S::Simple},
    {"astore_1", S::Simple},
    {"astore_2", S::Simple},
    {"astore_3", S::Simple},
    {"iastore", S::Simple},
    // 0x50
    {"lastore", S::Simple},
    {"fastore", S::Simple},
    {"dastore", S::Simple},
    {"aastore", S::Simple},
    {"bastore", S::Simple},
    {"castore", S::Simple},
    {"sastore", S::Simple},
    {"pop", S::Simple},
    {"pop2", S::Simple},
    {"dup", S::Simple},
    {"dup_x1", S::Simple},
    {"dup_x2", S::Simple},
    {"dup2", S::Simple},
    {"dup2_x1", S::Simple},
    {"dup2_x2", S::Simple},
    {"swap", S::Simple},
    // 0x60
    {"iadd", S::Simple},
    {"ladd", S::Simple},
    {"fadd", S::Simple},
    {"dadd", S::Simple},
    {"isub", S::Simple},
    {"lsub", S::Simple},
    {"fsub", S::Simple},
    {"dsub", S::Simple},
    {"imul", S::Simple},
    {"lmul", S::Simple},
    {"fmul", S::Simple},
    {"dmul", S::Simple},
    {"idiv", S::Simple},
    {"ldiv", S::Simple},
    {"fdiv", S::Simple},
    {"ddiv", S::Simple},
    // 0x70
    {"irem", S::Simple},
    {"lrem", S::Simple},
    {"frem", S::Simple},
    {"drem", S::Simple},
    {"ineg", S::Simple},
    {"lneg", S::Simple},
    {"fneg", S::Simple},
    {"dneg", S::Simple},
    {"ishl", S::Simple},
    {"lshl", S::Simple},
    {"ishr", S::Simple},
    {"lshr", S::Simple},
    {"iushr", S::Simple},
    {"lushr", S::Simple},
    {"iand", S::Simple},
    {"land", S::Simple},
    // 0x80
    {"ior", S::Simple},
    {"lor", S::Simple},
    {"ixor", S::Simple},
    {"lxor", S::Simple},
    {"iinc", S::IInc},
    {"i2l", S::Simple},
    {"i2f", S::Simple},
    {"i2d", S::Simple},
    {"l2i", S::Simple},
    {"l2f", S::Simple},
    {"l2d", S::Simple},
    {"f2i", S::Simple},
    {"f2l", S::Simple},
    {"f2d", S::Simple},
    {"d2i", S::Simple},
    {"d2l", S::Simple},
    // 0x90
    {"d2f", S::Simple},
    {"i2b", S::Simple},
    {"i2c", S::Simple},
    {"i2s", S::Simple},
    {"lcmp", S::Simple},
    {"fcmpl", S::Simple},
    {"fcmpg", S::Simple},
    {"dcmpl", S::Simple},
    {"dcmpg", S::Simple},
    {"ifeq", S::Branch},
    {"ifne", S::Branch},
    {"iflt", S::Branch},
    {"ifge", S::Branch},
    {"ifgt", S::Branch},
    {"ifle", S::Branch},
    {"if_icmpeq", S::Branch},
    // 0xA0
    {"if_icmpne", S::Branch},
    {"if_icmplt", S::Branch},
    {"if_icmpge", S::Branch},
    {"if_icmpgt", S::Branch},
    {"if_icmple", S::Branch},
    {"if_acmpeq", S::Branch},
    {"if_acmpne", S::Branch},
    {"goto", S::Branch},
    {"jsr", S::Branch},
    {"ret", S::LocalIndex},
    {"tableswitch", S::TableSwitch},
    {"lookupswitch", S::LookupSwitch},
    {"ireturn", S::Simple},
    {"lreturn", S::Simple},
    {"freturn", S::Simple},
    {"dreturn", S::Simple},
    // 0xB0
    {"areturn", S::Simple},
    {"return", S::Simple},
    {"getstatic", S::ConstantPoolIndexWide},
    {"putstatic", S::ConstantPoolIndexWide},
    {"getfield", S::ConstantPoolIndexWide},
    {"putfield", S::ConstantPoolIndexWide},
    {"invokevirtual", S::ConstantPoolIndexWide},
    {"invokespecial", S::ConstantPoolIndexWide},
    {"invokestatic", S::ConstantPoolIndexWide},
    {"invokeinterface", S::InvokeInterface},
    {"invokedynamic", S::InvokeDynamic},
    {"new", S::ConstantPoolIndexWide},
    {"newarray", S::NewArray},
    {"anewarray", S::ConstantPoolIndexWide},
    {"arraylength", S::Simple},
    {"athrow", S::Simple},
    // 0xC0
    {"checkcast", S::ConstantPoolIndexWide},
    {"instanceof", S::ConstantPoolIndexWide},
    {"monitorenter", S::Simple},
    {"monitorexit", S::Simple},
    {"wide", S::Wide},
    {"multianewarray", S::MultiANewArray},
    {"ifnull", S::Branch},
    {"ifnonnull", S::Branch},
    {"goto_w", S::BranchWide},
    {"jsr_w", S::BranchWide},
    {"breakpoint", S::Simple},
};

constexpr std::array<OpcodeInfo, 256> make_table() {
  std::array<OpcodeInfo, 256> t{};
  for (std::size_t i = 0; i < std::size(kRows); ++i) t[i] = kRows[i];
  return t;
}
constexpr std::array<InsnShape, 256> make_shapes(const std::array<OpcodeInfo, 256>& t) {
  std::array<InsnShape, 256> s{};
  for (std::size_t i = 0; i < 256; ++i) s[i] = t[i].shape;
  return s;
}
}  // namespace opcodes_detail

// Indexed by the opcode byte.
inline constexpr std::array<OpcodeInfo, 256> kOpcodeTable = opcodes_detail::make_table();
// The shape column alone, 256 bytes, for the decoder's dispatch.
inline constexpr std::array<InsnShape, 256> kOpcodeShapes =
    opcodes_detail::make_shapes(kOpcodeTable);

// The last opcode byte (breakpoint); every byte above it is refused.
inline constexpr std::uint8_t kMaxOpcode = 0xCA;
static_assert(std::size(opcodes_detail::kRows) == kMaxOpcode + 1);

constexpr InsnShape opcode_shape(std::uint8_t op) {
  return kOpcodeShapes[op];
}
constexpr std::string_view opcode_mnemonic(std::uint8_t op) {
  return kOpcodeTable[op].mnemonic;
}
constexpr bool is_valid_opcode(std::uint8_t op) {
  return op <= kMaxOpcode;
}

// Opcodes that the shapes other than the eight opcode-storing ones imply.
inline constexpr std::uint8_t kOpIInc = 0x84;
inline constexpr std::uint8_t kOpTableSwitch = 0xAA;
inline constexpr std::uint8_t kOpLookupSwitch = 0xAB;
inline constexpr std::uint8_t kOpInvokeInterface = 0xB9;
inline constexpr std::uint8_t kOpInvokeDynamic = 0xBA;
inline constexpr std::uint8_t kOpNewArray = 0xBC;
inline constexpr std::uint8_t kOpWide = 0xC4;
inline constexpr std::uint8_t kOpMultiANewArray = 0xC5;

// The twelve opcodes that may follow wide: iload to aload, istore to astore, ret, iinc.
constexpr bool is_widenable(std::uint8_t op) {
  return opcode_shape(op) == InsnShape::LocalIndex || op == kOpIInc;
}

// Encoded length in bytes, opcode included, of the shapes whose length is fixed; 0 for the
// two switches (their length depends on their offset and table) and for Invalid. Wide is 4
// bytes here; a widened iinc takes 6.
constexpr std::size_t fixed_encoded_length(InsnShape shape) {
  switch (shape) {
    case InsnShape::Simple:
      return 1;
    case InsnShape::LocalIndex:
    case InsnShape::ConstantPoolIndex1:
    case InsnShape::Byte:
    case InsnShape::NewArray:
      return 2;
    case InsnShape::ConstantPoolIndexWide:
    case InsnShape::Short:
    case InsnShape::Branch:
    case InsnShape::IInc:
      return 3;
    case InsnShape::MultiANewArray:
    case InsnShape::Wide:
      return 4;
    case InsnShape::BranchWide:
    case InsnShape::InvokeDynamic:
    case InsnShape::InvokeInterface:
      return 5;
    case InsnShape::LookupSwitch:
    case InsnShape::TableSwitch:
    case InsnShape::Invalid:
      return 0;
  }
  return 0;
}

// Padding bytes after a tableswitch or lookupswitch opcode at `offset` (from the start of the
// code array) up to the next multiple of 4: 3, 2, 1 or 0.
constexpr std::size_t switch_padding(std::size_t offset) {
  return 3 - (offset % 4);
}

}  // namespace quorvane::engine::raw
