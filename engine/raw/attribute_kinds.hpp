// The one table of attribute kinds: for each alternative of AttributeInfo, its name, the lists
// it may stand in and the class-file version it needs. The reader finds a kind by its name here,
// the class-file verifier takes its placement and version rules from here, and the codec in
// classfile/ pairs each row with the kind's read and write.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "engine/raw/attributes.hpp"

namespace quorvane::engine::raw {

// The attribute lists of a class file.
enum class AttributeContext : std::uint8_t {
  Class = 0,
  Field = 1,
  Method = 2,
  Code = 3,
  RecordComponent = 4,
};

struct AttributeKind {
  std::string_view name;            // "Unknown" for any other name
  std::uint8_t contexts = 0;        // one bit per AttributeContext it may stand in
  std::uint16_t minimum_major = 0;  // 0: any version
  bool module_only = false;         // only in a module-info class

  constexpr bool allowed_in(AttributeContext context) const {
    return ((contexts >> static_cast<unsigned>(context)) & 1) != 0;
  }
};

namespace attribute_kinds_detail {
inline constexpr std::uint8_t kClass = 1 << static_cast<unsigned>(AttributeContext::Class);
inline constexpr std::uint8_t kField = 1 << static_cast<unsigned>(AttributeContext::Field);
inline constexpr std::uint8_t kMethod = 1 << static_cast<unsigned>(AttributeContext::Method);
inline constexpr std::uint8_t kCode = 1 << static_cast<unsigned>(AttributeContext::Code);
inline constexpr std::uint8_t kComponent =
    1 << static_cast<unsigned>(AttributeContext::RecordComponent);
inline constexpr std::uint8_t kAnnotated = kClass | kField | kMethod | kComponent;
inline constexpr std::uint8_t kAnywhere = kAnnotated | kCode;
inline constexpr bool kModuleOnly = true;

// One row per alternative of AttributeInfoVariant, in its order.
inline constexpr AttributeKind kRows[] = {
    {"ConstantValue", kField},
    {"Signature", kAnnotated},
    {"SourceFile", kClass},
    {"SourceDebugExtension", kClass},
    {"Synthetic", kClass | kField | kMethod},
    {"Deprecated", kClass | kField | kMethod},
    {"StackMapTable", kCode, 50},
    {"Exceptions", kMethod},
    {"InnerClasses", kClass},
    {"EnclosingMethod", kClass},
    {"Code", kMethod},
    {"LineNumberTable", kCode},
    {"LocalVariableTable", kCode},
    {"LocalVariableTypeTable", kCode},
    {"MethodParameters", kMethod, 52},
    {"NestHost", kClass, 55},
    {"NestMembers", kClass, 55},
    {"RuntimeVisibleAnnotations", kAnnotated},
    {"RuntimeInvisibleAnnotations", kAnnotated},
    {"RuntimeVisibleParameterAnnotations", kMethod},
    {"RuntimeInvisibleParameterAnnotations", kMethod},
    {"RuntimeVisibleTypeAnnotations", kAnywhere},
    {"RuntimeInvisibleTypeAnnotations", kAnywhere},
    {"AnnotationDefault", kMethod},
    {"BootstrapMethods", kClass, 51},
    {"Module", kClass, 53, kModuleOnly},
    {"ModulePackages", kClass, 53, kModuleOnly},
    {"ModuleMainClass", kClass, 53, kModuleOnly},
    {"Record", kClass, 60},
    {"PermittedSubclasses", kClass, 61},
    {"Unknown", kAnywhere},
};
}  // namespace attribute_kinds_detail

inline constexpr std::size_t kAttributeKindCount = std::variant_size_v<AttributeInfoVariant>;
inline constexpr auto kAttributeKinds = std::to_array(attribute_kinds_detail::kRows);
static_assert(kAttributeKinds.size() == kAttributeKindCount);

// The variant index of Record in AttributeInfo, which is its row in kAttributeKinds.
template <class Record>
inline constexpr std::size_t kAttributeIndex = []<std::size_t... I>(std::index_sequence<I...>) {
  std::size_t index = kAttributeKindCount;
  ((index =
        std::is_same_v<std::variant_alternative_t<I, AttributeInfoVariant>, Record> ? I : index),
   ...);
  return index;
}(std::make_index_sequence<kAttributeKindCount>{});

// Every name other than the thirty reads as an Unknown attribute, the last row.
inline constexpr std::size_t kUnknownAttributeIndex = kAttributeIndex<UnknownAttribute>;
static_assert(kUnknownAttributeIndex == kAttributeKindCount - 1);

inline const AttributeKind& attribute_kind(const AttributeInfo& attribute) {
  return kAttributeKinds[attribute.index()];
}

}  // namespace quorvane::engine::raw
