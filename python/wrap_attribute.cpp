// wrap_attribute and the six top-level attribute classes of this module besides CodeAttr
// (ConstantValueAttr, SignatureAttr, SourceFileAttr, SourceDebugExtensionAttr, ExceptionsAttr,
// UnimplementedAttr). Each object owns a copy of its record and shows the stored name index and
// length, never recomputed.
#include <variant>

#include "engine/overloaded.hpp"
#include "python/binding/class.hpp"
#include "python/convert.hpp"
#include "python/raw_api.hpp"

namespace quorvane::py {

namespace raw = engine::raw;
using binding::ClassBuilder;
using binding::Owned;
using binding::Result;
using engine::Overloaded;

namespace {

// The two getters every attribute class begins with.
template <class T>
ClassBuilder<T>& header_getters(ClassBuilder<T>& c) {
  // Returns the same builder, so each define can chain its own getters after these two. The name
  // index is exposed as the raw number inside its value field.
  return c
      .template getter<"attribute_name_index",
                       [](const T& s) { return s.record.attribute_name_index.value; }>()
      .template getter<"attribute_length", [](const T& s) { return s.record.attribute_length; }>();
}

Result<Owned> debug_extension(const PySourceDebugExtensionAttr& self) {
  // The debug extension is returned as a Python bytes object built from the record's data.
  return binding::to_bytes(self.record.debug_extension);
}

Result<Owned> exception_index_table(const PyExceptionsAttr& self) {
  // Each ClassIndex becomes its plain integer, in the table's order.
  return binding::to_list(self.record.exception_index_table,
                 [](engine::ClassIndex index) { return binding::to_python(index.value); });
}

Result<Owned> unknown_name(const PyUnimplementedAttr& self) {
  // The name is converted as a regular Python value, while info below is returned as raw bytes.
  return binding::to_python(self.record.name);
}

Result<Owned> unknown_info(const PyUnimplementedAttr& self) {
  return binding::to_bytes(self.record.info);
}

}  // namespace

void PyConstantValueAttr::define(ClassBuilder<PyConstantValueAttr>& c) {
  header_getters(c).getter<"constantvalue_index", [](const PyConstantValueAttr& s) {
    return s.record.constantvalue_index.value;
  }>();
}

void PySignatureAttr::define(ClassBuilder<PySignatureAttr>& c) {
  header_getters(c).getter<"signature_index", [](const PySignatureAttr& s) {
    return s.record.signature_index.value;
  }>();
}

void PySourceFileAttr::define(ClassBuilder<PySourceFileAttr>& c) {
  header_getters(c).getter<"sourcefile_index", [](const PySourceFileAttr& s) {
    return s.record.sourcefile_index.value;
  }>();
}

void PySourceDebugExtensionAttr::define(ClassBuilder<PySourceDebugExtensionAttr>& c) {
  header_getters(c).getter<"debug_extension", &debug_extension>();
}

void PyExceptionsAttr::define(ClassBuilder<PyExceptionsAttr>& c) {
  // number_of_exceptions is taken from the table's size, so it always equals the length of
  // exception_index_table.
  header_getters(c)
      .getter<"number_of_exceptions",
              [](const PyExceptionsAttr& s) { return s.record.exception_index_table.size(); }>()
      .getter<"exception_index_table", &exception_index_table>();
}

void PyUnimplementedAttr::define(ClassBuilder<PyUnimplementedAttr>& c) {
  // Unrecognised attributes show only their name and raw info after the two header values.
  header_getters(c).getter<"name", &unknown_name>().getter<"info", &unknown_info>();
}

Result<Owned> wrap_attribute(const raw::AttributeInfo& attribute) {
  // std::visit picks the lambda matching the attribute's alternative, and each one copies the
  // record into a new object. CodeAttribute goes to PyCodeAttr, and every alternative without its
  // own lambda falls to the generic one, which passes the whole attribute to wrap_layer_attribute.
  return std::visit(
      Overloaded{
          [](const raw::ConstantValueAttribute& a) {
            return binding::make_instance(PyConstantValueAttr{a});
          },
          [](const raw::SignatureAttribute& a) {
            return binding::make_instance(PySignatureAttr{a});
          },
          [](const raw::SourceFileAttribute& a) {
            return binding::make_instance(PySourceFileAttr{a});
          },
          [](const raw::SourceDebugExtensionAttribute& a) {
            return binding::make_instance(PySourceDebugExtensionAttr{a});
          },
          [](const raw::ExceptionsAttribute& a) {
            return binding::make_instance(PyExceptionsAttr{a});
          },
          [](const raw::CodeAttribute& a) { return binding::make_instance(PyCodeAttr{a}); },
          [](const raw::UnknownAttribute& a) {
            return binding::make_instance(PyUnimplementedAttr{a});
          },
          [&attribute](const auto&) { return wrap_layer_attribute(attribute); },
      },
      attribute);
}

Result<Owned> attributes_to_list(const std::vector<raw::AttributeInfo>& attributes) {
  // Wraps each attribute through wrap_attribute, keeping the order of the given vector.
  return binding::to_list(attributes, [](const raw::AttributeInfo& a) { return wrap_attribute(a); });
}

}  // namespace quorvane::py
