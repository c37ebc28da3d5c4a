// Access flags of classes, fields and methods with the bits each kind defines, the accepted
// class-file versions, access-flag sets of attribute entries, type-annotation target types,
// type-path kinds and newarray element types: raw values with their text forms.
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

// The versions the engine reads: majors 45 to 55 with any minor; 56 to 69 with minor 0, or
// 0xFFFF for a class that uses preview features (the only other minor those majors allow).
inline constexpr std::uint16_t kMinMajorVersion = 45;
inline constexpr std::uint16_t kFirstPreviewMajorVersion = 56;
inline constexpr std::uint16_t kMaxMajorVersion = 69;
inline constexpr std::uint16_t kPreviewMinorVersion = 0xFFFF;

constexpr bool is_supported_version(std::uint16_t major, std::uint16_t minor) {
  if (major < kMinMajorVersion || major > kMaxMajorVersion) return false;
  return major < kFirstPreviewMajorVersion || minor == 0 || minor == kPreviewMinorVersion;
}

// Access flags of classes, fields and methods. Some bits mean one thing on a class and another
// on a member (0x0020 is SUPER on a class, SYNCHRONIZED on a method), hence the per-kind names
// and a mask per kind of the bits it defines.
inline constexpr std::uint16_t kAccPublic = 0x0001;
inline constexpr std::uint16_t kAccPrivate = 0x0002;
inline constexpr std::uint16_t kAccProtected = 0x0004;
inline constexpr std::uint16_t kAccStatic = 0x0008;
inline constexpr std::uint16_t kAccFinal = 0x0010;
inline constexpr std::uint16_t kAccSuper = 0x0020;         // class
inline constexpr std::uint16_t kAccSynchronized = 0x0020;  // method
inline constexpr std::uint16_t kAccVolatile = 0x0040;      // field
inline constexpr std::uint16_t kAccBridge = 0x0040;        // method
inline constexpr std::uint16_t kAccTransient = 0x0080;     // field
inline constexpr std::uint16_t kAccVarargs = 0x0080;       // method
inline constexpr std::uint16_t kAccNative = 0x0100;        // method
inline constexpr std::uint16_t kAccInterface = 0x0200;     // class
inline constexpr std::uint16_t kAccAbstract = 0x0400;      // class, method
inline constexpr std::uint16_t kAccStrict = 0x0800;        // method
inline constexpr std::uint16_t kAccSynthetic = 0x1000;
inline constexpr std::uint16_t kAccAnnotation = 0x2000;  // class
inline constexpr std::uint16_t kAccEnum = 0x4000;        // class, field
inline constexpr std::uint16_t kAccModule = 0x8000;      // class

// The three visibility bits; a member with none of them is package-private.
inline constexpr std::uint16_t kAccVisibility = kAccPublic | kAccPrivate | kAccProtected;

inline constexpr std::uint16_t kClassAccessMask = kAccPublic | kAccFinal | kAccSuper |
                                                  kAccInterface | kAccAbstract | kAccSynthetic |
                                                  kAccAnnotation | kAccEnum | kAccModule;
inline constexpr std::uint16_t kFieldAccessMask = kAccVisibility | kAccStatic | kAccFinal |
                                                  kAccVolatile | kAccTransient | kAccSynthetic |
                                                  kAccEnum;
inline constexpr std::uint16_t kMethodAccessMask =
    kAccVisibility | kAccStatic | kAccFinal | kAccSynchronized | kAccBridge | kAccVarargs |
    kAccNative | kAccAbstract | kAccStrict | kAccSynthetic;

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
