/*
 * Implements the Instruction members that depend on the shape, and the byte length the writer
 * encodes. opcode() returns the stored opcode, or the one its shape implies for shapes that store
 * none. offset() and set_offset() reach the offset through the boxes of the two switches.
 * encoded_length() measures the switches and the wide form, and takes a fixed length per shape for
 * all the others.
 */
#include "engine/raw/instructions.hpp"

#include <utility>

#include "engine/base/overloaded.hpp"

namespace quorvane::engine::raw {

std::uint8_t Instruction::opcode() const {
  // Overloaded picks an exact-type lambda when there is one. The generic lambda catches only the
  // remaining shapes, whose structs have an opcode field.
  return std::visit(Overloaded{
                        [](const insn::IInc&) { return kOpIInc; },
                        [](const insn::InvokeDynamicInsn&) { return kOpInvokeDynamic; },
                        [](const insn::InvokeInterfaceInsn&) { return kOpInvokeInterface; },
                        [](const insn::NewArrayInsn&) { return kOpNewArray; },
                        [](const insn::MultiANewArray&) { return kOpMultiANewArray; },
                        [](const Box<insn::LookupSwitchInsn>&) { return kOpLookupSwitch; },
                        [](const Box<insn::TableSwitchInsn>&) { return kOpTableSwitch; },
                        [](const insn::WideInstruction&) { return kOpWide; },
                        [](const auto& i) -> std::uint8_t { return i.opcode; },
                    },
                    *this);
}

std::uint32_t Instruction::offset() const {
  // The two switches are boxed, so their offset is reached through the Box; every other shape has
  // the offset field directly.
  return std::visit(Overloaded{
                        [](const Box<insn::LookupSwitchInsn>& b) { return b->offset; },
                        [](const Box<insn::TableSwitchInsn>& b) { return b->offset; },
                        [](const auto& i) { return i.offset; },
                    },
                    *this);
}

void Instruction::set_offset(std::uint32_t offset) {
  std::visit(Overloaded{
                 [offset](Box<insn::LookupSwitchInsn>& b) { b->offset = offset; },
                 [offset](Box<insn::TableSwitchInsn>& b) { b->offset = offset; },
                 [offset](auto& i) { i.offset = offset; },
             },
             *this);
}

std::size_t encoded_length(const Instruction& insn) {
  switch (insn.shape()) {
    case InsnShape::LookupSwitch: {
      const auto& s = *std::get<Box<insn::LookupSwitchInsn>>(insn);
      // A switch's length depends on where it sits, because its padding is computed from the
      // stored offset. An offset that is stale after code moves gives a wrong length.
      return lookupswitch_length(s.offset, s.pairs.size());
    }
    case InsnShape::TableSwitch: {
      const auto& s = *std::get<Box<insn::TableSwitchInsn>>(insn);
      return tableswitch_length(s.offset, s.offsets.size());
    }
    case InsnShape::Wide:
      // A widened iinc is 6 bytes: the prefix, the opcode, a two-byte index and a two-byte value.
      // Every other widened opcode is 4 bytes, with no value.
      return std::get<insn::WideInstruction>(insn).value ? 6 : 4;
    default:
      // Every remaining shape has a length set by its shape alone.
      return fixed_encoded_length(insn.shape());
  }
}

}  // namespace quorvane::engine::raw
