// The class writer and the attribute writer on hand-built record trees: the exact bytes, the
// pool slot rules, recomputed lengths, switch padding and the frame-type checks.
#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "engine/classfile/reader.hpp"
#include "engine/classfile/writer.hpp"
#include "engine/raw/debug.hpp"

using namespace quorvane::engine;
using namespace quorvane::engine::raw;

namespace {

using Slot = std::optional<ConstantPoolEntry>;

// Keeps the low eight bits of each value, so -1 becomes 0xFF and characters and numbers can be
// mixed in one table.
ByteVector bytes(std::initializer_list<int> values) {
  ByteVector out;
  for (int v : values) out.push_back(static_cast<std::uint8_t>(v));
  return out;
}

ByteVector concat(std::initializer_list<ByteVector> parts) {
  ByteVector out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// A class with no members. Its this_class 7 need not exist in the pool, since the writer does not
// resolve indexes. The magic keeps its default, which kHeader shows to be 0xCAFEBABE, and minor 3
// and major 61 appear there as 0x0003 and 0x003D.
ClassFile empty_class(std::vector<Slot> pool = {std::nullopt}) {
  ClassFile c;
  c.minor_version = 3;
  c.major_version = 61;
  c.constant_pool = std::move(pool);
  c.access_flags = 0x0021;
  c.this_class = 7;
  c.super_class = 0;
  return c;
}

// The bytes after the header (magic, versions) and up to the end of the pool.
const ByteVector kHeader = bytes({0xCA, 0xFE, 0xBA, 0xBE, 0x00, 0x03, 0x00, 0x3D});
// flags 0x0021, this 7, super 0, no interfaces, fields, methods or attributes.
const ByteVector kEmptyBody = bytes({0x00, 0x21, 0x00, 0x07, 0x00, 0x00, 0, 0, 0, 0, 0, 0, 0, 0});

// Writes an attribute list, a two-byte count followed by each attribute, into a fresh writer;
// QV_TRY returns the first failure instead of bytes.
Result<ByteVector> write_list(const std::vector<AttributeInfo>& attributes) {
  ByteWriter w;
  QV_TRY(classfile::write_attributes(w, attributes));
  return std::move(w).take();
}

// A Code attribute with name index 9, max_stack 2 and max_locals 1. attribute_length and
// code_length hold wrong values, which the expected bytes show are replaced by computed ones.
AttributeInfo code_attribute(std::vector<Instruction> code, List<AttributeInfo> attributes = {}) {
  CodeAttribute a;
  a.attribute_name_index = Utf8Index(9);
  a.attribute_length = 12345;  // stale on purpose: never read
  a.code_length = 999;
  a.max_stack = 2;
  a.max_locals = 1;
  a.code = std::move(code);
  a.attributes = std::move(attributes);
  return AttributeInfo{std::move(a)};
}

// ---- constant pool ----

struct PoolCase {
  // A pool to write together with either its expected bytes or its expected error.
  const char* name;
  std::vector<Slot> pool;
  ByteVector written;                    // the count and entries, when accepted
  std::optional<EngineErrorKind> error;  // else
};

// A WriterInvariant error carries only text, with both numbers 0.
EngineErrorKind invariant(std::string text) {
  return EngineErrorKind{EngineErrorKind::WriterInvariant, 0, 0, std::move(text)};
}
// A coded error carries up to two numbers and no text.
EngineErrorKind numeric(EngineErrorKind::Code code, std::uint64_t first = 0,
                        std::uint64_t second = 0) {
  return EngineErrorKind{code, first, second, {}};
}

TEST(ClassWriter, PoolSlotRulesAndEntryEncoding) {
  const auto I = [](std::uint32_t v) { return Slot(cp::Integer{v}); };
  const Slot L = cp::Long{0x01020304, 0x05060708};
  const Slot E = std::nullopt;
  // The count written is the pool size including slot 0, so {E, L, E} gives 3. A Long or Double
  // takes two slots, and the second must be present and empty; every other slot after 0 must hold
  // an entry. In the every-kind pool, the Long at slot 4 and the Double at slot 6 each leave a
  // gap, giving 21 slots. Integer and Float bits are written big-endian as stored, and a
  // MethodHandle writes its kind byte, then its index.
  const std::vector<PoolCase> cases = {
      {"only slot 0", {E}, bytes({0, 1}), {}},
      {"long and its gap", {E, L, E}, bytes({0, 3, 5, 1, 2, 3, 4, 5, 6, 7, 8}), {}},
      {"no slot at all", {}, {}, invariant("constant pool must include slot 0")},
      {"slot 0 holds an entry", {I(1)}, {}, invariant("constant pool slot 0 must be empty")},
      {"entry in a gap slot", {E, L, I(1)}, {}, numeric(EngineErrorKind::GapSlotNotEmpty, 2)},
      {"long in the last slot", {E, L}, {}, numeric(EngineErrorKind::MissingGapSlot)},
      {"double in the last slot",
       {E, I(1), cp::Double{0, 0}},
       {},
       numeric(EngineErrorKind::MissingGapSlot)},
      {"empty ordinary slot",
       {E, I(1), E},
       {},
       invariant("constant pool slot 2 is unexpectedly empty")},
      {"empty slot after a gap",
       {E, L, E, E},
       {},
       invariant("constant pool slot 3 is unexpectedly empty")},
      // The first fault in slot order wins: the empty slot 1 before the bad gap of slot 3.
      {"first fault in slot order",
       {E, E, L, I(1)},
       {},
       invariant("constant pool slot 1 is unexpectedly empty")},
      {"every kind of entry",
       {E,
        cp::Utf8{{'h', 'i'}},
        I(0x80000000),
        cp::Float{0x7FC00001},
        cp::Long{1, 2},
        E,
        cp::Double{0xFFF00000, 3},
        E,
        cp::Class{1},
        cp::String{1},
        cp::Fieldref{8, 14},
        cp::Methodref{8, 14},
        cp::InterfaceMethodref{8, 14},
        cp::NameAndType{1, 1},
        cp::MethodHandle{0, 10},  // reference kinds outside 1..9 are written as stored
        cp::MethodHandle{10, 0xFFFF},
        cp::MethodType{1},
        cp::Dynamic{0, 14},
        cp::InvokeDynamic{3, 14},
        cp::Module{1},
        cp::Package{1}},
       // clang-format off
       bytes({0, 21,                                       // count
              1, 0, 2, 'h', 'i',                           // Utf8
              3, 0x80, 0, 0, 0,                            // Integer
              4, 0x7F, 0xC0, 0, 1,                         // Float
              5, 0, 0, 0, 1, 0, 0, 0, 2,                   // Long
              6, 0xFF, 0xF0, 0, 0, 0, 0, 0, 3,             // Double
              7, 0, 1, 8, 0, 1,                            // Class, String
              9, 0, 8, 0, 14, 10, 0, 8, 0, 14, 11, 0, 8, 0, 14, 12, 0, 1, 0, 1,
              15, 0, 0, 10, 15, 10, 0xFF, 0xFF,            // MethodHandles
              16, 0, 1, 17, 0, 0, 0, 14, 18, 0, 3, 0, 14,  // MethodType, Dynamic, InvokeDynamic
              19, 0, 1, 20, 0, 1}),                        // Module, Package
       // clang-format on
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto out = classfile::write_class(empty_class(c.pool));
    if (c.error) {
      ASSERT_FALSE(out);
      EXPECT_EQ(out.error().kind, *c.error);
      // Pool faults are reported at offset 0.
      EXPECT_EQ(out.error().offset, 0u);
    } else {
      ASSERT_TRUE(out) << out.error().text();
      // An accepted pool is expected between the fixed header and the body of the empty class.
      EXPECT_EQ(*out, concat({kHeader, c.written, kEmptyBody}));
    }
  }
}

TEST(ClassWriter, UtfEightBytesAreWrittenAsStored) {
  // Not re-encoded: a NUL in the modified form (C0 80) and a lone byte that is no UTF-8 at all.
  auto out = classfile::write_class(empty_class({std::nullopt, cp::Utf8{{0xC0, 0x80, 0xFF}}}));
  ASSERT_TRUE(out);
  // The Utf8 entry is its tag 1, the two-byte length 3 and the three bytes unchanged.
  EXPECT_EQ(*out, concat({kHeader, bytes({0, 2, 1, 0, 3, 0xC0, 0x80, 0xFF}), kEmptyBody}));
}

TEST(ClassWriter, MagicIsCheckedBeforeAnythingElse) {
  // The empty pool alone would fail the slot-0 invariant, yet the magic error is reported. It
  // carries the found and the required value, and its text prints both in lowercase hex.
  ClassFile c = empty_class({});  // the pool is broken too
  c.magic = 0xCAFEBABF;
  auto out = classfile::write_class(c);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().kind, numeric(EngineErrorKind::InvalidMagic, 0xCAFEBABF, 0xCAFEBABE));
  EXPECT_EQ(out.error().text(),
            "invalid magic number 0xcafebabf, requires 0xcafebabe at byte offset 0");
}

TEST(ClassWriter, WholeClassInFileOrder) {
  ClassFile c = empty_class({std::nullopt, cp::Utf8{{'A'}}, cp::Class{1}});
  c.super_class = 0;
  c.this_class = 0xBEEF;  // indexes are written unresolved
  c.interfaces = {2, 0x1234};
  // ConstantValue claims length 77, but 2 is written.
  FieldInfo f{0x0019, 1, 1, {AttributeInfo{ConstantValueAttribute{Utf8Index(1), 77, CpIndex(2)}}}};
  // Code length 13 is made up of 2 + 2 for stack and locals, 4 for code_length, 1 code byte, and 2
  // + 2 for the empty handler and attribute counts.
  MethodInfo m{0x0001, 1, 1, {code_attribute({insn::Simple{0xB1, 0}})}};
  c.fields = {f};
  c.methods = {m};
  // SourceFile claims length 0 and is written with length 2.
  c.attributes = {AttributeInfo{SourceFileAttribute{Utf8Index(1), 0, Utf8Index(1)}}};
  auto out = classfile::write_class(c);
  ASSERT_TRUE(out) << out.error().text();
  // clang-format off
  EXPECT_EQ(*out, concat({kHeader,
                          bytes({0, 3, 1, 0, 1, 'A', 7, 0, 1}),  // pool
                          bytes({0, 0x21, 0xBE, 0xEF, 0, 0}),    // flags, this, super
                          bytes({0, 2, 0, 2, 0x12, 0x34}),       // interfaces
                          bytes({0, 1, 0, 0x19, 0, 1, 0, 1,      // one field
                                 0, 1, 0, 1, 0, 0, 0, 2, 0, 2}),  // ConstantValue
                          bytes({0, 1, 0, 1, 0, 1, 0, 1,          // one method
                                 0, 1, 0, 9, 0, 0, 0, 13,         // Code, length 13
                                 0, 2, 0, 1, 0, 0, 0, 1, 0xB1,    // stack, locals, code
                                 0, 0, 0, 0}),                    // no handlers, no attributes
                          bytes({0, 1, 0, 1, 0, 0, 0, 2, 0, 1})}));  // SourceFile
  // clang-format on
}

TEST(ClassWriter, AttributeFailureOfALaterMemberEndsTheWrite) {
  ClassFile c = empty_class();
  const AttributeInfo good{SyntheticAttribute{Utf8Index(1), 0}};
  // A frame type of 64 is outside the range of a same frame. The failing attribute makes
  // write_class return that error and no bytes, both for the second attribute of the only field
  // and for a bad attribute in the second of two methods.
  const AttributeInfo bad{StackMapTableAttribute{Utf8Index(1), 0, {frame::Same{64}}}};
  c.fields = {FieldInfo{0, 1, 1, {good, bad}}};
  auto out = classfile::write_class(c);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().kind.message, "same_frame requires frame_type in 0..=63, got 64");

  c.fields.clear();
  c.methods = {MethodInfo{0, 1, 1, {good}}, MethodInfo{0, 1, 1, {good, bad}}};
  out = classfile::write_class(c);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().kind.message, "same_frame requires frame_type in 0..=63, got 64");
}

TEST(ClassWriter, EqualRecordsGiveEqualBytesAndTheInputIsUntouched) {
  ClassFile c = empty_class({std::nullopt, cp::Utf8{{'x'}}});
  c.methods = {MethodInfo{0, 1, 1, {code_attribute({insn::Simple{0xB1, 0}})}}};
  const ClassFile before = c;
  auto a = classfile::write_class(c);
  auto b = classfile::write_class(c);
  ASSERT_TRUE(a && b);
  // Two writes of the same record give the same bytes.
  EXPECT_EQ(*a, *b);
  EXPECT_EQ(c, before);  // the stale stored lengths stay as they were
}

// ---- attributes ----

TEST(AttributeWriter, LengthsAreRecomputedNeverRead) {
  // An empty list is just its zero count.
  EXPECT_EQ(*write_list({}), bytes({0, 0}));
  // Synthetic: its stored name index and length 0, whatever length it claims.
  EXPECT_EQ(*write_list({AttributeInfo{SyntheticAttribute{Utf8Index(12), 99}}}),
            bytes({0, 1, 0, 12, 0, 0, 0, 0}));
  // Unknown: name index and info as stored; its name text is not consulted.
  UnknownAttribute u{Utf8Index(4), 1, "RenamedSinceRead", {1, 2, 3}};
  // The written length 3 is the size of the info bytes, not a stored value.
  EXPECT_EQ(*write_list({AttributeInfo{u}}), bytes({0, 1, 0, 4, 0, 0, 0, 3, 1, 2, 3}));
  // Code: stale attribute_length and code_length, true values written.
  auto out = write_list({code_attribute({insn::Simple{0x03, 0}, insn::Simple{0xAC, 1}})});
  ASSERT_TRUE(out);
  EXPECT_EQ(*out, bytes({0, 1, 0, 9, 0, 0, 0, 14, 0, 2, 0, 1, 0, 0, 0, 2, 0x03, 0xAC, 0, 0, 0, 0}));
}

TEST(AttributeWriter, NestedListsAreWrittenRecursively) {
  // The outer Code holds a second Code attribute, which holds a LineNumberTable. The line table is
  // 6 + 6 = 12 bytes, so the inner length is 13 + 12 = 25. The outer length is 13 + 6 + 25 = 44,
  // since each level sums the full sizes of its children.
  const AttributeInfo lines{LineNumberTableAttribute{Utf8Index(3), 0, {{0, 7}}}};
  const AttributeInfo inner = code_attribute({insn::Simple{0xB1, 0}}, {lines});
  auto out = write_list({code_attribute({insn::Simple{0xB1, 0}}, {inner})});
  ASSERT_TRUE(out);
  const ByteVector inner_bytes = bytes({0, 9, 0, 0, 0, 25, 0, 2, 0, 1, 0, 0, 0, 1, 0xB1, 0,
                                        0, 0, 1, 0, 3, 0,  0, 0, 6, 0, 1, 0, 0, 0, 7});
  EXPECT_EQ(*out,
            concat({bytes({0, 1, 0, 9, 0, 0, 0, 44, 0, 2, 0, 1, 0, 0, 0, 1, 0xB1, 0, 0, 0, 1}),
                    inner_bytes}));

  // A record component writes its name, its descriptor and its own attribute list. That is 2 + 2 +
  // 2 + 8 for the Signature, and with the two-byte component count the total is 16.
  RecordComponentInfo component{Utf8Index(1),
                                Utf8Index(2),
                                {AttributeInfo{SignatureAttribute{Utf8Index(5), 0, Utf8Index(6)}}}};
  out = write_list({AttributeInfo{RecordAttribute{Utf8Index(8), 0, {component}}}});
  ASSERT_TRUE(out);
  EXPECT_EQ(*out, bytes({0, 1, 0, 8, 0, 0, 0, 16, 0, 1, 0, 1, 0, 2, 0, 1, 0, 5, 0, 0, 0, 2, 0, 6}));
}

TEST(AttributeWriter, TablesAndFlagsAreWrittenAsStored) {
  MethodParametersAttribute params{Utf8Index(2), 0, {}};
  // Name index 0 and flag values with unnamed bits, up to 0xFFFF, are written without any check.
  params.parameters = {{Utf8Index(0), MethodParameterAccessFlag(0x8010)},
                       {Utf8Index(5), MethodParameterAccessFlag(0xFFFF)},
                       {Utf8Index(6), MethodParameterAccessFlag(0)}};
  // Length 13 is one count byte plus three entries of four bytes each.
  auto out = write_list({AttributeInfo{params}});
  ASSERT_TRUE(out);
  // The count is a single byte.
  EXPECT_EQ(*out,
            bytes({0, 1, 0, 2, 0, 0, 0, 13, 3, 0, 0, 0x80, 0x10, 0, 5, 0xFF, 0xFF, 0, 6, 0, 0}));

  // Module length 46 is 6 for name, flags and version, then 8 for requires, 12 for exports, 8 for
  // opens, 4 for uses and 8 for provides, each including its two-byte count. The version index is
  // left unset and is written as 0.
  auto module = ModuleAttributeModuleInfo{};
  module.module_name_index = ModuleIndex(1);
  module.module_flags = ModuleAccessFlag(0x0021);  // a bit without a name is kept
  module.requires_ = {{ModuleIndex(2), ModuleRequiresAccessFlag(0x8000), Utf8Index(0)}};
  module.exports = {
      {PackageIndex(3), ModuleExportsAccessFlag(0), {ModuleIndex(4), ModuleIndex(5)}}};
  module.opens = {{PackageIndex(6), ModuleOpensAccessFlag(0x1000), {}}};
  module.uses_index = {ClassIndex(7)};
  module.provides = {{ClassIndex(8), {ClassIndex(9)}}};
  out = write_list({AttributeInfo{ModuleAttribute{Utf8Index(10), 0, module}}});
  ASSERT_TRUE(out);
  // clang-format off
  EXPECT_EQ(*out, bytes({0, 1, 0, 10, 0, 0, 0, 46,
                         0, 1, 0, 0x21, 0, 0,                 // name, flags, version
                         0, 1, 0, 2, 0x80, 0, 0, 0,           // requires
                         0, 1, 0, 3, 0, 0, 0, 2, 0, 4, 0, 5,  // exports
                         0, 1, 0, 6, 0x10, 0, 0, 0,           // opens
                         0, 1, 0, 7,                          // uses
                         0, 1, 0, 8, 0, 1, 0, 9}));           // provides
  // clang-format on
}

// ---- stack map frames ----

TEST(AttributeWriter, FramesAndVerificationTypes) {
  using V = VerificationTypeInfo;
  // Each frame writes its stored frame_type and fields. Offsets take two bytes, and each
  // verification type takes one tag byte, plus a two-byte index for Object or an offset for
  // Uninitialized. The ten frames take 43 bytes, and the two-byte entry count brings the total to
  // 45. The append frame 253 carries two locals, which is frame_type minus 251.
  StackMapTableAttribute table{Utf8Index(1), 0, {}};
  table.entries = {
      frame::Same{0},
      frame::Same{63},
      frame::SameLocals1StackItem{64, V{vtype::Top{}}},
      frame::SameLocals1StackItem{127, V{vtype::Object{ClassIndex(0x0102)}}},
      frame::SameLocals1StackItemExtended{247, 0x1234, V{vtype::Uninitialized{0x0506}}},
      frame::Chop{248, 1},
      frame::SameExtended{251, 2},
      frame::Append{253, 3, {V{vtype::Long{}}, V{vtype::Double{}}}},  // one item each, as stored
      frame::Full{255, 4, {}, {}},
      frame::Full{255,
                  5,
                  {V{vtype::Integer{}}, V{vtype::Float{}}},
                  {V{vtype::Null{}}, V{vtype::UninitializedThis{}}}},
  };
  auto out = write_list({AttributeInfo{table}});
  ASSERT_TRUE(out) << out.error().text();
  // clang-format off
  EXPECT_EQ(*out, bytes({0, 1, 0, 1, 0, 0, 0, 45, 0, 10,
                         0, 63,                     // same
                         64, 0, 127, 7, 1, 2,       // same_locals_1_stack_item
                         247, 0x12, 0x34, 8, 5, 6,  // extended
                         248, 0, 1, 251, 0, 2,      // chop, same_frame_extended
                         253, 0, 3, 4, 3,           // append
                         255, 0, 4, 0, 0, 0, 0,     // full
                         255, 0, 5, 0, 2, 1, 2, 0, 2, 5, 6}));
  // clang-format on
}

TEST(AttributeWriter, FrameTypeOutsideItsVariantIsRefused) {
  using V = VerificationTypeInfo;
  // Each variant accepts only its own frame_type range. An append frame must also hold frame_type
  // minus 251 locals, so 253 with one local fails. 255 with four locals is reported as out of
  // range rather than by its length.
  const struct {
    StackMapFrameInfo frame;
    const char* text;
  } cases[] = {
      {frame::Same{64}, "same_frame requires frame_type in 0..=63, got 64"},
      {frame::SameLocals1StackItem{63, {}},
       "same_locals_1_stack_item_frame requires frame_type in 64..=127, got 63"},
      {frame::SameLocals1StackItem{200, {}},
       "same_locals_1_stack_item_frame requires frame_type in 64..=127, got 200"},
      {frame::SameLocals1StackItemExtended{246, 0, {}},
       "same_locals_1_stack_item_frame_extended requires frame_type 247, got 246"},
      {frame::Chop{247, 0}, "chop_frame requires frame_type in 248..=250, got 247"},
      {frame::Chop{251, 0}, "chop_frame requires frame_type in 248..=250, got 251"},
      {frame::SameExtended{250, 0}, "same_frame_extended requires frame_type 251, got 250"},
      {frame::Append{251, 0, {}}, "append_frame requires frame_type in 252..=254, got 251"},
      {frame::Append{255, 0, {V{}, V{}, V{}, V{}}},
       "append_frame requires frame_type in 252..=254, got 255"},
      {frame::Append{253, 0, {V{}}}, "append_frame locals length 1 does not match frame_type 253"},
      {frame::Append{252, 0, {V{}, V{}}},
       "append_frame locals length 2 does not match frame_type 252"},
      {frame::Full{254, 0, {}, {}}, "full_frame requires frame_type 255, got 254"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // The bad frame comes second: the whole list fails, not just the frame.
    auto out = write_list(
        {AttributeInfo{StackMapTableAttribute{Utf8Index(1), 0, {frame::Same{0}, c.frame}}}});
    ASSERT_FALSE(out);
    // The failure is a WriterInvariant carrying the message, at offset 0.
    EXPECT_EQ(out.error().kind, invariant(c.text));
    EXPECT_EQ(out.error().offset, 0u);
  }
}

// ---- code ----

// One instruction of every shape, the switches at each padding.
// clang-format off
const ByteVector kEveryShape = bytes({
    0x00,                          //   0 nop
    0xAA, 0, 0,                    //   1 tableswitch, padding 2, low 1, high 2
    0, 0, 0, 40, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 36, 0xFF, 0xFF, 0xFF, 0xFC,
    0x15, 4,                       //  24 iload 4
    0x12, 200,                     //  26 ldc
    0x13, 1, 0,                    //  28 ldc_w 256
    0x10, 0xFF,                    //  31 bipush -1
    0x11, 0x80, 0,                 //  33 sipush -32768
    0xA7, 0xFF, 0xFD,              //  36 goto -3
    0xC8, 0x80, 0, 0, 0,           //  39 goto_w
    0x84, 1, 0xFF,                 //  44 iinc 1 -1
    0xBA, 0, 9, 0, 0,              //  47 invokedynamic
    0xB9, 0, 8, 2, 0,              //  52 invokeinterface
    0xBC, 10,                      //  57 newarray int
    0xAB,                          //  59 lookupswitch, no padding
    0, 0, 0, 8, 0, 0, 0, 1, 0x80, 0, 0, 0, 0, 0, 0, 4,
    0xC5, 0, 7, 3,                 //  76 multianewarray
    0xC4, 0x15, 1, 0x2C,           //  80 wide iload 300
    0xC4, 0x84, 1, 0, 0xFF, 0xFF,  //  84 wide iinc 256 -1
    0xAB, 0,                       //  90 lookupswitch, padding 1
    0, 0, 0, 0, 0, 0, 0, 0,
    0xCA,                          // 100 breakpoint
    0xB1,                          // 101 return
});
// clang-format on

TEST(InstructionWriter, ReencodingGivesBackTheDecodedBytes) {
  // Twenty instructions decode from kEveryShape. Switch operands start at the next multiple of
  // four after the opcode, so the tableswitch at 1 needs two padding bytes, the lookupswitch at 59
  // none, and the one at 90 one.
  auto code = classfile::parse_instructions(kEveryShape);
  ASSERT_TRUE(code) << code.error().text();
  ASSERT_EQ(code->size(), 20u);
  ByteWriter w;
  classfile::write_instructions(w, *code);
  EXPECT_EQ(w.bytes(), kEveryShape);
}

TEST(InstructionWriter, SwitchPaddingComesFromTheStoredOffset) {
  // The tail holds default 16, low 0 and high -1, so no jump offsets follow.
  const auto table = [](std::uint32_t offset) {
    return Instruction{insn::TableSwitchInsn{offset, 16, 0, -1, {}}};  // low 0, high -1: no entries
  };
  const auto lookup = [](std::uint32_t offset) {
    return Instruction{insn::LookupSwitchInsn{offset, 8, {{-1, 12}}}};
  };
  const ByteVector table_tail = bytes({0, 0, 0, 16, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF});
  const ByteVector lookup_tail =
      bytes({0, 0, 0, 8, 0, 0, 0, 1, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 12});
  // Padding fills up to the next multiple of four after the opcode at the stored offset. Offset 0
  // gives three bytes, 3 gives none, 6 gives one, 5 gives two and 1003 gives none.
  const struct {
    Instruction instruction;
    ByteVector written;
  } cases[] = {
      {table(0), concat({bytes({0xAA, 0, 0, 0}), table_tail})},
      {table(3), concat({bytes({0xAA}), table_tail})},
      {table(6), concat({bytes({0xAA, 0}), table_tail})},
      {lookup(5), concat({bytes({0xAB, 0, 0}), lookup_tail})},
      // Not the position reached in the output (0): the stored offset decides.
      {lookup(1003), concat({bytes({0xAB}), lookup_tail})},
  };
  for (const auto& c : cases) {
    ByteWriter w;
    // Writes a span of one instruction into a fresh writer, so output always starts at position 0.
    classfile::write_instructions(w, {&c.instruction, 1});
    EXPECT_EQ(w.bytes(), c.written) << debug_text(c.instruction);
  }
}

TEST(InstructionWriter, NonZeroSwitchPaddingIsWrittenAsZeros) {
  // A lookupswitch at offset 1 with padding bytes 0x5A and 0xA5, default 8 and no pairs.
  const ByteVector code = bytes({0x00, 0xAB, 0x5A, 0xA5, 0, 0, 0, 8, 0, 0, 0, 0});
  auto decoded = classfile::parse_instructions(code);
  ASSERT_TRUE(decoded) << decoded.error().text();
  ByteWriter w;
  classfile::write_instructions(w, *decoded);
  // The padding comes back as two zeros, and the rest is unchanged.
  EXPECT_EQ(w.bytes(), bytes({0x00, 0xAB, 0, 0, 0, 0, 0, 8, 0, 0, 0, 0}));
}

TEST(InstructionWriter, OperandsAreNotChecked) {
  // Each item writes its stored fields unchecked: 0x15 is a lone opcode byte, and invokedynamic
  // puts 0xABCD in its last two bytes. invokeinterface writes count 0, then 7, and newarray writes
  // type 99. The tableswitch at offset 13 pads two bytes, then writes low 5, high 1 and both
  // offsets. The wide iinc without a constant writes only its opcode pair and index.
  const std::vector<Instruction> code = {
      insn::Simple{0x15, 0},  // a stored opcode of another shape
      insn::InvokeDynamicInsn{1, CpIndex(2), 0xABCD},
      insn::InvokeInterfaceInsn{6, CpIndex(3), 0, 7},
      insn::NewArrayInsn{11, 99},
      insn::TableSwitchInsn{13, 0, 5, 1, {1, 2}},  // low and high disagree with the offsets
      insn::WideInstruction{37, 0x84, 2, std::nullopt},
  };
  ByteWriter w;
  classfile::write_instructions(w, code);
  // clang-format off
  EXPECT_EQ(w.bytes(), bytes({0x15,
                              0xBA, 0, 2, 0xAB, 0xCD,
                              0xB9, 0, 3, 0, 7,
                              0xBC, 99,
                              0xAA, 0, 0,                      // padding
                              0, 0, 0, 0, 0, 0, 0, 5, 0, 0, 0, 1,  // default, low, high
                              0, 0, 0, 1, 0, 0, 0, 2,
                              0xC4, 0x84, 0, 2}));
  // clang-format on
}

}  // namespace
