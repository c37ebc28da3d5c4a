// Conversion of C++ values into new Python objects, and `into_result`, which turns whatever an
// entry point's body returns into Result<Owned>.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "python/binding/error.hpp"
#include "python/binding/owned.hpp"
#include "python/binding/python.hpp"

namespace quorvane::py::binding {

inline Result<Owned> to_python(Owned object) {
  return object;
}
inline Result<Owned> to_python(bool value) {
  return Owned::borrow(value ? Py_True : Py_False);
}
inline Result<Owned> to_python(std::nullopt_t) {
  return none();
}

template <std::integral Int>
  requires(!std::same_as<Int, bool>)
Result<Owned> to_python(Int value) {
  if constexpr (std::is_signed_v<Int>) {
    return owned_or_error(PyLong_FromLongLong(static_cast<long long>(value)));
  } else {
    return owned_or_error(PyLong_FromUnsignedLongLong(static_cast<unsigned long long>(value)));
  }
}

inline Result<Owned> to_python(double value) {
  return owned_or_error(PyFloat_FromDouble(value));
}

// A str from UTF-8 text. A surrogate's own three-byte sequence (a lone surrogate of a JVM
// string, as JvmText holds it) becomes that surrogate.
Result<Owned> to_python(std::string_view text);
inline Result<Owned> to_python(const std::string& text) {
  return to_python(std::string_view(text));
}
inline Result<Owned> to_python(const char* text) {
  return to_python(std::string_view(text));
}

// A new `bytes` object holding a copy of `data`.
Result<Owned> to_bytes(std::span<const std::uint8_t> data);

// A tuple of the two values.
template <class First, class Second>
Result<Owned> to_python(const std::pair<First, Second>& pair) {
  Owned first = QV_PY_TRY(to_python(pair.first));
  Owned second = QV_PY_TRY(to_python(pair.second));
  return owned_or_error(PyTuple_Pack(2, first.get(), second.get()));
}

// None for an empty optional.
template <class T>
Result<Owned> to_python(const std::optional<T>& value) {
  if (!value) return none();
  return to_python(*value);
}

namespace detail {
template <class T>
struct IsResult : std::false_type {};
template <class T>
struct IsResult<Result<T>> : std::true_type {};
}  // namespace detail

// What a getter, method or slot body returns, as Result<Owned>: a Result is passed on (a
// Result<void> gives None), anything else goes through to_python.
template <class R>
Result<Owned> into_result(R&& value) {
  using Plain = std::remove_cvref_t<R>;
  if constexpr (std::is_same_v<Plain, Result<Owned>>) {
    return std::forward<R>(value);
  } else if constexpr (detail::IsResult<Plain>::value) {
    if (!value) return fail(std::forward<R>(value).error());
    if constexpr (std::is_void_v<typename Plain::value_type>) {
      return none();
    } else {
      return to_python(*std::forward<R>(value));
    }
  } else {
    return to_python(std::forward<R>(value));
  }
}

// Runs `call` and gives its result as into_result does; a call returning nothing gives None.
template <class Call>
Result<Owned> result_of(Call&& call) {
  if constexpr (std::is_void_v<std::invoke_result_t<Call>>) {
    std::forward<Call>(call)();
    return none();
  } else {
    return into_result(std::forward<Call>(call)());
  }
}

// A new list of `convert(item)` for each item, in order (convert gives what into_result takes).
// Every item is made before the list; the first failure releases the items made so far.
template <class Range, class Convert>
Result<Owned> to_list(const Range& items, Convert&& convert) {
  std::vector<Owned> made;
  made.reserve(std::size(items));
  for (const auto& item : items) made.push_back(QV_PY_TRY(into_result(convert(item))));
  Owned list = QV_PY_TRY(owned_or_error(PyList_New(static_cast<Py_ssize_t>(made.size()))));
  for (std::size_t i = 0; i < made.size(); ++i) {
    PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), made[i].release());  // steals it
  }
  return list;
}

}  // namespace quorvane::py::binding
