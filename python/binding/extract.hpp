// Extraction of C++ values from Python arguments: Extractor<T>::extract(object) gives a T or
// the error for that object. Arguments::get adds the parameter name to a TypeError.
#pragma once

#include <concepts>
#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "python/binding/error.hpp"
#include "python/binding/python.hpp"

namespace quorvane::py::binding {

// The qualified name of a type, as Python shows it ("bytearray", "ClassFile").
std::string type_name(PyTypeObject* type);

// TypeError "'{type}' object is not an instance of '{expected}'", or
// "'None' is not an instance of '{expected}'" for None.
Error not_instance_error(PyObject* object, std::string_view expected);

template <class T>
struct Extractor;  // specialised for each type that can be taken from Python

// Any object, borrowed for the duration of the call.
template <>
struct Extractor<PyObject*> {
  static Result<PyObject*> extract(PyObject* object) { return object; }
};

// Integers: any object with __index__ (True is 1, a float is refused). Outside an 8-, 16- or
// 32-bit type: OverflowError "out of range integral type conversion attempted"; outside the
// signed 64-bit range, or outside an unsigned 64-bit type, the interpreter's OverflowError.
Result<std::int64_t> extract_i64(PyObject* object);
Result<std::uint64_t> extract_u64(PyObject* object);
Error integer_out_of_range();

template <std::integral Int>
  requires(!std::same_as<Int, bool>)
struct Extractor<Int> {
  static Result<Int> extract(PyObject* object) {
    if constexpr (std::is_unsigned_v<Int> && sizeof(Int) == sizeof(std::uint64_t)) {
      return extract_u64(object);
    } else {
      std::int64_t value = QV_PY_TRY(extract_i64(object));
      if constexpr (sizeof(Int) < sizeof(std::int64_t)) {
        if (value < static_cast<std::int64_t>(std::numeric_limits<Int>::min()) ||
            value > static_cast<std::int64_t>(std::numeric_limits<Int>::max())) {
          return fail(integer_out_of_range());
        }
      }
      return static_cast<Int>(value);
    }
  }
};

// An 8-, 16- or 32-bit integer parameter that refuses every value outside its type with
// OverflowError "out of range integral type conversion attempted", however far outside, past
// the 64-bit range too: args.get<InRange<std::uint16_t>>(i).value.
template <std::integral Int>
  requires(sizeof(Int) < sizeof(std::int64_t))
struct InRange {
  Int value;
};
Result<std::int64_t> extract_in_range(PyObject* object, std::int64_t min, std::int64_t max);

template <std::integral Int>
  requires(sizeof(Int) < sizeof(std::int64_t))
struct Extractor<InRange<Int>> {
  static Result<InRange<Int>> extract(PyObject* object) {
    std::int64_t value = QV_PY_TRY(
        extract_in_range(object, std::numeric_limits<Int>::min(), std::numeric_limits<Int>::max()));
    return InRange<Int>{static_cast<Int>(value)};
  }
};

// Only True and False (and NumPy's boolean scalars, through their __bool__); 0 and 1 are refused
// with TypeError "'int' object is not an instance of 'bool'".
template <>
struct Extractor<bool> {
  static Result<bool> extract(PyObject* object);
};

// A str (or subclass) as UTF-8; a lone surrogate gives the interpreter's UnicodeEncodeError.
template <>
struct Extractor<std::string> {
  static Result<std::string> extract(PyObject* object);
};

// A text as the JVM may hold it: a str (or subclass) as UTF-8, except that a lone surrogate,
// which a JVM string may hold, is kept as its own three-byte sequence ("surrogatepass").
struct JvmText {
  std::string utf8;
  // Taken as the plain string it holds.
  operator std::string() && { return std::move(utf8); }
};
template <>
struct Extractor<JvmText> {
  static Result<JvmText> extract(PyObject* object);
};

// The bytes of a `bytes` object (or subclass), borrowed: valid while the object lives.
struct BytesView {
  std::span<const std::uint8_t> data;
};
template <>
struct Extractor<BytesView> {
  static Result<BytesView> extract(PyObject* object);
};

// Any object with the buffer protocol (bytes, bytearray, memoryview, ...), held until the
// Buffer goes.
class Buffer {
 public:
  Buffer() = default;
  ~Buffer() { release(); }
  Buffer(Buffer&& other) noexcept : view_(other.view_), held_(std::exchange(other.held_, false)) {}
  Buffer& operator=(Buffer&& other) noexcept {
    if (this != &other) {
      release();
      view_ = other.view_;
      held_ = std::exchange(other.held_, false);
    }
    return *this;
  }
  Buffer(const Buffer&) = delete;
  Buffer& operator=(const Buffer&) = delete;

  std::span<const std::uint8_t> data() const {
    return {static_cast<const std::uint8_t*>(view_.buf), static_cast<std::size_t>(view_.len)};
  }

 private:
  friend struct Extractor<Buffer>;
  void release() {
    if (std::exchange(held_, false)) PyBuffer_Release(&view_);
  }
  Py_buffer view_{};
  bool held_ = false;
};
template <>
struct Extractor<Buffer> {
  static Result<Buffer> extract(PyObject* object);
};

// A file-system path: a str or an os.PathLike giving a str, encoded with the interpreter's
// file-system encoding. Bytes paths are refused. The result may hold a NUL byte: whoever opens
// the file must refuse that.
struct FsPath {
  std::string encoded;
};
template <>
struct Extractor<FsPath> {
  static Result<FsPath> extract(PyObject* object);
};

}  // namespace quorvane::py::binding
