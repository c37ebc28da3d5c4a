// FixedString: a string literal usable as a template argument, so that names and text
// signatures are checked and laid out at compile time.
#pragma once

#include <cstddef>
#include <string_view>

namespace quorvane::py::binding {

template <std::size_t N>
struct FixedString {
  char data[N] = {};  // NUL-terminated

  constexpr FixedString(const char (&text)[N]) {
    for (std::size_t i = 0; i < N; ++i) data[i] = text[i];
  }
  constexpr FixedString() = default;

  constexpr std::string_view view() const { return {data, N - 1}; }
  constexpr const char* c_str() const { return data; }
};

}  // namespace quorvane::py::binding
