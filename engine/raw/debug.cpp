// The out-of-line debug printers of the raw records.
#include "engine/raw/debug.hpp"

#include <iterator>
#include <variant>

#include "engine/raw/attribute_kinds.hpp"

namespace quorvane::engine::raw {

namespace insn {

// array_type() gives a NewArrayType only for operand bytes 4..11, so a byte such as 3 falls to the
// else branch and prints as its decimal value, and odd operands still show in the text.
void debug_write(std::string& out, const NewArrayInsn& v) {
  using ::quorvane::engine::debug_write;
  out += "NewArrayInsn { offset: ";
  debug_write(out, v.offset);
  out += ", atype: ";
  if (auto t = v.array_type()) {
    debug_write(out, *t);
  } else {
    debug_write(out, v.atype);
  }
  out += " }";
}

}  // namespace insn

namespace {

// Shapes whose alternative is a record: the debug text wraps it as "Variant(Record { .. })".
constexpr const char* kWrappedVariantNames[] = {
    nullptr, nullptr,         nullptr,           "ConstantPoolIndexWide",
    nullptr, nullptr,         "Branch",          nullptr,
    nullptr, "InvokeDynamic", "InvokeInterface", "NewArray",
    nullptr, "LookupSwitch",  "TableSwitch",     "Wide",
};
// Slot i of the table describes variant index i, so this check stops the build when a shape is
// added to or removed from InstructionVariant without the table changing with it.
static_assert(std::size(kWrappedVariantNames) == std::variant_size_v<InstructionVariant>);

}  // namespace

void debug_write(std::string& out, const Instruction& insn) {
  // A null slot, such as index 0 (Simple), prints the record bare; a named slot, such as index 6
  // ("Branch"), writes the name and an opening parenthesis first and the closing one after.
  const char* wrap = kWrappedVariantNames[insn.index()];
  if (wrap) {
    out += wrap;
    out += '(';
  }
  std::visit([&out](const auto& alt) { debug_write(out, alt); }, insn);
  if (wrap) out += ')';
}

void debug_write(std::string& out, const AttributeInfo& attribute) {
  // The prefix is the name attribute_kind gives for the held alternative, so the text reads as
  // that name, then the record's own text in parentheses.
  out += attribute_kind(attribute).name;
  out += '(';
  std::visit([&out](const auto& record) { debug_write(out, record); }, attribute);
  out += ')';
}

}  // namespace quorvane::engine::raw
