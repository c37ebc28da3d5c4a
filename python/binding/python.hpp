// The one include of the interpreter's header: the stable ABI of CPython 3.11, nothing beyond.
#pragma once

#ifndef Py_LIMITED_API
#error "the binding layer is built against the limited API only (define Py_LIMITED_API=0x030B0000)"
#endif
#if Py_LIMITED_API != 0x030B0000
#error "the binding layer targets the stable ABI of CPython 3.11 (Py_LIMITED_API=0x030B0000)"
#endif

#define PY_SSIZE_T_CLEAN
#include <Python.h>
