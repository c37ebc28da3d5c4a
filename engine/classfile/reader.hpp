// Reading class files: the class reader, its attribute reader and the instruction decoder.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/base/bytes.hpp"
#include "engine/base/error.hpp"
#include "engine/base/shared_bytes.hpp"
#include "engine/base/shared_text.hpp"
#include "engine/raw/attribute_kinds.hpp"
#include "engine/raw/attributes.hpp"
#include "engine/raw/info.hpp"
#include "engine/raw/instructions.hpp"
#include "engine/raw/list.hpp"

namespace quorvane::engine::classfile {

// Turns one complete class file into the raw record tree. Syntactic only: it checks the magic
// number, the version window (45 to 55 with any minor; 56 to 69 with minor 0 or 0xFFFF), the
// pool tags, MethodHandle kinds, attribute names and that every known attribute consumes its
// payload exactly; indexes are stored as read and bytes after the last attribute are ignored.
//
// Error offsets: positions in the class file for the class-level structure; relative to an
// attribute's payload for short reads inside it (to the code array for instruction errors); the
// end of the attribute (relative to the enclosing payload when nested) for incomplete payloads
// and unknown tags; the end of the enclosing top-level attribute for a nested attribute whose
// name index is not a Utf8 entry. Attribute lists nest (Code, record components) and element
// values nest; both share one bound, kMaxNestingDepth, beyond which input is refused with
// InvalidAttribute "attribute nesting exceeds 64 levels" (or the annotation readers' "annotation
// nesting exceeds 64 levels") at the end of the attribute that goes too deep.
//
// The reader is consumed by read_class. The tree keeps one copy of the input (or shares the
// caller's buffer, given as one), shared by the parts that refer to it (code arrays and
// StackMapTables decoded on first use, the pool's bytes that the writer copies through); Utf8
// bytes, the payloads that records keep and attribute names of unknown attributes (once per name)
// are copied out of it. The tree's raw::Lists come from one arena per read (engine/raw/README.md).
class ClassReader {
 public:
  explicit ClassReader(Bytes input) : in_(input) {}
  // Reads `input` (not null) in place: the tree shares it instead of copying it.
  explicit ClassReader(std::shared_ptr<const ByteVector> input)
      : in_(*input), source_(std::move(input)) {}

  // The class file, or the first error met.
  Result<raw::ClassFile> read_class() &&;

 private:
  friend struct AttributePayload;  // the payload readers of attribute_codec.cpp

  // The attribute at the current position of a class, field or method attribute list.
  Result<void> read_attribute(raw::AttributeInfo& out);
  // The nested path returns false on failure and leaves the error in error_, so that its frames
  // hold no error values and each nesting level costs little stack.
  //
  // An attribute nested at `payload`'s position (inside Code or a record component); `depth`
  // is its nesting level, 1 for an attribute in a top-level attribute.
  bool read_attribute_from_payload(ByteReader& payload, std::size_t depth, raw::AttributeInfo& out);
  // A u2 count, then that many attributes nested in the payload `r` walks, each at `depth`.
  bool read_nested_attributes(ByteReader& r, std::size_t depth, raw::List<raw::AttributeInfo>& out);
  // An attribute's name: the variant of AttributeInfo it reads into, and for an Unknown one
  // its decoded text.
  struct AttributeName {
    std::size_t variant = 0;
    SharedText text;
  };
  // The name of the Utf8 entry at `name_index`; an index that is not a Utf8 entry fails at
  // `slot_error_offset`.
  [[gnu::noinline]] bool attribute_name(std::uint16_t name_index, std::size_t slot_error_offset,
                                        AttributeName& out);
  // Reads the typed attribute for `name` from `payload`, which it must consume exactly, into
  // `out`. `error_offset` is the end of the attribute in the buffer that holds it; depth 0 is
  // a class, field or method attribute.
  bool parse_attribute_payload(std::uint16_t name_index, std::uint32_t attribute_length,
                               AttributeName& name, Bytes payload, std::size_t error_offset,
                               std::size_t depth, raw::AttributeInfo& out);
  [[gnu::cold, gnu::noinline]] bool fail(EngineError error);
  [[gnu::cold, gnu::noinline]] bool fail_short(const ByteReader& r, std::size_t needed);
  [[gnu::cold, gnu::noinline]] bool fail_too_deep(std::size_t error_offset);
  [[gnu::cold, gnu::noinline]] bool fail_left_over(std::size_t error_offset, std::size_t depth);

  Result<void> read_constant_pool();
  template <class Member>
  Result<raw::List<Member>> read_members();
  Result<raw::List<raw::AttributeInfo>> read_attributes();

  std::vector<raw::StoredSlot> pool_;
  SharedBytes pool_bytes_;  // the entries' bytes, for a pool the writer may copy through
  // Attribute names that are not spelt as a known one, by name index, decoded on first use.
  struct DecodedName {
    bool decoded = false;
    std::uint8_t variant = raw::kUnknownAttributeIndex;
    SharedText text;  // the name of an Unknown attribute
  };
  std::vector<DecodedName> decoded_names_;
  // The known names last met, by name index modulo 16: a class names the same few attributes
  // over and over, and the pool does not change while it is read.
  struct KnownName {
    std::uint16_t name_index = 0;  // 0 for none: slot 0 is never a Utf8 entry
    std::uint8_t variant = 0;
  };
  std::array<KnownName, 16> known_names_{};
  EngineError error_;  // the first error of the nested path
  ByteReader in_;
  std::shared_ptr<const ByteVector> source_;  // the input the tree keeps (null until copied)
};

// The same as ClassReader(input).read_class().
Result<raw::ClassFile> read_class(Bytes input);
// The same, with no copy of the input, which the tree shares with the caller.
Result<raw::ClassFile> read_class(std::shared_ptr<const ByteVector> input);

// Decodes one method's code array into its instructions, in code order, each with its offset
// from the start of `code`. Fails with the first malformed instruction; error offsets are
// relative to `code` (0 for an invalid opcode). Checks operand shapes only: branch targets,
// pool indexes, local slots and lookupswitch key order are not examined.
Result<std::vector<raw::Instruction>> parse_instructions(Bytes code);

// What validating a code array without decoding it tells: parse_instructions would succeed
// with `count` instructions (and fail with the same error where this fails).
struct CodeScan {
  std::size_t count = 0;
  bool padding_not_zero = false;  // a switch's padding holds a byte other than zero
};
Result<CodeScan> scan_instructions(Bytes code);

// The decoder of the lists the reader leaves to decode on first use: parse_instructions of a
// code array that scan_instructions accepted.
void decode_scanned_instructions(Bytes code, std::vector<raw::Instruction>& out);

}  // namespace quorvane::engine::classfile
