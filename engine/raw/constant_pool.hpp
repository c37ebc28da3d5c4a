// The seventeen kinds of constant-pool entry, index for index as stored in the
// class file: every reference is a plain u16 pool index, every value its raw bit pattern.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>
#include <variant>

#include "engine/bytes.hpp"
#include "engine/debug.hpp"
#include "engine/small_bytes.hpp"

namespace quorvane::engine::raw {

// The variant alternatives, named after the variants; their debug text is a record under the
// variant's name (Utf8 { str_bytes: [..] }).
namespace cp {

// The entry's bytes exactly as stored: modified UTF-8, neither decoded nor validated.
struct Utf8 {
  SmallBytes str_bytes{};
  bool operator==(const Utf8&) const = default;
};
// The int's bit pattern as an unsigned big-endian value.
struct Integer {
  std::uint32_t value_bytes = 0;
  bool operator==(const Integer&) const = default;
};
// The IEEE 754 single-precision bit pattern (NaNs keep their exact bits).
struct Float {
  std::uint32_t value_bytes = 0;
  bool operator==(const Float&) const = default;
};
struct Long {
  std::uint32_t high_bytes = 0;
  std::uint32_t low_bytes = 0;
  bool operator==(const Long&) const = default;
};
struct Double {
  std::uint32_t high_bytes = 0;
  std::uint32_t low_bytes = 0;
  bool operator==(const Double&) const = default;
};
struct Class {
  std::uint16_t name_index = 0;
  bool operator==(const Class&) const = default;
};
struct String {
  std::uint16_t string_index = 0;
  bool operator==(const String&) const = default;
};
struct Fieldref {
  std::uint16_t class_index = 0;
  std::uint16_t name_and_type_index = 0;
  bool operator==(const Fieldref&) const = default;
};
struct Methodref {
  std::uint16_t class_index = 0;
  std::uint16_t name_and_type_index = 0;
  bool operator==(const Methodref&) const = default;
};
struct InterfaceMethodref {
  std::uint16_t class_index = 0;
  std::uint16_t name_and_type_index = 0;
  bool operator==(const InterfaceMethodref&) const = default;
};
struct NameAndType {
  std::uint16_t name_index = 0;
  std::uint16_t descriptor_index = 0;
  bool operator==(const NameAndType&) const = default;
};
struct MethodHandle {
  std::uint8_t reference_kind = 0;
  std::uint16_t reference_index = 0;
  bool operator==(const MethodHandle&) const = default;
};
struct MethodType {
  std::uint16_t descriptor_index = 0;
  bool operator==(const MethodType&) const = default;
};
// bootstrap_method_attr_index indexes the BootstrapMethods attribute's list, not the pool.
struct Dynamic {
  std::uint16_t bootstrap_method_attr_index = 0;
  std::uint16_t name_and_type_index = 0;
  bool operator==(const Dynamic&) const = default;
};
struct InvokeDynamic {
  std::uint16_t bootstrap_method_attr_index = 0;
  std::uint16_t name_and_type_index = 0;
  bool operator==(const InvokeDynamic&) const = default;
};
struct Module {
  std::uint16_t name_index = 0;
  bool operator==(const Module&) const = default;
};
struct Package {
  std::uint16_t name_index = 0;
  bool operator==(const Package&) const = default;
};

QV_DEBUG_RECORD(Utf8, str_bytes)
QV_DEBUG_RECORD(Integer, value_bytes)
QV_DEBUG_RECORD(Float, value_bytes)
QV_DEBUG_RECORD(Long, high_bytes, low_bytes)
QV_DEBUG_RECORD(Double, high_bytes, low_bytes)
QV_DEBUG_RECORD(Class, name_index)
QV_DEBUG_RECORD(String, string_index)
QV_DEBUG_RECORD(Fieldref, class_index, name_and_type_index)
QV_DEBUG_RECORD(Methodref, class_index, name_and_type_index)
QV_DEBUG_RECORD(InterfaceMethodref, class_index, name_and_type_index)
QV_DEBUG_RECORD(NameAndType, name_index, descriptor_index)
QV_DEBUG_RECORD(MethodHandle, reference_kind, reference_index)
QV_DEBUG_RECORD(MethodType, descriptor_index)
QV_DEBUG_RECORD(Dynamic, bootstrap_method_attr_index, name_and_type_index)
QV_DEBUG_RECORD(InvokeDynamic, bootstrap_method_attr_index, name_and_type_index)
QV_DEBUG_RECORD(Module, name_index)
QV_DEBUG_RECORD(Package, name_index)

}  // namespace cp

// The JVM tag of each variant, by variant index.
inline constexpr std::array<std::uint8_t, 17> kConstantPoolTags = {1,  3,  4,  5,  6,  7,  8,  9, 10,
                                                                   11, 12, 15, 16, 17, 18, 19, 20};

using ConstantPoolEntryVariant =
    std::variant<cp::Utf8, cp::Integer, cp::Float, cp::Long, cp::Double, cp::Class, cp::String,
                 cp::Fieldref, cp::Methodref, cp::InterfaceMethodref, cp::NameAndType,
                 cp::MethodHandle, cp::MethodType, cp::Dynamic, cp::InvokeDynamic, cp::Module,
                 cp::Package>;

namespace detail {
template <class T, class V>
struct VariantIndex;
template <class T, class... Ts>
struct VariantIndex<T, std::variant<Ts...>> {
  static constexpr std::size_t value = [] {
    std::size_t i = 0;
    (void)((std::is_same_v<T, Ts> ? false : (++i, true)) && ...);
    return i;
  }();
};
}  // namespace detail

// The JVM tag of one entry kind, known at compile time.
template <class Entry>
inline constexpr std::uint8_t tag_of =
    kConstantPoolTags[detail::VariantIndex<Entry, ConstantPoolEntryVariant>::value];

// One constant-pool entry. A std::variant (get, get_if, visit and holds_alternative apply)
// with the entry's tag helpers.
struct ConstantPoolEntry : ConstantPoolEntryVariant {
  using ConstantPoolEntryVariant::ConstantPoolEntryVariant;
  using ConstantPoolEntryVariant::operator=;

  // The JVM tag that the writer writes for this entry (and the reader maps to it).
  constexpr std::uint8_t tag() const { return kConstantPoolTags[index()]; }
  // Long and Double entries take two pool indexes (i and i + 1); every other entry one.
  constexpr bool takes_two_slots() const {
    return std::holds_alternative<cp::Long>(*this) || std::holds_alternative<cp::Double>(*this);
  }

  bool operator==(const ConstantPoolEntry&) const = default;
};

inline void debug_write(std::string& out, const ConstantPoolEntry& e) {
  std::visit([&out](const auto& alt) { debug_write(out, alt); }, e);
}

}  // namespace quorvane::engine::raw
