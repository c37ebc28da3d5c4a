// The module definition of a test-only probe extension: multi-phase initialisation whose one
// execution slot runs `fill(module)` (a function returning binding::Result<void>).
#pragma once

#include "python/binding/entry.hpp"
#include "python/binding/python.hpp"

// The exec slot runs fill through status_entry, whose int is what the Py_mod_exec slot returns,
// and the {0, nullptr} entry ends the slot array as Python requires. The definition has no doc
// text and no per-module state (size 0). PyInit returns the definition through PyModuleDef_Init,
// so Python creates the module and then runs the slot. The fixed qv_probe_module namespace allows
// one use per translation unit.
#define QV_PROBE_MODULE(name, fill)                                                         \
  namespace qv_probe_module {                                                               \
  int exec(PyObject* module) {                                                              \
    return ::quorvane::py::binding::status_entry([module] { return fill(module); });        \
  }                                                                                         \
  PyModuleDef_Slot slots[] = {{Py_mod_exec, reinterpret_cast<void*>(&exec)}, {0, nullptr}}; \
  PyModuleDef definition = {                                                                \
      PyModuleDef_HEAD_INIT, #name, "", 0, nullptr, slots, nullptr, nullptr, nullptr};      \
  }                                                                                         \
  PyMODINIT_FUNC PyInit_##name(void) {                                                      \
    return PyModuleDef_Init(&qv_probe_module::definition);                                  \
  }
