// Code and class lowering in frame mode "preserve" over hand-built models: the stale-frame
// guard, stack maps following a re-encoded body, tables, attribute order and the pool order.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "engine/classfile/writer.hpp"
#include "engine/lower/lower.hpp"
#include "tests/engine/support/error_text.hpp"

using namespace quorvane::engine;
using namespace quorvane::engine::model;
using quorvane::test::error_text;
using quorvane::test::symbolic_text;
namespace insn = raw::insn;
namespace frame = raw::frame;
using raw::AttributeInfo;

namespace {

// Changes the first entry of a handler or debug list through `change`.
template <class List, class F>
void edit_first(List& list, F change) {
  // The list must hold at least one entry; that entry is copied, changed and written back with
  // set, so the edit goes through the list's own setter rather than a reference.
  auto entry = list[0];
  change(entry);
  list.set(0, entry);
}

// The offset is the byte position the instruction was recorded at, defaulting to 0; snapshot
// comparisons see it, so two otherwise equal raw items at different offsets count as a changed
// body.
CodeItem simple(std::uint8_t opcode, std::uint32_t offset = 0) {
  return CodeItem{raw::Instruction{insn::Simple{opcode, offset}}};
}

// Every refusal of a reshaped body that still carries a StackMapTable yields this text; the
// StackMap variant differs only in the attribute it names.
const std::string kStaleTable =
    symbolic_text("code-shape edit would stale StackMapTable; Phase 4 recomputation is required");

// The names the hand-built attributes below stand under, in slots 1 on of the pool each
// lowering here starts from: an attribute is written only under a name index holding its name.
const std::vector<std::string_view> kAttributeNames = {"StackMapTable",
                                                       "StackMap",
                                                       "Other",
                                                       "A",
                                                       "B",
                                                       "F",
                                                       "X",
                                                       "Y",
                                                       "InnerClasses",
                                                       "SourceFile",
                                                       "SourceDebugExtension"};

// Position in the list plus one, since pool slot 0 is unused: "StackMapTable" gets 1 and
// "SourceFile" gets 10. An unlisted name records a test failure but still yields an index, one
// past the last name.
Utf8Index name_slot(std::string_view name) {
  const auto at = std::ranges::find(kAttributeNames, name);
  EXPECT_NE(at, kAttributeNames.end()) << name;
  return Utf8Index{static_cast<std::uint16_t>(at - kAttributeNames.begin() + 1)};
}

// Names are added in list order into an empty builder, so each lands in the slot name_slot
// computes; later pool entries start at slot 12, as the pool-order test expects.
ConstantPoolBuilder named_pool() {
  ConstantPoolBuilder pool;
  for (const std::string_view name : kAttributeNames) EXPECT_TRUE(pool.add_utf8(name));
  return pool;
}

// The table is stored under the name index of "StackMapTable" so lowering can write it; frames are
// passed in their encoded forms with their deltas.
AttributeInfo stack_map(std::vector<raw::StackMapFrameInfo> frames) {
  return raw::StackMapTableAttribute{name_slot("StackMapTable"), 0, std::move(frames)};
}

// The attribute keeps its name both as a pool index and as text, and carries a one-byte payload;
// an unlisted name still builds but fails the test through name_slot.
AttributeInfo unknown(std::string name) {
  const Utf8Index slot = name_slot(name);
  return raw::UnknownAttribute{slot, 1, std::move(name), {0x2a}};
}

// Freezes the current lists as the lifted shape, with the offsets they were read at.
void snapshot(CodeModel& code, std::vector<std::uint32_t> offsets = {}) {
  // Offsets run parallel to the instruction list, one per item including labels, so a label shares
  // the offset of the instruction after it; the snapshot is what the stale-frame guard compares
  // against.
  code.original_shape =
      OriginalCodeShape{code.instructions, code.exception_handlers, std::move(offsets)};
}

// Lowers `code` as the body of a method "m" with descriptor "()V" in class "p/C", class-file
// version 61; the caller's pool is taken by reference so tests can read back what lowering
// interned.
Result<raw::CodeAttribute> lower(const CodeModel& code, ConstantPoolBuilder& pool,
                                 DebugInfoPolicy debug = DebugInfoPolicy::Preserve,
                                 FrameComputationMode mode = FrameComputationMode::Preserve) {
  const MethodModel method = MethodModel::make(0, "m", "()V", std::nullopt, {});
  return lower::lower_code_model(code, method, lower::LowerContext{"p/C", 61, debug, mode, nullptr},
                                 pool);
}

// Each call gets a fresh pool holding the attribute names, so results never depend on what earlier
// lowerings added.
Result<raw::CodeAttribute> lower(const CodeModel& code) {
  ConstantPoolBuilder pool = named_pool();
  return lower(code, pool);
}

// A lifted-looking loop: a label at 0, a load, a branch back, a return, and a stack map.
CodeModel lifted_loop(const Label& top) {
  // Offsets {0, 0, 1, 4}: the label and the load share 0, the one-byte load ends at 1 where the
  // three-byte branch starts, and return sits at 4, giving five bytes. The single Same frame with
  // delta 0 marks the top. Read against the expected order in NestedAttributesInRecordedOrder,
  // layout entry 4 places the stack map.
  CodeModel code;
  code.max_stack = 1;
  code.max_locals = 1;
  code.instructions = {CodeItem{top}, item::Var{0x15, 0}, item::Branch{0x9a, top}, simple(0xb1, 4)};
  code.attributes = {stack_map({frame::Same{0}})};
  code.nested_attribute_layout = {4};
  snapshot(code, {0, 0, 1, 4});
  return code;
}

// An untouched snapshot lets the stack map pass through unchanged; 5 bytes are iload_0 (1), ifne
// (3) and return (1).
TEST(LowerCode, GuardKeepsUnchangedBodiesAndRefusesEditedOnes) {
  const Label top = Label::fresh();
  const CodeModel loop = lifted_loop(top);
  const auto kept = lower(loop);
  ASSERT_TRUE(kept) << kept.error().text();
  EXPECT_EQ(kept->attributes, loop.attributes);
  EXPECT_EQ(kept->max_stack, 1);
  EXPECT_EQ(kept->code_length, 5u);

  // A nop after the label shifts everything behind it, so the recorded frame offsets no longer fit
  // the body.
  CodeModel inserted = loop;
  inserted.instructions.insert(inserted.instructions.begin() + 1, simple(0x00));
  EXPECT_EQ(error_text(lower(inserted)), kStaleTable);

  // Adding a handler changes the handler list, which the snapshot also holds, so it counts as a
  // shape edit.
  CodeModel handler_added = loop;
  handler_added.exception_handlers.push_back({top, top, top, std::nullopt});
  EXPECT_EQ(error_text(lower(handler_added)), kStaleTable);

  // A raw item counts with its recorded offset.
  CodeModel moved_raw = loop;
  // Only the recorded offset of the final return changes, from 4 to 7; that alone makes the list
  // differ from the snapshot.
  moved_raw.instructions.set(moved_raw.instructions.size() - 1, simple(0xb1, 7));
  EXPECT_EQ(error_text(lower(moved_raw)), kStaleTable);

  // With an unknown attribute named "StackMap" the refusal names that attribute instead; the
  // "Other" attribute before it plays no part.
  CodeModel old_stack_map = inserted;
  old_stack_map.attributes = {unknown("Other"), unknown("StackMap")};
  EXPECT_EQ(error_text(lower(old_stack_map)),
            symbolic_text("code-shape edit would stale StackMap; Phase 4 recomputation is "
                          "required"));

  // Without stack maps, or without a snapshot, nothing is refused.
  CodeModel no_frames = inserted;
  // An edited body is lowered once no frame attribute remains, and a body whose snapshot is reset
  // counts as built rather than lifted, so neither is checked.
  no_frames.attributes = {unknown("Other")};
  EXPECT_EQ(error_text(lower(no_frames)), "ok");
  CodeModel built = inserted;
  built.original_shape.reset();
  EXPECT_EQ(error_text(lower(built)), "ok");
}

// iload 0 read as two bytes lowers to iload_0: the body is unchanged, so its frames move to
// the new offsets instead of pointing into the old bytes.
TEST(LowerCode, StackMapsFollowAReencodedBody) {
  // The same loop, now led by a three-byte new, a dup and a two-byte iload, and followed by
  // another load and return.
  const Label top = Label::fresh();
  CodeModel code = lifted_loop(top);
  // The frames name the loop top at 6 and the return at 6 + 4 + 1 = 11; Uninitialized{0} points at
  // the new at offset 0.
  code.instructions.insert(code.instructions.begin(),
                           {item::Type{0xbb, "p/C"}, simple(0x59, 3), item::Var{0x15, 0}});
  code.instructions.push_back(item::Var{0x15, 0});
  code.instructions.push_back(simple(0xb1, 14));
  // Read as: new @0, dup @3, iload 0 @4 (two bytes), top @6: iload 0 @6 (two bytes),
  // ifne @8, return @11, then iload 0 @12 (two bytes), return @14.
  code.attributes = {stack_map({frame::Full{255, 6, {}, {raw::vtype::Uninitialized{0}}},
                                frame::SameLocals1StackItem{64 + 4, raw::vtype::Integer{}}})};
  // Nine offsets, one per item, matching the reading traced above, so the guard sees an unchanged
  // body.
  snapshot(code, {0, 3, 4, 6, 6, 8, 11, 12, 14});
  // The raw items keep their recorded offsets: the snapshot compares them as they were read.
  const auto lowered = lower(code);
  ASSERT_TRUE(lowered) << lowered.error().text();
  // Now: new @0, dup @3, iload_0 @4, top @5: iload_0 @5, ifne @6, return @9, iload_0 @10.
  EXPECT_EQ(lowered->code_length, 12u);
  const auto& table = std::get<raw::StackMapTableAttribute>(lowered->attributes.at(0));
  ASSERT_EQ(table.entries.size(), 2u);
  // The top moves from 6 to 5, so the full frame's delta becomes 5; the Uninitialized offset stays
  // 0 because new did not move.
  EXPECT_EQ(table.entries[0],
            (raw::StackMapFrameInfo{frame::Full{255, 5, {}, {raw::vtype::Uninitialized{0}}}}));
  // The return moves from 11 to 9, and 9 - 5 - 1 = 3 gives frame type 64 + 3.
  EXPECT_EQ(table.entries[1],
            (raw::StackMapFrameInfo{frame::SameLocals1StackItem{64 + 3, raw::vtype::Integer{}}}));

  // A frame between two old instruction starts cannot be moved.
  CodeModel inside = code;
  // Delta 7 lands on the second byte of the two-byte iload at 6, which has no new offset to move
  // to.
  inside.attributes = {stack_map({frame::Same{7}})};
  OriginalCodeShape inside_shape = *inside.original_shape;
  inside_shape.offsets = {0, 3, 4, 6, 6, 8, 11, 12, 14};
  inside.original_shape = std::move(inside_shape);
  EXPECT_EQ(error_text(lower(inside)), kStaleTable);
  // Nor an uninitialized type that names no instruction.
  CodeModel bad_new = code;
  // Offset 2 lies inside the three bytes of new at 0, so no instruction starts there to be mapped.
  bad_new.attributes = {stack_map({frame::Full{255, 6, {raw::vtype::Uninitialized{2}}, {}}})};
  EXPECT_EQ(error_text(lower(bad_new)), kStaleTable);
  // Nor a stack map kept as undecoded bytes.
  CodeModel undecoded = code;
  // Kept as raw bytes, the table cannot have its deltas rewritten, so lowering refuses instead of
  // writing stale frames.
  undecoded.attributes = {unknown("StackMapTable")};
  EXPECT_EQ(error_text(lower(undecoded)), kStaleTable);
}

// A frame whose delta outgrows the short forms takes their extended forms.
TEST(LowerCode, MovedFramesTakeExtendedFormsWhenNeeded) {
  // The frame Same{3} marks the label at offset 3, right after a two-byte ldc and a one-byte pop.
  CodeModel code;
  const Label at = Label::fresh();
  code.instructions = {LdcInsn{ldc::Int{1}}, simple(0x57, 3), CodeItem{at}, simple(0xb1, 4)};
  code.attributes = {stack_map({frame::Same{3}})};
  ConstantPoolBuilder pool = named_pool();
  // Filling the pool to 300 slots with values from 100 on keeps the constant 1 out of it, so
  // lowering adds it above slot 255 where plain ldc cannot reach it.
  for (std::uint32_t v = 100; pool.slot_count() < 300; ++v) {
    ASSERT_TRUE(pool.add_entry(raw::cp::Integer{v}));
  }
  // Read as ldc (the constant had a low slot then); now it needs ldc_w.
  snapshot(code, {0, 2, 3, 3});
  // With a three-byte ldc_w the pop moves to 3 and the label to 4, so the frame's delta becomes 4.
  const auto lowered = lower(code, pool);
  ASSERT_TRUE(lowered) << lowered.error().text();
  const auto& table = std::get<raw::StackMapTableAttribute>(lowered->attributes.at(0));
  EXPECT_EQ(table.entries.at(0), (raw::StackMapFrameInfo{frame::Same{4}}));

  // Two bytes more before the first frame push its delta from 62 to 64.
  CodeModel longer;
  // One ldc followed by 70 nops recorded at offsets 1 through 70.
  longer.instructions = {LdcInsn{ldc::Int{1}}};
  std::vector<std::uint32_t> offsets{0};
  for (std::uint32_t i = 1; i <= 70; ++i) {
    longer.instructions.push_back(simple(0x00, i));
    offsets.push_back(i);
  }
  snapshot(longer, offsets);
  const raw::VerificationTypeInfo integer = raw::vtype::Integer{};
  // A delta of 62 names the nop at 62; after ldc_w adds two bytes it sits at 64, past the short
  // forms' limit of 63, so the extended forms with explicit delta 64 are written.
  const std::vector<std::pair<raw::StackMapFrameInfo, raw::StackMapFrameInfo>> cases = {
      {frame::Same{62}, frame::SameExtended{251, 64}},
      {frame::SameLocals1StackItem{64 + 62, integer},
       frame::SameLocals1StackItemExtended{247, 64, integer}},
  };
  for (const auto& [before, after] : cases) {
    // The trailing Same{0} names the nop at 63, which moves to 65; 65 - 64 - 1 = 0, so it stays
    // the short form.
    longer.attributes = {stack_map({before, frame::Same{0}})};
    // Each case lowers against its own copy, so the constant interned by one case cannot change
    // the next.
    ConstantPoolBuilder copy = pool;
    const auto moved = lower(longer, copy);
    ASSERT_TRUE(moved) << moved.error().text();
    const auto& entries = std::get<raw::StackMapTableAttribute>(moved->attributes.at(0)).entries;
    EXPECT_EQ(entries, (std::vector<raw::StackMapFrameInfo>{after, frame::Same{0}}));
  }
}

TEST(LowerCode, EmptyBodyInBothModes) {
  // In preserve mode an empty body lowers to zero bytes and no attributes; recompute mode refuses
  // it because there is no instruction to analyse.
  const auto empty = lower(CodeModel{});
  ASSERT_TRUE(empty) << empty.error().text();
  EXPECT_EQ(empty->code_length, 0u);
  EXPECT_TRUE(empty->code.empty());
  EXPECT_TRUE(empty->attributes.empty());

  ConstantPoolBuilder pool;
  EXPECT_EQ(error_text(lower(CodeModel{}, pool, DebugInfoPolicy::Preserve,
                             FrameComputationMode::Recompute)),
            symbolic_text("invalid control flow: code model contains no executable instructions"));
}

// A body with a handler, line numbers and both local-variable tables.
CodeModel debug_body(const Label& start, const Label& end) {
  // aload 0 then athrow, guarded by a handler from start to end that catches p/E and jumps back to
  // start; both local tables span the two bytes.
  CodeModel code;
  code.instructions = {CodeItem{start}, item::Var{0x19, 0}, simple(0xbf), CodeItem{end}};
  code.exception_handlers = {{start, end, start, std::string("p/E")}};
  code.line_numbers = {{start, 7}};
  code.local_variables = {{start, end, "x", "I", 0}};
  code.local_variable_types = {{start, end, "y", "TT;", 1}};
  code.attributes = {unknown("A"), stack_map({}), unknown("B")};
  // Read against the expected order below: 0 takes the next raw attribute, 1 the line table, 4 the
  // stack map, 2 and 3 the two local-variable tables.
  code.nested_attribute_layout = {0, 1, 4, 2, 3, 0};
  return code;
}

// Names come from each attribute's own name() rather than from the pool, so raw and built
// attributes compare the same way.
std::vector<std::string> names(std::span<const AttributeInfo> attributes) {
  std::vector<std::string> out;
  for (const auto& a : attributes) out.emplace_back(a.name());
  return out;
}

TEST(LowerCode, NestedAttributesInRecordedOrder) {
  const Label start = Label::fresh();
  const Label end = Label::fresh();
  const CodeModel code = debug_body(start, end);
  ConstantPoolBuilder pool = named_pool();
  const auto lowered = lower(code, pool);
  ASSERT_TRUE(lowered) << lowered.error().text();
  EXPECT_EQ(names(lowered->attributes),
            (std::vector<std::string>{"A", "LineNumberTable", "StackMapTable", "LocalVariableTable",
                                      "LocalVariableTypeTable", "B"}));
  // Handler covers 0 to 2 and jumps to 0; the catch class lands at slot 13 because "p/E" is
  // interned at 12, right after the eleven names.
  EXPECT_EQ(lowered->exception_table,
            (raw::List<raw::ExceptionHandler>{{0, 2, 0, ClassIndex{13}}}));
  const auto& lvt = std::get<raw::LocalVariableTypeTableAttribute>(lowered->attributes[4]);
  // The type table's length is end minus start, 2 - 0.
  EXPECT_EQ(lvt.local_variable_type_table.at(0).length, 2);
  // Catch type, table names and entries, then "Code", in the fixed order, after the names.
  std::vector<std::string> texts;
  // Walks every slot after the attribute names and keeps only those that resolve as Utf8, so the
  // Class entry at 13 is skipped.
  for (std::size_t slot = kAttributeNames.size() + 1; slot < pool.slot_count(); ++slot) {
    if (const auto text = pool.resolve_utf8(slot)) texts.push_back(*text);
  }
  EXPECT_EQ(texts,
            (std::vector<std::string>{"p/E", "LineNumberTable", "x", "I", "LocalVariableTable", "y",
                                      "TT;", "LocalVariableTypeTable", "Code"}));

  // Strip, or a stale body, leaves out the three debug tables and keeps the rest in order.
  ConstantPoolBuilder pool2 = named_pool();
  // A fresh pool keeps this lowering's interned texts apart from the first one's.
  const auto stripped = lower(code, pool2, DebugInfoPolicy::Strip);
  ASSERT_TRUE(stripped);
  EXPECT_EQ(names(stripped->attributes), (std::vector<std::string>{"A", "StackMapTable", "B"}));
  // A stale debug state drops the tables like Strip does, even under the preserve policy.
  CodeModel stale = code;
  stale.debug_info_state = DebugInfoState::Stale;
  EXPECT_EQ(names(lower(stale)->attributes), (std::vector<std::string>{"A", "StackMapTable", "B"}));

  // Without a layout, the raw attributes come first and the built tables follow.
  CodeModel no_layout = code;
  // With no layout and no local variables, the raw attributes keep their order, then the line and
  // type tables are appended; the empty local-variable table is not written.
  no_layout.nested_attribute_layout.clear();
  no_layout.local_variables.clear();
  EXPECT_EQ(names(lower(no_layout)->attributes),
            (std::vector<std::string>{"A", "StackMapTable", "B", "LineNumberTable",
                                      "LocalVariableTypeTable"}));
}

TEST(LowerCode, TableRefusals) {
  const Label start = Label::fresh();
  const Label end = Label::fresh();
  // Never placed in the body, so any handler or debug entry naming it cannot be given an offset.
  const Label nowhere = Label::fresh();
  const CodeModel base = debug_body(start, end);
  struct Case {
    const char* name;
    std::function<void(CodeModel&)> edit;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"handler start",
       [&](CodeModel& c) { edit_first(c.exception_handlers, [&](auto& h) { h.start = nowhere; }); },
       "exception start label missing"},
      {"handler end",
       [&](CodeModel& c) { edit_first(c.exception_handlers, [&](auto& h) { h.end = nowhere; }); },
       "exception end label missing"},
      {"handler pc",
       [&](CodeModel& c) {
         edit_first(c.exception_handlers, [&](auto& h) { h.handler = nowhere; });
       },
       "exception handler label missing"},
      {"line",
       [&](CodeModel& c) { edit_first(c.line_numbers, [&](auto& e) { e.label = nowhere; }); },
       "line number label missing"},
      {"local start",
       [&](CodeModel& c) { edit_first(c.local_variables, [&](auto& e) { e.start = nowhere; }); },
       "local variable start label missing"},
      {"local end",
       [&](CodeModel& c) { edit_first(c.local_variables, [&](auto& e) { e.end = nowhere; }); },
       "local variable end label missing"},
      {"local reversed",
       [&](CodeModel& c) {
         edit_first(c.local_variables, [](auto& e) { std::swap(e.start, e.end); });
       },
       "local variable end precedes start"},
      {"type start",
       [&](CodeModel& c) {
         edit_first(c.local_variable_types, [&](auto& e) { e.start = nowhere; });
       },
       "local variable type start label missing"},
      {"type end",
       [&](CodeModel& c) { edit_first(c.local_variable_types, [&](auto& e) { e.end = nowhere; }); },
       "local variable type end label missing"},
      {"type reversed",
       [&](CodeModel& c) {
         edit_first(c.local_variable_types, [](auto& e) { std::swap(e.start, e.end); });
       },
       "local variable type end precedes start"},
  };
  // Each case edits one entry of a fresh copy of the body and must get exactly its own refusal.
  for (const Case& c : cases) {
    CodeModel code = base;
    c.edit(code);
    EXPECT_EQ(error_text(lower(code)), symbolic_text(c.text)) << c.name;
  }
  // A reversed handler range is written as it is.
  CodeModel reversed = base;
  // Swapping gives start offset 2 and end 0; handler ranges are not ordered-checked, unlike the
  // local-variable ranges above.
  edit_first(reversed.exception_handlers, [](auto& h) { std::swap(h.start, h.end); });
  const auto lowered = lower(reversed);
  ASSERT_TRUE(lowered);
  EXPECT_EQ(lowered->exception_table.at(0).start_pc, 2);
  EXPECT_EQ(lowered->exception_table.at(0).end_pc, 0);
}

// ---------------------------------------------------------------------------------------------
// Classes.

std::vector<std::string> pool_texts(const raw::ClassFile& c) {
  // One string per pool slot: "-" for an empty slot, the text of a Utf8, "Class" with its name
  // index, and "?" for any other constant.
  std::vector<std::string> out;
  for (const auto& slot : c.constant_pool) {
    if (!slot) {
      out.push_back("-");
    } else if (const auto* u = std::get_if<raw::cp::Utf8>(&*slot)) {
      out.emplace_back(u->str_bytes.begin(), u->str_bytes.end());
    } else if (const auto* k = std::get_if<raw::cp::Class>(&*slot)) {
      out.push_back(std::string("Class ").append(std::to_string(k->name_index)));
    } else {
      out.push_back("?");
    }
  }
  return out;
}

AttributeInfo source_file() {
  // The file name points at the slot of "A", so it resolves without adding anything to the pool.
  return raw::SourceFileAttribute{name_slot("SourceFile"), 2, name_slot("A")};
}

Result<raw::ClassFile> lower_class(const ClassModel& model,
                                   DebugInfoPolicy debug = DebugInfoPolicy::Preserve) {
  // Frames are always lowered in preserve mode here; only the debug policy varies.
  return model.to_classfile_with_options(debug, FrameComputationMode::Preserve);
}

TEST(LowerClass, DefaultModelWithOneMethod) {
  ClassModel model;
  model.methods.push_back(MethodModel::make(0, "m", "()V", std::nullopt, {}));
  const auto lowered = lower_class(model);
  ASSERT_TRUE(lowered) << lowered.error().text();
  // The class name takes slot 1 and its Class entry slot 2, which this_class names; with no super
  // name super_class stays 0.
  EXPECT_EQ(pool_texts(*lowered), (std::vector<std::string>{"-", "", "Class 1", "m", "()V"}));
  EXPECT_EQ(lowered->this_class, 2);
  EXPECT_EQ(lowered->super_class, 0);
  EXPECT_EQ(lowered->major_version, 0);
  EXPECT_EQ(lowered->methods.at(0).attributes.size(), 0u);
  // The writer accepts the result, so the lowered tree is complete enough to serialize.
  EXPECT_TRUE(classfile::write_class(*lowered).has_value());
}

// A field, and methods with Code before, between and after their other attributes, twice
// marked, absent or prebuilt.
ClassModel members_with_every_layout() {
  // Starts from the named pool, so every new entry follows slot 11.
  ClassModel model;
  model.constant_pool = named_pool();
  model.name = "p/C";
  model.super_name = "java/lang/Object";
  model.interfaces = {"p/I"};
  model.version = {61, 0};
  model.fields.push_back(FieldModel{0, "f", "J", {unknown("F")}});
  CodeModel body;
  body.instructions = {LdcInsn{ldc::String{"hello"}}, simple(0xb0)};
  MethodModel with_code = MethodModel::make(1, "run", "()Ljava/lang/Object;", body, {});
  with_code.attributes = {unknown("X"), unknown("Y")};
  // Layout entry 1 places Code and 0 the next raw attribute, giving X, Code, Y.
  with_code.attribute_layout = {0, 1, 0};
  model.methods.push_back(with_code);
  MethodModel code_first = MethodModel::make(1, "a", "()V", body, {unknown("X"), unknown("Y")});
  model.methods.push_back(code_first);
  // Clearing the layout puts the raw attributes first and Code last.
  MethodModel code_last = code_first;
  code_last.attribute_layout.clear();
  model.methods.push_back(code_last);
  MethodModel two_markers = code_first;
  // The second Code marker adds nothing; Y is still written after Code.
  two_markers.attribute_layout = {0, 1, 1};
  model.methods.push_back(two_markers);
  MethodModel no_body = MethodModel::make(1, "b", "()V", std::nullopt, {});
  // With no body, the Code marker places nothing and the method has no attributes.
  no_body.attribute_layout = {1};
  model.methods.push_back(no_body);
  MethodModel prebuilt = MethodModel::make(1, "c", "()V", std::nullopt, {});
  // Prebuilt bytes are written verbatim under the name "Code" as an unknown attribute.
  prebuilt.set_prebuilt_code_bytes({0, 1, 0, 1, 0, 0, 0, 1, 0xb1, 0, 0, 0, 0});
  model.methods.push_back(prebuilt);

  return model;
}

// Pool order: this, super, interfaces, fields, then per method its body before its names.
TEST(LowerClass, PoolOrderAndMemberLayouts) {
  ClassModel model = members_with_every_layout();
  const ClassModel before = model;
  const auto lowered = lower_class(model);
  ASSERT_TRUE(lowered) << lowered.error().text();
  // Lowering leaves the model it reads untouched.
  EXPECT_EQ(model, before);
  std::vector<std::string> texts{"-"};
  texts.insert(texts.end(), kAttributeNames.begin(), kAttributeNames.end());
  // Slots from 12: name and Class for this class, super and interface, then the field's name and
  // descriptor, then the first method's string constant and its "?" string entry, "Code", its name
  // and descriptor; later methods reuse what is already there.
  texts.insert(texts.end(),
               {"p/C", "Class 12", "java/lang/Object", "Class 14", "p/I", "Class 16", "f", "J",
                "hello", "?", "Code", "run", "()Ljava/lang/Object;", "a", "()V", "b", "c"});
  EXPECT_EQ(pool_texts(*lowered), texts);
  const auto& m = lowered->methods;
  EXPECT_EQ(names(m[0].attributes), (std::vector<std::string>{"X", "Code", "Y"}));
  EXPECT_EQ(names(m[1].attributes), (std::vector<std::string>{"Code", "X", "Y"}));
  EXPECT_EQ(names(m[2].attributes), (std::vector<std::string>{"X", "Y", "Code"}));
  EXPECT_EQ(names(m[3].attributes), (std::vector<std::string>{"X", "Code", "Y"}));
  // Both attribute-free paths agree: no body means no Code.
  EXPECT_TRUE(m[4].attributes.empty());
  const auto& code = std::get<raw::UnknownAttribute>(m[5].attributes.at(0));
  EXPECT_EQ(code.name, "Code");
  EXPECT_EQ(code.info, (ByteVector{0, 1, 0, 1, 0, 0, 0, 1, 0xb1, 0, 0, 0, 0}));
  EXPECT_EQ(names(lowered->fields.at(0).attributes), (std::vector<std::string>{"F"}));
  EXPECT_TRUE(classfile::write_class(*lowered).has_value());
}

// Strip drops SourceFile and SourceDebugExtension but keeps the unknown InnerClasses; a stale
// state does the same under preserve.
TEST(LowerClass, SourceAttributesDroppedByStripOrStaleState) {
  ClassModel model;
  model.constant_pool = named_pool();
  model.attributes = {source_file(), unknown("InnerClasses"),
                      raw::SourceDebugExtensionAttribute{name_slot("SourceDebugExtension"), 0, {}}};
  EXPECT_EQ(names(lower_class(model)->attributes),
            (std::vector<std::string>{"SourceFile", "InnerClasses", "SourceDebugExtension"}));
  EXPECT_EQ(names(lower_class(model, DebugInfoPolicy::Strip)->attributes),
            (std::vector<std::string>{"InnerClasses"}));
  model.debug_info_state = DebugInfoState::Stale;
  EXPECT_EQ(names(lower_class(model)->attributes), (std::vector<std::string>{"InnerClasses"}));
}

TEST(LowerClass, InvalidDescriptorsAndFailedBodies) {
  ClassModel model;
  model.fields.push_back(FieldModel{0, "f", "I;", {}});
  model.methods.push_back(MethodModel::make(0, "m", "()", std::nullopt, {}));
  // With both a bad field and a bad method, the field descriptor is reported first.
  EXPECT_EQ(error_text(lower_class(model)), symbolic_text("invalid field descriptor I;"));
  model.fields.clear();
  EXPECT_EQ(error_text(lower_class(model)), symbolic_text("invalid method descriptor ()"));
  CodeModel body;
  // A goto to a label never placed in the body.
  body.instructions = {item::Branch{0xa7, Label::fresh()}};
  model.methods = {MethodModel::make(0, "m", "()V", body, {})};
  const ClassModel before = model;
  EXPECT_EQ(error_text(lower_class(model)), symbolic_text("branch target label not present"));
  // A failed lowering also leaves the model unchanged.
  EXPECT_EQ(model, before);
}

// Lowering straight to bytes writes what the writer writes for the lowered tree, and fails with
// the error lowering then writing meets first: lowering's, then the pool's, then the first
// count or attribute in file order that the writer refuses.
TEST(LowerClass, BytesAreTheWrittenTreeOrItsFirstError) {
  // Longer than the 65535 bytes a Utf8 constant can hold.
  const std::string long_name(70000, 'n');
  const auto with_interfaces = [](ClassModel model, std::size_t count) {
    model.interfaces.assign(count, "p/I");
    return model;
  };
  ClassModel members = members_with_every_layout();
  members.attributes = {source_file(), unknown("InnerClasses")};
  ClassModel stale = members;
  stale.debug_info_state = DebugInfoState::Stale;
  ClassModel long_text = members;
  long_text.fields.push_back(FieldModel{0, long_name, "I", {}});
  ClassModel many_attributes = members;
  // 65536 attributes overflow the two-byte attribute count.
  many_attributes.fields[0].attributes.assign(65536, unknown("F"));
  ClassModel many_method_attributes = members;
  // 65535 raw attributes plus Code make 65536.
  many_method_attributes.methods[0].attributes.assign(65535, unknown("X"));
  // The interface count overflows, but the invalid method descriptor is a lowering error, which is
  // reported first.
  ClassModel then_bad_method = with_interfaces(members, 65536);
  then_bad_method.methods.push_back(MethodModel::make(0, "m", "()", std::nullopt, {}));
  ClassModel no_members;
  no_members.constant_pool = named_pool();
  // No fields or methods, only 65536 class attributes, so the count limit is met with nothing else
  // to fail on.
  no_members.attributes.assign(65536, unknown("A"));

  struct Case {
    const char* name;
    ClassModel model;
    bool fails;
  };
  const std::vector<Case> cases = {
      {"members and layouts", members, false},
      {"stale debug information", stale, false},
      {"no members, too many class attributes", no_members, true},
      {"Utf8 too long for the pool", long_text, true},
      {"too many interfaces", with_interfaces(members, 65536), true},
      {"too many field attributes", many_attributes, true},
      {"too many method attributes with Code", many_method_attributes, true},
      {"pool refused before too many interfaces", with_interfaces(long_text, 65536), true},
      {"lowering refused after too many interfaces", then_bad_method, true},
  };
  for (const Case& c : cases) {
    for (const DebugInfoPolicy debug : {DebugInfoPolicy::Preserve, DebugInfoPolicy::Strip}) {
      SCOPED_TRACE(std::string(c.name) + ", debug " + std::string(text_of(debug)));
      // The expected result is lowering then writing, carrying lowering's error forward unchanged
      // when it fails.
      const auto tree = c.model.to_classfile_with_options(debug, FrameComputationMode::Preserve);
      const auto expected =
          tree ? classfile::write_class(*tree) : Result<ByteVector>(std::unexpected(tree.error()));
      const auto bytes = lower::lower_class_bytes(c.model, debug, FrameComputationMode::Preserve);
      EXPECT_EQ(error_text(bytes), error_text(expected));
      // Error texts must match exactly, and only the cases marked to fail may fail, under both
      // debug policies.
      EXPECT_EQ(!bytes, c.fails);
      if (bytes && expected) {
        EXPECT_EQ(*bytes, *expected);
      }
    }
  }
}

}  // namespace
