// The codec's columns of the attribute table: row i of kAttributeCodecs reads and writes the
// payload of alternative i of raw::AttributeInfo, the kind that row i of raw::kAttributeKinds
// names, and hands over the constant-pool indexes it holds, each with what it must name. The
// envelopes around the payloads (name index, length, nesting) are the reader's
// (reader_attributes.cpp) and the writer's (writer.cpp).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/base/bytes.hpp"
#include "engine/base/error.hpp"
#include "engine/base/indexes.hpp"
#include "engine/base/shared_bytes.hpp"
#include "engine/base/shared_text.hpp"
#include "engine/classfile/reader.hpp"
#include "engine/raw/attribute_kinds.hpp"
#include "engine/raw/pool_refs.hpp"

namespace quorvane::engine::classfile {

// What the read function of an attribute's payload works with: `r` walks the payload, which it
// must consume exactly; content errors are reported at `error_offset`, the end of the
// attribute; `depth` is its nesting level, shared with the annotations in it. Code and Record
// nest attributes: their readers return false on failure and leave the error with the class
// reader, so that no error value sits in the frames of the nested path.
struct AttributePayload {
  ClassReader& reader;
  ByteReader& r;
  std::size_t error_offset;
  std::size_t depth;
  const SharedText& name;  // an Unknown attribute's name

  bool u2(std::uint16_t& v) { return r.try_read_u2(v) || reader.fail_short(r, 2); }
  // `bytes`, which lie in the class reader's input, kept alive with the tree.
  SharedBytes keep(Bytes bytes) const { return SharedBytes{reader.source_, bytes}; }
  // A u2 count, then that many attributes one level deeper.
  bool nested(raw::List<raw::AttributeInfo>& out) {
    return reader.read_nested_attributes(r, depth + 1, out);
  }
  // Hands the error of a reader that returns a Result over to the class reader.
  bool done(Result<void>&& result) {
    return result.has_value() || reader.fail(std::move(result).error());
  }
};

// Is shown the constant-pool indexes an attribute holds: its name index with the attribute's
// name, and each index of its payload with what it must name.
class PoolRefSeer {
 public:
  virtual Result<void> name(std::uint16_t index, std::string_view attribute) = 0;
  virtual Result<void> see(std::uint16_t index, const raw::PoolRef& ref) = 0;

 protected:
  ~PoolRefSeer() = default;
};

// Answers, for each constant-pool index an attribute holds, the index it is to hold instead.
class PoolRefMapper {
 public:
  virtual Result<std::uint16_t> name(std::uint16_t index, std::string_view attribute) = 0;
  virtual Result<std::uint16_t> map(std::uint16_t index, const raw::PoolRef& ref) = 0;

 protected:
  ~PoolRefMapper() = default;
};

struct AttributeCodec {
  // Makes `out` the kind's record, with the name index and length read for it, and reads the
  // payload into it in place; false with the error left in the class reader.
  bool (*read)(raw::AttributeInfo& out, Utf8Index name_index, std::uint32_t length,
               AttributePayload& in);
  // Appends the payload of `attribute`, which holds the kind's record; `depth` is its nesting
  // level, as for write_attributes.
  Result<void> (*write)(ByteWriter& w, const raw::AttributeInfo& attribute, std::size_t depth);
  // The payload's pool indexes, in file order, nested attributes through see_pool_refs and
  // map_pool_refs at depth + 1; an Unknown attribute's payload holds none that we know of.
  Result<void> (*see_refs)(const raw::AttributeInfo& attribute, PoolRefSeer& seer,
                           std::size_t depth);
  Result<void> (*map_refs)(raw::AttributeInfo& attribute, PoolRefMapper& mapper, std::size_t depth);
};

extern const std::array<AttributeCodec, raw::kAttributeKindCount> kAttributeCodecs;

// Every constant-pool index of `attribute`: its name index first, then those of its payload in
// file order (a StackMapTable kept as the bytes read is walked without decoding it). `depth` is
// the attribute's nesting level, bounded as the writer bounds it.
[[nodiscard]] Result<void> see_pool_refs(const raw::AttributeInfo& attribute, PoolRefSeer& seer,
                                         std::size_t depth = 0);
// The same indexes, each replaced by what `mapper` answers. A list kept as the bytes read
// (instructions, frames) stays so when none of its indexes changes. An ldc whose constant
// would move past slot 255 cannot be rewritten and fails.
[[nodiscard]] Result<void> map_pool_refs(raw::AttributeInfo& attribute, PoolRefMapper& mapper,
                                         std::size_t depth = 0);

// The constant-pool index of one instruction (ldc and its wide forms, the field, method and type
// instructions, invokeinterface, invokedynamic, multianewarray), seen or replaced as those of an
// attribute are; an instruction that names no slot has none.
[[nodiscard]] Result<void> see_instruction_pool_refs(const raw::Instruction& instruction,
                                                     PoolRefSeer& seer);
[[nodiscard]] Result<void> map_instruction_pool_refs(raw::Instruction& instruction,
                                                     PoolRefMapper& mapper);

}  // namespace quorvane::engine::classfile
