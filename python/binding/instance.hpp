// The layout of an object of a bound class, and the requirements on the C++ type it wraps.
#pragma once

#include <concepts>
#include <memory>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "python/binding/error.hpp"
#include "python/binding/owned.hpp"
#include "python/binding/python.hpp"
#include "python/binding/thread_affinity.hpp"

namespace quorvane::py::binding {

template <class T>
class ClassBuilder;

// A C++ type exposed as a Python class. It names the class and describes it:
//   struct PyLabel {
//     static constexpr std::string_view python_name = "Label";
//     static void define(ClassBuilder<PyLabel>& c);
//     ...the wrapped value...
//   };
// Optionally `static constexpr bool bound_to_creator_thread = true;` makes every use of an
// object from another thread fail (see thread_affinity.hpp).
template <class T>
concept BoundClass = requires(ClassBuilder<T>& builder) {
  { std::string_view(T::python_name) };
  T::define(builder);
};

// Handed to a class's visit_references: calls the collector's visit function on each object.
// A non-zero result ends the traversal: return it at once.
class ReferenceVisitor {
 public:
  ReferenceVisitor(visitproc visit, void* arg) : visit_(visit), arg_(arg) {}
  int operator()(PyObject* object) const { return object != nullptr ? visit_(object, arg_) : 0; }
  int operator()(const Owned& object) const { return (*this)(object.get()); }
  int operator()(const std::vector<Owned>& objects) const {
    for (const Owned& object : objects) {
      if (const int stop = (*this)(object)) return stop;
    }
    return 0;
  }

 private:
  visitproc visit_;
  void* arg_;
};

// A class whose value holds Python objects (strong references) says so with two members, and
// its objects take part in the cyclic garbage collector, so that a cycle through them (a
// callback that refers to its own pipeline) is freed:
//   int visit_references(const ReferenceVisitor& visit) const;  // visit each held object
//   void clear_references();  // drop every held object, leaving a value that is safe to use
template <class T>
concept HoldsPythonObjects = requires(const T& held, T& value, const ReferenceVisitor& visit) {
  { held.visit_references(visit) } -> std::same_as<int>;
  { value.clear_references() } -> std::same_as<void>;
};

template <class T>
constexpr bool bound_to_creator_thread = [] {
  if constexpr (requires { T::bound_to_creator_thread; }) {
    return static_cast<bool>(T::bound_to_creator_thread);
  } else {
    return false;
  }
}();

struct NoThreadAffinity {
  Result<void> check(std::string_view) const { return {}; }
};

// The object: the interpreter's header, the creating thread where it matters, then the value.
template <class T>
struct Instance {
  PyObject header;
  [[no_unique_address]] std::conditional_t<bound_to_creator_thread<T>, CreatorThread,
                                           NoThreadAffinity> creator;
  T value;
};

// The class's type object, created once per process (class.hpp).
template <BoundClass T>
Result<PyTypeObject*> type_object();

// `self` as handed to an entry point of T's own class, after the thread check.
template <class T>
Result<T*> receiver(PyObject* self) {
  auto* instance = reinterpret_cast<Instance<T>*>(self);
  QV_PY_TRY(instance->creator.check(T::python_name));
  return &instance->value;
}

// tp_traverse and tp_clear of a class that holds Python objects. An object holds a reference
// on its type, which the collector must see too. Neither checks the thread: the collector
// runs on any.
template <class T>
int traverse(PyObject* self, visitproc visit, void* arg) {
  Py_VISIT(Py_TYPE(self));
  return reinterpret_cast<Instance<T>*>(self)->value.visit_references(ReferenceVisitor(visit, arg));
}
template <class T>
int clear(PyObject* self) {
  reinterpret_cast<Instance<T>*>(self)->value.clear_references();
  return 0;
}

// tp_dealloc of T's class: destroys the value, frees the memory, and releases the reference
// that every object of a heap type holds on its type.
template <class T>
void dealloc(PyObject* self) {
  PyTypeObject* type = Py_TYPE(self);
  if constexpr (HoldsPythonObjects<T>) PyObject_GC_UnTrack(self);
  auto* instance = reinterpret_cast<Instance<T>*>(self);
  std::destroy_at(&instance->value);
  std::destroy_at(&instance->creator);
  auto free_memory = reinterpret_cast<freefunc>(PyType_GetSlot(type, Py_tp_free));
  free_memory(self);
  Py_DECREF(type);
}

// A new object of `type` (T's class) holding `value`.
template <class T>
Result<Owned> new_instance(PyTypeObject* type, std::type_identity_t<T> value) {
  auto allocate = reinterpret_cast<allocfunc>(PyType_GetSlot(type, Py_tp_alloc));
  PyObject* self = allocate(type, 0);  // holds a reference to `type` from here on
  if (self == nullptr) return fail(Error::fetch());
  // The collector must not visit the value before it is built.
  if constexpr (HoldsPythonObjects<T>) PyObject_GC_UnTrack(self);
  auto* instance = reinterpret_cast<Instance<T>*>(self);
  try {
    std::construct_at(&instance->creator);
    std::construct_at(&instance->value, std::move(value));
  } catch (...) {
    // Nothing was built, so the object is freed by hand instead of through dealloc.
    reinterpret_cast<freefunc>(PyType_GetSlot(type, Py_tp_free))(self);
    Py_DECREF(type);
    throw;
  }
  if constexpr (HoldsPythonObjects<T>) PyObject_GC_Track(self);
  return Owned::steal(self);
}

}  // namespace quorvane::py::binding
