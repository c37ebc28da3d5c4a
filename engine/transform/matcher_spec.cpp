/*
 * Gives four matcher families their text form, its length and a compiled form that can be
 * evaluated. The families are classes, fields, methods and instruction items. to_text and
 * text_length take the same per-family leaf writer from leaf_writer, so the written text and the
 * reported length come from one code path. CompiledMatcher::from_spec maps every leaf through
 * CompileLeaf, which compiles patterns and masks flags, into a flat form. matches then evaluates
 * that form with the leaf evaluator that leaf_matches picks by the target's type.
 * compile_insn_matcher wraps a compiled instruction matcher as a predicate over item views.
 */
#include "engine/transform/matcher_spec.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <iterator>
#include <memory>
#include <string_view>

#include "engine/base/constants.hpp"
#include "engine/base/overloaded.hpp"
#include "engine/base/quote.hpp"
#include "engine/raw/opcodes.hpp"

namespace quorvane::engine::transform {

namespace {

using model::CodeItem;
namespace item = model::item;

// ---- text forms ---------------------------------------------------------------------------

// name(args), each argument a quoted text or a number already formatted; the name after the
// prefix of the family, if it has one.
struct TextWriter {
  // The text is appended to the caller's string; nothing already in it is cleared.
  std::string& out;
  // Written before every name. It is empty for leaves whose name is already complete.
  std::string_view prefix = {};

  void call(std::string_view name) const {
    start(name);
    out += "()";
  }
  template <class... Texts>
  void quoted(std::string_view name, const Texts&... texts) const {
    start(name);
    out += '(';
    bool first = true;
    ((first ? void(first = false) : void(out += ", "), write_quoted(out, texts)), ...);
    out += ')';
  }
  // Always four lowercase hex digits, so flags 0x21 become "(0x0021)".
  void flags(std::string_view name, std::uint16_t flags) const {
    start(name);
    fmt::format_to(std::back_inserter(out), "(0x{:04x})", flags);
  }
  void decimal(std::string_view name, std::uint64_t value) const {
    start(name);
    fmt::format_to(std::back_inserter(out), "({})", value);
  }

 private:
  void start(std::string_view name) const {
    out += prefix;
    out += name;
  }
};

// Each class leaf type has its own lambda, so a leaf with no lambda does not compile. Pattern
// leaves write the pattern's source text, not a compiled form.
template <class Leaf>
void write_class_leaf(std::string& out, const Leaf& leaf) {
  const TextWriter w{out};
  Overloaded{
      [&](const class_matcher::Any&) { w.call("any"); },
      [&](const class_matcher::Named& v) { w.quoted("class_named", v.name); },
      [&](const class_matcher::NameMatches& v) { w.quoted("class_name_matches", v.pattern); },
      [&](const class_matcher::AccessAll& v) { w.flags("class_access", v.flags); },
      [&](const class_matcher::AccessAny& v) { w.flags("class_access_any", v.flags); },
      [&](const class_matcher::IsPackagePrivate&) { w.call("class_is_package_private"); },
      [&](const class_matcher::Extends& v) { w.quoted("extends", v.name); },
      [&](const class_matcher::Implements& v) { w.quoted("implements", v.name); },
      [&](const class_matcher::Version& v) { w.decimal("class_version", v.major); },
      [&](const class_matcher::VersionAtLeast& v) { w.decimal("class_version_at_least", v.major); },
      [&](const class_matcher::VersionBelow& v) { w.decimal("class_version_below", v.major); },
  }(leaf);
}

// The shared member leaves, named after their kind: "field_named(...)", "method_named(...)".
struct WriteMemberLeaf {
  std::string& out;

  template <class K>
  void operator()(const member_matcher::Any<K>&) const {
    // "any" gets no prefix, so every family writes it the same way, as "any()".
    TextWriter{out}.call("any");
  }
  template <class K>
  void operator()(const member_matcher::Named<K>& v) const {
    TextWriter{out, K::prefix}.quoted("_named", v.name);
  }
  template <class K>
  void operator()(const member_matcher::NameMatches<K>& v) const {
    TextWriter{out, K::prefix}.quoted("_name_matches", v.pattern);
  }
  template <class K>
  void operator()(const member_matcher::Descriptor<K>& v) const {
    TextWriter{out, K::prefix}.quoted("_descriptor", v.descriptor);
  }
  template <class K>
  void operator()(const member_matcher::DescriptorMatches<K>& v) const {
    TextWriter{out, K::prefix}.quoted("_descriptor_matches", v.pattern);
  }
  template <class K>
  void operator()(const member_matcher::AccessAll<K>& v) const {
    TextWriter{out, K::prefix}.flags("_access", v.flags);
  }
  template <class K>
  void operator()(const member_matcher::AccessAny<K>& v) const {
    TextWriter{out, K::prefix}.flags("_access_any", v.flags);
  }
  template <class K>
  void operator()(const member_matcher::IsPackagePrivate<K>&) const {
    TextWriter{out, K::prefix}.call("_is_package_private");
  }
};

template <class Leaf>
void write_method_leaf(std::string& out, const Leaf& leaf) {
  const TextWriter w{out};
  // For HasCode and the other method leaves, the exact lambdas below win over this generic one.
  // The generic lambda serves only the shared member leaves.
  Overloaded{
      [&](const auto& v) -> void { WriteMemberLeaf{out}(v); },
      [&](const method_matcher::HasCode&) { w.call("has_code"); },
      [&](const method_matcher::IsConstructor&) { w.call("is_constructor"); },
      [&](const method_matcher::IsStaticInitializer&) { w.call("is_static_initializer"); },
      [&](const method_matcher::Returns& v) { w.quoted("method_returns", v.descriptor); },
  }(leaf);
}

template <class Leaf>
void write_insn_leaf(std::string& out, const Leaf& leaf) {
  const TextWriter w{out};
  Overloaded{
      [&](const insn_matcher::Any&) { w.call("any"); },
      [&](const insn_matcher::Opcode& v) {
        // A single opcode is written as two uppercase hex digits, for example 0x10 as
        // "insn_opcode(0x10)".
        fmt::format_to(std::back_inserter(out), "insn_opcode(0x{:02X})", v.opcode);
      },
      [&](const insn_matcher::OpcodeAny& v) {
        out += "insn_opcode_any([";
        for (std::size_t i = 0; i < v.opcodes.size(); ++i) {
          if (i != 0) out += ", ";
          // fmt writes a uint8_t as a number, so the list comes out in decimal, for example
          // "insn_opcode_any([16, 17])", unlike the hex of a single opcode.
          fmt::format_to(std::back_inserter(out), "{}", v.opcodes[i]);
        }
        out += "])";
      },
      [&](const insn_matcher::IsFieldAccess&) { w.call("insn_is_field_access"); },
      [&](const insn_matcher::IsMethodCall&) { w.call("insn_is_method_call"); },
      [&](const insn_matcher::IsReturn&) { w.call("insn_is_return"); },
      [&](const insn_matcher::IsBranch&) { w.call("insn_is_branch"); },
      [&](const insn_matcher::IsLabel&) { w.call("insn_is_label"); },
      [&](const insn_matcher::IsLdc&) { w.call("insn_is_ldc"); },
      [&](const insn_matcher::IsVar&) { w.call("insn_is_var"); },
      [&](const insn_matcher::FieldOwner& v) { w.quoted("insn_field_owner", v.owner); },
      [&](const insn_matcher::FieldNamed& v) { w.quoted("insn_field_named", v.name); },
      [&](const insn_matcher::FieldDescriptor& v) {
        w.quoted("insn_field_descriptor", v.descriptor);
      },
      [&](const insn_matcher::Field& v) { w.quoted("insn_field", v.owner, v.name, v.descriptor); },
      [&](const insn_matcher::MethodOwner& v) { w.quoted("insn_method_owner", v.owner); },
      [&](const insn_matcher::MethodNamed& v) { w.quoted("insn_method_named", v.name); },
      [&](const insn_matcher::MethodDescriptor& v) {
        w.quoted("insn_method_descriptor", v.descriptor);
      },
      [&](const insn_matcher::Method& v) {
        w.quoted("insn_method", v.owner, v.name, v.descriptor);
      },
      [&](const insn_matcher::TypeDescriptor& v) {
        w.quoted("insn_type_descriptor", v.descriptor);
      },
      [&](const insn_matcher::LdcString& v) { w.quoted("insn_ldc_string", v.value); },
      [&](const insn_matcher::VarSlot& v) { w.decimal("insn_var_slot", v.slot); },
      [&](const insn_matcher::FieldOwnerMatches& v) {
        w.quoted("insn_field_owner_matches", v.pattern);
      },
      [&](const insn_matcher::MethodOwnerMatches& v) {
        w.quoted("insn_method_owner_matches", v.pattern);
      },
      [&](const insn_matcher::MethodNameMatches& v) {
        w.quoted("insn_method_name_matches", v.pattern);
      },
  }(leaf);
}

template <class Spec, class WriteLeaf>
std::string text_of(const Spec& spec, WriteLeaf write_leaf) {
  std::string out;
  // The tree walk writes the structure of the spec and calls write_leaf for each leaf.
  tree::write_text(out, spec, write_leaf);
  return out;
}

// The leaf writer of each family, picked by overload.
auto leaf_writer(const ClassMatcherSpec&) {
  return [](std::string& out, const auto& leaf) { write_class_leaf(out, leaf); };
}
auto leaf_writer(const FieldMatcherSpec&) {
  // Fields use the shared member writer alone.
  return [](std::string& out, const auto& leaf) { WriteMemberLeaf{out}(leaf); };
}
auto leaf_writer(const MethodMatcherSpec&) {
  return [](std::string& out, const auto& leaf) { write_method_leaf(out, leaf); };
}
auto leaf_writer(const InsnMatcherSpec&) {
  return [](std::string& out, const auto& leaf) { write_insn_leaf(out, leaf); };
}

// Each leaf is written into a scratch text to be measured: leaves are short, and one writer
// keeps the length and the text from ever disagreeing.
template <class Spec, class WriteLeaf>
std::uint64_t length_of(const Spec& spec, WriteLeaf write_leaf) {
  // One scratch string serves every leaf. clear() keeps its capacity, so measuring allocates only
  // when a leaf is longer than every leaf before it.
  std::string scratch;
  return tree::text_length(spec, [&](const auto& leaf) {
    scratch.clear();
    write_leaf(scratch, leaf);
    return static_cast<std::uint64_t>(scratch.size());
  });
}

// ---- compilation --------------------------------------------------------------------------

template <class Compiled>
Result<Compiled> compile_pattern(const std::string& pattern) {
  // A pattern that fails to compile fails the whole spec through QV_TRY.
  return Compiled{QV_TRY(fullmatch_regex(pattern))};
}

// Patterns compiled, access flags masked to the bits the target's kind defines.
struct CompileLeaf {
  template <class Leaf>
  Result<Leaf> operator()(const Leaf& leaf) const {
    // This is the default for leaves that need no work: the leaf is copied unchanged. Exact
    // overloads and more specialized templates below take the pattern and flag leaves.
    return leaf;
  }
  Result<class_matcher::CompiledNameMatches> operator()(const class_matcher::NameMatches& v) const {
    return compile_pattern<class_matcher::CompiledNameMatches>(v.pattern);
  }
  Result<class_matcher::AccessAll> operator()(const class_matcher::AccessAll& v) const {
    // Bits outside the mask are dropped. AccessAll holding only such bits becomes 0, and then
    // matches every class; AccessAny holding only such bits becomes 0 and matches none.
    return class_matcher::AccessAll{static_cast<std::uint16_t>(v.flags & kClassAccessMask)};
  }
  Result<class_matcher::AccessAny> operator()(const class_matcher::AccessAny& v) const {
    return class_matcher::AccessAny{static_cast<std::uint16_t>(v.flags & kClassAccessMask)};
  }
  template <class K>
  Result<member_matcher::CompiledNameMatches<K>> operator()(
      const member_matcher::NameMatches<K>& v) const {
    return compile_pattern<member_matcher::CompiledNameMatches<K>>(v.pattern);
  }
  template <class K>
  Result<member_matcher::CompiledDescriptorMatches<K>> operator()(
      const member_matcher::DescriptorMatches<K>& v) const {
    return compile_pattern<member_matcher::CompiledDescriptorMatches<K>>(v.pattern);
  }
  template <class K>
  Result<member_matcher::AccessAll<K>> operator()(const member_matcher::AccessAll<K>& v) const {
    // The mask comes from the kind K, so field and method flags are each cut to their own set.
    return member_matcher::AccessAll<K>{static_cast<std::uint16_t>(v.flags & K::access_mask)};
  }
  template <class K>
  Result<member_matcher::AccessAny<K>> operator()(const member_matcher::AccessAny<K>& v) const {
    return member_matcher::AccessAny<K>{static_cast<std::uint16_t>(v.flags & K::access_mask)};
  }
  Result<insn_matcher::CompiledFieldOwnerMatches> operator()(
      const insn_matcher::FieldOwnerMatches& v) const {
    return compile_pattern<insn_matcher::CompiledFieldOwnerMatches>(v.pattern);
  }
  Result<insn_matcher::CompiledMethodOwnerMatches> operator()(
      const insn_matcher::MethodOwnerMatches& v) const {
    return compile_pattern<insn_matcher::CompiledMethodOwnerMatches>(v.pattern);
  }
  Result<insn_matcher::CompiledMethodNameMatches> operator()(
      const insn_matcher::MethodNameMatches& v) const {
    return compile_pattern<insn_matcher::CompiledMethodNameMatches>(v.pattern);
  }
};

// ---- evaluation ---------------------------------------------------------------------------

struct ClassLeafMatches {
  using C = model::ClassModel;
  // Each operator takes a leaf already passed through CompileLeaf. That is why pattern leaves
  // appear here only in their compiled form.
  bool operator()(const class_matcher::Any&, const C&) const { return true; }
  bool operator()(const class_matcher::Named& v, const C& c) const { return c.name == v.name; }
  bool operator()(const class_matcher::CompiledNameMatches& v, const C& c) const {
    return v.regex.matches(c.name);
  }
  bool operator()(const class_matcher::AccessAll& v, const C& c) const {
    // Every requested bit must be set. Flags of 0 therefore always match.
    return (c.access_flags & v.flags) == v.flags;
  }
  bool operator()(const class_matcher::AccessAny& v, const C& c) const {
    // At least one requested bit must be set. Flags of 0 therefore never match.
    return (c.access_flags & v.flags) != 0;
  }
  bool operator()(const class_matcher::IsPackagePrivate&, const C& c) const {
    // A class counts as package-private when its public bit is clear. Members below test the wider
    // kAccVisibility set instead.
    return (c.access_flags & kAccPublic) == 0;
  }
  bool operator()(const class_matcher::Extends& v, const C& c) const {
    // A class with no superclass never matches.
    return c.super_name.has_value() && *c.super_name == v.name;
  }
  bool operator()(const class_matcher::Implements& v, const C& c) const {
    // The name must equal one entry of the interface list exactly; it is not compared as a
    // pattern.
    return std::find(c.interfaces.begin(), c.interfaces.end(), v.name) != c.interfaces.end();
  }
  bool operator()(const class_matcher::Version& v, const C& c) const {
    // Only the first element of the version pair is compared with `major`.
    return c.version.first == v.major;
  }
  bool operator()(const class_matcher::VersionAtLeast& v, const C& c) const {
    return c.version.first >= v.major;
  }
  bool operator()(const class_matcher::VersionBelow& v, const C& c) const {
    return c.version.first < v.major;
  }
};

// The shared leaves, for a field or a method alike.
struct MemberLeafMatches {
  template <class K>
  bool operator()(const member_matcher::Any<K>&, const typename K::Target&) const {
    return true;
  }
  template <class K>
  bool operator()(const member_matcher::Named<K>& v, const typename K::Target& m) const {
    return m.name == v.name;
  }
  template <class K>
  bool operator()(const member_matcher::CompiledNameMatches<K>& v,
                  const typename K::Target& m) const {
    return v.regex.matches(m.name);
  }
  template <class K>
  bool operator()(const member_matcher::Descriptor<K>& v, const typename K::Target& m) const {
    return m.descriptor == v.descriptor;
  }
  template <class K>
  bool operator()(const member_matcher::CompiledDescriptorMatches<K>& v,
                  const typename K::Target& m) const {
    return v.regex.matches(m.descriptor);
  }
  template <class K>
  bool operator()(const member_matcher::AccessAll<K>& v, const typename K::Target& m) const {
    return (m.access_flags & v.flags) == v.flags;
  }
  template <class K>
  bool operator()(const member_matcher::AccessAny<K>& v, const typename K::Target& m) const {
    return (m.access_flags & v.flags) != 0;
  }
  template <class K>
  bool operator()(const member_matcher::IsPackagePrivate<K>&, const typename K::Target& m) const {
    // No bit of kAccVisibility may be set.
    return (m.access_flags & kAccVisibility) == 0;
  }
};

// The return part of a method descriptor: after the last ")", or the whole text without one.
std::string_view return_part(std::string_view descriptor) {
  const std::size_t close = descriptor.rfind(')');
  // "(I)[J" gives "[J", and "I", which has no ')', gives "I".
  return close == std::string_view::npos ? descriptor : descriptor.substr(close + 1);
}

struct MethodLeafMatches : MemberLeafMatches {
  using M = model::MethodModel;
  using MemberLeafMatches::operator();
  // A body replaced by prebuilt Code bytes is no editable code.
  bool operator()(const method_matcher::HasCode&, const M& m) const {
    return m.code.has_value() && !m.prebuilt_code.has_value();
  }
  bool operator()(const method_matcher::IsConstructor&, const M& m) const {
    return m.name == "<init>";
  }
  bool operator()(const method_matcher::IsStaticInitializer&, const M& m) const {
    return m.name == "<clinit>";
  }
  bool operator()(const method_matcher::Returns& v, const M& m) const {
    // The comparison is exact: descriptor "(Ljava/lang/String;)V" matches Returns("V").
    return return_part(m.descriptor) == v.descriptor;
  }
};

using model::ItemView;
using Tag = model::CodeItemTag;

// Owner, name and descriptor of a method-like item (a method or interface-method item).
bool is_method_like(const ItemView& c) {
  return c.tag() == Tag::Method || c.tag() == Tag::InterfaceMethod;
}

// Name and descriptor of a method-like or invokedynamic item.
bool is_call_site(const ItemView& c) {
  // Leaves that read an owner use is_method_like. Leaves that read only a name or descriptor use
  // this test, so they also accept invokedynamic items.
  return is_method_like(c) || c.tag() == Tag::InvokeDynamic;
}

bool is_field(const ItemView& c) {
  return c.tag() == Tag::Field;
}

struct InsnLeafMatches {
  using I = ItemView;
  bool operator()(const insn_matcher::Any&, const I&) const { return true; }
  bool operator()(const insn_matcher::Opcode& v, const I& c) const {
    return insn_matches_opcode(c, v.opcode);
  }
  bool operator()(const insn_matcher::OpcodeAny& v, const I& c) const {
    return std::any_of(v.opcodes.begin(), v.opcodes.end(),
                       [&](std::uint8_t op) { return insn_matches_opcode(c, op); });
  }
  bool operator()(const insn_matcher::IsFieldAccess&, const I& c) const { return is_field(c); }
  bool operator()(const insn_matcher::IsMethodCall&, const I& c) const { return is_call_site(c); }
  bool operator()(const insn_matcher::IsReturn&, const I& c) const {
    // Only Raw items are tested for the Return opcode kind; any other tag fails first.
    return c.tag() == Tag::Raw && raw::opcode_kind(c.opcode()) == raw::OpcodeKind::Return;
  }
  bool operator()(const insn_matcher::IsBranch&, const I& c) const {
    // Switch items count as branches along with Branch items.
    return c.tag() == Tag::Branch || c.tag() == Tag::LookupSwitch || c.tag() == Tag::TableSwitch;
  }
  bool operator()(const insn_matcher::IsLabel&, const I& c) const { return c.is_label(); }
  bool operator()(const insn_matcher::IsLdc&, const I& c) const { return c.tag() == Tag::Ldc; }
  bool operator()(const insn_matcher::IsVar&, const I& c) const { return c.tag() == Tag::Var; }
  bool operator()(const insn_matcher::FieldOwner& v, const I& c) const {
    // The tag test comes first, so owner() is called only on field items.
    return is_field(c) && c.owner() == v.owner;
  }
  bool operator()(const insn_matcher::FieldNamed& v, const I& c) const {
    return is_field(c) && c.name() == v.name;
  }
  bool operator()(const insn_matcher::FieldDescriptor& v, const I& c) const {
    return is_field(c) && c.descriptor() == v.descriptor;
  }
  bool operator()(const insn_matcher::Field& v, const I& c) const {
    return is_field(c) && c.owner() == v.owner && c.name() == v.name &&
           c.descriptor() == v.descriptor;
  }
  bool operator()(const insn_matcher::MethodOwner& v, const I& c) const {
    // An invokedynamic item never matches an owner leaf.
    return is_method_like(c) && c.owner() == v.owner;
  }
  bool operator()(const insn_matcher::MethodNamed& v, const I& c) const {
    return is_call_site(c) && c.name() == v.name;
  }
  bool operator()(const insn_matcher::MethodDescriptor& v, const I& c) const {
    return is_call_site(c) && c.descriptor() == v.descriptor;
  }
  bool operator()(const insn_matcher::Method& v, const I& c) const {
    return is_method_like(c) && c.owner() == v.owner && c.name() == v.name &&
           c.descriptor() == v.descriptor;
  }
  bool operator()(const insn_matcher::TypeDescriptor& v, const I& c) const {
    // Both Type and MultiANewArray items carry a descriptor to compare.
    return (c.tag() == Tag::Type || c.tag() == Tag::MultiANewArray) &&
           c.descriptor() == v.descriptor;
  }
  bool operator()(const insn_matcher::LdcString& v, const I& c) const {
    if (c.tag() != Tag::Ldc) return false;
    const model::LdcView ldc = c.ldc();
    // An ldc of another constant kind with equal text does not match.
    return ldc.kind == model::LdcKind::String && ldc.text == v.value;
  }
  bool operator()(const insn_matcher::VarSlot& v, const I& c) const {
    // Only Var items are tested, so an IInc item on the same slot is no match.
    return c.tag() == Tag::Var && c.slot() == v.slot;
  }
  bool operator()(const insn_matcher::CompiledFieldOwnerMatches& v, const I& c) const {
    return is_field(c) && v.regex.matches(c.owner());
  }
  bool operator()(const insn_matcher::CompiledMethodOwnerMatches& v, const I& c) const {
    return is_method_like(c) && v.regex.matches(c.owner());
  }
  bool operator()(const insn_matcher::CompiledMethodNameMatches& v, const I& c) const {
    // The name pattern applies to invokedynamic items as well as method calls.
    return is_call_site(c) && v.regex.matches(c.name());
  }
};

}  // namespace

std::string to_text(const ClassMatcherSpec& spec) {
  // A pair of fresh tree walks is the cost of each to_text and text_length call; nothing is
  // cached.
  return text_of(spec, leaf_writer(spec));
}
std::string to_text(const FieldMatcherSpec& spec) {
  return text_of(spec, leaf_writer(spec));
}
std::string to_text(const MethodMatcherSpec& spec) {
  return text_of(spec, leaf_writer(spec));
}
std::string to_text(const InsnMatcherSpec& spec) {
  return text_of(spec, leaf_writer(spec));
}

std::uint64_t text_length(const ClassMatcherSpec& spec) {
  return length_of(spec, leaf_writer(spec));
}
std::uint64_t text_length(const FieldMatcherSpec& spec) {
  return length_of(spec, leaf_writer(spec));
}
std::uint64_t text_length(const MethodMatcherSpec& spec) {
  return length_of(spec, leaf_writer(spec));
}
std::uint64_t text_length(const InsnMatcherSpec& spec) {
  return length_of(spec, leaf_writer(spec));
}

namespace {

// The leaf evaluator of each target kind, picked by overload.
ClassLeafMatches leaf_matches(const model::ClassModel&) {
  // Fields use the shared member evaluator directly, because no leaves exist for fields alone.
  return {};
}
MemberLeafMatches leaf_matches(const model::FieldModel&) {
  return {};
}
MethodLeafMatches leaf_matches(const model::MethodModel&) {
  return {};
}
InsnLeafMatches leaf_matches(const model::ItemView&) {
  return {};
}

}  // namespace

template <class Spec, class Target, class FlatForm>
Result<CompiledMatcher<Spec, Target, FlatForm>> CompiledMatcher<Spec, Target, FlatForm>::from_spec(
    const Spec& spec) {
  CompiledMatcher out;
  // A pattern that fails to compile returns the error, and no matcher is built.
  out.flat_ = QV_TRY(Flat::compile(spec, CompileLeaf{}));
  return out;
}

template <class Spec, class Target, class FlatForm>
bool CompiledMatcher<Spec, Target, FlatForm>::matches(const Target& target) const {
  // The evaluator is chosen by the static type of Target when this template is instantiated, not
  // at run time.
  return flat_.evaluate(target, leaf_matches(target));
}

// The member templates are defined only in this file, so these four instantiations are what other
// files link against.
template class CompiledMatcher<ClassMatcherSpec, model::ClassModel, CompiledClassMatcher::Flat>;
template class CompiledMatcher<FieldMatcherSpec, model::FieldModel, CompiledFieldMatcher::Flat>;
template class CompiledMatcher<MethodMatcherSpec, model::MethodModel, CompiledMethodMatcher::Flat>;
template class CompiledMatcher<InsnMatcherSpec, model::ItemView, CompiledInsnMatcher::Flat>;

// Items that store their own opcode compare it with the one asked for. Tags that stand for one
// fixed opcode compare the asked opcode against that constant. An Ldc item matches every opcode of
// the Ldc kind, whatever form the item takes. A label matches nothing.
bool insn_matches_opcode(const model::ItemView& c, std::uint8_t opcode) {
  switch (c.tag()) {
    case Tag::Label:
      return false;
    case Tag::Raw:
    case Tag::Field:
    case Tag::Method:
    case Tag::Type:
    case Tag::Var:
    case Tag::Branch:
      return c.opcode() == opcode;
    case Tag::InterfaceMethod:
      return opcode == raw::kOpInvokeInterface;
    case Tag::IInc:
      return opcode == raw::kOpIInc;
    case Tag::Ldc:
      return raw::opcode_kind(opcode) == raw::OpcodeKind::Ldc;
    case Tag::InvokeDynamic:
      return opcode == raw::kOpInvokeDynamic;
    case Tag::MultiANewArray:
      return opcode == raw::kOpMultiANewArray;
    case Tag::LookupSwitch:
      return opcode == raw::kOpLookupSwitch;
    case Tag::TableSwitch:
      return opcode == raw::kOpTableSwitch;
  }
  // Reached only for a tag value that none of the cases names.
  return false;
}

bool insn_matches_opcode(const model::CodeItem& item, std::uint8_t opcode) {
  // The lone item is viewed through a scratch view, so both overloads share the tag rules above.
  return insn_matches_opcode(model::CodeList::scratch_view(item), opcode);
}

Result<model::Matcher> compile_insn_matcher(const InsnMatcherSpec& spec) {
  // The shared_ptr to const lets every copy of the returned Matcher share one compiled matcher.
  // The lambda captures it by value, which keeps it alive as long as any copy exists.
  auto compiled =
      std::make_shared<const CompiledInsnMatcher>(QV_TRY(CompiledInsnMatcher::from_spec(spec)));
  return model::Matcher("compiled_insn_matcher",
                        model::Matcher::ViewPredicate([compiled](const model::ItemView& item) {
                          return compiled->matches(item);
                        }));
}

}  // namespace quorvane::engine::transform
