/*
 * Builds the Python CodeTransform and ClassTransform classes. Each static constructor reads its
 * positional arguments through Arguments and turns them into an engine spec: matchers and nested
 * transforms are copied out of their Python objects, and code items are converted by
 * model::extract_code_items. The finished spec is then moved into a new Python instance. The
 * Extractor specializations let Arguments::get read sequences of transform or matcher objects and
 * of raw code items. spec_of gives other modules borrowed access to a held spec through an exact
 * type check. Registration adds CodeTransform before ClassTransform.
 */
#include "python/transforms/transform_classes.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "python/binding/arguments.hpp"
#include "python/binding/class.hpp"
#include "python/binding/extract.hpp"
#include "python/binding/module.hpp"
#include "python/binding/sequence.hpp"
#include "python/matchers/matchers.hpp"
#include "python/model/code_items.hpp"

namespace quorvane::py {

namespace transforms {

// The specs of a sequence (not a str) of objects of class Py, in order.
template <class Py>
struct SpecList {
  // Copies of the elements' specs, so the list owns its values and keeps no reference to the
  // Python objects it was read from.
  std::vector<typename Py::Spec> specs;
};

// The items of a sequence of code items, not yet converted: their conversion's errors are
// not the argument's.
struct CodeItemObjects {
  // Strong references that keep each item alive until code_items hands them to extract_code_items.
  std::vector<binding::Owned> items;
};

}  // namespace transforms

namespace binding {

template <class Py>
struct Extractor<transforms::SpecList<Py>> {
  // The first element that is not exactly a Py ends the extraction with instance_of's error, and
  // no partial list is returned. An empty sequence gives an empty list.
  static Result<transforms::SpecList<Py>> extract(PyObject* object) {
    // Strong references to every element before any is read.
    const std::vector<Owned> items = QV_PY_TRY(sequence_items(object));
    transforms::SpecList<Py> out;
    out.specs.reserve(items.size());
    for (const Owned& item : items) {
      const Py* element = QV_PY_TRY(instance_of<Py>(item.get()));
      out.specs.push_back(element->spec);
    }
    return out;
  }
};

template <>
struct Extractor<transforms::CodeItemObjects> {
  static Result<transforms::CodeItemObjects> extract(PyObject* object) {
    // Only takes references here, so a bad item is reported later by the conversion, not as a
    // wrong argument type.
    return transforms::CodeItemObjects{QV_PY_TRY(sequence_items(object))};
  }
};

}  // namespace binding

namespace transforms {

namespace {

using binding::Arguments;
using binding::Owned;
using binding::Result;
using matchers::PyInsnMatcher;
using XT = engine::transform::CodeTransformSpec;
using CT = engine::transform::ClassTransformSpec;
using engine::transform::Child;
using engine::transform::InsnMatcherSpec;

// Moves the spec into a fresh Py value and returns a new Python instance that owns it.
template <class Py>
Result<Owned> wrap(typename Py::Spec spec) {
  return binding::make_instance(Py{std::move(spec)});
}

// A required str argument at position i; a missing or non-str argument comes back as get's error.
Result<std::string> text(const Arguments& args, std::size_t i) {
  return args.get<std::string>(i);
}

// Absent or None: no text.
Result<std::optional<std::string>> optional_text(const Arguments& args, std::size_t i) {
  // An omitted argument and an explicit None both give an empty optional before get_optional is
  // reached, so to_descriptor=None and leaving it out build the same spec.
  if (!args.given(i) || args[i] == Py_None) return std::optional<std::string>();
  return args.get_optional<std::string>(i);
}

// Two stages: first the argument must be a sequence, then each item is converted, and a conversion
// error is returned unchanged.
Result<std::vector<engine::model::CodeItem>> code_items(const Arguments& args, std::size_t i) {
  CodeItemObjects objects = QV_PY_TRY(args.get<CodeItemObjects>(i));
  return model::extract_code_items(std::move(objects.items));
}

Result<InsnMatcherSpec> matcher(const Arguments& args, std::size_t i) {
  // The matcher's spec is copied, so the new transform holds no reference to the matcher object.
  const PyInsnMatcher* given = QV_PY_TRY(args.get<PyInsnMatcher*>(i));
  return given->spec;
}

template <class Spec>
std::vector<Child<Spec>> children(std::vector<Spec> specs) {
  std::vector<Child<Spec>> out;
  out.reserve(specs.size());
  for (Spec& spec : specs) out.emplace_back(std::move(spec));
  return out;
}

// ---- CodeTransform ------------------------------------------------------------------------

// replace_insn, insert_before, insert_after: a matcher and code items.
template <class Leaf>
Result<Owned> matcher_and_items(const Arguments& args) {
  // Argument 0 is read before argument 1, so when both are wrong the matcher's error is the one
  // reported.
  InsnMatcherSpec spec = QV_PY_TRY(matcher(args, 0));
  auto items = QV_PY_TRY(code_items(args, 1));
  return wrap<PyCodeTransform>(Leaf{std::move(spec), std::move(items)});
}

Result<Owned> replace_sequence(const Arguments& args) {
  // The pattern keeps the order of the given matchers, one spec per element.
  auto pattern = QV_PY_TRY(args.get<SpecList<PyInsnMatcher>>(0));
  auto items = QV_PY_TRY(code_items(args, 1));
  return wrap<PyCodeTransform>(XT::ReplaceSequence{std::move(pattern.specs), std::move(items)});
}

Result<Owned> remove_insn(const Arguments& args) {
  return wrap<PyCodeTransform>(XT::RemoveInsn{QV_PY_TRY(matcher(args, 0))});
}

Result<Owned> remove_sequence(const Arguments& args) {
  auto pattern = QV_PY_TRY(args.get<SpecList<PyInsnMatcher>>(0));
  return wrap<PyCodeTransform>(XT::RemoveSequence{std::move(pattern.specs)});
}

Result<Owned> redirect_method_call(const Arguments& args) {
  // Fields are filled in argument order, and the first argument that fails stops construction with
  // its error. Only to_descriptor may be left out.
  XT::RedirectMethodCall v;
  v.from_owner = QV_PY_TRY(text(args, 0));
  v.from_name = QV_PY_TRY(text(args, 1));
  v.from_descriptor = QV_PY_TRY(text(args, 2));
  v.to_owner = QV_PY_TRY(text(args, 3));
  v.to_name = QV_PY_TRY(text(args, 4));
  v.to_descriptor = QV_PY_TRY(optional_text(args, 5));
  return wrap<PyCodeTransform>(std::move(v));
}

Result<Owned> redirect_field_access(const Arguments& args) {
  XT::RedirectFieldAccess v;
  v.from_owner = QV_PY_TRY(text(args, 0));
  v.from_name = QV_PY_TRY(text(args, 1));
  v.to_owner = QV_PY_TRY(text(args, 2));
  v.to_name = QV_PY_TRY(text(args, 3));
  return wrap<PyCodeTransform>(std::move(v));
}

Result<Owned> replace_string(const Arguments& args) {
  std::string from = QV_PY_TRY(text(args, 0));
  std::string to = QV_PY_TRY(text(args, 1));
  return wrap<PyCodeTransform>(XT::ReplaceString{std::move(from), std::move(to)});
}

// sequence(transforms) of either class: kept as given, nested sequences included.
template <class Py>
Result<Owned> sequence(const Arguments& args) {
  // Nested sequences are not flattened: sequence([a, sequence([b, c])]) yields two children, the
  // second itself a Sequence of two.
  auto list = QV_PY_TRY(args.get<SpecList<Py>>(0));
  return wrap<Py>(typename Py::Spec::Sequence{children(std::move(list.specs))});
}

// ---- ClassTransform -----------------------------------------------------------------------

template <class Leaf>
Result<Owned> one_text(const Arguments& args) {
  // Builds a class transform whose single field is the text argument at position 0.
  return wrap<PyClassTransform>(Leaf{QV_PY_TRY(text(args, 0))});
}

template <class Leaf>
Result<Owned> two_texts(const Arguments& args) {
  std::string first = QV_PY_TRY(text(args, 0));
  std::string second = QV_PY_TRY(text(args, 1));
  return wrap<PyClassTransform>(Leaf{std::move(first), std::move(second)});
}

// Flags are kept as given; masks apply when the transform is applied. Any value outside 0 to
// 65535 is refused with the same text, however large.
Result<std::uint16_t> flags_value(const Arguments& args, std::size_t i) {
  // InRange rejects anything that does not fit a uint16_t, and .value unwraps the checked number.
  // For example, 17 passes as 17, while 70000 and -1 are refused.
  return QV_PY_TRY(args.get<binding::InRange<std::uint16_t>>(i)).value;
}

template <class Leaf>
Result<Owned> flags(const Arguments& args) {
  return wrap<PyClassTransform>(Leaf{QV_PY_TRY(flags_value(args, 0))});
}

template <class Leaf>
Result<Owned> member_flags(const Arguments& args) {
  // The name is read before the flags, so a bad name is reported first.
  std::string name = QV_PY_TRY(text(args, 0));
  const std::uint16_t value = QV_PY_TRY(flags_value(args, 1));
  return wrap<PyClassTransform>(Leaf{std::move(name), value});
}

template <class Leaf>
Result<Owned> removal(const Arguments& args) {
  // The descriptor is optional; an omitted or None descriptor both give an empty optional.
  std::string name = QV_PY_TRY(text(args, 0));
  std::optional<std::string> descriptor = QV_PY_TRY(optional_text(args, 1));
  return wrap<PyClassTransform>(Leaf{std::move(name), std::move(descriptor)});
}

Result<Owned> code_transform(const Arguments& args) {
  const PyCodeTransform* given = QV_PY_TRY(args.get<PyCodeTransform*>(0));
  // The CodeTransform's spec is copied before the optional texts are read, so the new
  // ClassTransform owns an independent copy.
  XT transform = given->spec;
  std::optional<std::string> name = QV_PY_TRY(optional_text(args, 1));
  std::optional<std::string> descriptor = QV_PY_TRY(optional_text(args, 2));
  return wrap<PyClassTransform>(
      CT::CodeTransform{std::move(name), std::move(descriptor), std::move(transform)});
}

template <class Py>
const typename Py::Spec* spec_of(PyObject* object) {
  // A type object that cannot be created, a null object, or any type other than exactly Py's
  // (subclasses included) all give null without raising.
  auto type = binding::type_object<Py>();
  if (!type || object == nullptr || Py_TYPE(object) != *type) return nullptr;
  // Points into the instance's stored value, so the result stays valid only while the object is
  // alive.
  return &reinterpret_cast<binding::Instance<Py>*>(object)->value.spec;
}

}  // namespace

void PyCodeTransform::define(binding::ClassBuilder<PyCodeTransform>& c) {
  using P = PyCodeTransform;
  c.doc("Declarative code transform applied by the native core.");
  // Each signature string names the Python parameters and their defaults, such as
  // to_descriptor=None. Every constructor is static, and repr and str come from the shared matcher
  // spec formatters.
  c.static_method<"replace_insn(matcher, replacement)", &matcher_and_items<XT::ReplaceInsn>>()
      .static_method<"replace_sequence(pattern, replacement)", &replace_sequence>()
      .static_method<"remove_insn(matcher)", &remove_insn>()
      .static_method<"remove_sequence(pattern)", &remove_sequence>()
      .static_method<"insert_before(matcher, items)", &matcher_and_items<XT::InsertBefore>>()
      .static_method<"insert_after(matcher, items)", &matcher_and_items<XT::InsertAfter>>()
      .static_method<
          "redirect_method_call(from_owner, from_name, from_descriptor, to_owner, "
          "to_name, to_descriptor=None)",
          &redirect_method_call>()
      .static_method<"redirect_field_access(from_owner, from_name, to_owner, to_name)",
                     &redirect_field_access>()
      .static_method<"replace_string(from_value, to_value)", &replace_string>()
      .static_method<"sequence(transforms)", &sequence<P>>()
      .repr<&matchers::spec_repr<P>>()
      .str<&matchers::spec_str<P>>();
}

void PyClassTransform::define(binding::ClassBuilder<PyClassTransform>& c) {
  using P = PyClassTransform;
  c.doc("Declarative class transform applied by the native core.");
  // The flag constructors keep their number as given, so the three flag operations differ only in
  // the Leaf type chosen here.
  c.static_method<"rename_class(name)", &one_text<CT::RenameClass>>()
      .static_method<"set_access_flags(flags)", &flags<CT::SetAccessFlags>>()
      .static_method<"add_access_flags(flags)", &flags<CT::AddAccessFlags>>()
      .static_method<"remove_access_flags(flags)", &flags<CT::RemoveAccessFlags>>()
      .static_method<"set_super_class(name)", &one_text<CT::SetSuperClass>>()
      .static_method<"add_interface(name)", &one_text<CT::AddInterface>>()
      .static_method<"remove_interface(name)", &one_text<CT::RemoveInterface>>()
      .static_method<"remove_method(name, descriptor=None)", &removal<CT::RemoveMethod>>()
      .static_method<"remove_field(name, descriptor=None)", &removal<CT::RemoveField>>()
      .static_method<"rename_method(from, to)", &two_texts<CT::RenameMethod>>()
      .static_method<"rename_field(from, to)", &two_texts<CT::RenameField>>()
      .static_method<"set_method_access_flags(name, flags)",
                     &member_flags<CT::SetMethodAccessFlags>>()
      .static_method<"set_field_access_flags(name, flags)",
                     &member_flags<CT::SetFieldAccessFlags>>()
      .static_method<"code_transform(transform, method_name=None, method_descriptor=None)",
                     &code_transform>()
      .static_method<"sequence(transforms)", &sequence<P>>()
      .repr<&matchers::spec_repr<P>>()
      .str<&matchers::spec_str<P>>();
}

const engine::transform::CodeTransformSpec* code_transform_spec(PyObject* object) {
  return spec_of<PyCodeTransform>(object);
}

const engine::transform::ClassTransformSpec* class_transform_spec(PyObject* object) {
  return spec_of<PyClassTransform>(object);
}

binding::Result<PyTypeObject*> code_transform_type() {
  return binding::type_object<PyCodeTransform>();
}

binding::Result<PyTypeObject*> class_transform_type() {
  return binding::type_object<PyClassTransform>();
}

binding::Result<void> register_transforms(PyObject* module) {
  // If CodeTransform cannot be added, ClassTransform is not attempted and that error is returned.
  QV_PY_TRY(binding::add_class<PyCodeTransform>(module));
  return binding::add_class<PyClassTransform>(module);
}

}  // namespace transforms

}  // namespace quorvane::py
