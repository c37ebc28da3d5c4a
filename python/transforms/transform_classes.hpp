// The Python transform classes: CodeTransform and ClassTransform. Each object holds one
// transform spec, made by a static constructor and never changed afterwards; pipelines and
// archive rewrites copy the spec out of it.
#pragma once

#include <string_view>

#include "engine/transform/transform_spec.hpp"
#include "python/binding/class_builder.hpp"
#include "python/binding/error.hpp"
#include "python/binding/python.hpp"

namespace quorvane::py::transforms {

struct PyCodeTransform {
  static constexpr std::string_view python_name = "CodeTransform";
  using Spec = engine::transform::CodeTransformSpec;
  static void define(binding::ClassBuilder<PyCodeTransform>& c);
  Spec spec;
};

struct PyClassTransform {
  static constexpr std::string_view python_name = "ClassTransform";
  using Spec = engine::transform::ClassTransformSpec;
  static void define(binding::ClassBuilder<PyClassTransform>& c);
  Spec spec;
};

// The spec a CodeTransform / ClassTransform object holds (borrowed from the object, which
// never changes it), or null when `object` is not one. Neither raises.
const engine::transform::CodeTransformSpec* code_transform_spec(PyObject* object);
const engine::transform::ClassTransformSpec* class_transform_spec(PyObject* object);

// The classes' type objects (created on first use).
binding::Result<PyTypeObject*> code_transform_type();
binding::Result<PyTypeObject*> class_transform_type();

// Adds CodeTransform, then ClassTransform, to the module.
binding::Result<void> register_transforms(PyObject* module);

}  // namespace quorvane::py::transforms
