// Decoded JVM instructions: sixteen operand shapes, each with the bytecode offset
// of the instruction's first byte. Operands stay as encoded: pool indexes, local slots and
// signed relative branch offsets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "engine/base/bytes.hpp"
#include "engine/base/constants.hpp"
#include "engine/base/debug.hpp"
#include "engine/base/indexes.hpp"
#include "engine/base/shared_bytes.hpp"
#include "engine/raw/box.hpp"
#include "engine/raw/lazy_list.hpp"
#include "engine/raw/opcodes.hpp"

namespace quorvane::engine::raw {

// The alternatives of Instruction, in variant order. The first eight shapes store their
// opcode; the others imply it (Instruction::opcode()).
namespace insn {

struct Simple {
  std::uint8_t opcode = 0;
  std::uint32_t offset = 0;
  bool operator==(const Simple&) const = default;
};
struct LocalIndex {
  std::uint8_t opcode = 0;
  std::uint32_t offset = 0;
  std::uint8_t index = 0;  // local-variable slot
  bool operator==(const LocalIndex&) const = default;
};
struct ConstantPoolIndex1 {
  std::uint8_t opcode = 0;
  std::uint32_t offset = 0;
  std::uint8_t index = 0;  // the one-byte pool index of ldc
  bool operator==(const ConstantPoolIndex1&) const = default;
};
struct ConstantPoolIndexWide {
  std::uint8_t opcode = 0;
  std::uint32_t offset = 0;
  CpIndex index{};
  bool operator==(const ConstantPoolIndexWide&) const = default;
};
struct Byte {
  std::uint8_t opcode = 0;
  std::uint32_t offset = 0;
  std::int8_t value = 0;
  bool operator==(const Byte&) const = default;
};
struct Short {
  std::uint8_t opcode = 0;
  std::uint32_t offset = 0;
  std::int16_t value = 0;
  bool operator==(const Short&) const = default;
};
struct Branch {
  std::uint8_t opcode = 0;
  std::uint32_t offset = 0;
  std::int16_t branch_offset = 0;
  bool operator==(const Branch&) const = default;
};
struct BranchWide {
  std::uint8_t opcode = 0;
  std::uint32_t offset = 0;
  std::int32_t branch_offset = 0;
  bool operator==(const BranchWide&) const = default;
};
struct IInc {
  std::uint32_t offset = 0;
  std::uint8_t index = 0;  // local-variable slot
  std::int8_t value = 0;
  bool operator==(const IInc&) const = default;
};
struct InvokeDynamicInsn {
  std::uint32_t offset = 0;
  CpIndex index{};
  std::uint16_t reserved = 0;
  bool operator==(const InvokeDynamicInsn&) const = default;
};
struct InvokeInterfaceInsn {
  std::uint32_t offset = 0;
  CpIndex index{};
  std::uint8_t count = 0;  // as encoded, not derived from the descriptor
  std::uint8_t reserved = 0;
  bool operator==(const InvokeInterfaceInsn&) const = default;
};
// `atype` is the operand byte as given, so that the writer writes back whatever it holds;
// array_type() is its NewArrayType view (nullopt outside 4..11).
struct NewArrayInsn {
  std::uint32_t offset = 0;
  std::uint8_t atype = 0;
  std::optional<NewArrayType> array_type() const { return new_array_type_from_byte(atype); }
  bool operator==(const NewArrayInsn&) const = default;
};
struct MultiANewArray {
  std::uint32_t offset = 0;
  ClassIndex index{};
  std::uint8_t dimensions = 0;
  bool operator==(const MultiANewArray&) const = default;
};
struct MatchOffsetPair {
  std::int32_t match_value = 0;
  std::int32_t offset = 0;  // the jump offset for match_value
  bool operator==(const MatchOffsetPair&) const = default;
};
struct LookupSwitchInsn {
  std::uint32_t offset = 0;
  std::int32_t default_offset = 0;
  std::vector<MatchOffsetPair> pairs{};
  bool operator==(const LookupSwitchInsn&) const = default;
};
struct TableSwitchInsn {
  std::uint32_t offset = 0;
  std::int32_t default_offset = 0;
  std::int32_t low = 0;
  std::int32_t high = 0;
  std::vector<std::int32_t> offsets{};
  bool operator==(const TableSwitchInsn&) const = default;
};
// `opcode` is the widened opcode (the byte after the 0xC4 prefix); `value` is present for a
// widened iinc only.
struct WideInstruction {
  std::uint32_t offset = 0;
  std::uint8_t opcode = 0;
  std::uint16_t index = 0;
  std::optional<std::int16_t> value{};
  bool operator==(const WideInstruction&) const = default;
};

}  // namespace insn

// The two switches are rare and carry a list; they are boxed so that an Instruction stays
// 24 bytes instead of 48. A Box<T> is built implicitly from a T and copies deeply.
using InstructionVariant =
    std::variant<insn::Simple, insn::LocalIndex, insn::ConstantPoolIndex1,
                 insn::ConstantPoolIndexWide, insn::Byte, insn::Short, insn::Branch,
                 insn::BranchWide, insn::IInc, insn::InvokeDynamicInsn, insn::InvokeInterfaceInsn,
                 insn::NewArrayInsn, insn::MultiANewArray, Box<insn::LookupSwitchInsn>,
                 Box<insn::TableSwitchInsn>, insn::WideInstruction>;

// One decoded instruction. A std::variant (get, get_if, visit, holds_alternative apply);
// the variant index is the InsnShape.
struct Instruction : InstructionVariant {
  using InstructionVariant::InstructionVariant;
  using InstructionVariant::operator=;

  InsnShape shape() const { return static_cast<InsnShape>(index()); }
  // The opcode byte: the stored one for the shapes Simple to BranchWide, else the shape's own
  // (0xC4 for Wide, the prefix, not the widened opcode).
  std::uint8_t opcode() const;
  // The position of the instruction's first byte in the code array.
  std::uint32_t offset() const;
  void set_offset(std::uint32_t offset);

  // Same shape and every field equal, offset included.
  bool operator==(const Instruction&) const = default;
};

static_assert(sizeof(Instruction) <= 24, "an Instruction should stay compact");
static_assert(std::variant_size_v<InstructionVariant> ==
              static_cast<std::size_t>(InsnShape::Invalid));

// The number of bytes the writer encodes for the instruction, opcode and switch padding
// (computed from its stored offset) included.
std::size_t encoded_length(const Instruction& insn);

// The instructions of a Code attribute. A list the reader made holds the code array it
// validated (see lazy_list.hpp).
using InstructionList = LazyList<Instruction>;

}  // namespace quorvane::engine::raw
