// Filling a module: names bound one by one (each also appended to `__all__`), classes,
// functions, and the final `__all__`.
#pragma once

#include <initializer_list>
#include <string_view>

#include "python/binding/arguments.hpp"
#include "python/binding/class.hpp"
#include "python/binding/entry.hpp"
#include "python/binding/error.hpp"
#include "python/binding/fixed_string.hpp"
#include "python/binding/python.hpp"
#include "python/binding/signature.hpp"
#include "python/binding/to_python.hpp"

namespace quorvane::py::binding {

// Binds `value` (borrowed) in `module` under `name` and appends `name` to the module's
// `__all__`, creating that list at the first addition.
Result<void> add_to_module(PyObject* module, std::string_view name, PyObject* value);

// Replaces `__all__` with a new list of exactly `names`, in order.
Result<void> set_all(PyObject* module, std::initializer_list<std::string_view> names);

template <BoundClass T>
Result<void> add_class(PyObject* module) {
  PyTypeObject* type = QV_PY_TRY(type_object<T>());
  return add_to_module(module, T::python_name, reinterpret_cast<PyObject*>(type));
}

// add_class for each of Ts, in order, up to the first failure.
template <BoundClass... Ts>
Result<void> add_classes(PyObject* module) {
  Result<void> added;
  static_cast<void>(((added = add_class<Ts>(module)) && ...));
  return added;
}

namespace trampoline {
template <FixedString Sig, auto F>
PyObject* function(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return object_entry([&]() -> Result<Owned> {
    constexpr const Signature& sig = signature_of<Sig>;
    Arguments arguments =
        QV_PY_TRY(Arguments::bind_vector(sig, Callee{{}, sig.name}, args, nargs, kwnames));
    return result_of([&]() -> decltype(auto) { return call_with_arguments<F>(arguments); });
  });
}
}  // namespace trampoline

// Adds a module function, bound to the module, named and described by its text signature
// "name(a, b=1)". F(const Arguments&) or F() gives the result.
template <FixedString Sig, auto F>
Result<void> add_function(PyObject* module) {
  static PyMethodDef definition{
      name_of<Sig>.data(),
      trampoline::as_cfunction(&trampoline::function<Sig, F>),
      METH_FASTCALL | METH_KEYWORDS,
      doc_of<Sig>.data(),
  };
  Owned module_name = QV_PY_TRY(owned_or_error(PyModule_GetNameObject(module)));
  Owned function =
      QV_PY_TRY(owned_or_error(PyCFunction_NewEx(&definition, module, module_name.get())));
  return add_to_module(module, signature_of<Sig>.name, function.get());
}

}  // namespace quorvane::py::binding
