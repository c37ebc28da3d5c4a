/*
 * Reads, writes and sizes the annotation structures of a class file: annotations, element values,
 * parameter annotations and type annotations. Reading recurses through a NestedValueReader, which
 * each public read function builds once for its call and turns into a failure result when it
 * returns false. Writing and sizing recurse through write_element_value_info and
 * element_value_info_size, and each level checks its depth against kMaxNestingDepth. The size
 * functions add up the bytes the writers emit, field by field, so a change to one side needs the
 * same change on the other.
 */
#include "engine/annotations.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <vector>

#include "engine/constants.hpp"
#include "engine/counts.hpp"
#include "engine/limits.hpp"

namespace quorvane::engine {

namespace {

using raw::AnnotationInfo;
using raw::ElementValueInfo;
using raw::ElementValuePairInfo;
using raw::TargetInfo;
using raw::TypeAnnotationInfo;

// One message for both directions, so reading and writing report the same limit.
constexpr std::string_view kTooDeep = "annotation nesting exceeds {} levels";

// ---- reading ----

Failure too_deep_to_read(std::size_t error_offset) {
  return invalid_attribute(error_offset, fmt::format(kTooDeep, kMaxNestingDepth));
}

// The smallest encodings, which bound what a count read from the input may reserve.
constexpr std::size_t kMinElementValue = 3;  // a tag and a u2
constexpr std::size_t kMinPair = 2 + kMinElementValue;

// Reads element values and annotations, which nest, into their place in the tree. The
// recursive functions return false on failure and keep the error here, so that no error value
// sits in their frames: a nesting level costs a small frame, and the deepest accepted input
// reads within a small thread stack.
class NestedValueReader {
 public:
  NestedValueReader(ByteReader& r, std::size_t error_offset) : r_(r), error_offset_(error_offset) {}

  bool element_value(std::size_t depth, ElementValueInfo& out);
  bool annotation(std::size_t depth, AnnotationInfo& out);
  bool pairs(std::size_t depth, std::vector<ElementValuePairInfo>& out);

  // Moves the stored error out, so call it once and only after a method has returned false.
  Failure failure() { return std::unexpected(std::move(error_)); }

 private:
  // On success the || yields true. On a short read, short_read records the error and yields false.
  bool u1(std::uint8_t& v) { return r_.try_read_u1(v) || short_read(1); }
  bool u2(std::uint16_t& v) { return r_.try_read_u2(v) || short_read(2); }

  // These error builders are out of line and marked cold, so building an error is not inlined into
  // the recursive readers.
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
  // Holds the failure of the last false return and has no meaning before one.
  EngineError error_;
};

bool NestedValueReader::element_value(std::size_t depth, ElementValueInfo& out) {
  // Depth grows by one per array element and per pair value. A nested annotation keeps its
  // caller's depth, and its pairs add the level.
  if (depth > kMaxNestingDepth) return too_deep();
  std::uint8_t tag_byte = 0;
  if (!u1(tag_byte)) return false;
  const auto tag = raw::element_value_tag_from_byte(tag_byte);
  // An unknown tag fails before any of the value's other bytes are read.
  if (!tag) return unknown_tag(tag_byte);
  std::uint16_t first = 0, second = 0;
  switch (*tag) {
    case raw::ElementValueTag::Enum:
      if (!u2(first) || !u2(second)) return false;
      // The Enum form holds two u2 indexes: the type name first, then the constant name.
      out.value.emplace<ElementValueInfo::Enum>(Utf8Index(first), Utf8Index(second));
      return true;
    case raw::ElementValueTag::Class:
      if (!u2(first)) return false;
      out.value.emplace<ElementValueInfo::Class>(Utf8Index(first));
      return true;
    case raw::ElementValueTag::Annotation:
      return annotation(depth, out.value.emplace<ElementValueInfo::Annotation>().annotation);
    case raw::ElementValueTag::Array: {
      if (!u2(first)) return false;
      auto& values = out.value.emplace<ElementValueInfo::Array>().values;
      // The minimum size is passed so a count read from the input cannot reserve more room than
      // the remaining bytes could fill.
      r_.reserve_for(values, first, kMinElementValue);
      for (std::size_t i = 0; i < first; ++i) {
        // The element is placed before it is read, so a failure leaves a partial tree, which the
        // entry points drop by returning the failure instead.
        if (!element_value(depth + 1, values.emplace_back())) return false;
      }
      return true;
    }
    default:  // the nine constant tags
      if (!u2(first)) return false;
      out.value.emplace<ElementValueInfo::Const>(*tag, CpIndex(first));
      return true;
  }
}

// pairs does no depth check of its own: annotation checks before calling it, and each value checks
// depth + 1.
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

bool NestedValueReader::annotation(std::size_t depth, AnnotationInfo& out) {
  if (depth > kMaxNestingDepth) return too_deep();
  std::uint16_t type = 0;
  if (!u2(type)) return false;
  out.type_index = Utf8Index(type);
  return pairs(depth, out.element_value_pairs);
}

// Each kind reads exactly its wire fields, and any short read returns early through QV_TRY.
Result<TargetInfo> read_target_info(ByteReader& r, TargetInfoType kind) {
  switch (kind) {
    case TargetInfoType::TypeParameter:
      return TargetInfo{TargetInfo::TypeParameter{QV_TRY(r.read_u1())}};
    case TargetInfoType::Supertype:
      return TargetInfo{TargetInfo::Supertype{QV_TRY(r.read_u2())}};
    case TargetInfoType::TypeParameterBound: {
      // Reading the first field into a local fixes the order of the two reads.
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
      const std::uint16_t count = QV_TRY(r.read_u2());
      // Each local-variable entry is three u2 fields, hence 6 bytes per entry as the minimum size
      // passed to read_items.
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

// The path count is a single byte, and each entry is a kind byte and an argument index byte. An
// unknown kind fails with the caller's error offset.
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

// ---- writing ----

Failure too_deep_to_write() {
  // Reported as a writer invariant rather than an invalid attribute, since the tree being written
  // is held in memory, not read from input.
  return writer_invariant(fmt::format(kTooDeep, kMaxNestingDepth));
}

Result<void> write_pairs(ByteWriter& w, const std::vector<ElementValuePairInfo>& pairs,
                         std::size_t depth) {
  // The count goes through write_count_u2, which can fail, so it returns before any pair is
  // written.
  QV_TRY(write_count_u2(w, pairs.size(), "element value pair"));
  for (const auto& pair : pairs) {
    w.write_u2(pair.element_name_index.get());
    QV_TRY(write_element_value_info(w, pair.element_value, depth + 1));
  }
  return {};
}

Result<void> write_value(ByteWriter& w, const ElementValueInfo::Const& v, std::size_t) {
  // A Const carrying a non-constant tag is refused before any byte is written.
  if (!raw::is_const_tag(v.tag)) {
    return writer_invariant(
        fmt::format("const element value cannot use tag {}", raw::name_of(v.tag)));
  }
  w.write_u1(raw::to_byte(v.tag));
  w.write_u2(v.const_value_index.get());
  return {};
}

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

Result<void> write_value(ByteWriter& w, const ElementValueInfo::Annotation& v, std::size_t depth) {
  w.write_u1(raw::to_byte(raw::ElementValueTag::Annotation));
  // The nested annotation keeps this depth, and write_annotation_info checks it again before
  // writing.
  return write_annotation_info(w, v.annotation, depth);
}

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

Result<void> write_type_annotation(ByteWriter& w, const TypeAnnotationInfo& a, std::size_t depth) {
  // Both the depth check and the target check fail before any byte is written. After them the
  // fields follow the wire order: target type, target info, path, type index, then pairs.
  if (depth > kMaxNestingDepth) return too_deep_to_write();
  const TargetInfoType stored = a.target_info.type();
  // The target_info variant held must be the one the target_type byte implies, or a reader would
  // parse different bytes.
  if (target_info_type(a.target_type) != stored) {
    return writer_invariant(
        fmt::format("type annotation target_info {} does not match target_type {}", name_of(stored),
                    name_of(a.target_type)));
  }
  w.write_u1(to_byte(a.target_type));
  QV_TRY(std::visit([&w](const auto& target) { return write_target(w, target); },
                    a.target_info.value));
  QV_TRY(write_count_u1(w, a.target_path.path.size(), "type path entry"));
  for (const auto& entry : a.target_path.path) {
    w.write_u1(to_byte(entry.type_path_kind));
    w.write_u1(entry.type_argument_index);
  }
  w.write_u2(a.type_index.get());
  return write_pairs(w, a.element_value_pairs, depth);
}

// ---- sizes ----

std::size_t pairs_size(const std::vector<ElementValuePairInfo>& pairs, std::size_t depth) {
  // 2 for the pair count, then for each pair a u2 name index plus the value.
  std::size_t size = 2;
  for (const auto& pair : pairs) size += 2 + element_value_info_size(pair.element_value, depth + 1);
  return size;
}

std::size_t target_size(const TargetInfo::TypeParameter&) {
  return 1;
}
std::size_t target_size(const TargetInfo::Supertype&) {
  return 2;
}
std::size_t target_size(const TargetInfo::TypeParameterBound&) {
  return 2;
}
std::size_t target_size(const TargetInfo::Empty&) {
  return 0;
}
std::size_t target_size(const TargetInfo::FormalParameter&) {
  return 1;
}
std::size_t target_size(const TargetInfo::Throws&) {
  return 2;
}
std::size_t target_size(const TargetInfo::Localvar& t) {
  // A u2 count and 6 bytes per entry, e.g. 3 entries give 20.
  return 2 + 6 * t.table.size();
}
std::size_t target_size(const TargetInfo::Catch&) {
  return 2;
}
std::size_t target_size(const TargetInfo::Offset&) {
  return 2;
}
std::size_t target_size(const TargetInfo::TypeArgument&) {
  return 3;
}

std::size_t value_size(const ElementValueInfo::Const&, std::size_t) {
  // A tag byte and one u2. Enum below has two u2 indexes, so 5 in all.
  return 3;
}
std::size_t value_size(const ElementValueInfo::Enum&, std::size_t) {
  return 5;
}
std::size_t value_size(const ElementValueInfo::Class&, std::size_t) {
  return 3;
}
std::size_t value_size(const ElementValueInfo::Annotation& v, std::size_t depth) {
  // 1 for the tag byte plus the nested annotation.
  return 1 + annotation_info_size(v.annotation, depth);
}
std::size_t value_size(const ElementValueInfo::Array& v, std::size_t depth) {
  // The tag byte and the u2 element count.
  std::size_t size = 3;
  for (const auto& value : v.values) size += element_value_info_size(value, depth + 1);
  return size;
}

}  // namespace

Result<AnnotationInfo> read_annotation_info(ByteReader& r, std::size_t error_offset,
                                            std::size_t depth) {
  AnnotationInfo annotation;
  // One reader per call, and its error is taken only when reading fails.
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
  const std::uint16_t count = QV_TRY(r.read_u2());
  raw::ParameterAnnotationInfo parameter;
  // 4 is the smallest annotation: a u2 type index and a u2 pair count.
  r.reserve_for(parameter.annotations, count, 4);
  // A single reader serves every annotation of the parameter, because its error is set only by the
  // failing read.
  NestedValueReader nested(r, error_offset);
  for (std::size_t i = 0; i < count; ++i) {
    if (!nested.annotation(depth, parameter.annotations.emplace_back())) return nested.failure();
  }
  return parameter;
}

Result<TypeAnnotationInfo> read_type_annotation_info(ByteReader& r, std::size_t error_offset,
                                                     std::size_t depth) {
  // Checked before any byte is read. An unknown target byte, or a target type with no target_info
  // kind, both fail with the same message.
  if (depth > kMaxNestingDepth) return too_deep_to_read(error_offset);
  const std::uint8_t target_byte = QV_TRY(r.read_u1());
  const auto target_type = target_type_from_byte(target_byte);
  const auto kind = target_type ? target_info_type(*target_type) : std::nullopt;
  if (!kind) {
    return invalid_attribute(error_offset, fmt::format("unknown target type: {}", target_byte));
  }
  TypeAnnotationInfo a;
  a.target_type = *target_type;
  a.target_info = QV_TRY(read_target_info(r, *kind));
  a.target_path = QV_TRY(read_type_path(r, error_offset));
  a.type_index = Utf8Index(QV_TRY(r.read_u2()));
  NestedValueReader nested(r, error_offset);
  // Pairs are read at this depth, so their values sit one level deeper.
  if (!nested.pairs(depth, a.element_value_pairs)) return nested.failure();
  return a;
}

Result<void> write_annotation_info(ByteWriter& w, const AnnotationInfo& annotation,
                                   std::size_t depth) {
  // Past the limit it fails before writing anything. write_element_value_info below does the same.
  if (depth > kMaxNestingDepth) return too_deep_to_write();
  w.write_u2(annotation.type_index.get());
  return write_pairs(w, annotation.element_value_pairs, depth);
}

Result<void> write_element_value_info(ByteWriter& w, const ElementValueInfo& value,
                                      std::size_t depth) {
  if (depth > kMaxNestingDepth) return too_deep_to_write();
  return std::visit([&](const auto& v) { return write_value(w, v, depth); }, value.value);
}

Result<void> write_parameter_annotations(ByteWriter& w,
                                         std::span<const raw::ParameterAnnotationInfo> parameters,
                                         std::size_t depth) {
  // The parameter count is a single byte, while each parameter's annotation count is a u2.
  QV_TRY(write_count_u1(w, parameters.size(), "parameter"));
  for (const auto& parameter : parameters) {
    QV_TRY(write_count_u2(w, parameter.annotations.size(), "parameter annotation"));
    for (const auto& annotation : parameter.annotations) {
      QV_TRY(write_annotation_info(w, annotation, depth));
    }
  }
  return {};
}

Result<void> write_type_annotations(ByteWriter& w, std::span<const TypeAnnotationInfo> annotations,
                                    std::size_t depth) {
  QV_TRY(write_count_u2(w, annotations.size(), "type annotation"));
  for (const auto& annotation : annotations) QV_TRY(write_type_annotation(w, annotation, depth));
  return {};
}

std::size_t annotation_info_size(const AnnotationInfo& annotation, std::size_t depth) {
  // Past the depth limit this returns 0 where the writer fails, so a size is only meaningful for a
  // tree the writer accepts. element_value_info_size does the same.
  if (depth > kMaxNestingDepth) return 0;
  return 2 + pairs_size(annotation.element_value_pairs, depth);
}

std::size_t element_value_info_size(const ElementValueInfo& value, std::size_t depth) {
  if (depth > kMaxNestingDepth) return 0;
  return std::visit([depth](const auto& v) { return value_size(v, depth); }, value.value);
}

std::size_t parameter_annotations_size(std::span<const raw::ParameterAnnotationInfo> parameters,
                                       std::size_t depth) {
  // 1 for the u1 parameter count, then for each parameter its u2 count plus its annotations.
  std::size_t size = 1;
  for (const auto& parameter : parameters) {
    size += 2;
    for (const auto& a : parameter.annotations) size += annotation_info_size(a, depth);
  }
  return size;
}

std::size_t type_annotations_size(std::span<const TypeAnnotationInfo> annotations,
                                  std::size_t depth) {
  // Past the depth limit only the u2 count is counted.
  if (depth > kMaxNestingDepth) return 2;
  std::size_t size = 2;
  for (const auto& a : annotations) {
    const std::size_t target =
        std::visit([](const auto& t) { return target_size(t); }, a.target_info.value);
    // Per annotation: the target type byte, the target info, the path count byte, 2 bytes per path
    // entry, the u2 type index, then the pairs. An Empty target with no path and no pairs gives 1
    // + 0 + 1 + 0 + 2 + 2 = 6, so one such annotation totals 8.
    size += 1 + target + 1 + 2 * a.target_path.path.size() + 2 +
            pairs_size(a.element_value_pairs, depth);
  }
  return size;
}

}  // namespace quorvane::engine
