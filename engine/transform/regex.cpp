#include "engine/transform/regex.hpp"

#include <fmt/format.h>
#include <re2/re2.h>

#include "engine/model/error.hpp"

namespace quorvane::engine::transform {

namespace {

// The defaults (UTF-8, case-sensitive, ^ and $ at the ends of the whole text) but logging: the
// engine never logs, errors come back through error().
RE2::Options regex_options() {
  RE2::Options options;
  options.set_log_errors(false);
  return options;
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

Result<FullMatchRegex> fullmatch_regex(std::string_view pattern) {
  const std::string wrapped = wrap_fullmatch_pattern(pattern);
  auto re =
      std::make_unique<RE2>(re2::StringPiece(wrapped.data(), wrapped.size()), regex_options());
  if (!re->ok()) return model::invalid_model(fmt::format("invalid regex pattern: {}", re->error()));
  return FullMatchRegex(std::shared_ptr<const RE2>(std::move(re)));
}

}  // namespace quorvane::engine::transform
