// _code_probe: a test-only extension with the model classes and the conversion of Python code
// items into engine items, which the module itself only uses inside code transforms. It is
// built with the tests and never installed.
#include <cstddef>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "python/binding/module.hpp"
#include "python/binding/sequence.hpp"
#include "python/binding/to_python.hpp"
#include "python/common/errors.hpp"
#include "python/model/cell.hpp"
#include "python/model/class_model.hpp"
#include "python/model/code_items.hpp"
#include "python/model/model.hpp"
#include "python/raw/module.hpp"
#include "python/transforms/transforms.hpp"
#include "tests/probes/probe_module.hpp"

namespace quorvane::py::code_probe {

namespace em = engine::model;
using binding::Arguments;
using binding::Owned;
using binding::Result;

// The items converted, each shown as (variant name, the object a code view makes of it).
Result<Owned> convert(const Arguments& args) {
  PyObject* items = QV_PY_TRY(args.get<PyObject*>(0));
  std::vector<Owned> objects = QV_PY_TRY(binding::sequence_items(items));
  std::vector<em::CodeItem> converted = QV_PY_TRY(model::extract_code_items(std::move(objects)));
  return binding::to_list(converted, [](const em::CodeItem& item) -> Result<Owned> {
    Owned name = QV_PY_TRY(binding::to_python(em::name_of(item.tag())));
    Owned shown = QV_PY_TRY(model::code_item_to_py(item));
    return binding::owned_or_error(PyTuple_Pack(2, name.get(), shown.get()));
  });
}

// A raw item's recorded offset is not its value: items made from Python record 0.
em::CodeItem without_offset(em::CodeItem item) {
  if (auto* raw = std::get_if<em::item::Raw>(&item)) raw->set_offset(0);
  return item;
}

// Converts one list of items per method (None for a method left alone), compares each with the
// method's engine code list, recorded raw offsets aside, and puts the converted list in its
// place; the lifted shape loses its raw offsets too, so an unchanged body still counts as
// unchanged. Returns the indexes of the methods whose lists differed.
Result<Owned> replace_code(const Arguments& args) {
  model::PyClassModel* target = QV_PY_TRY(args.get<model::PyClassModel*>(0));
  std::vector<Owned> lists = QV_PY_TRY(binding::sequence_items(QV_PY_TRY(args.get<PyObject*>(1))));
  std::vector<std::vector<em::CodeItem>> converted(lists.size());
  for (std::size_t i = 0; i < lists.size(); ++i) {
    if (lists[i].get() == Py_None) continue;
    converted[i] =
        QV_PY_TRY(model::extract_code_items(QV_PY_TRY(binding::sequence_items(lists[i].get()))));
  }
  model::Live<true> live = QV_PY_TRY(model::write_live(*target->cell));
  std::vector<std::size_t> differing;
  for (std::size_t i = 0; i < lists.size() && i < live.model->methods.size(); ++i) {
    auto& code = live.model->methods[i].code;
    if (lists[i].get() == Py_None || !code) continue;
    bool same = converted[i].size() == code->instructions.size();
    for (std::size_t k = 0; same && k < converted[i].size(); ++k) {
      same = without_offset(code->instructions[k]) == without_offset(converted[i][k]);
    }
    if (!same) differing.push_back(i);
    code->instructions = std::move(converted[i]);
    if (code->original_shape) {
      em::OriginalCodeShape shape = *code->original_shape;
      std::vector<em::CodeItem> stripped;
      for (const em::CodeItem& item : shape.instructions) stripped.push_back(without_offset(item));
      shape.instructions = stripped;
      code->original_shape = std::move(shape);
    }
  }
  return binding::to_list(differing, [](std::size_t i) { return binding::to_python(i); });
}

Result<void> fill(PyObject* module) {
  QV_PY_TRY(raw::register_module(module));
  QV_PY_TRY(transforms::register_module(module));
  QV_PY_TRY(model::register_module(module));
  QV_PY_TRY((binding::add_function<"convert(items)", &convert>(module)));
  return binding::add_function<"replace_code(model, lists)", &replace_code>(module);
}

}  // namespace quorvane::py::code_probe

QV_PROBE_MODULE(_code_probe, quorvane::py::code_probe::fill)
