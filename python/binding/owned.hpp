// Owned: the one owning handle of a Python object reference.
#pragma once

#include <utility>

#include "python/binding/python.hpp"

namespace quorvane::py::binding {

// Holds one strong reference and releases it exactly once. Move-only; may be empty.
class Owned {
 public:
  Owned() = default;
  ~Owned() { Py_XDECREF(object_); }
  Owned(Owned&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  Owned& operator=(Owned&& other) noexcept {
    Owned old(std::move(*this));
    object_ = std::exchange(other.object_, nullptr);
    return *this;
  }
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;

  // Takes over a new reference (may be null).
  static Owned steal(PyObject* object) { return Owned(object); }
  // Takes a reference of its own to a borrowed object (may be null).
  static Owned borrow(PyObject* object) {
    Py_XINCREF(object);
    return Owned(object);
  }

  PyObject* get() const { return object_; }
  explicit operator bool() const { return object_ != nullptr; }
  // Hands the reference to the caller, leaving this handle empty.
  [[nodiscard]] PyObject* release() { return std::exchange(object_, nullptr); }

 private:
  explicit Owned(PyObject* object) : object_(object) {}
  PyObject* object_ = nullptr;
};

inline Owned none() {
  return Owned::borrow(Py_None);
}
inline Owned not_implemented() {
  return Owned::borrow(Py_NotImplemented);
}

}  // namespace quorvane::py::binding
