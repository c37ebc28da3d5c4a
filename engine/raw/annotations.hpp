// Annotation content of class files: annotations, element values, parameter annotations and
// type annotations, as plain owned values that copy deeply.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "engine/base/constants.hpp"
#include "engine/base/debug.hpp"
#include "engine/base/indexes.hpp"

namespace quorvane::engine::raw {

// The element value tag; the value is the tag character of the class file.
enum class ElementValueTag : std::uint8_t {
  Byte = 'B',
  Char = 'C',
  Double = 'D',
  Float = 'F',
  Int = 'I',
  Long = 'J',
  Short = 'S',
  Boolean = 'Z',
  String = 's',
  Enum = 'e',
  Class = 'c',
  Annotation = '@',
  Array = '[',
};

constexpr std::uint8_t to_byte(ElementValueTag t) {
  return static_cast<std::uint8_t>(t);
}

// nullopt for a byte that is none of the thirteen tags.
constexpr std::optional<ElementValueTag> element_value_tag_from_byte(std::uint8_t b) {
  switch (b) {
    case 'B':
    case 'C':
    case 'D':
    case 'F':
    case 'I':
    case 'J':
    case 'S':
    case 'Z':
    case 's':
    case 'e':
    case 'c':
    case '@':
    case '[':
      return static_cast<ElementValueTag>(b);
    default:
      return std::nullopt;
  }
}

// The nine tags a constant element value may carry (B C D F I J S Z s).
constexpr bool is_const_tag(ElementValueTag t) {
  switch (t) {
    case ElementValueTag::Byte:
    case ElementValueTag::Char:
    case ElementValueTag::Double:
    case ElementValueTag::Float:
    case ElementValueTag::Int:
    case ElementValueTag::Long:
    case ElementValueTag::Short:
    case ElementValueTag::Boolean:
    case ElementValueTag::String:
      return true;
    default:
      return false;
  }
}

// The variant name ("String" for s); "?" for a value outside the thirteen.
constexpr std::string_view name_of(ElementValueTag t) {
  switch (t) {
    case ElementValueTag::Byte:
      return "Byte";
    case ElementValueTag::Char:
      return "Char";
    case ElementValueTag::Double:
      return "Double";
    case ElementValueTag::Float:
      return "Float";
    case ElementValueTag::Int:
      return "Int";
    case ElementValueTag::Long:
      return "Long";
    case ElementValueTag::Short:
      return "Short";
    case ElementValueTag::Boolean:
      return "Boolean";
    case ElementValueTag::String:
      return "String";
    case ElementValueTag::Enum:
      return "Enum";
    case ElementValueTag::Class:
      return "Class";
    case ElementValueTag::Annotation:
      return "Annotation";
    case ElementValueTag::Array:
      return "Array";
  }
  return "?";
}

struct ElementValueInfo;
struct ElementValuePairInfo;

// The recursion runs through this vector of pairs, so an element value can hold an
// AnnotationInfo by value and still copy deeply.
struct AnnotationInfo {
  Utf8Index type_index;
  std::vector<ElementValuePairInfo> element_value_pairs;

  bool operator==(const AnnotationInfo&) const;
};

// The variants of ElementValueInfo and TargetInfo live at namespace scope so that their default
// member values count while the enclosing variant is declared; use them through the aliases.
namespace element_value {
// Only Const stores its tag; the other variants imply theirs.
struct Const {
  ElementValueTag tag = ElementValueTag::Int;
  CpIndex const_value_index;
  bool operator==(const Const&) const = default;
};
struct Enum {
  Utf8Index type_name_index;
  Utf8Index const_name_index;
  bool operator==(const Enum&) const = default;
};
struct Class {
  Utf8Index class_info_index;
  bool operator==(const Class&) const = default;
};
struct Annotation {
  AnnotationInfo annotation;
  bool operator==(const Annotation&) const = default;
};
struct Array {
  std::vector<ElementValueInfo> values;
  bool operator==(const Array&) const;
};
}  // namespace element_value

struct ElementValueInfo {
  using Const = element_value::Const;
  using Enum = element_value::Enum;
  using Class = element_value::Class;
  using Annotation = element_value::Annotation;
  using Array = element_value::Array;

  std::variant<Const, Enum, Class, Annotation, Array> value;

  bool operator==(const ElementValueInfo&) const = default;
};

struct ElementValuePairInfo {
  Utf8Index element_name_index;
  ElementValueInfo element_value;

  bool operator==(const ElementValuePairInfo&) const = default;
};

inline bool AnnotationInfo::operator==(const AnnotationInfo&) const = default;
inline bool element_value::Array::operator==(const Array&) const = default;

// The annotations of one method parameter.
struct ParameterAnnotationInfo {
  std::vector<AnnotationInfo> annotations;

  bool operator==(const ParameterAnnotationInfo&) const = default;
};

// One entry of a local-variable target's table.
struct TableInfo {
  std::uint16_t start_pc = 0;
  std::uint16_t length = 0;
  std::uint16_t index = 0;

  bool operator==(const TableInfo&) const = default;
};

namespace target_info {
struct TypeParameter {
  std::uint8_t type_parameter_index = 0;
  bool operator==(const TypeParameter&) const = default;
};
struct Supertype {
  std::uint16_t supertype_index = 0;
  bool operator==(const Supertype&) const = default;
};
struct TypeParameterBound {
  std::uint8_t type_parameter_index = 0;
  std::uint8_t bound_index = 0;
  bool operator==(const TypeParameterBound&) const = default;
};
struct Empty {
  bool operator==(const Empty&) const = default;
};
struct FormalParameter {
  std::uint8_t formal_parameter_index = 0;
  bool operator==(const FormalParameter&) const = default;
};
struct Throws {
  std::uint16_t throws_type_index = 0;
  bool operator==(const Throws&) const = default;
};
struct Localvar {
  std::vector<TableInfo> table;
  bool operator==(const Localvar&) const = default;
};
struct Catch {
  std::uint16_t exception_table_index = 0;
  bool operator==(const Catch&) const = default;
};
struct Offset {
  std::uint16_t offset = 0;
  bool operator==(const Offset&) const = default;
};
struct TypeArgument {
  std::uint16_t offset = 0;
  std::uint8_t type_argument_index = 0;
  bool operator==(const TypeArgument&) const = default;
};
}  // namespace target_info

// Variants in the order of TargetInfoType, so the variant index is the kind.
struct TargetInfo {
  using TypeParameter = target_info::TypeParameter;
  using Supertype = target_info::Supertype;
  using TypeParameterBound = target_info::TypeParameterBound;
  using Empty = target_info::Empty;
  using FormalParameter = target_info::FormalParameter;
  using Throws = target_info::Throws;
  using Localvar = target_info::Localvar;
  using Catch = target_info::Catch;
  using Offset = target_info::Offset;
  using TypeArgument = target_info::TypeArgument;

  std::variant<TypeParameter, Supertype, TypeParameterBound, Empty, FormalParameter, Throws,
               Localvar, Catch, Offset, TypeArgument>
      value;

  TargetInfoType type() const { return static_cast<TargetInfoType>(value.index()); }
  bool operator==(const TargetInfo&) const = default;
};

struct PathInfo {
  TypePathKind type_path_kind = TypePathKind::ArrayType;
  std::uint8_t type_argument_index = 0;

  bool operator==(const PathInfo&) const = default;
};

struct TypePathInfo {
  std::vector<PathInfo> path;

  bool operator==(const TypePathInfo&) const = default;
};

struct TypeAnnotationInfo {
  TargetType target_type = TargetType::TypeParameterGenericClassOrInterface;
  TargetInfo target_info;
  TypePathInfo target_path;
  Utf8Index type_index;
  std::vector<ElementValuePairInfo> element_value_pairs;

  bool operator==(const TypeAnnotationInfo&) const = default;
};

}  // namespace quorvane::engine::raw
