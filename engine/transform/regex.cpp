#include "engine/transform/regex.hpp"

#include <re2/re2.h>

namespace quorvane::engine::transform {

namespace {

// The one place the options are chosen, so that checking a pattern and compiling it agree.
// Defaults otherwise: UTF-8, case-sensitive, ^ and $ at the ends of the whole text. The engine
// never logs: errors come back through error().
RE2::Options regex_options() {
  RE2::Options options;
  options.set_log_errors(false);
  return options;
}

std::unique_ptr<RE2> compile(std::string_view pattern) {
  const std::string wrapped = wrap_fullmatch_pattern(pattern);
  return std::make_unique<RE2>(re2::StringPiece(wrapped.data(), wrapped.size()), regex_options());
}

}  // namespace

bool FullMatchRegex::matches(std::string_view text) const {
  return RE2::PartialMatch(re2::StringPiece(text.data(), text.size()), *re_);
}

std::string wrap_fullmatch_pattern(std::string_view pattern) {
  std::string wrapped;
  wrapped.reserve(pattern.size() + 6);
  wrapped += "^(?:";
  wrapped += pattern;
  wrapped += ")$";
  return wrapped;
}

std::optional<FullMatchRegex> fullmatch_regex(std::string_view pattern) {
  std::unique_ptr<RE2> re = compile(pattern);
  if (!re->ok()) return std::nullopt;
  return FullMatchRegex(std::shared_ptr<const RE2>(std::move(re)));
}

std::optional<std::string> fullmatch_pattern_error(std::string_view pattern) {
  const std::unique_ptr<RE2> re = compile(pattern);
  if (re->ok()) return std::nullopt;
  return re->error();
}

}  // namespace quorvane::engine::transform
