// The Python matcher classes: InsnMatcher, ClassMatcher, FieldMatcher and MethodMatcher. Each
// object holds one matcher tree, made by a static constructor or by &, | and ~, and never
// changed afterwards; transforms, pipelines and code searches read it.
#pragma once

#include <fmt/format.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/transform/matcher_spec.hpp"
#include "python/binding/class_builder.hpp"
#include "python/binding/error.hpp"
#include "python/binding/python.hpp"

namespace quorvane::py::matchers {

struct PyInsnMatcher {
  static constexpr std::string_view python_name = "InsnMatcher";
  using Spec = engine::transform::InsnMatcherSpec;
  static void define(binding::ClassBuilder<PyInsnMatcher>& c);
  Spec spec;
};

struct PyClassMatcher {
  static constexpr std::string_view python_name = "ClassMatcher";
  using Spec = engine::transform::ClassMatcherSpec;
  static void define(binding::ClassBuilder<PyClassMatcher>& c);
  Spec spec;
};

struct PyFieldMatcher {
  static constexpr std::string_view python_name = "FieldMatcher";
  using Spec = engine::transform::FieldMatcherSpec;
  static void define(binding::ClassBuilder<PyFieldMatcher>& c);
  Spec spec;
};

struct PyMethodMatcher {
  static constexpr std::string_view python_name = "MethodMatcher";
  using Spec = engine::transform::MethodMatcherSpec;
  static void define(binding::ClassBuilder<PyMethodMatcher>& c);
  Spec spec;
};

// Raises ValueError "invalid regex pattern: {error}" unless the pattern, wrapped for a full
// match, compiles exactly as the engine will compile it.
binding::Result<void> validate_fullmatch_pattern(std::string_view pattern);

// The longest text form that str() and repr() build: 256 MiB. Shared children let a spec of a
// few hundred nodes print astronomically long; such a text fails at once with MemoryError, as
// its allocation would, instead of filling memory first. repr() holds about three copies (the
// text, the formatted repr, the Python str), so every text under the cap still fits in 1 GiB.
inline constexpr std::uint64_t kMaxTextBytes = std::uint64_t{1} << 28;

// The text form of a spec (a matcher tree or a transform), measured before it is built.
template <class Spec>
binding::Result<std::string> text_form(const Spec& spec) {
  if (text_length(spec) > kMaxTextBytes) return binding::fail(binding::Error::no_memory());
  return to_text(spec);
}

// str() and repr() of a class holding a spec: the text form, and "{class}({text form})".
template <class Py>
binding::Result<std::string> spec_str(const Py& self) {
  return text_form(self.spec);
}
template <class Py>
binding::Result<std::string> spec_repr(const Py& self) {
  std::string text = QV_PY_TRY(text_form(self.spec));
  return fmt::format("{}({})", Py::python_name, text);
}

// Adds the four classes to the module, in this order.
binding::Result<void> register_matchers(PyObject* module);

}  // namespace quorvane::py::matchers
