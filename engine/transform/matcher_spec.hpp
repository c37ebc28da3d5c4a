// Matcher trees (the *MatcherSpec values) and their compiled forms: predicates over a class, a
// field, a method or one code item. A matcher tree is a plain value that prints in a fixed text
// form; it is compiled before use, with every pattern compiled once and every access-flag operand
// masked.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/base/constants.hpp"
#include "engine/base/error.hpp"
#include "engine/model/matcher.hpp"
#include "engine/model/model.hpp"
#include "engine/transform/matcher_tree.hpp"
#include "engine/transform/regex.hpp"

namespace quorvane::engine::transform {

// Leaf variants, named after the variants of the family they belong to. The pattern leaves
// hold the pattern as written; their compiled twins hold the compiled full-match expression.
namespace class_matcher {
struct Any {};
struct Named {
  std::string name;
};
struct NameMatches {
  std::string pattern;
};
struct AccessAll {
  std::uint16_t flags = 0;
};
struct AccessAny {
  std::uint16_t flags = 0;
};
struct IsPackagePrivate {};
struct Extends {
  std::string name;
};
struct Implements {
  std::string name;
};
struct Version {
  std::uint16_t major = 0;
};
struct VersionAtLeast {
  std::uint16_t major = 0;
};
struct VersionBelow {
  std::uint16_t major = 0;
};
struct CompiledNameMatches {
  FullMatchRegex regex;
};
}  // namespace class_matcher

// The leaves that fields and methods share, one template each. `Kind` keeps the two families
// apart (a leaf belongs to one family only) and carries what differs: the target, the prefix of
// the text forms and the flags the target's kind defines.
namespace member_matcher {
struct FieldKind {
  using Target = model::FieldModel;
  static constexpr std::string_view prefix = "field";
  static constexpr std::uint16_t access_mask = kFieldAccessMask;
};
struct MethodKind {
  using Target = model::MethodModel;
  static constexpr std::string_view prefix = "method";
  static constexpr std::uint16_t access_mask = kMethodAccessMask;
};

template <class Kind>
struct Any {};
template <class Kind>
struct Named {
  std::string name;
};
template <class Kind>
struct NameMatches {
  std::string pattern;
};
template <class Kind>
struct Descriptor {
  std::string descriptor;
};
template <class Kind>
struct DescriptorMatches {
  std::string pattern;
};
template <class Kind>
struct AccessAll {
  std::uint16_t flags = 0;
};
template <class Kind>
struct AccessAny {
  std::uint16_t flags = 0;
};
template <class Kind>
struct IsPackagePrivate {};
template <class Kind>
struct CompiledNameMatches {
  FullMatchRegex regex;
};
template <class Kind>
struct CompiledDescriptorMatches {
  FullMatchRegex regex;
};
}  // namespace member_matcher

// The leaves fields and methods share, named for one kind of member.
#define QV_MEMBER_MATCHER_LEAVES(KindType)                               \
  using Kind = KindType;                                                 \
  using Any = member_matcher::Any<Kind>;                                 \
  using Named = member_matcher::Named<Kind>;                             \
  using NameMatches = member_matcher::NameMatches<Kind>;                 \
  using Descriptor = member_matcher::Descriptor<Kind>;                   \
  using DescriptorMatches = member_matcher::DescriptorMatches<Kind>;     \
  using AccessAll = member_matcher::AccessAll<Kind>;                     \
  using AccessAny = member_matcher::AccessAny<Kind>;                     \
  using IsPackagePrivate = member_matcher::IsPackagePrivate<Kind>;       \
  using CompiledNameMatches = member_matcher::CompiledNameMatches<Kind>; \
  using CompiledDescriptorMatches = member_matcher::CompiledDescriptorMatches<Kind>

namespace field_matcher {
QV_MEMBER_MATCHER_LEAVES(member_matcher::FieldKind);
}  // namespace field_matcher

namespace method_matcher {
QV_MEMBER_MATCHER_LEAVES(member_matcher::MethodKind);
struct HasCode {};
struct IsConstructor {};
struct IsStaticInitializer {};
struct Returns {
  std::string descriptor;
};
}  // namespace method_matcher

#undef QV_MEMBER_MATCHER_LEAVES

namespace insn_matcher {
struct Any {};
struct Opcode {
  std::uint8_t opcode = 0;
};
struct OpcodeAny {
  std::vector<std::uint8_t> opcodes;
};
struct IsFieldAccess {};
struct IsMethodCall {};
struct IsReturn {};
struct IsBranch {};
struct IsLabel {};
struct IsLdc {};
struct IsVar {};
struct FieldOwner {
  std::string owner;
};
struct FieldNamed {
  std::string name;
};
struct FieldDescriptor {
  std::string descriptor;
};
struct Field {
  std::string owner, name, descriptor;
};
struct MethodOwner {
  std::string owner;
};
struct MethodNamed {
  std::string name;
};
struct MethodDescriptor {
  std::string descriptor;
};
struct Method {
  std::string owner, name, descriptor;
};
struct TypeDescriptor {
  std::string descriptor;
};
struct LdcString {
  std::string value;
};
struct VarSlot {
  std::uint16_t slot = 0;
};
struct FieldOwnerMatches {
  std::string pattern;
};
struct MethodOwnerMatches {
  std::string pattern;
};
struct MethodNameMatches {
  std::string pattern;
};
struct CompiledFieldOwnerMatches {
  FullMatchRegex regex;
};
struct CompiledMethodOwnerMatches {
  FullMatchRegex regex;
};
struct CompiledMethodNameMatches {
  FullMatchRegex regex;
};
}  // namespace insn_matcher

// ClassMatcherSpec: 14 variants, tested against a ClassModel.
struct ClassMatcherSpec
    : MatcherTree<ClassMatcherSpec, class_matcher::Any, class_matcher::Named,
                  class_matcher::NameMatches, class_matcher::AccessAll, class_matcher::AccessAny,
                  class_matcher::IsPackagePrivate, class_matcher::Extends,
                  class_matcher::Implements, class_matcher::Version, class_matcher::VersionAtLeast,
                  class_matcher::VersionBelow> {
  using MatcherTree::MatcherTree;
  using Any = class_matcher::Any;
  using Named = class_matcher::Named;
  using NameMatches = class_matcher::NameMatches;
  using AccessAll = class_matcher::AccessAll;
  using AccessAny = class_matcher::AccessAny;
  using IsPackagePrivate = class_matcher::IsPackagePrivate;
  using Extends = class_matcher::Extends;
  using Implements = class_matcher::Implements;
  using Version = class_matcher::Version;
  using VersionAtLeast = class_matcher::VersionAtLeast;
  using VersionBelow = class_matcher::VersionBelow;
};

// FieldMatcherSpec: 11 variants, tested against a FieldModel.
struct FieldMatcherSpec : MatcherTree<FieldMatcherSpec, field_matcher::Any, field_matcher::Named,
                                      field_matcher::NameMatches, field_matcher::Descriptor,
                                      field_matcher::DescriptorMatches, field_matcher::AccessAll,
                                      field_matcher::AccessAny, field_matcher::IsPackagePrivate> {
  using MatcherTree::MatcherTree;
  using Any = field_matcher::Any;
  using Named = field_matcher::Named;
  using NameMatches = field_matcher::NameMatches;
  using Descriptor = field_matcher::Descriptor;
  using DescriptorMatches = field_matcher::DescriptorMatches;
  using AccessAll = field_matcher::AccessAll;
  using AccessAny = field_matcher::AccessAny;
  using IsPackagePrivate = field_matcher::IsPackagePrivate;
};

// MethodMatcherSpec: 15 variants, tested against a MethodModel.
struct MethodMatcherSpec
    : MatcherTree<MethodMatcherSpec, method_matcher::Any, method_matcher::Named,
                  method_matcher::NameMatches, method_matcher::Descriptor,
                  method_matcher::DescriptorMatches, method_matcher::AccessAll,
                  method_matcher::AccessAny, method_matcher::IsPackagePrivate,
                  method_matcher::HasCode, method_matcher::IsConstructor,
                  method_matcher::IsStaticInitializer, method_matcher::Returns> {
  using MatcherTree::MatcherTree;
  using Any = method_matcher::Any;
  using Named = method_matcher::Named;
  using NameMatches = method_matcher::NameMatches;
  using Descriptor = method_matcher::Descriptor;
  using DescriptorMatches = method_matcher::DescriptorMatches;
  using AccessAll = method_matcher::AccessAll;
  using AccessAny = method_matcher::AccessAny;
  using IsPackagePrivate = method_matcher::IsPackagePrivate;
  using HasCode = method_matcher::HasCode;
  using IsConstructor = method_matcher::IsConstructor;
  using IsStaticInitializer = method_matcher::IsStaticInitializer;
  using Returns = method_matcher::Returns;
};

// InsnMatcherSpec: 27 variants, tested against one code item.
struct InsnMatcherSpec
    : MatcherTree<InsnMatcherSpec, insn_matcher::Any, insn_matcher::Opcode, insn_matcher::OpcodeAny,
                  insn_matcher::IsFieldAccess, insn_matcher::IsMethodCall, insn_matcher::IsReturn,
                  insn_matcher::IsBranch, insn_matcher::IsLabel, insn_matcher::IsLdc,
                  insn_matcher::IsVar, insn_matcher::FieldOwner, insn_matcher::FieldNamed,
                  insn_matcher::FieldDescriptor, insn_matcher::Field, insn_matcher::MethodOwner,
                  insn_matcher::MethodNamed, insn_matcher::MethodDescriptor, insn_matcher::Method,
                  insn_matcher::TypeDescriptor, insn_matcher::LdcString, insn_matcher::VarSlot,
                  insn_matcher::FieldOwnerMatches, insn_matcher::MethodOwnerMatches,
                  insn_matcher::MethodNameMatches> {
  using MatcherTree::MatcherTree;
  using Any = insn_matcher::Any;
  using Opcode = insn_matcher::Opcode;
  using OpcodeAny = insn_matcher::OpcodeAny;
  using IsFieldAccess = insn_matcher::IsFieldAccess;
  using IsMethodCall = insn_matcher::IsMethodCall;
  using IsReturn = insn_matcher::IsReturn;
  using IsBranch = insn_matcher::IsBranch;
  using IsLabel = insn_matcher::IsLabel;
  using IsLdc = insn_matcher::IsLdc;
  using IsVar = insn_matcher::IsVar;
  using FieldOwner = insn_matcher::FieldOwner;
  using FieldNamed = insn_matcher::FieldNamed;
  using FieldDescriptor = insn_matcher::FieldDescriptor;
  using Field = insn_matcher::Field;
  using MethodOwner = insn_matcher::MethodOwner;
  using MethodNamed = insn_matcher::MethodNamed;
  using MethodDescriptor = insn_matcher::MethodDescriptor;
  using Method = insn_matcher::Method;
  using TypeDescriptor = insn_matcher::TypeDescriptor;
  using LdcString = insn_matcher::LdcString;
  using VarSlot = insn_matcher::VarSlot;
  using FieldOwnerMatches = insn_matcher::FieldOwnerMatches;
  using MethodOwnerMatches = insn_matcher::MethodOwnerMatches;
  using MethodNameMatches = insn_matcher::MethodNameMatches;
};

static_assert(std::variant_size_v<ClassMatcherSpec::Variant> == 14);
static_assert(std::variant_size_v<FieldMatcherSpec::Variant> == 11);
static_assert(std::variant_size_v<MethodMatcherSpec::Variant> == 15);
static_assert(std::variant_size_v<InsnMatcherSpec::Variant> == 27);

// The fixed text forms, e.g. "(class_named(\"a/B\") & ~class_access(0x0001))".
std::string to_text(const ClassMatcherSpec& spec);
std::string to_text(const FieldMatcherSpec& spec);
std::string to_text(const MethodMatcherSpec& spec);
std::string to_text(const InsnMatcherSpec& spec);

// The length of the text form, measured without building it, in time linear in the distinct
// nodes; saturates at UINT64_MAX. A tree that shares its children can have a text far longer
// than any memory: measure before printing a tree of unknown origin.
std::uint64_t text_length(const ClassMatcherSpec& spec);
std::uint64_t text_length(const FieldMatcherSpec& spec);
std::uint64_t text_length(const MethodMatcherSpec& spec);
std::uint64_t text_length(const InsnMatcherSpec& spec);

// Compiled forms: the same variants in the same order, patterns compiled and access flags
// masked to the bits the target's kind defines. Immutable once built; one may be shared
// read-only between threads. A pattern that does not compile fails the whole spec with
// InvalidSymbolicModel "invalid regex pattern: {why}".
template <class Spec, class Target, class FlatForm>
class CompiledMatcher {
 public:
  using Flat = FlatForm;
  static Result<CompiledMatcher> from_spec(const Spec& spec);
  bool matches(const Target& target) const;
  // An instruction matcher reads packed items; an owned item is matched as a one-item list.
  bool matches(const model::CodeItem& item) const
    requires std::same_as<Target, model::ItemView>
  {
    return matches(model::CodeList::scratch_view(item));
  }
  const Flat& flat() const { return flat_; }

 private:
  Flat flat_;
};

using CompiledClassMatcher = CompiledMatcher<
    ClassMatcherSpec, model::ClassModel,
    FlatMatcher<class_matcher::Any, class_matcher::Named, class_matcher::CompiledNameMatches,
                class_matcher::AccessAll, class_matcher::AccessAny, class_matcher::IsPackagePrivate,
                class_matcher::Extends, class_matcher::Implements, class_matcher::Version,
                class_matcher::VersionAtLeast, class_matcher::VersionBelow>>;

using CompiledFieldMatcher =
    CompiledMatcher<FieldMatcherSpec, model::FieldModel,
                    FlatMatcher<field_matcher::Any, field_matcher::Named,
                                field_matcher::CompiledNameMatches, field_matcher::Descriptor,
                                field_matcher::CompiledDescriptorMatches, field_matcher::AccessAll,
                                field_matcher::AccessAny, field_matcher::IsPackagePrivate>>;

using CompiledMethodMatcher = CompiledMatcher<
    MethodMatcherSpec, model::MethodModel,
    FlatMatcher<method_matcher::Any, method_matcher::Named, method_matcher::CompiledNameMatches,
                method_matcher::Descriptor, method_matcher::CompiledDescriptorMatches,
                method_matcher::AccessAll, method_matcher::AccessAny,
                method_matcher::IsPackagePrivate, method_matcher::HasCode,
                method_matcher::IsConstructor, method_matcher::IsStaticInitializer,
                method_matcher::Returns>>;

using CompiledInsnMatcher = CompiledMatcher<
    InsnMatcherSpec, model::ItemView,
    FlatMatcher<insn_matcher::Any, insn_matcher::Opcode, insn_matcher::OpcodeAny,
                insn_matcher::IsFieldAccess, insn_matcher::IsMethodCall, insn_matcher::IsReturn,
                insn_matcher::IsBranch, insn_matcher::IsLabel, insn_matcher::IsLdc,
                insn_matcher::IsVar, insn_matcher::FieldOwner, insn_matcher::FieldNamed,
                insn_matcher::FieldDescriptor, insn_matcher::Field, insn_matcher::MethodOwner,
                insn_matcher::MethodNamed, insn_matcher::MethodDescriptor, insn_matcher::Method,
                insn_matcher::TypeDescriptor, insn_matcher::LdcString, insn_matcher::VarSlot,
                insn_matcher::CompiledFieldOwnerMatches, insn_matcher::CompiledMethodOwnerMatches,
                insn_matcher::CompiledMethodNameMatches>>;

// Whether a code item carries the opcode: labels never; raw items their instruction's opcode;
// field, method, type, var and branch items their stored opcode; every ldc item each of 0x12,
// 0x13 and 0x14; the other kinds their one implied opcode.
bool insn_matches_opcode(const model::ItemView& item, std::uint8_t opcode);
bool insn_matches_opcode(const model::CodeItem& item, std::uint8_t opcode);

// The compiled instruction matcher as the shared predicate that code edits take, named
// "compiled_insn_matcher".
Result<model::Matcher> compile_insn_matcher(const InsnMatcherSpec& spec);

}  // namespace quorvane::engine::transform
