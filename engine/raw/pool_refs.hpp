// What a constant-pool index stored in a record must name: the kinds of entry it may name and
// whether 0 stands for none. The attribute layouts of the codec (classfile/attribute_codec.hpp)
// describe each index they hold with one of these, and so does every entry that names another.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <type_traits>

#include "engine/raw/constant_pool.hpp"

namespace quorvane::engine::raw {

struct PoolRef {
  std::uint32_t kinds = 0;  // one bit per ConstantPoolEntry alternative
  bool optional = false;    // 0 stands for none
  std::string_view what{};  // the kinds, as errors name them

  bool accepts(const StoredSlot& slot) const { return ((kinds >> slot.variant_index()) & 1u) != 0; }
  constexpr PoolRef or_none() const { return {kinds, true, what}; }
};

template <class... Entry>
constexpr std::uint32_t pool_kinds() {
  return ((std::uint32_t{1} << StoredSlot::variant_index_of<Entry>()) | ...);
}

namespace pool_ref {
inline constexpr PoolRef kUtf8{pool_kinds<cp::Utf8>(), false, "Utf8"};
inline constexpr PoolRef kClass{pool_kinds<cp::Class>(), false, "Class"};
inline constexpr PoolRef kNameAndType{pool_kinds<cp::NameAndType>(), false, "NameAndType"};
inline constexpr PoolRef kModule{pool_kinds<cp::Module>(), false, "Module"};
inline constexpr PoolRef kPackage{pool_kinds<cp::Package>(), false, "Package"};
inline constexpr PoolRef kMethodHandle{pool_kinds<cp::MethodHandle>(), false, "MethodHandle"};
inline constexpr PoolRef kFieldref{pool_kinds<cp::Fieldref>(), false, "FieldRef"};
inline constexpr PoolRef kInterfaceMethodref{pool_kinds<cp::InterfaceMethodref>(), false,
                                             "InterfaceMethodRef"};
inline constexpr PoolRef kAnyMethodref{pool_kinds<cp::Methodref, cp::InterfaceMethodref>(), false,
                                       "MethodRef or InterfaceMethodRef"};
inline constexpr PoolRef kMember{pool_kinds<cp::Fieldref, cp::Methodref, cp::InterfaceMethodref>(),
                                 false, "FieldRef, MethodRef or InterfaceMethodRef"};
inline constexpr PoolRef kInvokeDynamic{pool_kinds<cp::InvokeDynamic>(), false, "InvokeDynamic"};
// A ConstantValue: the constant of a field.
inline constexpr PoolRef kFieldConstant{
    pool_kinds<cp::Integer, cp::Float, cp::Long, cp::Double, cp::String>(), false,
    "Integer, Float, Long, Double or String"};
// What ldc and ldc_w load, and what ldc2_w loads.
inline constexpr PoolRef kLoadable{pool_kinds<cp::Integer, cp::Float, cp::Class, cp::String,
                                              cp::MethodHandle, cp::MethodType, cp::Dynamic>(),
                                   false, "a constant ldc loads"};
inline constexpr PoolRef kLoadableWide{pool_kinds<cp::Long, cp::Double, cp::Dynamic>(), false,
                                       "Long, Double or Dynamic"};
// A bootstrap argument: any loadable constant.
inline constexpr PoolRef kBootstrapArgument{kLoadable.kinds | kLoadableWide.kinds, false,
                                            "a loadable constant"};
// An annotation's constant of each primitive type.
inline constexpr PoolRef kInteger{pool_kinds<cp::Integer>(), false, "Integer"};
inline constexpr PoolRef kFloat{pool_kinds<cp::Float>(), false, "Float"};
inline constexpr PoolRef kLong{pool_kinds<cp::Long>(), false, "Long"};
inline constexpr PoolRef kDouble{pool_kinds<cp::Double>(), false, "Double"};
}  // namespace pool_ref

// What the `nth` field of an entry of kind `Entry` that names a slot (as PoolKind marks them,
// counted from 0 in file order) must name.
template <class Entry>
constexpr PoolRef entry_field_ref([[maybe_unused]] std::size_t nth) {
  if constexpr (std::is_same_v<Entry, cp::Fieldref> || std::is_same_v<Entry, cp::Methodref> ||
                std::is_same_v<Entry, cp::InterfaceMethodref>) {
    return nth == 0 ? pool_ref::kClass : pool_ref::kNameAndType;
  } else if constexpr (std::is_same_v<Entry, cp::MethodHandle>) {
    return pool_ref::kMember;
  } else if constexpr (std::is_same_v<Entry, cp::Dynamic> ||
                       std::is_same_v<Entry, cp::InvokeDynamic>) {
    return pool_ref::kNameAndType;
  } else {
    return pool_ref::kUtf8;  // Class, String, NameAndType, MethodType, Module, Package
  }
}

}  // namespace quorvane::engine::raw
