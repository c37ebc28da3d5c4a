// The operand of an ldc item: a loadable constant by value, not by pool index.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

namespace quorvane::engine::model {

// The alternatives of LdcValue, named after its variants. Floating-point constants are held as
// bit patterns, so every NaN payload and -0.0 survives and compares by bits.
namespace ldc {

struct Int {  // Integer
  std::int32_t value = 0;
  bool operator==(const Int&) const = default;
};
struct FloatBits {  // Float: the IEEE-754 single-precision bits
  std::uint32_t bits = 0;
  bool operator==(const FloatBits&) const = default;
};
struct Long {  // Long
  std::int64_t value = 0;
  bool operator==(const Long&) const = default;
};
struct DoubleBits {  // Double: the IEEE-754 double-precision bits
  std::uint64_t bits = 0;
  bool operator==(const DoubleBits&) const = default;
};
struct String {  // String, with its Utf8
  std::string value{};
  bool operator==(const String&) const = default;
};
struct Class {  // Class: an internal class name or an array descriptor
  std::string name{};
  bool operator==(const Class&) const = default;
};
struct MethodType {  // MethodType: a method descriptor
  std::string descriptor{};
  bool operator==(const MethodType&) const = default;
};
// MethodHandle. The referenced member is an InterfaceMethodref when is_interface, else a
// Fieldref for reference kinds 1 to 4 and a Methodref for any other kind.
struct MethodHandle {
  std::uint8_t reference_kind = 0;
  std::string owner{};
  std::string name{};
  std::string descriptor{};
  bool is_interface = false;
  bool operator==(const MethodHandle&) const = default;
};
struct Dynamic {  // Dynamic
  std::uint16_t bootstrap_method_attr_index = 0;
  std::string name{};
  std::string descriptor{};
  bool operator==(const Dynamic&) const = default;
};

}  // namespace ldc

// The order is fixed: 0 Int, 1 FloatBits, 2 Long, 3 DoubleBits, 4 String, 5 Class,
// 6 MethodType, 7 MethodHandle, 8 Dynamic.
using LdcValueVariant =
    std::variant<ldc::Int, ldc::FloatBits, ldc::Long, ldc::DoubleBits, ldc::String, ldc::Class,
                 ldc::MethodType, ldc::MethodHandle, ldc::Dynamic>;

// A std::variant (get, get_if, visit, holds_alternative apply).
struct LdcValue : LdcValueVariant {
  using LdcValueVariant::LdcValueVariant;
  using LdcValueVariant::operator=;

  // Long and Double, and dynamic constants of type long or double, take two stack slots and
  // load through ldc2_w.
  bool is_wide() const {
    if (const auto* dynamic = std::get_if<ldc::Dynamic>(this)) {
      return dynamic->descriptor == "J" || dynamic->descriptor == "D";
    }
    return std::holds_alternative<ldc::Long>(*this) ||
           std::holds_alternative<ldc::DoubleBits>(*this);
  }

  bool operator==(const LdcValue&) const = default;
};

static_assert(std::variant_size_v<LdcValueVariant> == 9);

// The index of each LdcValue alternative: the kind of a constant read without its variant.
enum class LdcKind : std::uint8_t {
  Int = 0,
  FloatBits = 1,
  Long = 2,
  DoubleBits = 3,
  String = 4,
  Class = 5,
  MethodType = 6,
  MethodHandle = 7,
  Dynamic = 8,
};

struct LdcInsn {
  LdcValue value{};
  bool operator==(const LdcInsn&) const = default;
};

}  // namespace quorvane::engine::model
