#include "engine/base/quote.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <iterator>

namespace quorvane::engine {

namespace {

// A range holds both of its ends.
struct CodePointRange {
  char32_t low;
  char32_t high;
};

// Ascending, disjoint.
constexpr CodePointRange kEscaped[] = {
#include "engine/base/escape_table.inc"
};

// upper_bound finds the first range whose low end lies above c, so only the range before it can
// hold c.
bool needs_unicode_escape(char32_t c) {
  const auto* it = std::upper_bound(std::begin(kEscaped), std::end(kEscaped), c,
                                    [](char32_t v, const CodePointRange& r) { return v < r.low; });
  return it != std::begin(kEscaped) && c <= std::prev(it)->high;
}

// Decodes the character at text[i] and advances i; a malformed sequence reads as U+FFFD, one
// byte long, marked by `valid` false.
char32_t next_char(std::string_view text, std::size_t& i, bool& valid) {
  const auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(text[i + k]); };
  // The bound check means a sequence cut off at the end of the text is never read past.
  const auto cont = [&](std::size_t k) { return i + k < text.size() && (byte(k) & 0xC0) == 0x80; };
  const std::uint8_t b0 = byte(0);
  valid = true;
  if (b0 < 0x80) {
    i += 1;
    return b0;
  }
  std::size_t length = 0;
  char32_t c = 0;
  char32_t minimum = 0;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    length = 2, c = b0 & 0x1F, minimum = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    length = 3, c = b0 & 0x0F, minimum = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    length = 4, c = b0 & 0x07, minimum = 0x10000;
  }
  // Length stays 0 for leads C0, C1, F5..FF and for a stray continuation byte.
  bool ok = length != 0;
  for (std::size_t k = 1; ok && k < length; ++k) {
    ok = cont(k);
    if (ok) c = (c << 6) | (byte(k) & 0x3F);
  }
  // A surrogate's own sequence is a lone surrogate of a model text: the caller escapes it.
  if (ok && c >= minimum && c <= 0x10FFFF) {
    i += length;
    return c;
  }
  // An overlong, cut-off or out-of-range sequence, or a bad lead byte, consumes only its first
  // byte, so decoding picks up again at the next byte.
  valid = false;
  i += 1;
  return 0xFFFD;
}

}  // namespace

void write_quoted(std::string& out, std::string_view text) {
  out += '"';
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t start = i;
    bool valid = true;
    const char32_t c = next_char(text, i, valid);
    switch (c) {
      case '"':
        out += "\\\"";
        continue;
      case '\\':
        out += "\\\\";
        continue;
      case '\t':
        out += "\\t";
        continue;
      case '\r':
        out += "\\r";
        continue;
      case '\n':
        out += "\\n";
        continue;
      case 0:
        out += "\\0";
        continue;
      default:
        break;
    }
    const bool surrogate = c >= 0xD800 && c <= 0xDFFF;
    if (!valid || surrogate || needs_unicode_escape(c)) {
      fmt::format_to(std::back_inserter(out), "\\u{{{:x}}}", static_cast<std::uint32_t>(c));
    } else {
      // Copies the text's own bytes for the character instead of encoding it again.
      out.append(text.substr(start, i - start));
    }
  }
  out += '"';
}

std::string quoted(std::string_view text) {
  std::string out;
  write_quoted(out, text);
  return out;
}

}  // namespace quorvane::engine
