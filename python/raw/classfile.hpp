// The raw API's reader, class and writer: ClassReader parses bytes or a file into a shared,
// immutable record tree; ClassFile shows that tree (the root every other raw object shares);
// ClassWriter writes one back.
#pragma once

#include <fmt/format.h>

#include <memory>
#include <string_view>

#include "engine/raw/info.hpp"
#include "python/attributes/wrap_attribute.hpp"
#include "python/binding/class_builder.hpp"
#include "python/binding/error.hpp"
#include "python/binding/owned.hpp"
#include "python/common/snapshot.hpp"
#include "python/raw/constant_pool.hpp"
#include "python/raw/members.hpp"

namespace quorvane::py::raw {

using SharedClassFile = std::shared_ptr<const engine::raw::ClassFile>;

struct PyClassReader {
  static constexpr std::string_view python_name = "ClassReader";
  static void define(binding::ClassBuilder<PyClassReader>& c);

  SharedClassFile record;
};

namespace class_getters {

// The class written out: bytes, or MalformedClassException when the writer refuses it.
binding::Result<binding::Owned> to_bytes(const engine::raw::ClassFile& record);
std::string repr(const engine::raw::ClassFile& record);

inline constexpr auto pool_list = [](const auto&, const auto& pool) {
  return constant_pool_to_list(pool);
};

}  // namespace class_getters

QV_SNAPSHOT_CLASS(
    PyClassFile, engine::raw::ClassFile, Int<"magic", &Record::magic>,
    Int<"minor_version", &Record::minor_version>, Int<"major_version", &Record::major_version>,
    Count<"constant_pool_count", &Record::constant_pool>,
    Object<"constant_pool", &Record::constant_pool, class_getters::pool_list>,
    Enum<"access_flags", &Record::access_flags, "ClassAccessFlag">,
    Int<"this_class", &Record::this_class>, Int<"super_class", &Record::super_class>,
    Count<"interfaces_count", &Record::interfaces>, Count<"interface_count", &Record::interfaces>,
    IntList<"interfaces", &Record::interfaces>, Count<"fields_count", &Record::fields>,
    Count<"field_count", &Record::fields>, Objects<"fields", &Record::fields, as<PyFieldInfo>>,
    Count<"methods_count", &Record::methods>, Count<"method_count", &Record::methods>,
    Objects<"methods", &Record::methods, as<PyMethodInfo>>,
    Count<"attributes_count", &Record::attributes>, Count<"attribute_count", &Record::attributes>,
    Object<"attributes", &Record::attributes, attribute_list>,
    Method<"to_bytes($self)", [](const auto& s) { return class_getters::to_bytes(*s.record); }>,
    Repr<&class_getters::repr>);

struct PyClassWriter {
  static constexpr std::string_view python_name = "ClassWriter";
  static void define(binding::ClassBuilder<PyClassWriter>& c);
};

}  // namespace quorvane::py::raw
