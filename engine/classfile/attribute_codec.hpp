// The codec's columns of the attribute table: row i of kAttributeCodecs reads and writes the
// payload of alternative i of raw::AttributeInfo, the kind that row i of raw::kAttributeKinds
// names. The envelopes around the payloads (name index, length, nesting) are the reader's
// (reader_attributes.cpp) and the writer's (writer.cpp).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "engine/base/bytes.hpp"
#include "engine/base/error.hpp"
#include "engine/base/indexes.hpp"
#include "engine/base/shared_bytes.hpp"
#include "engine/base/shared_text.hpp"
#include "engine/classfile/reader.hpp"
#include "engine/raw/attribute_kinds.hpp"

namespace quorvane::engine {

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

struct AttributeCodec {
  // Makes `out` the kind's record, with the name index and length read for it, and reads the
  // payload into it in place; false with the error left in the class reader.
  bool (*read)(raw::AttributeInfo& out, Utf8Index name_index, std::uint32_t length,
               AttributePayload& in);
  // Appends the payload of `attribute`, which holds the kind's record; `depth` is its nesting
  // level, as for write_attributes.
  Result<void> (*write)(ByteWriter& w, const raw::AttributeInfo& attribute, std::size_t depth);
};

extern const std::array<AttributeCodec, raw::kAttributeKindCount> kAttributeCodecs;

}  // namespace quorvane::engine
