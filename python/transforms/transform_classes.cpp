#include "python/transforms/transform_classes.hpp"

#include "python/binding/class.hpp"
#include "python/binding/module.hpp"

namespace quorvane::py::transforms {

namespace {

template <class Py>
const typename Py::Spec* spec_of(PyObject* object) {
  auto type = binding::type_object<Py>();
  if (!type || object == nullptr || Py_TYPE(object) != *type) return nullptr;
  return &reinterpret_cast<binding::Instance<Py>*>(object)->value.spec;
}

}  // namespace

void PyCodeTransform::define(binding::ClassBuilder<PyCodeTransform>& c) {
  c.doc("Declarative code transform applied by the native core.");
}

void PyClassTransform::define(binding::ClassBuilder<PyClassTransform>& c) {
  c.doc("Declarative class transform applied by the native core.");
}

const engine::transform::CodeTransformSpec* code_transform_spec(PyObject* object) {
  return spec_of<PyCodeTransform>(object);
}

const engine::transform::ClassTransformSpec* class_transform_spec(PyObject* object) {
  return spec_of<PyClassTransform>(object);
}

binding::Result<PyTypeObject*> code_transform_type() {
  return binding::type_object<PyCodeTransform>();
}

binding::Result<PyTypeObject*> class_transform_type() {
  return binding::type_object<PyClassTransform>();
}

binding::Result<void> register_transforms(PyObject* module) {
  QV_PY_TRY(binding::add_class<PyCodeTransform>(module));
  return binding::add_class<PyClassTransform>(module);
}

}  // namespace quorvane::py::transforms
