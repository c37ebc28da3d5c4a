// Text signatures such as "from_file($cls, path)": parsed at compile time into the callable's
// name and parameters, and laid out as the doc string "name(...)\n--\n\n" from which Python
// reads `__text_signature__`.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

#include "python/binding/fixed_string.hpp"

namespace quorvane::py::binding {

inline constexpr std::size_t max_parameters = 16;

struct Parameter {
  std::string_view name;
  bool required = true;       // no default value
  bool keyword_only = false;  // after a bare "*"
};

struct Signature {
  std::string_view name;  // the callable's own name
  std::array<Parameter, max_parameters> parameters{};
  std::size_t count = 0;
  std::size_t positional = 0;           // parameters that may be given by position
  std::size_t required_positional = 0;  // of those, the ones without a default
};

namespace detail {

// Not constexpr: reaching it stops compilation with this call in the message.
void malformed_text_signature(const char* why);

constexpr bool is_name_char(char c) {
  return c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

constexpr std::size_t skip_spaces(std::string_view text, std::size_t at) {
  while (at < text.size() && text[at] == ' ') ++at;
  return at;
}

constexpr std::size_t read_name(std::string_view text, std::size_t at) {
  while (at < text.size() && is_name_char(text[at])) ++at;
  return at;
}

// Skips a default value up to the next top-level ',' or ')', minding brackets and quotes.
constexpr std::size_t skip_default(std::string_view text, std::size_t at) {
  int depth = 0;
  char quote = 0;
  for (; at < text.size(); ++at) {
    char c = text[at];
    if (quote != 0) {
      if (c == '\\')
        ++at;
      else if (c == quote)
        quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '(' || c == '[' || c == '{') {
      ++depth;
    } else if (c == ')' || c == ']' || c == '}') {
      if (depth == 0) return at;
      --depth;
    } else if (c == ',' && depth == 0) {
      return at;
    }
  }
  return at;
}

}  // namespace detail

// Parses "name($self, a, b=1, *, c=None)". A leading "$self", "$cls", "$module" or "$type"
// entry names the receiver and is not a parameter. "/", "*args" and "**kwargs" are not
// supported.
consteval Signature parse_signature(std::string_view text) {
  using namespace detail;
  Signature sig;
  std::size_t at = read_name(text, 0);
  sig.name = text.substr(0, at);
  if (sig.name.empty() || at >= text.size() || text[at] != '(') {
    malformed_text_signature("a text signature starts with the callable's name and '('");
  }
  at = skip_spaces(text, at + 1);
  if (at < text.size() && text[at] == '$') {
    at = read_name(text, at + 1);
    at = skip_spaces(text, at);
    if (at < text.size() && text[at] == ',') at = skip_spaces(text, at + 1);
  }
  bool keyword_only = false;
  bool seen_default = false;
  while (at < text.size() && text[at] != ')') {
    if (text[at] == '*') {
      if (keyword_only || at + 1 >= text.size() || is_name_char(text[at + 1]) ||
          text[at + 1] == '*') {
        malformed_text_signature("only a bare '*' is supported");
      }
      keyword_only = true;
      at = skip_spaces(text, at + 1);
    } else {
      std::size_t end = read_name(text, at);
      if (end == at) malformed_text_signature("expected a parameter name");
      if (sig.count == max_parameters) malformed_text_signature("too many parameters");
      Parameter& p = sig.parameters[sig.count++];
      p.name = text.substr(at, end - at);
      p.keyword_only = keyword_only;
      at = skip_spaces(text, end);
      if (at < text.size() && text[at] == '=') {
        p.required = false;
        at = skip_default(text, at + 1);
      }
      if (!keyword_only) {
        if (p.required && seen_default) {
          malformed_text_signature("a parameter without default follows one with a default");
        }
        seen_default = seen_default || !p.required;
        ++sig.positional;
        if (p.required) ++sig.required_positional;
      }
    }
    if (at < text.size() && text[at] == ',')
      at = skip_spaces(text, at + 1);
    else if (at < text.size() && text[at] != ')')
      malformed_text_signature("expected ',' or ')'");
  }
  if (at + 1 != text.size()) malformed_text_signature("the text signature must end with ')'");
  return sig;
}

// The signature of Text, parsed once.
template <FixedString Text>
inline constexpr Signature signature_of = parse_signature(Text.view());

// The callable's name, NUL-terminated (for PyMethodDef::ml_name).
template <FixedString Text>
inline constexpr auto name_of = [] {
  std::array<char, sizeof(Text.data)> out{};
  std::string_view name = signature_of<Text>.name;
  for (std::size_t i = 0; i < name.size(); ++i) out[i] = name[i];
  return out;
}();

// The doc string "Text\n--\n\n" that carries the text signature.
template <FixedString Text>
inline constexpr auto doc_of = [] {
  constexpr std::string_view tail = "\n--\n\n";
  std::array<char, sizeof(Text.data) + tail.size()> out{};
  std::string_view text = Text.view();
  for (std::size_t i = 0; i < text.size(); ++i) out[i] = text[i];
  for (std::size_t i = 0; i < tail.size(); ++i) out[text.size() + i] = tail[i];
  return out;
}();

// The doc string "Text\n--\n\nDoc": the text signature, then the callable's own doc text.
template <FixedString Text, FixedString Doc>
inline constexpr auto doc_with = [] {
  constexpr auto head = doc_of<Text>;
  constexpr std::size_t head_size = sizeof(Text.data) - 1 + 5;
  std::array<char, head_size + sizeof(Doc.data)> out{};
  for (std::size_t i = 0; i < head_size; ++i) out[i] = head[i];
  std::string_view doc = Doc.view();
  for (std::size_t i = 0; i < doc.size(); ++i) out[head_size + i] = doc[i];
  return out;
}();

}  // namespace quorvane::py::binding
