// Class resolvers over real classes, for the tests that analyse, lower or verify them.
#pragma once

#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "engine/analysis/hierarchy.hpp"

namespace quorvane::test {

// The summaries of one group of classes (one javac run), by internal name.
using OwnClasses = std::map<std::string, engine::analysis::ResolvedClass, std::less<>>;

// Answers from a group's own classes first, then from a shared base; java/lang/Object always
// from the base.
class LayeredResolver final : public engine::analysis::ClassResolver {
 public:
  LayeredResolver(const ClassResolver& base, OwnClasses own);
  std::optional<engine::analysis::ResolvedClass> resolve_class(
      std::string_view name) const override;

 private:
  const ClassResolver& base_;
  OwnClasses own_;
};

// A resolver over every class of java.base, built once per process (without a JDK, one that
// knows java/lang/Object only). A class that does not read or summarise, or summaries the
// resolver refuses, make it the error's text instead, with the class's name.
const std::expected<engine::analysis::MappingClassResolver, std::string>& java_base_resolver();

}  // namespace quorvane::test
