// Writing class files: the raw record tree back to bytes. Every count and every length is
// recomputed from the records; everything else is written exactly as stored, unresolved and
// unchecked. For a tree the reader produced, the output is the bytes it was read from, except
// for bytes after the class's end and non-zero switch padding (written as zeros). The pool's
// entries and the code arrays that a read tree still offers (raw/README.md) are copied from the
// bytes read, which are what encoding them would give.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "engine/base/bytes.hpp"
#include "engine/base/error.hpp"
#include "engine/raw/attributes.hpp"
#include "engine/raw/info.hpp"
#include "engine/raw/instructions.hpp"

namespace quorvane::engine::classfile {

// The bytes of `class_file`, or the first fault met in file order: a magic other than
// 0xCAFEBABE (InvalidMagic), a constant pool that breaks the slot rules (checked in slot order
// before any entry is written: WriterInvariant, GapSlotNotEmpty, MissingGapSlot), or a
// WriterInvariant of a list too long for its count field, a Utf8 entry longer than 65535
// bytes, a refused attribute. Every error carries offset 0; nothing partial is returned.
Result<ByteVector> write_class(const raw::ClassFile& class_file);

// Appends the u2 count of `attributes` and then each attribute: its stored name index, the
// length of the payload actually written, the payload. `depth` is the nesting level of the
// attributes: 0 in the list of the class, a field or a method, one more in the list of a Code
// attribute or a record component; an attribute deeper than kMaxNestingDepth is refused, and
// annotations share that bound. On failure `w` may hold the bytes of the attributes before the
// failing one.
Result<void> write_attributes(ByteWriter& w, std::span<const raw::AttributeInfo> attributes,
                              std::size_t depth = 0);

// Appends one attribute of a list at nesting level `depth`, as write_attributes does.
Result<void> write_attribute(ByteWriter& w, const raw::AttributeInfo& attribute,
                             std::size_t depth = 0);

// The envelope of one attribute around a payload that `payload(w)` appends: the name index,
// then the payload's length once it is written.
Result<void> patch_attribute_length(ByteWriter& w, std::size_t length_at);
template <class Payload>
Result<void> write_attribute_with(ByteWriter& w, std::uint16_t name_index, Payload&& payload) {
  w.write_u2(name_index);
  const std::size_t length_at = w.size();
  w.write_u4(0);
  QV_TRY(payload(w));
  return patch_attribute_length(w, length_at);
}

// The payload of a Code attribute up to its nested attributes: the limits, the code array (the
// bytes `code` offers, else its instructions encoded) and the exception table.
Result<void> write_code_head(ByteWriter& w, std::uint16_t max_stack, std::uint16_t max_locals,
                             const raw::InstructionList& code,
                             std::span<const raw::ExceptionHandler> exception_table);

// The constant pool's count and entries (the bytes read, while the pool offers them); fails as
// write_class does on a pool that breaks the slot rules, before anything is written. Reserves
// `room_after` more bytes for what follows.
Result<void> write_constant_pool(ByteWriter& w, const raw::ConstantPool& pool,
                                 std::size_t room_after = 0);

// Appends the code bytes of `code`, each instruction as its opcode and its operands as stored.
// Switch padding is zeros, as many as the switch's stored offset calls for, so the bytes are
// right when every stored offset is the instruction's position in the output. Checks nothing.
void write_instructions(ByteWriter& w, std::span<const raw::Instruction> code);

}  // namespace quorvane::engine::classfile
