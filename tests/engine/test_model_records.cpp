/*
 * Checks the value rules of the class model records. Labels take ids from a shared counter and
 * compare by id alone, so a label keeps its identity through copies, renames and the code items
 * that hold it. Code items are a variant whose alternative index is their tag. Code items,
 * constant values and whole class models compare field by field, with floating constants compared
 * by their bits. Copies of models are deep, and default and moved-from values stay comparable.
 * Method layouts gain a code marker when prebuilt bytes replace the body, the marker list keeps
 * its contents inline or on the heap, and a label index numbers the labels a code list places.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <string>
#include <type_traits>
#include <unordered_set>
#include <utility>
#include <vector>

#include "engine/model/label_index.hpp"
#include "engine/model/model.hpp"

using namespace quorvane::engine;
using namespace quorvane::engine::model;

namespace {

TEST(Label, IdsAreConsecutiveAndTakenBeforeTheAdd) {
  // NEXT_LABEL_ID is shared by every test in the binary, so the test reads its current value
  // instead of assuming a fixed start; each fresh or named label takes that value and then
  // advances it by one, as the before, before + 1 and before + 2 checks trace.
  const std::uint64_t before = NEXT_LABEL_ID.load();
  ASSERT_GE(before, 1u);
  const Label a = Label::fresh();
  const Label b = Label::named("loop");
  EXPECT_EQ(a.id, before);
  EXPECT_EQ(b.id, before + 1);
  EXPECT_EQ(NEXT_LABEL_ID.load(), before + 2);
  EXPECT_FALSE(a.name.has_value());
  EXPECT_EQ(b.name, "loop");
}

TEST(Label, IdentityIsTheIdAlone) {
  const Label a = Label::named("x");
  const Label copy = a;
  const Label same_name = Label::named("x");
  // Built directly from a name and the id of a, this label differs from a only in its name, which
  // equality and hashing ignore.
  const Label renamed{std::string("other"), a.id};
  EXPECT_EQ(copy, a);
  EXPECT_EQ(std::hash<Label>{}(copy), std::hash<Label>{}(a));
  EXPECT_NE(same_name, a);
  EXPECT_EQ(renamed, a);

  // Labels inside records compare by id too.
  const CodeItem branch_a = item::Branch{0xa7, a};
  const CodeItem branch_renamed = item::Branch{0xa7, renamed};
  const CodeItem branch_other = item::Branch{0xa7, same_name};
  EXPECT_EQ(branch_a, branch_renamed);
  EXPECT_NE(branch_a, branch_other);
  // Three labels hold two ids, since a and renamed share one, so the set keeps two.
  std::unordered_set<Label> set{a, renamed, same_name};
  EXPECT_EQ(set.size(), 2u);
}

TEST(CodeItem, VariantOrderIsTheTag) {
  const Label l = Label::fresh();
  // Each case pairs one value of every alternative with the tag it should report, in the order of
  // CodeItemTag; the loop then checks that the tag's number equals the case's position, so
  // reordering either the enum or the variant's alternatives breaks this test.
  const std::vector<std::pair<CodeItem, CodeItemTag>> cases = {
      {l, CodeItemTag::Label},
      {raw::Instruction(raw::insn::Simple{0x00, 0}), CodeItemTag::Raw},
      {item::Field{"A", "f", "I", 0xb4}, CodeItemTag::Field},
      {item::Method{"A", "m", "()V", 0xb6, false}, CodeItemTag::Method},
      {item::InterfaceMethod{"I", "m", "()V"}, CodeItemTag::InterfaceMethod},
      {item::Type{0xbb, "A"}, CodeItemTag::Type},
      {item::Var{0x15, 4}, CodeItemTag::Var},
      {item::IInc{1, -1}, CodeItemTag::IInc},
      {LdcInsn{ldc::Int{7}}, CodeItemTag::Ldc},
      {item::InvokeDynamic{0, "run", "()Ljava/lang/Runnable;"}, CodeItemTag::InvokeDynamic},
      {item::MultiANewArray{"[[I", 2}, CodeItemTag::MultiANewArray},
      {item::Branch{0x99, l}, CodeItemTag::Branch},
      {LookupSwitchInsn{l, {{1, l}}}, CodeItemTag::LookupSwitch},
      {TableSwitchInsn{l, 0, 0, {l}}, CodeItemTag::TableSwitch},
  };
  // One case per alternative, so a new alternative needs a case here too.
  ASSERT_EQ(cases.size(), 14u);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& [value, tag] = cases[i];
    EXPECT_EQ(value.tag(), tag) << i;
    EXPECT_EQ(static_cast<std::size_t>(tag), i);
    // Only the first case holds a label.
    EXPECT_EQ(value.is_label(), i == 0);
  }
  EXPECT_EQ(name_of(CodeItemTag::MultiANewArray), "MultiANewArray");
  EXPECT_EQ(name_of(CodeItemTag::TableSwitch), "TableSwitch");
}

TEST(CodeItem, EqualityFieldByField) {
  const Label l = Label::fresh();
  struct Case {
    const char* what;
    CodeItem a, b;
    bool equal;
  };
  // Each case names what differs; "field vs interface method" uses the same three strings in two
  // alternatives and still compares unequal, because the alternative is compared before any field.
  const Case cases[] = {
      {"raw offsets differ", raw::Instruction(raw::insn::Simple{0x00, 0}),
       raw::Instruction(raw::insn::Simple{0x00, 3}), false},
      {"raw same", raw::Instruction(raw::insn::Byte{0x10, 2, 5}),
       raw::Instruction(raw::insn::Byte{0x10, 2, 5}), true},
      {"method is_interface", item::Method{"A", "m", "()V", 0xb8, false},
       item::Method{"A", "m", "()V", 0xb8, true}, false},
      {"field vs interface method", item::Field{"A", "m", "()V", 0},
       item::InterfaceMethod{"A", "m", "()V"}, false},
      {"ldc string by content", LdcInsn{ldc::String{"hi"}}, LdcInsn{ldc::String{"hi"}}, true},
      {"ldc string vs class", LdcInsn{ldc::String{"hi"}}, LdcInsn{ldc::Class{"hi"}}, false},
      {"lookup pairs", LookupSwitchInsn{l, {{1, l}}}, LookupSwitchInsn{l, {{2, l}}}, false},
      {"table bounds", TableSwitchInsn{l, 0, 0, {l}}, TableSwitchInsn{l, 1, 1, {l}}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(c.a == c.b, c.equal) << c.what;
}

TEST(LdcValue, FloatingPointComparesByBits) {
  const std::uint32_t nan_payload = 0x7fc00001u;
  const std::uint32_t other_nan = 0x7fc00002u;
  const std::uint64_t negative_zero = std::bit_cast<std::uint64_t>(-0.0);
  struct Case {
    const char* what;
    LdcValue a, b;
    bool equal;
  };
  // Comparing the stored bits rather than the floating value makes a NaN equal to an identical NaN
  // and keeps +0 and -0 apart, neither of which floating-point == would give; an Int and a
  // FloatBits with the same zero bits stay unequal because they are different alternatives.
  const Case cases[] = {
      {"nan payload kept", ldc::FloatBits{nan_payload}, ldc::FloatBits{nan_payload}, true},
      {"nan payloads differ", ldc::FloatBits{nan_payload}, ldc::FloatBits{other_nan}, false},
      {"float +0 vs -0", ldc::FloatBits{0}, ldc::FloatBits{0x80000000u}, false},
      {"double -0 kept", ldc::DoubleBits{negative_zero}, ldc::DoubleBits{negative_zero}, true},
      {"double +0 vs -0", ldc::DoubleBits{0}, ldc::DoubleBits{negative_zero}, false},
      {"int vs float bits", ldc::Int{0}, ldc::FloatBits{0}, false},
  };
  for (const auto& c : cases) {
    // Each value must also equal its own copy, which a NaN would fail under floating comparison.
    const LdcValue copy = c.a;
    EXPECT_EQ(copy, c.a) << c.what;
    EXPECT_EQ(c.a == c.b, c.equal) << c.what;
  }
  const LdcValue nan = ldc::FloatBits{nan_payload};
  const CodeItem item = LdcInsn{nan};
  const CodeItem copied = item;
  // The NaN payload survives copying a whole code item, not only an LdcValue.
  EXPECT_EQ(std::get<ldc::FloatBits>(std::get<item::Ldc>(copied).value).bits, nan_payload);
  EXPECT_TRUE(LdcValue(ldc::Long{1}).is_wide());
  EXPECT_FALSE(LdcValue(ldc::Int{1}).is_wide());
  // A dynamic constant counts as wide only when its descriptor is exactly J or D; an array such as
  // [J is a reference and so is not wide.
  EXPECT_TRUE(LdcValue(ldc::Dynamic{0, "c", "J"}).is_wide());
  EXPECT_TRUE(LdcValue(ldc::Dynamic{0, "c", "D"}).is_wide());
  EXPECT_FALSE(LdcValue(ldc::Dynamic{0, "c", "I"}).is_wide());
  EXPECT_FALSE(LdcValue(ldc::Dynamic{0, "c", "[J"}).is_wide());
}

// Builds a body that uses every place a label can appear: a placed label, a branch, a table
// switch, an exception range, a line number and a local variable. Copies and comparisons therefore
// cross all of them. original_shape is taken last so it matches the finished instruction list.
CodeModel small_body() {
  const Label start = Label::fresh(), end = Label::fresh(), handler = Label::fresh();
  CodeModel code;
  code.max_stack = 2;
  code.max_locals = 1;
  code.instructions = {start,
                       item::Var{0x19, 0},
                       item::Branch{0xa7, end},
                       end,
                       TableSwitchInsn{end, 0, 1, {start, end}},
                       handler};
  code.exception_handlers = {ExceptionHandler{start, end, handler, "java/lang/Exception"}};
  code.line_numbers = {LineNumberEntry{start, 10}};
  code.local_variables = {LocalVariableEntry{start, end, "this", "LA;", 0}};
  code.nested_attribute_layout = {1, 2};
  code.original_shape = OriginalCodeShape{code.instructions, code.exception_handlers};
  return code;
}

TEST(Records, CopyIsDeepAndKeepsLabelIds) {
  ClassModel model;
  model.name = "A";
  model.methods.push_back(MethodModel::make(0x0001, "m", "()V", small_body(), {}));
  ClassModel copy = model;
  EXPECT_EQ(copy, model);

  // Editing the copy leaves the original alone.
  auto& copied_code = *copy.methods[0].code;
  // The list is edited by copying the item out, changing it and writing it back with set; index 4
  // is the table switch in small_body.
  CodeItem table = copied_code.instructions[4];
  std::get<item::TableSwitch>(table).targets[0] = Label::fresh();
  copied_code.instructions.set(4, table);
  EXPECT_NE(copy, model);
  // The original's switch still targets start, the label placed at index 0, which shows the copy
  // shared no storage with it.
  EXPECT_EQ(std::get<item::TableSwitch>(model.methods[0].code->instructions[4]).targets[0],
            std::get<item::Label>(model.methods[0].code->instructions[0]));

  // A moved-from body is still a valid, comparable value.
  CodeModel body = small_body();
  CodeModel taken = std::move(body);
  // Assigning a default body after the move gives a known state; the test then asks only that it
  // equals a default body and differs from the moved-to one.
  body = CodeModel{};
  EXPECT_EQ(body, CodeModel{});
  EXPECT_NE(taken, body);
}

TEST(Records, DefaultClassModel) {
  const ClassModel model;
  EXPECT_TRUE(model.entry_name.empty());
  EXPECT_TRUE(model.name.empty());
  EXPECT_FALSE(model.super_name.has_value());
  // A default pool holds exactly one slot, that slot is empty, and no keys are recorded.
  EXPECT_EQ(model.constant_pool.slot_count(), 1u);
  EXPECT_FALSE(model.constant_pool.slots()[0].has_value());
  EXPECT_EQ(model.constant_pool.key_count(), 0u);
  EXPECT_EQ(model.version, (std::pair<std::uint16_t, std::uint16_t>{0, 0}));
  EXPECT_EQ(model.access_flags, 0);
  EXPECT_EQ(model.original_byte_len, 0u);
  EXPECT_EQ(model.debug_info_state, DebugInfoState::Fresh);
  EXPECT_EQ(text_of(DebugInfoState::Fresh), "fresh");
  EXPECT_EQ(text_of(DebugInfoState::Stale), "stale");
  // Marker texts exist for 3 and 4, and the call yields no value for 5.
  EXPECT_EQ(nested_attribute_marker_text(3), "local_variable_types");
  EXPECT_EQ(nested_attribute_marker_text(4), "stack_map_table");
  EXPECT_FALSE(nested_attribute_marker_text(5).has_value());
}

TEST(MethodModel, LayoutOfNewAndPrebuiltCode) {
  const raw::AttributeInfo synthetic = raw::SyntheticAttribute{};
  // make gives a method with code the layout {1} and a method without code an empty layout; the
  // synthetic attribute passed in adds no marker in either case.
  EXPECT_EQ(MethodModel::make(0, "m", "()V", CodeModel{}, {synthetic}).attribute_layout,
            std::vector<std::uint8_t>{1});
  EXPECT_TRUE(MethodModel::make(0, "m", "()V", std::nullopt, {synthetic}).attribute_layout.empty());

  struct Case {
    std::vector<std::uint8_t> layout, expected;
  };
  // Setting prebuilt bytes drops the body and appends marker 1 only if the layout lacks it:
  // {0,1,0} stays as it is, {0,0} becomes {0,0,1} and {} becomes {1}. The second call finds the
  // marker already present, so it adds none, and its bytes replace those of the first call.
  const Case cases[] = {
      {{0, 1, 0}, {0, 1, 0}},
      {{0, 0}, {0, 0, 1}},
      {{}, {1}},
  };
  for (const auto& c : cases) {
    MethodModel method = MethodModel::make(0, "m", "()V", CodeModel{}, {});
    method.attribute_layout = c.layout;
    method.set_prebuilt_code_bytes({1, 2});
    method.set_prebuilt_code_bytes({3});
    EXPECT_EQ(method.attribute_layout, c.expected);
    EXPECT_FALSE(method.code.has_value());
    EXPECT_EQ(method.prebuilt_code, std::vector<std::uint8_t>{3});
  }
}

// Seven markers fit in the list's word; the lengths around that edge keep their markers
// through growth, copies, moves and clearing.
TEST(MarkerList, KeepsItsMarkersInPlaceAndOnTheHeap) {
  // Lengths 0 to 7 fit in the inline word, 8 is the first that needs the heap, and 15 and 300 grow
  // it further; i * 37 + 1 is cut to a byte, so the values vary and, at 300, wrap around.
  for (const std::size_t length : {0u, 1u, 6u, 7u, 8u, 15u, 300u}) {
    SCOPED_TRACE(length);
    std::vector<std::uint8_t> expected;
    MarkerList grown;
    for (std::size_t i = 0; i < length; ++i) {
      expected.push_back(static_cast<std::uint8_t>(i * 37 + 1));
      grown.push_back(expected.back());
    }
    const MarkerList assigned = expected;
    EXPECT_EQ(std::vector<std::uint8_t>(grown.begin(), grown.end()), expected);
    EXPECT_EQ(assigned, grown);
    EXPECT_EQ(grown.size(), length);

    MarkerList copy = grown;
    // Moving must leave the source empty, and both lists must stay usable afterwards.
    MarkerList moved = std::move(grown);
    EXPECT_TRUE(grown.empty());  // NOLINT: a moved-from list is empty
    EXPECT_EQ(moved, copy);
    // Pushing onto the copy must not reach the moved list, as the inequality then shows; for
    // length 7 this push is the one that leaves the inline word.
    copy.push_back(9);
    EXPECT_EQ(copy.size(), length + 1);
    EXPECT_EQ(copy[length], 9);
    EXPECT_FALSE(copy == moved);
    copy = moved;
    EXPECT_EQ(copy, moved);
    // Clearing moved after copying it back must leave copy with its own markers, checked against
    // expected.
    moved.clear();
    EXPECT_TRUE(moved.empty());
    EXPECT_EQ(std::vector<std::uint8_t>(copy.begin(), copy.end()), expected);
  }
}

// A descriptor of many array levels is only a text here: copying, comparing and destroying it
// takes no stack per level.
TEST(Records, DeepDescriptorsAreFlatTexts) {
  // A hundred thousand nested levels would exhaust the stack if copying, comparing or destroying
  // recursed per level; 255 is the dimension count stored in the instruction.
  const std::string deep = std::string(100000, '[') + "I";
  std::vector<CodeItem> items(4, item::MultiANewArray{deep, 255});
  const std::vector<CodeItem> copy = items;
  EXPECT_EQ(copy, items);
}

}  // namespace

namespace {

TEST(LabelIndex, NumbersEachPlacedLabelOnce) {
  const Label a = Label::fresh(), b = Label::fresh(), c = Label::fresh(), absent = Label::fresh();
  // Placed out of id order, b twice; `absent` is only a target.
  const std::vector<CodeItem> items = {c, item::Branch{0xa7, absent}, a, item::Var{0x15, 0}, b,
                                       b, item::Branch{0x99, c}};
  // The index numbers labels by id order, not by where they stand: a, b and c were made in that
  // order and get 0, 1 and 2 although c is placed first. The second placement of b adds no number,
  // and absent, which only a branch names, gets none.
  const LabelIndex index = LabelIndex::of(items);
  EXPECT_EQ(index.size(), 3u);
  EXPECT_EQ(index.find(a), 0u);
  EXPECT_EQ(index.find(b), 1u);
  // Lookup goes by id, so a label with another name and the id of c finds c.
  EXPECT_EQ(index.find(Label{std::string("renamed"), c.id}), 2u);
  EXPECT_FALSE(index.find(absent).has_value());
  EXPECT_EQ(LabelIndex::of({}).size(), 0u);
}

}  // namespace
