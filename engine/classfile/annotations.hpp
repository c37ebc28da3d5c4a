// Reading and writing the annotation content of attribute payloads: annotations, element
// values, parameter annotations and type annotations. Read in reader_annotations.cpp, written
// in writer_annotations.cpp.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

#include "engine/base/bytes.hpp"
#include "engine/base/error.hpp"
#include "engine/raw/annotations.hpp"

namespace quorvane::engine::classfile {

// The refusal of both sides for nesting beyond kMaxNestingDepth; the placeholder is the bound.
inline constexpr std::string_view kAnnotationTooDeep = "annotation nesting exceeds {} levels";

// `depth` is the nesting level of the item handed over: 0 for an item directly in a top-level
// attribute payload (an enclosing attribute's own nesting level may be passed instead, so that
// both share one bound). Each element value sits one level below the annotation or array that
// holds it; a nested annotation takes the level of its element value. Items deeper than
// kMaxNestingDepth are refused on both sides, so whatever is read can be written back.

// Readers. `r` walks the attribute payload: a short read fails with UnexpectedEnd at its
// position in the payload. Content errors (unknown element value tag, target type or type path
// kind, and nesting too deep) fail with InvalidAttribute at `error_offset`, the end of the
// attribute in the buffer that holds it.
Result<raw::AnnotationInfo> read_annotation_info(ByteReader& r, std::size_t error_offset,
                                                 std::size_t depth);
Result<raw::ElementValueInfo> read_element_value_info(ByteReader& r, std::size_t error_offset,
                                                      std::size_t depth);
// One parameter's annotations: a u2 count and that many annotations.
Result<raw::ParameterAnnotationInfo> read_parameter_annotation_info(ByteReader& r,
                                                                    std::size_t error_offset,
                                                                    std::size_t depth);
Result<raw::TypeAnnotationInfo> read_type_annotation_info(ByteReader& r, std::size_t error_offset,
                                                          std::size_t depth);

// Writers. Each appends to the attribute payload being built and fails with WriterInvariant at
// offset 0 (a Const with a non-constant tag, a target_info that does not fit its target_type, a
// list longer than its count field, nesting too deep); on failure `w` may hold a partial item.
Result<void> write_annotation_info(ByteWriter& w, const raw::AnnotationInfo& annotation,
                                   std::size_t depth);
Result<void> write_element_value_info(ByteWriter& w, const raw::ElementValueInfo& value,
                                      std::size_t depth);
// The whole payload of a parameter-annotations attribute, its u1 parameter count included.
Result<void> write_parameter_annotations(ByteWriter& w,
                                         std::span<const raw::ParameterAnnotationInfo> parameters,
                                         std::size_t depth);
// The whole payload of a type-annotations attribute, its u2 annotation count included.
Result<void> write_type_annotations(ByteWriter& w,
                                    std::span<const raw::TypeAnnotationInfo> annotations,
                                    std::size_t depth);

}  // namespace quorvane::engine::classfile
