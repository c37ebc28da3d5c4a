// Declarative transforms: a ClassTransformSpec edits one ClassModel (names, flags, super class,
// interfaces, members, or the code of selected methods), a CodeTransformSpec one CodeModel's
// item list. Both are plain values that print in a fixed text form and are applied in place.
//
// A sequence can be nested to any depth (from Python, a loop of `t = sequence([t])`), so
// nothing here recurses per level. Children of a sequence are shared and immutable, as in the
// matcher trees: copying a spec is the deep copy (no later change can reach a copy) and costs
// its own width; code items are copied item by item, labels keeping their ids.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "engine/base/error.hpp"
#include "engine/model/matcher.hpp"
#include "engine/model/model.hpp"
#include "engine/transform/matcher_spec.hpp"
#include "engine/transform/matcher_tree.hpp"

namespace quorvane::engine::transform {

struct ClassTransformSpec;
struct CodeTransformSpec;

// Code transform variants, in their fixed order.
namespace code_transform {
struct ReplaceInsn {
  InsnMatcherSpec matcher;
  std::vector<model::CodeItem> replacement;
};
struct ReplaceSequence {
  std::vector<InsnMatcherSpec> pattern;
  std::vector<model::CodeItem> replacement;
};
struct RemoveInsn {
  InsnMatcherSpec matcher;
};
struct RemoveSequence {
  std::vector<InsnMatcherSpec> pattern;
};
struct InsertBefore {
  InsnMatcherSpec matcher;
  std::vector<model::CodeItem> items;
};
struct InsertAfter {
  InsnMatcherSpec matcher;
  std::vector<model::CodeItem> items;
};
// Method and interface-method items only; the descriptor changes only when to_descriptor is
// given.
struct RedirectMethodCall {
  std::string from_owner, from_name, from_descriptor;
  std::string to_owner, to_name;
  std::optional<std::string> to_descriptor;
};
// Descriptors are neither compared nor changed.
struct RedirectFieldAccess {
  std::string from_owner, from_name;
  std::string to_owner, to_name;
};
// String constants only.
struct ReplaceString {
  std::string from_value, to_value;
};
struct Sequence {
  std::vector<Child<CodeTransformSpec>> transforms;
};
}  // namespace code_transform

using CodeTransformVariant =
    std::variant<code_transform::ReplaceInsn, code_transform::ReplaceSequence,
                 code_transform::RemoveInsn, code_transform::RemoveSequence,
                 code_transform::InsertBefore, code_transform::InsertAfter,
                 code_transform::RedirectMethodCall, code_transform::RedirectFieldAccess,
                 code_transform::ReplaceString, code_transform::Sequence>;

struct CodeTransformSpec : CodeTransformVariant {
  using Variant = CodeTransformVariant;
  using Variant::Variant;
  using ReplaceInsn = code_transform::ReplaceInsn;
  using ReplaceSequence = code_transform::ReplaceSequence;
  using RemoveInsn = code_transform::RemoveInsn;
  using RemoveSequence = code_transform::RemoveSequence;
  using InsertBefore = code_transform::InsertBefore;
  using InsertAfter = code_transform::InsertAfter;
  using RedirectMethodCall = code_transform::RedirectMethodCall;
  using RedirectFieldAccess = code_transform::RedirectFieldAccess;
  using ReplaceString = code_transform::ReplaceString;
  using Sequence = code_transform::Sequence;

  CodeTransformSpec() = default;
  CodeTransformSpec(const CodeTransformSpec&) = default;
  CodeTransformSpec(CodeTransformSpec&&) noexcept = default;
  CodeTransformSpec& operator=(const CodeTransformSpec&) = default;
  CodeTransformSpec& operator=(CodeTransformSpec&&) noexcept = default;
  ~CodeTransformSpec();

  // Edits the body's item list in place, compiling the matchers first. A body the transform
  // does not change is not written to, so its list still shares the lifted storage. Fails only
  // when a pattern does not compile (InvalidSymbolicModel), before any change.
  [[nodiscard]] Result<void> apply(model::CodeModel& code) const;

  // The compiled instruction matcher as the model's code edits take it, named
  // "compiled_insn_matcher"; the compiled pattern, one matcher per element in order.
  [[nodiscard]] static Result<model::Matcher> compile_matcher(const InsnMatcherSpec& spec);
  [[nodiscard]] static Result<std::vector<model::Matcher>> compile_pattern(
      const std::vector<InsnMatcherSpec>& pattern);
};

// Class transform variants, in their fixed order. Flags are stored as given; the masks of the
// target's kind (kClassAccessMask, kMethodAccessMask, kFieldAccessMask of
// engine/base/constants.hpp) apply when a transform is applied.
namespace class_transform {
struct RenameClass {
  std::string name;
};
struct SetAccessFlags {  // flags := given & mask
  std::uint16_t flags = 0;
};
struct AddAccessFlags {  // bits outside the mask already present stay
  std::uint16_t flags = 0;
};
struct RemoveAccessFlags {  // clears the given bits and every bit outside the mask
  std::uint16_t flags = 0;
};
struct SetSuperClass {
  std::string name;
};
struct AddInterface {  // no duplicate
  std::string name;
};
struct RemoveInterface {  // every occurrence
  std::string name;
};
struct RemoveMethod {  // every overload when no descriptor is given
  std::string name;
  std::optional<std::string> descriptor;
};
struct RemoveField {
  std::string name;
  std::optional<std::string> descriptor;
};
struct RenameMethod {  // every descriptor; clashes unchecked
  std::string from, to;
};
struct RenameField {
  std::string from, to;
};
struct SetMethodAccessFlags {  // every method of that name
  std::string name;
  std::uint16_t flags = 0;
};
struct SetFieldAccessFlags {
  std::string name;
  std::uint16_t flags = 0;
};
// The code transform on every method with a code model whose name and descriptor equal the
// given ones (absent: any); other methods are skipped.
struct CodeTransform {
  std::optional<std::string> method_name;
  std::optional<std::string> method_descriptor;
  CodeTransformSpec transform;
};
struct Sequence {
  std::vector<Child<ClassTransformSpec>> transforms;
};
}  // namespace class_transform

using ClassTransformVariant = std::variant<
    class_transform::RenameClass, class_transform::SetAccessFlags, class_transform::AddAccessFlags,
    class_transform::RemoveAccessFlags, class_transform::SetSuperClass,
    class_transform::AddInterface, class_transform::RemoveInterface, class_transform::RemoveMethod,
    class_transform::RemoveField, class_transform::RenameMethod, class_transform::RenameField,
    class_transform::SetMethodAccessFlags, class_transform::SetFieldAccessFlags,
    class_transform::CodeTransform, class_transform::Sequence>;

struct ClassTransformSpec : ClassTransformVariant {
  using Variant = ClassTransformVariant;
  using Variant::Variant;
  using RenameClass = class_transform::RenameClass;
  using SetAccessFlags = class_transform::SetAccessFlags;
  using AddAccessFlags = class_transform::AddAccessFlags;
  using RemoveAccessFlags = class_transform::RemoveAccessFlags;
  using SetSuperClass = class_transform::SetSuperClass;
  using AddInterface = class_transform::AddInterface;
  using RemoveInterface = class_transform::RemoveInterface;
  using RemoveMethod = class_transform::RemoveMethod;
  using RemoveField = class_transform::RemoveField;
  using RenameMethod = class_transform::RenameMethod;
  using RenameField = class_transform::RenameField;
  using SetMethodAccessFlags = class_transform::SetMethodAccessFlags;
  using SetFieldAccessFlags = class_transform::SetFieldAccessFlags;
  using CodeTransform = class_transform::CodeTransform;
  using Sequence = class_transform::Sequence;

  ClassTransformSpec() = default;
  ClassTransformSpec(const ClassTransformSpec&) = default;
  ClassTransformSpec(ClassTransformSpec&&) noexcept = default;
  ClassTransformSpec& operator=(const ClassTransformSpec&) = default;
  ClassTransformSpec& operator=(ClassTransformSpec&&) noexcept = default;
  ~ClassTransformSpec();

  // Edits the class in place, each child of a sequence seeing the edits of the ones before.
  // Fails only when a pattern does not compile (InvalidSymbolicModel): every code transform's
  // matchers are compiled before the first edit, so the class is then left unchanged.
  [[nodiscard]] Result<void> apply(model::ClassModel& model) const;
};

static_assert(std::variant_size_v<CodeTransformSpec::Variant> == 10);
static_assert(std::variant_size_v<ClassTransformSpec::Variant> == 15);

// The fixed text forms, e.g. "sequence(rename_class(\"a/B\"), add_access_flags(0x0010))".
std::string to_text(const CodeTransformSpec& spec);
std::string to_text(const ClassTransformSpec& spec);

// The length of the text form, measured without building it in time linear in the distinct
// nodes (matchers included); saturates at UINT64_MAX. Shared children can make a text far
// longer than any memory: measure before printing a spec of unknown origin.
std::uint64_t text_length(const CodeTransformSpec& spec);
std::uint64_t text_length(const ClassTransformSpec& spec);

// The operations one application runs: every node of the tree as often as the walk reaches it
// (a child shared by several parents once per parent, sequences included), a code transform
// inside a class transform with its own nodes, as it runs them on each method it reaches.
// Measured like text_length, saturating. Shared children make a tree of a few dozen nodes
// expand past any time: measure before applying a spec of unknown origin.
std::uint64_t application_size(const CodeTransformSpec& spec);
std::uint64_t application_size(const ClassTransformSpec& spec);

// The most operations the Python layer lets one application of a transform or pipeline run
// (per class, and per method for code transforms); more is refused before anything changes.
inline constexpr std::uint64_t kMaxApplicationSize = 1'000'000;

}  // namespace quorvane::engine::transform
