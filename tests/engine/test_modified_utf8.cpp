/*
 * Checks the three modified UTF-8 decoders and the encoder against byte tables. The strict decoder
 * yields either text or an error carrying the InvalidModifiedUtf8 kind, a message and a byte
 * offset. The lenient one turns each lone surrogate into U+FFFD. The generalized one keeps each
 * lone surrogate as its own three-byte sequence, so its output encodes back to the input. All
 * three refuse the malformed bytes shown, is_modified_utf8_lenient must agree with the lenient
 * decoder on every input, and encoding writes NUL as two bytes and characters past U+FFFF as
 * surrogate pairs.
 */
#include <gtest/gtest.h>

#include <optional>

#include "engine/base/modified_utf8.hpp"

using namespace quorvane::engine;

namespace {

struct DecodeCase {
  ByteVector in;
  std::optional<std::string> text;  // expected text, or nullopt when decoding fails
  const char* message;              // expected message on failure
  // Byte offset the error must report; cases that decode set it to 0 and it is not checked for
  // them.
  std::size_t offset;
};

// Shorthand for the expected text of a case that must fail.
constexpr auto kNone = std::nullopt;

TEST(ModifiedUtf8, DecodeTable) {
  // Walk errors report the offset where the walk stopped, such as 1 for {0x41, 0x00}. A lone
  // surrogate is found only after the whole input is walked, so those cases report the input
  // length: 3, 4 and 5. A stray 0x80 in lead position gets the same message as a four-byte lead
  // byte.
  const DecodeCase cases[] = {
      {{}, "", nullptr, 0},
      {{0x41, 0x42}, "AB", nullptr, 0},
      {{0xC0, 0x80}, std::string(1, '\0'), nullptr, 0},
      {{0xC2, 0x80}, "\u0080", nullptr, 0},
      {{0xE0, 0xA0, 0x80}, "\u0800", nullptr, 0},
      {{0xED, 0xA0, 0x80, 0xED, 0xB0, 0x80}, "\U00010000", nullptr, 0},
      {{0x00}, kNone, "NUL must use the modified UTF-8 two-byte form", 0},
      {{0x41, 0x00}, kNone, "NUL must use the modified UTF-8 two-byte form", 1},
      {{0xC1, 0xBF}, kNone, "overlong two-byte sequence", 0},
      {{0xE0, 0x9F, 0xBF}, kNone, "overlong three-byte sequence", 0},
      {{0xC3, 0x41}, kNone, "invalid continuation byte", 1},
      {{0xE2, 0x41, 0x80}, kNone, "invalid continuation byte", 0},
      {{0xE2, 0x80, 0x41}, kNone, "invalid continuation byte", 0},
      {{0x41, 0xC3}, kNone, "truncated two-byte sequence", 1},
      {{0xE2, 0x80}, kNone, "truncated three-byte sequence", 0},
      {{0xF0, 0x9F, 0x98, 0x80}, kNone, "modified UTF-8 does not permit four-byte sequences", 0},
      {{0x80}, kNone, "modified UTF-8 does not permit four-byte sequences", 0},
      {{0xED, 0xA0, 0x80},
       kNone,
       "invalid UTF-16 surrogate sequence: invalid utf-16: lone surrogate found",
       3},
      {{0xED, 0xB0, 0x80, 0x41},
       kNone,
       "invalid UTF-16 surrogate sequence: invalid utf-16: lone surrogate found",
       4},
      {{0xED, 0xA0, 0x80, 0x41, 0x42},
       kNone,
       "invalid UTF-16 surrogate sequence: invalid utf-16: lone surrogate found",
       5},
      // a walk error after a lone surrogate wins over the surrogate check
      {{0xED, 0xA0, 0x80, 0x00}, kNone, "NUL must use the modified UTF-8 two-byte form", 3},
  };
  for (const auto& c : cases) {
    // The check that builds no text accepts exactly what the lenient decoder does.
    EXPECT_EQ(is_modified_utf8_lenient(c.in), decode_modified_utf8_lenient(c.in).has_value())
        << testing::PrintToString(c.in);
    auto got = decode_modified_utf8(c.in);
    if (c.text) {
      // On an unexpected failure the error text is printed, and ASSERT ends the test so *got is
      // never read from an error.
      ASSERT_TRUE(got.has_value()) << got.error().text();
      EXPECT_EQ(*got, *c.text);
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().kind.code, EngineErrorKind::InvalidModifiedUtf8);
      EXPECT_EQ(got.error().kind.message, c.message);
      EXPECT_EQ(got.error().offset, c.offset);
    }
  }
}

// The lenient form shows each lone surrogate as U+FFFD where it stood and still refuses what
// is not modified UTF-8.
TEST(ModifiedUtf8, LenientDecodeReplacesLoneSurrogates) {
  // In the fourth case a high surrogate is followed by a high and a low one: the first is lone and
  // becomes U+FFFD, while the next two still pair into U+10000. The last case has a NUL after a
  // lone surrogate and fails just as in the strict decoder.
  const std::pair<ByteVector, std::optional<std::string>> cases[] = {
      {{0xED, 0xA0, 0x80}, "\uFFFD"},
      {{0xED, 0xB0, 0x80, 0x41}, "\uFFFDA"},
      {{0xED, 0xA0, 0x80, 0x41, 0x42}, "\uFFFDAB"},
      {{0xED, 0xA0, 0x80, 0xED, 0xA0, 0x80, 0xED, 0xB0, 0x80}, "\uFFFD\U00010000"},
      {{0x41, 0xED, 0xA0, 0x80, 0xC3, 0xA9}, "A\uFFFD\u00E9"},
      {{0xED, 0xA0, 0x80, 0xED, 0xB0, 0x80}, "\U00010000"},
      {{0xED, 0xA0, 0x80, 0x00}, kNone},
  };
  for (const auto& [in, text] : cases) {
    const auto got = decode_modified_utf8_lenient(in);
    EXPECT_EQ(got ? std::optional(*got) : std::nullopt, text) << testing::PrintToString(in);
    EXPECT_EQ(is_modified_utf8_lenient(in), text.has_value()) << testing::PrintToString(in);
  }
}

// The model's form keeps each lone surrogate as its own three-byte sequence, pairs what pairs,
// encodes back to the input, and still refuses what is not modified UTF-8 as the strict form
// does.
TEST(ModifiedUtf8, GeneralizedDecodeKeepsLoneSurrogates) {
  // Expected texts hold lone surrogates as raw three-byte sequences, so they are not valid UTF-8.
  // A low surrogate before a high one counts as two lone units, and the pair in the third case
  // becomes U+10FFFF as one four-byte character.
  const std::pair<ByteVector, std::string> kept[] = {
      {{0xED, 0xA0, 0x80}, "\xED\xA0\x80"},
      {{0x61, 0xED, 0xB0, 0x80, 0x62},
       "a\xED\xB0\x80"
       "b"},
      {{0xED, 0xAF, 0xBF, 0xED, 0xBF, 0xBF}, "\U0010FFFF"},
      {{0x65, 0xED, 0xA0, 0xBD}, "e\xED\xA0\xBD"},
      {{0xED, 0xB0, 0x80, 0xED, 0xA0, 0x80}, "\xED\xB0\x80\xED\xA0\x80"},
      {{0xED, 0xA0, 0x80, 0xED, 0xA0, 0x80, 0xED, 0xB0, 0x80}, "\xED\xA0\x80\U00010000"},
      {{0xC0, 0x80, 0xED, 0xA0, 0x80}, std::string("\0\xED\xA0\x80", 4)},
  };
  for (const auto& [in, text] : kept) {
    const auto got = decode_modified_utf8_generalized(in);
    ASSERT_TRUE(got) << got.error().text();
    EXPECT_EQ(*got, text) << testing::PrintToString(in);
    // Encoding each decoded text must give back the exact input bytes, lone surrogates included.
    EXPECT_EQ(encode_modified_utf8(*got), in);
  }
  const ByteVector refused[] = {{0xED, 0xA0}, {0xED, 0xA0, 0x80, 0x00}, {0xF0, 0x9F, 0x98, 0x80}};
  for (const ByteVector& in : refused) {
    const auto got = decode_modified_utf8_generalized(in);
    ASSERT_FALSE(got) << testing::PrintToString(in);
    // Each refusal must carry the same error as the strict decoder's: kind, message and offset.
    EXPECT_EQ(got.error(), decode_modified_utf8(in).error());
  }
}

TEST(ModifiedUtf8, EncodeTable) {
  EXPECT_EQ(encode_modified_utf8(""), ByteVector{});
  EXPECT_EQ(encode_modified_utf8(std::string_view("\0", 1)), (ByteVector{0xC0, 0x80}));
  EXPECT_EQ(encode_modified_utf8("\U0001F600"), (ByteVector{0xED, 0xA0, 0xBD, 0xED, 0xB8, 0x80}));
  EXPECT_EQ(encode_modified_utf8("a\u00e9\u20ac"),
            (ByteVector{0x61, 0xC3, 0xA9, 0xE2, 0x82, 0xAC}));
  // A surrogate's own sequence is that unit; two that pair are the pair's bytes.
  EXPECT_EQ(encode_modified_utf8("\xED\xB0\x80"), (ByteVector{0xED, 0xB0, 0x80}));
  EXPECT_EQ(encode_modified_utf8("\xED\xA0\x80\xED\xB0\x80"), encode_modified_utf8("\U00010000"));
  // Bytes that are not UTF-8, here an overlong form and 0xFF, are not copied; each stretch is
  // written as the same three-byte replacement sequence.
  EXPECT_EQ(encode_modified_utf8("\xE0\x80\x80\xFF"),
            (ByteVector{0xEF, 0xBF, 0xBD, 0xEF, 0xBF, 0xBD}));
}

TEST(ModifiedUtf8, RoundTripsEveryPlane) {
  std::string text;
  // Writes each code point as standard UTF-8 by hand: U+07FF gives 0xDF 0xBF and U+10000 gives
  // 0xF0 0x90 0x80 0x80. The encoder thus sees NUL, both edges of each sequence length and the
  // highest code point.
  for (char32_t c : {U'\0', U'A', U'\u07ff', U'\u0800', U'\uffff', U'\U00010000', U'\U0010ffff'}) {
    if (c < 0x80)
      text.push_back(static_cast<char>(c));
    else if (c < 0x800) {
      text.push_back(static_cast<char>(0xC0 | (c >> 6)));
      text.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      text.push_back(static_cast<char>(0xE0 | (c >> 12)));
      text.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      text.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      text.push_back(static_cast<char>(0xF0 | (c >> 18)));
      text.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      text.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      text.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  auto bytes = encode_modified_utf8(text);
  // No zero byte may appear, because NUL, the first code point written, is encoded as two bytes.
  for (auto b : bytes) EXPECT_NE(b, 0);
  auto back = decode_modified_utf8(bytes);
  ASSERT_TRUE(back.has_value());
  // Decoding must rebuild the four-byte forms from the surrogate pairs the encoder wrote.
  EXPECT_EQ(*back, text);
}

}  // namespace
