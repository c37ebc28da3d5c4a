/*
 * Checks the debug text of flag sets, enumerations, index types and records built with the debug
 * macros, and how strings are quoted. The expected literals fix the format: named flags are joined
 * by " | ", unnamed bits follow as a hex remainder, and records, tuples, units and optionals print
 * in Rust-like forms.
 */
#include <gtest/gtest.h>

#include "engine/base/constants.hpp"
#include "engine/base/indexes.hpp"

using namespace quorvane::engine;

namespace {

TEST(FlagSet, DebugText) {
  struct Case {
    std::string text, expected;
  };
  // Each row pairs a produced text with its expected text. 0x8020 splits into the 0x0020 and
  // 0x8000 bits, printed OPEN and MANDATED, while 0x0021 names OPEN and leaves 0x1 as hex.
  const Case cases[] = {
      {debug_text(ModuleAccessFlag(0)), "ModuleAccessFlag(0x0)"},
      {debug_text(ModuleAccessFlag(0x8020)), "ModuleAccessFlag(OPEN | MANDATED)"},
      {debug_text(ModuleAccessFlag(0x0021)), "ModuleAccessFlag(OPEN | 0x1)"},
      {debug_text(ModuleAccessFlag(0x0004)), "ModuleAccessFlag(0x4)"},
      {debug_text(ModuleRequiresAccessFlag(0xFFFF)),
       "ModuleRequiresAccessFlag(TRANSITIVE | STATIC_PHASE | SYNTHETIC | MANDATED | 0x6f9f)"},
      {debug_text(NestedClassAccessFlag(0x0611)),
       "NestedClassAccessFlag(PUBLIC | FINAL | INTERFACE | ABSTRACT)"},
      {debug_text(ModuleExportsAccessFlag(0x9000)),
       "ModuleExportsAccessFlag(SYNTHETIC | MANDATED)"},
      {debug_text(ModuleOpensAccessFlag(0x9000)), "ModuleOpensAccessFlag(SYNTHETIC | MANDATED)"},
      {debug_text(MethodParameterAccessFlag(0x8010)),
       "MethodParameterAccessFlag(FINAL | MANDATED)"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.text, c.expected);
  EXPECT_EQ(ModuleAccessFlag(0xFFFF).bits(), 0xFFFF);
}

TEST(Enumerations, FromByteAndNames) {
  int target_types = 0;
  // Every byte value is tried once, so the count of 22 is the number of distinct bytes that map to
  // a target type.
  for (int b = 0; b < 256; ++b) {
    if (target_type_from_byte(static_cast<std::uint8_t>(b))) ++target_types;
  }
  EXPECT_EQ(target_types, 22);
  for (std::uint8_t b : {0x18, 0x20, 0x4C}) EXPECT_FALSE(target_type_from_byte(b));
  EXPECT_EQ(name_of(*target_type_from_byte(0x4B)), "TypeGenericMethodIdentifier");
  EXPECT_EQ(target_info_type(TargetType::TypeCast), TargetInfoType::TypeArgument);
  EXPECT_EQ(target_info_type(TargetType::TypeExceptionParameter), TargetInfoType::Catch);
  // A value cast into the enum that no byte maps to gives no info type rather than some default.
  EXPECT_FALSE(target_info_type(static_cast<TargetType>(0x20)));
  EXPECT_EQ(debug_text(TargetInfoType::Localvar), "Localvar");

  // Bytes 3 and 12 are refused, while 4 and 11 are accepted and print Boolean and Long below.
  EXPECT_FALSE(new_array_type_from_byte(3));
  EXPECT_FALSE(new_array_type_from_byte(12));
  EXPECT_EQ(debug_text(*new_array_type_from_byte(4)), "Boolean");
  EXPECT_EQ(debug_text(*new_array_type_from_byte(11)), "Long");

  EXPECT_FALSE(type_path_kind_from_byte(4));
  EXPECT_EQ(debug_text(*type_path_kind_from_byte(3)), "ParameterizedType");
}

TEST(Indexes, Texts) {
  EXPECT_EQ(debug_text(ClassIndex(0)), "ClassIndex(0)");
  EXPECT_EQ(ClassIndex(0).text(), "0");
  EXPECT_EQ(debug_text(CpIndex(65535)), "CpIndex(65535)");
  EXPECT_EQ(debug_text(NameAndTypeIndex(7)), "NameAndTypeIndex(7)");
}

// Small records in the shape of the raw tree, to exercise the generic debug text.
struct InnerClassInfo {
  ClassIndex inner_class_info_index;
  ClassIndex outer_class_info_index;
  Utf8Index inner_name_index;
  NestedClassAccessFlag inner_class_access_flags;
};
// Fields print in the order listed here, each as name: debug text.
QV_DEBUG_RECORD(InnerClassInfo, inner_class_info_index, outer_class_info_index, inner_name_index,
                inner_class_access_flags)

struct Named {
  std::string text;
  std::optional<std::int32_t> value;
  std::vector<std::uint8_t> bytes;
};
QV_DEBUG_RECORD(Named, text, value, bytes)

struct Catch {
  std::uint16_t index;
};
// A tuple prints as its name with the field in parentheses, and a unit prints as its name alone,
// as the variant list below shows.
QV_DEBUG_TUPLE(Catch, "Catch", index)
struct Empty {};
QV_DEBUG_UNIT(Empty, "Empty")

TEST(DebugText, RecordsVariantsListsOptionals) {
  // Flags 0x0009 combine the 0x0001 and 0x0008 bits, printed PUBLIC and STATIC.
  InnerClassInfo info{ClassIndex(3), ClassIndex(0), Utf8Index(9), NestedClassAccessFlag(0x0009)};
  EXPECT_EQ(debug_text(info),
            "InnerClassInfo { inner_class_info_index: ClassIndex(3), outer_class_info_index: "
            "ClassIndex(0), inner_name_index: Utf8Index(9), inner_class_access_flags: "
            "NestedClassAccessFlag(PUBLIC | STATIC) }");
  EXPECT_EQ(debug_text(Named{"a", std::nullopt, {}}),
            "Named { text: \"a\", value: None, bytes: [] }");
  // An empty string still prints quoted, and bytes print as unsigned decimals, so 255 stays 255.
  EXPECT_EQ(debug_text(Named{"", -5, {1, 255}}),
            "Named { text: \"\", value: Some(-5), bytes: [1, 255] }");
  std::vector<std::variant<Catch, Empty>> v{Catch{4}, Empty{}};
  EXPECT_EQ(debug_text(v), "[Catch(4), Empty]");
}

// Quotes and backslashes take a backslash, and tab, CR, LF and NUL use short escapes. Other
// controls and invisible or separator code points use the braced hex form, and printable non-ASCII
// passes through. Encoded surrogates print as their code point, and a byte that is no UTF-8
// becomes U+FFFD.
TEST(DebugText, TextEscapes) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain", "\"plain\""},
      {"q\"b\\", "\"q\\\"b\\\\\""},
      {"\t\r\n", "\"\\t\\r\\n\""},
      {std::string(1, '\0'), "\"\\0\""},
      {"\x01\x7f", "\"\\u{1}\\u{7f}\""},
      {"\u00e9'\u4e2d", "\"\u00e9'\u4e2d\""},
      {"\u200b\u2028\ue000", "\"\\u{200b}\\u{2028}\\u{e000}\""},
      {"\u0085", "\"\\u{85}\""},
      // lone surrogates of model texts, then a byte that is no UTF-8 at all
      {"a\xED\xA0\x80"
       "b\xED\xBF\xBF",
       "\"a\\u{d800}b\\u{dfff}\""},
      {"\xFF", "\"\\u{fffd}\""},
  };
  for (const auto& [in, expected] : cases) EXPECT_EQ(debug_text(in), expected);
}

}  // namespace
