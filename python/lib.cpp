// Entry point of the extension module quorvane._native: the module definition and its one
// execution slot, which fills the namespace in a fixed order.
#include "python/analysis.hpp"
#include "python/archive.hpp"
#include "python/attributes.hpp"
#include "python/binding/entry.hpp"
#include "python/binding/module.hpp"
#include "python/binding/python.hpp"
#include "python/errors.hpp"
#include "python/model.hpp"
#include "python/raw_api.hpp"
#include "python/transforms.hpp"

namespace quorvane::py {

namespace {

// The constant-pool entry classes, then the member, code, attribute, reader and writer
// classes of the raw class-file API, in their fixed order.
binding::Result<void> add_raw_api_classes(PyObject* module) {
  using binding::add_class;
  QV_PY_TRY(add_class<PyUtf8Info>(module));
  QV_PY_TRY(add_class<PyIntegerInfo>(module));
  QV_PY_TRY(add_class<PyFloatInfo>(module));
  QV_PY_TRY(add_class<PyLongInfo>(module));
  QV_PY_TRY(add_class<PyDoubleInfo>(module));
  QV_PY_TRY(add_class<PyConstantPoolClassInfo>(module));
  QV_PY_TRY(add_class<PyStringInfo>(module));
  QV_PY_TRY(add_class<PyFieldrefInfo>(module));
  QV_PY_TRY(add_class<PyMethodrefInfo>(module));
  QV_PY_TRY(add_class<PyInterfaceMethodrefInfo>(module));
  QV_PY_TRY(add_class<PyNameAndTypeInfo>(module));
  QV_PY_TRY(add_class<PyMethodHandleInfo>(module));
  QV_PY_TRY(add_class<PyMethodTypeInfo>(module));
  QV_PY_TRY(add_class<PyDynamicInfo>(module));
  QV_PY_TRY(add_class<PyInvokeDynamicInfo>(module));
  QV_PY_TRY(add_class<PyModuleInfo>(module));
  QV_PY_TRY(add_class<PyPackageInfo>(module));
  QV_PY_TRY(add_class<PyMatchOffsetPair>(module));
  QV_PY_TRY(add_class<PyInsnInfo>(module));
  QV_PY_TRY(add_class<PyExceptionInfo>(module));
  QV_PY_TRY(add_class<PyConstantValueAttr>(module));
  QV_PY_TRY(add_class<PySignatureAttr>(module));
  QV_PY_TRY(add_class<PySourceFileAttr>(module));
  QV_PY_TRY(add_class<PySourceDebugExtensionAttr>(module));
  QV_PY_TRY(add_class<PyExceptionsAttr>(module));
  QV_PY_TRY(add_class<PyCodeAttr>(module));
  QV_PY_TRY(add_class<PyUnimplementedAttr>(module));
  QV_PY_TRY(add_class<PyFieldInfo>(module));
  QV_PY_TRY(add_class<PyMethodInfo>(module));
  QV_PY_TRY(add_class<PyClassFile>(module));
  QV_PY_TRY(add_class<PyClassReader>(module));
  return add_class<PyClassWriter>(module);
}

binding::Result<void> fill_module(PyObject* module) {
  PyObject* malformed = QV_PY_TRY(malformed_class_exception());
  QV_PY_TRY(binding::add_to_module(module, "MalformedClassException", malformed));
  QV_PY_TRY(add_raw_api_classes(module));
  QV_PY_TRY(transforms::register_module(module));
  QV_PY_TRY(model::register_module(module));
  QV_PY_TRY(analysis::register_module(module));
  QV_PY_TRY(archive::register_module(module));
  QV_PY_TRY(attributes::register_module(module));
  return binding::set_all(
      module, {"MalformedClassException", "ClassFile", "ClassReader", "ClassWriter", "FieldInfo",
               "MethodInfo", "InsnInfo", "CodeAttr", "Utf8Info", "FieldrefInfo", "MethodrefInfo",
               "InterfaceMethodrefInfo"});
}

int exec_module(PyObject* module) {
  return binding::status_entry([module] { return fill_module(module); });
}

PyModuleDef_Slot module_slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(&exec_module)},
    {0, nullptr},
};

PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT, "_native", "", 0, nullptr, module_slots, nullptr, nullptr, nullptr,
};

}  // namespace

}  // namespace quorvane::py

PyMODINIT_FUNC PyInit__native(void) {
  return PyModuleDef_Init(&quorvane::py::module_def);
}
