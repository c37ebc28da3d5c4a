// The raw API's members, FieldInfo and MethodInfo, each a snapshot of its record in a class's
// record tree.
#pragma once

#include "engine/raw/attributes.hpp"
#include "engine/raw/info.hpp"
#include "python/attributes/wrap_attribute.hpp"
#include "python/binding/error.hpp"
#include "python/binding/owned.hpp"
#include "python/common/snapshot.hpp"

namespace quorvane::py::raw {

using attributes::attribute_list;

// FieldInfo and MethodInfo: the same getters over records of the same shape.
#define QV_RAW_MEMBER_GETTERS(FlagClass)                                                          \
  Enum<"access_flags", &Record::access_flags, FlagClass>, Int<"name_index", &Record::name_index>, \
      Int<"descriptor_index", &Record::descriptor_index>,                                         \
      Count<"attributes_count", &Record::attributes>,                                             \
      Object<"attributes", &Record::attributes, attribute_list>

QV_SNAPSHOT_CLASS(PyFieldInfo, engine::raw::FieldInfo, QV_RAW_MEMBER_GETTERS("FieldAccessFlag"));
QV_SNAPSHOT_CLASS(PyMethodInfo, engine::raw::MethodInfo, QV_RAW_MEMBER_GETTERS("MethodAccessFlag"));

#undef QV_RAW_MEMBER_GETTERS

}  // namespace quorvane::py::raw
