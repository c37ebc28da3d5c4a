// _attributes_probe: a test-only extension that makes objects of the module's own attribute
// classes, which the module never hands out, from records built out of plain Python values
// or read from payload bytes. It is built with the tests and never installed.
#include <fmt/format.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "engine/base/bytes.hpp"
#include "engine/classfile/annotations.hpp"
#include "engine/raw/attributes.hpp"
#include "python/attributes/classes.hpp"
#include "python/binding/module.hpp"
#include "python/common/errors.hpp"
#include "tests/probes/probe_module.hpp"

namespace quorvane::py::attributes_probe {

namespace raw = engine::raw;
using attributes::wrap_native;
using binding::Arguments;
using binding::Owned;
using binding::Result;

// ---------------------------------------------------------------------------------------------
// Plain Python values into records.

template <class T>
Result<T> value(PyObject* object) {
  // Conversion and its range rules belong to the binding layer's Extractor for T; this only picks
  // the extractor by type.
  return binding::Extractor<T>::extract(object);
}

Result<std::vector<Owned>> items(PyObject* sequence) {
  // PySequence_Size returns -1 with a Python error set when the object is not a sequence, and that
  // error is fetched and handed back.
  Py_ssize_t size = PySequence_Size(sequence);
  if (size < 0) return binding::fail(binding::Error::fetch());
  std::vector<Owned> result;
  for (Py_ssize_t i = 0; i < size; ++i) {
    // Items are taken one by one in index order; a failed PySequence_GetItem ends the loop with
    // its error, and items already collected are dropped with the vector.
    result.push_back(QV_PY_TRY(binding::owned_or_error(PySequence_GetItem(sequence, i))));
  }
  return result;
}

// A tuple of exactly `count` fields.
Result<std::vector<Owned>> fields(PyObject* tuple, std::size_t count) {
  // Any sequence is accepted, not only a tuple, but its length must match exactly: a 3-item list
  // passed with count 2 fails with "expected 2 fields".
  std::vector<Owned> result = QV_PY_TRY(items(tuple));
  if (result.size() != count) {
    return binding::fail(binding::value_error(fmt::format("expected {} fields", count)));
  }
  return result;
}

template <class T, class Convert>
Result<std::vector<T>> list_of(PyObject* sequence, Convert convert) {
  // Items are converted in order, and the first failure ends the call with that failure, so no
  // partial list is ever returned.
  std::vector<T> result;
  for (const Owned& item : QV_PY_TRY(items(sequence))) {
    result.push_back(QV_PY_TRY(convert(item.get())));
  }
  return result;
}

template <class Index>
Result<Index> index(PyObject* object) {
  // The value is read as a 16-bit unsigned number and only then wrapped in the index type, so
  // every index kind shares the same range rules.
  return Index(QV_PY_TRY(value<std::uint16_t>(object)));
}

template <class Index>
Result<std::vector<Index>> indexes(PyObject* sequence) {
  return list_of<Index>(sequence, index<Index>);
}

// A tag, or (tag, value) for Object (a class index) and Uninitialized (an offset).
Result<raw::VerificationTypeInfo> verification_type_of(PyObject* object) {
  // A bare tag leaves extra at 0, so a plain 7 yields Object with class index 0 and a plain 8
  // yields Uninitialized at offset 0.
  std::uint16_t extra = 0;
  std::uint8_t tag = 0;
  if (PyLong_Check(object)) {
    tag = QV_PY_TRY(value<std::uint8_t>(object));
  } else {
    // Anything that is not an int must be a two-item sequence, for example (7, 12) for an Object
    // naming class index 12.
    std::vector<Owned> tag_and_value = QV_PY_TRY(fields(object, 2));
    tag = QV_PY_TRY(value<std::uint8_t>(tag_and_value[0].get()));
    extra = QV_PY_TRY(value<std::uint16_t>(tag_and_value[1].get()));
  }
  // For tags other than 7 and 8 the second value of a pair is read and range-checked but not used,
  // so (3, 99) yields Double.
  switch (tag) {
    case 0:
      return raw::vtype::Top{};
    case 1:
      return raw::vtype::Integer{};
    case 2:
      return raw::vtype::Float{};
    case 3:
      return raw::vtype::Double{};
    case 4:
      return raw::vtype::Long{};
    case 5:
      return raw::vtype::Null{};
    case 6:
      return raw::vtype::UninitializedThis{};
    case 7:
      return raw::vtype::Object{engine::ClassIndex(extra)};
    case 8:
      return raw::vtype::Uninitialized{extra};
    default:
      return binding::fail(binding::value_error("no such verification type"));
  }
}

// (kind, frame_type, offset_delta, locals, stack); each kind takes the fields it has.
Result<raw::StackMapFrameInfo> frame_of(PyObject* object) {
  // All five fields are converted before kind is looked at, so a bad locals or stack list fails
  // even for a kind that never uses it.
  std::vector<Owned> f = QV_PY_TRY(fields(object, 5));
  std::string kind = QV_PY_TRY(value<std::string>(f[0].get()));
  auto frame_type = QV_PY_TRY(value<std::uint8_t>(f[1].get()));
  auto delta = QV_PY_TRY(value<std::uint16_t>(f[2].get()));
  auto locals = QV_PY_TRY(list_of<raw::VerificationTypeInfo>(f[3].get(), verification_type_of));
  auto stack = QV_PY_TRY(list_of<raw::VerificationTypeInfo>(f[4].get(), verification_type_of));
  // SameLocals1StackItem and its extended form take only the first stack entry; with an empty
  // stack they get a default-constructed VerificationTypeInfo instead.
  raw::VerificationTypeInfo first = stack.empty() ? raw::VerificationTypeInfo{} : stack.front();
  // frame_type is passed through as given and is not checked against the kind, so tests can build
  // frames whose type byte and kind disagree.
  if (kind == "Same") return raw::frame::Same{frame_type};
  if (kind == "SameLocals1StackItem") return raw::frame::SameLocals1StackItem{frame_type, first};
  if (kind == "SameLocals1StackItemExtended") {
    return raw::frame::SameLocals1StackItemExtended{frame_type, delta, first};
  }
  if (kind == "Chop") return raw::frame::Chop{frame_type, delta};
  if (kind == "SameExtended") return raw::frame::SameExtended{frame_type, delta};
  if (kind == "Append") return raw::frame::Append{frame_type, delta, std::move(locals)};
  if (kind == "Full") {
    return raw::frame::Full{frame_type, delta, std::move(locals), std::move(stack)};
  }
  // Kind names are matched exactly and case-sensitively; anything else, including an empty string,
  // becomes a ValueError.
  return binding::fail(binding::value_error("no such frame kind"));
}

// (bootstrap_method_ref, [argument, ...])
Result<raw::BootstrapMethodInfo> bootstrap_method_of(PyObject* object) {
  std::vector<Owned> f = QV_PY_TRY(fields(object, 2));
  // The first field is one constant-pool index and the second a sequence of them, for example (5,
  // [6, 7]).
  return raw::BootstrapMethodInfo{QV_PY_TRY(index<engine::CpIndex>(f[0].get())),
                                  QV_PY_TRY(indexes<engine::CpIndex>(f[1].get()))};
}

// (requires_index, flags, version_index)
Result<raw::RequiresInfo> requires_of(PyObject* object) {
  std::vector<Owned> f = QV_PY_TRY(fields(object, 3));
  // The flags number is cast straight into the flag type, so any 16-bit value is kept, including
  // bits that name no flag.
  return raw::RequiresInfo{
      QV_PY_TRY(index<engine::ModuleIndex>(f[0].get())),
      engine::ModuleRequiresAccessFlag(QV_PY_TRY(value<std::uint16_t>(f[1].get()))),
      QV_PY_TRY(index<engine::Utf8Index>(f[2].get()))};
}

// (package_index, flags, [module_index, ...]) for exports and opens alike.
template <class Entry, class Flags>
Result<Entry> package_entry_of(PyObject* object) {
  std::vector<Owned> f = QV_PY_TRY(fields(object, 3));
  // Exports and opens share this layout and differ only in the Entry record and the flag type
  // chosen at instantiation.
  return Entry{QV_PY_TRY(index<engine::PackageIndex>(f[0].get())),
               Flags(QV_PY_TRY(value<std::uint16_t>(f[1].get()))),
               QV_PY_TRY(indexes<engine::ModuleIndex>(f[2].get()))};
}

// (provides_index, [class_index, ...])
Result<raw::ProvidesInfo> provides_of(PyObject* object) {
  std::vector<Owned> f = QV_PY_TRY(fields(object, 2));
  return raw::ProvidesInfo{QV_PY_TRY(index<engine::ClassIndex>(f[0].get())),
                           QV_PY_TRY(indexes<engine::ClassIndex>(f[1].get()))};
}

// ---------------------------------------------------------------------------------------------
// Factories.

Result<Owned> verification_type(const Arguments& args) {
  // The argument goes in as a raw object, so it may be a bare tag or a (tag, value) pair.
  return wrap_native(QV_PY_TRY(verification_type_of(args[0])));
}

// An attribute record with its name index and length from the first two arguments.
template <class Attribute>
Result<Attribute> attribute_header(const Arguments& args) {
  // Name index and length are stored as given and are not derived from the contents that follow,
  // so a test can set any length it likes.
  Attribute attribute;
  attribute.attribute_name_index = engine::Utf8Index(QV_PY_TRY(args.get<std::uint16_t>(0)));
  attribute.attribute_length = QV_PY_TRY(args.get<std::uint32_t>(1));
  return attribute;
}

Result<Owned> stack_map_table(const Arguments& args) {
  // The third argument is a sequence of frame tuples, each read by frame_of.
  auto attribute = QV_PY_TRY(attribute_header<raw::StackMapTableAttribute>(args));
  attribute.entries = QV_PY_TRY(list_of<raw::StackMapFrameInfo>(args[2], frame_of));
  return wrap_native(attribute);
}

Result<Owned> bootstrap_methods(const Arguments& args) {
  auto attribute = QV_PY_TRY(attribute_header<raw::BootstrapMethodsAttribute>(args));
  attribute.bootstrap_methods =
      QV_PY_TRY(list_of<raw::BootstrapMethodInfo>(args[2], bootstrap_method_of));
  return wrap_native(attribute);
}

Result<Owned> module_attribute(const Arguments& args) {
  auto attribute = QV_PY_TRY(attribute_header<raw::ModuleAttribute>(args));
  // The module body is filled in place through attribute.module, and arguments 2 to 9 map in order
  // onto its fields.
  raw::ModuleAttributeModuleInfo& body = *attribute.module;
  body.module_name_index = QV_PY_TRY(index<engine::ModuleIndex>(args[2]));
  body.module_flags = engine::ModuleAccessFlag(QV_PY_TRY(args.get<std::uint16_t>(3)));
  body.module_version_index = QV_PY_TRY(index<engine::Utf8Index>(args[4]));
  body.requires_ = QV_PY_TRY(list_of<raw::RequiresInfo>(args[5], requires_of));
  // package_entry_of is instantiated with the export record and flags here and with the opens
  // record and flags below.
  body.exports = QV_PY_TRY(list_of<raw::ExportInfo>(
      args[6], package_entry_of<raw::ExportInfo, engine::ModuleExportsAccessFlag>));
  body.opens = QV_PY_TRY(list_of<raw::OpensInfo>(
      args[7], package_entry_of<raw::OpensInfo, engine::ModuleOpensAccessFlag>));
  body.uses_index = QV_PY_TRY(indexes<engine::ClassIndex>(args[8]));
  body.provides = QV_PY_TRY(list_of<raw::ProvidesInfo>(args[9], provides_of));
  return wrap_native(attribute);
}

// The payload of a RuntimeVisibleTypeAnnotations attribute, read by the engine.
Result<Owned> type_annotations(const Arguments& args) {
  // Unlike the other factories, this one takes raw bytes and lets the engine's own reader parse
  // them.
  binding::BytesView payload = QV_PY_TRY(args.get<binding::BytesView>(0));
  raw::RuntimeVisibleTypeAnnotationsAttribute attribute;
  // The length is the whole payload size in bytes; the attribute name index stays at its default.
  attribute.attribute_length = static_cast<std::uint32_t>(payload.data.size());
  engine::ByteReader reader(payload.data);
  // The payload opens with a 16-bit count; engine read errors are turned into Python errors by
  // from_engine.
  std::uint16_t count = QV_PY_TRY(from_engine(reader.read_u2()));
  for (std::uint16_t i = 0; i < count; ++i) {
    // Exactly count annotations are read, each bounded by the payload size; a payload too short
    // for the count ends with the engine's error.
    attribute.annotations.push_back(QV_PY_TRY(
        from_engine(engine::classfile::read_type_annotation_info(reader, payload.data.size(), 0))));
  }
  return wrap_native(attribute);
}

// A Record attribute with one component (name 1, descriptor 2) carrying a Signature
// attribute (name index 3, length 2) that names `signature_index`.
Result<Owned> record_with_signature(const Arguments& args) {
  // The fixed indexes 1 to 4 and the lengths are used exactly as written; only the signature index
  // comes from the caller.
  raw::SignatureAttribute signature{engine::Utf8Index(3), 2,
                                    engine::Utf8Index(QV_PY_TRY(args.get<std::uint16_t>(0)))};
  raw::RecordComponentInfo component{engine::Utf8Index(1), engine::Utf8Index(2), {signature}};
  return wrap_native(raw::RecordAttribute{engine::Utf8Index(4), 14, {component}});
}

Result<void> fill(PyObject* module) {
  using binding::add_function;
  // The extra parentheses keep the comma between the template arguments from splitting the macro's
  // argument in two.
  QV_PY_TRY((add_function<"verification_type(tag)", &verification_type>(module)));
  QV_PY_TRY(
      (add_function<"stack_map_table(name_index, length, frames)", &stack_map_table>(module)));
  QV_PY_TRY(
      (add_function<"bootstrap_methods(name_index, length, methods)", &bootstrap_methods>(module)));
  QV_PY_TRY((add_function<"module_attribute(name_index, length, module_name_index, module_flags, "
                          "module_version_index, requires, exports, opens, uses, provides)",
                          &module_attribute>(module)));
  QV_PY_TRY((add_function<"type_annotations(payload)", &type_annotations>(module)));
  QV_PY_TRY(
      (add_function<"record_with_signature(signature_index)", &record_with_signature>(module)));
  return {};
}

}  // namespace quorvane::py::attributes_probe

// Defines the _attributes_probe extension and has fill populate it; a failure anywhere in fill
// comes back as that error.
QV_PROBE_MODULE(_attributes_probe, quorvane::py::attributes_probe::fill)
