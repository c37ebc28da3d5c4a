// Entry point of the extension module quorvane._native: the module definition and its one
// execution slot, which fills the namespace in a fixed order.
#include "python/analysis/analysis.hpp"
#include "python/archive/archive.hpp"
#include "python/attributes/module.hpp"
#include "python/binding/entry.hpp"
#include "python/binding/module.hpp"
#include "python/binding/python.hpp"
#include "python/common/errors.hpp"
#include "python/model/model.hpp"
#include "python/raw/module.hpp"
#include "python/transforms/transforms.hpp"

namespace quorvane::py {

namespace {

// QV_PY_TRY returns the first failure, so an error in one registration skips the steps after it.
// That error is handed to exec_module. The exception class is added first and under its own name
// before any registration runs.
binding::Result<void> fill_module(PyObject* module) {
  PyObject* malformed = QV_PY_TRY(malformed_class_exception());
  QV_PY_TRY(binding::add_to_module(module, "MalformedClassException", malformed));
  QV_PY_TRY(raw::register_module(module));
  QV_PY_TRY(transforms::register_module(module));
  QV_PY_TRY(model::register_module(module));
  QV_PY_TRY(analysis::register_module(module));
  QV_PY_TRY(archive::register_module(module));
  QV_PY_TRY(attributes::register_module(module));
  // Sets the module's __all__ last, to these twelve names, which then decide what a star import of
  // the module brings in.
  return binding::set_all(
      module, {"MalformedClassException", "ClassFile", "ClassReader", "ClassWriter", "FieldInfo",
               "MethodInfo", "InsnInfo", "CodeAttr", "Utf8Info", "FieldrefInfo", "MethodrefInfo",
               "InterfaceMethodrefInfo"});
}

// Py_mod_exec expects 0 on success and -1 with an exception set on failure; status_entry turns
// fill_module's Result into that status.
int exec_module(PyObject* module) {
  return binding::status_entry([module] { return fill_module(module); });
}

// Python walks this array until the {0, nullptr} entry, so that terminator must stay last.
PyModuleDef_Slot module_slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(&exec_module)},
    {0, nullptr},
};

// Multi-phase initialisation with m_size 0: the module keeps no per-module state, and all of its
// contents come from the exec slot.
PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT, "_native", "", 0, nullptr, module_slots, nullptr, nullptr, nullptr,
};

}  // namespace

}  // namespace quorvane::py

// The function name must be PyInit_ followed by "_native", the name in module_def.
// PyModuleDef_Init returns the definition rather than a module, so Python creates the module and
// then runs exec_module.
PyMODINIT_FUNC PyInit__native(void) {
  return PyModuleDef_Init(&quorvane::py::module_def);
}
