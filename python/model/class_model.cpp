#include "python/model/class_model.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "engine/model/attribute_pool.hpp"
#include "engine/model/lift.hpp"
#include "python/binding/arguments.hpp"
#include "python/binding/class.hpp"
#include "python/binding/extract.hpp"
#include "python/binding/to_python.hpp"
#include "python/common/errors.hpp"
#include "python/model/constant_pool.hpp"
#include "python/model/convert.hpp"
#include "python/model/live_class.hpp"
#include "python/model/lowering.hpp"
#include "python/model/views.hpp"

namespace quorvane::py::model {

using binding::Arguments;
using binding::ClassBuilder;
using binding::Owned;
using binding::Result;

Result<Owned> new_class_model(em::ClassModel model) {
  return binding::make_instance(PyClassModel{std::make_shared<SharedClassModel>(std::move(model))});
}

Result<Owned> lend_model(em::ClassModel& owner, PyObject* callable) {
  // The cell is made before the model moves into it, so failing to make it loses nothing.
  auto cell = std::make_shared<SharedClassModel>(em::ClassModel{});
  std::swap(*cell->model, owner);
  Result<Owned> lent = binding::make_instance(PyClassModel{cell});
  Result<Owned> returned = [&]() -> Result<Owned> {
    if (!lent) return binding::fail(std::move(lent).error());
    return binding::owned_or_error(PyObject_CallFunctionObjArgs(callable, lent->get(), nullptr));
  }();
  // No access outlives the call that took it, so the cell is free and still holds the model:
  // only a lender takes a model out, and this cell is this lender's own.
  Result<em::ClassModel> taken = take_model(*cell);
  if (!taken) return binding::fail(std::move(taken).error());
  owner = std::move(*taken);
  return returned;
}

Result<void> check_model_argument(const PyClassModel& model) {
  QV_PY_TRY(Hold<false>::take(model.cell->borrow));  // released at once
  return {};
}

namespace {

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
// Setter values.

Result<std::optional<std::string>> optional_name(PyObject* value) {
  if (value == Py_None) return std::nullopt;
  return setter_value<binding::JvmText>(value);
}

// (major, minor): a tuple of exactly two ints in 0..65535.
Result<std::pair<std::uint16_t, std::uint16_t>> version_value(PyObject* value) {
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
  return std::pair{major, minor};
}

Result<std::vector<std::string>> interface_names(PyObject* value) {
  std::vector<Owned> items = QV_PY_TRY(setter_items(value));
  std::vector<std::string> names;
  names.reserve(items.size());
  for (const Owned& item : items)
    names.push_back(QV_PY_TRY(setter_value<binding::JvmText>(item.get())));
  return names;
}

// A field or method copied for a list setter, with the cell of the class it was copied from
// (none for a detached one), whose pool its carried attributes name.
template <class Element>
struct Copied {
  Element element;
  CellRef from;
};

// Every element is checked, then copied through its own checks (it may belong to this model,
// another one, or none), and only then is this model's list replaced.
template <class Handle, class Element>
Result<std::vector<Copied<Element>>> copy_elements(PyObject* value) {
  std::vector<Owned> items = QV_PY_TRY(setter_items(value));
  std::vector<const Handle*> handles;
  handles.reserve(items.size());
  for (const Owned& item : items) {
    Result<Handle*> handle = binding::instance_of<Handle>(item.get());
    if (!handle) return binding::fail(binding::argument_error("value", std::move(handle).error()));
    handles.push_back(*handle);
  }
  std::vector<Copied<Element>> copies;
  copies.reserve(handles.size());
  for (const Handle* handle : handles) {
    const auto* attached = std::get_if<AttachedRef>(&handle->form);
    copies.push_back({QV_PY_TRY(copy_element(*handle)), attached ? attached->cell : nullptr});
  }
  return copies;
}

// The elements for `live`'s list: those copied from another class get their carried
// attributes re-pointed into this class's pool and the bootstrap methods their code names
// carried into its BootstrapMethods (one transfer per class they came from). On a failure
// nothing changes: what was added to the pool and the BootstrapMethods is rolled back.
template <class Element>
Result<std::vector<Element>> adopt_elements(std::vector<Copied<Element>> copies,
                                            const Live<true>& live) {
  struct Source {
    Live<false> live;
    em::PoolTransfer transfer;
  };
  em::MoveTarget target(*live.model);
  std::vector<Source> sources;
  std::vector<Element> elements;
  elements.reserve(copies.size());
  Result<void> adopted = [&]() -> Result<void> {
    for (Copied<Element>& copy : copies) {
      if (copy.from != nullptr && copy.from.get() != &live.cell()) {
        auto source = std::ranges::find_if(
            sources, [&](const Source& s) { return &s.live.cell() == copy.from.get(); });
        if (source == sources.end()) {
          Live<false> from = QV_PY_TRY(read_live(*copy.from));
          const em::ClassModel& from_model = *from.model;
          sources.push_back(Source{std::move(from), em::PoolTransfer(from_model, target)});
          source = sources.end() - 1;
        }
        QV_PY_TRY(from_engine(em::adopt_pool_refs(copy.element, source->transfer)));
      } else if constexpr (std::is_same_v<Element, em::MethodModel>) {
        // A detached method's body names the slots of whichever class takes it, as they are now.
        if (copy.from == nullptr) copy.element.code_binding = {live.model->constant_pool.cuts()};
      }
      elements.push_back(std::move(copy.element));
    }
    return {};
  }();
  if (!adopted) {
    target.roll_back();
    return binding::fail(std::move(adopted).error());
  }
  return elements;
}

Result<std::vector<std::string>> adopt_elements(std::vector<std::string> names, const Live<true>&) {
  return names;
}

// ---------------------------------------------------------------------------------------------
// Lists and the pool.

// One of the class's lists: the getter makes a live view at the list's generation (after the
// live check); the setter converts the whole value first, then replaces the list and starts a
// new generation, which makes every view and attached handle made before it stale.
template <FixedString Name, class List, class View, auto Convert>
struct ListProperty {
  static Result<Owned> get(const PyClassModel& self) {
    std::uint64_t generation = List::generation(QV_PY_TRY(read_live(*self.cell)).cell());
    return binding::make_instance(View{self.cell, generation});
  }
  static Result<void> set(PyClassModel& self, PyObject* value) {
    auto elements = QV_PY_TRY(Convert(value));
    Live<true> live = QV_PY_TRY(write_live(*self.cell));
    List::list(*live.model) = QV_PY_TRY(adopt_elements(std::move(elements), live));
    ++List::generation(live.cell());
    return {};
  }
  template <class Self>
  static void add(ClassBuilder<Self>& c) {
    c.template property<Name, &get, &set>();
  }
};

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
  add_members(
      c,
      MemberList<StaticMethod<"from_bytes(data)", &from_bytes>,
                 Method<"to_bytes($self)", &to_bytes>, Method<"to_classfile($self)", &to_classfile>,
                 Method<"to_bytes_with_options($self, frame_mode=None, resolver=None, "
                        "debug_info=\"preserve\")",
                        &to_bytes_with_options>,
                 Method<"to_classfile_with_options($self, frame_mode=None, resolver=None, "
                        "debug_info=\"preserve\")",
                        &to_classfile_with_options>,
                 Property<"name", &em::ClassModel::name>,
                 Property<"super_name", &em::ClassModel::super_name, &optional_name>,
                 Property<"version", &em::ClassModel::version, &version_value>,
                 Property<"access_flags", &em::ClassModel::access_flags,
                          &flags_value<engine::kClassAccessMask>>,
                 Getter<"entry_name", &em::ClassModel::entry_name>,
                 Getter<"original_byte_len", &em::ClassModel::original_byte_len>,
                 Getter<"debug_info_state", debug_info_text>,
                 ListProperty<"interfaces", InterfaceList, PyStringListView, &interface_names>,
                 ListProperty<"fields", FieldList, PyFieldListView,
                              &copy_elements<PyFieldModel, em::FieldModel>>,
                 ListProperty<"methods", MethodList, PyMethodListView,
                              &copy_elements<PyMethodModel, em::MethodModel>>,
                 Custom<"attributes", &get_attributes>,
                 Custom<"constant_pool", &get_constant_pool>>{});
}

}  // namespace quorvane::py::model
