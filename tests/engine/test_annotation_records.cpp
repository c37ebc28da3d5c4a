/*
 * Checks the annotation records in memory, without any bytes being read or written. It covers the
 * text debug_text renders for nested annotations, type annotations and target infos, and shows
 * that copying a type annotation copies every nested vector. It also checks how element value tags
 * map to and from bytes. The records are built directly by aggregate initialisation, so these
 * tests fix both field order and rendering format, and the byte-level round-trip tests use the
 * same debug_text output as their expected text.
 */
#include <gtest/gtest.h>

#include "engine/raw/annotations.hpp"
#include "engine/raw/debug.hpp"

using namespace quorvane::engine;
using namespace quorvane::engine::raw;

namespace {

TEST(AnnotationRecords, DebugText) {
  // A bare annotation with type index 4. It renders as Annotation(...) in parentheses, while the
  // other element value variants render with braces.
  ElementValueInfo nested{ElementValueInfo::Annotation{AnnotationInfo{Utf8Index(4), {}}}};
  AnnotationInfo annotation{
      Utf8Index(1),
      {{Utf8Index(2), {ElementValueInfo::Const{ElementValueTag::String, CpIndex(7)}}},
       {Utf8Index(3),
        {ElementValueInfo::Array{{{ElementValueInfo::Enum{Utf8Index(5), Utf8Index(6)}},
                                  {ElementValueInfo::Class{Utf8Index(8)}},
                                  nested}}}}}};
  // Index wrappers print as Utf8Index(n) or CpIndex(n), vectors print as [a, b] with ", " between
  // entries, and an empty vector prints as [].
  EXPECT_EQ(
      debug_text(annotation),
      "AnnotationInfo { type_index: Utf8Index(1), element_value_pairs: ["
      "ElementValuePairInfo { element_name_index: Utf8Index(2), element_value: "
      "Const { tag: String, const_value_index: CpIndex(7) } }, "
      "ElementValuePairInfo { element_name_index: Utf8Index(3), element_value: Array { values: ["
      "Enum { type_name_index: Utf8Index(5), const_name_index: Utf8Index(6) }, "
      "Class { class_info_index: Utf8Index(8) }, "
      "Annotation(AnnotationInfo { type_index: Utf8Index(4), element_value_pairs: [] })] } }] }");

  // The table entry {0, 5, 1} fills start_pc, length and index in that order. The one path step is
  // ParameterizedType with argument index 0.
  TypeAnnotationInfo type_annotation{TargetType::TypeLocalVariable,
                                     {TargetInfo::Localvar{{{0, 5, 1}}}},
                                     {{{TypePathKind::ParameterizedType, 0}}},
                                     Utf8Index(9),
                                     {}};
  EXPECT_EQ(debug_text(type_annotation),
            "TypeAnnotationInfo { target_type: TypeLocalVariable, target_info: Localvar { table: "
            "[TableInfo { start_pc: 0, length: 5, index: 1 }] }, target_path: TypePathInfo { path: "
            "[PathInfo { type_path_kind: ParameterizedType, type_argument_index: 0 }] }, "
            "type_index: Utf8Index(9), element_value_pairs: [] }");
  // Alternatives without fields print only their name.
  EXPECT_EQ(debug_text(TargetInfo{TargetInfo::Empty{}}), "Empty");
  EXPECT_EQ(debug_text(TargetInfo{TargetInfo::TypeArgument{3, 1}}),
            "TypeArgument { offset: 3, type_argument_index: 1 }");
  EXPECT_EQ(debug_text(ParameterAnnotationInfo{}), "ParameterAnnotationInfo { annotations: [] }");
}

// The copy is changed at three depths: the localvar table, the type path, and an array inside an
// annotation nested in a pair. The source must still hold one table entry, one path step and an
// empty array, so no vector may be shared between the two.
TEST(AnnotationRecords, CopiesAreDeep) {
  TypeAnnotationInfo source{TargetType::TypeResourceVariable,
                            {TargetInfo::Localvar{{{1, 2, 3}}}},
                            {{{TypePathKind::ArrayType, 0}}},
                            Utf8Index(1),
                            {{Utf8Index(2),
                              {ElementValueInfo::Annotation{AnnotationInfo{
                                  Utf8Index(3), {{Utf8Index(4), {ElementValueInfo::Array{}}}}}}}}}};
  TypeAnnotationInfo copy = source;
  // Equal before the edits, so the later EXPECT_NE can only come from the edits themselves.
  ASSERT_EQ(copy, source);
  std::get<TargetInfo::Localvar>(copy.target_info.value).table.clear();
  copy.target_path.path.push_back({TypePathKind::NestedType, 0});
  auto& inner =
      std::get<ElementValueInfo::Annotation>(copy.element_value_pairs[0].element_value.value);
  std::get<ElementValueInfo::Array>(inner.annotation.element_value_pairs[0].element_value.value)
      .values.push_back({ElementValueInfo::Class{Utf8Index(5)}});
  EXPECT_NE(copy, source);
  EXPECT_EQ(std::get<TargetInfo::Localvar>(source.target_info.value).table.size(), 1u);
  EXPECT_EQ(source.target_path.path.size(), 1u);
  const auto& source_inner =
      std::get<ElementValueInfo::Annotation>(source.element_value_pairs[0].element_value.value);
  EXPECT_TRUE(std::get<ElementValueInfo::Array>(
                  source_inner.annotation.element_value_pairs[0].element_value.value)
                  .values.empty());
}

TEST(AnnotationRecords, TagsAndTargetKinds) {
  int tags = 0, const_tags = 0;
  // Of all 256 byte values, exactly 13 decode to a tag and 9 of those are constant tags. Each
  // decoded tag must encode back to the same byte and carry a real name rather than "?".
  for (int b = 0; b < 256; ++b) {
    if (auto t = element_value_tag_from_byte(static_cast<std::uint8_t>(b))) {
      ++tags;
      const_tags += is_const_tag(*t);
      EXPECT_EQ(to_byte(*t), b);
      EXPECT_NE(name_of(*t), "?");
    }
  }
  EXPECT_EQ(tags, 13);
  EXPECT_EQ(const_tags, 9);
  EXPECT_EQ(TargetInfo{TargetInfo::TypeArgument{}}.type(), TargetInfoType::TypeArgument);
  // A default-constructed TargetInfo reports TypeParameter.
  EXPECT_EQ(TargetInfo{}.type(), TargetInfoType::TypeParameter);
}

}  // namespace
