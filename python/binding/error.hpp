// Error: a Python exception carried as a value, and Result<T>, the return type of every
// fallible operation of the binding layer. QV_PY_TRY propagates an error early.
#pragma once

#include <expected>
#include <string>
#include <utility>

#include "python/binding/owned.hpp"
#include "python/binding/python.hpp"

namespace quorvane::py::binding {

// A Python exception that has not been raised yet, or that was raised and taken out of the
// interpreter. It is raised again with `restore` at the entry point that returns to Python.
class Error {
 public:
  // Gives the class of a deferred error (borrowed), or null with an exception raised.
  using ClassGetter = PyObject* (*)();

  // Takes the exception currently raised in the interpreter and clears it. With none raised,
  // gives SystemError "attempted to fetch exception but none was set".
  static Error fetch();
  // An exception of `type` (a class that lives for the whole process, such as
  // PyExc_TypeError) whose one argument is `text`; the object is made only when raised.
  static Error of(PyObject* type, std::string text);
  // As `of`, but the class too is obtained only when the error is raised.
  static Error deferred(ClassGetter get_class, std::string text);
  // MemoryError, raised without allocating.
  static Error no_memory();
  // Wraps an exception object (a new reference to an instance of BaseException).
  static Error from_exception(Owned exception);

  // Raises the error in the interpreter. If making the exception fails, that failure is
  // raised instead.
  void restore() &&;
  // The exception object, made now if it was deferred.
  Owned into_exception() &&;
  // Whether the exception's class is exactly `type`, not a subclass of it.
  bool is_exactly(PyObject* type) const;

 private:
  enum class Kind { Raised, Lazy, Deferred, NoMemory };
  Error(Kind kind, PyObject* type, ClassGetter get_class, std::string text, Owned exception)
      : kind_(kind),
        type_(type),
        get_class_(get_class),
        text_(std::move(text)),
        exception_(std::move(exception)) {}

  Kind kind_;
  PyObject* type_ = nullptr;  // Lazy: a class that outlives every error
  ClassGetter get_class_ = nullptr;
  std::string text_;
  Owned exception_;  // Raised: the normalised exception object
};

inline Error type_error(std::string text) {
  return Error::of(PyExc_TypeError, std::move(text));
}
inline Error value_error(std::string text) {
  return Error::of(PyExc_ValueError, std::move(text));
}
inline Error overflow_error(std::string text) {
  return Error::of(PyExc_OverflowError, std::move(text));
}
inline Error runtime_error(std::string text) {
  return Error::of(PyExc_RuntimeError, std::move(text));
}
inline Error system_error(std::string text) {
  return Error::of(PyExc_SystemError, std::move(text));
}
inline Error index_error(std::string text) {
  return Error::of(PyExc_IndexError, std::move(text));
}
inline Error attribute_error(std::string text) {
  return Error::of(PyExc_AttributeError, std::move(text));
}

// Marked [[nodiscard]] so that a dropped failure, a Python exception lost, does not compile
// silently.
template <class T = void>
class [[nodiscard]] Result : public std::expected<T, Error> {
 public:
  using std::expected<T, Error>::expected;
  Result(std::expected<T, Error>&& other) : std::expected<T, Error>(std::move(other)) {}
  Result(const std::expected<T, Error>& other) : std::expected<T, Error>(other) {}
};

using Failure = std::unexpected<Error>;

inline Failure fail(Error error) {
  return Failure(std::move(error));
}

// A new reference returned by the C API, or the exception it raised.
inline Result<Owned> owned_or_error(PyObject* new_reference) {
  if (new_reference == nullptr) return fail(Error::fetch());
  return Owned::steal(new_reference);
}

// The attribute `name` of `object` (a new reference), or an empty handle when the object has
// none (its AttributeError cleared). Any other exception that the lookup raises is the error.
inline Result<Owned> optional_attribute(PyObject* object, const char* name) {
  PyObject* found = PyObject_GetAttrString(object, name);
  if (found != nullptr) return Owned::steal(found);
  if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return fail(Error::fetch());
  PyErr_Clear();
  return Owned();
}

// A status returned by the C API (negative on failure), or the exception it raised.
inline Result<void> status_or_error(int status) {
  if (status < 0) return fail(Error::fetch());
  return {};
}

namespace detail {
template <class T>
T unwrap(Result<T>&& r) {
  return std::move(*r);
}
inline void unwrap(Result<void>&&) {}
}  // namespace detail

}  // namespace quorvane::py::binding

// Early return on error: `Owned list = QV_PY_TRY(owned_or_error(PyList_New(0)));`. Works in
// any function returning a binding Result, and for Result<void> as a statement.
#define QV_PY_TRY(...)                                                       \
  ({                                                                         \
    auto&& qv_py_try_result_ = (__VA_ARGS__);                                \
    if (!qv_py_try_result_.has_value()) [[unlikely]]                         \
      return ::std::unexpected(::std::move(qv_py_try_result_).error());      \
    ::quorvane::py::binding::detail::unwrap(::std::move(qv_py_try_result_)); \
  })
