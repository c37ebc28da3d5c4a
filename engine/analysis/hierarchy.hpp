// What the analysis knows of classes other than the one it works on: class summaries, the
// resolver that answers them by internal name, and the hierarchy queries built on it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/analysis/error.hpp"
#include "engine/base/error.hpp"
#include "engine/model/model.hpp"
#include "engine/raw/info.hpp"

namespace quorvane::engine::analysis {

struct ResolvedMethod {
  std::string name{};
  std::string descriptor{};
  std::uint16_t access_flags = 0;
  bool operator==(const ResolvedMethod&) const = default;
};

// The summary of one class: its name, its direct supertypes and its own methods, in declared
// order.
struct ResolvedClass {
  std::string name{};
  std::optional<std::string> super_name{};
  std::vector<std::string> interfaces{};
  std::uint16_t access_flags = 0;
  std::vector<ResolvedMethod> methods{};

  static ResolvedClass from_model(const model::ClassModel& model);
  // Reads the names through the pool; needs no lifting. Errors carry offset 0, except a
  // malformed name, which keeps the decoder's offset.
  [[nodiscard]] static Result<ResolvedClass> from_classfile(const raw::ClassFile& file);

  bool operator==(const ResolvedClass&) const = default;
};

// A supertype's method that a method overrides.
struct InheritedMethod {
  std::string owner{};
  std::string name{};
  std::string descriptor{};
  std::uint16_t access_flags = 0;
  bool operator==(const InheritedMethod&) const = default;
};

inline constexpr std::string_view kJavaLangObject = "java/lang/Object";

// The summary every MappingClassResolver answers for java/lang/Object: no super class, no
// interfaces, no methods, flags 0x0021.
ResolvedClass builtin_object_summary();

// Answers a class's summary by internal name; read only, so one resolver serves any number of
// queries.
class ClassResolver {
 public:
  virtual ~ClassResolver() = default;
  virtual std::optional<ResolvedClass> resolve_class(std::string_view name) const = 0;
  // The summary of `name` without a copy where the resolver holds it (valid while the resolver
  // lives); else resolved into `kept` and pointing there. nullptr when unknown.
  virtual const ResolvedClass* lookup_class(std::string_view name,
                                            std::optional<ResolvedClass>& kept) const;
};

// Answers from summaries keyed by name, and java/lang/Object always from the built-in summary.
class MappingClassResolver final : public ClassResolver {
 public:
  MappingClassResolver() = default;

  // One summary per model; two models of one name fail with "duplicate resolved class name".
  [[nodiscard]] static AnalysisResult<MappingClassResolver> from_models(
      std::vector<model::ClassModel> models);
  // The same from summaries already made (for example from raw class files).
  [[nodiscard]] static AnalysisResult<MappingClassResolver> from_summaries(
      std::vector<ResolvedClass> classes);

  std::optional<ResolvedClass> resolve_class(std::string_view name) const override;
  const ResolvedClass* lookup_class(std::string_view name,
                                    std::optional<ResolvedClass>& kept) const override;

  // Looked up by view, without making a key.
  struct NameHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view name) const noexcept {
      return std::hash<std::string_view>{}(name);
    }
  };
  using Classes = std::unordered_map<std::string, ResolvedClass, NameHash, std::equal_to<>>;
  const Classes& classes() const { return classes_; }

 private:
  Classes classes_;
};

// True for equal names without resolving; otherwise whether `super_name` is among the
// supertypes of `class_name`.
[[nodiscard]] AnalysisResult<bool> is_subtype(const ClassResolver& resolver,
                                              std::string_view class_name,
                                              std::string_view super_name);

// Every supertype once, breadth first: the super class, the interfaces in declared order, then
// theirs. The class itself is listed only when its hierarchy leads back to it.
[[nodiscard]] AnalysisResult<std::vector<ResolvedClass>> iter_supertypes(
    const ClassResolver& resolver, std::string_view class_name);

// The super-class chain, ending with java/lang/Object (empty for java/lang/Object itself); a
// name met twice is a HierarchyCycle.
[[nodiscard]] AnalysisResult<std::vector<ResolvedClass>> iter_superclasses(
    const ClassResolver& resolver, std::string_view class_name);

// The first class of the left chain that stands in the right chain; java/lang/Object when
// either name is an array descriptor or nothing is shared. Interfaces play no part.
[[nodiscard]] AnalysisResult<std::string> common_superclass(const ClassResolver& resolver,
                                                            std::string_view left,
                                                            std::string_view right);

// The supertype methods, in supertype order, that `method` of `class_name` overrides.
[[nodiscard]] AnalysisResult<std::vector<InheritedMethod>> find_overridden_methods(
    const ClassResolver& resolver, std::string_view class_name, const ResolvedMethod& method);

}  // namespace quorvane::engine::analysis
