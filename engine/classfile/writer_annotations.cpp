// Writing the annotation content of attribute payloads.
#include <fmt/format.h>

#include <cstdint>
#include <string_view>
#include <vector>

#include "engine/base/constants.hpp"
#include "engine/base/counts.hpp"
#include "engine/base/limits.hpp"
#include "engine/classfile/annotations.hpp"

namespace quorvane::engine::classfile {

namespace {

using raw::AnnotationInfo;
using raw::ElementValueInfo;
using raw::ElementValuePairInfo;
using raw::TargetInfo;
using raw::TypeAnnotationInfo;

// Every depth check in this file fails through this one place, so an annotation, element value or
// type annotation nested past kMaxNestingDepth gives the same WriterInvariant message with the
// bound in it.
Failure too_deep_to_write() {
  return writer_invariant(fmt::format(kAnnotationTooDeep, kMaxNestingDepth));
}

// Writes a u2 count, then each pair's name index and its value at depth + 1. A value that is
// itself an annotation keeps that depth when write_annotation_info takes it, so each level of
// nesting adds exactly one. For example, the pairs of an annotation at depth 0 are written at 1,
// and the pairs of an annotation inside one of them are written at 2.
Result<void> write_pairs(ByteWriter& w, const std::vector<ElementValuePairInfo>& pairs,
                         std::size_t depth) {
  // The count is written before any pair, so a list too long for its u2 field fails here and
  // writes no pair.
  QV_TRY(write_count_u2(w, pairs.size(), "element value pair"));
  for (const auto& pair : pairs) {
    w.write_u2(pair.element_name_index.get());
    QV_TRY(write_element_value_info(w, pair.element_value, depth + 1));
  }
  return {};
}

// The tag is taken from the record, so it is checked against raw::is_const_tag first. An enum,
// class, annotation or array tag in front of this two-byte payload would make the element read
// back with a different layout. The depth is not used because a constant does not nest.
Result<void> write_value(ByteWriter& w, const ElementValueInfo::Const& v, std::size_t) {
  if (!raw::is_const_tag(v.tag)) {
    return writer_invariant(
        fmt::format("const element value cannot use tag {}", raw::name_of(v.tag)));
  }
  w.write_u1(raw::to_byte(v.tag));
  w.write_u2(v.const_value_index.get());
  return {};
}

// The enum and class cases below store no tag of their own; it is fixed by which alternative the
// value holds.
Result<void> write_value(ByteWriter& w, const ElementValueInfo::Enum& v, std::size_t) {
  w.write_u1(raw::to_byte(raw::ElementValueTag::Enum));
  w.write_u2(v.type_name_index.get());
  w.write_u2(v.const_name_index.get());
  return {};
}

Result<void> write_value(ByteWriter& w, const ElementValueInfo::Class& v, std::size_t) {
  w.write_u1(raw::to_byte(raw::ElementValueTag::Class));
  w.write_u2(v.class_info_index.get());
  return {};
}

// Only the tag is written here, and the annotation takes the same depth, so it is not counted
// twice against the bound.
Result<void> write_value(ByteWriter& w, const ElementValueInfo::Annotation& v, std::size_t depth) {
  w.write_u1(raw::to_byte(raw::ElementValueTag::Annotation));
  return write_annotation_info(w, v.annotation, depth);
}

// Each element goes one level deeper, so an array of arrays uses up one level per array.
Result<void> write_value(ByteWriter& w, const ElementValueInfo::Array& v, std::size_t depth) {
  w.write_u1(raw::to_byte(raw::ElementValueTag::Array));
  QV_TRY(write_count_u2(w, v.values.size(), "array element value"));
  for (const auto& value : v.values) QV_TRY(write_element_value_info(w, value, depth + 1));
  return {};
}

// Each target_info in its wire form; only a local-variable table has a count to check.
Result<void> write_target(ByteWriter& w, const TargetInfo::TypeParameter& t) {
  w.write_u1(t.type_parameter_index);
  return {};
}
Result<void> write_target(ByteWriter& w, const TargetInfo::Supertype& t) {
  w.write_u2(t.supertype_index);
  return {};
}
Result<void> write_target(ByteWriter& w, const TargetInfo::TypeParameterBound& t) {
  w.write_u1(t.type_parameter_index);
  w.write_u1(t.bound_index);
  return {};
}
// Target types that have no target_info body write nothing here, and the type path follows
// directly.
Result<void> write_target(ByteWriter&, const TargetInfo::Empty&) {
  return {};
}
Result<void> write_target(ByteWriter& w, const TargetInfo::FormalParameter& t) {
  w.write_u1(t.formal_parameter_index);
  return {};
}
Result<void> write_target(ByteWriter& w, const TargetInfo::Throws& t) {
  w.write_u2(t.throws_type_index);
  return {};
}
// Each entry is 6 bytes of start_pc, length and index, written as stored and not checked against
// any code.
Result<void> write_target(ByteWriter& w, const TargetInfo::Localvar& t) {
  QV_TRY(write_count_u2(w, t.table.size(), "localvar table entry"));
  for (const auto& entry : t.table) {
    w.write_u2(entry.start_pc);
    w.write_u2(entry.length);
    w.write_u2(entry.index);
  }
  return {};
}
Result<void> write_target(ByteWriter& w, const TargetInfo::Catch& t) {
  w.write_u2(t.exception_table_index);
  return {};
}
Result<void> write_target(ByteWriter& w, const TargetInfo::Offset& t) {
  w.write_u2(t.offset);
  return {};
}
Result<void> write_target(ByteWriter& w, const TargetInfo::TypeArgument& t) {
  w.write_u2(t.offset);
  w.write_u1(t.type_argument_index);
  return {};
}

// The depth is checked first. Then the stored target_info alternative must be the one that
// target_type calls for, because the target_type byte decides how the bytes after it are read
// back. A mismatch is refused before anything of this annotation is written.
Result<void> write_type_annotation(ByteWriter& w, const TypeAnnotationInfo& a, std::size_t depth) {
  if (depth > kMaxNestingDepth) return too_deep_to_write();
  const TargetInfoType stored = a.target_info.type();
  if (target_info_type(a.target_type) != stored) {
    return writer_invariant(
        fmt::format("type annotation target_info {} does not match target_type {}", name_of(stored),
                    name_of(a.target_type)));
  }
  w.write_u1(to_byte(a.target_type));
  QV_TRY(std::visit([&w](const auto& target) { return write_target(w, target); },
                    a.target_info.value));
  // The type path has a one-byte count and 2 bytes per entry: the kind, then the argument index.
  QV_TRY(write_count_u1(w, a.target_path.path.size(), "type path entry"));
  for (const auto& entry : a.target_path.path) {
    w.write_u1(to_byte(entry.type_path_kind));
    w.write_u1(entry.type_argument_index);
  }
  w.write_u2(a.type_index.get());
  // The element value pairs use the annotation's own depth, as in write_annotation_info.
  return write_pairs(w, a.element_value_pairs, depth);
}

}  // namespace
// Writes the u2 type index, then the pairs. It is the entry point for annotations inside
// attributes and for annotation element values, and each of those checks the depth again.
Result<void> write_annotation_info(ByteWriter& w, const AnnotationInfo& annotation,
                                   std::size_t depth) {
  if (depth > kMaxNestingDepth) return too_deep_to_write();
  w.write_u2(annotation.type_index.get());
  return write_pairs(w, annotation.element_value_pairs, depth);
}

// std::visit selects the write_value overload that matches the alternative the value holds, and
// each overload writes its own tag byte.
Result<void> write_element_value_info(ByteWriter& w, const ElementValueInfo& value,
                                      std::size_t depth) {
  if (depth > kMaxNestingDepth) return too_deep_to_write();
  return std::visit([&](const auto& v) { return write_value(w, v, depth); }, value.value);
}

// The number of parameters has a u1 count, so at most 255 parameters are written. Each parameter
// then has a u2 count of its annotations, and every one of them is written at the depth given.
Result<void> write_parameter_annotations(ByteWriter& w,
                                         std::span<const raw::ParameterAnnotationInfo> parameters,
                                         std::size_t depth) {
  QV_TRY(write_count_u1(w, parameters.size(), "parameter"));
  for (const auto& parameter : parameters) {
    QV_TRY(write_count_u2(w, parameter.annotations.size(), "parameter annotation"));
    for (const auto& annotation : parameter.annotations) {
      QV_TRY(write_annotation_info(w, annotation, depth));
    }
  }
  return {};
}

// Each type annotation checks its own depth and target before writing.
Result<void> write_type_annotations(ByteWriter& w, std::span<const TypeAnnotationInfo> annotations,
                                    std::size_t depth) {
  QV_TRY(write_count_u2(w, annotations.size(), "type annotation"));
  for (const auto& annotation : annotations) QV_TRY(write_type_annotation(w, annotation, depth));
  return {};
}

}  // namespace quorvane::engine::classfile
