// The code list of a method body: labels, code items, exception handlers, debug-table entries
// and switch payloads. Every target and range names a label, never a byte offset.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "engine/model/operands.hpp"
#include "engine/raw/instructions.hpp"

namespace quorvane::engine::model {

// The process-wide label-id counter. Every new label takes the value before the add, so the
// first label of a process has id 1; it is never reset and ids are never reused.
extern std::atomic<std::uint64_t> NEXT_LABEL_ID;

// Draws the next label id (a sequentially consistent fetch-and-add of 1).
std::uint64_t next_label_id();
// Draws `count` consecutive ids at once, as many next_label_id calls would in one thread: the
// first of them.
std::uint64_t take_label_ids(std::uint64_t count);

// A position in a code list. Identity is the id alone: the name takes no part in equality or
// hashing, and a copy keeps the id, so it is the same label.
struct Label {
  std::optional<std::string> name{};
  std::uint64_t id = 0;

  // A new unnamed label (what lifting makes) and a new named one; each takes a fresh id.
  static Label fresh() { return Label{std::nullopt, next_label_id()}; }
  static Label named(std::string name) { return Label{std::move(name), next_label_id()}; }

  friend bool operator==(const Label& a, const Label& b) { return a.id == b.id; }
};

// One entry of a lookupswitch: the match value and where it jumps.
struct LookupSwitchPair {
  std::int32_t match_value = 0;
  Label target{};
  bool operator==(const LookupSwitchPair&) const = default;
};

// lookupswitch 0xab: pairs in file order.
struct LookupSwitchInsn {
  Label default_target{};
  std::vector<LookupSwitchPair> pairs{};
  bool operator==(const LookupSwitchInsn&) const = default;
};

// tableswitch 0xaa: one target per value from low to high, in order.
struct TableSwitchInsn {
  Label default_target{};
  std::int32_t low = 0;
  std::int32_t high = 0;
  std::vector<Label> targets{};
  bool operator==(const TableSwitchInsn&) const = default;
};

// The alternatives of CodeItem, each named after its variant. Label, Raw, Ldc, LookupSwitch
// and TableSwitch are the shared records under their variant name.
namespace item {

using Label = model::Label;
// An instruction kept as decoded, with the offset it was read at (recorded, not used for
// encoding): operand-free instructions other than the load/store shortcuts, bipush, sipush
// and newarray.
using Raw = raw::Instruction;
// getstatic 0xb2, putstatic 0xb3, getfield 0xb4, putfield 0xb5.
struct Field {
  std::string owner{};
  std::string name{};
  std::string descriptor{};
  std::uint8_t opcode = 0;
  bool operator==(const Field&) const = default;
};
// invokevirtual 0xb6, invokespecial 0xb7, invokestatic 0xb8; is_interface when the member
// reference is an InterfaceMethodref.
struct Method {
  std::string owner{};
  std::string name{};
  std::string descriptor{};
  std::uint8_t opcode = 0;
  bool is_interface = false;
  bool operator==(const Method&) const = default;
};
// invokeinterface 0xb9; the count operand is computed when lowering.
struct InterfaceMethod {
  std::string owner{};
  std::string name{};
  std::string descriptor{};
  bool operator==(const InterfaceMethod&) const = default;
};
// new 0xbb, anewarray 0xbd, checkcast 0xc0, instanceof 0xc1. `descriptor` is the name the
// Class entry holds: an internal class name or an array descriptor.
struct Type {
  std::uint8_t opcode = 0;
  std::string descriptor{};
  bool operator==(const Type&) const = default;
};
// A local load or store in its base form (iload 0x15 .. aload 0x19, istore 0x36 .. astore
// 0x3a) or ret 0xa9; never a shortcut or wide form: lowering picks the encoding.
struct Var {
  std::uint8_t opcode = 0;
  std::uint16_t slot = 0;
  bool operator==(const Var&) const = default;
};
// iinc 0x84, narrow or wide.
struct IInc {
  std::uint16_t slot = 0;
  std::int16_t value = 0;
  bool operator==(const IInc&) const = default;
};
// ldc, ldc_w or ldc2_w; lowering picks the form.
using Ldc = LdcInsn;
// invokedynamic 0xba.
struct InvokeDynamic {
  std::uint16_t bootstrap_method_attr_index = 0;
  std::string name{};
  std::string descriptor{};
  bool operator==(const InvokeDynamic&) const = default;
};
// multianewarray 0xc5; `descriptor` is the array class's descriptor.
struct MultiANewArray {
  std::string descriptor{};
  std::uint8_t dimensions = 0;
  bool operator==(const MultiANewArray&) const = default;
};
// A 16-bit-offset branch: 0x99..0xa6, goto 0xa7, jsr 0xa8, ifnull 0xc6, ifnonnull 0xc7.
// goto_w and jsr_w are held as goto and jsr; lowering widens where needed.
struct Branch {
  std::uint8_t opcode = 0;
  Label target{};
  bool operator==(const Branch&) const = default;
};
using LookupSwitch = LookupSwitchInsn;
using TableSwitch = TableSwitchInsn;

}  // namespace item

// The 16-bit tag of each code-item variant: its index in CodeItemVariant.
enum class CodeItemTag : std::uint16_t {
  Label = 0,
  Raw = 1,
  Field = 2,
  Method = 3,
  InterfaceMethod = 4,
  Type = 5,
  Var = 6,
  IInc = 7,
  Ldc = 8,
  InvokeDynamic = 9,
  MultiANewArray = 10,
  Branch = 11,
  LookupSwitch = 12,
  TableSwitch = 13,
};

// The order is fixed: the variant index is the tag.
using CodeItemVariant =
    std::variant<item::Label, item::Raw, item::Field, item::Method, item::InterfaceMethod,
                 item::Type, item::Var, item::IInc, item::Ldc, item::InvokeDynamic,
                 item::MultiANewArray, item::Branch, item::LookupSwitch, item::TableSwitch>;

// One element of a code list. A std::variant (get, get_if, visit, holds_alternative apply).
// Equality: same variant and every field equal, labels by id, a Raw item's offset included.
struct CodeItem : CodeItemVariant {
  using CodeItemVariant::CodeItemVariant;
  using CodeItemVariant::operator=;

  CodeItemTag tag() const { return static_cast<CodeItemTag>(index()); }
  bool is_label() const { return index() == 0; }

  bool operator==(const CodeItem&) const = default;
};

static_assert(std::variant_size_v<CodeItemVariant> == 14);
// Three owned texts bound the common item; switch tables live in their vectors.
static_assert(sizeof(CodeItem) <= 128, "a CodeItem should stay compact");

// The variant's name ("Label", "Raw", ..., "TableSwitch").
std::string_view name_of(CodeItemTag tag);

// Whether an item of kind `tag` may hold `opcode`, read from the opcode table: one whose
// operands have the shape of the instruction it holds (`raw_shape`) for Raw; a field access for
// Field; invokevirtual, invokespecial or invokestatic for Method; a class operand for Type; a
// local load, store or ret in its base form for Var; a 16-bit branch for Branch (or its wide
// form, held narrow). The other kinds store no opcode of their own, so any opcode goes.
constexpr bool item_takes_opcode(CodeItemTag tag, std::uint8_t opcode,
                                 raw::InsnShape raw_shape = raw::InsnShape::Simple) {
  const raw::OpcodeInfo& op = raw::opcode_info(opcode);
  switch (tag) {
    case CodeItemTag::Raw:
      return op.shape == raw_shape;
    case CodeItemTag::Field:
      return op.kind == raw::OpcodeKind::Field;
    case CodeItemTag::Method:
      return op.kind == raw::OpcodeKind::Invoke &&
             op.shape == raw::InsnShape::ConstantPoolIndexWide;
    case CodeItemTag::Type:
      return op.kind == raw::OpcodeKind::Type;
    case CodeItemTag::Var:
      return op.shape == raw::InsnShape::LocalIndex;
    case CodeItemTag::Branch:
      return op.shape == raw::InsnShape::Branch || op.shape == raw::InsnShape::BranchWide;
    default:
      return true;
  }
}

namespace labels_detail {
constexpr int opcodes_taken(CodeItemTag tag) {
  int count = 0;
  for (int op = 0; op < 256; ++op) count += item_takes_opcode(tag, static_cast<std::uint8_t>(op));
  return count;
}
static_assert(opcodes_taken(CodeItemTag::Field) == 4 && opcodes_taken(CodeItemTag::Method) == 3 &&
              opcodes_taken(CodeItemTag::Type) == 4 && opcodes_taken(CodeItemTag::Var) == 11 &&
              opcodes_taken(CodeItemTag::Branch) == 20);
static_assert(!item_takes_opcode(CodeItemTag::Method, raw::kOpInvokeInterface) &&
              !item_takes_opcode(CodeItemTag::Method, raw::kOpInvokeDynamic) &&
              !item_takes_opcode(CodeItemTag::Type, raw::kOpMultiANewArray) &&
              !item_takes_opcode(CodeItemTag::Var, raw::kOpILoad0));
}  // namespace labels_detail

// An exception-table entry: the range [start, end) jumps to handler; an absent catch_type
// catches everything.
struct ExceptionHandler {
  Label start{};
  Label end{};
  Label handler{};
  std::optional<std::string> catch_type{};
  bool operator==(const ExceptionHandler&) const = default;
};

struct LineNumberEntry {
  Label label{};
  std::uint16_t line_number = 0;
  bool operator==(const LineNumberEntry&) const = default;
};

// An entry of either local-variable table; in the type table `descriptor` holds the signature.
struct LocalVariableEntry {
  Label start{};
  Label end{};  // start plus the entry's length
  std::string name{};
  std::string descriptor{};
  std::uint16_t index = 0;
  bool operator==(const LocalVariableEntry&) const = default;
};

}  // namespace quorvane::engine::model

// Labels hash by id, like their equality.
template <>
struct std::hash<quorvane::engine::model::Label> {
  std::size_t operator()(const quorvane::engine::model::Label& label) const noexcept {
    return std::hash<std::uint64_t>{}(label.id);
  }
};
