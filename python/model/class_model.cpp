#include "python/model/class_model.hpp"

#include <fmt/format.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/model/lift.hpp"
#include "python/binding/arguments.hpp"
#include "python/binding/class.hpp"
#include "python/binding/extract.hpp"
#include "python/binding/to_python.hpp"
#include "python/common/errors.hpp"
#include "python/model/constant_pool.hpp"
#include "python/model/convert.hpp"
#include "python/model/lowering.hpp"
#include "python/model/members.hpp"
#include "python/model/views.hpp"

namespace quorvane::py::model {

using binding::Arguments;
using binding::ClassBuilder;
using binding::Owned;
using binding::Result;

namespace {

// f(model) under read access after the live check.
template <class F>
Result<Owned> read_model(const PyClassModel& self, F&& f) {
  Live<false> live = QV_PY_TRY(read_live(*self.cell));
  return binding::into_result(f(*live.model));
}

// ---------------------------------------------------------------------------------------------
// Reading and lowering.

Result<Owned> from_bytes(const Arguments& args) {
  binding::BytesView data = QV_PY_TRY(args.get<binding::BytesView>(0));
  em::ClassModel model = QV_PY_TRY(from_engine(em::ClassModel::from_bytes(data.data)));
  return new_class_model(std::move(model));
}

Result<Owned> to_bytes(const PyClassModel& self) {
  return lower_class_model_bytes(*self.cell, LowerOptions{});
}

Result<Owned> to_classfile(const PyClassModel& self) {
  engine::raw::ClassFile record = QV_PY_TRY(lower_class_model(*self.cell, LowerOptions{}));
  return classfile_object(std::move(record));
}

// Options are read and parsed before the cell is looked at.
Result<Owned> to_bytes_with_options(const PyClassModel& self, const Arguments& args) {
  LowerOptions options = QV_PY_TRY(lower_options(args, 0));
  return lower_class_model_bytes(*self.cell, options);
}

Result<Owned> to_classfile_with_options(const PyClassModel& self, const Arguments& args) {
  LowerOptions options = QV_PY_TRY(lower_options(args, 0));
  engine::raw::ClassFile record = QV_PY_TRY(lower_class_model(*self.cell, options));
  return classfile_object(std::move(record));
}

// ---------------------------------------------------------------------------------------------
// Scalars.

Result<Owned> get_name(const PyClassModel& self) {
  return read_model(self, [](const em::ClassModel& m) { return binding::to_python(m.name); });
}
Result<void> set_name(PyClassModel& self, PyObject* value) {
  std::string name = QV_PY_TRY(setter_value<std::string>(value));
  Live<true> live = QV_PY_TRY(write_live(*self.cell));
  live.model->name = std::move(name);
  return {};
}

Result<Owned> get_super_name(const PyClassModel& self) {
  return read_model(self, [](const em::ClassModel& m) { return binding::to_python(m.super_name); });
}
Result<void> set_super_name(PyClassModel& self, PyObject* value) {
  std::optional<std::string> name;
  if (value != Py_None) name = QV_PY_TRY(setter_value<std::string>(value));
  Live<true> live = QV_PY_TRY(write_live(*self.cell));
  live.model->super_name = std::move(name);
  return {};
}

Result<Owned> get_version(const PyClassModel& self) {
  return read_model(self, [](const em::ClassModel& m) {
    return binding::owned_or_error(Py_BuildValue("(II)", static_cast<unsigned>(m.version.first),
                                                 static_cast<unsigned>(m.version.second)));
  });
}
// (major, minor): a tuple of exactly two ints in 0..65535.
Result<void> set_version(PyClassModel& self, PyObject* value) {
  if (!PyTuple_Check(value)) {
    return binding::fail(
        binding::argument_error("value", binding::not_instance_error(value, "tuple")));
  }
  Py_ssize_t size = PyTuple_Size(value);
  if (size != 2) {
    return binding::fail(binding::value_error(
        fmt::format("expected tuple of length 2, but got tuple of length {}", size)));
  }
  std::uint16_t major = QV_PY_TRY(setter_value<std::uint16_t>(PyTuple_GetItem(value, 0)));
  std::uint16_t minor = QV_PY_TRY(setter_value<std::uint16_t>(PyTuple_GetItem(value, 1)));
  Live<true> live = QV_PY_TRY(write_live(*self.cell));
  live.model->version = {major, minor};
  return {};
}

Result<Owned> get_access_flags(const PyClassModel& self) {
  return read_model(self,
                    [](const em::ClassModel& m) { return binding::to_python(m.access_flags); });
}
Result<void> set_access_flags(PyClassModel& self, PyObject* value) {
  std::uint16_t flags = QV_PY_TRY(setter_value<std::uint16_t>(value));
  Live<true> live = QV_PY_TRY(write_live(*self.cell));
  live.model->access_flags = flags & engine::kClassAccessMask;
  return {};
}

// ---------------------------------------------------------------------------------------------
// Lists: getters make live views; setters replace the list and start a new generation.

Result<Owned> get_interfaces(const PyClassModel& self) {
  std::uint64_t generation = QV_PY_TRY(read_live(*self.cell)).cell().interfaces_generation;
  return binding::make_instance(PyStringListView{self.cell, generation});
}
Result<void> set_interfaces(PyClassModel& self, PyObject* value) {
  std::vector<Owned> items = QV_PY_TRY(setter_items(value));
  std::vector<std::string> names;
  names.reserve(items.size());
  for (const Owned& item : items) names.push_back(QV_PY_TRY(setter_value<std::string>(item.get())));
  Live<true> live = QV_PY_TRY(write_live(*self.cell));
  live.model->interfaces = std::move(names);
  ++live.cell().interfaces_generation;
  return {};
}

Result<Owned> get_fields(const PyClassModel& self) {
  std::uint64_t generation = QV_PY_TRY(read_live(*self.cell)).cell().fields_generation;
  return binding::make_instance(PyFieldListView{self.cell, generation});
}
Result<Owned> get_methods(const PyClassModel& self) {
  std::uint64_t generation = QV_PY_TRY(read_live(*self.cell)).cell().methods_generation;
  return binding::make_instance(PyMethodListView{self.cell, generation});
}

// Every element is checked, then copied through its own checks (it may belong to this model,
// another one, or none), and only then is this model's list replaced.
template <class Handle, class Element>
Result<std::vector<Element>> copy_elements(PyObject* value) {
  std::vector<Owned> items = QV_PY_TRY(setter_items(value));
  std::vector<const Handle*> handles;
  handles.reserve(items.size());
  for (const Owned& item : items) {
    Result<Handle*> handle = binding::instance_of<Handle>(item.get());
    if (!handle) return binding::fail(binding::argument_error("value", std::move(handle).error()));
    handles.push_back(*handle);
  }
  std::vector<Element> copies;
  copies.reserve(handles.size());
  for (const Handle* handle : handles) copies.push_back(QV_PY_TRY(copy_element(*handle)));
  return copies;
}

Result<void> set_fields(PyClassModel& self, PyObject* value) {
  auto copies = QV_PY_TRY((copy_elements<PyFieldModel, em::FieldModel>(value)));
  Live<true> live = QV_PY_TRY(write_live(*self.cell));
  live.model->fields = std::move(copies);
  ++live.cell().fields_generation;
  return {};
}

Result<void> set_methods(PyClassModel& self, PyObject* value) {
  auto copies = QV_PY_TRY((copy_elements<PyMethodModel, em::MethodModel>(value)));
  Live<true> live = QV_PY_TRY(write_live(*self.cell));
  live.model->methods = std::move(copies);
  ++live.cell().methods_generation;
  return {};
}

// No check when made: the view checks on every use.
Result<Owned> get_attributes(const PyClassModel& self) {
  return binding::make_instance(PyAttributeListView{attribute_source::Class{self.cell}});
}

// A new shared builder over the cell at every read; it checks the cell on every use.
Result<Owned> get_constant_pool(const PyClassModel& self) {
  return binding::make_instance(PyConstantPoolBuilder{self.cell});
}

}  // namespace

void PyClassModel::define(ClassBuilder<PyClassModel>& c) {
  c.static_method<"from_bytes(data)", &from_bytes>()
      .method<"to_bytes($self)", &to_bytes>()
      .method<"to_classfile($self)", &to_classfile>()
      .method<
          "to_bytes_with_options($self, frame_mode=None, resolver=None, "
          "debug_info=\"preserve\")",
          &to_bytes_with_options>()
      .method<
          "to_classfile_with_options($self, frame_mode=None, resolver=None, "
          "debug_info=\"preserve\")",
          &to_classfile_with_options>()
      .property<"name", &get_name, &set_name>()
      .property<"super_name", &get_super_name, &set_super_name>()
      .property<"version", &get_version, &set_version>()
      .property<"access_flags", &get_access_flags, &set_access_flags>()
      .getter<"entry_name",
              [](const PyClassModel& s) {
                return read_model(
                    s, [](const em::ClassModel& m) { return binding::to_python(m.entry_name); });
              }>()
      .getter<"original_byte_len",
              [](const PyClassModel& s) {
                return read_model(s, [](const em::ClassModel& m) {
                  return binding::to_python(m.original_byte_len);
                });
              }>()
      .getter<"debug_info_state",
              [](const PyClassModel& s) {
                return read_model(s, [](const em::ClassModel& m) {
                  return binding::to_python(em::text_of(m.debug_info_state));
                });
              }>()
      .property<"interfaces", &get_interfaces, &set_interfaces>()
      .property<"fields", &get_fields, &set_fields>()
      .property<"methods", &get_methods, &set_methods>()
      .getter<"attributes", &get_attributes>()
      .getter<"constant_pool", &get_constant_pool>();
}

}  // namespace quorvane::py::model
