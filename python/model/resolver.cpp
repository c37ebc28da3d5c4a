/*
 * Builds the Python MappingClassResolver from class-file bytes or from class models, and turns its
 * hierarchy records into plain dicts. from_bytes and from_models convert every element of their
 * sequence argument before any engine work, so a bad element is reported as an argument error and
 * nothing is parsed or copied. Only then are engine models made and handed to build. resolve_class
 * looks a name up in the held resolver and returns None or a dict. The dict builders insert keys
 * one by one and stop at the first failing conversion or insertion.
 */
#include "python/model/resolver.hpp"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "engine/model/lift.hpp"
#include "engine/model/model.hpp"
#include "python/binding/arguments.hpp"
#include "python/binding/class.hpp"
#include "python/binding/extract.hpp"
#include "python/binding/sequence.hpp"
#include "python/binding/to_python.hpp"
#include "python/common/errors.hpp"
#include "python/model/cell.hpp"
#include "python/model/handles.hpp"

namespace quorvane::py::model {

namespace analysis = engine::analysis;
using binding::Arguments;
using binding::ClassBuilder;
using binding::Owned;
using binding::Result;

namespace {

// The value arrives as a Result so a conversion can be passed in directly; a failed conversion
// returns its error before the dict is touched. PyDict_SetItemString does not steal the reference,
// so `value` still drops its own.
Result<void> set_item(PyObject* dict, const char* key, Result<Owned> value) {
  if (!value) return binding::fail(std::move(value).error());
  return binding::status_or_error(PyDict_SetItemString(dict, key, value->get()));
}

Result<Owned> new_dict() {
  return binding::owned_or_error(PyDict_New());
}

// Keys are inserted as name, descriptor, access_flags, so the dict iterates in that order.
Result<Owned> resolved_method_to_py(const analysis::ResolvedMethod& method) {
  Owned dict = QV_PY_TRY(new_dict());
  QV_PY_TRY(set_item(dict.get(), "name", binding::to_python(method.name)));
  QV_PY_TRY(set_item(dict.get(), "descriptor", binding::to_python(method.descriptor)));
  QV_PY_TRY(set_item(dict.get(), "access_flags", binding::to_python(method.access_flags)));
  return dict;
}

// One element of `class_bytes_list`: bytes or bytearray (subclasses too), or any other
// sequence of ints in 0..255 but a str.
Result<std::vector<std::uint8_t>> class_bytes(PyObject* element) {
  // Bytes and bytearray, subclasses included, are read as one buffer; other objects are taken item
  // by item.
  if (PyBytes_Check(element) || PyByteArray_Check(element)) {
    binding::Buffer buffer = QV_PY_TRY(binding::Extractor<binding::Buffer>::extract(element));
    auto data = buffer.data();
    return std::vector<std::uint8_t>(data.begin(), data.end());
  }
  std::vector<Owned> items = QV_PY_TRY(binding::sequence_items(element));
  std::vector<std::uint8_t> bytes;
  bytes.reserve(items.size());
  // Each item must convert to a byte. The first item that does not convert ends the whole element
  // with that error.
  for (const Owned& item : items) {
    bytes.push_back(QV_PY_TRY(binding::Extractor<std::uint8_t>::extract(item.get())));
  }
  return bytes;
}

// An engine failure from MappingClassResolver::from_models comes back through from_engine as this
// call's error. Otherwise the engine resolver becomes the Python object's only field.
Result<PyMappingClassResolver> build(std::vector<em::ClassModel> models) {
  return PyMappingClassResolver{
      QV_PY_TRY(from_engine(analysis::MappingClassResolver::from_models(std::move(models))))};
}

// Every element converted first, then lifted in order; the first failure builds nothing.
Result<Owned> from_bytes(const Arguments& args) {
  PyObject* list = QV_PY_TRY(args.get<PyObject*>(0));
  std::vector<std::vector<std::uint8_t>> inputs;
  // The loop runs in a lambda so that any failure, from reading the list or from one element, is
  // wrapped once as an argument error naming "class_bytes_list".
  Result<void> converted = [&]() -> Result<void> {
    for (const Owned& element : QV_PY_TRY(binding::sequence_items(list))) {
      inputs.push_back(QV_PY_TRY(class_bytes(element.get())));
    }
    return {};
  }();
  if (!converted) {
    return binding::fail(binding::argument_error("class_bytes_list", std::move(converted).error()));
  }
  std::vector<em::ClassModel> models;
  models.reserve(inputs.size());
  // Lifting errors are not wrapped as argument errors and pass through unchanged. Because
  // conversion finished first, a list whose second element is not a sequence fails before the
  // first element is parsed.
  for (const auto& input : inputs) {
    models.push_back(QV_PY_TRY(from_engine(em::ClassModel::from_bytes(input))));
  }
  return binding::make_instance(QV_PY_TRY(build(std::move(models))));
}

// Copies of the given models, each read through its cell's live check; the models and their
// handles are left as they were.
Result<Owned> from_models(const Arguments& args) {
  PyObject* list = QV_PY_TRY(args.get<PyObject*>(0));
  std::vector<const PyClassModel*> given;
  // `held` owns the references that back the raw pointers in `given`. Returning it into `items`
  // keeps those objects alive while the pointers are dereferenced below.
  Result<std::vector<Owned>> items = [&]() -> Result<std::vector<Owned>> {
    std::vector<Owned> held = QV_PY_TRY(binding::sequence_items(list));
    for (const Owned& item : held) {
      given.push_back(QV_PY_TRY(binding::instance_of<PyClassModel>(item.get())));
    }
    return held;
  }();
  // The same argument error covers a non-sequence argument and an item that is not a ClassModel.
  if (!items) return binding::fail(binding::argument_error("models", std::move(items).error()));
  std::vector<em::ClassModel> models;
  models.reserve(given.size());
  // A failed copy, such as a model no longer live, is returned as it is, not as an argument error.
  for (const PyClassModel* model : given) models.push_back(QV_PY_TRY(copy_element(*model)));
  return binding::make_instance(QV_PY_TRY(build(std::move(models))));
}

Result<Owned> resolve_class(const PyMappingClassResolver& self, const Arguments& args) {
  std::string name = QV_PY_TRY(args.get<binding::JvmText>(0));
  std::optional<analysis::ResolvedClass> found = self.resolver.resolve_class(name);
  // A name the table does not know gives None rather than an error.
  if (!found) return binding::none();
  return resolved_class_to_py(*found);
}

}  // namespace

Result<Owned> resolved_class_to_py(const analysis::ResolvedClass& resolved) {
  // The method list is built before the dict, so a failing method conversion returns before any
  // dict is allocated.
  Owned methods = QV_PY_TRY(binding::to_list(resolved.methods, resolved_method_to_py));
  Owned dict = QV_PY_TRY(new_dict());
  QV_PY_TRY(set_item(dict.get(), "name", binding::to_python(resolved.name)));
  QV_PY_TRY(set_item(dict.get(), "super_name", binding::to_python(resolved.super_name)));
  // The interface list is passed to set_item as a Result, so a failed conversion of any name
  // surfaces there.
  QV_PY_TRY(set_item(dict.get(), "interfaces",
                     binding::to_list(resolved.interfaces, [](const std::string& name) {
                       return binding::to_python(name);
                     })));
  QV_PY_TRY(set_item(dict.get(), "access_flags", binding::to_python(resolved.access_flags)));
  QV_PY_TRY(set_item(dict.get(), "methods", std::move(methods)));
  return dict;
}

Result<Owned> inherited_method_to_py(const analysis::InheritedMethod& method) {
  Owned dict = QV_PY_TRY(new_dict());
  QV_PY_TRY(set_item(dict.get(), "owner", binding::to_python(method.owner)));
  QV_PY_TRY(set_item(dict.get(), "name", binding::to_python(method.name)));
  QV_PY_TRY(set_item(dict.get(), "descriptor", binding::to_python(method.descriptor)));
  QV_PY_TRY(set_item(dict.get(), "access_flags", binding::to_python(method.access_flags)));
  return dict;
}

void PyMappingClassResolver::define(ClassBuilder<PyMappingClassResolver>& c) {
  // The no-argument constructor wraps a default-constructed engine resolver; from_bytes and
  // from_models are static and return new instances.
  c.constructor<"MappingClassResolver()",
                [](const Arguments&) { return PyMappingClassResolver{}; }>()
      .static_method<"from_bytes(class_bytes_list)", &from_bytes>()
      .static_method<"from_models(models)", &from_models>()
      .method<"resolve_class($self, name)", &resolve_class>();
}

}  // namespace quorvane::py::model
