/*
 * Reaches the package's pure-Python layer: each entry point imports the named module, looks up a
 * class on it, then reads a member or calls the class with one integer, positional arguments or
 * keyword arguments. Each new reference lives in an Owned, so a failure passed on by QV_PY_TRY
 * releases what was made so far.
 */
#include "python/common/bridge.hpp"

namespace quorvane::py {

using binding::Owned;
using binding::owned_or_error;
using binding::Result;

namespace {

// Imports the module anew on each call; a failed import or a missing class ends as the raised
// error.
Result<Owned> layer_class(const char* module_name, const char* class_name) {
  Owned name = QV_PY_TRY(owned_or_error(PyUnicode_FromString(module_name)));
  Owned module = QV_PY_TRY(owned_or_error(PyImport_Import(name.get())));
  return owned_or_error(PyObject_GetAttrString(module.get(), class_name));
}

Result<Owned> checked_call(PyObject* callable, PyObject* args, PyObject* kwargs) {
  PyObject* result = PyObject_Call(callable, args, kwargs);
  if (result == nullptr) return binding::fail(binding::Error::fetch());
  return Owned::steal(result);
}

}  // namespace

Result<Owned> python_enum(const char* module_name, const char* class_name, std::uint64_t value) {
  Owned cls = QV_PY_TRY(layer_class(module_name, class_name));
  Owned number = QV_PY_TRY(owned_or_error(PyLong_FromUnsignedLongLong(value)));
  Owned args = QV_PY_TRY(owned_or_error(PyTuple_Pack(1, number.get())));
  return checked_call(cls.get(), args.get(), nullptr);
}

Result<Owned> make_layer_object(const char* class_name, std::initializer_list<PyObject*> args) {
  Owned cls = QV_PY_TRY(layer_class(kAttributesModule, class_name));
  Owned tuple = QV_PY_TRY(owned_or_error(PyTuple_New(static_cast<Py_ssize_t>(args.size()))));
  Py_ssize_t i = 0;
  for (PyObject* arg : args) {
    // The arguments are borrowed and PyTuple_SetItem steals a reference, so each gets its own
    // first; without this the caller's references would be consumed.
    Py_INCREF(arg);
    PyTuple_SetItem(tuple.get(), i++, arg);  // steals the new reference
  }
  return checked_call(cls.get(), tuple.get(), nullptr);
}

Result<Owned> make_layer_object_kw(
    const char* class_name, std::initializer_list<std::pair<const char*, PyObject*>> kwargs) {
  Owned cls = QV_PY_TRY(layer_class(kAttributesModule, class_name));
  // PyObject_Call needs a tuple even when every argument is a keyword.
  Owned empty = QV_PY_TRY(owned_or_error(PyTuple_New(0)));
  Owned dict = QV_PY_TRY(owned_or_error(PyDict_New()));
  for (const auto& [key, value] : kwargs) {
    QV_PY_TRY(binding::status_or_error(PyDict_SetItemString(dict.get(), key, value)));
  }
  return checked_call(cls.get(), empty.get(), dict.get());
}

Result<Owned> layer_member(const char* module_name, const char* class_name,
                           const char* member_name) {
  Owned cls = QV_PY_TRY(layer_class(module_name, class_name));
  return owned_or_error(PyObject_GetAttrString(cls.get(), member_name));
}

}  // namespace quorvane::py
