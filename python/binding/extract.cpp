/*
 * Implements the extractors declared in the header. Each one checks the object's type, converts it
 * through the C API, and turns a NULL or -1 return with an exception set into a failure through
 * Error::fetch. Integers first pass through PyNumber_Index, so any object with __index__ is taken
 * and a float is refused. Wrong types get their message from not_instance_error, which names the
 * object's type through type_name.
 */
#include "python/binding/extract.hpp"

#include <fmt/format.h>

namespace quorvane::py::binding {

namespace {

// The UTF-8 text of a str object, or its encoding error.
Result<std::string_view> utf8_of(PyObject* text) {
  Py_ssize_t size = 0;
  // The view points into the UTF-8 form that the str caches, so it stays valid only while `text`
  // lives; callers copy it.
  const char* data = PyUnicode_AsUTF8AndSize(text, &size);
  if (data == nullptr) return fail(Error::fetch());
  return std::string_view(data, static_cast<std::size_t>(size));
}

Result<std::string> qualified_name(PyTypeObject* type) {
  // `name` holds the new str only for this call, so the view taken from it is copied into a
  // std::string before `name` releases it.
  Owned name = QV_PY_TRY(owned_or_error(PyType_GetQualName(type)));
  std::string_view text = QV_PY_TRY(utf8_of(name.get()));
  return std::string(text);
}

}  // namespace

std::string type_name(PyTypeObject* type) {
  Result<std::string> name = qualified_name(type);
  if (name) return std::move(*name);
  return "?";  // the name only decorates a message; never let it replace the real error
}

Error not_instance_error(PyObject* object, std::string_view expected) {
  if (object == Py_None)
    return type_error(fmt::format("'None' is not an instance of '{}'", expected));
  return type_error(
      fmt::format("'{}' object is not an instance of '{}'", type_name(Py_TYPE(object)), expected));
}

Error integer_out_of_range() {
  return overflow_error("out of range integral type conversion attempted");
}

Result<std::int64_t> extract_i64(PyObject* object) {
  Owned index = QV_PY_TRY(owned_or_error(PyNumber_Index(object)));
  long long value = PyLong_AsLongLong(index.get());
  // -1 is also a valid result, so only -1 with an exception set is a failure: extracting -1 gives
  // -1.
  if (value == -1 && PyErr_Occurred() != nullptr) return fail(Error::fetch());
  return static_cast<std::int64_t>(value);
}

Result<std::int64_t> extract_in_range(PyObject* object, std::int64_t min, std::int64_t max) {
  Owned index = QV_PY_TRY(owned_or_error(PyNumber_Index(object)));
  int overflow = 0;
  // A value past 64 bits is reported through `overflow` rather than raised, so 2**70 for a uint16
  // gets the same OverflowError message as 70000.
  long long value = PyLong_AsLongLongAndOverflow(index.get(), &overflow);
  if (value == -1 && PyErr_Occurred() != nullptr) return fail(Error::fetch());
  if (overflow != 0 || value < min || value > max) return fail(integer_out_of_range());
  return static_cast<std::int64_t>(value);
}

Result<std::uint64_t> extract_u64(PyObject* object) {
  Owned index = QV_PY_TRY(owned_or_error(PyNumber_Index(object)));
  unsigned long long value = PyLong_AsUnsignedLongLong(index.get());
  // Failure is signalled as all bits set, which is also the valid 2**64-1, so the exception check
  // decides; a negative value raises OverflowError here.
  if (value == static_cast<unsigned long long>(-1) && PyErr_Occurred() != nullptr) {
    return fail(Error::fetch());
  }
  return static_cast<std::uint64_t>(value);
}

Result<bool> Extractor<bool>::extract(PyObject* object) {
  // Identity checks suffice because bool cannot be subclassed, so True and False are its only
  // objects.
  if (object == Py_True) return true;
  if (object == Py_False) return false;
  PyTypeObject* type = Py_TYPE(object);
  // A type without __module__ is not NumPy's; any other failure of the lookups is passed on.
  Owned module = QV_PY_TRY(optional_attribute(reinterpret_cast<PyObject*>(type), "__module__"));
  if (module && PyUnicode_Check(module.get()) &&
      PyUnicode_CompareWithASCIIString(module.get(), "numpy") == 0) {
    std::string name = QV_PY_TRY(qualified_name(type));
    // Only these two names from module "numpy" count as boolean scalars; any other NumPy type
    // falls through to the TypeError.
    if (name == "bool" || name == "bool_") {
      int truth = PyObject_IsTrue(object);
      if (truth < 0) return fail(Error::fetch());
      return truth != 0;
    }
  }
  return fail(not_instance_error(object, "bool"));
}

Result<std::string> Extractor<std::string>::extract(PyObject* object) {
  if (!PyUnicode_Check(object)) return fail(not_instance_error(object, "str"));
  std::string_view text = QV_PY_TRY(utf8_of(object));
  return std::string(text);
}

Result<JvmText> Extractor<JvmText>::extract(PyObject* object) {
  if (!PyUnicode_Check(object)) return fail(not_instance_error(object, "str"));
  Py_ssize_t size = 0;
  if (const char* data = PyUnicode_AsUTF8AndSize(object, &size)) {
    return JvmText{std::string(data, static_cast<std::size_t>(size))};
  }
  PyErr_Clear();  // no UTF-8 form: it holds a lone surrogate
  // surrogatepass writes each lone surrogate as its three-byte form instead of failing, e.g.
  // U+D800 as ED A0 80.
  Owned encoded =
      QV_PY_TRY(owned_or_error(PyUnicode_AsEncodedString(object, "utf-8", "surrogatepass")));
  char* data = nullptr;
  QV_PY_TRY(status_or_error(PyBytes_AsStringAndSize(encoded.get(), &data, &size)));
  return JvmText{std::string(data, static_cast<std::size_t>(size))};
}

Result<BytesView> Extractor<BytesView>::extract(PyObject* object) {
  if (!PyBytes_Check(object)) return fail(not_instance_error(object, "bytes"));
  char* data = nullptr;
  Py_ssize_t size = 0;
  QV_PY_TRY(status_or_error(PyBytes_AsStringAndSize(object, &data, &size)));
  // The span borrows the bytes object's own storage without taking a reference; the caller must
  // keep the object alive.
  return BytesView{{reinterpret_cast<const std::uint8_t*>(data), static_cast<std::size_t>(size)}};
}

Result<Buffer> Extractor<Buffer>::extract(PyObject* object) {
  Buffer buffer;
  QV_PY_TRY(status_or_error(PyObject_GetBuffer(object, &buffer.view_, PyBUF_SIMPLE)));
  // held_ is set only after the buffer was obtained, so on failure the Buffer's destructor
  // releases nothing.
  buffer.held_ = true;
  return buffer;
}

Result<FsPath> Extractor<FsPath>::extract(PyObject* object) {
  // PyOS_FSPath returns a str or bytes unchanged and calls __fspath__ otherwise; a bytes result is
  // refused just below.
  Owned path = QV_PY_TRY(owned_or_error(PyOS_FSPath(object)));
  if (!PyUnicode_Check(path.get())) return fail(not_instance_error(path.get(), "str"));
  Owned encoded = QV_PY_TRY(owned_or_error(PyUnicode_EncodeFSDefault(path.get())));
  char* data = nullptr;
  Py_ssize_t size = 0;
  QV_PY_TRY(status_or_error(PyBytes_AsStringAndSize(encoded.get(), &data, &size)));
  return FsPath{std::string(data, static_cast<std::size_t>(size))};
}

}  // namespace quorvane::py::binding
