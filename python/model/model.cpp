#include "python/model/model.hpp"

#include "python/binding/module.hpp"
#include "python/model/class_model.hpp"
#include "python/model/lowering.hpp"
#include "python/model/members.hpp"
#include "python/model/resolver.hpp"
#include "python/model/views.hpp"

namespace quorvane::py::model {

// The code-list view, the code-item and entry classes and ConstantPoolBuilder take their
// places in this order as they arrive: CodeListView after AttributeListView, the item classes
// and ConstantPoolBuilder before MappingClassResolver, ExceptionHandler after it.
binding::Result<void> register_module(PyObject* module) {
  QV_PY_TRY((binding::add_classes<PyClassModel, PyMethodModel, PyFieldModel, PyCodeModel,
                                  PyStringListView, PyFieldListView, PyMethodListView,
                                  PyAttributeListView, PyMappingClassResolver>(module)));
  return add_lowering_functions(module);
}

}  // namespace quorvane::py::model
