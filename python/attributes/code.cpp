/*
 * Implements the InsnInfo getters declared in the header. Each getter takes one instruction
 * variant and reads a single operand. When the held alternative lacks that operand, it returns an
 * empty optional or binding::none(), which Python sees as None. Dispatch uses std::get_if, or
 * std::visit with Overloaded and a generic catch-all lambda, so any alternative not listed falls
 * through to None. Switch instructions are held boxed, so two local helpers unwrap the Box before
 * the switch getters read their fields. pairs also needs the owning snapshot, so each pair object
 * it creates shares that owner's tree.
 */
#include "python/attributes/code.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <optional>
#include <variant>

#include "engine/base/overloaded.hpp"
#include "python/binding/class.hpp"
#include "python/common/bridge.hpp"

namespace quorvane::py::attributes::insn_getters {

namespace insn = engine::raw::insn;
using binding::Owned;
using binding::Result;
using engine::Overloaded;

std::uint32_t type_number(const Instruction& instruction) {
  // A wide instruction's number is kOpWide plus the widened opcode, so it stays apart from the
  // plain opcodes. The conversion to std::uint32_t comes before the addition, so the sum is
  // computed in 32 bits. With the header's 0xC4 and an inner opcode of 0x15, the result is 0xD9.
  if (const auto* wide = std::get_if<insn::WideInstruction>(&instruction)) {
    return std::uint32_t{engine::raw::kOpWide} + wide->opcode;
  }
  return instruction.opcode();
}

Result<Owned> type(const Instruction& instruction) {
  // The enum member comes from type_number rather than opcode(), so each wide form maps to its own
  // InsnInfoType member.
  return python_enum(kClassfileModule, "InsnInfoType", type_number(instruction));
}

Operand index(const Instruction& instruction) {
  // Wide-index alternatives store a wrapper, and the lambda unwraps its .value. IInc and
  // WideInstruction report both an index here and a value in value().
  return std::visit(
      Overloaded{
          [](const insn::LocalIndex& i) -> Operand { return i.index; },
          [](const insn::ConstantPoolIndex1& i) -> Operand { return i.index; },
          [](const insn::ConstantPoolIndexWide& i) -> Operand { return i.index.value; },
          [](const insn::IInc& i) -> Operand { return i.index; },
          [](const insn::InvokeDynamicInsn& i) -> Operand { return i.index.value; },
          [](const insn::InvokeInterfaceInsn& i) -> Operand { return i.index.value; },
          [](const insn::MultiANewArray& i) -> Operand { return i.index.value; },
          [](const insn::WideInstruction& i) -> Operand { return i.index; },
          [](const auto&) -> Operand { return std::nullopt; },
      },
      instruction);
}

Operand value(const Instruction& instruction) {
  // Only the listed immediate-carrying forms report a value. Branches, switches and index-only
  // forms give None.
  return std::visit(Overloaded{
                        [](const insn::Byte& i) -> Operand { return i.value; },
                        [](const insn::Short& i) -> Operand { return i.value; },
                        [](const insn::IInc& i) -> Operand { return i.value; },
                        [](const insn::WideInstruction& i) -> Operand { return i.value; },
                        [](const auto&) -> Operand { return std::nullopt; },
                    },
                    instruction);
}

Operand branch_offset(const Instruction& instruction) {
  // The short and wide branch forms share one branch_offset attribute.
  if (const auto* i = std::get_if<insn::Branch>(&instruction)) return i->branch_offset;
  if (const auto* i = std::get_if<insn::BranchWide>(&instruction)) return i->branch_offset;
  return std::nullopt;
}

Operand count(const Instruction& instruction) {
  if (const auto* i = std::get_if<insn::InvokeInterfaceInsn>(&instruction)) return i->count;
  return std::nullopt;
}

Operand reserved(const Instruction& instruction) {
  // Both invoke forms expose their reserved operand bytes under the same name.
  if (const auto* i = std::get_if<insn::InvokeDynamicInsn>(&instruction)) return i->reserved;
  if (const auto* i = std::get_if<insn::InvokeInterfaceInsn>(&instruction)) return i->reserved;
  return std::nullopt;
}

Result<Owned> atype(const Instruction& instruction) {
  // This returns an ArrayType enum member rather than a plain int, which is why the result is a
  // Result and not an Operand.
  if (const auto* i = std::get_if<insn::NewArrayInsn>(&instruction)) {
    return python_enum(kClassfileModule, "ArrayType", i->atype);
  }
  return binding::none();
}

Operand dimensions(const Instruction& instruction) {
  if (const auto* i = std::get_if<insn::MultiANewArray>(&instruction)) return i->dimensions;
  return std::nullopt;
}

namespace {

const insn::LookupSwitchInsn* lookup_switch(const Instruction& instruction) {
  // The switch records sit inside a Box in the variant, so get_if must name the Box type. The
  // returned pointer points into `instruction` and is valid only while it lives.
  const auto* boxed = std::get_if<engine::raw::Box<insn::LookupSwitchInsn>>(&instruction);
  return boxed != nullptr ? &boxed->get() : nullptr;
}

const insn::TableSwitchInsn* table_switch(const Instruction& instruction) {
  const auto* boxed = std::get_if<engine::raw::Box<insn::TableSwitchInsn>>(&instruction);
  return boxed != nullptr ? &boxed->get() : nullptr;
}

}  // namespace

Operand default_offset(const Instruction& instruction) {
  // Both switch forms share the default offset, which Python sees as "default".
  if (const auto* i = lookup_switch(instruction)) return i->default_offset;
  if (const auto* i = table_switch(instruction)) return i->default_offset;
  return std::nullopt;
}

Operand npairs(const Instruction& instruction) {
  // The count comes from pairs.size() rather than a stored field, so it always equals the length
  // of the list that pairs() returns.
  if (const auto* i = lookup_switch(instruction)) return static_cast<std::int64_t>(i->pairs.size());
  return std::nullopt;
}

Result<Owned> pairs(const Owner& owner, const Instruction& instruction) {
  const auto* lookup = lookup_switch(instruction);
  if (lookup == nullptr) return binding::none();
  // Each pair becomes a PyMatchOffsetPair snapshot tied to `owner`, unlike offsets(), which yields
  // plain ints.
  return binding::to_list(lookup->pairs, [&owner](const insn::MatchOffsetPair& pair) {
    return make_snapshot<PyMatchOffsetPair>(owner, pair);
  });
}

Operand low(const Instruction& instruction) {
  if (const auto* i = table_switch(instruction)) return i->low;
  return std::nullopt;
}

Operand high(const Instruction& instruction) {
  if (const auto* i = table_switch(instruction)) return i->high;
  return std::nullopt;
}

Result<Owned> offsets(const Instruction& instruction) {
  const auto* table = table_switch(instruction);
  if (table == nullptr) return binding::none();
  // The entries are plain Python ints, so no owner is needed.
  return binding::to_list(table->offsets,
                          [](std::int32_t offset) { return binding::to_python(offset); });
}

std::string repr(const Instruction& instruction) {
  // The type is shown as a decimal number and the opcode as two-digit hex. For wide forms the two
  // can differ.
  return fmt::format("InsnInfo(type={}, bytecode_offset={}, opcode=0x{:02x})",
                     type_number(instruction), instruction.offset(), instruction.opcode());
}

}  // namespace quorvane::py::attributes::insn_getters
