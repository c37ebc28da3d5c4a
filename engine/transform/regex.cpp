#include "engine/transform/regex.hpp"

#include <fmt/format.h>
#include <re2/re2.h>

#include <algorithm>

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

// RE2 writes to stderr, whatever the options, when a parsed pattern outgrows the million-node
// budget of its simplifier, and newer releases refuse groups nested deeper than 1000. Both are
// refused here first, from bounds found in linear time: a bound too high only refuses early.
constexpr std::size_t kMaxNesting = 1000;
constexpr std::size_t kMaxNodes = 1'000'000;

// Past the "]" closing the character class that opens at `open`, as RE2 reads it: a "]" first
// (after "^") is a member, escapes and [:name:] are skipped whole.
std::size_t skip_class(std::string_view p, std::size_t open) {
  std::size_t i = open + 1;
  if (i < p.size() && p[i] == '^') ++i;
  if (i < p.size() && p[i] == ']') ++i;
  while (i < p.size() && p[i] != ']') {
    if (p[i] == '\\') {
      i += 2;
    } else if (p.substr(i, 2) == "[:") {
      const std::size_t close = p.find(":]", i + 2);
      i = close == std::string_view::npos ? i + 1 : close + 2;
    } else {
      ++i;
    }
  }
  return i + 1;
}

// The deepest nesting of groups, outside classes and \Q...\E quotes.
std::size_t group_depth(std::string_view p) {
  std::size_t depth = 0;
  std::size_t deepest = 0;
  std::size_t i = 0;
  while (i < p.size()) {
    if (p.substr(i, 2) == "\\Q") {
      const std::size_t end = p.find("\\E", i + 2);
      i = end == std::string_view::npos ? p.size() : end + 2;
    } else if (p[i] == '\\') {
      i += 2;
    } else if (p[i] == '[') {
      i = skip_class(p, i);
    } else {
      if (p[i] == '(') deepest = std::max(deepest, ++depth);
      if (p[i] == ')' && depth != 0) --depth;
      ++i;
    }
  }
  return deepest;
}

// A bound on the nodes of RE2's parse: each takes a token of its own (a byte other than a
// letter or digit, or a run of those) or wraps one (a run split before a repetition, the
// concatenation of a group or a branch).
std::size_t node_bound(std::string_view p) {
  const auto plain = [](unsigned char c) {
    return c >= 0x80 || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
  };
  std::size_t tokens = 0;
  for (std::size_t i = 0; i < p.size(); ++i) {
    const auto c = static_cast<unsigned char>(p[i]);
    tokens += !plain(c) || i == 0 || !plain(static_cast<unsigned char>(p[i - 1]));
  }
  return 3 * tokens + 1;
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
  if (group_depth(wrapped) > kMaxNesting) {
    return model::invalid_model("invalid regex pattern: nesting too deep");
  }
  if (node_bound(wrapped) > kMaxNodes) {
    return model::invalid_model("invalid regex pattern: pattern too large");
  }
  auto re =
      std::make_unique<RE2>(re2::StringPiece(wrapped.data(), wrapped.size()), regex_options());
  if (!re->ok()) return model::invalid_model(fmt::format("invalid regex pattern: {}", re->error()));
  return FullMatchRegex(std::shared_ptr<const RE2>(std::move(re)));
}

}  // namespace quorvane::engine::transform
