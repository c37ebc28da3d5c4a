// _model_probe: a test-only extension with the model classes and what only the engine side does
// to a model cell: lending a model to a callback and taking it back, holding a cell for writing
// while Python runs (as a pipeline does), and shortening a list in place without a new
// generation. It is built with the tests and never installed.
#include <cstddef>
#include <utility>

#include "engine/classfile/writer.hpp"
#include "engine/lower/lower.hpp"
#include "engine/model/lift.hpp"
#include "python/analysis/analysis.hpp"
#include "python/binding/module.hpp"
#include "python/common/errors.hpp"
#include "python/model/cell.hpp"
#include "python/model/class_model.hpp"
#include "python/model/model.hpp"
#include "python/raw/module.hpp"
#include "tests/probes/probe_module.hpp"

namespace quorvane::py::model_probe {

namespace em = engine::model;
using binding::Arguments;
using binding::Owned;
using binding::Result;

Result<Owned> tuple_of(Owned first, Owned second, Owned third) {
  return binding::owned_or_error(PyTuple_Pack(3, first.get(), second.get(), third.get()));
}

// The engine's own round trip, with no Python object in between: lift, lower in frame mode
// preserve, write.
Result<Owned> engine_round_trip(const Arguments& args) {
  binding::BytesView data = QV_PY_TRY(args.get<binding::BytesView>(0));
  em::ClassModel model = QV_PY_TRY(from_engine(em::ClassModel::from_bytes(data.data)));
  auto lowered = model.to_classfile_with_options(em::DebugInfoPolicy::Preserve,
                                                 em::FrameComputationMode::Preserve);
  engine::raw::ClassFile record = QV_PY_TRY(from_engine(std::move(lowered)));
  engine::ByteVector bytes = QV_PY_TRY(from_engine(engine::classfile::write_class(record)));
  return binding::to_bytes(bytes);
}

// Lifts `data`, lends the model to `callback`, and returns (what the callback returned or None,
// what it raised or None, the owner's model lowered to bytes after it came back).
Result<Owned> lend(const Arguments& args) {
  binding::BytesView data = QV_PY_TRY(args.get<binding::BytesView>(0));
  PyObject* callback = QV_PY_TRY(args.get<PyObject*>(1));
  em::ClassModel owner = QV_PY_TRY(from_engine(em::ClassModel::from_bytes(data.data)));
  Result<Owned> returned = model::lend_model(owner, callback);
  Owned raised = binding::none();
  if (!returned) raised = std::move(returned).error().into_exception();
  auto lowered = owner.to_classfile_with_options(em::DebugInfoPolicy::Preserve,
                                                 em::FrameComputationMode::Preserve);
  engine::raw::ClassFile record = QV_PY_TRY(from_engine(std::move(lowered)));
  engine::ByteVector bytes = QV_PY_TRY(from_engine(engine::classfile::write_class(record)));
  return tuple_of(returned ? std::move(*returned) : binding::none(), std::move(raised),
                  QV_PY_TRY(binding::to_bytes(bytes)));
}

// Calls `callback` while holding write access to the model's cell, as a pipeline application
// does around its callbacks; returns what the callback returned.
Result<Owned> hold_for_write(const Arguments& args) {
  model::PyClassModel* target = QV_PY_TRY(args.get<model::PyClassModel*>(0));
  PyObject* callback = QV_PY_TRY(args.get<PyObject*>(1));
  model::CellRef cell = target->cell;
  model::Live<true> live = QV_PY_TRY(model::write_live(*cell));
  return binding::owned_or_error(PyObject_CallNoArgs(callback));
}

// Drops all but the first `keep` fields and methods in place, leaving the counters alone.
Result<void> truncate_members(const Arguments& args) {
  model::PyClassModel* target = QV_PY_TRY(args.get<model::PyClassModel*>(0));
  std::size_t keep = QV_PY_TRY(args.get<std::size_t>(1));
  model::Live<true> live = QV_PY_TRY(model::write_live(*target->cell));
  if (live.model->fields.size() > keep) live.model->fields.resize(keep);
  if (live.model->methods.size() > keep) live.model->methods.resize(keep);
  return {};
}

Result<void> fill(PyObject* module) {
  QV_PY_TRY(raw::register_module(module));
  QV_PY_TRY(model::register_module(module));
  QV_PY_TRY(analysis::register_module(module));
  QV_PY_TRY((binding::add_function<"engine_round_trip(data)", &engine_round_trip>(module)));
  QV_PY_TRY((binding::add_function<"lend(data, callback)", &lend>(module)));
  QV_PY_TRY((binding::add_function<"hold_for_write(model, callback)", &hold_for_write>(module)));
  return binding::add_function<"truncate_members(model, keep)", &truncate_members>(module);
}

}  // namespace quorvane::py::model_probe

QV_PROBE_MODULE(_model_probe, quorvane::py::model_probe::fill)
