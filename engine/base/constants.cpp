/*
 * Turns the engine's constants into text and decodes raw bytes into them. Flag sets print as named
 * bits followed by any leftover bits in hex. Each target-type byte is looked up in one table that
 * also gives its name and its target_info kind. Type-path kinds and newarray types are checked by
 * range and named from small arrays indexed by value.
 */
#include "engine/base/constants.hpp"

#include <fmt/format.h>

namespace quorvane::engine {

// Example with the nested-class table: 0x0009 gives "NestedClassAccessFlag(PUBLIC | STATIC)".
// 0x0021 gives "NestedClassAccessFlag(PUBLIC | 0x20)", because 0x0020 has no name in that table.
void write_flag_text(std::string& out, std::string_view set_name, std::span<const FlagName> flags,
                     std::uint16_t value) {
  out += set_name;
  out += '(';
  // Zero writes "0x0" so the parentheses are never empty.
  if (value == 0) {
    out += "0x0)";
    return;
  }
  // `rest` loses each named bit as it is printed, so only the bits no table entry covers are left
  // for the hex tail.
  std::uint16_t rest = value;
  bool first = true;
  for (const FlagName& f : flags) {
    if ((value & f.bit) == 0) continue;
    if (!first) out += " | ";
    first = false;
    out += f.name;
    rest = static_cast<std::uint16_t>(rest & ~f.bit);
  }
  // The separator depends on whether any name was printed. For example, 0x0100 alone gives
  // "(0x100)" with no leading " | ".
  if (rest != 0) {
    if (!first) out += " | ";
    fmt::format_to(std::back_inserter(out), "0x{:x}", rest);
  }
  out += ')';
}

namespace {

struct TargetTypeRow {
  TargetType type;
  std::string_view name;
  TargetInfoType info;
};

// Holds one row per TargetType enumerator, with its text and the target_info kind it needs.
// Lookups search it in order, so the gaps in the byte values, such as 0x02 to 0x0F, simply find no
// row.
constexpr TargetTypeRow kTargetTypes[] = {
    {TargetType::TypeParameterGenericClassOrInterface, "TypeParameterGenericClassOrInterface",
     TargetInfoType::TypeParameter},
    {TargetType::TypeParameterGenericMethodOrConstructor, "TypeParameterGenericMethodOrConstructor",
     TargetInfoType::TypeParameter},
    {TargetType::Supertype, "Supertype", TargetInfoType::Supertype},
    {TargetType::TypeParameterBoundGenericClassOrInterface,
     "TypeParameterBoundGenericClassOrInterface", TargetInfoType::TypeParameterBound},
    {TargetType::TypeParameterBoundGenericMethodOrConstructor,
     "TypeParameterBoundGenericMethodOrConstructor", TargetInfoType::TypeParameterBound},
    {TargetType::TypeInFieldOrRecord, "TypeInFieldOrRecord", TargetInfoType::Empty},
    {TargetType::ReturnOrObjectType, "ReturnOrObjectType", TargetInfoType::Empty},
    {TargetType::ReceiverTypeMethodOrConstructor, "ReceiverTypeMethodOrConstructor",
     TargetInfoType::Empty},
    {TargetType::FormalParameterMethodConstructorOrLambda,
     "FormalParameterMethodConstructorOrLambda", TargetInfoType::FormalParameter},
    {TargetType::TypeThrows, "TypeThrows", TargetInfoType::Throws},
    {TargetType::TypeLocalVariable, "TypeLocalVariable", TargetInfoType::Localvar},
    {TargetType::TypeResourceVariable, "TypeResourceVariable", TargetInfoType::Localvar},
    {TargetType::TypeExceptionParameter, "TypeExceptionParameter", TargetInfoType::Catch},
    {TargetType::TypeInstanceOf, "TypeInstanceOf", TargetInfoType::Offset},
    {TargetType::TypeNew, "TypeNew", TargetInfoType::Offset},
    {TargetType::TypeMethodNew, "TypeMethodNew", TargetInfoType::Offset},
    {TargetType::TypeMethodIdentifier, "TypeMethodIdentifier", TargetInfoType::Offset},
    {TargetType::TypeCast, "TypeCast", TargetInfoType::TypeArgument},
    {TargetType::TypeGenericConstructor, "TypeGenericConstructor", TargetInfoType::TypeArgument},
    {TargetType::TypeGenericMethod, "TypeGenericMethod", TargetInfoType::TypeArgument},
    {TargetType::TypeGenericConstructorNew, "TypeGenericConstructorNew",
     TargetInfoType::TypeArgument},
    {TargetType::TypeGenericMethodIdentifier, "TypeGenericMethodIdentifier",
     TargetInfoType::TypeArgument},
};

// Returns null for a byte with no row. Callers turn that into nullopt or "?".
const TargetTypeRow* find_target_type(std::uint8_t b) {
  for (const auto& row : kTargetTypes) {
    if (to_byte(row.type) == b) return &row;
  }
  return nullptr;
}

// Indexed by TargetInfoType's value, so its order must match the enum's declaration.
constexpr std::string_view kTargetInfoNames[] = {
    "TypeParameter",   "Supertype",   "TypeParameterBound", "Empty",
    "FormalParameter", "Throws",      "Localvar",           "Catch",
    "Offset",          "TypeArgument"};
constexpr std::string_view kTypePathKindNames[] = {"ArrayType", "NestedType", "WildcardType",
                                                   "ParameterizedType"};
// Indexed by value minus 4, because NewArrayType starts at Boolean = 4.
constexpr std::string_view kNewArrayTypeNames[] = {"Boolean", "Char",  "Float", "Double",
                                                   "Byte",    "Short", "Int",   "Long"};

}  // namespace

std::optional<TargetType> target_type_from_byte(std::uint8_t b) {
  if (const auto* row = find_target_type(b)) return row->type;
  return std::nullopt;
}

std::optional<TypePathKind> type_path_kind_from_byte(std::uint8_t b) {
  // Bytes 0 to 3 are exactly the four enumerators, so a plain cast suffices.
  if (b <= 3) return static_cast<TypePathKind>(b);
  return std::nullopt;
}

std::optional<NewArrayType> new_array_type_from_byte(std::uint8_t b) {
  if (b >= 4 && b <= 11) return static_cast<NewArrayType>(b);
  return std::nullopt;
}

std::optional<TargetInfoType> target_info_type(TargetType t) {
  // Going through the table also handles a TargetType cast from a byte that has no row.
  if (const auto* row = find_target_type(to_byte(t))) return row->info;
  return std::nullopt;
}

std::string_view name_of(TargetType t) {
  const auto* row = find_target_type(to_byte(t));
  return row ? row->name : std::string_view("?");
}
std::string_view name_of(TargetInfoType t) {
  // Has no range check, so it relies on `t` being one of the ten enumerators.
  return kTargetInfoNames[static_cast<std::size_t>(t)];
}
std::string_view name_of(TypePathKind k) {
  // The mask keeps any value inside the four names. For example, a cast 5 would read as
  // "NestedType".
  return kTypePathKindNames[static_cast<std::size_t>(k) & 3];
}
std::string_view name_of(NewArrayType t) {
  const auto i = static_cast<std::size_t>(t);
  // Uses the same 4 to 11 range as the byte decoder, and gives "?" outside it.
  return i >= 4 && i <= 11 ? kNewArrayTypeNames[i - 4] : std::string_view("?");
}

}  // namespace quorvane::engine
