/*
 * Checks how engine errors render as text and how ByteReader and ByteWriter handle big-endian
 * data. The error cases map each EngineErrorKind, with its two numbers and optional detail, to its
 * message. The reader cases check reads at the end of input, where the reported offset is where
 * the failed item starts and the reader does not move. The writer cases check byte order, patching
 * of earlier bytes and growth past the initial room.
 */
#include <gtest/gtest.h>

#include "engine/base/bytes.hpp"
#include "engine/base/error.hpp"

using namespace quorvane::engine;

namespace {

// Pairs an error kind with the exact string its text() must return.
struct KindCase {
  EngineErrorKind kind;
  const char* text;
};

TEST(EngineError, KindTexts) {
  using K = EngineErrorKind;
  // Magic numbers print as eight zero-padded lowercase hex digits, so 0x1 becomes 0x00000001;
  // opcodes print as two hex digits, so 10 becomes 0x0a.
  const KindCase cases[] = {
      {{K::UnexpectedEnd, 4, 2, {}}, "unexpected end of input (needed 4 bytes, 2 remaining)"},
      {{K::InvalidMagic, 0xCAFEBABF, 0xCAFEBABE, {}},
       "invalid magic number 0xcafebabf, requires 0xcafebabe"},
      {{K::InvalidMagic, 0x1, 0xCAFEBABE, {}},
       "invalid magic number 0x00000001, requires 0xcafebabe"},
      {{K::InvalidVersion, 70, 0, {}}, "invalid class file version 70/0"},
      {{K::InvalidConstantPoolTag, 2, 0, {}}, "invalid constant-pool tag 2"},
      {{K::InvalidConstantPoolSlot, 65535, 0, {}}, "invalid constant-pool slot 65535"},
      {{K::GapSlotNotEmpty, 7, 0, {}},
       "constant-pool slot 7 must be empty after a long/double entry"},
      {{K::MissingGapSlot, 0, 0, {}},
       "constant pool is missing the trailing gap slot for a long/double entry"},
      {{K::InvalidOpcode, 10, 0, {}}, "invalid opcode 0x0a"},
      {{K::InvalidWideOpcode, 0xba, 0, {}}, "invalid wide opcode 0xba"},
      {{K::InvalidArrayType, 12, 0, {}}, "invalid array type tag 12"},
      {{K::InvalidModifiedUtf8, 0, 0, "truncated two-byte sequence"},
       "invalid modified UTF-8: truncated two-byte sequence"},
      {{K::InvalidDescriptor, 0, 0, "x"}, "invalid descriptor: x"},
      {{K::InvalidSignature, 0, 0, "x"}, "invalid signature: x"},
      {{K::InvalidAttribute, 0, 0, "x"}, "invalid attribute: x"},
      {{K::InvalidSymbolicModel, 0, 0, "x"}, "invalid symbolic model: x"},
      {{K::WriterInvariant, 0, 0, "x"}, "writer invariant failed: x"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.kind.text(), c.text);
  // A full EngineError appends " at byte offset N" to its kind's text.
  EXPECT_EQ((EngineError{{K::InvalidVersion, 70, 0, {}}, 4}).text(),
            "invalid class file version 70/0 at byte offset 4");
}

TEST(ByteReader, ReadsBigEndianAndViews) {
  const std::uint8_t data[] = {0x12, 0x34, 0xCA, 0xFE, 0xBA, 0xBE, 0xFF};
  ByteReader r{Bytes(data)};
  EXPECT_EQ(*r.read_u2(), 0x1234);
  EXPECT_EQ(*r.read_u4(), 0xCAFEBABEu);
  // 0xFF read as a signed byte is -1, and a zero-length read at the end still succeeds.
  EXPECT_EQ(*r.read_i1(), -1);
  auto empty = r.read_bytes(0);
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->empty());
  EXPECT_EQ(r.position(), 7u);
}

// Reads 1, 2 or 4 bytes and widens the value to 32 bits; QV_TRY returns a failed read's error at
// once.
Result<std::uint32_t> read_width(ByteReader& r, std::size_t width) {
  if (width == 1) return QV_TRY(r.read_u1());
  if (width == 2) return QV_TRY(r.read_u2());
  return r.read_u4();
}

TEST(ByteReader, ShortReadsReportWhereTheItemBeginsAndDoNotMove) {
  struct Case {
    std::size_t size, skip, width, offset, remaining;
  };
  // Case {5,2,4,2,3}: five bytes with two skipped, so asking for four fails with "needed 4, 3
  // remaining" at offset 2, and the position stays 2.
  const Case cases[] = {
      {0, 0, 1, 0, 0}, {2, 0, 4, 0, 2}, {3, 3, 1, 3, 0}, {5, 2, 4, 2, 3}, {5, 4, 2, 4, 1}};
  for (const auto& c : cases) {
    std::vector<std::uint8_t> data(c.size, 0);
    ByteReader r{Bytes(data)};
    ASSERT_TRUE(r.read_bytes(c.skip).has_value());
    Result<std::uint32_t> got = read_width(r, c.width);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().kind.code, EngineErrorKind::UnexpectedEnd);
    EXPECT_EQ(got.error().kind.first, c.width);
    EXPECT_EQ(got.error().kind.second, c.remaining);
    EXPECT_EQ(got.error().offset, c.offset);
    EXPECT_EQ(r.position(), c.skip);
  }
  ByteReader r{Bytes()};
  EXPECT_EQ(r.read_u1().error().kind.text(),
            "unexpected end of input (needed 1 bytes, 0 remaining)");
}

Result<int> sum_two(ByteReader& r) {
  auto a = QV_TRY(r.read_u1());
  auto b = QV_TRY(r.read_u1());
  return a + b;
}

TEST(ByteReader, TryPropagatesTheFirstError) {
  const std::uint8_t data[] = {1};
  ByteReader r{Bytes(data)};
  auto s = sum_two(r);
  ASSERT_FALSE(s.has_value());
  // The first read takes the only byte, so the second fails at offset 1 and sum_two returns that
  // error.
  EXPECT_EQ(s.error().offset, 1u);
}

TEST(ByteWriter, WritesBigEndian) {
  ByteWriter w;
  w.write_u1(0x01);
  w.write_u2(0x1234);
  w.write_u4(0xCAFEBABE);
  const std::uint8_t tail[] = {9, 8};
  w.write_bytes(tail);
  // Overwrites the u4 written at offset 3, after the u1 and u2, without changing the size.
  w.patch_u4(3, 0x01020304);
  EXPECT_EQ(w.bytes(), (ByteVector{0x01, 0x12, 0x34, 0x01, 0x02, 0x03, 0x04, 9, 8}));
}

TEST(ByteWriter, ShowsOnlyWhatWasWrittenWhileItsRoomGrows) {
  ByteWriter w(2);
  w.write_u2(0x0102);
  EXPECT_EQ(w.bytes(), (ByteVector{1, 2}));
  // Past the capacity, and after bytes() has been looked at.
  std::uint8_t* p = w.append(3);
  p[0] = 3;
  p[1] = 4;
  p[2] = 5;
  w.write_u1(6);
  EXPECT_EQ(w.size(), 6u);
  EXPECT_EQ(w.bytes(), (ByteVector{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(std::move(w).take(), (ByteVector{1, 2, 3, 4, 5, 6}));
}

}  // namespace
