/*
 * Converts between the JVM's modified UTF-8 and UTF-8 text. One templated decoder walks the bytes,
 * checks each one-, two- or three-byte sequence and passes its 16-bit unit through a step that
 * pairs surrogates. The three public decoders differ only in what a lone surrogate becomes, and
 * the validity check runs the same decoder into a text that keeps nothing. The encoder reads UTF-8
 * leniently, writes NUL as C0 80 and splits characters above U+FFFF into two three-byte surrogate
 * units.
 */
#include "engine/base/modified_utf8.hpp"

namespace quorvane::engine {
namespace {

Failure bad(std::size_t offset, const char* message) {
  return fail_message(EngineErrorKind::InvalidModifiedUtf8, offset, message);
}

// A text that keeps nothing: decoding into it only checks the bytes.
struct NoText {
  void push_back(char) {}
  void append(const char*, std::size_t) {}
  void reserve(std::size_t) {}
};

// Plain UTF-8 encoding. A lone surrogate kept in Keep mode takes the three-byte branch, so U+D800
// becomes ED A0 80, its generalized UTF-8 form.
template <class Text>
void put_utf8(Text& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

bool is_continuation(std::uint8_t b) {
  return (b & 0xC0) == 0x80;
}

// Writes one UTF-16 unit as three bytes whatever its value; callers pass only units from 0x800 up.
void put_unit3(ByteVector& out, char32_t u) {
  out.push_back(static_cast<std::uint8_t>(0xE0 | (u >> 12)));
  out.push_back(static_cast<std::uint8_t>(0x80 | ((u >> 6) & 0x3F)));
  out.push_back(static_cast<std::uint8_t>(0x80 | (u & 0x3F)));
}

// What becomes of a surrogate that pairs with nothing.
enum class LoneSurrogate : std::uint8_t { Refuse, Replace, Keep };

// One pass that pairs surrogates as it goes. A refused lone surrogate is remembered rather than
// reported at once, since any walk error later in the input takes precedence over it.
template <class Text>
Result<Text> decode(Bytes in, LoneSurrogate mode) {
  const std::size_t n = in.size();
  Text out;
  char32_t pending_high = 0;  // a high surrogate waiting for its low half
  bool refused = false;
  // Refuse and Replace both write U+FFFD, but only Refuse marks the input as failed, so Refuse
  // never returns that text.
  auto lone = [&](char32_t u) {
    if (mode == LoneSurrogate::Refuse) refused = true;
    put_utf8(out, mode == LoneSurrogate::Keep ? u : 0xFFFD);
  };
  // A second high surrogate in a row leaves the first one lone. A low half after a high one makes
  // one character: D83D then DE00 gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600.
  auto emit_unit = [&](char32_t u) {
    if (u >= 0xD800 && u <= 0xDBFF) {
      if (pending_high) lone(pending_high);
      pending_high = u;
      return;
    }
    if (u >= 0xDC00 && u <= 0xDFFF) {
      if (!pending_high) {
        lone(u);
        return;
      }
      put_utf8(out, 0x10000 + ((pending_high - 0xD800) << 10) + (u - 0xDC00));
      pending_high = 0;
      return;
    }
    if (pending_high) {
      lone(pending_high);
      pending_high = 0;
    }
    put_utf8(out, u);
  };

  // Most texts are plain ASCII (bytes 1 to 0x7F): copy that prefix in one go.
  std::size_t i = 0;
  while (i < n && static_cast<std::uint8_t>(in[i] - 1u) < 0x7Fu) ++i;
  // With no byte outside 0x01..0x7F, the text is the input unchanged.
  if (i == n) {
    out.append(reinterpret_cast<const char*>(in.data()), n);
    return out;
  }
  // The output is never longer than the input: a six-byte pair becomes four bytes, and C0 80
  // becomes one byte.
  out.reserve(n);
  out.append(reinterpret_cast<const char*>(in.data()), i);
  while (i < n) {
    const std::uint8_t x = in[i];
    if (x >= 0x01 && x <= 0x7F) {
      // A waiting high surrogate must be flushed as lone before this byte, so the byte goes
      // through emit_unit.
      if (pending_high)
        emit_unit(x);
      else
        out.push_back(static_cast<char>(x));
      ++i;
    } else if (x == 0x00) {
      // A raw zero byte is refused; only C0 80 stands for NUL.
      return bad(i, "NUL must use the modified UTF-8 two-byte form");
    } else if (x >= 0xC0 && x <= 0xDF) {
      if (i + 1 >= n) return bad(i, "truncated two-byte sequence");
      const std::uint8_t y = in[i + 1];
      if (!is_continuation(y)) return bad(i + 1, "invalid continuation byte");
      const char32_t u = (char32_t{x & 0x1Fu} << 6) | (y & 0x3Fu);
      // Leads C0 and C1 are allowed only for C0 80. C1 81 decodes to 0x41, which the one-byte form
      // covers, so it is refused.
      if (x <= 0xC1 && u != 0) return bad(i, "overlong two-byte sequence");
      emit_unit(u);
      i += 2;
    } else if (x >= 0xE0 && x <= 0xEF) {
      if (i + 2 >= n) return bad(i, "truncated three-byte sequence");
      const std::uint8_t y = in[i + 1], z = in[i + 2];
      if (!is_continuation(y) || !is_continuation(z)) return bad(i, "invalid continuation byte");
      const char32_t u = (char32_t{x & 0x0Fu} << 12) | (char32_t{y & 0x3Fu} << 6) | (z & 0x3Fu);
      if (u < 0x800) return bad(i, "overlong three-byte sequence");
      emit_unit(u);
      i += 3;
    } else {
      // Every other lead byte is refused here, including a stray continuation byte 80..BF.
      return bad(i, "modified UTF-8 does not permit four-byte sequences");
    }
  }
  // A high surrogate at the very end has no low half.
  if (pending_high) lone(pending_high);
  // This error's offset is the input length, not the position of the surrogate.
  if (refused) {
    return bad(n, "invalid UTF-16 surrogate sequence: invalid utf-16: lone surrogate found");
  }
  return out;
}

}  // namespace

Result<std::string> decode_modified_utf8(Bytes in) {
  return decode<std::string>(in, LoneSurrogate::Refuse);
}

Result<std::string> decode_modified_utf8_lenient(Bytes in) {
  return decode<std::string>(in, LoneSurrogate::Replace);
}

// Replace mode never fails on a surrogate, so only byte errors decide the answer, and NoText
// allocates nothing.
bool is_modified_utf8_lenient(Bytes in) {
  return decode<NoText>(in, LoneSurrogate::Replace).has_value();
}

Result<std::string> decode_modified_utf8_generalized(Bytes in) {
  return decode<std::string>(in, LoneSurrogate::Keep);
}

void append_modified_utf8(ByteVector& out, std::string_view text) {
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    const auto b0 = static_cast<std::uint8_t>(text[i]);
    char32_t c = 0xFFFD;
    std::size_t len = 1;
    if (b0 < 0x80) {
      c = b0;
    } else if (b0 >= 0xC2 && b0 <= 0xDF && i + 1 < n && is_continuation(text[i + 1])) {
      c = (char32_t{b0 & 0x1Fu} << 6) | (static_cast<std::uint8_t>(text[i + 1]) & 0x3Fu);
      len = 2;
    } else if (b0 >= 0xE0 && b0 <= 0xEF && i + 2 < n && is_continuation(text[i + 1]) &&
               is_continuation(text[i + 2])) {
      c = (char32_t{b0 & 0x0Fu} << 12) |
          (char32_t{static_cast<std::uint8_t>(text[i + 1]) & 0x3Fu} << 6) |
          (static_cast<std::uint8_t>(text[i + 2]) & 0x3Fu);
      len = 3;
      // An overlong three-byte form still consumes all three bytes, as one U+FFFD.
      if (c < 0x800) c = 0xFFFD;
    } else if (b0 >= 0xF0 && b0 <= 0xF4 && i + 3 < n && is_continuation(text[i + 1]) &&
               is_continuation(text[i + 2]) && is_continuation(text[i + 3])) {
      c = (char32_t{b0 & 0x07u} << 18) |
          (char32_t{static_cast<std::uint8_t>(text[i + 1]) & 0x3Fu} << 12) |
          (char32_t{static_cast<std::uint8_t>(text[i + 2]) & 0x3Fu} << 6) |
          (static_cast<std::uint8_t>(text[i + 3]) & 0x3Fu);
      len = 4;
      // F4 may lead a value above 0x10FFFF, such as F4 90 80 80; that value becomes U+FFFD.
      if (c < 0x10000 || c > 0x10FFFF) c = 0xFFFD;
    }
    i += len;

    // NUL takes the two-byte form, so the output never holds a zero byte.
    if (c == 0) {
      out.push_back(0xC0);
      out.push_back(0x80);
    } else if (c < 0x80) {
      out.push_back(static_cast<std::uint8_t>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<std::uint8_t>(0xC0 | (c >> 6)));
      out.push_back(static_cast<std::uint8_t>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      put_unit3(out, c);
    } else {
      // U+1F600 splits into 0xD800 | (0xF600 >> 10) = D83D and 0xDC00 | 0x200 = DE00, each as
      // three bytes.
      put_unit3(out, 0xD800 | ((c - 0x10000) >> 10));
      put_unit3(out, 0xDC00 | (c & 0x3FF));
    }
  }
}

ByteVector encode_modified_utf8(std::string_view text) {
  ByteVector out;
  out.reserve(text.size());
  append_modified_utf8(out, text);
  return out;
}

}  // namespace quorvane::engine
