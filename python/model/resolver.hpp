// MappingClassResolver: a fixed table of class summaries, built from class-file bytes or class
// models, that lowering and the analysis functions consult; and the Python forms of the
// hierarchy records.
#pragma once

#include <string_view>

#include "engine/analysis/hierarchy.hpp"
#include "python/binding/class_builder.hpp"
#include "python/binding/error.hpp"
#include "python/binding/owned.hpp"

namespace quorvane::py::model {

struct PyMappingClassResolver {
  static constexpr std::string_view python_name = "MappingClassResolver";
  static void define(binding::ClassBuilder<PyMappingClassResolver>& c);

  engine::analysis::MappingClassResolver resolver;
};

// {"name", "super_name", "interfaces", "access_flags", "methods"}, methods as {"name",
// "descriptor", "access_flags"}, keys in that order.
binding::Result<binding::Owned> resolved_class_to_py(const engine::analysis::ResolvedClass& c);

// {"owner", "name", "descriptor", "access_flags"}, keys in that order.
binding::Result<binding::Owned> inherited_method_to_py(const engine::analysis::InheritedMethod& m);

}  // namespace quorvane::py::model
