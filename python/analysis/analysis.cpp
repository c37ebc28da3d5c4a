/*
 * Binds the engine's class resolution, hierarchy queries and verifiers to Python, and defines the
 * Diagnostic class that carries verifier findings. Each bound function reads its arguments in
 * signature order through Arguments, and QV_PY_TRY returns at the first failing step. Engine
 * errors become Python errors through from_engine. Results are converted with to_python or
 * to_list. A class model given from Python is checked with check_model_argument and then read
 * through its cell before the engine sees it.
 */
#include "python/analysis/analysis.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/analysis/hierarchy.hpp"
#include "engine/base/quote.hpp"
#include "engine/classfile/reader.hpp"
#include "engine/verify/diagnostics.hpp"
#include "python/binding/arguments.hpp"
#include "python/binding/class.hpp"
#include "python/binding/class_builder.hpp"
#include "python/binding/module.hpp"
#include "python/binding/to_python.hpp"
#include "python/common/errors.hpp"
#include "python/model/cell.hpp"
#include "python/model/class_model.hpp"
#include "python/model/handles.hpp"
#include "python/model/resolver.hpp"

namespace quorvane::py::analysis {

namespace ea = engine::analysis;
namespace ev = engine::verify;
using binding::Arguments;
using binding::Owned;
using binding::Result;
using model::PyClassModel;
using model::PyMappingClassResolver;

namespace {

// One verifier finding, copied in when made; only the verify functions make them.
struct PyDiagnostic {
  static constexpr std::string_view python_name = "Diagnostic";
  static void define(binding::ClassBuilder<PyDiagnostic>& c);

  // The finding itself, held by value; every getter and the repr read from this one copy.
  ev::Diagnostic diagnostic;
};

// Only severity, category and message appear in the repr, each quoted; the location fields are
// reached through their getters alone.
std::string diagnostic_repr(const PyDiagnostic& self) {
  const ev::Diagnostic& d = self.diagnostic;
  return "Diagnostic(severity=" + engine::quoted(ev::text_of(d.severity)) +
         ", category=" + engine::quoted(ev::text_of(d.category)) +
         ", message=" + engine::quoted(d.message) + ")";
}

// Field is a pointer to a member of ev::Location, so each instantiation reads one location field
// and converts it with to_python according to that member's own type.
template <auto Field>
Result<Owned> location_field(const PyDiagnostic& self) {
  return binding::to_python(self.diagnostic.location.*Field);
}

void PyDiagnostic::define(binding::ClassBuilder<PyDiagnostic>& c) {
  // Severity and category reach Python as the text from text_of, not as enum values.
  c.getter<"severity",
           [](const PyDiagnostic& s) {
             return binding::to_python(ev::text_of(s.diagnostic.severity));
           }>()
      .getter<"category",
              [](const PyDiagnostic& s) {
                return binding::to_python(ev::text_of(s.diagnostic.category));
              }>()
      .getter<"message",
              [](const PyDiagnostic& s) { return binding::to_python(s.diagnostic.message); }>()
      .getter<"class_name", &location_field<&ev::Location::class_name>>()
      .getter<"field_name", &location_field<&ev::Location::field_name>>()
      .getter<"method_name", &location_field<&ev::Location::method_name>>()
      .getter<"method_descriptor", &location_field<&ev::Location::method_descriptor>>()
      .getter<"attribute_name", &location_field<&ev::Location::attribute_name>>()
      .getter<"cp_index", &location_field<&ev::Location::cp_index>>()
      .getter<"code_index", &location_field<&ev::Location::code_index>>()
      .repr<&diagnostic_repr>();
}

// Each finding is copied into a new Diagnostic instance, and the list keeps the engine's order.
Result<Owned> diagnostics_to_py(const std::vector<ev::Diagnostic>& found) {
  return binding::to_list(
      found, [](const ev::Diagnostic& d) { return binding::make_instance(PyDiagnostic{d}); });
}

Result<Owned> classes_to_py(const std::vector<ea::ResolvedClass>& classes) {
  return binding::to_list(classes, model::resolved_class_to_py);
}

// Resolves the named class itself for include_self; a name the resolver cannot find raises the
// same analysis error as an unresolved class, rather than being skipped.
Result<ea::ResolvedClass> resolve_self(const ea::ClassResolver& resolver, const std::string& name) {
  std::optional<ea::ResolvedClass> found = resolver.resolve_class(name);
  if (!found) {
    return binding::fail(analysis_error_to_py(ea::unresolved_class(name).error()));
  }
  return std::move(*found);
}

// ---------------------------------------------------------------------------------------------
// Resolved classes.

Result<Owned> resolved_classfile(const Arguments& args) {
  // Bytes that do not parse as a class file raise here, before any resolution is tried.
  binding::BytesView data = QV_PY_TRY(args.get<binding::BytesView>(0));
  engine::raw::ClassFile file = QV_PY_TRY(from_engine(engine::classfile::read_class(data.data)));
  return model::resolved_class_to_py(
      QV_PY_TRY(from_engine(ea::ResolvedClass::from_classfile(file))));
}

Result<Owned> resolved_classmodel(const Arguments& args) {
  const PyClassModel* given = QV_PY_TRY(args.get<PyClassModel*>(0));
  // The model is checked before it is read, so an unusable model argument raises before from_model
  // runs.
  QV_PY_TRY(model::check_model_argument(*given));
  model::Live<false> live = QV_PY_TRY(model::read_live(*given->cell));
  return model::resolved_class_to_py(ea::ResolvedClass::from_model(*live.model));
}

// ---------------------------------------------------------------------------------------------
// Hierarchy queries.

template <auto Walk>
Result<Owned> walk_hierarchy(const Arguments& args) {
  const PyMappingClassResolver* resolver = QV_PY_TRY(args.get<PyMappingClassResolver*>(0));
  std::string name = QV_PY_TRY(args.get<binding::JvmText>(1));
  // include_self defaults to false; when true, the named class comes first in the list, followed
  // by the classes Walk returns in Walk's order.
  bool include_self = QV_PY_TRY(args.get_optional<bool>(2)).value_or(false);
  std::vector<ea::ResolvedClass> classes;
  // An unresolvable name raises here, so Walk never runs for it when include_self is set.
  if (include_self) classes.push_back(QV_PY_TRY(resolve_self(resolver->resolver, name)));
  // The walked classes are moved onto the end of the list, not copied.
  std::vector<ea::ResolvedClass> walked = QV_PY_TRY(from_engine(Walk(resolver->resolver, name)));
  classes.insert(classes.end(), std::make_move_iterator(walked.begin()),
                 std::make_move_iterator(walked.end()));
  return classes_to_py(classes);
}

Result<Owned> is_subtype(const Arguments& args) {
  const PyMappingClassResolver* resolver = QV_PY_TRY(args.get<PyMappingClassResolver*>(0));
  std::string name = QV_PY_TRY(args.get<binding::JvmText>(1));
  std::string super_name = QV_PY_TRY(args.get<binding::JvmText>(2));
  return binding::to_python(
      QV_PY_TRY(from_engine(ea::is_subtype(resolver->resolver, name, super_name))));
}

Result<Owned> common_superclass(const Arguments& args) {
  const PyMappingClassResolver* resolver = QV_PY_TRY(args.get<PyMappingClassResolver*>(0));
  std::string left = QV_PY_TRY(args.get<binding::JvmText>(1));
  std::string right = QV_PY_TRY(args.get<binding::JvmText>(2));
  return binding::to_python(
      QV_PY_TRY(from_engine(ea::common_superclass(resolver->resolver, left, right))));
}

Result<Owned> find_overridden_methods(const Arguments& args) {
  const PyMappingClassResolver* resolver = QV_PY_TRY(args.get<PyMappingClassResolver*>(0));
  std::string name = QV_PY_TRY(args.get<binding::JvmText>(1));
  ea::ResolvedMethod method;
  method.name = QV_PY_TRY(args.get<binding::JvmText>(2));
  method.descriptor = QV_PY_TRY(args.get<binding::JvmText>(3));
  // The given flags are masked with kMethodAccessMask, so any bits outside that mask are dropped
  // before the overridden-method lookup.
  method.access_flags = QV_PY_TRY(args.get<std::uint16_t>(4)) & engine::kMethodAccessMask;
  std::vector<ea::InheritedMethod> found =
      QV_PY_TRY(from_engine(ea::find_overridden_methods(resolver->resolver, name, method)));
  return binding::to_list(found, model::inherited_method_to_py);
}

// ---------------------------------------------------------------------------------------------
// Verification. Findings are results, never exceptions.

// The class-file verifier has no fail-fast mode: the flag is checked and every finding returned.
Result<Owned> verify_classfile(const Arguments& args) {
  binding::BytesView data = QV_PY_TRY(args.get<binding::BytesView>(0));
  // A fail_fast of the wrong type still raises here, before the bytes are parsed, even though its
  // value is discarded.
  QV_PY_TRY(args.get_optional<bool>(1));
  engine::raw::ClassFile file = QV_PY_TRY(from_engine(engine::classfile::read_class(data.data)));
  return diagnostics_to_py(ev::verify_classfile_inner(file));
}

Result<Owned> verify_classmodel(const Arguments& args) {
  const PyClassModel* given = QV_PY_TRY(args.get<PyClassModel*>(0));
  const ea::ClassResolver* resolver = nullptr;
  // A missing resolver or None leaves the pointer null, and the verifier then runs without a
  // resolver.
  if (args.given(1) && args[1] != Py_None) {
    resolver = &QV_PY_TRY(args.get<PyMappingClassResolver*>(1))->resolver;
  }
  // fail_fast defaults to false and is passed on to the model verifier unchanged.
  bool fail_fast = QV_PY_TRY(args.get_optional<bool>(2)).value_or(false);
  // All arguments are read before the model is checked, so an argument of the wrong type is
  // reported ahead of a bad model.
  QV_PY_TRY(model::check_model_argument(*given));
  model::Live<false> live = QV_PY_TRY(model::read_live(*given->cell));
  return diagnostics_to_py(ev::verify_classmodel_inner(*live.model, resolver, fail_fast));
}

}  // namespace

// Each step stops registration at its first failure; the additions made before it stay in the
// module, and the result of the last add_function is returned directly.
binding::Result<void> register_module(PyObject* module) {
  QV_PY_TRY(binding::add_class<PyDiagnostic>(module));
  QV_PY_TRY(
      (binding::add_function<"native_resolved_classfile(data)", &resolved_classfile>(module)));
  QV_PY_TRY(
      (binding::add_function<"native_resolved_classmodel(model)", &resolved_classmodel>(module)));
  // Both walk entry points share one walk_hierarchy template, differing only in the engine walk
  // function, so argument handling and include_self behave identically for superclasses and
  // supertypes.
  QV_PY_TRY((binding::add_function<"native_iter_superclasses(resolver, class_name, *, "
                                   "include_self=False)",
                                   &walk_hierarchy<&ea::iter_superclasses>>(module)));
  QV_PY_TRY((binding::add_function<"native_iter_supertypes(resolver, class_name, *, "
                                   "include_self=False)",
                                   &walk_hierarchy<&ea::iter_supertypes>>(module)));
  QV_PY_TRY(
      (binding::add_function<"native_is_subtype(resolver, class_name, super_name)", &is_subtype>(
          module)));
  QV_PY_TRY(
      (binding::add_function<"native_common_superclass(resolver, left, right)", &common_superclass>(
          module)));
  QV_PY_TRY(
      (binding::add_function<"native_find_overridden_methods(resolver, class_name, method_name, "
                             "method_descriptor, access_flags)",
                             &find_overridden_methods>(module)));
  // The signature advertises fail_fast, and verify_classfile accepts it so that callers can pass
  // it, but the class-file verifier does not act on it.
  QV_PY_TRY((
      binding::add_function<"native_verify_classfile(data, *, fail_fast=False)", &verify_classfile>(
          module)));
  // resolver is positional-or-keyword and may be None, matching the None check in
  // verify_classmodel; fail_fast is keyword-only.
  return binding::add_function<"native_verify_classmodel(model, resolver=None, *, fail_fast=False)",
                               &verify_classmodel>(module);
}

}  // namespace quorvane::py::analysis
