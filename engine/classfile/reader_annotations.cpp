// Reading the annotation content of attribute payloads.
#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <vector>

#include "engine/base/constants.hpp"
#include "engine/base/limits.hpp"
#include "engine/classfile/annotations.hpp"

namespace quorvane::engine::classfile {

namespace {

using raw::AnnotationInfo;
using raw::ElementValueInfo;
using raw::ElementValuePairInfo;
using raw::TargetInfo;
using raw::TypeAnnotationInfo;

// Builds the InvalidAttribute failure for input nested past kMaxNestingDepth, reported at
// `error_offset`; both the nested reader and read_type_annotation_info use it, so annotation and
// attribute nesting report alike.
Failure too_deep_to_read(std::size_t error_offset) {
  return invalid_attribute(error_offset, fmt::format(kAnnotationTooDeep, kMaxNestingDepth));
}

// The smallest encodings, which bound what a count read from the input may reserve.
constexpr std::size_t kMinElementValue = 3;  // a tag and a u2
// A pair is at least 5 bytes: a u2 name index and the smallest element value.
constexpr std::size_t kMinPair = 2 + kMinElementValue;

// Reads element values and annotations, which nest, into their place in the tree. The
// recursive functions return false on failure and keep the error here, so that no error value
// sits in their frames: a nesting level costs a small frame, and the deepest accepted input
// reads within a small thread stack.
class NestedValueReader {
 public:
  // Holds `r` by reference, so every read advances the caller's reader, which must outlive this
  // one; tag and depth errors are reported at `error_offset`, short reads at the reader's own
  // position.
  NestedValueReader(ByteReader& r, std::size_t error_offset) : r_(r), error_offset_(error_offset) {}

  bool element_value(std::size_t depth, ElementValueInfo& out);
  bool annotation(std::size_t depth, AnnotationInfo& out);
  bool pairs(std::size_t depth, std::vector<ElementValuePairInfo>& out);

  // Moves the stored error out, so call it once and only after a method returned false.
  Failure failure() { return std::unexpected(std::move(error_)); }

 private:
  // The `||` runs short_read only when the try-read fails, turning a short read into a stored
  // error and a false result.
  bool u1(std::uint8_t& v) { return r_.try_read_u1(v) || short_read(1); }
  bool u2(std::uint16_t& v) { return r_.try_read_u2(v) || short_read(2); }

  [[gnu::cold, gnu::noinline]] bool short_read(std::size_t needed) {
    error_ = r_.short_read(needed).error();
    return false;
  }
  [[gnu::cold, gnu::noinline]] bool too_deep() {
    error_ = too_deep_to_read(error_offset_).error();
    return false;
  }
  [[gnu::cold, gnu::noinline]] bool unknown_tag(std::uint8_t tag) {
    error_ =
        invalid_attribute(error_offset_, fmt::format("unknown element value tag: {}", tag)).error();
    return false;
  }

  ByteReader& r_;
  std::size_t error_offset_;
  EngineError error_;
};

// The depth check comes before the tag byte is read, so a value that goes too deep fails at
// error_offset without consuming input.
bool NestedValueReader::element_value(std::size_t depth, ElementValueInfo& out) {
  if (depth > kMaxNestingDepth) return too_deep();
  std::uint8_t tag_byte = 0;
  if (!u1(tag_byte)) return false;
  const auto tag = raw::element_value_tag_from_byte(tag_byte);
  if (!tag) return unknown_tag(tag_byte);
  // Reused as the u2 operands of whichever tag is read; Enum uses both, the other tags only
  // `first`.
  std::uint16_t first = 0, second = 0;
  switch (*tag) {
    case raw::ElementValueTag::Enum:
      if (!u2(first) || !u2(second)) return false;
      out.value.emplace<ElementValueInfo::Enum>(Utf8Index(first), Utf8Index(second));
      return true;
    case raw::ElementValueTag::Class:
      if (!u2(first)) return false;
      out.value.emplace<ElementValueInfo::Class>(Utf8Index(first));
      return true;
    case raw::ElementValueTag::Annotation:
      // Passes the same depth: annotation checks it, and its pairs read their values one level
      // deeper.
      return annotation(depth, out.value.emplace<ElementValueInfo::Annotation>().annotation);
    case raw::ElementValueTag::Array: {
      if (!u2(first)) return false;
      auto& values = out.value.emplace<ElementValueInfo::Array>().values;
      // Each array element takes at least 3 bytes, which bounds what the count may reserve.
      r_.reserve_for(values, first, kMinElementValue);
      for (std::size_t i = 0; i < first; ++i) {
        // Each element is one level deeper than its array, so an array of arrays of 64 levels
        // reaches the limit.
        if (!element_value(depth + 1, values.emplace_back())) return false;
      }
      return true;
    }
    // Keeps the tag with a plain pool index, where Enum and Class store Utf8 indexes.
    default:  // the nine constant tags
      if (!u2(first)) return false;
      out.value.emplace<ElementValueInfo::Const>(*tag, CpIndex(first));
      return true;
  }
}

// Checks no depth itself; each pair's value is read at `depth + 1`, where element_value checks it.
bool NestedValueReader::pairs(std::size_t depth, std::vector<ElementValuePairInfo>& out) {
  std::uint16_t count = 0;
  if (!u2(count)) return false;
  r_.reserve_for(out, count, kMinPair);
  for (std::size_t i = 0; i < count; ++i) {
    ElementValuePairInfo& pair = out.emplace_back();
    std::uint16_t name = 0;
    if (!u2(name)) return false;
    pair.element_name_index = Utf8Index(name);
    if (!element_value(depth + 1, pair.element_value)) return false;
  }
  return true;
}

// Reads the type index, then the pairs at the same depth; the pairs raise it for their values.
bool NestedValueReader::annotation(std::size_t depth, AnnotationInfo& out) {
  if (depth > kMaxNestingDepth) return too_deep();
  std::uint16_t type = 0;
  if (!u2(type)) return false;
  out.type_index = Utf8Index(type);
  return pairs(depth, out.element_value_pairs);
}

// Reads the target_info shape that `kind` selects, field by field in file order; a short read
// inside any shape fails through QV_TRY.
Result<TargetInfo> read_target_info(ByteReader& r, TargetInfoType kind) {
  switch (kind) {
    case TargetInfoType::TypeParameter:
      return TargetInfo{TargetInfo::TypeParameter{QV_TRY(r.read_u1())}};
    case TargetInfoType::Supertype:
      return TargetInfo{TargetInfo::Supertype{QV_TRY(r.read_u2())}};
    case TargetInfoType::TypeParameterBound: {
      // Read into a local first so the parameter index is taken before the bound index.
      const std::uint8_t parameter = QV_TRY(r.read_u1());
      return TargetInfo{TargetInfo::TypeParameterBound{parameter, QV_TRY(r.read_u1())}};
    }
    case TargetInfoType::Empty:
      return TargetInfo{TargetInfo::Empty{}};
    case TargetInfoType::FormalParameter:
      return TargetInfo{TargetInfo::FormalParameter{QV_TRY(r.read_u1())}};
    case TargetInfoType::Throws:
      return TargetInfo{TargetInfo::Throws{QV_TRY(r.read_u2())}};
    case TargetInfoType::Localvar: {
      // Each local variable row is three u2 values, start_pc, length and index, 6 bytes in all.
      const std::uint16_t count = QV_TRY(r.read_u2());
      auto table = QV_TRY(read_items<raw::TableInfo>(r, count, 6, [&]() -> Result<raw::TableInfo> {
        const std::uint16_t start_pc = QV_TRY(r.read_u2());
        const std::uint16_t length = QV_TRY(r.read_u2());
        return raw::TableInfo{start_pc, length, QV_TRY(r.read_u2())};
      }));
      return TargetInfo{TargetInfo::Localvar{std::move(table)}};
    }
    case TargetInfoType::Catch:
      return TargetInfo{TargetInfo::Catch{QV_TRY(r.read_u2())}};
    case TargetInfoType::Offset:
      return TargetInfo{TargetInfo::Offset{QV_TRY(r.read_u2())}};
    case TargetInfoType::TypeArgument: {
      const std::uint16_t offset = QV_TRY(r.read_u2());
      return TargetInfo{TargetInfo::TypeArgument{offset, QV_TRY(r.read_u1())}};
    }
  }
  return TargetInfo{TargetInfo::Empty{}};  // unreachable: every kind is handled above
}

// A u1 count, then two bytes per step: a kind byte and a type argument index; an unknown kind
// fails at `error_offset`, not where the byte lies.
Result<raw::TypePathInfo> read_type_path(ByteReader& r, std::size_t error_offset) {
  const std::uint8_t count = QV_TRY(r.read_u1());
  auto path = QV_TRY(read_items<raw::PathInfo>(r, count, 2, [&]() -> Result<raw::PathInfo> {
    const std::uint8_t kind_byte = QV_TRY(r.read_u1());
    const auto kind = type_path_kind_from_byte(kind_byte);
    if (!kind)
      return invalid_attribute(error_offset, fmt::format("unknown type path kind: {}", kind_byte));
    return raw::PathInfo{*kind, QV_TRY(r.read_u1())};
  }));
  return raw::TypePathInfo{std::move(path)};
}

}  // namespace

// Returns the annotation at `r`'s position or the first error met inside it; `depth` is the level
// of the enclosing attribute.
Result<AnnotationInfo> read_annotation_info(ByteReader& r, std::size_t error_offset,
                                            std::size_t depth) {
  AnnotationInfo annotation;
  NestedValueReader nested(r, error_offset);
  if (!nested.annotation(depth, annotation)) return nested.failure();
  return annotation;
}

Result<ElementValueInfo> read_element_value_info(ByteReader& r, std::size_t error_offset,
                                                 std::size_t depth) {
  ElementValueInfo value;
  NestedValueReader nested(r, error_offset);
  if (!nested.element_value(depth, value)) return nested.failure();
  return value;
}

Result<raw::ParameterAnnotationInfo> read_parameter_annotation_info(ByteReader& r,
                                                                    std::size_t error_offset,
                                                                    std::size_t depth) {
  // A u2 count of annotations for one parameter, each at least 4 bytes: a type index and a pair
  // count.
  const std::uint16_t count = QV_TRY(r.read_u2());
  raw::ParameterAnnotationInfo parameter;
  r.reserve_for(parameter.annotations, count, 4);
  // One nested reader serves every annotation of the parameter, each read at the same depth.
  NestedValueReader nested(r, error_offset);
  for (std::size_t i = 0; i < count; ++i) {
    if (!nested.annotation(depth, parameter.annotations.emplace_back())) return nested.failure();
  }
  return parameter;
}

Result<TypeAnnotationInfo> read_type_annotation_info(ByteReader& r, std::size_t error_offset,
                                                     std::size_t depth) {
  // Checked here because the target and path are read directly from `r` before any nested reader
  // exists.
  if (depth > kMaxNestingDepth) return too_deep_to_read(error_offset);
  const std::uint8_t target_byte = QV_TRY(r.read_u1());
  const auto target_type = target_type_from_byte(target_byte);
  // Empty when the byte names no target type or the type has no target_info shape; both cases fail
  // with the same message.
  const auto kind = target_type ? target_info_type(*target_type) : std::nullopt;
  if (!kind) {
    return invalid_attribute(error_offset, fmt::format("unknown target type: {}", target_byte));
  }
  TypeAnnotationInfo a;
  a.target_type = *target_type;
  a.target_info = QV_TRY(read_target_info(r, *kind));
  a.target_path = QV_TRY(read_type_path(r, error_offset));
  a.type_index = Utf8Index(QV_TRY(r.read_u2()));
  // The pairs follow the target, path and type index, in that order, and their values are read at
  // `depth + 1`.
  NestedValueReader nested(r, error_offset);
  if (!nested.pairs(depth, a.element_value_pairs)) return nested.failure();
  return a;
}

}  // namespace quorvane::engine::classfile
