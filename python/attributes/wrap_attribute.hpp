// The raw API's attributes: wrap_attribute, and the six top-level attribute classes of this
// module besides CodeAttr. Each shows the stored name index and length, never recomputed.
#pragma once

#include <memory>
#include <span>

#include "engine/raw/attributes.hpp"
#include "python/binding/error.hpp"
#include "python/binding/owned.hpp"
#include "python/common/snapshot.hpp"

namespace quorvane::py::attributes {

// Any attribute, a part of the tree `owner` keeps alive: the seven kinds with classes of this
// module (ConstantValue, Signature, SourceFile, SourceDebugExtension, Exceptions, Code,
// unknown attributes) become objects of those classes, sharing the tree; every other kind
// becomes an object of quorvane.classfile.attributes (wrap_layer_attribute).
binding::Result<binding::Owned> wrap_attribute(const Owner& owner,
                                               const engine::raw::AttributeInfo& attribute);

// A new list with one wrap_attribute object per attribute, in order; the first failure ends it.
binding::Result<binding::Owned> attributes_to_list(
    const Owner& owner, std::span<const engine::raw::AttributeInfo> attributes);

inline constexpr auto attribute_list = [](const auto& owner, const auto& attributes) {
  return attributes_to_list(owner, attributes);
};

// The two getters every attribute class begins with.
#define QV_RAW_ATTRIBUTE_HEADER                               \
  Int<"attribute_name_index", &Record::attribute_name_index>, \
      Int<"attribute_length", &Record::attribute_length>

QV_SNAPSHOT_CLASS(PyConstantValueAttr, engine::raw::ConstantValueAttribute, QV_RAW_ATTRIBUTE_HEADER,
                  Int<"constantvalue_index", &Record::constantvalue_index>);
QV_SNAPSHOT_CLASS(PySignatureAttr, engine::raw::SignatureAttribute, QV_RAW_ATTRIBUTE_HEADER,
                  Int<"signature_index", &Record::signature_index>);
QV_SNAPSHOT_CLASS(PySourceFileAttr, engine::raw::SourceFileAttribute, QV_RAW_ATTRIBUTE_HEADER,
                  Int<"sourcefile_index", &Record::sourcefile_index>);
QV_SNAPSHOT_CLASS(PySourceDebugExtensionAttr, engine::raw::SourceDebugExtensionAttribute,
                  QV_RAW_ATTRIBUTE_HEADER, Custom<"debug_extension", [](const Record& r) {
                    return binding::to_bytes(r.debug_extension);
                  }>);
QV_SNAPSHOT_CLASS(PyExceptionsAttr, engine::raw::ExceptionsAttribute, QV_RAW_ATTRIBUTE_HEADER,
                  Count<"number_of_exceptions", &Record::exception_index_table>,
                  IntList<"exception_index_table", &Record::exception_index_table>);
QV_SNAPSHOT_CLASS(PyUnimplementedAttr, engine::raw::UnknownAttribute, QV_RAW_ATTRIBUTE_HEADER,
                  Custom<"name", [](const Record& r) { return binding::to_python(r.name); }>,
                  Custom<"info", [](const Record& r) { return binding::to_bytes(r.info); }>);

}  // namespace quorvane::py::attributes
