// ClassBuilder<T>: how a bound class describes its Python face (getters, setters, methods,
// constructor, special methods) from T::define. Every function handed to CPython here is an
// entry point guarded by entry.hpp; `self` is checked for thread affinity before use.
//
// The functions given as template arguments take the wrapped value (T& or const T&) and
// return a Result, a plain value that to_python converts, or nothing (None). GCC refuses
// QV_PY_TRY inside a lambda written in a template argument: such bodies go in named functions.
//   getter<"name", Get>()            Get(self) -> value
//   property<"name", Get, Set>()     Set(self, PyObject* value) -> Result<void>
//   method<"f($self, a, b=1)", F>()  F(self, const Arguments&) or F(self) -> value
//   method<"f($self)", F, "Doc.">()  the same, with a doc text after the text signature
//   static_method<"f(a)", F>()       F(const Arguments&) or F() -> value
//   static_method<"f(a)", F, "Doc.">() the same, with a doc text after the text signature
//   class_method<"f($cls, a)", F>()  as static_method (the class cannot be subclassed)
//   constructor<"Name(a)", F>()      F(const Arguments&) -> Result<T> or T
//   repr<F>(), str<F>()              F(self) -> value (normally a string)
//   hash<F>()                        F(self) -> integer or Result<integer>
//   rich_compare<F>()                F(self, PyObject* other, int op) -> value
//   length<F>()                      F(self) -> size or Result<size>
//   item<F>()                        F(self, Py_ssize_t index) -> value        (sq_item)
//   subscript<F>()                   F(self, PyObject* key) -> value           (mp_subscript)
//   binary_operator<Py_nb_or, F>()   F(self, PyObject* other) -> value; NotImplemented when
//                                    the left operand is not of this class
//   unary_operator<Py_nb_invert, F>() F(self) -> value
#pragma once

#include <fmt/format.h>

#include <concepts>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "python/binding/arguments.hpp"
#include "python/binding/entry.hpp"
#include "python/binding/error.hpp"
#include "python/binding/fixed_string.hpp"
#include "python/binding/instance.hpp"
#include "python/binding/python.hpp"
#include "python/binding/signature.hpp"
#include "python/binding/to_python.hpp"

namespace quorvane::py::binding {

// Every class lives in this module: its qualified name is "quorvane._native.{python_name}".
inline constexpr std::string_view module_name = "quorvane._native";

// What a class is made from. The type object keeps pointers into it, so it lives as long as
// the type: for the whole process.
struct ClassDefinition {
  std::string qualified_name;
  std::string text_signature;  // the constructor's, if any
  std::string doc;
  std::string full_doc;  // text signature and doc, as handed to the interpreter
  std::vector<PyType_Slot> slots;
  std::vector<PyMethodDef> methods;
  std::vector<PyGetSetDef> getsets;
};

namespace trampoline {

// Calls F with the arguments if it takes them, else without.
template <auto F, class... Self>
decltype(auto) call_with_arguments(const Arguments& arguments, Self&... self) {
  if constexpr (std::is_invocable_v<decltype(F), Self&..., const Arguments&>) {
    return std::invoke(F, self..., arguments);
  } else {
    return std::invoke(F, self...);
  }
}

template <class Number, class R>
Result<Number> into_number(R&& value) {
  using Plain = std::remove_cvref_t<R>;
  if constexpr (detail::IsResult<Plain>::value) {
    if (!value) return fail(std::forward<R>(value).error());
    return into_number<Number>(*std::forward<R>(value));
  } else {
    static_assert(std::is_integral_v<Plain>, "a hash or length is an integer");
    if constexpr (std::is_unsigned_v<Plain>) {
      if (value > static_cast<std::make_unsigned_t<Number>>(std::numeric_limits<Number>::max())) {
        return fail(overflow_error("the value does not fit a Py_ssize_t"));
      }
    }
    return static_cast<Number>(value);
  }
}

template <class T, auto Get>
PyObject* get(PyObject* self, void*) {
  return object_entry([self]() -> Result<Owned> {
    T* value = QV_PY_TRY(receiver<T>(self));
    return result_of([&]() -> decltype(auto) { return std::invoke(Get, *value); });
  });
}

template <class T, FixedString Name, auto Set>
int set(PyObject* self, PyObject* value, void*) {
  return status_entry([self, value]() -> Result<void> {
    if (value == nullptr) {
      return fail(attribute_error(fmt::format("can't delete attribute '{}'", Name.view())));
    }
    T* target = QV_PY_TRY(receiver<T>(self));
    return std::invoke(Set, *target, value);
  });
}

template <class T, FixedString Sig, auto F>
PyObject* method(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return object_entry([&]() -> Result<Owned> {
    constexpr const Signature& sig = signature_of<Sig>;
    Arguments arguments = QV_PY_TRY(
        Arguments::bind_vector(sig, Callee{T::python_name, sig.name}, args, nargs, kwnames));
    T* value = QV_PY_TRY(receiver<T>(self));
    return result_of([&]() -> decltype(auto) { return call_with_arguments<F>(arguments, *value); });
  });
}

template <class T, FixedString Sig, auto F>
PyObject* static_method(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return object_entry([&]() -> Result<Owned> {
    constexpr const Signature& sig = signature_of<Sig>;
    Arguments arguments = QV_PY_TRY(
        Arguments::bind_vector(sig, Callee{T::python_name, sig.name}, args, nargs, kwnames));
    return result_of([&]() -> decltype(auto) { return call_with_arguments<F>(arguments); });
  });
}

template <class T, FixedString Sig, auto F>
PyObject* construct(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  return object_entry([&]() -> Result<Owned> {
    constexpr const Signature& sig = signature_of<Sig>;
    Arguments arguments = QV_PY_TRY(Arguments::bind_tuple(sig, Callee{{}, sig.name}, args, kwargs));
    auto made = std::invoke(F, static_cast<const Arguments&>(arguments));
    if constexpr (detail::IsResult<decltype(made)>::value) {
      if (!made) return fail(std::move(made).error());
      return new_instance<T>(type, std::move(*made));
    } else {
      return new_instance<T>(type, std::move(made));
    }
  });
}

template <class T, auto F>
PyObject* unary(PyObject* self) {
  return object_entry([self]() -> Result<Owned> {
    T* value = QV_PY_TRY(receiver<T>(self));
    return result_of([&]() -> decltype(auto) { return std::invoke(F, *value); });
  });
}

template <class T, auto F>
Py_hash_t hash(PyObject* self) {
  return number_entry<Py_hash_t, -1>([self]() -> Result<Py_hash_t> {
    T* value = QV_PY_TRY(receiver<T>(self));
    Py_hash_t hash = QV_PY_TRY(into_number<Py_hash_t>(std::invoke(F, *value)));
    return hash == -1 ? -2 : hash;  // -1 tells the interpreter that hashing failed
  });
}

template <class T, auto F>
PyObject* rich_compare(PyObject* self, PyObject* other, int op) {
  return object_entry([=]() -> Result<Owned> {
    T* value = QV_PY_TRY(receiver<T>(self));
    return result_of([&]() -> decltype(auto) { return std::invoke(F, *value, other, op); });
  });
}

template <class T, auto F>
Py_ssize_t length(PyObject* self) {
  return number_entry<Py_ssize_t, -1>([self]() -> Result<Py_ssize_t> {
    T* value = QV_PY_TRY(receiver<T>(self));
    return into_number<Py_ssize_t>(std::invoke(F, *value));
  });
}

template <class T, auto F>
PyObject* item(PyObject* self, Py_ssize_t index) {
  return object_entry([=]() -> Result<Owned> {
    T* value = QV_PY_TRY(receiver<T>(self));
    return result_of([&]() -> decltype(auto) { return std::invoke(F, *value, index); });
  });
}

template <class T, auto F>
PyObject* subscript(PyObject* self, PyObject* key) {
  return object_entry([=]() -> Result<Owned> {
    T* value = QV_PY_TRY(receiver<T>(self));
    return result_of([&]() -> decltype(auto) { return std::invoke(F, *value, key); });
  });
}

template <class T, auto F>
PyObject* binary(PyObject* left, PyObject* right) {
  return object_entry([=]() -> Result<Owned> {
    PyTypeObject* type = QV_PY_TRY(type_object<T>());
    if (Py_TYPE(left) != type) return not_implemented();
    T* value = QV_PY_TRY(receiver<T>(left));
    return result_of([&]() -> decltype(auto) { return std::invoke(F, *value, right); });
  });
}

template <class F>
void* function_pointer(F* f) {
  return reinterpret_cast<void*>(f);
}

template <class F>
PyCFunction as_cfunction(F* f) {
  return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(f));
}

}  // namespace trampoline

template <class T>
class ClassBuilder {
 public:
  explicit ClassBuilder(ClassDefinition& definition) : def_(definition) {}

  // The class's __doc__ (after the constructor's text signature, if there is one).
  ClassBuilder& doc(std::string_view text) {
    def_.doc = text;
    return *this;
  }

  template <FixedString Name, auto Get>
  ClassBuilder& getter() {
    def_.getsets.push_back({Name.c_str(), &trampoline::get<T, Get>, nullptr, nullptr, nullptr});
    return *this;
  }

  // A read-write attribute; deleting it raises AttributeError.
  template <FixedString Name, auto Get, auto Set>
  ClassBuilder& property() {
    def_.getsets.push_back(
        {Name.c_str(), &trampoline::get<T, Get>, &trampoline::set<T, Name, Set>, nullptr, nullptr});
    return *this;
  }

  template <FixedString Sig, auto F, FixedString Doc = "">
  ClassBuilder& method() {
    return add_method<Sig, Doc>(trampoline::as_cfunction(&trampoline::method<T, Sig, F>), 0);
  }

  template <FixedString Sig, auto F, FixedString Doc = "">
  ClassBuilder& static_method() {
    return add_method<Sig, Doc>(trampoline::as_cfunction(&trampoline::static_method<T, Sig, F>),
                                METH_STATIC);
  }

  template <FixedString Sig, auto F>
  ClassBuilder& class_method() {
    return add_method<Sig>(trampoline::as_cfunction(&trampoline::static_method<T, Sig, F>),
                           METH_CLASS);
  }

  // Makes the class callable; Sig is its text signature and names the class.
  template <FixedString Sig, auto F>
  ClassBuilder& constructor() {
    static_assert(signature_of<Sig>.name == std::string_view(T::python_name),
                  "a constructor's text signature starts with the class name");
    def_.text_signature = std::string(doc_of<Sig>.data());
    return slot(Py_tp_new, &trampoline::construct<T, Sig, F>);
  }

  template <auto F>
  ClassBuilder& repr() {
    return slot(Py_tp_repr, &trampoline::unary<T, F>);
  }
  template <auto F>
  ClassBuilder& str() {
    return slot(Py_tp_str, &trampoline::unary<T, F>);
  }
  // Without hash<F>(), a class with rich_compare<F>() is unhashable, as in Python.
  template <auto F>
  ClassBuilder& hash() {
    return slot(Py_tp_hash, &trampoline::hash<T, F>);
  }
  template <auto F>
  ClassBuilder& rich_compare() {
    return slot(Py_tp_richcompare, &trampoline::rich_compare<T, F>);
  }
  template <auto F>
  ClassBuilder& length() {
    slot(Py_sq_length, &trampoline::length<T, F>);
    return slot(Py_mp_length, &trampoline::length<T, F>);
  }
  // Also makes the objects iterable by index from 0 until IndexError.
  template <auto F>
  ClassBuilder& item() {
    return slot(Py_sq_item, &trampoline::item<T, F>);
  }
  template <auto F>
  ClassBuilder& subscript() {
    return slot(Py_mp_subscript, &trampoline::subscript<T, F>);
  }
  template <int Slot, auto F>
  ClassBuilder& binary_operator() {
    return slot(Slot, &trampoline::binary<T, F>);
  }
  template <int Slot, auto F>
  ClassBuilder& unary_operator() {
    return slot(Slot, &trampoline::unary<T, F>);
  }

  // Creates the type object: base object, no subclasses, no __dict__, no weak references,
  // immutable, and not callable without a constructor; known to the cyclic collector when
  // the value holds Python objects (HoldsPythonObjects, instance.hpp).
  Result<Owned> create() {
    def_.qualified_name = fmt::format("{}.{}", module_name, std::string_view(T::python_name));
    std::vector<PyType_Slot> slots = def_.slots;
    if (!def_.methods.empty()) {
      def_.methods.push_back({nullptr, nullptr, 0, nullptr});
      slots.push_back({Py_tp_methods, def_.methods.data()});
    }
    if (!def_.getsets.empty()) {
      def_.getsets.push_back({nullptr, nullptr, nullptr, nullptr, nullptr});
      slots.push_back({Py_tp_getset, def_.getsets.data()});
    }
    def_.full_doc = def_.text_signature + def_.doc;
    if (!def_.full_doc.empty()) slots.push_back({Py_tp_doc, def_.full_doc.data()});
    slots.push_back({Py_tp_dealloc, trampoline::function_pointer(&dealloc<T>)});
    unsigned int flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE;
    if constexpr (HoldsPythonObjects<T>) {
      flags |= Py_TPFLAGS_HAVE_GC;
      slots.push_back({Py_tp_traverse, trampoline::function_pointer(&traverse<T>)});
      slots.push_back({Py_tp_clear, trampoline::function_pointer(&clear<T>)});
    }
    slots.push_back({0, nullptr});
    if (def_.text_signature.empty()) flags |= Py_TPFLAGS_DISALLOW_INSTANTIATION;
    PyType_Spec spec{def_.qualified_name.c_str(), static_cast<int>(sizeof(Instance<T>)), 0, flags,
                     slots.data()};
    return owned_or_error(PyType_FromSpec(&spec));
  }

 private:
  // The doc string is the text signature, then `Doc` if given.
  template <FixedString Sig, FixedString Doc = "">
  ClassBuilder& add_method(PyCFunction function, int flags) {
    const char* doc = nullptr;
    if constexpr (Doc.view().empty()) {
      doc = doc_of<Sig>.data();
    } else {
      doc = doc_with<Sig, Doc>.data();
    }
    def_.methods.push_back(
        {name_of<Sig>.data(), function, METH_FASTCALL | METH_KEYWORDS | flags, doc});
    return *this;
  }

  template <class F>
  ClassBuilder& slot(int id, F* function) {
    def_.slots.push_back({id, trampoline::function_pointer(function)});
    return *this;
  }

  ClassDefinition& def_;
};

}  // namespace quorvane::py::binding
