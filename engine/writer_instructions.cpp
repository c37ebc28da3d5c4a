// The instruction encoder: each instruction back to its opcode and operands, as stored.
#include <cstdint>
#include <variant>

#include "engine/raw/opcodes.hpp"
#include "engine/writer.hpp"

namespace quorvane::engine {

namespace {

using raw::Box;
namespace insn = raw::insn;

// Merges the lambdas into one visitor whose call operators overload on the instruction kind.
template <class... Fs>
struct Overloaded : Fs... {
  using Fs::operator()...;
};

// Writes the zero bytes raw::switch_padding derives from offset, so offset must be the switch's
// real position in the code array or the operands land misaligned.
void write_padding(ByteWriter& w, std::uint32_t offset) {
  for (std::size_t i = raw::switch_padding(offset); i > 0; --i) w.write_u1(0);
}

// The unsigned cast keeps the two's-complement bits, so -1 is written as 0xFFFFFFFF.
void write_i4(ByteWriter& w, std::int32_t v) {
  w.write_u4(static_cast<std::uint32_t>(v));
}

}  // namespace

// Kinds that share a layout write their stored opcode; kinds tied to one instruction write its
// fixed opcode; each must emit exactly raw::encoded_length bytes for encoded_code_size to hold.
void write_instructions(ByteWriter& w, std::span<const raw::Instruction> code) {
  for (const raw::Instruction& instruction : code) {
    std::visit(Overloaded{
                   [&w](const insn::Simple& i) { w.write_u1(i.opcode); },
                   [&w](const insn::LocalIndex& i) {
                     w.write_u1(i.opcode);
                     w.write_u1(i.index);
                   },
                   [&w](const insn::ConstantPoolIndex1& i) {
                     w.write_u1(i.opcode);
                     w.write_u1(i.index);
                   },
                   [&w](const insn::ConstantPoolIndexWide& i) {
                     w.write_u1(i.opcode);
                     w.write_u2(i.index.get());
                   },
                   [&w](const insn::Byte& i) {
                     w.write_u1(i.opcode);
                     // The signed value keeps its low 8 bits, so -1 becomes 0xFF.
                     w.write_u1(static_cast<std::uint8_t>(i.value));
                   },
                   [&w](const insn::Short& i) {
                     w.write_u1(i.opcode);
                     w.write_u2(static_cast<std::uint16_t>(i.value));
                   },
                   [&w](const insn::Branch& i) {
                     w.write_u1(i.opcode);
                     // Only the low 16 bits of the offset are written, so -2 becomes 0xFFFE.
                     w.write_u2(static_cast<std::uint16_t>(i.branch_offset));
                   },
                   [&w](const insn::BranchWide& i) {
                     w.write_u1(i.opcode);
                     write_i4(w, i.branch_offset);
                   },
                   [&w](const insn::IInc& i) {
                     w.write_u1(raw::kOpIInc);
                     w.write_u1(i.index);
                     w.write_u1(static_cast<std::uint8_t>(i.value));
                   },
                   [&w](const insn::InvokeDynamicInsn& i) {
                     w.write_u1(raw::kOpInvokeDynamic);
                     w.write_u2(i.index.get());
                     // The reserved bytes are written as stored, so a round trip keeps them even
                     // when nonzero.
                     w.write_u2(i.reserved);
                   },
                   [&w](const insn::InvokeInterfaceInsn& i) {
                     w.write_u1(raw::kOpInvokeInterface);
                     w.write_u2(i.index.get());
                     w.write_u1(i.count);
                     w.write_u1(i.reserved);
                   },
                   [&w](const insn::NewArrayInsn& i) {
                     w.write_u1(raw::kOpNewArray);
                     w.write_u1(i.atype);
                   },
                   [&w](const insn::MultiANewArray& i) {
                     w.write_u1(raw::kOpMultiANewArray);
                     w.write_u2(i.index.get());
                     w.write_u1(i.dimensions);
                   },
                   [&w](const Box<insn::LookupSwitchInsn>& b) {
                     const insn::LookupSwitchInsn& s = *b;
                     w.write_u1(raw::kOpLookupSwitch);
                     // s.offset is the switch's own position, the base the padding is counted
                     // from.
                     write_padding(w, s.offset);
                     write_i4(w, s.default_offset);
                     // npairs is a u4; a list that long cannot fit in code the writer accepts.
                     w.write_u4(static_cast<std::uint32_t>(s.pairs.size()));
                     for (const auto& pair : s.pairs) {
                       write_i4(w, pair.match_value);
                       write_i4(w, pair.offset);
                     }
                   },
                   [&w](const Box<insn::TableSwitchInsn>& b) {
                     const insn::TableSwitchInsn& s = *b;
                     w.write_u1(raw::kOpTableSwitch);
                     write_padding(w, s.offset);
                     write_i4(w, s.default_offset);
                     write_i4(w, s.low);
                     write_i4(w, s.high);
                     // No count is written; the reader derives it from low and high, so offsets
                     // must hold high - low + 1 entries.
                     for (const std::int32_t offset : s.offsets) write_i4(w, offset);
                   },
                   [&w](const insn::WideInstruction& i) {
                     w.write_u1(raw::kOpWide);
                     w.write_u1(i.opcode);
                     w.write_u2(i.index);
                     // When value is set, a second u2 follows the index.
                     if (i.value) w.write_u2(static_cast<std::uint16_t>(*i.value));
                   },
               },
               instruction);
  }
}

// Sums raw::encoded_length per instruction without writing anything.
std::size_t encoded_code_size(std::span<const raw::Instruction> code) {
  std::size_t size = 0;
  for (const raw::Instruction& instruction : code) size += raw::encoded_length(instruction);
  return size;
}

}  // namespace quorvane::engine
