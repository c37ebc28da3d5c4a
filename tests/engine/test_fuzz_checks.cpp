// The fuzz targets' checks (tests/support/checks.hpp) on the inputs where the engine's output
// may differ from its input by design: the checks must let these pass, or every fuzz run would
// stop on them. Inputs the fuzzers find join these tables.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/reader.hpp"
#include "engine/writer.hpp"
#include "tests/support/checks.hpp"
#include "tests/engine/support/class_builder.hpp"

using namespace quorvane::engine;
using quorvane::test::check_class_round_trip;
using quorvane::test::check_instructions;
using quorvane::test::check_modified_utf8;
using quorvane::test::ByteBuilder;
using quorvane::test::ClassBuilder;
using quorvane::test::code_payload;

namespace {

// A tableswitch at offset 0 over the single key 0, its three padding bytes set.
constexpr std::initializer_list<std::uint8_t> kPaddedSwitch = {
    0xAA, 0xFF, 0xFF, 0xFF, 0, 0, 0, 20, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 20, 0xB1};

std::vector<std::uint8_t> class_with_padded_switch() {
  ClassBuilder c;
  const std::uint16_t code = c.utf8("Code");
  c.method_raw(ByteBuilder().u2(1).attribute(code, code_payload(kPaddedSwitch)));
  return c.build();
}

TEST(FuzzChecks, PassTheDifferencesTheWriterIsAllowed) {
  {
    // A long in the last pool slot reads, but has no gap slot to be written with.
    ClassBuilder c;
    c.utf8("x");
    c.entry(ByteBuilder{5}.u4(0).u4(1));
    auto bytes = c.build();
    bytes[9] -= 1;  // the pool count ends at the long
    const auto tree = read_class(bytes);
    ASSERT_TRUE(tree) << tree.error().text();
    ASSERT_EQ(write_class(*tree).error().kind.code, EngineErrorKind::MissingGapSlot);
    EXPECT_EQ(check_class_round_trip(bytes), "");
  }
  {
    // Switch padding comes back as zeros.
    const auto bytes = class_with_padded_switch();
    const auto written = write_class(*read_class(bytes));
    ASSERT_TRUE(written);
    ASSERT_NE(*written, bytes);
    EXPECT_EQ(check_class_round_trip(bytes), "");
    EXPECT_EQ(check_instructions(kPaddedSwitch), "");
  }
  {
    // Bytes after the class are not written.
    auto bytes = class_with_padded_switch();
    bytes.insert(bytes.end(), {1, 2, 3});
    EXPECT_EQ(check_class_round_trip(bytes), "");
  }
}

TEST(FuzzChecks, PassTextsThatAreNotPlainUtf8) {
  // As modified UTF-8: NUL, a surrogate pair. As UTF-8 text for the encoder: a lone byte of
  // 0xFF, a surrogate in three-byte form, a four-byte form past U+10FFFF, each a U+FFFD.
  for (std::string_view bytes :
       {"\xC0\x80", "\xED\xA0\x80\xED\xB0\x80", "a\xFF", "\xED\xA0\x80", "\xF4\x90\x80\x80"}) {
    const Bytes input(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    EXPECT_EQ(check_modified_utf8(input), "") << testing::PrintToString(bytes);
  }
}

}  // namespace
