/*
 * Registers the model's Python classes and functions on one module. Each step returns its error at
 * once, so a failed step leaves the later classes and the lowering functions unregistered.
 */
#include "python/model/model.hpp"

#include "python/binding/module.hpp"
#include "python/model/code_items.hpp"
#include "python/model/constant_pool.hpp"
#include "python/model/handles.hpp"
#include "python/model/lowering.hpp"
#include "python/model/resolver.hpp"
#include "python/model/views.hpp"

namespace quorvane::py::model {

binding::Result<void> register_module(PyObject* module) {
  QV_PY_TRY((
      binding::add_classes<PyClassModel, PyMethodModel, PyFieldModel, PyCodeModel, PyStringListView,
                           PyFieldListView, PyMethodListView, PyAttributeListView, PyCodeListView>(
          module)));
  QV_PY_TRY(add_code_item_classes(module));
  QV_PY_TRY((binding::add_classes<PyConstantPoolBuilder, PyMappingClassResolver>(module)));
  QV_PY_TRY(add_exception_handler_class(module));
  // The lowering functions go last, and their result is what the caller gets.
  return add_lowering_functions(module);
}

}  // namespace quorvane::py::model
