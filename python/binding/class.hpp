// Bound classes: their type objects (created once per process), making objects from C++
// values, and recognising their objects among Python arguments.
#pragma once

#include <memory>
#include <string_view>
#include <utility>

#include "python/binding/class_builder.hpp"
#include "python/binding/error.hpp"
#include "python/binding/extract.hpp"
#include "python/binding/instance.hpp"
#include "python/binding/once.hpp"
#include "python/binding/owned.hpp"
#include "python/binding/python.hpp"

namespace quorvane::py::binding {

// The class's type object (borrowed; it lives as long as the process). The first call
// creates it from T::define; every later call, and every later execution of the module,
// gets the same object.
template <BoundClass T>
Result<PyTypeObject*> type_object() {
  static ProcessObject type;
  PyObject* object = QV_PY_TRY(type.get([]() -> Result<Owned> {
    auto definition = std::make_unique<ClassDefinition>();
    ClassBuilder<T> builder(*definition);
    T::define(builder);
    Owned created = QV_PY_TRY(builder.create());
    static_cast<void>(definition.release());  // the type points into it from now on
    return created;
  }));
  return reinterpret_cast<PyTypeObject*>(object);
}

// A new object of T's class holding `value`.
template <BoundClass T>
Result<Owned> make_instance(T value) {
  PyTypeObject* type = QV_PY_TRY(type_object<T>());
  return new_instance<T>(type, std::move(value));
}

// The value inside `object` if it is an object of T's class, used on the right thread.
// Otherwise TypeError "'{type}' object is not an instance of '{T}'", or the thread error.
template <BoundClass T>
Result<T*> instance_of(PyObject* object) {
  PyTypeObject* type = QV_PY_TRY(type_object<T>());
  if (Py_TYPE(object) != type) return fail(not_instance_error(object, T::python_name));
  return receiver<T>(object);
}

// An argument that must be an object of a bound class: Arguments::get<PyClassFile*>(i).
template <BoundClass T>
struct Extractor<T*> {
  static Result<T*> extract(PyObject* object) { return instance_of<T>(object); }
};

}  // namespace quorvane::py::binding
