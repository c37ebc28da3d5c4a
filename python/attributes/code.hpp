// The raw API's code and instructions: CodeAttr, ExceptionInfo, InsnInfo and MatchOffsetPair,
// each a snapshot of its record in a class's record tree. They stand with the attributes since
// a Code attribute may appear wherever attributes are wrapped, nested ones included.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "engine/raw/attributes.hpp"
#include "engine/raw/instructions.hpp"
#include "python/attributes/wrap_attribute.hpp"
#include "python/binding/error.hpp"
#include "python/binding/owned.hpp"
#include "python/common/snapshot.hpp"

namespace quorvane::py::attributes {

QV_SNAPSHOT_CLASS(PyExceptionInfo, engine::raw::ExceptionHandler,
                  Int<"start_pc", &Record::start_pc>, Int<"end_pc", &Record::end_pc>,
                  Int<"handler_pc", &Record::handler_pc>, Int<"catch_type", &Record::catch_type>);

QV_SNAPSHOT_CLASS(PyMatchOffsetPair, engine::raw::insn::MatchOffsetPair,
                  Custom<"match", [](const Record& r) { return r.match_value; }>,
                  Custom<"offset", [](const Record& r) { return r.offset; }>);

// InsnInfo: each operand getter gives None for the forms without that operand.
namespace insn_getters {

using Operand = std::optional<std::int64_t>;
using engine::raw::Instruction;

// The instruction's type number: the opcode, or 0xC4 plus the widened opcode for `wide`.
std::uint32_t type_number(const Instruction& instruction);

binding::Result<binding::Owned> type(const Instruction& instruction);
Operand index(const Instruction& instruction);
Operand value(const Instruction& instruction);
Operand branch_offset(const Instruction& instruction);
Operand count(const Instruction& instruction);
Operand reserved(const Instruction& instruction);
binding::Result<binding::Owned> atype(const Instruction& instruction);
Operand dimensions(const Instruction& instruction);
Operand default_offset(const Instruction& instruction);
Operand npairs(const Instruction& instruction);
// The match-offset pairs of a lookupswitch, sharing `owner`'s tree; None for other forms.
binding::Result<binding::Owned> pairs(const Owner& owner, const Instruction& instruction);
Operand low(const Instruction& instruction);
Operand high(const Instruction& instruction);
binding::Result<binding::Owned> offsets(const Instruction& instruction);
std::string repr(const Instruction& instruction);

}  // namespace insn_getters

QV_SNAPSHOT_CLASS(
    PyInsnInfo, engine::raw::Instruction, Custom<"type", &insn_getters::type>,
    Int<"bytecode_offset", &Record::offset>, Int<"opcode", &Record::opcode>,
    Custom<"index", &insn_getters::index>, Custom<"value", &insn_getters::value>,
    Custom<"branch_offset", &insn_getters::branch_offset>, Custom<"count", &insn_getters::count>,
    Custom<"reserved", &insn_getters::reserved>, Custom<"atype", &insn_getters::atype>,
    Custom<"dimensions", &insn_getters::dimensions>,
    Custom<"default", &insn_getters::default_offset>, Custom<"npairs", &insn_getters::npairs>,
    Object<"pairs", std::identity{}, &insn_getters::pairs>, Custom<"low", &insn_getters::low>,
    Custom<"high", &insn_getters::high>, Custom<"offsets", &insn_getters::offsets>,
    Repr<[](const Record& r) { return insn_getters::repr(r); }>);

QV_SNAPSHOT_CLASS(PyCodeAttr, engine::raw::CodeAttribute, QV_RAW_ATTRIBUTE_HEADER,
                  Int<"max_stack", &Record::max_stack>, Int<"max_stacks", &Record::max_stack>,
                  Int<"max_locals", &Record::max_locals>, Int<"code_length", &Record::code_length>,
                  Objects<"code", &Record::code, as<PyInsnInfo>>,
                  Count<"exception_table_length", &Record::exception_table>,
                  Objects<"exception_table", &Record::exception_table, as<PyExceptionInfo>>,
                  Count<"attributes_count", &Record::attributes>,
                  Object<"attributes", &Record::attributes, attribute_list>);

}  // namespace quorvane::py::attributes
