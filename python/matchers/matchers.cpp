/*
 * Builds the Python matcher objects. Each static constructor reads its arguments, checks regex
 * patterns, and wraps one engine spec leaf in a new instance of the class. The &, | and ~
 * operators build And, Or and Not nodes over the operands' specs. They flatten one level when an
 * operand already is the composite being built, so a & b & c gives a single And with three
 * children. Each class's define registers its constructors and the shared operators, str and repr.
 * register_matchers then adds the four classes to the module.
 */
#include "python/matchers/matchers.hpp"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "engine/transform/regex.hpp"
#include "python/binding/arguments.hpp"
#include "python/binding/class.hpp"
#include "python/binding/extract.hpp"
#include "python/binding/module.hpp"
#include "python/binding/sequence.hpp"

namespace quorvane::py {

namespace matchers {

// The opcodes of InsnMatcher.opcode_any: bytes or bytearray taken byte by byte, or any
// sequence but a str, element by element.
struct OpcodeList {
  // Opcodes in the order given; duplicates are kept, and empty input gives an empty list.
  std::vector<std::uint8_t> values;
};

}  // namespace matchers

namespace binding {

// Lets args.get<OpcodeList> accept the three input shapes. bytes and bytearray are read straight
// from their buffers. Anything else goes through sequence_items, one element at a time.
template <>
struct Extractor<matchers::OpcodeList> {
  static Result<matchers::OpcodeList> extract(PyObject* object) {
    matchers::OpcodeList out;
    if (PyBytes_Check(object)) {
      char* data = nullptr;
      Py_ssize_t size = 0;
      // PyBytes_AsStringAndSize reports failure as -1, which status_or_error turns into an error.
      // The explicit size keeps embedded zero bytes, so b"\x00\x01" gives opcodes 0 and 1.
      QV_PY_TRY(status_or_error(PyBytes_AsStringAndSize(object, &data, &size)));
      out.values.assign(data, data + size);
      return out;
    }
    if (PyByteArray_Check(object)) {
      const char* data = PyByteArray_AsString(object);
      // The length comes from PyByteArray_Size, not from a terminator, so zero bytes count as
      // opcodes here too.
      out.values.assign(data, data + PyByteArray_Size(object));
      return out;
    }
    // The elements are collected first, so reserve can size the list to their count.
    std::vector<Owned> items = QV_PY_TRY(sequence_items(object));
    out.values.reserve(items.size());
    for (const Owned& item : items) {
      // Each element must extract as a std::uint8_t; the first one that fails ends the call with
      // that element's error.
      out.values.push_back(QV_PY_TRY(Extractor<std::uint8_t>::extract(item.get())));
    }
    return out;
  }
};

}  // namespace binding

namespace matchers {

namespace {

using binding::Arguments;
using binding::Owned;
using binding::Result;
using namespace engine::transform;

// ---- constructors -------------------------------------------------------------------------

template <class Py>
Result<Owned> wrap(typename Py::Spec spec) {
  // Every constructor and operator ends here: the spec is moved into a fresh Python instance of
  // Py.
  return binding::make_instance(Py{std::move(spec)});
}

template <class Py, class Leaf>
Result<Owned> make_plain() {
  // For leaves that take no parameters, such as is_return() or any().
  return wrap<Py>(Leaf{});
}

template <class Py, class Leaf>
Result<Owned> make_text(const Arguments& args) {
  // Argument 0 must convert to std::string; a conversion error is returned unchanged and no object
  // is made.
  std::string text = QV_PY_TRY(args.get<std::string>(0));
  return wrap<Py>(Leaf{std::move(text)});
}

template <class Py, class Leaf>
Result<Owned> make_member(const Arguments& args) {
  std::string owner = QV_PY_TRY(args.get<std::string>(0));
  std::string name = QV_PY_TRY(args.get<std::string>(1));
  std::string descriptor = QV_PY_TRY(args.get<std::string>(2));
  return wrap<Py>(Leaf{std::move(owner), std::move(name), std::move(descriptor)});
}

template <class Py, class Leaf>
Result<Owned> make_pattern(const Arguments& args) {
  std::string pattern = QV_PY_TRY(args.get<std::string>(0));
  // The pattern is checked before the leaf exists, so an invalid regex raises ValueError here and
  // no matcher is created.
  QV_PY_TRY(validate_fullmatch_pattern(pattern));
  return wrap<Py>(Leaf{std::move(pattern)});
}

template <class Py, class Leaf, class Int>
Result<Owned> make_number(const Arguments& args) {
  // Int sets the accepted range per constructor: std::uint8_t for opcode, std::uint16_t for
  // var_slot, access flags and major versions.
  const Int value = QV_PY_TRY(args.get<Int>(0));
  return wrap<Py>(Leaf{value});
}

Result<Owned> make_opcode_any(const Arguments& args) {
  OpcodeList opcodes = QV_PY_TRY(args.get<OpcodeList>(0));
  // The extracted opcode values are moved into the leaf, not copied.
  return wrap<PyInsnMatcher>(insn_matcher::OpcodeAny{std::move(opcodes.values)});
}

// ---- operators ----------------------------------------------------------------------------

// Appends a copy of the operand, or of its children when it already is the composite being
// built: only the top level flattens. Copies share the subtrees below, which never change.
template <class Spec, std::size_t Index>
void append_flattened(std::vector<Child<Spec>>& list, const Spec& operand) {
  // std::get_if<Index> tests whether the operand's variant holds the composite being built.
  // Example: (a & b) & c makes the left operand And{a, b}, whose children a and b are appended,
  // then c, giving And{a, b, c}. (a | b) & c instead appends the Or whole, giving And{Or{a, b},
  // c}.
  if (const auto* same = std::get_if<Index>(&operand)) {
    list.insert(list.end(), same->children.begin(), same->children.end());
  } else {
    // Any other operand, including a composite of the other kind, becomes a single child.
    list.emplace_back(operand);
  }
}

template <class Py, std::size_t Index>
Result<Owned> combine(const Py& left, PyObject* other) {
  PyTypeObject* type = QV_PY_TRY(binding::type_object<Py>());
  // Only the exact same class combines; another matcher class or a subclass gets NotImplemented.
  // When both sides decline, Python raises TypeError, so InsnMatcher() & ClassMatcher() fails.
  if (Py_TYPE(other) != type) return binding::not_implemented();
  // The type was already matched above, so this only turns other into the holder it wraps.
  const Py* right = QV_PY_TRY(binding::receiver<Py>(other));
  using Spec = typename Py::Spec;
  std::vector<Child<Spec>> list;
  // Left goes before right, so the children keep the operands' written order.
  append_flattened<Spec, Index>(list, left.spec);
  append_flattened<Spec, Index>(list, right->spec);
  // Index is fixed when the template is instantiated, so if constexpr chooses And or Or then. Spec
  // must expose kAndIndex and kOrIndex as the variant positions of those two alternatives.
  if constexpr (Index == Spec::kAndIndex) {
    return wrap<Py>(typename Spec::And{std::move(list)});
  } else {
    return wrap<Py>(typename Spec::Or{std::move(list)});
  }
}

template <class Py>
Result<Owned> and_(const Py& left, PyObject* other) {
  return combine<Py, Py::Spec::kAndIndex>(left, other);
}
template <class Py>
Result<Owned> or_(const Py& left, PyObject* other) {
  return combine<Py, Py::Spec::kOrIndex>(left, other);
}
template <class Py>
Result<Owned> invert(const Py& operand) {
  using Spec = typename Py::Spec;
  // Negation never flattens or cancels: ~~a gives Not{Not{a}}.
  return wrap<Py>(typename Spec::Not{Child<Spec>(operand.spec)});
}

// The five operations every matcher class has.
template <class Py>
void define_operators(binding::ClassBuilder<Py>& c) {
  // str and repr go through spec_str and spec_repr, which fail with MemoryError rather than build
  // an over-long text.
  c.template binary_operator<Py_nb_and, &and_<Py>>()
      .template binary_operator<Py_nb_or, &or_<Py>>()
      .template unary_operator<Py_nb_invert, &invert<Py>>()
      .template repr<&spec_repr<Py>>()
      .template str<&spec_str<Py>>();
}

// Joined to a docstring by string-literal concatenation, so it is only used right after a literal
// in the regex constructors.
#define QV_PATTERN_ERRORS \
  "\n\n# Errors\nReturns `ValueError` if `pattern` is not a valid regular expression."

}  // namespace

// Compiles the pattern with fullmatch_regex and keeps only the outcome. The compiled regex is
// thrown away; on failure the engine's error message becomes the ValueError text.
Result<void> validate_fullmatch_pattern(std::string_view pattern) {
  auto compiled = fullmatch_regex(pattern);
  // compiled.error().kind.message holds the engine's wording, passed on as the ValueError message.
  if (!compiled) return binding::fail(binding::value_error(compiled.error().kind.message));
  return {};
}

void PyInsnMatcher::define(binding::ClassBuilder<PyInsnMatcher>& c) {
  using P = PyInsnMatcher;
  namespace m = insn_matcher;
  c.doc(
      "Declarative instruction matcher, evaluated natively by the engine without calling "
      "into Python for each match.");
  // Each name string is the Python-visible signature with its parameter names. The constructors
  // listed here carry no docstring argument, unlike the ClassMatcher ones.
  c.static_method<"opcode(opcode)", &make_number<P, m::Opcode, std::uint8_t>>()
      .static_method<"opcode_any(opcodes)", &make_opcode_any>()
      .static_method<"is_field_access()", &make_plain<P, m::IsFieldAccess>>()
      .static_method<"is_method_call()", &make_plain<P, m::IsMethodCall>>()
      .static_method<"is_return()", &make_plain<P, m::IsReturn>>()
      .static_method<"is_branch()", &make_plain<P, m::IsBranch>>()
      .static_method<"is_label()", &make_plain<P, m::IsLabel>>()
      .static_method<"is_ldc()", &make_plain<P, m::IsLdc>>()
      .static_method<"is_var()", &make_plain<P, m::IsVar>>()
      .static_method<"field_owner(owner)", &make_text<P, m::FieldOwner>>()
      .static_method<"field_named(name)", &make_text<P, m::FieldNamed>>()
      .static_method<"field_descriptor(descriptor)", &make_text<P, m::FieldDescriptor>>()
      .static_method<"field(owner, name, descriptor)", &make_member<P, m::Field>>()
      .static_method<"method_owner(owner)", &make_text<P, m::MethodOwner>>()
      .static_method<"method_named(name)", &make_text<P, m::MethodNamed>>()
      .static_method<"method_descriptor(descriptor)", &make_text<P, m::MethodDescriptor>>()
      .static_method<"method(owner, name, descriptor)", &make_member<P, m::Method>>()
      .static_method<"type_descriptor(descriptor)", &make_text<P, m::TypeDescriptor>>()
      .static_method<"ldc_string(value)", &make_text<P, m::LdcString>>()
      .static_method<"var_slot(slot)", &make_number<P, m::VarSlot, std::uint16_t>>()
      .static_method<"field_owner_matches(pattern)", &make_pattern<P, m::FieldOwnerMatches>>()
      .static_method<"method_owner_matches(pattern)", &make_pattern<P, m::MethodOwnerMatches>>()
      .static_method<"method_name_matches(pattern)", &make_pattern<P, m::MethodNameMatches>>()
      .static_method<"any()", &make_plain<P, m::Any>>();
  define_operators(c);
}

void PyClassMatcher::define(binding::ClassBuilder<PyClassMatcher>& c) {
  using P = PyClassMatcher;
  namespace m = class_matcher;
  c.doc(
      "Declarative class matcher, evaluated natively by the engine without calling into "
      "Python for each match.");
  // The third template argument is the constructor's docstring; the regex constructors append
  // QV_PATTERN_ERRORS to theirs.
  c.static_method<"named(name)", &make_text<P, m::Named>,
                  "Match by exact class name (internal JVM format, e.g. `\"java/lang/String\"`).">()
      .static_method<"name_matches(pattern)", &make_pattern<P, m::NameMatches>,
                     "Match by regex pattern against class name." QV_PATTERN_ERRORS>()
      .static_method<"access_all(flags)", &make_number<P, m::AccessAll, std::uint16_t>,
                     "Match when all given access flag bits are set.">()
      .static_method<"access_any(flags)", &make_number<P, m::AccessAny, std::uint16_t>,
                     "Match when any of the given access flag bits are set.">()
      .static_method<"is_package_private()", &make_plain<P, m::IsPackagePrivate>,
                     "Match package-private classes (no PUBLIC flag).">()
      .static_method<"extends(name)", &make_text<P, m::Extends>,
                     "Match by exact super-class name.">()
      .static_method<"implements(name)", &make_text<P, m::Implements>,
                     "Match when the class implements the named interface.">()
      .static_method<"version(major)", &make_number<P, m::Version, std::uint16_t>,
                     "Match by exact major version.">()
      .static_method<"version_at_least(major)", &make_number<P, m::VersionAtLeast, std::uint16_t>,
                     "Match when major version >= value.">()
      .static_method<"version_below(major)", &make_number<P, m::VersionBelow, std::uint16_t>,
                     "Match when major version < value.">()
      .static_method<"any()", &make_plain<P, m::Any>, "Always matches.">();
  // Operators, str and repr are added after the constructors, as in the other three classes.
  define_operators(c);
}

void PyFieldMatcher::define(binding::ClassBuilder<PyFieldMatcher>& c) {
  using P = PyFieldMatcher;
  namespace m = field_matcher;
  c.doc(
      "Declarative field matcher, evaluated natively by the engine without calling into "
      "Python for each match.");
  c.static_method<"named(name)", &make_text<P, m::Named>>()
      .static_method<"name_matches(pattern)", &make_pattern<P, m::NameMatches>,
                     "Match by regex pattern against field name." QV_PATTERN_ERRORS>()
      .static_method<"descriptor(desc)", &make_text<P, m::Descriptor>>()
      .static_method<"descriptor_matches(pattern)", &make_pattern<P, m::DescriptorMatches>,
                     "Match by regex pattern against field descriptor." QV_PATTERN_ERRORS>()
      .static_method<"access_all(flags)", &make_number<P, m::AccessAll, std::uint16_t>>()
      .static_method<"access_any(flags)", &make_number<P, m::AccessAny, std::uint16_t>>()
      .static_method<"is_package_private()", &make_plain<P, m::IsPackagePrivate>>()
      .static_method<"any()", &make_plain<P, m::Any>>();
  define_operators(c);
}

void PyMethodMatcher::define(binding::ClassBuilder<PyMethodMatcher>& c) {
  using P = PyMethodMatcher;
  namespace m = method_matcher;
  c.doc(
      "Declarative method matcher, evaluated natively by the engine without calling into "
      "Python for each match.");
  c.static_method<"named(name)", &make_text<P, m::Named>>()
      .static_method<"name_matches(pattern)", &make_pattern<P, m::NameMatches>,
                     "Match by regex pattern against method name." QV_PATTERN_ERRORS>()
      .static_method<"descriptor(desc)", &make_text<P, m::Descriptor>>()
      .static_method<"descriptor_matches(pattern)", &make_pattern<P, m::DescriptorMatches>,
                     "Match by regex pattern against method descriptor." QV_PATTERN_ERRORS>()
      .static_method<"access_all(flags)", &make_number<P, m::AccessAll, std::uint16_t>>()
      .static_method<"access_any(flags)", &make_number<P, m::AccessAny, std::uint16_t>>()
      .static_method<"is_package_private()", &make_plain<P, m::IsPackagePrivate>>()
      .static_method<"has_code()", &make_plain<P, m::HasCode>>()
      .static_method<"is_constructor()", &make_plain<P, m::IsConstructor>>()
      .static_method<"is_static_initializer()", &make_plain<P, m::IsStaticInitializer>>()
      .static_method<"returns(descriptor)", &make_text<P, m::Returns>>()
      .static_method<"any()", &make_plain<P, m::Any>>();
  define_operators(c);
}

// Adds InsnMatcher, ClassMatcher, FieldMatcher and MethodMatcher in that order. A failure returns
// at once, so the classes after it are not added.
Result<void> register_matchers(PyObject* module) {
  QV_PY_TRY(binding::add_class<PyInsnMatcher>(module));
  QV_PY_TRY(binding::add_class<PyClassMatcher>(module));
  QV_PY_TRY(binding::add_class<PyFieldMatcher>(module));
  return binding::add_class<PyMethodMatcher>(module);
}

}  // namespace matchers

}  // namespace quorvane::py
