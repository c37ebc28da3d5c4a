// The Python matcher classes: InsnMatcher, ClassMatcher, FieldMatcher and MethodMatcher. Each
// object holds one matcher tree, made by a static constructor or by &, | and ~, and never
// changed afterwards; transforms, pipelines and code searches read it.
#pragma once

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

// Adds the four classes to the module, in this order.
binding::Result<void> register_matchers(PyObject* module);

}  // namespace quorvane::py::matchers
