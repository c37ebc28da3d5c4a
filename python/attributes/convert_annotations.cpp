/*
 * Converts annotations, element values and type annotations into objects of
 * quorvane.classfile.attributes, recursing natively through nested element values. Annotations,
 * element values and type annotations check their depth before anything of them is made. Every
 * child is built and handed in as a finished object before its parent's layer class is called, and
 * counts given to the layer come from vector sizes. Variant payloads are sent by std::visit to
 * overloads that each return one layer object, and an element value pairs that object with a
 * one-character tag.
 */
#include "python/attributes/convert_annotations.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <variant>

#include "engine/base/limits.hpp"
#include "python/attributes/convert.hpp"
#include "python/attributes/convert_support.hpp"

namespace quorvane::py::attributes {

using binding::Owned;
using binding::Result;
using convert::layer_object;
namespace raw = engine::raw;

namespace {

// The element-value recursion is native; a hand-built tree deeper than what the reader accepts
// is refused rather than followed down the stack.
Result<void> check_depth(std::size_t depth) {
  // The limit itself is accepted: a depth equal to kMaxNestingDepth passes and one more fails,
  // before the caller has made any object.
  if (depth <= engine::kMaxNestingDepth) return {};
  return binding::fail(binding::value_error(
      fmt::format("annotation nesting exceeds {} levels", engine::kMaxNestingDepth)));
}

// Each pair's value sits one level below the annotation holding it, so an annotation at depth 2
// passes 3 to every pair; the pair function checks nothing itself, its element value does.
Result<Owned> pair_list(const std::vector<raw::ElementValuePairInfo>& pairs, std::size_t depth) {
  return binding::to_list(
      pairs, [depth](const auto& pair) { return wrap_element_value_pair_info(pair, depth + 1); });
}

// A one-character str; a byte outside ASCII stays one character (U+0080 to U+00FF).
Result<Owned> tag_text(std::uint8_t tag) {
  return binding::owned_or_error(PyUnicode_FromOrdinal(tag));
}

// The made value together with its tag byte, so the tag str is built only after the value object
// and all its children exist.
struct ValueObject {
  std::uint8_t tag;
  Owned object;
};

// The constant alternative carries its own tag byte, unlike the other alternatives, whose tag is
// fixed by which alternative they are.
Result<ValueObject> value_object(const raw::ElementValueInfo::Const& v, std::size_t) {
  return ValueObject{raw::to_byte(v.tag),
                     QV_PY_TRY(layer_object("ConstValueInfo", v.const_value_index))};
}
Result<ValueObject> value_object(const raw::ElementValueInfo::Enum& v, std::size_t) {
  return ValueObject{
      'e', QV_PY_TRY(layer_object("EnumConstantValueInfo", v.type_name_index, v.const_name_index))};
}
Result<ValueObject> value_object(const raw::ElementValueInfo::Class& v, std::size_t) {
  return ValueObject{'c', QV_PY_TRY(layer_object("ClassInfoValueInfo", v.class_info_index))};
}
// A nested annotation keeps the depth of its element value; only its pairs go one level deeper.
Result<ValueObject> value_object(const raw::ElementValueInfo::Annotation& v, std::size_t depth) {
  return ValueObject{'@', QV_PY_TRY(wrap_annotation_info(v.annotation, depth))};
}
// Array elements are one level deeper, and the ArrayValueInfo count is the vector's size rather
// than a stored field.
Result<ValueObject> value_object(const raw::ElementValueInfo::Array& v, std::size_t depth) {
  Owned values = QV_PY_TRY(binding::to_list(
      v.values, [depth](const auto& value) { return wrap_element_value_info(value, depth + 1); }));
  return ValueObject{'[',
                     QV_PY_TRY(layer_object("ArrayValueInfo", v.values.size(), std::move(values)))};
}

Result<Owned> target_object(const raw::TargetInfo::TypeParameter& t) {
  return layer_object("TypeParameterTargetInfo", t.type_parameter_index);
}
Result<Owned> target_object(const raw::TargetInfo::Supertype& t) {
  return layer_object("SupertypeTargetInfo", t.supertype_index);
}
Result<Owned> target_object(const raw::TargetInfo::TypeParameterBound& t) {
  return layer_object("TypeParameterBoundTargetInfo", t.type_parameter_index, t.bound_index);
}
Result<Owned> target_object(const raw::TargetInfo::Empty&) {
  return layer_object("EmptyTargetInfo");
}
Result<Owned> target_object(const raw::TargetInfo::FormalParameter& t) {
  return layer_object("FormalParameterTargetInfo", t.formal_parameter_index);
}
Result<Owned> target_object(const raw::TargetInfo::Throws& t) {
  return layer_object("ThrowsTargetInfo", t.throws_type_index);
}
// The table entries are made first; LocalvarTargetInfo then takes the entry count from the vector
// size along with the finished list.
Result<Owned> target_object(const raw::TargetInfo::Localvar& t) {
  Owned table = QV_PY_TRY(binding::to_list(t.table, [](const raw::TableInfo& entry) {
    return layer_object("TableInfo", entry.start_pc, entry.length, entry.index);
  }));
  return layer_object("LocalvarTargetInfo", t.table.size(), std::move(table));
}
Result<Owned> target_object(const raw::TargetInfo::Catch& t) {
  return layer_object("CatchTargetInfo", t.exception_table_index);
}
Result<Owned> target_object(const raw::TargetInfo::Offset& t) {
  return layer_object("OffsetTargetInfo", t.offset);
}
Result<Owned> target_object(const raw::TargetInfo::TypeArgument& t) {
  return layer_object("TypeArgumentTargetInfo", t.offset, t.type_argument_index);
}

Result<Owned> path_object(const raw::TypePathInfo& path) {
  Owned entries =
      QV_PY_TRY(binding::to_list(path.path, [](const raw::PathInfo& entry) -> Result<Owned> {
        // Each path entry's kind becomes a TypePathKind member of the constants module; a failing
        // lookup ends the whole path with that exception.
        Owned kind = QV_PY_TRY(python_enum(kConstantsModule, "TypePathKind",
                                           static_cast<std::uint8_t>(entry.type_path_kind)));
        return layer_object("PathInfo", std::move(kind), entry.type_argument_index);
      }));
  return layer_object("TypePathInfo", path.path.size(), std::move(entries));
}

}  // namespace

// The count argument is the size of the pair vector, passed after the pair list has been made.
Result<Owned> wrap_annotation_info(const raw::AnnotationInfo& annotation, std::size_t depth) {
  QV_PY_TRY(check_depth(depth));
  Owned pairs = QV_PY_TRY(pair_list(annotation.element_value_pairs, depth));
  return layer_object("AnnotationInfo", annotation.type_index,
                      annotation.element_value_pairs.size(), std::move(pairs));
}

Result<Owned> wrap_element_value_pair_info(const raw::ElementValuePairInfo& pair,
                                           std::size_t depth) {
  Owned value = QV_PY_TRY(wrap_element_value_info(pair.element_value, depth));
  return layer_object("ElementValuePairInfo", pair.element_name_index, std::move(value));
}

// Depth is checked here rather than in the overloads, so arrays and nested annotations are all
// bounded at this one point.
Result<Owned> wrap_element_value_info(const raw::ElementValueInfo& value, std::size_t depth) {
  QV_PY_TRY(check_depth(depth));
  ValueObject made =
      QV_PY_TRY(std::visit([depth](const auto& v) { return value_object(v, depth); }, value.value));
  Owned tag = QV_PY_TRY(tag_text(made.tag));
  return layer_object("ElementValueInfo", std::move(tag), std::move(made.object));
}

// Parts are made in argument order (target type, target, path, pairs), so the first failure in
// that order is the one reported.
Result<Owned> wrap_type_annotation_info(const raw::TypeAnnotationInfo& annotation,
                                        std::size_t depth) {
  QV_PY_TRY(check_depth(depth));
  Owned target_type = QV_PY_TRY(
      python_enum(kConstantsModule, "TargetType", engine::to_byte(annotation.target_type)));
  Owned target = QV_PY_TRY(
      std::visit([](const auto& t) { return target_object(t); }, annotation.target_info.value));
  Owned path = QV_PY_TRY(path_object(annotation.target_path));
  Owned pairs = QV_PY_TRY(pair_list(annotation.element_value_pairs, depth));
  return layer_object("TypeAnnotationInfo", std::move(target_type), std::move(target),
                      std::move(path), annotation.type_index, annotation.element_value_pairs.size(),
                      std::move(pairs));
}

// Every annotation of the parameter sits at the parameter's own depth and is checked by
// wrap_annotation_info; an empty vector gives a count of 0 and an empty list.
Result<Owned> wrap_parameter_annotation_info(const std::vector<raw::AnnotationInfo>& annotations,
                                             std::size_t depth) {
  Owned list = QV_PY_TRY(binding::to_list(annotations, [depth](const auto& annotation) {
    return wrap_annotation_info(annotation, depth);
  }));
  return layer_object("ParameterAnnotationInfo", annotations.size(), std::move(list));
}

}  // namespace quorvane::py::attributes
