// FieldInfo, MethodInfo, CodeAttr, ExceptionInfo, InsnInfo and MatchOffsetPair: read-only views
// of copies of the member, code and instruction records.
#include <fmt/format.h>

#include <cstdint>
#include <optional>
#include <variant>

#include "engine/overloaded.hpp"
#include "python/binding/class.hpp"
#include "python/bridge.hpp"
#include "python/raw_api.hpp"

namespace quorvane::py {

namespace raw = engine::raw;
namespace insn = engine::raw::insn;
using binding::ClassBuilder;
using binding::Owned;
using binding::Result;
using engine::Overloaded;

namespace {

// ---------------------------------------------------------------------------------------------
// FieldInfo and MethodInfo: the same getters over records of the same shape.

template <class T>
Result<Owned> member_attributes(const T& self) {
  // Fields and methods share the attribute conversion used elsewhere.
  return attributes_to_list(self.record.attributes);
}

// The enum class name is a template argument, so one function serves both FieldInfo and
// MethodInfo.
template <class T, const char* FlagClass>
Result<Owned> member_access_flags(const T& self) {
  return python_enum(kConstantsModule, FlagClass, self.record.access_flags);
}

// A const char* template argument needs an object with static storage, which these namespace-scope
// arrays give; a string literal cannot be used directly.
constexpr char kFieldAccessFlag[] = "FieldAccessFlag";
constexpr char kMethodAccessFlag[] = "MethodAccessFlag";

template <class T, const char* FlagClass>
void define_member(ClassBuilder<T>& c) {
  // The getters read the record directly; attributes_count is the size of the attribute vector.
  c.template getter<"access_flags", &member_access_flags<T, FlagClass>>()
      .template getter<"name_index", [](const T& s) { return s.record.name_index; }>()
      .template getter<"descriptor_index", [](const T& s) { return s.record.descriptor_index; }>()
      .template getter<"attributes_count", [](const T& s) { return s.record.attributes.size(); }>()
      .template getter<"attributes", &member_attributes<T>>();
}

// ---------------------------------------------------------------------------------------------
// CodeAttr.

Result<Owned> code_instructions(const PyCodeAttr& self) {
  // Each instruction becomes a new InsnInfo object on every access to the getter.
  return binding::to_list(self.record.code, [](const raw::Instruction& instruction) {
    return binding::make_instance(PyInsnInfo{instruction});
  });
}

Result<Owned> code_exception_table(const PyCodeAttr& self) {
  // Each handler becomes a new ExceptionInfo, in table order.
  return binding::to_list(self.record.exception_table, [](const raw::ExceptionHandler& handler) {
    return binding::make_instance(PyExceptionInfo{handler});
  });
}

Result<Owned> code_attributes(const PyCodeAttr& self) {
  // The code attribute's own nested attributes use the same conversion as members.
  return attributes_to_list(self.record.attributes);
}

// ---------------------------------------------------------------------------------------------
// InsnInfo: each operand getter gives None for the forms without that operand.

using Operand = std::optional<std::int64_t>;

// The instruction's type number: the opcode, or 0xC4 plus the widened opcode for `wide`.
std::uint32_t type_number(const raw::Instruction& instruction) {
  // For a wide instruction the widened opcode is added to 0xC4: a widened opcode 0x15 gives 0xD9.
  if (const auto* wide = std::get_if<insn::WideInstruction>(&instruction)) {
    return std::uint32_t{0xC4} + wide->opcode;
  }
  // Any other instruction gives its plain opcode.
  return instruction.opcode();
}

Result<Owned> insn_type(const PyInsnInfo& self) {
  // The type number becomes the InsnInfoType enum; a number the enum does not know fails here.
  return python_enum(kClassfileModule, "InsnInfoType", type_number(self.record));
}

Operand insn_index(const PyInsnInfo& self) {
  // Exact-type overloads are preferred over the generic fallback, so only forms listed here give
  // an index. Wide constant-pool indices are unwrapped through .value.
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
      self.record);
}

Operand insn_value(const PyInsnInfo& self) {
  // value covers byte and short pushes, the iinc increment and the widened form's value; every
  // other form gives None.
  return std::visit(Overloaded{
                        [](const insn::Byte& i) -> Operand { return i.value; },
                        [](const insn::Short& i) -> Operand { return i.value; },
                        [](const insn::IInc& i) -> Operand { return i.value; },
                        [](const insn::WideInstruction& i) -> Operand { return i.value; },
                        [](const auto&) -> Operand { return std::nullopt; },
                    },
                    self.record);
}

Operand insn_branch_offset(const PyInsnInfo& self) {
  // Narrow and wide branches both give their offset as a 64-bit integer.
  if (const auto* i = std::get_if<insn::Branch>(&self.record)) return i->branch_offset;
  if (const auto* i = std::get_if<insn::BranchWide>(&self.record)) return i->branch_offset;
  return std::nullopt;
}

Operand insn_count(const PyInsnInfo& self) {
  // count exists only for invokeinterface.
  if (const auto* i = std::get_if<insn::InvokeInterfaceInsn>(&self.record)) return i->count;
  return std::nullopt;
}

Operand insn_reserved(const PyInsnInfo& self) {
  // reserved exists for invokedynamic and invokeinterface; every other form gives None.
  if (const auto* i = std::get_if<insn::InvokeDynamicInsn>(&self.record)) return i->reserved;
  if (const auto* i = std::get_if<insn::InvokeInterfaceInsn>(&self.record)) return i->reserved;
  return std::nullopt;
}

Result<Owned> insn_atype(const PyInsnInfo& self) {
  // atype becomes the ArrayType enum, which can fail, hence the Result return.
  if (const auto* i = std::get_if<insn::NewArrayInsn>(&self.record)) {
    return python_enum(kClassfileModule, "ArrayType", i->atype);
  }
  return binding::none();
}

Operand insn_dimensions(const PyInsnInfo& self) {
  if (const auto* i = std::get_if<insn::MultiANewArray>(&self.record)) return i->dimensions;
  return std::nullopt;
}

const insn::LookupSwitchInsn* lookup_switch(const PyInsnInfo& self) {
  // Switch instructions are held boxed in the variant; the helper unwraps them and gives null for
  // every other form.
  const auto* boxed = std::get_if<raw::Box<insn::LookupSwitchInsn>>(&self.record);
  return boxed != nullptr ? &boxed->get() : nullptr;
}

const insn::TableSwitchInsn* table_switch(const PyInsnInfo& self) {
  const auto* boxed = std::get_if<raw::Box<insn::TableSwitchInsn>>(&self.record);
  return boxed != nullptr ? &boxed->get() : nullptr;
}

Operand insn_default(const PyInsnInfo& self) {
  // Both switch kinds have a default offset; the lookupswitch is checked first.
  if (const auto* i = lookup_switch(self)) return i->default_offset;
  if (const auto* i = table_switch(self)) return i->default_offset;
  return std::nullopt;
}

Operand insn_npairs(const PyInsnInfo& self) {
  // npairs is computed from the stored pairs, not stored on its own.
  if (const auto* i = lookup_switch(self)) return static_cast<std::int64_t>(i->pairs.size());
  return std::nullopt;
}

Result<Owned> insn_pairs(const PyInsnInfo& self) {
  // For any form but lookupswitch the result is None, not an empty list.
  const auto* lookup = lookup_switch(self);
  if (lookup == nullptr) return binding::none();
  // Each pair becomes a MatchOffsetPair object in stored order.
  return binding::to_list(lookup->pairs, [](const insn::MatchOffsetPair& pair) {
    return binding::make_instance(PyMatchOffsetPair{pair});
  });
}

Operand insn_low(const PyInsnInfo& self) {
  // low and high come only from tableswitch.
  if (const auto* i = table_switch(self)) return i->low;
  return std::nullopt;
}

Operand insn_high(const PyInsnInfo& self) {
  if (const auto* i = table_switch(self)) return i->high;
  return std::nullopt;
}

Result<Owned> insn_offsets(const PyInsnInfo& self) {
  const auto* table = table_switch(self);
  // For any form but tableswitch the result is None, not an empty list.
  if (table == nullptr) return binding::none();
  return binding::to_list(table->offsets, [](std::int32_t offset) { return binding::to_python(offset); });
}

}  // namespace

void PyFieldInfo::define(ClassBuilder<PyFieldInfo>& c) {
  // Fields and methods differ only in the enum class their access flags use.
  define_member<PyFieldInfo, kFieldAccessFlag>(c);
}

void PyMethodInfo::define(ClassBuilder<PyMethodInfo>& c) {
  define_member<PyMethodInfo, kMethodAccessFlag>(c);
}

void PyCodeAttr::define(ClassBuilder<PyCodeAttr>& c) {
  // The constant-pool index is unwrapped to a plain integer; max_stacks is a second name for
  // max_stack.
  c.getter<"attribute_name_index",
           [](const PyCodeAttr& s) { return s.record.attribute_name_index.value; }>()
      .getter<"attribute_length", [](const PyCodeAttr& s) { return s.record.attribute_length; }>()
      .getter<"max_stack", [](const PyCodeAttr& s) { return s.record.max_stack; }>()
      .getter<"max_stacks", [](const PyCodeAttr& s) { return s.record.max_stack; }>()
      .getter<"max_locals", [](const PyCodeAttr& s) { return s.record.max_locals; }>()
      .getter<"code_length", [](const PyCodeAttr& s) { return s.record.code_length; }>()
      .getter<"code", &code_instructions>()
      .getter<"exception_table_length",
              [](const PyCodeAttr& s) { return s.record.exception_table.size(); }>()
      .getter<"exception_table", &code_exception_table>()
      .getter<"attributes_count", [](const PyCodeAttr& s) { return s.record.attributes.size(); }>()
      .getter<"attributes", &code_attributes>();
}

void PyExceptionInfo::define(ClassBuilder<PyExceptionInfo>& c) {
  c.getter<"start_pc", [](const PyExceptionInfo& s) { return s.record.start_pc; }>()
      .getter<"end_pc", [](const PyExceptionInfo& s) { return s.record.end_pc; }>()
      .getter<"handler_pc", [](const PyExceptionInfo& s) { return s.record.handler_pc; }>()
      .getter<"catch_type", [](const PyExceptionInfo& s) { return s.record.catch_type.value; }>();
}

void PyMatchOffsetPair::define(ClassBuilder<PyMatchOffsetPair>& c) {
  // The Python name match reads the record's match_value.
  c.getter<"match", [](const PyMatchOffsetPair& s) { return s.record.match_value; }>()
      .getter<"offset", [](const PyMatchOffsetPair& s) { return s.record.offset; }>();
}

void PyInsnInfo::define(ClassBuilder<PyInsnInfo>& c) {
  // Every operand getter is defined on every instruction and gives None when that form lacks the
  // operand.
  c.getter<"type", &insn_type>()
      .getter<"bytecode_offset", [](const PyInsnInfo& s) { return s.record.offset(); }>()
      .getter<"opcode", [](const PyInsnInfo& s) { return s.record.opcode(); }>()
      .getter<"index", &insn_index>()
      .getter<"value", &insn_value>()
      .getter<"branch_offset", &insn_branch_offset>()
      .getter<"count", &insn_count>()
      .getter<"reserved", &insn_reserved>()
      .getter<"atype", &insn_atype>()
      .getter<"dimensions", &insn_dimensions>()
      .getter<"default", &insn_default>()
      .getter<"npairs", &insn_npairs>()
      .getter<"pairs", &insn_pairs>()
      .getter<"low", &insn_low>()
      .getter<"high", &insn_high>()
      .getter<"offsets", &insn_offsets>()
      .repr<[](const PyInsnInfo& s) {
        // The repr shows type_number, which for a wide instruction combines both opcodes, next to
        // the record's own opcode.
        return fmt::format("InsnInfo(type={}, bytecode_offset={}, opcode=0x{:02x})",
                           type_number(s.record), s.record.offset(), s.record.opcode());
      }>();
}

}  // namespace quorvane::py
