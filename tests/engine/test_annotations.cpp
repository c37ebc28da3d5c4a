/*
 * Drives the class-file annotation reader and writer over raw payloads. Each accepted payload must
 * read to an expected debug text and write back to exactly the same bytes, and each rejected input
 * must fail with an exact EngineError. round_trip reads the leading count of the parameter and
 * type payloads itself, while the writers emit it, so the written bytes cover the whole payload.
 * Content errors are expected at kAttributeEnd, short reads at the position of the failing read,
 * and writer refusals as WriterInvariant at offset 0. Later tests cover every truncation, the
 * widths of count fields, and the nesting bound on both reading and writing.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/base/limits.hpp"
#include "engine/classfile/annotations.hpp"
#include "engine/raw/debug.hpp"

using namespace quorvane::engine;
using namespace quorvane::engine::raw;

namespace {

// Content errors must carry the offset handed in, never a position inside the payload.
constexpr std::size_t kAttributeEnd = 1000;

// Picks the reader round_trip starts with; the two Payload shapes begin with a count read here.
enum class Shape { ElementValue, Annotation, ParameterPayload, TypePayload };

// Reads a payload of the given shape (the attribute-level counts the way the attribute reader
// reads them), returns the debug text of what was read and the bytes written back from it.
struct RoundTrip {
  std::string text;
  ByteVector written;
};

// Returns the first failing read or write as the error. kAttributeEnd is the offset the reader
// puts on content errors, and the reader's last argument is the enclosing nesting depth, 0 here.
Result<RoundTrip> round_trip(Shape shape, const ByteVector& payload) {
  ByteReader r(payload);
  ByteWriter w;
  std::string text;
  switch (shape) {
    case Shape::ElementValue: {
      auto v = QV_TRY(classfile::read_element_value_info(r, kAttributeEnd, 0));
      text = debug_text(v);
      QV_TRY(classfile::write_element_value_info(w, v, 0));
      break;
    }
    case Shape::Annotation: {
      auto a = QV_TRY(classfile::read_annotation_info(r, kAttributeEnd, 0));
      text = debug_text(a);
      QV_TRY(classfile::write_annotation_info(w, a, 0));
      break;
    }
    case Shape::ParameterPayload: {
      // A u1 parameter count sizes the vector, then each record is read in order into it.
      std::vector<ParameterAnnotationInfo> parameters(QV_TRY(r.read_u1()));
      for (auto& p : parameters)
        p = QV_TRY(classfile::read_parameter_annotation_info(r, kAttributeEnd, 0));
      text = debug_text(parameters);
      // The writer emits the u1 count itself, which is why written can equal the payload including
      // its first byte.
      QV_TRY(classfile::write_parameter_annotations(w, parameters, 0));
      break;
    }
    case Shape::TypePayload: {
      // Type annotation payloads start with a u2 count instead of a u1.
      std::vector<TypeAnnotationInfo> annotations(QV_TRY(r.read_u2()));
      for (auto& a : annotations)
        a = QV_TRY(classfile::read_type_annotation_info(r, kAttributeEnd, 0));
      text = debug_text(annotations);
      QV_TRY(classfile::write_type_annotations(w, annotations, 0));
      break;
    }
  }
  return RoundTrip{std::move(text), std::move(w).take()};
}

// One type annotation with type_index 5 and no pairs, as the payload's debug text.
std::string type_text(std::string target, std::string info, std::string path = "") {
  // Every TypePayload case below ends with type index 5 and zero pairs, the trailing bytes 0, 5,
  // 0, 0.
  return "[TypeAnnotationInfo { target_type: " + target + ", target_info: " + info +
         ", target_path: TypePathInfo { path: [" + path +
         "] }, type_index: Utf8Index(5), element_value_pairs: [] }]";
}

struct RoundTripCase {
  const char* name;
  Shape shape;
  ByteVector payload;
  std::string text;
};

TEST(Annotations, ReadAndWriteBackByteForByte) {
  const std::string empty_annotation =
      "AnnotationInfo { type_index: Utf8Index(1), element_value_pairs: [] }";
  // Type payloads read as: u2 count, u1 target type, the target info, a u1 path length with two
  // bytes per step, a u2 type index, and a u2 pair count. For example, in "type parameter", 0,1 is
  // one annotation, 0x01 the target type, 2 the parameter index, 0 path steps, then 0,5 and 0,0.
  // "class" reads 0x12,0x34 as 4660, and "offset" reads 0x01,0x00 as 256.
  const RoundTripCase cases[] = {
      {"string const",
       Shape::ElementValue,
       {'s', 0, 7},
       "Const { tag: String, const_value_index: CpIndex(7) }"},
      {"enum",
       Shape::ElementValue,
       {'e', 0, 3, 0, 4},
       "Enum { type_name_index: Utf8Index(3), const_name_index: Utf8Index(4) }"},
      {"class",
       Shape::ElementValue,
       {'c', 0x12, 0x34},
       "Class { class_info_index: Utf8Index(4660) }"},
      {"nested annotation",
       Shape::ElementValue,
       {'@', 0, 1, 0, 0},
       "Annotation(" + empty_annotation + ")"},
      {"empty array", Shape::ElementValue, {'[', 0, 0}, "Array { values: [] }"},
      {"array of arrays of annotations",
       Shape::ElementValue,
       {'[', 0, 2, '[', 0, 2, '@', 0, 1, 0, 0, '@', 0, 1, 0, 0, '[', 0, 0},
       "Array { values: [Array { values: [Annotation(" + empty_annotation + "), Annotation(" +
           empty_annotation + ")] }, Array { values: [] }] }"},
      {"annotation without pairs", Shape::Annotation, {0, 1, 0, 0}, empty_annotation},
      {"annotation with pairs",
       Shape::Annotation,
       {0, 9, 0, 2, 0, 2, 'Z', 0, 3, 0, 4, '@', 0, 1, 0, 0},
       "AnnotationInfo { type_index: Utf8Index(9), element_value_pairs: ["
       "ElementValuePairInfo { element_name_index: Utf8Index(2), element_value: "
       "Const { tag: Boolean, const_value_index: CpIndex(3) } }, "
       "ElementValuePairInfo { element_name_index: Utf8Index(4), element_value: Annotation(" +
           empty_annotation + ") }] }"},
      {"three parameters, the second bare",
       Shape::ParameterPayload,
       {3, 0, 1, 0, 1, 0, 0, 0, 0, 0, 1, 0, 1, 0, 0},
       "[ParameterAnnotationInfo { annotations: [" + empty_annotation +
           "] }, ParameterAnnotationInfo { annotations: [] }, ParameterAnnotationInfo { "
           "annotations: [" +
           empty_annotation + "] }]"},
      {"no parameters", Shape::ParameterPayload, {0}, "[]"},
      {"no type annotations", Shape::TypePayload, {0, 0}, "[]"},
      {"type parameter",
       Shape::TypePayload,
       {0, 1, 0x01, 2, 0, 0, 5, 0, 0},
       type_text("TypeParameterGenericMethodOrConstructor",
                 "TypeParameter { type_parameter_index: 2 }")},
      {"supertype",
       Shape::TypePayload,
       {0, 1, 0x10, 0xFF, 0xFF, 0, 0, 5, 0, 0},
       type_text("Supertype", "Supertype { supertype_index: 65535 }")},
      {"type parameter bound",
       Shape::TypePayload,
       {0, 1, 0x12, 1, 2, 0, 0, 5, 0, 0},
       type_text("TypeParameterBoundGenericMethodOrConstructor",
                 "TypeParameterBound { type_parameter_index: 1, bound_index: 2 }")},
      {"empty",
       Shape::TypePayload,
       {0, 1, 0x14, 0, 0, 5, 0, 0},
       type_text("ReturnOrObjectType", "Empty")},
      {"formal parameter",
       Shape::TypePayload,
       {0, 1, 0x16, 3, 0, 0, 5, 0, 0},
       type_text("FormalParameterMethodConstructorOrLambda",
                 "FormalParameter { formal_parameter_index: 3 }")},
      {"throws",
       Shape::TypePayload,
       {0, 1, 0x17, 0, 2, 0, 0, 5, 0, 0},
       type_text("TypeThrows", "Throws { throws_type_index: 2 }")},
      {"localvar",
       Shape::TypePayload,
       {0, 1, 0x40, 0, 2, 0, 1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 0, 0, 5, 0, 0},
       type_text("TypeLocalVariable",
                 "Localvar { table: [TableInfo { start_pc: 1, length: 2, index: 3 }, "
                 "TableInfo { start_pc: 4, length: 5, index: 6 }] }")},
      {"localvar, empty table",
       Shape::TypePayload,
       {0, 1, 0x41, 0, 0, 0, 0, 5, 0, 0},
       type_text("TypeResourceVariable", "Localvar { table: [] }")},
      {"catch",
       Shape::TypePayload,
       {0, 1, 0x42, 0, 1, 0, 0, 5, 0, 0},
       type_text("TypeExceptionParameter", "Catch { exception_table_index: 1 }")},
      {"offset",
       Shape::TypePayload,
       {0, 1, 0x44, 0x01, 0x00, 0, 0, 5, 0, 0},
       type_text("TypeNew", "Offset { offset: 256 }")},
      {"type argument",
       Shape::TypePayload,
       {0, 1, 0x4B, 0, 9, 1, 0, 0, 5, 0, 0},
       type_text("TypeGenericMethodIdentifier",
                 "TypeArgument { offset: 9, type_argument_index: 1 }")},
      {"type path of every kind",
       Shape::TypePayload,
       {0, 1, 0x13, 4, 0, 0, 1, 0, 2, 0, 3, 1, 0, 5, 0, 0},
       type_text("TypeInFieldOrRecord", "Empty",
                 "PathInfo { type_path_kind: ArrayType, type_argument_index: 0 }, "
                 "PathInfo { type_path_kind: NestedType, type_argument_index: 0 }, "
                 "PathInfo { type_path_kind: WildcardType, type_argument_index: 0 }, "
                 "PathInfo { type_path_kind: ParameterizedType, type_argument_index: 1 }")},
      {"two type annotations with pairs",
       Shape::TypePayload,
       {0,    2, 0x13, 0, 0, 5, 0, 1, 0, 6, 'e', 0, 7, 0,   8,  //
        0x47, 0, 3,    0, 1, 3, 0, 0, 9, 0, 1,   0, 6, '[', 0, 1, 'J', 0, 10},
       ""},
  };
  // Every case must write back its exact payload. A case with empty text, like the last one, skips
  // the text comparison.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto result = round_trip(c.shape, c.payload);
    ASSERT_TRUE(result) << result.error().text();
    if (!c.text.empty()) {
      EXPECT_EQ(result->text, c.text);
    }
    EXPECT_EQ(result->written, c.payload);
  }
}

TEST(Annotations, EveryConstantTagRoundTrips) {
  // The nine constant tags share one layout, a tag byte and a u2 constant pool index, so 0xAB,0xCD
  // must survive each of them.
  for (std::uint8_t tag : {'B', 'C', 'D', 'F', 'I', 'J', 'S', 'Z', 's'}) {
    const ByteVector payload = {tag, 0xAB, 0xCD};
    auto result = round_trip(Shape::ElementValue, payload);
    ASSERT_TRUE(result) << tag;
    EXPECT_EQ(result->written, payload);
  }
}

// offset is where the failing read started, needed is how many bytes it asked for, and remaining
// is how many were left.
EngineError short_read(std::size_t offset, std::size_t needed, std::size_t remaining) {
  return EngineError{{EngineErrorKind::UnexpectedEnd, needed, remaining, {}}, offset};
}
// Content errors carry kAttributeEnd, the offset round_trip hands the reader, not the position of
// the bad byte.
EngineError content(std::string message) {
  return EngineError{{EngineErrorKind::InvalidAttribute, 0, 0, std::move(message)}, kAttributeEnd};
}
// Refusals carry offset 0 and zero counts; only the message varies.
EngineError refused(std::string message) {
  return EngineError{{EngineErrorKind::WriterInvariant, 0, 0, std::move(message)}, 0};
}

TEST(Annotations, ReaderFailures) {
  struct Case {
    const char* name;
    Shape shape;
    ByteVector payload;
    EngineError expected;
  };
  // In "huge array count over nothing", the count 65535 is taken as is and the failure is the
  // first element's tag at offset 3. In "localvar entry cut", one entry's start_pc sits at 5 and
  // its length at 7, leaving one byte for the u2 index at 9. Unknown tags are reported by their
  // decimal byte value.
  const Case cases[] = {
      {"unknown tag", Shape::ElementValue, {'x', 0, 1}, content("unknown element value tag: 120")},
      {"unknown tag inside an array",
       Shape::ElementValue,
       {'[', 0, 2, 'I', 0, 1, 0},
       content("unknown element value tag: 0")},
      {"unknown tag in a nested annotation",
       Shape::Annotation,
       {0, 1, 0, 1, 0, 2, '@', 0, 3, 0, 1, 0, 4, 'X'},
       content("unknown element value tag: 88")},
      {"empty element value", Shape::ElementValue, {}, short_read(0, 1, 0)},
      {"tag missing after a pair name", Shape::Annotation, {0, 1, 0, 1, 0, 2}, short_read(6, 1, 0)},
      {"const index cut", Shape::ElementValue, {'s', 0}, short_read(1, 2, 1)},
      {"enum second index missing", Shape::ElementValue, {'e', 0, 3}, short_read(3, 2, 0)},
      {"huge array count over nothing",
       Shape::ElementValue,
       {'[', 0xFF, 0xFF},
       short_read(3, 1, 0)},
      {"huge pair count over nothing", Shape::Annotation, {0, 1, 0xFF, 0xFF}, short_read(4, 2, 0)},
      {"second parameter annotation missing",
       Shape::ParameterPayload,
       {1, 0, 2, 0, 1, 0, 0},
       short_read(7, 2, 0)},
      {"target type 0x18", Shape::TypePayload, {0, 1, 0x18}, content("unknown target type: 24")},
      {"target type 0x4C", Shape::TypePayload, {0, 1, 0x4C}, content("unknown target type: 76")},
      {"target type 0x02", Shape::TypePayload, {0, 1, 0x02}, content("unknown target type: 2")},
      {"path kind 4",
       Shape::TypePayload,
       {0, 1, 0x13, 2, 3, 0, 4, 0, 0, 5, 0, 0},
       content("unknown type path kind: 4")},
      {"localvar entry cut",
       Shape::TypePayload,
       {0, 1, 0x40, 0, 2, 0, 0, 0, 5, 0},
       short_read(9, 2, 1)},
      {"type argument index missing", Shape::TypePayload, {0, 1, 0x47, 0, 16}, short_read(5, 1, 0)},
      {"path entry cut", Shape::TypePayload, {0, 1, 0x13, 1, 0}, short_read(5, 1, 0)},
      {"pairs of a type annotation cut",
       Shape::TypePayload,
       {0, 1, 0x13, 0, 0, 5, 0, 1, 0, 2, 'c'},
       short_read(11, 2, 0)},
      {"bad value in a type annotation",
       Shape::TypePayload,
       {0, 1, 0x13, 0, 0, 5, 0, 1, 0, 2, 'q'},
       content("unknown element value tag: 113")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto result = round_trip(c.shape, c.payload);
    ASSERT_FALSE(result);
    // Text is compared first for a readable diff; the equality check then requires kind, counts
    // and offset to match as well.
    EXPECT_EQ(result.error().text(), c.expected.text());
    EXPECT_EQ(result.error(), c.expected);
  }
}

// Every cut of a valid payload fails cleanly with a short read at the cut.
TEST(Annotations, EveryTruncationIsAShortRead) {
  // Two type annotations. The first is a localvar one with one table entry, a two-step path, and
  // one pair whose array holds an enum, a nested annotation and a class. The second is a 0x13
  // annotation with no path and no pairs.
  const ByteVector payload = {0,   2, 0x40, 0, 1, 0,   1, 0,   2,    0, 3,   2, 3, 0, 0,
                              1,   0, 5,    0, 1, 0,   6, '[', 0,    3, 'e', 0, 7, 0, 8,
                              '@', 0, 9,    0, 0, 'c', 0, 10,  0x13, 0, 0,   5, 0, 0};
  // The whole payload must round-trip first, so each failure below comes from the cut alone.
  ASSERT_EQ(round_trip(Shape::TypePayload, payload).value().written, payload);
  for (std::size_t cut = 0; cut < payload.size(); ++cut) {
    SCOPED_TRACE(cut);
    auto result =
        round_trip(Shape::TypePayload, ByteVector(payload.begin(), payload.begin() + cut));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind.code, EngineErrorKind::UnexpectedEnd);
    // The offset may lie before the cut, since a multi-byte read that straddles the cut reports
    // where it started.
    EXPECT_LE(result.error().offset, cut);
  }
}

// The index defaults to 1; only the tag matters to the writer checks.
ElementValueInfo const_value(ElementValueTag tag, std::uint16_t index = 1) {
  return {ElementValueInfo::Const{tag, CpIndex(index)}};
}

// Leaves target_path and element_value_pairs empty, so only the target fields are under test.
TypeAnnotationInfo type_annotation(TargetType type, TargetInfo info) {
  TypeAnnotationInfo a;
  a.target_type = type;
  a.target_info = std::move(info);
  return a;
}

TEST(Annotations, WriterRefusals) {
  // The Int constant is written, then the second value, tagged Array, is refused as a constant
  // even though Array is a valid tag for an array value.
  AnnotationInfo holds_bad_const{
      Utf8Index(1),
      {{Utf8Index(2),
        {ElementValueInfo::Array{
            {const_value(ElementValueTag::Int), const_value(ElementValueTag::Array)}}}}}};
  ByteWriter w;
  EXPECT_EQ(classfile::write_annotation_info(w, holds_bad_const, 0).error().text(),
            refused("const element value cannot use tag Array").text());
  EXPECT_EQ(
      classfile::write_element_value_info(w, const_value(ElementValueTag::Enum), 0).error().text(),
      refused("const element value cannot use tag Enum").text());

  struct Case {
    TypeAnnotationInfo annotation;
    std::string message;
  };
  // A target_info alternative is accepted only with a matching target type. An unnamed target type
  // such as 0x20 prints as ? in the message.
  const Case mismatches[] = {
      {type_annotation(TargetType::TypeLocalVariable, {TargetInfo::Offset{}}),
       "type annotation target_info Offset does not match target_type TypeLocalVariable"},
      {type_annotation(TargetType::TypeLocalVariable, {TargetInfo::Empty{}}),
       "type annotation target_info Empty does not match target_type TypeLocalVariable"},
      {type_annotation(TargetType::Supertype, {TargetInfo::Throws{}}),
       "type annotation target_info Throws does not match target_type Supertype"},
      {type_annotation(static_cast<TargetType>(0x20), {TargetInfo::Empty{}}),
       "type annotation target_info Empty does not match target_type ?"},
  };
  for (const auto& c : mismatches) {
    ByteWriter out;
    // The first, valid annotation is written before the second is refused.
    const TypeAnnotationInfo pair[] = {
        type_annotation(TargetType::TypeResourceVariable, {TargetInfo::Localvar{}}), c.annotation};
    EXPECT_EQ(classfile::write_type_annotations(out, pair, 0).error().text(),
              refused(c.message).text());
  }
}

TEST(Annotations, CountsBeyondTheirFieldAreRefused) {
  // Each collection is one entry over its field's width: 65536 for u16 counts, 256 for u8 counts.
  std::vector<ElementValuePairInfo> pairs(65536, {Utf8Index(1), const_value(ElementValueTag::Int)});
  ElementValueInfo::Array values{
      std::vector<ElementValueInfo>(65536, const_value(ElementValueTag::Int))};
  TypeAnnotationInfo wide_table = type_annotation(
      TargetType::TypeLocalVariable, {TargetInfo::Localvar{std::vector<TableInfo>(65536)}});
  TypeAnnotationInfo long_path =
      type_annotation(TargetType::TypeInFieldOrRecord, {TargetInfo::Empty{}});
  long_path.target_path.path.resize(256);
  std::vector<ParameterAnnotationInfo> many_parameters(256);
  std::vector<ParameterAnnotationInfo> crowded_parameter{{std::vector<AnnotationInfo>(65536)}};
  std::vector<TypeAnnotationInfo> many_type_annotations(
      65536, type_annotation(TargetType::TypeInFieldOrRecord, {TargetInfo::Empty{}}));

  ByteWriter w;
  EXPECT_EQ(classfile::write_annotation_info(w, {Utf8Index(1), pairs}, 0).error().text(),
            refused("element value pair count 65536 exceeds u16::MAX").text());
  EXPECT_EQ(classfile::write_element_value_info(w, {values}, 0).error().text(),
            refused("array element value count 65536 exceeds u16::MAX").text());
  EXPECT_EQ(classfile::write_type_annotations(w, std::span(&wide_table, 1), 0).error().text(),
            refused("localvar table entry count 65536 exceeds u16::MAX").text());
  EXPECT_EQ(classfile::write_type_annotations(w, std::span(&long_path, 1), 0).error().text(),
            refused("type path entry count 256 exceeds u8::MAX").text());
  EXPECT_EQ(classfile::write_parameter_annotations(w, many_parameters, 0).error().text(),
            refused("parameter count 256 exceeds u8::MAX").text());
  EXPECT_EQ(classfile::write_parameter_annotations(w, crowded_parameter, 0).error().text(),
            refused("parameter annotation count 65536 exceeds u16::MAX").text());
  EXPECT_EQ(classfile::write_type_annotations(w, many_type_annotations, 0).error().text(),
            refused("type annotation count 65536 exceeds u16::MAX").text());

  // The largest counts each field holds are written, and read back.
  pairs.pop_back();
  // One below each limit, 65535 pairs and 255 parameters, is accepted.
  ByteWriter full;
  ASSERT_TRUE(classfile::write_annotation_info(full, {Utf8Index(1), pairs}, 0));
  many_parameters.pop_back();
  ASSERT_TRUE(classfile::write_parameter_annotations(full, many_parameters, 0));
  // Reading the annotation uses up exactly its bytes, so the next u1 is the parameter count
  // written right after it.
  ByteReader r(full.bytes());
  EXPECT_EQ(classfile::read_annotation_info(r, kAttributeEnd, 0)->element_value_pairs.size(),
            65535u);
  EXPECT_EQ(r.read_u1().value(), 255);
}

// `levels` element values nested in one another (arrays, with a nested annotation every third
// level), as the single pair of an annotation; the innermost value is an int constant.
ByteVector nested_annotation_bytes(std::size_t levels) {
  // The header is type index 1, one pair, name index 2. Each level adds one element value, so the
  // total is levels values including the final int. With levels 4 the loop adds arrays at levels 1
  // and 2 and an annotation at level 3 (type 3, one pair named 4), then I 0 5 closes it.
  ByteVector out = {0, 1, 0, 1, 0, 2};
  for (std::size_t level = 1; level < levels; ++level) {
    if (level % 3 == 0) {
      out.insert(out.end(), {'@', 0, 3, 0, 1, 0, 4});
    } else {
      out.insert(out.end(), {'[', 0, 1});
    }
  }
  out.insert(out.end(), {'I', 0, 5});
  return out;
}

TEST(Annotations, NestingIsBoundedOnBothSides) {
  const std::string too_deep = "annotation nesting exceeds 64 levels";

  // Exactly kMaxNestingDepth nested values must read and write back unchanged.
  const ByteVector deepest = nested_annotation_bytes(kMaxNestingDepth);
  auto result = round_trip(Shape::Annotation, deepest);
  ASSERT_TRUE(result) << result.error().text();
  EXPECT_EQ(result->written, deepest);

  // One level over the bound and a far deeper input both fail with the same content error, not a
  // short read.
  for (std::size_t levels : {kMaxNestingDepth + 1, std::size_t{100000}}) {
    SCOPED_TRACE(levels);
    const ByteVector payload = nested_annotation_bytes(levels);
    ByteReader r(payload);
    EXPECT_EQ(classfile::read_annotation_info(r, kAttributeEnd, 0).error().text(),
              content(too_deep).text());
  }
  // The depth of an enclosing attribute counts too.
  const ByteVector shallow = {0, 1, 0, 1, 0, 2, 'I', 0, 5};
  ByteReader at_bound(shallow);
  // Starting at depth kMaxNestingDepth makes even a single int value one level too deep.
  EXPECT_EQ(
      classfile::read_annotation_info(at_bound, kAttributeEnd, kMaxNestingDepth).error().text(),
      content(too_deep).text());

  // A record one level deeper than the reader accepts is not written.
  ByteReader r(deepest);
  AnnotationInfo annotation = classfile::read_annotation_info(r, kAttributeEnd, 0).value();
  ElementValueInfo* innermost = &annotation.element_value_pairs[0].element_value;
  // Goes down through each array's first value and each nested annotation's first pair until
  // reaching the innermost int.
  while (auto* array = std::get_if<ElementValueInfo::Array>(&innermost->value)) {
    innermost = &array->values[0];
    if (auto* nested = std::get_if<ElementValueInfo::Annotation>(&innermost->value)) {
      innermost = &nested->annotation.element_value_pairs[0].element_value;
    }
  }
  *innermost = ElementValueInfo{ElementValueInfo::Array{{const_value(ElementValueTag::Int)}}};
  // Wrapping that int in an array adds one level, so the record is now one deeper than the reader
  // accepts.
  ByteWriter w;
  EXPECT_EQ(classfile::write_annotation_info(w, annotation, 0).error().text(),
            refused(too_deep).text());
  TypeAnnotationInfo typed =
      type_annotation(TargetType::TypeInFieldOrRecord, {TargetInfo::Empty{}});
  // The same pairs inside a type annotation are refused as well, so the type annotation writer
  // applies the bound to its pairs.
  typed.element_value_pairs = annotation.element_value_pairs;
  EXPECT_EQ(classfile::write_type_annotations(w, std::span(&typed, 1), 0).error().text(),
            refused(too_deep).text());
}

}  // namespace
