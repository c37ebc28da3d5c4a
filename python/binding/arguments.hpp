// Arguments: the arguments of one call bound to a text signature's parameters by position or
// keyword, with the extraction of each into a C++ value.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

#include "python/binding/error.hpp"
#include "python/binding/extract.hpp"
#include "python/binding/python.hpp"
#include "python/binding/signature.hpp"

namespace quorvane::py::binding {

// The callable as argument errors name it: "owner.name()", or "name()" without an owner.
struct Callee {
  std::string_view owner;
  std::string_view name;
};

// Prefixes a TypeError (exactly that class) with "argument '{name}': ", keeping the original
// as its cause; any other error is returned unchanged.
Error argument_error(std::string_view name, Error error);
// The same for an OverflowError, for callables whose integer range errors name the argument.
Error range_argument_error(std::string_view name, Error error);

class Arguments {
 public:
  // Binds a vectorcall-style call: `nargs` positional values, then one value per name of
  // `keyword_names` (a tuple of str, or null).
  static Result<Arguments> bind_vector(const Signature& sig, Callee callee, PyObject* const* args,
                                       Py_ssize_t nargs, PyObject* keyword_names);
  // Binds a call given as a tuple and a dict (either may be null).
  static Result<Arguments> bind_tuple(const Signature& sig, Callee callee, PyObject* args,
                                      PyObject* kwargs);

  // The value given for parameter `i` (borrowed), or null if it was not given.
  PyObject* operator[](std::size_t i) const { return values_[i]; }
  bool given(std::size_t i) const { return values_[i] != nullptr; }
  std::string_view name(std::size_t i) const { return sig_->parameters[i].name; }

  // The value of parameter `i` converted to T. A TypeError names the parameter.
  template <class T>
  Result<T> get(std::size_t i) const {
    if (!given(i)) return fail(missing_value(i));
    Result<T> value = Extractor<T>::extract(values_[i]);
    if (!value) return fail(argument_error(name(i), std::move(value).error()));
    return value;
  }
  // As `get`, or nothing for an optional parameter that was not given.
  template <class T>
  Result<std::optional<T>> get_optional(std::size_t i) const {
    if (!given(i)) return std::optional<T>();
    T value = QV_PY_TRY(get<T>(i));
    return std::optional<T>(std::move(value));
  }

 private:
  class Binder;
  Error missing_value(std::size_t i) const;
  explicit Arguments(const Signature& sig) : sig_(&sig) {}

  const Signature* sig_;
  std::array<PyObject*, max_parameters> values_{};
};

}  // namespace quorvane::py::binding
