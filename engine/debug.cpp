#include "engine/debug.hpp"

#include <fmt/format.h>

#include "engine/small_bytes.hpp"

namespace quorvane::engine {

void debug_write(std::string& out, bool v) {
  out += v ? "true" : "false";
}
void debug_write(std::string& out, std::int64_t v) {
  fmt::format_to(std::back_inserter(out), "{}", v);
}
void debug_write(std::string& out, std::uint64_t v) {
  fmt::format_to(std::back_inserter(out), "{}", v);
}
void debug_write(std::string& out, const SmallBytes& bytes) {
  out += '[';
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // The separator goes only between elements, so an empty byte string prints as [].
    if (i != 0) out += ", ";
    debug_write(out, bytes[i]);
  }
  out += ']';
}
void debug_write_float(std::string& out, double v) {
  fmt::format_to(std::back_inserter(out), "{}", v);
}

namespace {

// Characters shown as \u{..}: C0 and C1 controls, DEL, the format characters (Cf), the
// separators other than the plain space (Zs, Zl, Zp) and the private-use planes.
bool needs_unicode_escape(char32_t c) {
  // Everything below the space, and DEL through the end of the C1 block.
  if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return true;
  if (c == 0xA0 || c == 0xAD || c == 0x1680 || (c >= 0x2000 && c <= 0x200F) ||
      (c >= 0x2028 && c <= 0x202F) || (c >= 0x205F && c <= 0x2064) ||
      (c >= 0x2066 && c <= 0x206F) || c == 0x3000 || c == 0xFEFF || (c >= 0xFFF9 && c <= 0xFFFB))
    return true;
  if ((c >= 0x600 && c <= 0x605) || c == 0x61C || c == 0x6DD || c == 0x70F || c == 0x890 ||
      c == 0x891 || c == 0x8E2 || c == 0x180E || c == 0x110BD || c == 0x110CD ||
      (c >= 0x13430 && c <= 0x1343F) || (c >= 0x1BCA0 && c <= 0x1BCA3) ||
      (c >= 0x1D173 && c <= 0x1D17A) || c == 0xE0001 || (c >= 0xE0020 && c <= 0xE007F))
    return true;
  if ((c >= 0xE000 && c <= 0xF8FF) || c >= 0xF0000) return true;
  return false;
}

// Decodes one UTF-8 character at s[i]; a malformed byte reads as U+FFFD of length 1.
char32_t next_char(std::string_view s, std::size_t& i) {
  // The caller must ensure i < s.size(). The lambdas read relative to i before it is advanced.
  const auto b0 = static_cast<std::uint8_t>(s[i]);
  auto cont = [&](std::size_t k) {
    return i + k < s.size() && (static_cast<std::uint8_t>(s[i + k]) & 0xC0) == 0x80;
  };
  auto byte = [&](std::size_t k) { return char32_t{static_cast<std::uint8_t>(s[i + k]) & 0x3Fu}; };
  char32_t c;
  if (b0 < 0x80) {
    i += 1;
    return b0;
  }
  // A lower bound of 0xC2 rejects the overlong two-byte forms, which would encode values below
  // 0x80.
  if (b0 >= 0xC2 && b0 <= 0xDF && cont(1)) {
    c = (char32_t{b0 & 0x1Fu} << 6) | byte(1);
    i += 2;
    return c;
  }
  if (b0 >= 0xE0 && b0 <= 0xEF && cont(1) && cont(2)) {
    c = (char32_t{b0 & 0x0Fu} << 12) | (byte(1) << 6) | byte(2);
    // Rejects overlong three-byte forms. For example, E0 80 80 decodes to 0 and falls through to
    // U+FFFD.
    if (c >= 0x800) {
      i += 3;
      return c;
    }
  } else if (b0 >= 0xF0 && b0 <= 0xF4 && cont(1) && cont(2) && cont(3)) {
    c = (char32_t{b0 & 0x07u} << 18) | (byte(1) << 12) | (byte(2) << 6) | byte(3);
    // Rejects overlong forms and values past the Unicode range. For example, F4 90 80 80 decodes
    // to 0x110000 and falls through.
    if (c >= 0x10000 && c <= 0x10FFFF) {
      i += 4;
      return c;
    }
  }
  // Only one byte is consumed, so a truncated sequence such as E2 82 at the end of the text yields
  // two U+FFFD reads, one per byte.
  i += 1;
  return 0xFFFD;
}

}  // namespace

void debug_write(std::string& out, std::string_view v) {
  out += '"';
  std::size_t i = 0;
  while (i < v.size()) {
    // Remembered so that a character left unescaped is copied from its source bytes rather than
    // re-encoded.
    const std::size_t start = i;
    const char32_t c = next_char(v, i);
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
    if (needs_unicode_escape(c)) {
      fmt::format_to(std::back_inserter(out), "\\u{{{:x}}}", static_cast<std::uint32_t>(c));
    } else {
      // U+FFFD is not in the escape set, so a malformed byte is copied through raw rather than as
      // U+FFFD.
      out.append(v.substr(start, i - start));
    }
  }
  out += '"';
}

}  // namespace quorvane::engine
