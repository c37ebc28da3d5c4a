// The instruction encoder: each instruction back to its opcode and operands, as stored.
#include <cstdint>
#include <variant>

#include "engine/classfile/writer.hpp"
#include "engine/raw/opcodes.hpp"

namespace quorvane::engine::classfile {

namespace {

using raw::Box;
using raw::InsnShape;
using raw::Instruction;
namespace insn = raw::insn;

// Reinterprets the signed value as its two's-complement bits, so -1 is handed to store_u4 as
// 0xFFFFFFFF.
void store_i4(std::uint8_t* p, std::int32_t v) {
  ByteWriter::store_u4(p, static_cast<std::uint32_t>(v));
}

// The switch opcode, its zero padding and the default offset; returns where the rest begins.
std::uint8_t* start_switch(std::uint8_t* p, std::uint8_t opcode, std::uint32_t offset,
                           std::int32_t default_offset) {
  // The padding count comes from the instruction's own offset in the code array, so the same
  // switch can take a different length at a different offset. The caller's buffer must already
  // hold the opcode, the padding and the four default bytes written here.
  const std::size_t padding = raw::switch_padding(offset);
  *p++ = opcode;
  for (std::size_t i = 0; i < padding; ++i) *p++ = 0;
  store_i4(p, default_offset);
  return p + 4;
}

// One instruction; the shape's record is looked up by the variant index, which is the shape.
void write_instruction(ByteWriter& w, const Instruction& instruction) {
  // Each case trusts that the shape matches the variant's alternative and dereferences the get_if
  // result unchecked. Each case appends exactly the bytes it then fills.
  switch (instruction.shape()) {
    case InsnShape::Simple:
      w.write_u1(std::get_if<insn::Simple>(&instruction)->opcode);
      return;
    case InsnShape::LocalIndex: {
      const auto& i = *std::get_if<insn::LocalIndex>(&instruction);
      std::uint8_t* p = w.append(2);
      p[0] = i.opcode;
      p[1] = i.index;
      return;
    }
    case InsnShape::ConstantPoolIndex1: {
      const auto& i = *std::get_if<insn::ConstantPoolIndex1>(&instruction);
      std::uint8_t* p = w.append(2);
      p[0] = i.opcode;
      p[1] = i.index;
      return;
    }
    case InsnShape::ConstantPoolIndexWide: {
      const auto& i = *std::get_if<insn::ConstantPoolIndexWide>(&instruction);
      std::uint8_t* p = w.append(3);
      p[0] = i.opcode;
      ByteWriter::store_u2(p + 1, i.index.get());
      return;
    }
    case InsnShape::Byte: {
      const auto& i = *std::get_if<insn::Byte>(&instruction);
      std::uint8_t* p = w.append(2);
      p[0] = i.opcode;
      // The signed operand is narrowed to its low 8 bits, so -2 is stored as 0xFE.
      p[1] = static_cast<std::uint8_t>(i.value);
      return;
    }
    case InsnShape::Short: {
      const auto& i = *std::get_if<insn::Short>(&instruction);
      std::uint8_t* p = w.append(3);
      p[0] = i.opcode;
      ByteWriter::store_u2(p + 1, static_cast<std::uint16_t>(i.value));
      return;
    }
    case InsnShape::Branch: {
      const auto& i = *std::get_if<insn::Branch>(&instruction);
      std::uint8_t* p = w.append(3);
      p[0] = i.opcode;
      // Only the low 16 bits of the branch offset are stored, so an offset of -3 becomes 0xFFFD.
      ByteWriter::store_u2(p + 1, static_cast<std::uint16_t>(i.branch_offset));
      return;
    }
    case InsnShape::BranchWide: {
      const auto& i = *std::get_if<insn::BranchWide>(&instruction);
      std::uint8_t* p = w.append(5);
      p[0] = i.opcode;
      store_i4(p + 1, i.branch_offset);
      return;
    }
    case InsnShape::IInc: {
      const auto& i = *std::get_if<insn::IInc>(&instruction);
      std::uint8_t* p = w.append(3);
      // This shape's record holds no opcode, so the fixed one is written. The same holds for
      // invokedynamic, invokeinterface, newarray and multianewarray below.
      p[0] = raw::kOpIInc;
      p[1] = i.index;
      p[2] = static_cast<std::uint8_t>(i.value);
      return;
    }
    case InsnShape::InvokeDynamic: {
      const auto& i = *std::get_if<insn::InvokeDynamicInsn>(&instruction);
      std::uint8_t* p = w.append(5);
      p[0] = raw::kOpInvokeDynamic;
      ByteWriter::store_u2(p + 1, i.index.get());
      // The two trailing bytes are written from the record as stored, not forced to a fixed value.
      ByteWriter::store_u2(p + 3, i.reserved);
      return;
    }
    case InsnShape::InvokeInterface: {
      const auto& i = *std::get_if<insn::InvokeInterfaceInsn>(&instruction);
      std::uint8_t* p = w.append(5);
      p[0] = raw::kOpInvokeInterface;
      ByteWriter::store_u2(p + 1, i.index.get());
      p[3] = i.count;
      p[4] = i.reserved;
      return;
    }
    case InsnShape::NewArray: {
      const auto& i = *std::get_if<insn::NewArrayInsn>(&instruction);
      std::uint8_t* p = w.append(2);
      p[0] = raw::kOpNewArray;
      p[1] = i.atype;
      return;
    }
    case InsnShape::MultiANewArray: {
      const auto& i = *std::get_if<insn::MultiANewArray>(&instruction);
      std::uint8_t* p = w.append(4);
      p[0] = raw::kOpMultiANewArray;
      ByteWriter::store_u2(p + 1, i.index.get());
      p[3] = i.dimensions;
      return;
    }
    case InsnShape::LookupSwitch: {
      const insn::LookupSwitchInsn& s = **std::get_if<Box<insn::LookupSwitchInsn>>(&instruction);
      // The whole switch, including padding, is reserved in one append sized by encoded_length.
      // The writes below fill it strictly in order: opcode, padding, default, then the rest.
      std::uint8_t* p = start_switch(w.append(raw::encoded_length(instruction)),
                                     raw::kOpLookupSwitch, s.offset, s.default_offset);
      // npairs is a u4; a list that long cannot fit in code the writer accepts.
      ByteWriter::store_u4(p, static_cast<std::uint32_t>(s.pairs.size()));
      // Each pair then takes 8 bytes, the match value before its offset.
      p += 4;
      for (const auto& pair : s.pairs) {
        store_i4(p, pair.match_value);
        store_i4(p + 4, pair.offset);
        p += 8;
      }
      return;
    }
    case InsnShape::TableSwitch: {
      const insn::TableSwitchInsn& s = **std::get_if<Box<insn::TableSwitchInsn>>(&instruction);
      std::uint8_t* p = start_switch(w.append(raw::encoded_length(instruction)),
                                     raw::kOpTableSwitch, s.offset, s.default_offset);
      // Only low and high are written, not a count. Then one 4-byte offset follows for every entry
      // in s.offsets.
      store_i4(p, s.low);
      store_i4(p + 4, s.high);
      p += 8;
      for (const std::int32_t offset : s.offsets) {
        store_i4(p, offset);
        p += 4;
      }
      return;
    }
    case InsnShape::Wide: {
      const auto& i = *std::get_if<insn::WideInstruction>(&instruction);
      // A record with a value takes 6 bytes: wide, the opcode, a u2 index and a u2 value. Without
      // one it takes 4 bytes.
      std::uint8_t* p = w.append(i.value ? 6 : 4);
      p[0] = raw::kOpWide;
      p[1] = i.opcode;
      ByteWriter::store_u2(p + 2, i.index);
      if (i.value) ByteWriter::store_u2(p + 4, static_cast<std::uint16_t>(*i.value));
      return;
    }
    case InsnShape::Invalid:
      return;  // no variant has this index
  }
}

}  // namespace

// Instructions are written back to back in list order with nothing between them.
void write_instructions(ByteWriter& w, std::span<const Instruction> code) {
  for (const Instruction& instruction : code) write_instruction(w, instruction);
}

}  // namespace quorvane::engine::classfile
