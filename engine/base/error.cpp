/*
 * Turns engine errors into display text and builds the Failure values that carry them. Each kind's
 * text reads its numbers from first and second or appends its message, and EngineError::text adds
 * the byte offset after it.
 */
#include "engine/base/error.hpp"

#include <fmt/format.h>

namespace quorvane::engine {

std::string EngineErrorKind::text() const {
  switch (code) {
    case UnexpectedEnd:
      return fmt::format("unexpected end of input (needed {} bytes, {} remaining)", first, second);
    case InvalidMagic:
      // Both values print as eight zero-padded hex digits, so a found value of 0x1234 reads
      // 0x00001234.
      return fmt::format("invalid magic number 0x{:08x}, requires 0x{:08x}", first, second);
    case InvalidVersion:
      return fmt::format("invalid class file version {}/{}", first, second);
    case InvalidConstantPoolTag:
      return fmt::format("invalid constant-pool tag {}", first);
    case InvalidConstantPoolSlot:
      return fmt::format("invalid constant-pool slot {}", first);
    case GapSlotNotEmpty:
      return fmt::format("constant-pool slot {} must be empty after a long/double entry", first);
    case MissingGapSlot:
      return "constant pool is missing the trailing gap slot for a long/double entry";
    case InvalidOpcode:
      return fmt::format("invalid opcode 0x{:02x}", first);
    case InvalidWideOpcode:
      return fmt::format("invalid wide opcode 0x{:02x}", first);
    case InvalidArrayType:
      return fmt::format("invalid array type tag {}", first);
    case InvalidModifiedUtf8:
      return "invalid modified UTF-8: " + message;
    case InvalidDescriptor:
      return "invalid descriptor: " + message;
    case InvalidSignature:
      return "invalid signature: " + message;
    case InvalidAttribute:
      return "invalid attribute: " + message;
    case InvalidSymbolicModel:
      return "invalid symbolic model: " + message;
    case WriterInvariant:
      return "writer invariant failed: " + message;
  }
  // Reached only for a code outside the enumerators, since each listed case returns.
  return "unknown engine error";
}

std::string EngineError::text() const {
  // For example "invalid class file version 70/0 at byte offset 4".
  return fmt::format("{} at byte offset {}", kind.text(), offset);
}

Failure fail_numeric(EngineErrorKind::Code code, std::size_t offset, std::uint64_t first,
                     std::uint64_t second) {
  // The unused fields are fixed (message empty here, the numbers zero below), so the defaulted
  // equality compares only what each kind carries.
  return Failure(EngineError{EngineErrorKind{code, first, second, {}}, offset});
}

Failure fail_message(EngineErrorKind::Code code, std::size_t offset, std::string message) {
  return Failure(EngineError{EngineErrorKind{code, 0, 0, std::move(message)}, offset});
}

}  // namespace quorvane::engine
