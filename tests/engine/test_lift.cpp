// Lifting one class at a time: javac fixtures at every release for what real code looks like,
// assembled classes for what javac never emits, and a table of failures with their texts.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "engine/classfile/reader.hpp"
#include "engine/model/lift.hpp"
#include "engine/model/model.hpp"
#include "tests/support/assembler.hpp"
#include "tests/support/corpus.hpp"

using namespace quorvane::engine;
using namespace std::string_literals;
using namespace quorvane::engine::model;
using quorvane::test::Assembler;
using quorvane::test::CodeAssembler;
namespace cp = quorvane::engine::raw::cp;

namespace {

// Looks up a javac-compiled fixture by its corpus path and lifts its bytes. A missing fixture and
// a failed lift both throw, with the fixture name in the message, so a test fails loudly instead
// of reading an empty model.
ClassModel lift_fixture(const std::string& name) {
  auto c = quorvane::test::fixture_class(name);
  if (!c) throw std::logic_error("no fixture " + name);
  auto model = ClassModel::from_bytes(c->bytes);
  if (!model) throw std::logic_error(name + ": " + model.error().text());
  return std::move(*model);
}

// Copies, so that they may be taken from a temporary model.
MethodModel method_named(const ClassModel& model, const std::string& name) {
  // The first method with the name wins; a later overload of the same name is never reached.
  for (const auto& m : model.methods)
    if (m.name == name) return m;
  throw std::logic_error("no method " + name);
}

// Returns by value, so callers binding the result to a const reference keep the copy alive after
// the temporary class model is gone. The value() call throws std::bad_optional_access for a method
// without Code, such as an abstract one.
CodeModel code_of(const ClassModel& model, const std::string& name) {
  return method_named(model, name).code.value();
}

// Lifts a class assembled in the test from its serialized bytes; a failure throws with the error
// text.
ClassModel lift(const Assembler& a) {
  auto model = ClassModel::from_bytes(a.bytes());
  if (!model) throw std::logic_error(model.error().text());
  return std::move(*model);
}

// The items of a list that are no labels.
std::vector<CodeItem> instructions_only(const CodeModel& code) {
  // Index-based checks in the assembled tests use this list, so the positions they name count
  // instructions only and do not shift when labels are added.
  std::vector<CodeItem> out;
  for (const auto& item : code.instructions)
    if (!item.is_label()) out.push_back(item);
  return out;
}

bool placed(const CodeModel& code, const Label& label) {
  // Compares whole items, so a label counts as placed only when that very label stands in the
  // list, not merely some label at the same offset.
  for (const auto& item : code.instructions)
    if (item == CodeItem{label}) return true;
  return false;
}

// Release names used to build fixture paths. The first test pairs them by index with their
// class-file major versions.
const std::vector<std::string> kReleases = {"7", "8", "11", "17"};

// ---------------------------------------------------------------------------------------------
// javac fixtures.

TEST(LiftFixtures, ReleasesGiveTheirClassVersions) {
  QV_REQUIRE_JDK();
  // Major versions 51, 52, 55 and 61 are those of Java 7, 8, 11 and 17, in the same order as
  // kReleases.
  const std::vector<std::uint16_t> majors = {51, 52, 55, 61};
  for (std::size_t i = 0; i < kReleases.size(); ++i) {
    const ClassModel model = lift_fixture("code/" + kReleases[i] + "/fixtures/Loops");
    EXPECT_EQ(model.version.first, majors[i]) << kReleases[i];
  }
}

// while (n > 0) n--: the loop test is the first instruction, so the list opens with the label
// the back edge names, and the debug tables end at the end label.
TEST(LiftFixtures, BackEdgeToOffsetZeroAndEndLabel) {
  QV_REQUIRE_JDK();
  for (const auto& release : kReleases) {
    SCOPED_TRACE(release);
    const ClassModel model = lift_fixture("code/" + release + "/fixtures/Loops");
    const CodeModel& code = code_of(model, "countDown");
    // Asserted rather than expected, since std::get below would throw on a non-label.
    ASSERT_TRUE(code.instructions.front().is_label());
    const Label first = std::get<Label>(code.instructions.front());
    // The fixture's iload_0 lifts to the general form with opcode 0x15 and slot 0; the one-byte
    // short form is not kept.
    EXPECT_EQ(code.instructions[1], (CodeItem{item::Var{0x15, 0}}));  // iload_0
    bool back_edge = false;
    for (const auto& item : code.instructions) {
      // 0xa7 is goto. Each goto overwrites the flag, so the verdict comes from the last goto in
      // the list.
      if (const auto* b = std::get_if<item::Branch>(&item); b && b->opcode == 0xa7) {
        back_edge = b->target == first;
      }
    }
    EXPECT_TRUE(back_edge);
    // The end label trails every instruction because the local variable n is live up to the end of
    // the code.
    ASSERT_TRUE(code.instructions.back().is_label());
    ASSERT_FALSE(code.local_variables.empty());
    EXPECT_EQ(code.instructions.back(), CodeItem{code.local_variables.back().end});
    EXPECT_EQ(code.local_variables.back().start, first);
    EXPECT_EQ(code.local_variables.back().name, "n");
  }
}

TEST(LiftFixtures, IIncKeepsItsSignNarrowAndWide) {
  QV_REQUIRE_JDK();
  // The list holds one increment of each kind: -1 and 127 fit the one-byte iinc operand, while 300
  // and -300 need the wide form. All four must lift to the same item type, with the sign kept.
  const CodeModel& code = code_of(lift_fixture("code/17/fixtures/Loops"), "steps");
  std::vector<std::int16_t> increments;
  for (const auto& item : code.instructions)
    if (const auto* i = std::get_if<item::IInc>(&item)) increments.push_back(i->value);
  EXPECT_EQ(increments, (std::vector<std::int16_t>{-1, 127, 300, -300}));
}

TEST(LiftFixtures, WideLocalsLiftToPlainSlots) {
  QV_REQUIRE_JDK();
  for (const auto& release : kReleases) {
    const CodeModel& code =
        code_of(lift_fixture("code/" + release + "/fixtures/WideLocals"), "many");
    bool wide_load = false;
    bool wide_iinc = false;
    for (const auto& item : code.instructions) {
      // Slots above 255 can only be encoded with a wide prefix. Finding them in plain Var and IInc
      // items shows that the prefix leaves no trace in the lifted form.
      if (const auto* v = std::get_if<item::Var>(&item); v && v->slot > 255) wide_load = true;
      if (const auto* i = std::get_if<item::IInc>(&item); i && i->slot > 255 && i->value == -1000)
        wide_iinc = true;
    }
    EXPECT_TRUE(wide_load && wide_iinc) << release;
  }
}

// Where Code stood among the method's attributes, and the order of its nested attributes.
TEST(LiftFixtures, AttributeOrderIsRecorded) {
  QV_REQUIRE_JDK();
  const ClassModel model = lift_fixture("code/17/fixtures/Handlers");
  const MethodModel& read = method_named(model, "read");  // Code, Exceptions, MethodParameters
  // One entry per method attribute in file order: 1 marks where Code stood and 0 an attribute kept
  // raw. Code itself is not copied into attributes, which leaves two entries.
  EXPECT_EQ(read.attribute_layout, (std::vector<std::uint8_t>{1, 0, 0}));
  ASSERT_EQ(read.attributes.size(), 2u);
  EXPECT_EQ(read.attributes[0].name(), "Exceptions");
  // LineNumberTable, LocalVariableTable, StackMapTable; only the stack map stays raw.
  const CodeModel& code = *read.code;
  // In the nested layout, 1 is LineNumberTable and 2 is LocalVariableTable, both lifted into
  // tables. 4 is a stack map, which stays in attributes as raw.
  EXPECT_EQ(code.nested_attribute_layout, (std::vector<std::uint8_t>{1, 2, 4}));
  ASSERT_EQ(code.attributes.size(), 1u);
  EXPECT_EQ(code.attributes[0].name(), "StackMapTable");
  // Class version 51 code carries stack maps too.
  const ClassModel old = lift_fixture("code/7/fixtures/Loops");
  EXPECT_EQ(code_of(old, "countDown").nested_attribute_layout,
            (std::vector<std::uint8_t>{1, 2, 4}));
}

TEST(LiftFixtures, HandlersNameLabelsAndCatchTypes) {
  QV_REQUIRE_JDK();
  const CodeModel& code = code_of(lift_fixture("code/17/fixtures/Handlers"), "multiCatch");
  ASSERT_EQ(code.exception_handlers.size(), 2u);
  // Handlers keep their exception-table order. The catch types are internal class names with
  // slashes.
  EXPECT_EQ(code.exception_handlers[0].catch_type, "java/lang/ClassCastException");
  EXPECT_EQ(code.exception_handlers[1].catch_type, "java/lang/StringIndexOutOfBoundsException");
  // One try range, one handler: both entries share their three labels.
  EXPECT_EQ(code.exception_handlers[0].start, code.exception_handlers[1].start);
  EXPECT_EQ(code.exception_handlers[0].handler, code.exception_handlers[1].handler);
  for (const auto& h : code.exception_handlers) {
    // Every label a handler names must also appear in the instruction list, or the range could not
    // be written back.
    EXPECT_TRUE(placed(code, h.start) && placed(code, h.end) && placed(code, h.handler));
  }
  const CodeModel& fin = code_of(lift_fixture("code/17/fixtures/Handlers"), "tryCatchFinally");
  // The catch-all entry that javac emits for finally has catch-type index 0, which lifts to an
  // empty optional, not to a class name.
  EXPECT_FALSE(fin.exception_handlers.back().catch_type.has_value());
}

TEST(LiftFixtures, LiftingTwiceDiffersOnlyInLabelIds) {
  QV_REQUIRE_JDK();
  const ClassModel a = lift_fixture("code/17/fixtures/Switches");
  const ClassModel b = lift_fixture("code/17/fixtures/Switches");
  const CodeModel& ca = code_of(a, "shared");
  const CodeModel& cb = code_of(b, "shared");
  ASSERT_EQ(ca.instructions.size(), cb.instructions.size());
  for (std::size_t i = 0; i < ca.instructions.size(); ++i) {
    // index() compares which variant alternative each item holds, so both lists must have the same
    // shape item by item.
    EXPECT_EQ(ca.instructions[i].index(), cb.instructions[i].index());
    if (ca.instructions[i].is_label()) {
      // Label ids keep growing from one lift to the next instead of restarting. The same position
      // therefore carries a larger id in the second model.
      EXPECT_GT(std::get<Label>(cb.instructions[i]).id, std::get<Label>(ca.instructions[i]).id);
    } else if (!std::holds_alternative<item::TableSwitch>(ca.instructions[i]) &&
               !std::holds_alternative<item::LookupSwitch>(ca.instructions[i]) &&
               !std::holds_alternative<item::Branch>(ca.instructions[i])) {
      EXPECT_EQ(ca.instructions[i], cb.instructions[i]);
    }
  }
}

TEST(LiftFixtures, LdcOfEveryConstantJavacLoads) {
  QV_REQUIRE_JDK();
  const ClassModel model = lift_fixture("code/7/fixtures/Constants");
  // Returns the value of the first ldc-family item in the named method; a method with none throws.
  auto first_ldc = [&](const std::string& name) {
    for (const auto& item : code_of(model, name).instructions)
      if (const auto* l = std::get_if<item::Ldc>(&item)) return l->value;
    throw std::logic_error("no ldc in " + name);
  };
  EXPECT_EQ(first_ldc("anInt"), LdcValue{ldc::Int{123456789}});
  // Floats and doubles are compared by bit pattern. This keeps NaN equal to itself and negative
  // zero distinct from zero, which value comparison would not.
  EXPECT_EQ(first_ldc("aFloat"), LdcValue{ldc::FloatBits{0x40500000u}});
  EXPECT_EQ(first_ldc("aLong"), LdcValue{ldc::Long{1234567890123LL}});
  EXPECT_EQ(first_ldc("nan"), LdcValue{ldc::FloatBits{0x7fc00000u}});
  EXPECT_EQ(first_ldc("negativeZero"), LdcValue{ldc::DoubleBits{0x8000000000000000ull}});
  // The s suffix keeps the embedded NUL in the std::string. The class file's modified UTF-8 must
  // come back as standard UTF-8 with the NUL and the four-byte sequence intact.
  EXPECT_EQ(first_ldc("text"), LdcValue{ldc::String{"h\xc3\xa9llo \0 \xf0\x9f\x98\x80"s}});
  EXPECT_EQ(first_ldc("type"), LdcValue{ldc::Class{"fixtures/Constants"}});
  // Class constants keep the internal form: a slashed name, or an array descriptor as written.
  EXPECT_EQ(first_ldc("arrayType"), LdcValue{ldc::Class{"[[Ljava/lang/String;"}});
}

// ---------------------------------------------------------------------------------------------
// Assembled classes.

void long_branches_and_subroutines(std::uint16_t major);

// Two branches to one offset and a handler starting there share one label, placed once.
TEST(LiftAssembled, BranchesAndHandlerShareOneLabel) {
  Assembler a("p/Shared");
  auto& c = a.method(0x0009, "f", "(I)V").code();
  auto start = c.new_label(), end = c.new_label(), target = c.new_label();
  // 0x99 is ifeq and 0xa7 is goto, both to one target. start is bound at the same offset, just
  // before the nop (0x00), and end after it, before return (0xb1).
  c.local(0x15, 0).branch(0x99, target).branch(0xa7, target);
  c.bind(target).bind(start).op(0x00).bind(end).op(0xb1);
  c.handler(start, end, end).end(1, 1);
  const CodeModel& code = code_of(lift(a), "f");
  const auto& h = code.exception_handlers[0];
  // Nothing targets offset 0, so the list starts with iload and no label. The two branches sit at
  // items 1 and 2, and the one shared label follows at item 3.
  EXPECT_EQ(std::get<item::Branch>(code.instructions[1]).target, h.start);
  EXPECT_EQ(std::get<item::Branch>(code.instructions[2]).target, h.start);
  EXPECT_EQ(code.instructions[3], CodeItem{h.start});
  EXPECT_FALSE(code.instructions[4].is_label());
  // Labels take ids in the order offsets are met: the branch target before the handler's end.
  EXPECT_LT(h.start.id, h.end.id);
}

TEST(LiftAssembled, LongBranchesAndSubroutinesLiftToShortForms) {
  // jsr and ret are only legal below class version 51, so the test runs at versions 49 and 50.
  for (const std::uint16_t major : {49, 50}) {
    SCOPED_TRACE(major);
    long_branches_and_subroutines(major);
  }
}

void long_branches_and_subroutines(std::uint16_t major) {
  Assembler a("p/Jsr", major);
  auto& c = a.method(0x0009, "f", "()V").code();
  auto sub = c.new_label(), out = c.new_label();
  // jsr_w (0xc9), jsr (0xa8) and goto_w (0xc8). Each must lift to the short opcode, because the
  // model does not keep which width was encoded.
  c.branch(0xc9, sub).branch(0xa8, sub).branch(0xc8, out);
  // astore (0x3a) saves the return address that ret (0xa9) then reads from the same slot.
  c.bind(sub).local(0x3a, 1).local(0xa9, 1);
  c.bind(out).op(0xb1).end(1, 2);
  const ClassModel model = lift(a);
  EXPECT_EQ(model.version.first, major);
  const auto items = instructions_only(code_of(model, "f"));
  // Label ids are assigned during lifting, so the expected label is taken from the model itself.
  const Label sub_label = std::get<item::Branch>(items[0]).target;
  EXPECT_EQ(items[0], (CodeItem{item::Branch{0xa8, sub_label}}));  // jsr_w
  EXPECT_EQ(items[1], (CodeItem{item::Branch{0xa8, sub_label}}));  // jsr
  EXPECT_EQ(std::get<item::Branch>(items[2]).opcode, 0xa7);        // goto_w
  EXPECT_EQ(items[3], (CodeItem{item::Var{0x3a, 1}}));
  EXPECT_EQ(items[4], (CodeItem{item::Var{0xa9, 1}}));  // ret
}

// Encodings javac would not choose lift to the same items as the ones it would.
TEST(LiftAssembled, EncodingsAreForgotten) {
  Assembler a("p/Forms", 50);
  // Two pool entries hold the same integer. The items must not reveal which index an ldc used.
  const std::uint16_t i1 = a.integer(70000);
  const std::uint16_t i2 = a.integer(70000);  // a duplicate entry
  auto& c = a.method(0x0009, "f", "()V").code();
  // The same load is encoded three ways: iload_0 (0x1a), iload with a one-byte slot, and wide
  // iload.
  c.op(0x1a).local(0x15, 0).wide(0x15, 0);  // iload_0, iload 0, wide iload 0
  c.wide(0x19, 300).wide(0xa9, 5);          // wide aload 300, wide ret 5
  // The narrow ldc takes a one-byte index, hence the cast. ldc_w (0x13) then loads the same entry
  // and its duplicate.
  c.ldc(static_cast<std::uint8_t>(i1)).pool_op(0x13, i1).pool_op(0x13, i2);
  c.iinc(1, -1).wide_iinc(1, -1).op(0xb1).end(1, 301);
  const auto items = instructions_only(code_of(lift(a), "f"));
  const CodeItem iload0{item::Var{0x15, 0}};
  EXPECT_EQ(items[0], iload0);
  EXPECT_EQ(items[1], iload0);
  EXPECT_EQ(items[2], iload0);
  EXPECT_EQ(items[3], (CodeItem{item::Var{0x19, 300}}));
  EXPECT_EQ(items[4], (CodeItem{item::Var{0xa9, 5}}));
  const CodeItem ldc{item::Ldc{ldc::Int{70000}}};
  EXPECT_EQ(items[5], ldc);
  EXPECT_EQ(items[6], ldc);
  EXPECT_EQ(items[7], ldc);
  EXPECT_EQ(items[8], (CodeItem{item::IInc{1, -1}}));
  EXPECT_EQ(items[9], (CodeItem{item::IInc{1, -1}}));
}

TEST(LiftAssembled, LdcOfMethodTypeHandleAndDynamic) {
  // Class version 55 is needed for Dynamic constants.
  Assembler a("p/Constants", 55);
  const std::uint16_t type = a.entry(cp::MethodType{a.utf8("()V")});
  // Reference kinds 1, 6 and 9 are getField, invokeStatic and invokeInterface. The final boolean
  // in the expected handles is set only for the one built on an interface method reference.
  const std::uint16_t field = a.entry(cp::MethodHandle{1, a.field_ref("p/O", "f", "I")});
  const std::uint16_t method = a.entry(cp::MethodHandle{6, a.method_ref("p/O", "m", "()V")});
  const std::uint16_t iface =
      a.entry(cp::MethodHandle{9, a.interface_method_ref("p/I", "i", "()V")});
  const std::uint16_t dynamic = a.entry(cp::Dynamic{3, a.name_and_type("d", "J")});
  auto& c = a.method(0x0009, "f", "()V").code();
  // Each ldc_w is followed by a pop, so the loaded values sit at even item indices.
  for (std::uint16_t index : {type, field, method, iface}) c.pool_op(0x13, index).op(0x57);
  // The Dynamic constant has type J, a long, so it needs ldc2_w (0x14) and pop2 (0x58).
  c.pool_op(0x14, dynamic).op(0x58).op(0xb1).end(2, 0);
  const auto items = instructions_only(code_of(lift(a), "f"));
  auto value = [&](std::size_t i) { return std::get<item::Ldc>(items.at(i)).value; };
  EXPECT_EQ(value(0), LdcValue{ldc::MethodType{"()V"}});
  EXPECT_EQ(value(2), (LdcValue{ldc::MethodHandle{1, "p/O", "f", "I", false}}));
  EXPECT_EQ(value(4), (LdcValue{ldc::MethodHandle{6, "p/O", "m", "()V", false}}));
  EXPECT_EQ(value(6), (LdcValue{ldc::MethodHandle{9, "p/I", "i", "()V", true}}));
  // The bootstrap index 3 is carried through as a plain number.
  EXPECT_EQ(value(8), (LdcValue{ldc::Dynamic{3, "d", "J"}}));
}

TEST(LiftAssembled, MemberReferences) {
  Assembler a("p/Refs", 52, "");
  const std::uint16_t on_interface = a.interface_method_ref("p/I", "m", "()V");
  const std::uint16_t count = a.interface_method_ref("p/I", "n", "(II)V");
  const std::uint16_t array = a.class_entry("[[I");
  auto& c = a.method(0x0009, "f", "()V").code();
  // invokevirtual (0xb6) on an interface method reference lifts to a Method item with the
  // interface flag set. invokeinterface's count of 3 (receiver plus two ints) is not held in its
  // item.
  c.pool_op(0xb6, on_interface).invokeinterface(count, 3);
  // multianewarray keeps its class as the array descriptor and its dimension count, here 2.
  c.add(raw::insn::MultiANewArray{0, ClassIndex(array), 2}).op(0xb1).end(3, 0);
  const ClassModel model = lift(a);
  EXPECT_FALSE(model.super_name.has_value());
  const auto items = instructions_only(code_of(model, "f"));
  EXPECT_EQ(items[0], (CodeItem{item::Method{"p/I", "m", "()V", 0xb6, true}}));
  EXPECT_EQ(items[1], (CodeItem{item::InterfaceMethod{"p/I", "n", "(II)V"}}));
  EXPECT_EQ(items[2], (CodeItem{item::MultiANewArray{"[[I", 2}}));
}

// A branch into the middle of an instruction and a local variable running past the code lift;
// their labels are never placed.
TEST(LiftAssembled, LabelsThatCannotBePlaced) {
  Assembler a("p/Middle");
  const std::uint16_t name = a.utf8("x");
  const std::uint16_t desc = a.utf8("I");
  auto& c = a.method(0x0009, "f", "()V").code();
  // sipush 1000 fills offsets 0 to 2, pop sits at 3, and goto at 4 jumps by -3 to offset 1, inside
  // the sipush operand.
  c.add(raw::insn::Short{0x11, 0, 1000}).op(0x57).branch_delta(0xa7, -3).op(0xb1).end(1, 1);
  // The entry covers offsets 0 to 50, while the code is only 8 bytes long. Its start is placed at
  // 0, but its end matches no instruction boundary.
  c.attribute(raw::LocalVariableTableAttribute{
      Utf8Index(a.utf8("LocalVariableTable")), 0, {{0, 50, Utf8Index(name), Utf8Index(desc), 0}}});
  const CodeModel& code = code_of(lift(a), "f");
  // Item 2 is the goto: sipush and pop come first.
  const Label middle = std::get<item::Branch>(instructions_only(code)[2]).target;
  EXPECT_FALSE(placed(code, middle));
  EXPECT_FALSE(placed(code, code.local_variables[0].end));
  EXPECT_TRUE(placed(code, code.local_variables[0].start));
}

TEST(LiftAssembled, TwoCodeAttributesKeepTheSecond) {
  Assembler a("p/Twice");
  auto& m = a.method(0x0009, "f", "()V");
  // The first body (nop, return) is superseded by the second. Only the second one's single return
  // survives.
  m.code().op(0x00).op(0xb1).end(0, 0);
  m.attribute(raw::SyntheticAttribute{Utf8Index(a.utf8("Synthetic")), 0});
  m.code().op(0xb1).end(0, 0);
  const MethodModel& method = method_named(lift(a), "f");
  // Both Code attributes are recorded as 1 in the layout, around the raw Synthetic entry, which is
  // the only attribute kept.
  EXPECT_EQ(method.attribute_layout, (std::vector<std::uint8_t>{1, 0, 1}));
  EXPECT_EQ(method.attributes.size(), 1u);
  EXPECT_EQ(method.code->instructions.size(), 1u);
}

TEST(LiftAssembled, EmptyCode) {
  Assembler a("p/Empty");
  // 0x0401 is public abstract, which gives a method with no Code attribute and an empty attribute
  // layout.
  a.method(0x0401, "abstractOne", "()V");
  a.method(0x0009, "plain", "()V").code().end(0, 0);
  auto& with_line = a.method(0x0009, "line", "()V").code().end(0, 0);
  with_line.attribute(
      raw::LineNumberTableAttribute{Utf8Index(a.utf8("LineNumberTable")), 0, {{0, 9}}});
  const ClassModel model = lift(a);
  EXPECT_FALSE(method_named(model, "abstractOne").code.has_value());
  EXPECT_TRUE(method_named(model, "abstractOne").attribute_layout.empty());
  // An empty body referenced by no debug table lifts to an empty list, with not even a label.
  EXPECT_TRUE(code_of(model, "plain").instructions.empty());
  const CodeModel& line = code_of(model, "line");
  ASSERT_EQ(line.instructions.size(), 1u);
  // A line entry at offset 0 of an empty body still needs its label, which becomes the only item.
  EXPECT_EQ(line.instructions[0], CodeItem{line.line_numbers[0].label});
}

// Texts read back whole wherever they lie (left in the bytes read, or copied or decoded into the
// table) and however long: up to the longest a u2 counts, decoded or not.
TEST(LiftAssembled, TextsOfEveryLength) {
  // U+0800 is the smallest three-byte character, and 21845 copies fill exactly 65535 bytes, the
  // largest length a u2 can hold. Dropping one character gives 65532.
  std::string three_byte_chars;  // U+0800 21845 times: 65535 bytes, decoded or encoded
  for (int i = 0; i < 21845; ++i) three_byte_chars += "\xE0\xA0\x80";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"short ASCII", "run"},
      {"65535 ASCII bytes", std::string(65535, 'a')},
      {"short, decoded", "caf\xC3\xA9"},
      {"65532 bytes, decoded", three_byte_chars.substr(3)},
      {"65535 bytes, decoded", three_byte_chars},
  };
  for (const auto& [what, text] : cases) {
    Assembler a("p/Texts");
    // The text is used as a method name. The method named after checks that reading resumes
    // correctly past the long entry.
    a.method(0x0401, text, "()V");
    a.method(0x0401, "after", "(I)V");
    // Each case goes through both entry points: parsing from bytes and lifting an already built
    // raw tree.
    for (auto model : {ClassModel::from_bytes(a.bytes()), ClassModel::from_classfile(a.build())}) {
      ASSERT_TRUE(model) << what << ": " << model.error().text();
      EXPECT_EQ(model->name, "p/Texts") << what;
      // EXPECT_TRUE instead of EXPECT_EQ, so that a failure does not print 64 KB operands.
      EXPECT_TRUE(model->methods[0].name == text) << what;
      EXPECT_EQ(model->methods[0].descriptor, "()V") << what;
      EXPECT_EQ(model->methods[1].name, "after") << what;
      EXPECT_EQ(model->methods[1].descriptor, "(I)V") << what;
    }
  }
}

// A raw tree may claim any code length: many bodies claiming 4 GB lift without a label table
// of that size each.
TEST(LiftAssembled, ClaimedCodeLengthBeyondTheCode) {
  Assembler a("p/Claimed");
  const std::uint16_t name = a.utf8("x");
  auto& c = a.method(0x0009, "f", "()V").code();
  c.op(0xb1).end(0, 1);
  raw::ClassFile tree = a.build();
  auto& code = std::get<raw::CodeAttribute>(tree.methods[0].attributes[0]);
  // The claimed length is near 4 GB while the body holds one return. One offset-indexed table per
  // method at that size would exhaust memory across 1001 methods.
  code.code_length = 0xFFFFFFF0u;
  // The typed line table is lifted even though its name index points at the Utf8 x. It puts a
  // label at offset 0, which gives the two expected items.
  code.attributes.push_back(raw::LineNumberTableAttribute{Utf8Index(name), 0, {{0, 1}}});
  for (int i = 0; i < 1000; ++i) tree.methods.push_back(tree.methods[0]);
  auto model = ClassModel::from_classfile(tree);
  ASSERT_TRUE(model) << model.error().text();
  EXPECT_EQ(model->methods.back().code->instructions.size(), 2u);  // the label, return
}

// Nested attributes in a raw tree: debug tables the reader left untyped are read by name, old
// StackMap attributes count as stack maps, anything else stays raw.
TEST(LiftAssembled, NestedAttributeLayout) {
  Assembler a("p/Nested");
  const std::uint16_t name = a.utf8("x");
  const std::uint16_t desc = a.utf8("I");
  auto& c = a.method(0x0009, "f", "()V").code();
  c.op(0x00).op(0xb1).end(0, 1);
  c.unknown_attribute("LineNumberTable", {0, 1, 0, 1, 0, 42});
  c.unknown_attribute("StackMap", {0, 0});
  c.unknown_attribute("Vendor", {1, 2, 3});
  // One entry over [0, 2) in slot 0, whose name and signature are both the Utf8 "x".
  const auto hi = static_cast<std::uint8_t>(name >> 8), lo = static_cast<std::uint8_t>(name);
  // The layout of the payload is count, start, length, name index, signature index and slot, each
  // a big-endian u2. The name index is split into its high and low bytes.
  c.unknown_attribute("LocalVariableTypeTable", {0, 1, 0, 0, 0, 2, hi, lo, hi, lo, 0, 0});
  c.attribute(raw::LocalVariableTableAttribute{
      Utf8Index(a.utf8("LocalVariableTable")), 0, {{0, 2, Utf8Index(name), Utf8Index(desc), 0}}});
  // Lifted from the raw tree: read from bytes, the reader would type the tables by name.
  auto model = ClassModel::from_classfile(a.build());
  ASSERT_TRUE(model) << model.error().text();
  const CodeModel& lifted = *model->methods[0].code;
  // The codes are 1 for lines, 4 for stack maps (old StackMap included), 0 for unknown raw
  // attributes, 3 for local variable types and 2 for local variables, in the order the attributes
  // were added.
  EXPECT_EQ(lifted.nested_attribute_layout, (std::vector<std::uint8_t>{1, 4, 0, 3, 2}));
  ASSERT_EQ(lifted.attributes.size(), 2u);
  EXPECT_EQ(lifted.attributes[0].name(), "StackMap");
  EXPECT_EQ(lifted.attributes[1].name(), "Vendor");
  EXPECT_EQ(lifted.line_numbers[0].line_number, 42);
  // Item 0 is the local variables' start label at offset 0 and item 1 the nop. The line label at
  // offset 1 comes before the return.
  EXPECT_EQ(lifted.instructions[2], CodeItem{lifted.line_numbers[0].label});  // offset 1
  EXPECT_EQ(lifted.local_variable_types[0].descriptor, "x");
  EXPECT_EQ(lifted.local_variables[0].descriptor, "I");
}

TEST(LiftAssembled, OriginalLengthCountsTrailingBytes) {
  Assembler a("p/Trailing");
  auto bytes = a.bytes();
  // The three junk bytes appended after a complete class are tolerated. original_byte_len counts
  // the whole input, them included.
  const std::size_t length = bytes.size() + 3;
  bytes.insert(bytes.end(), {1, 2, 3});
  auto model = ClassModel::from_bytes(bytes);
  ASSERT_TRUE(model);
  EXPECT_EQ(model->original_byte_len, length);
  EXPECT_EQ(model->name, "p/Trailing");
  // The super name defaults to java/lang/Object when the assembler is given none.
  EXPECT_EQ(model->super_name, "java/lang/Object");
}

// ---------------------------------------------------------------------------------------------
// Failures: the first one ends lifting, with its kind, text and offset.

struct FailureCase {
  const char* name;
  // Adds the faulty instructions or attributes. The test then closes the body with a return.
  std::function<void(Assembler&, CodeAssembler&)> build;
  std::string text;  // EngineError::text(): kind text and offset
};

class LiftFailures : public ::testing::TestWithParam<FailureCase> {};

// Version 55 lets Dynamic and condy-era entries appear. Lifting from the raw tree means the
// reader's own checks do not run first, so lift itself must reject each case.
TEST_P(LiftFailures, FailWithKindTextAndOffset) {
  Assembler a("p/Bad", 55);
  auto& c = a.method(0x0009, "f", "()V").code();
  GetParam().build(a, c);
  c.op(0xb1).end(4, 4);
  auto model = ClassModel::from_classfile(a.build());
  ASSERT_FALSE(model);
  EXPECT_EQ(model.error().text(), GetParam().text);
}

// The third argument names each instance after its case, so a failure reports the case name
// instead of a number.
INSTANTIATE_TEST_SUITE_P(
    Table, LiftFailures,
    ::testing::Values(
        FailureCase{"LdcOfUtf8", [](Assembler& a, CodeAssembler& c) { c.ldc(a.utf8("s")); },
                    "invalid symbolic model: constant-pool entry 8 is not a valid ldc constant at "
                    "byte offset 0"},
        FailureCase{"LdcOfSlotZero", [](Assembler&, CodeAssembler& c) { c.ldc(0); },
                    "invalid constant-pool slot 0 at byte offset 0"},
        FailureCase{"LdcPastThePool", [](Assembler&, CodeAssembler& c) { c.pool_op(0x13, 900); },
                    "invalid constant-pool slot 900 at byte offset 0"},
        FailureCase{
            "LdcOfEmptyGap",
            [](Assembler& a, CodeAssembler& c) { c.pool_op(0x13, a.entry(cp::Long{0, 1}) + 1); },
            "invalid constant-pool slot 9 at byte offset 0"},
        FailureCase{"NegativeTarget",
                    [](Assembler&, CodeAssembler& c) {
                      // Ten nops take offsets 0 to 9. A goto at 10 with delta -20 targets offset
                      // -10.
                      for (int i = 0; i < 10; ++i) c.op(0x00);
                      c.branch_delta(0xa7, -20);
                    },
                    "invalid symbolic model: branch target offset is negative at byte offset 0"},
        FailureCase{"NegativeSwitchDefault",
                    [](Assembler&, CodeAssembler& c) {
                      // iconst_0 sits at offset 0 and the lookupswitch at 1. A default of -100
                      // from there lands at -99.
                      c.op(0x03).add(raw::insn::LookupSwitchInsn{0, -100, {}});
                    },
                    "invalid symbolic model: branch target offset is negative at byte offset 0"},
        FailureCase{"InvokedynamicOfMethodref",
                    [](Assembler& a, CodeAssembler& c) {
                      c.invokedynamic(a.method_ref("p/O", "m", "()V"));
                    },
                    "invalid symbolic model: invokedynamic constant-pool entry is not "
                    "InvokeDynamic at byte offset 0"},
        FailureCase{"InvokedynamicOfSlotZero",
                    [](Assembler&, CodeAssembler& c) { c.invokedynamic(0); },
                    "invalid constant-pool slot 0 at byte offset 0"},
        FailureCase{"MethodHandleOfClass",
                    [](Assembler& a, CodeAssembler& c) {
                      c.pool_op(0x13, a.entry(cp::MethodHandle{6, a.class_entry("p/O")}));
                    },
                    "invalid symbolic model: method handle reference is not a field or method "
                    "reference at byte offset 0"},
        FailureCase{"MethodHandleOfEmptySlot",
                    [](Assembler& a, CodeAssembler& c) {
                      c.pool_op(0x13, a.entry(cp::MethodHandle{6, 0}));
                    },
                    "invalid constant-pool slot 0 at byte offset 0"},
        FailureCase{"FieldOfMethodref",
                    [](Assembler& a, CodeAssembler& c) {
                      c.pool_op(0xb2, a.method_ref("p/O", "m", "()V"));
                    },
                    "invalid symbolic model: constant-pool entry 13 is not FieldRef at byte "
                    "offset 0"},
        // A reference resolved once as one kind is still refused as another.
        FailureCase{"FieldOfMethodrefCalledBefore",
                    [](Assembler& a, CodeAssembler& c) {
                      const std::uint16_t m = a.method_ref("p/O", "m", "()V");
                      c.pool_op(0xb8, m).pool_op(0xb2, m);
                    },
                    "invalid symbolic model: constant-pool entry 13 is not FieldRef at byte "
                    "offset 0"},
        FailureCase{"InterfaceCallOfMethodrefCalledBefore",
                    [](Assembler& a, CodeAssembler& c) {
                      const std::uint16_t m = a.method_ref("p/O", "m", "()V");
                      c.pool_op(0xb8, m).invokeinterface(m, 1);
                    },
                    "invalid symbolic model: constant-pool entry 13 is not InterfaceMethodRef at "
                    "byte offset 0"},
        FailureCase{"MethodPastThePool",
                    [](Assembler& a, CodeAssembler& c) {
                      c.pool_op(0xb8, a.method_ref("p/O", "m", "()V")).pool_op(0xb8, 900);
                    },
                    "invalid constant-pool slot 900 at byte offset 0"},
        FailureCase{"BadModifiedUtf8InAName",
                    [](Assembler& a, CodeAssembler& c) {
                      // 0xC0 at index 2 starts a two-byte sequence with no continuation byte. The
                      // reported offset is its position inside the string.
                      const std::uint16_t bad = a.entry(cp::Utf8{{'o', 'k', 0xC0}});
                      c.pool_op(0xbb, a.entry(cp::Class{bad}));
                    },
                    "invalid modified UTF-8: truncated two-byte sequence at byte offset 2"},
        FailureCase{
            "ShortRawLineTable",
            [](Assembler&, CodeAssembler& c) { c.unknown_attribute("LineNumberTable", {0, 1, 0}); },
            "unexpected end of input (needed 2 bytes, 1 remaining) at byte offset 0"},
        FailureCase{"LongRawLocalTable",
                    [](Assembler&, CodeAssembler& c) {
                      // Count 0 leaves the byte 9 unread, which the table parser rejects.
                      c.unknown_attribute("LocalVariableTable", {0, 0, 9});
                    },
                    "invalid symbolic model: LocalVariableTable parser did not consume full "
                    "payload at byte offset 0"},
        // The debug tables are lifted before the code, so their failure wins.
        FailureCase{"DebugTablesBeforeCode",
                    [](Assembler&, CodeAssembler& c) {
                      // The table claims one entry but holds no bytes for it. This error is
                      // reported instead of the ldc of slot 0.
                      c.ldc(0).unknown_attribute("LineNumberTable", {0, 1});
                    },
                    "unexpected end of input (needed 2 bytes, 0 remaining) at byte offset 0"},
        FailureCase{"CatchTypeOfUtf8",
                    [](Assembler& a, CodeAssembler& c) {
                      auto s = c.new_label(), e = c.new_label();
                      // The catch-type index points at a Utf8 instead of a Class.
                      c.bind(s).op(0x00).bind(e).handler(s, e, e, a.utf8("x"));
                    },
                    "invalid symbolic model: constant-pool entry 8 is not Class at byte offset "
                    "0"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LiftFailures, ReaderErrorsPassThrough) {
  Assembler a("p/Cut");
  auto bytes = a.bytes();
  // Cutting three bytes makes the reader fail. Lifting must return the reader's error unchanged:
  // kind, text and offset.
  bytes.resize(bytes.size() - 3);
  auto model = ClassModel::from_bytes(bytes);
  ASSERT_FALSE(model);
  EXPECT_EQ(model.error(), classfile::read_class(bytes).error());
}

TEST(LiftFailures, ClassNamesFailInOrder) {
  Assembler a("p/Order");
  raw::ClassFile tree = a.build();
  // The first interface is valid. The second names pool entry 1, so that entry is reported.
  tree.interfaces = {tree.this_class, 1};  // the second names a Utf8
  auto model = ClassModel::from_classfile(tree);
  ASSERT_FALSE(model);
  EXPECT_EQ(model.error().text(),
            "invalid symbolic model: constant-pool entry 1 is not Class at byte offset 0");
  // With an invalid super class added, its error replaces the interface error, which shows the
  // super class is resolved first.
  tree.super_class = 60;  // the super class is resolved before the interfaces
  model = ClassModel::from_classfile(tree);
  ASSERT_FALSE(model);
  EXPECT_EQ(model.error().text(), "invalid constant-pool slot 60 at byte offset 0");
}

}  // namespace
