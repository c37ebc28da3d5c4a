// The raw API's seventeen constant-pool entry classes, each a snapshot of one entry of a
// class's pool together with its slot number, and the conversion of a pool into a list.
#pragma once

#include <fmt/format.h>

#include <cstddef>
#include <optional>
#include <vector>

#include "engine/raw/constant_pool.hpp"
#include "python/attributes/wrap_attribute.hpp"
#include "python/binding/error.hpp"
#include "python/binding/owned.hpp"
#include "python/common/snapshot.hpp"

namespace quorvane::py::raw {

struct PoolSlot {
  std::size_t index = 0;
};

// Each entry class's getters begin with index, offset (always None) and tag, in that order.
#define QV_RAW_POOL_ENTRY(Type, Entry, ...) \
  QV_RAW_POOL_ENTRY_NAMED(Type, std::string_view(#Type).substr(2), Entry, __VA_ARGS__)
#define QV_RAW_POOL_ENTRY_NAMED(Type, PythonName, Entry, ...)                                 \
  QV_SNAPSHOT_CLASS_NAMED(                                                                    \
      Type, PythonName, engine::raw::cp::Entry, PoolSlot,                                     \
      Custom<"index", [](const auto& s) { return s.index; }>,                                 \
      Custom<"offset", [](const auto&) { return std::nullopt; }>,                             \
      Custom<"tag", [](const auto&) { return engine::raw::tag_of<engine::raw::cp::Entry>; }>, \
      __VA_ARGS__)

// Fieldref, Methodref and InterfaceMethodref have the same two getters, and so have Dynamic and
// InvokeDynamic.
#define QV_RAW_MEMBER_REF \
  Int<"class_index", &Record::class_index>, Int<"name_and_type_index", &Record::name_and_type_index>
#define QV_RAW_DYNAMIC                                                      \
  Int<"bootstrap_method_attr_index", &Record::bootstrap_method_attr_index>, \
      Int<"name_and_type_index", &Record::name_and_type_index>

QV_RAW_POOL_ENTRY(
    PyUtf8Info, Utf8, Count<"length", &Record::str_bytes>,
    Custom<"str_bytes", [](const Record& r) { return binding::to_bytes(r.str_bytes); }>,
    Repr<[](const auto& s) {
      return fmt::format("Utf8Info(index={}, length={})", s.index, s.record->str_bytes.size());
    }>);
QV_RAW_POOL_ENTRY(PyIntegerInfo, Integer, Int<"value_bytes", &Record::value_bytes>);
QV_RAW_POOL_ENTRY(PyFloatInfo, Float, Int<"value_bytes", &Record::value_bytes>);
QV_RAW_POOL_ENTRY(PyLongInfo, Long, Int<"high_bytes", &Record::high_bytes>,
                  Int<"low_bytes", &Record::low_bytes>);
QV_RAW_POOL_ENTRY(PyDoubleInfo, Double, Int<"high_bytes", &Record::high_bytes>,
                  Int<"low_bytes", &Record::low_bytes>);
QV_RAW_POOL_ENTRY_NAMED(PyConstantPoolClassInfo, "ClassInfo", Class,
                        Int<"name_index", &Record::name_index>);
QV_RAW_POOL_ENTRY(PyStringInfo, String, Int<"string_index", &Record::string_index>);
QV_RAW_POOL_ENTRY(PyFieldrefInfo, Fieldref, QV_RAW_MEMBER_REF);
QV_RAW_POOL_ENTRY(PyMethodrefInfo, Methodref, QV_RAW_MEMBER_REF);
QV_RAW_POOL_ENTRY(PyInterfaceMethodrefInfo, InterfaceMethodref, QV_RAW_MEMBER_REF);
QV_RAW_POOL_ENTRY(PyNameAndTypeInfo, NameAndType, Int<"name_index", &Record::name_index>,
                  Int<"descriptor_index", &Record::descriptor_index>);
QV_RAW_POOL_ENTRY(PyMethodHandleInfo, MethodHandle, Int<"reference_kind", &Record::reference_kind>,
                  Int<"reference_index", &Record::reference_index>);
QV_RAW_POOL_ENTRY(PyMethodTypeInfo, MethodType, Int<"descriptor_index", &Record::descriptor_index>);
QV_RAW_POOL_ENTRY(PyDynamicInfo, Dynamic, QV_RAW_DYNAMIC);
QV_RAW_POOL_ENTRY(PyInvokeDynamicInfo, InvokeDynamic, QV_RAW_DYNAMIC);
QV_RAW_POOL_ENTRY(PyModuleInfo, Module, Int<"name_index", &Record::name_index>);
QV_RAW_POOL_ENTRY(PyPackageInfo, Package, Int<"name_index", &Record::name_index>);

#undef QV_RAW_DYNAMIC
#undef QV_RAW_MEMBER_REF
#undef QV_RAW_POOL_ENTRY

// A new list with one item per slot of `pool`, a part of the tree `owner` keeps alive: None
// for an empty slot, else a new entry object sharing the tree whose `index` is the slot number.
binding::Result<binding::Owned> constant_pool_to_list(
    const Owner& owner, const std::vector<std::optional<engine::raw::ConstantPoolEntry>>& pool);
// The same for a pool as a tree stores it: the entry objects share a list of its entries.
binding::Result<binding::Owned> constant_pool_to_list(const engine::raw::ConstantPool& pool);

}  // namespace quorvane::py::raw
