/*
 * Builds new str and bytes objects from UTF-8 text and raw bytes, each a new reference or the
 * interpreter's raised error as a Result.
 */
#include "python/binding/to_python.hpp"

namespace quorvane::py::binding {

Result<Owned> to_python(std::string_view text) {
  return owned_or_error(
      PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "surrogatepass"));
}

Result<Owned> to_bytes(std::span<const std::uint8_t> data) {
  return owned_or_error(PyBytes_FromStringAndSize(reinterpret_cast<const char*>(data.data()),
                                                  static_cast<Py_ssize_t>(data.size())));
}

}  // namespace quorvane::py::binding
