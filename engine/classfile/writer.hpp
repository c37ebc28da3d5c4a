// Writing class files: the raw record tree back to bytes. Every count and every length is
// recomputed from the records; everything else is written exactly as stored, unresolved and
// unchecked. For a tree the reader produced, the output is the bytes it was read from, except
// for bytes after the class's end and non-zero switch padding (written as zeros). The pool's
// entries and the code arrays that a read tree still offers (raw/README.md) are copied from the
// bytes read, which are what encoding them would give.
#pragma once

#include <cstddef>
#include <span>

#include "engine/base/bytes.hpp"
#include "engine/base/error.hpp"
#include "engine/raw/attributes.hpp"
#include "engine/raw/info.hpp"
#include "engine/raw/instructions.hpp"

namespace quorvane::engine {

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

// Appends the code bytes of `code`, each instruction as its opcode and its operands as stored.
// Switch padding is zeros, as many as the switch's stored offset calls for, so the bytes are
// right when every stored offset is the instruction's position in the output. Checks nothing.
void write_instructions(ByteWriter& w, std::span<const raw::Instruction> code);

}  // namespace quorvane::engine
