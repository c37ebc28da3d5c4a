// _transforms_probe: a test-only extension with the model and transform classes and what the
// module offers only through pipelines and archive rewrites: applying a ClassTransform to a
// ClassModel in place. It is built with the tests and never installed.
#include "python/analysis/analysis.hpp"
#include "python/binding/module.hpp"
#include "python/common/errors.hpp"
#include "python/model/cell.hpp"
#include "python/model/class_model.hpp"
#include "python/model/model.hpp"
#include "python/raw/module.hpp"
#include "python/transforms/transform_classes.hpp"
#include "python/transforms/transforms.hpp"
#include "tests/probes/probe_module.hpp"

namespace quorvane::py::transforms_probe {

using binding::Arguments;
using binding::Result;

Result<void> apply(const Arguments& args) {
  PyObject* transform = QV_PY_TRY(args.get<PyObject*>(0));
  model::PyClassModel* target = QV_PY_TRY(args.get<model::PyClassModel*>(1));
  const auto* spec = transforms::class_transform_spec(transform);
  if (spec == nullptr) return binding::fail(binding::type_error("expected a ClassTransform"));
  model::Live<true> live = QV_PY_TRY(model::write_live(*target->cell));
  return from_engine(spec->apply(*live.model));
}

Result<void> fill(PyObject* module) {
  QV_PY_TRY(raw::register_module(module));
  QV_PY_TRY(transforms::register_module(module));
  QV_PY_TRY(model::register_module(module));
  QV_PY_TRY(analysis::register_module(module));
  return binding::add_function<"apply(transform, model)", &apply>(module);
}

}  // namespace quorvane::py::transforms_probe

QV_PROBE_MODULE(_transforms_probe, quorvane::py::transforms_probe::fill)
