// Access-flag sets of attribute entries, type-annotation target types, type-path kinds and
// newarray element types: raw values with their text forms.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "engine/base/debug.hpp"

namespace quorvane::engine {

// The first four bytes of every class file.
inline constexpr std::uint32_t kClassMagic = 0xCAFEBABE;

struct FlagName {
  std::uint16_t bit;
  std::string_view name;
};

// Writes "Name(A | B | 0x..)": named bits in table order, then the unnamed rest in hex.
void write_flag_text(std::string& out, std::string_view set_name, std::span<const FlagName> flags,
                     std::uint16_t value);

// A u16 that keeps every bit as read; `Traits` names the set and its flags.
template <class Traits>
struct FlagSet {
  std::uint16_t value = 0;

  constexpr FlagSet() = default;
  constexpr explicit FlagSet(std::uint16_t v) : value(v) {}
  constexpr std::uint16_t bits() const { return value; }
  constexpr bool contains(std::uint16_t flag) const { return (value & flag) == flag; }
  constexpr bool operator==(const FlagSet&) const = default;

  friend void debug_write(std::string& out, FlagSet f) {
    write_flag_text(out, Traits::name, Traits::flags, f.value);
  }
};

// clang-format off
struct NestedClassAccessFlagTraits {
  static constexpr std::string_view name = "NestedClassAccessFlag";
  static constexpr FlagName flags[] = {
      {0x0001, "PUBLIC"}, {0x0002, "PRIVATE"}, {0x0004, "PROTECTED"}, {0x0008, "STATIC"},
      {0x0010, "FINAL"}, {0x0200, "INTERFACE"}, {0x0400, "ABSTRACT"}, {0x1000, "SYNTHETIC"},
      {0x2000, "ANNOTATION"}, {0x4000, "ENUM"}};
};
struct MethodParameterAccessFlagTraits {
  static constexpr std::string_view name = "MethodParameterAccessFlag";
  static constexpr FlagName flags[] = {{0x0010, "FINAL"}, {0x1000, "SYNTHETIC"}, {0x8000, "MANDATED"}};
};
struct ModuleAccessFlagTraits {
  static constexpr std::string_view name = "ModuleAccessFlag";
  static constexpr FlagName flags[] = {{0x0020, "OPEN"}, {0x1000, "SYNTHETIC"}, {0x8000, "MANDATED"}};
};
struct ModuleRequiresAccessFlagTraits {
  static constexpr std::string_view name = "ModuleRequiresAccessFlag";
  static constexpr FlagName flags[] = {
      {0x0020, "TRANSITIVE"}, {0x0040, "STATIC_PHASE"}, {0x1000, "SYNTHETIC"}, {0x8000, "MANDATED"}};
};
struct ModuleExportsAccessFlagTraits {
  static constexpr std::string_view name = "ModuleExportsAccessFlag";
  static constexpr FlagName flags[] = {{0x1000, "SYNTHETIC"}, {0x8000, "MANDATED"}};
};
struct ModuleOpensAccessFlagTraits {
  static constexpr std::string_view name = "ModuleOpensAccessFlag";
  static constexpr FlagName flags[] = {{0x1000, "SYNTHETIC"}, {0x8000, "MANDATED"}};
};
// clang-format on

using NestedClassAccessFlag = FlagSet<NestedClassAccessFlagTraits>;
using MethodParameterAccessFlag = FlagSet<MethodParameterAccessFlagTraits>;
using ModuleAccessFlag = FlagSet<ModuleAccessFlagTraits>;
using ModuleRequiresAccessFlag = FlagSet<ModuleRequiresAccessFlagTraits>;
using ModuleExportsAccessFlag = FlagSet<ModuleExportsAccessFlagTraits>;
using ModuleOpensAccessFlag = FlagSet<ModuleOpensAccessFlagTraits>;

// The ten kinds of a type annotation's target_info, in the order of TargetInfo's variants.
enum class TargetInfoType : std::uint8_t {
  TypeParameter,
  Supertype,
  TypeParameterBound,
  Empty,
  FormalParameter,
  Throws,
  Localvar,
  Catch,
  Offset,
  TypeArgument,
};

enum class TargetType : std::uint8_t {
  TypeParameterGenericClassOrInterface = 0x00,
  TypeParameterGenericMethodOrConstructor = 0x01,
  Supertype = 0x10,
  TypeParameterBoundGenericClassOrInterface = 0x11,
  TypeParameterBoundGenericMethodOrConstructor = 0x12,
  TypeInFieldOrRecord = 0x13,
  ReturnOrObjectType = 0x14,
  ReceiverTypeMethodOrConstructor = 0x15,
  FormalParameterMethodConstructorOrLambda = 0x16,
  TypeThrows = 0x17,
  TypeLocalVariable = 0x40,
  TypeResourceVariable = 0x41,
  TypeExceptionParameter = 0x42,
  TypeInstanceOf = 0x43,
  TypeNew = 0x44,
  TypeMethodNew = 0x45,
  TypeMethodIdentifier = 0x46,
  TypeCast = 0x47,
  TypeGenericConstructor = 0x48,
  TypeGenericMethod = 0x49,
  TypeGenericConstructorNew = 0x4A,
  TypeGenericMethodIdentifier = 0x4B,
};

enum class TypePathKind : std::uint8_t {
  ArrayType = 0,
  NestedType = 1,
  WildcardType = 2,
  ParameterizedType = 3,
};

enum class NewArrayType : std::uint8_t {
  Boolean = 4,
  Char = 5,
  Float = 6,
  Double = 7,
  Byte = 8,
  Short = 9,
  Int = 10,
  Long = 11,
};

// Construction from the raw byte; nullopt for a byte outside the set.
std::optional<TargetType> target_type_from_byte(std::uint8_t b);
std::optional<TypePathKind> type_path_kind_from_byte(std::uint8_t b);
std::optional<NewArrayType> new_array_type_from_byte(std::uint8_t b);

constexpr std::uint8_t to_byte(TargetType t) {
  return static_cast<std::uint8_t>(t);
}
constexpr std::uint8_t to_byte(TypePathKind k) {
  return static_cast<std::uint8_t>(k);
}
constexpr std::uint8_t to_byte(NewArrayType t) {
  return static_cast<std::uint8_t>(t);
}

// The target_info kind that a target type requires; nullopt for a value outside the set.
std::optional<TargetInfoType> target_info_type(TargetType t);

// Variant names, as in the debug text.
std::string_view name_of(TargetType t);
std::string_view name_of(TargetInfoType t);
std::string_view name_of(TypePathKind k);
std::string_view name_of(NewArrayType t);

inline void debug_write(std::string& out, TargetType t) {
  out += name_of(t);
}
inline void debug_write(std::string& out, TargetInfoType t) {
  out += name_of(t);
}
inline void debug_write(std::string& out, TypePathKind k) {
  out += name_of(k);
}
inline void debug_write(std::string& out, NewArrayType t) {
  out += name_of(t);
}

}  // namespace quorvane::engine
