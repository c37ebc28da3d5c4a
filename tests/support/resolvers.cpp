/*
 * LayeredResolver answers from its group's own summaries before a shared base, except for
 * java/lang/Object, which always comes from the base. java_base_resolver reads and summarises
 * every java.base class once per process, builds a mapping resolver from the summaries, and hands
 * out that same result, or error text, on every call.
 */
#include "tests/support/resolvers.hpp"

#include <utility>
#include <vector>

#include "engine/classfile/reader.hpp"
#include "tests/support/corpus.hpp"

namespace quorvane::test {

using engine::analysis::MappingClassResolver;
using engine::analysis::ResolvedClass;

LayeredResolver::LayeredResolver(const ClassResolver& base, OwnClasses own)
    : base_(base), own_(std::move(own)) {}

// An entry for Object in own_ is never consulted.
std::optional<ResolvedClass> LayeredResolver::resolve_class(std::string_view name) const {
  if (name != engine::analysis::kJavaLangObject) {
    if (const auto it = own_.find(name); it != own_.end()) return it->second;
  }
  return base_.resolve_class(name);
}

namespace {

// Stops at the first class that fails to read or summarise, and names that class in the error.
std::expected<MappingClassResolver, std::string> build_java_base_resolver() {
  std::vector<ResolvedClass> summaries;
  for (const ClassFileBytes& c : java_base_classes()) {
    const auto file = engine::classfile::read_class(c.bytes);
    if (!file) return std::unexpected("java.base " + c.name + ": " + file.error().text());
    auto summary = ResolvedClass::from_classfile(*file);
    if (!summary) return std::unexpected("java.base " + c.name + ": " + summary.error().text());
    summaries.push_back(std::move(*summary));
  }
  auto built = MappingClassResolver::from_summaries(std::move(summaries));
  if (!built) return std::unexpected("java.base resolver: " + built.error().text());
  return std::move(*built);
}

}  // namespace

const std::expected<MappingClassResolver, std::string>& java_base_resolver() {
  // A function-local static is built once, even across threads, so a failure is also kept for the
  // life of the process.
  static const auto resolver = build_java_base_resolver();
  return resolver;
}

}  // namespace quorvane::test
