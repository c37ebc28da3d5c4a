// Instruction encoding and layout: shortest forms, pool slots of ldc, switch padding, the
// invokeinterface count, branch widening and the refusals of malformed code lists.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "engine/classfile/writer.hpp"
#include "engine/lower/encode.hpp"
#include "engine/lower/lower.hpp"
#include "tests/engine/support/error_text.hpp"

using namespace quorvane::engine;
using namespace quorvane::engine::model;
using quorvane::test::error_text;
using quorvane::test::symbolic_text;
namespace insn = raw::insn;

namespace {

using Bytes = std::vector<std::uint8_t>;

CodeItem simple(std::uint8_t opcode) {
  return CodeItem{raw::Instruction{insn::Simple{opcode, 0}}};
}
CodeItem nop() {
  return simple(0x00);
}
CodeItem label_item(const Label& label) {
  return CodeItem{label};
}
CodeItem branch(std::uint8_t opcode, const Label& target) {
  return CodeItem{item::Branch{opcode, target}};
}

// Holds three views of one encoding so a test can check the layout's offsets, the lowered
// instruction variants and the written bytes side by side.
struct Encoded {
  lower::CodeLayout layout;
  std::vector<raw::Instruction> code;
  Bytes bytes;
};

// Runs the two lowering steps in order. layout_code fixes each item's offset and branch width and
// enters constants into the pool. lower_instruction_sequence then builds raw instructions from
// that layout. QV_TRY returns the first error unchanged, so refusals from either step reach the
// caller as they are.
Result<Encoded> encode(const std::vector<CodeItem>& items, ConstantPoolBuilder& pool) {
  lower::CodeLayout layout = QV_TRY(lower::layout_code(items, pool));
  std::vector<raw::Instruction> code =
      QV_TRY(lower::lower_instruction_sequence(items, layout, pool));
  ByteWriter w;
  classfile::write_instructions(w, code);
  Bytes bytes = std::move(w).take();
  // Every test that encodes also checks that the length the layout measured equals the bytes
  // actually written, so measuring and writing cannot drift apart unnoticed.
  EXPECT_EQ(bytes.size(), layout.code_length);
  return Encoded{std::move(layout), std::move(code), std::move(bytes)};
}

// Uses a fresh pool, so any constant an item needs takes the first free slots.
Result<Encoded> encode(const std::vector<CodeItem>& items) {
  ConstantPoolBuilder pool;
  return encode(items, pool);
}

// A builder of `count` slots, filled with distinct Integers.
ConstantPoolBuilder filled_to(std::size_t count) {
  ConstantPoolBuilder pool;
  // Adds entries until slot_count reaches count, so the next entry lands in slot count. For
  // example, filled_to(255) leaves slot 255 for the ldc constant. The values count up from 1000,
  // which keeps every entry distinct.
  for (std::uint32_t v = 1000; pool.slot_count() < count; ++v) {
    EXPECT_TRUE(pool.add_entry(raw::cp::Integer{v}).has_value());
  }
  return pool;
}

// For example, int_params(2) gives "(II)V".
std::string int_params(int n) {
  return std::string("(").append(static_cast<std::size_t>(n), 'I').append(")V");
}

struct ItemCase {
  const char* name;
  CodeItem item;
  Bytes bytes;
};

// Locals 0 to 3 of the load and store opcodes have one-byte shortcuts. Indexes up to 255 take one
// operand byte, and larger ones take the 0xc4 wide prefix with two bytes. An iinc keeps its narrow
// form only while the slot is at most 255 and the increment lies in -128..127. For "iinc 5 by
// -129", the wide form writes the slot as 0,5 and the increment as 0xff,0x7f.
TEST(Encode, ShortestFormsOfLocalsAndIInc) {
  const std::vector<ItemCase> cases = {
      {"iload 3 is iload_3", item::Var{0x15, 3}, {0x1d}},
      {"iload 4", item::Var{0x15, 4}, {0x15, 4}},
      {"iload 255", item::Var{0x15, 255}, {0x15, 255}},
      {"iload 256 is wide", item::Var{0x15, 256}, {0xc4, 0x15, 0x01, 0x00}},
      {"lload 0", item::Var{0x16, 0}, {0x1e}},
      {"aload 2", item::Var{0x19, 2}, {0x2c}},
      {"istore 0", item::Var{0x36, 0}, {0x3b}},
      {"astore 3", item::Var{0x3a, 3}, {0x4e}},
      {"dstore 1", item::Var{0x39, 1}, {0x48}},
      {"ret 0 has no shortcut", item::Var{0xa9, 0}, {0xa9, 0}},
      {"ret 300", item::Var{0xa9, 300}, {0xc4, 0xa9, 0x01, 0x2c}},
      {"iinc 5 by 127", item::IInc{5, 127}, {0x84, 5, 127}},
      {"iinc 5 by -128", item::IInc{5, -128}, {0x84, 5, 0x80}},
      {"iinc 5 by 128 is wide", item::IInc{5, 128}, {0xc4, 0x84, 0, 5, 0, 128}},
      {"iinc 5 by -129 is wide", item::IInc{5, -129}, {0xc4, 0x84, 0, 5, 0xff, 0x7f}},
      {"iinc 255 by 1", item::IInc{255, 1}, {0x84, 255, 1}},
      {"iinc 256 by 1 is wide", item::IInc{256, 1}, {0xc4, 0x84, 1, 0, 0, 1}},
      {"raw bipush", raw::Instruction{insn::Byte{0x10, 77, -2}}, {0x10, 0xfe}},
      {"raw newarray", raw::Instruction{insn::NewArrayInsn{9, 10}}, {0xbc, 10}},
  };
  // Each case is encoded alone with its own fresh pool.
  for (const ItemCase& c : cases) {
    const auto encoded = encode({c.item});
    ASSERT_TRUE(encoded) << c.name << ": " << encoded.error().text();
    EXPECT_EQ(encoded->bytes, c.bytes) << c.name;
  }
}

TEST(Encode, VarShortcutTable) {
  // Shortcut loads are numbered in groups of four from 0x1a. For example, lload (0x16) at slot 0
  // gives 0x1a+4=0x1e and aload (0x19) at slot 2 gives 0x1a+16+2=0x2c, as in the table above. Slot
  // 4 has no shortcut.
  for (std::uint8_t base : {0x15, 0x16, 0x17, 0x18, 0x19}) {
    for (std::uint16_t slot = 0; slot < 4; ++slot) {
      EXPECT_EQ(raw::var_shortcut_opcode(base, slot), 0x1a + (base - 0x15) * 4 + slot);
    }
    EXPECT_FALSE(raw::var_shortcut_opcode(base, 4));
  }
  // Stores follow the same pattern from 0x3b. For example, astore (0x3a) at slot 3 gives
  // 0x3b+16+3=0x4e.
  for (std::uint8_t base : {0x36, 0x37, 0x38, 0x39, 0x3a}) {
    EXPECT_EQ(raw::var_shortcut_opcode(base, 3), 0x3b + (base - 0x36) * 4 + 3);
  }
  EXPECT_FALSE(raw::var_shortcut_opcode(0xa9, 0));
  EXPECT_FALSE(raw::var_shortcut_opcode(0x84, 0));
}

// ldc takes one byte of slot: slot 255 still fits, 256 needs ldc_w; Long and Double, dynamic
// ones included, always go through ldc2_w. The constant enters the pool once, while the layout
// measures it.
TEST(Encode, LdcFormFollowsTheSlot) {
  struct Case {
    const char* name;
    std::size_t pool_slots;
    LdcValue value;
    Bytes bytes;
  };
  // Long and Double take ldc2_w with a two-byte index even at a low slot. For the dynamic double,
  // the Utf8 "c", the Utf8 "D" and their NameAndType fill 300..302, so the constant takes 303 =
  // 0x012f.
  const std::vector<Case> cases = {
      {"int at slot 255", 255, ldc::Int{7}, {0x12, 0xff}},
      {"int at slot 256", 256, ldc::Int{7}, {0x13, 0x01, 0x00}},
      {"float at slot 1", 1, ldc::FloatBits{0x7fc00001}, {0x12, 0x01}},
      {"long at slot 1", 1, ldc::Long{-1}, {0x14, 0x00, 0x01}},
      {"double at slot 300", 300, ldc::DoubleBits{0x8000000000000000ull}, {0x14, 0x01, 0x2c}},
      // A dynamic constant follows its name, descriptor and NameAndType.
      {"dynamic int at slot 4", 1, ldc::Dynamic{0, "c", "I"}, {0x12, 0x04}},
      {"dynamic long at slot 4", 1, ldc::Dynamic{0, "c", "J"}, {0x14, 0x00, 0x04}},
      {"dynamic double at slot 303", 300, ldc::Dynamic{0, "c", "D"}, {0x14, 0x01, 0x2f}},
      // "s" takes slot 255 for its Utf8; the String lands in 256.
      {"string pushed past 255 by its Utf8", 255, ldc::String{"s"}, {0x13, 0x01, 0x00}},
  };
  // Each value is pushed twice. If the second push entered a new pool entry, its index would
  // differ, so the expected bytes are exactly the single form written twice.
  for (const Case& c : cases) {
    ConstantPoolBuilder pool = filled_to(c.pool_slots);
    const auto encoded = encode({LdcInsn{c.value}, LdcInsn{c.value}}, pool);
    ASSERT_TRUE(encoded) << c.name << ": " << encoded.error().text();
    Bytes twice = c.bytes;
    twice.insert(twice.end(), c.bytes.begin(), c.bytes.end());
    EXPECT_EQ(encoded->bytes, twice) << c.name;
  }
}

// member_variant is the variant index an entry of the expected member reference type would have.
// It is found by building an empty entry of that type.
TEST(Encode, LdcOfMethodHandlesPicksTheMemberReference) {
  struct Case {
    std::uint8_t kind;
    bool is_interface;
    std::size_t member_variant;
  };
  const std::vector<Case> cases = {
      {6, false, raw::ConstantPoolEntry(raw::cp::Methodref{}).index()},
      {2, false, raw::ConstantPoolEntry(raw::cp::Fieldref{}).index()},
      {2, true, raw::ConstantPoolEntry(raw::cp::InterfaceMethodref{}).index()},
      {9, true, raw::ConstantPoolEntry(raw::cp::InterfaceMethodref{}).index()},
  };
  // The handle's reference_index must lead to an entry of the expected variant. Per the cases,
  // kind 2 gives a Fieldref whatever the interface flag says, while kind 6 and kind 9 follow it.
  for (const Case& c : cases) {
    ConstantPoolBuilder pool;
    const auto slot =
        lower::add_ldc_value(pool, ldc::MethodHandle{c.kind, "p/O", "m", "()V", c.is_interface});
    ASSERT_TRUE(slot);
    // std::get throws if the returned slot holds anything but a MethodHandle, which fails the
    // test.
    const auto handle = std::get<raw::cp::MethodHandle>(*pool.slots()[*slot]);
    EXPECT_EQ(handle.reference_kind, c.kind);
    EXPECT_EQ(pool.slots()[handle.reference_index]->index(), c.member_variant) << int(c.kind);
  }
}

// A switch pads to the next multiple of four from the start of the code.
TEST(Encode, SwitchSizesAtEveryPadding) {
  // One label serves as default and every target, and is placed right after the switch.
  const Label a = Label::fresh();
  // Worked example: with lead nops before it, the switch starts at lead and pads by 3-lead bytes.
  // A tableswitch of 0..2 is 1+pad+12+3*4 = 28-lead bytes, and a two-pair lookupswitch is
  // 1+pad+8+2*8 = 28-lead bytes. Subtracting the lead nops and the final one-byte instruction from
  // code_length leaves the switch alone.
  for (std::size_t lead = 0; lead < 4; ++lead) {
    std::vector<CodeItem> table(lead, nop());
    table.push_back(item::TableSwitch{a, 0, 2, {a, a, a}});
    table.push_back(label_item(a));
    table.push_back(simple(0xb1));
    const auto t = encode(table);
    ASSERT_TRUE(t) << t.error().text();
    EXPECT_EQ(t->layout.code_length - lead - 1, 28 - lead) << "tableswitch at " << lead;

    std::vector<CodeItem> lookup(lead, nop());
    lookup.push_back(item::LookupSwitch{a, {{1, a}, {5, a}}});
    lookup.push_back(label_item(a));
    lookup.push_back(simple(0xb1));
    const auto l = encode(lookup);
    ASSERT_TRUE(l) << l.error().text();
    EXPECT_EQ(l->layout.code_length - lead - 1, 28 - lead) << "lookupswitch at " << lead;
    // The default and every target jump from the switch's own offset to the label.
    const auto& s = *std::get<raw::Box<insn::LookupSwitchInsn>>(l->code[lead]);
    // The label sits at lead+(28-lead)=28, so each jump from the switch at lead is 28-lead.
    EXPECT_EQ(s.default_offset, static_cast<std::int32_t>(28 - lead));
    EXPECT_EQ(s.pairs[1].offset, static_cast<std::int32_t>(28 - lead));
  }
}

// The count is one for the receiver plus the argument slots, with J and D taking two each.
// "(D[J[[DLjava/lang/Object;)J" gives 1+2+1+1+1 = 6. With 254 ints the count is 255, and 255 ints
// would need 256, which no longer fits a byte.
TEST(Encode, InvokeInterfaceCount) {
  struct Case {
    std::string descriptor;
    std::string result;  // the count, or the error text
  };
  const std::vector<Case> cases = {
      {"()V", "1"},
      {"(JI)V", "4"},
      {"(D[J[[DLjava/lang/Object;)J", "6"},
      {int_params(254), "255"},
      {int_params(255),
       symbolic_text("invokeinterface count exceeds u8 for descriptor " + int_params(255))},
      {"(Q)V", "invalid descriptor: "},
  };
  // Errors are compared on the expected text's length only, so the "(Q)V" row matches any text
  // that begins "invalid descriptor: ".
  for (const Case& c : cases) {
    const auto encoded = encode({item::InterfaceMethod{"p/I", "m", c.descriptor}});
    if (!encoded) {
      EXPECT_EQ(encoded.error().text().substr(0, c.result.size()), c.result) << c.descriptor;
      continue;
    }
    const auto& call = std::get<insn::InvokeInterfaceInsn>(encoded->code[0]);
    EXPECT_EQ(std::to_string(call.count), c.result) << c.descriptor;
    // An invokeinterface always takes five bytes: the opcode, a two-byte pool index, the count and
    // a zero byte.
    EXPECT_EQ(encoded->bytes.size(), 5u);
  }
}

// ---------------------------------------------------------------------------------------------
// Branches.

std::vector<CodeItem> nops(std::size_t n) {
  return std::vector<CodeItem>(n, nop());
}

// Moves the items of more onto the end of to.
void append(std::vector<CodeItem>& to, std::vector<CodeItem> more) {
  to.insert(to.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
}

TEST(Encode, GotoAndIfeqFortyThousandBytesAhead) {
  const Label target = Label::fresh();
  // The goto widens to goto_w (5 bytes), so the label lands at 5+39995 = 40000 = 0x9c40, written
  // as a four-byte offset.
  std::vector<CodeItem> gotos{branch(0xa7, target)};
  append(gotos, nops(40000 - 5));
  gotos.push_back(label_item(target));
  gotos.push_back(simple(0xb1));
  const auto g = encode(gotos);
  ASSERT_TRUE(g) << g.error().text();
  EXPECT_EQ(Bytes(g->bytes.begin(), g->bytes.begin() + 5), (Bytes{0xc8, 0, 0, 0x9c, 0x40}));

  // An ifeq has no wide form. It becomes ifne jumping 8 past itself and a goto_w. The label lands
  // at 8+39992 = 40000, and the goto_w at 3 jumps 39997 = 0x9c3d.
  std::vector<CodeItem> ifs{branch(0x99, target)};
  append(ifs, nops(40000 - 8));
  ifs.push_back(label_item(target));
  ifs.push_back(simple(0xb1));
  const auto i = encode(ifs);
  ASSERT_TRUE(i) << i.error().text();
  // ifne over the goto_w, which jumps from its own offset 3.
  EXPECT_EQ(Bytes(i->bytes.begin(), i->bytes.begin() + 8),
            (Bytes{0x9a, 0, 8, 0xc8, 0, 0, 0x9c, 0x3d}));
  // Lowered code holds no labels, so index 1 is the goto_w that follows the inverted ifne.
  EXPECT_EQ(i->code[1].offset(), 3u);

  // ifnull inverts to ifnonnull.
  ifs[0] = branch(0xc6, target);
  const auto n = encode(ifs);
  ASSERT_TRUE(n);
  EXPECT_EQ(n->bytes[0], 0xc7);
}

TEST(Encode, BackwardBranchAtTheLimit) {
  for (const std::size_t distance : {32768u, 32769u}) {
    // The branch stands at offset distance, after that many one-byte nops from the label at 0. An
    // offset of -32768 still fits 16 signed bits as 0x8000, while -32769 needs goto_w
    // (0xffff7fff). For ifeq the goto_w sits at distance+3, so it jumps -32772 = 0xffff7ffc.
    for (const std::uint8_t opcode : {std::uint8_t{0xa7}, std::uint8_t{0x99}}) {
      const Label start = Label::fresh();
      std::vector<CodeItem> items{label_item(start)};
      append(items, nops(distance));
      items.push_back(branch(opcode, start));
      const auto e = encode(items);
      ASSERT_TRUE(e) << e.error().text();
      const std::size_t at = distance;
      if (distance == 32768) {
        EXPECT_EQ(Bytes(e->bytes.begin() + at, e->bytes.end()), (Bytes{opcode, 0x80, 0x00}));
      } else if (opcode == 0xa7) {
        EXPECT_EQ(Bytes(e->bytes.begin() + at, e->bytes.end()),
                  (Bytes{0xc8, 0xff, 0xff, 0x7f, 0xff}));
      } else {
        // The goto_w stands 3 bytes further from the start.
        EXPECT_EQ(Bytes(e->bytes.begin() + at, e->bytes.end()),
                  (Bytes{0x9a, 0, 8, 0xc8, 0xff, 0xff, 0x7f, 0xfc}));
      }
    }
  }
}

// Gotos g1..gN at the start, each spanning the later ones; gN is just out of reach, and each
// earlier one only once all later ones have widened. One more goto per pass widens.
std::vector<CodeItem> widening_chain(int n) {
  std::vector<Label> targets;
  std::vector<CodeItem> items;
  std::vector<std::int64_t> target_offsets;
  // Offsets assume every goto is still 3 bytes. gi sits at 3(i-1). Each later goto that widens
  // adds 2 bytes inside gi's span, so gi fits until all n-i later ones widen and then spans 32769.
  // With n=2, g1 jumps 32767 to 32767 and g2 jumps 32768 to 32771: the first pass widens g2 and
  // the second widens g1.
  for (int i = 1; i <= n; ++i) {
    targets.push_back(Label::fresh());
    items.push_back(branch(0xa7, targets.back()));
    const std::int64_t distance = i == n ? 32768 : 32767 - 2 * (n - i - 1);
    target_offsets.push_back(3 * (i - 1) + distance);
  }
  std::size_t next = 0;
  // Filling starts at 3n, right after the gotos, with one nop per byte. It places each label whose
  // offset is reached before adding that byte's nop. The target offsets rise with i, which the
  // single forward index relies on.
  for (std::int64_t offset = 3 * n; next < targets.size(); ++offset) {
    while (next < targets.size() && target_offsets[next] == offset) {
      items.push_back(label_item(targets[next++]));
    }
    items.push_back(nop());
  }
  return items;
}

TEST(Encode, WideningOneBranchWidensAnother) {
  const auto settled = encode(widening_chain(7));
  ASSERT_TRUE(settled) << settled.error().text();
  // With all seven widened, goto i stands at 5i.
  for (int i = 0; i < 7; ++i) {
    EXPECT_EQ(settled->code[i].opcode(), 0xc8) << "goto " << i;
    EXPECT_EQ(settled->code[i].offset(), 5u * i);
  }
  // Every jump lands on its label's final offset.
  // The labels moved 14 bytes, past all seven widened gotos.
  EXPECT_EQ(std::get<insn::BranchWide>(settled->code[0]).branch_offset, 32757 + 14);
  EXPECT_EQ(std::get<insn::BranchWide>(settled->code[6]).branch_offset, 3 * 6 + 32768 + 14 - 30);

  // A chain that needs one pass more than the cap is refused rather than laid out with stale
  // offsets.
  EXPECT_EQ(error_text(encode(widening_chain(8))),
            symbolic_text("branch layout did not settle after 8 passes"));
}

// A goto widened ahead of a backward branch moves the branch and its target alike: the
// backward one, exactly at the limit, stays short.
TEST(Encode, OnlyNeededBranchesWiden) {
  // The forward goto spans more than 32768 bytes and widens. That widening shifts the back label
  // and the backward goto by 2 alike, so the backward jump stays -32768. In lowered code, index 0
  // is the goto_w, indexes 1..32768 are the nops, and 32769 is the backward goto at 5+32768.
  const Label far = Label::fresh();
  const Label back = Label::fresh();
  std::vector<CodeItem> items{branch(0xa7, far), label_item(back)};
  append(items, nops(32768));
  items.push_back(branch(0xa7, back));
  items.push_back(label_item(far));
  items.push_back(simple(0xb1));
  const auto e = encode(items);
  ASSERT_TRUE(e) << e.error().text();
  EXPECT_EQ(e->code.front().opcode(), 0xc8);
  EXPECT_EQ(e->code[32769], (raw::Instruction{insn::Branch{0xa7, 5 + 32768, -32768}}));
}

// The goto is 32768 bytes short of B in the first pass and widens. The widened ifeq then moves
// it and the switch by 5, the switch's padding shrinks by 3, and the goto is back at 32767: it
// narrows again, as the settled layout allows.
TEST(Encode, BranchWidenedTooEarlyNarrowsAgain) {
  const Label far = Label::fresh();
  const Label b = Label::fresh();
  std::vector<CodeItem> items{branch(0x99, far), branch(0xa7, b), nop(), nop(),
                              item::TableSwitch{b, 0, 0, {b}}};
  append(items, nops(32743));
  items.push_back(label_item(b));
  append(items, nops(100));
  items.push_back(label_item(far));
  items.push_back(simple(0xb1));
  // Settled layout: ifne (3) and goto_w (5) end at 8, the goto at 8 ends at 11, and the nops end
  // at 13. The switch at 13 pads 2 and is 19 bytes, ending at 32. b lands at 32+32743 = 32775,
  // which is 8+32767 from the goto. far lands at 32875, and the final instruction ends the code at
  // 32876.
  const auto e = encode(items);
  ASSERT_TRUE(e) << e.error().text();
  EXPECT_EQ(e->code[1], (raw::Instruction{insn::BranchWide{0xc8, 3, 32875 - 3}}));
  EXPECT_EQ(e->code[2], (raw::Instruction{insn::Branch{0xa7, 8, 32767}}));
  EXPECT_EQ(e->code[5].offset(), 13u);
  EXPECT_EQ(e->layout.code_length, 32876u);
}

// The JVM takes lookupswitch keys in ascending order only: pairs given in another order are
// written sorted, each key with its own target.
TEST(Encode, LookupSwitchKeysAscend) {
  const Label a = Label::fresh(), b = Label::fresh(), c = Label::fresh();
  // The switch at 0 pads 3 and is 1+3+8+3*8 = 36 bytes, so a, b and c land at 36, 37 and 38.
  const auto e = encode({item::LookupSwitch{a, {{5, a}, {-1, b}, {3, c}}}, label_item(a), nop(),
                         label_item(b), nop(), label_item(c), simple(0xb1)});
  ASSERT_TRUE(e) << e.error().text();
  EXPECT_EQ(e->code[0], (raw::Instruction{raw::Box<insn::LookupSwitchInsn>(
                            insn::LookupSwitchInsn{0, 36, {{-1, 37}, {3, 38}, {5, 36}}})}));
}

// Raw switches are measured where they stand, padding included, in every pass.
TEST(Encode, RawSwitchesPadAtTheirNewOffsets) {
  const Label a = Label::fresh();
  // The ifeq must widen to reach past 40000 nops. The raw switch is then placed at 9 and padded by
  // (4-10%4)%4 = 2, giving 1+2+8+8 = 19 bytes. The offsets written inside the raw instruction play
  // no part in its measured place.
  std::vector<CodeItem> items{
      branch(0x99, a), nop(),
      raw::Instruction{raw::Box<insn::LookupSwitchInsn>(insn::LookupSwitchInsn{77, 0, {{1, 0}}})}};
  append(items, nops(40000));
  items.push_back(label_item(a));
  items.push_back(simple(0xb1));
  const auto e = encode(items);
  ASSERT_TRUE(e) << e.error().text();
  // The widened ifeq (8 bytes) and the nop put the switch at 9: two bytes of padding.
  EXPECT_EQ(e->code[3].offset(), 9u);
  EXPECT_EQ(e->code[4].offset(), 9u + 1 + 2 + 16);
  EXPECT_EQ(e->layout.code_length, 9u + 19 + 40000 + 1);
}

// error_text yields "ok" on success, so those rows must encode. The wrapping tableswitch spans
// 2^32 values, which the count of 32-bit targets cannot match. A range of 7 to 6 with no targets
// is accepted.
TEST(Encode, Refusals) {
  const Label a = Label::fresh();
  const Label elsewhere = Label::fresh();
  struct Case {
    const char* name;
    std::vector<CodeItem> items;
    std::string text;
  };
  // 65536 one-byte nops give exactly 65536 bytes of code.
  std::vector<CodeItem> too_long = nops(65536);
  std::vector<Case> cases = {
      {"label placed twice",
       {label_item(a), nop(), label_item(a), branch(0xa7, a)},
       symbolic_text(
           std::string("label ").append(std::to_string(a.id)).append(" is placed more than once"))},
      {"branch to a label not placed",
       {label_item(a), branch(0xa7, elsewhere)},
       symbolic_text("branch target label not present")},
      {"branch in a list without labels",
       {branch(0x99, elsewhere)},
       symbolic_text("branch target label not present")},
      {"switch target not placed",
       {label_item(a), item::TableSwitch{a, 0, 0, {elsewhere}}},
       symbolic_text("switch target label missing")},
      {"lookupswitch default not placed",
       {label_item(a), item::LookupSwitch{elsewhere, {}}},
       symbolic_text("switch target label missing")},
      {"raw iload without its index", {simple(0x15)}, "invalid opcode 0x15 at byte offset 0"},
      {"raw wide prefix alone", {simple(0xc4)}, "invalid opcode 0xc4 at byte offset 0"},
      {"raw tableswitch without a table", {simple(0xaa)}, "invalid opcode 0xaa at byte offset 0"},
      {"raw opcode the JVM does not define",
       {simple(0xcb)},
       "invalid opcode 0xcb at byte offset 0"},
      {"raw newarray of int", {item::Raw{raw::insn::NewArrayInsn{0, 10}}}, "ok"},
      {"raw iload in the branch form",
       {item::Raw{raw::insn::Branch{0x15, 0, 3}}},
       "invalid opcode 0x15 at byte offset 0"},
      {"raw newarray of an unknown array type",
       {item::Raw{raw::insn::NewArrayInsn{0, 12}}},
       symbolic_text("raw newarray has array type 12 outside 4 to 11")},
      {"raw wide of a non-local opcode",
       {item::Raw{raw::insn::WideInstruction{0, 0x60, 1, std::nullopt}}},
       symbolic_text("raw wide instruction cannot widen opcode 0x60 as given")},
      {"raw wide iinc without its increment",
       {item::Raw{raw::insn::WideInstruction{0, 0x84, 1, std::nullopt}}},
       symbolic_text("raw wide instruction cannot widen opcode 0x84 as given")},
      {"ldc of a method handle of kind 0",
       {item::Ldc{ldc::MethodHandle{0, "a/B", "c", "()V", false}}},
       symbolic_text("ldc method handle has reference kind 0 outside 1 to 9")},
      {"tableswitch with fewer targets than its range",
       {label_item(a), item::TableSwitch{a, 0, 5, {a, a}}},
       symbolic_text("tableswitch from 0 to 5 has 2 targets")},
      {"tableswitch whose range wraps",
       {label_item(a), item::TableSwitch{a, -2147483648, 2147483647, {}}},
       symbolic_text("tableswitch from -2147483648 to 2147483647 has 0 targets")},
      {"raw tableswitch with more offsets than its range",
       {item::Raw{
           raw::Box<raw::insn::TableSwitchInsn>(raw::insn::TableSwitchInsn{0, 0, 1, 1, {0, 0}})}},
       symbolic_text("raw tableswitch from 1 to 1 has 2 offsets")},
      {"tableswitch of no targets", {label_item(a), item::TableSwitch{a, 7, 6, {}}}, "ok"},
      {"lookupswitch with a key twice",
       {label_item(a), item::LookupSwitch{a, {{1, a}, {0, a}, {1, a}}}},
       symbolic_text("lookupswitch has key 1 twice")},
      {"var with a shortcut opcode", {item::Var{0x1a, 5}}, "invalid opcode 0x1a at byte offset 0"},
      {"branch with a non-branch opcode",
       {label_item(a), branch(0x00, a)},
       "invalid opcode 0x00 at byte offset 0"},
      {"code of 65536 bytes", too_long, symbolic_text("code length exceeds 65535 bytes")},
  };
  for (const Case& c : cases) EXPECT_EQ(error_text(encode(c.items)), c.text) << c.name;

  // One nop fewer gives 65535 bytes, the longest code accepted.
  too_long.pop_back();
  EXPECT_EQ(error_text(encode(too_long)), "ok");
}

// Each kind of item that stores an opcode takes exactly the opcodes of its kind; any other byte
// is refused as an invalid opcode rather than written with the kind's operands.
TEST(Encode, ItemsTakeOnlyTheOpcodesOfTheirKind) {
  const Label a = Label::fresh();
  // run lists first..last inclusive, and joined concatenates two lists.
  const auto run = [](int first, int last) {
    std::vector<int> out;
    for (int op = first; op <= last; ++op) out.push_back(op);
    return out;
  };
  const auto joined = [](std::vector<int> x, const std::vector<int>& y) {
    x.insert(x.end(), y.begin(), y.end());
    return x;
  };
  struct Kind {
    const char* name;
    std::function<CodeItem(std::uint8_t)> make;
    std::vector<int> takes;
  };
  const std::vector<Kind> kinds = {
      {"field", [](std::uint8_t op) { return CodeItem{item::Field{"p/A", "f", "I", op}}; },
       run(0xb2, 0xb5)},
      {"method",
       [](std::uint8_t op) { return CodeItem{item::Method{"p/A", "m", "()V", op, false}}; },
       run(0xb6, 0xb8)},
      {"type",
       [](std::uint8_t op) { return CodeItem{item::Type{op, "p/A"}}; },
       {0xbb, 0xbd, 0xc0, 0xc1}},
      {"var", [](std::uint8_t op) { return CodeItem{item::Var{op, 1}}; },
       joined(joined(run(0x15, 0x19), run(0x36, 0x3a)), {0xa9})},
      {"branch", [&a](std::uint8_t op) { return branch(op, a); },
       joined(run(0x99, 0xa8), run(0xc6, 0xc9))},
      {"raw bipush form",
       [](std::uint8_t op) { return CodeItem{raw::Instruction{insn::Byte{op, 0, 1}}}; },
       {0x10}},
      {"raw sipush form",
       [](std::uint8_t op) { return CodeItem{raw::Instruction{insn::Short{op, 0, 1}}}; },
       {0x11}},
  };
  for (const Kind& kind : kinds) {
    // Every byte value is tried for each kind. The label is placed first so that branch items have
    // a target, and only the listed opcodes may encode.
    for (int op = 0; op < 256; ++op) {
      const bool takes = std::ranges::find(kind.takes, op) != kind.takes.end();
      char refused[64];
      // The expected refusal uses two lowercase hex digits, as in the texts of the Refusals cases.
      std::snprintf(refused, sizeof refused, "invalid opcode 0x%02x at byte offset 0", op);
      const auto e = encode({label_item(a), kind.make(static_cast<std::uint8_t>(op))});
      EXPECT_EQ(error_text(e), takes ? "ok" : std::string(refused)) << kind.name << " " << op;
    }
  }
}

// goto_w and jsr_w given as branch opcodes are held as goto and jsr.
TEST(Encode, WideBranchOpcodesAreHeldNarrow) {
  const Label a = Label::fresh();
  // The label is at 0. The goto at 0 jumps 0, and the jsr at 3 jumps -3 = 0xfffd. Both stay three
  // bytes long.
  const auto e = encode({label_item(a), branch(0xc8, a), branch(0xc9, a)});
  ASSERT_TRUE(e) << e.error().text();
  EXPECT_EQ(e->bytes, (Bytes{0xa7, 0, 0, 0xa8, 0xff, 0xfd}));
}

// Members, classes and other constants enter the pool in item order, ldc constants first.
TEST(Encode, PoolOrderOfABody) {
  ConstantPoolBuilder pool;
  // "s" leads even though the new comes first, because ldc constants enter before the rest. "p/A"
  // appears once because the field's class takes the entry the new made.
  const auto e = encode({item::Type{0xbb, "p/A"}, LdcInsn{ldc::String{"s"}},
                         item::Field{"p/A", "f", "I", 0xb4}, item::MultiANewArray{"[[I", 2}},
                        pool);
  ASSERT_TRUE(e) << e.error().text();
  std::vector<std::string> texts;
  // Slot 0 holds no entry, so the walk starts at 1. Only slots that resolve as Utf8 text are
  // collected.
  for (std::uint16_t slot = 1; slot < pool.slot_count(); ++slot) {
    if (const auto text = pool.resolve_utf8(slot)) texts.push_back(*text);
  }
  EXPECT_EQ(texts, (std::vector<std::string>{"s", "p/A", "f", "I", "[[I"}));
}

}  // namespace
