/*
 * Implements Error, a failure kept as a raised exception object, a class and text raised lazily, a
 * class obtained only when raised, or out-of-memory. fetch captures the interpreter's current
 * exception. restore sets any form as the interpreter's error. into_exception gets an object by
 * restoring and fetching.
 */
#include "python/binding/error.hpp"

namespace quorvane::py::binding {

namespace {

// The text as a str; invalid UTF-8 is replaced rather than lost with the whole message.
PyObject* text_object(const std::string& text) {
  return PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace");
}

void set_error(PyObject* type, const std::string& text) {
  PyObject* value = text_object(text);
  if (value == nullptr) return;  // the decoder's error stays raised
  PyErr_SetObject(type, value);
  Py_DECREF(value);
}

}  // namespace

Error Error::fetch() {
  PyObject* type = nullptr;
  PyObject* value = nullptr;
  PyObject* traceback = nullptr;
  PyErr_Fetch(&type, &value, &traceback);
  // With nothing set, fetch yields an internal error instead of an empty Raised error.
  if (type == nullptr) {
    return system_error("attempted to fetch exception but none was set");
  }
  // Normalizing makes value a real exception instance, so it can carry the traceback and stand
  // alone in from_exception.
  PyErr_NormalizeException(&type, &value, &traceback);
  Owned owned_type = Owned::steal(type);
  Owned owned_value = Owned::steal(value);
  Owned owned_traceback = Owned::steal(traceback);
  // Only the value is kept, so the traceback is stored on it for restore to read back.
  if (owned_traceback) PyException_SetTraceback(owned_value.get(), owned_traceback.get());
  return from_exception(std::move(owned_value));
}

Error Error::of(PyObject* type, std::string text) {
  return Error(Kind::Lazy, type, nullptr, std::move(text), Owned());
}

Error Error::deferred(ClassGetter get_class, std::string text) {
  return Error(Kind::Deferred, nullptr, get_class, std::move(text), Owned());
}

Error Error::no_memory() {
  return Error(Kind::NoMemory, nullptr, nullptr, {}, Owned());
}

Error Error::from_exception(Owned exception) {
  return Error(Kind::Raised, nullptr, nullptr, {}, std::move(exception));
}

void Error::restore() && {
  switch (kind_) {
    case Kind::Raised: {
      PyObject* value = exception_.release();
      if (value == nullptr) {
        PyErr_SetString(PyExc_SystemError, "an empty exception was raised");
        return;
      }
      // PyErr_Restore steals all three: the type gets a new reference, the value hands over
      // exception_'s, and PyException_GetTraceback returns a new one or null.
      PyObject* type = Py_NewRef(reinterpret_cast<PyObject*>(Py_TYPE(value)));
      PyErr_Restore(type, value, PyException_GetTraceback(value));
      return;
    }
    case Kind::Lazy:
      set_error(type_, text_);
      return;
    case Kind::Deferred: {
      PyObject* type = get_class_();
      if (type != nullptr) {
        set_error(type, text_);
      } else if (PyErr_Occurred() == nullptr) {
        PyErr_SetString(PyExc_SystemError, "an exception class could not be obtained");
      }
      return;
    }
    case Kind::NoMemory:
      PyErr_NoMemory();
      return;
  }
}

Owned Error::into_exception() && {
  if (kind_ == Kind::Raised) return std::move(exception_);
  // If restoring left nothing set, fetch returns a non-Raised error, and one more round makes it a
  // real object.
  std::move(*this).restore();
  Error raised = fetch();
  if (raised.kind_ != Kind::Raised) {  // nothing was raised: make the SystemError instead
    std::move(raised).restore();
    raised = fetch();
  }
  return std::move(raised.exception_);
}

bool Error::is_exactly(PyObject* type) const {
  switch (kind_) {
    case Kind::Raised:
      return exception_ && reinterpret_cast<PyObject*>(Py_TYPE(exception_.get())) == type;
    case Kind::Lazy:
      return type_ == type;
    case Kind::Deferred:
      return false;  // its class is not known before it is raised
    case Kind::NoMemory:
      return type == PyExc_MemoryError;
  }
  return false;
}

}  // namespace quorvane::py::binding
