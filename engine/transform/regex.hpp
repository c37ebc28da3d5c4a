// Full-match regular expressions for the matchers, over RE2: matching takes time linear in the
// target on every pattern, so no pattern can hang a search.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "engine/base/error.hpp"

namespace re2 {
class RE2;
}

namespace quorvane::engine::transform {

// A compiled pattern that answers whether a whole text matches. Copies share the compiled form,
// which is immutable and safe to use from several threads at once.
class FullMatchRegex {
 public:
  bool matches(std::string_view text) const;

 private:
  friend Result<FullMatchRegex> fullmatch_regex(std::string_view pattern);
  explicit FullMatchRegex(std::shared_ptr<const re2::RE2> re) : re_(std::move(re)) {}
  std::shared_ptr<const re2::RE2> re_;
};

// The text that is compiled for a pattern: "^(?:{pattern})$". A pattern full-matches a text
// when this wrapped expression finds a match in it; the wrapping, not a plain full match,
// decides what patterns like "a)|(b" mean.
std::string wrap_fullmatch_pattern(std::string_view pattern);

// The compiled wrapped pattern. One that does not compile fails with InvalidSymbolicModel
// "invalid regex pattern: {why}", why being the regex engine's own description; nothing is
// logged.
Result<FullMatchRegex> fullmatch_regex(std::string_view pattern);

}  // namespace quorvane::engine::transform
