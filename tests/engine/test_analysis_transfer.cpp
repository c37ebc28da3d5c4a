// The transfer function, one table per group of instructions: what each pops and pushes, the
// local-variable rules, the dup family's slot shuffles and underflows, and constructor calls.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "engine/analysis/transfer.hpp"
#include "engine/base/descriptors.hpp"

using namespace quorvane::engine;
using namespace quorvane::engine::analysis;
using model::CodeItem;

namespace {

std::string texts(const std::vector<VType>& values) {
  std::string out;
  for (const auto& v : values) {
    if (!out.empty()) out += ", ";
    out += v.debug_text();
  }
  return out;
}

// "stack: ... | locals: ...", or the error text.
template <class R>
std::string outcome(const R& result) {
  // A failed result becomes its error text and a successful one its stack and locals, so each row
  // can expect either outcome in the same string field.
  if (!result) return result.error().text();
  return "stack: " + texts(result->stack) + " | locals: " + texts(result->locals);
}

// Long and double take two stack slots, so states spell them as the pairs L, T and D, T, matching
// the "Long, Top" and "Double, Top" texts in the expected strings.
const VType I = VType::integer(), F = VType::float_(), L = VType::long_(), D = VType::double_(),
            T = VType::top(), N = VType::null();
VType obj(const char* name) {
  return VType::object(name);
}

// The stack is listed bottom first and its last element is the top, as the dup rows show: dup on
// {b, a} gives b, a, a.
FrameState state(std::vector<VType> stack, std::vector<VType> locals = {}) {
  return FrameState{std::move(stack), std::move(locals)};
}

// Wraps an opcode with no operands in a Simple raw instruction, with 0 as the second field.
CodeItem raw_item(std::uint8_t opcode) {
  return model::item::Raw(raw::insn::Simple{opcode, 0});
}

// Builds the expected text from the parser's own error for the same text, so the rows don't
// hard-code the parser's wording. It must be given text that fails to parse, because it calls
// error() on the result without checking it.
std::string descriptor_error(const char* text) {
  auto parsed = parse_field_descriptor(text);
  return "invalid control flow: " + parsed.error().text();
}

std::string method_descriptor_error(const char* text) {
  auto parsed = parse_method_descriptor(text);
  return "invalid control flow: " + parsed.error().text();
}

// Each row gives an opcode number, the shape it arrives in, and an atype that only the newarray
// rows use. An underflow counts slots across the whole operand set: lastore on {I, L, T} needs 4
// (array, index and two for the long) but finds 3.
TEST(SimulateRawOpcode, PopPushTable) {
  using S = raw::InsnShape;
  struct Row {
    const char* name;
    std::uint8_t opcode;
    S form;
    std::uint8_t atype;
    FrameState before;
    std::string after;
  };
  const Row rows[] = {
      {"nop", 0, S::Simple, 0, state({I}), "stack: Integer | locals: "},
      {"return", 177, S::Simple, 0, state({I}), "stack: Integer | locals: "},
      {"aconst_null", 1, S::Simple, 0, state({}), "stack: Null | locals: "},
      {"iconst_m1", 2, S::Simple, 0, state({}), "stack: Integer | locals: "},
      {"bipush", 16, S::Byte, 0, state({}), "stack: Integer | locals: "},
      {"sipush", 17, S::Short, 0, state({}), "stack: Integer | locals: "},
      {"lconst_1", 10, S::Simple, 0, state({}), "stack: Long, Top | locals: "},
      {"fconst_2", 13, S::Simple, 0, state({}), "stack: Float | locals: "},
      {"dconst_0", 14, S::Simple, 0, state({}), "stack: Double, Top | locals: "},
      {"iaload", 46, S::Simple, 0, state({obj("[I"), I}), "stack: Integer | locals: "},
      {"laload", 47, S::Simple, 0, state({obj("[J"), I}), "stack: Long, Top | locals: "},
      {"faload", 48, S::Simple, 0, state({obj("[F"), I}), "stack: Float | locals: "},
      {"daload", 49, S::Simple, 0, state({obj("[D"), I}), "stack: Double, Top | locals: "},
      {"aaload of a string array", 50, S::Simple, 0, state({obj("[Ljava/lang/String;"), I}),
       "stack: Object(java/lang/String) | locals: "},
      {"aaload of a matrix", 50, S::Simple, 0, state({obj("[[I"), I}),
       "stack: Object([I) | locals: "},
      {"aaload of null", 50, S::Simple, 0, state({N, I}), "stack: Null | locals: "},
      {"aaload short", 50, S::Simple, 0, state({I}),
       "stack underflow: needed 2 slots but only 1 available"},
      {"iastore", 79, S::Simple, 0, state({obj("[I"), I, I}), "stack:  | locals: "},
      {"lastore", 80, S::Simple, 0, state({obj("[J"), I, L, T}), "stack:  | locals: "},
      {"lastore short", 80, S::Simple, 0, state({I, L, T}),
       "stack underflow: needed 4 slots but only 3 available"},
      {"pop", 87, S::Simple, 0, state({I, F}), "stack: Integer | locals: "},
      {"pop2 of a long", 88, S::Simple, 0, state({I, L, T}), "stack: Integer | locals: "},
      {"pop on empty", 87, S::Simple, 0, state({}),
       "stack underflow: needed 1 slots but only 0 available"},
      {"athrow", 191, S::Simple, 0, state({obj("java/lang/Error")}), "stack:  | locals: "},
      {"lreturn", 173, S::Simple, 0, state({L, T}), "stack:  | locals: "},
      {"monitorexit", 195, S::Simple, 0, state({N}), "stack:  | locals: "},
      {"iadd", 96, S::Simple, 0, state({I, I}), "stack: Integer | locals: "},
      {"iadd short", 96, S::Simple, 0, state({I}),
       "stack underflow: needed 2 slots but only 1 available"},
      {"ineg", 116, S::Simple, 0, state({I}), "stack: Integer | locals: "},
      {"ladd", 97, S::Simple, 0, state({L, T, L, T}), "stack: Long, Top | locals: "},
      {"lneg", 117, S::Simple, 0, state({L, T}), "stack: Long, Top | locals: "},
      {"lshl", 121, S::Simple, 0, state({L, T, I}), "stack: Long, Top | locals: "},
      {"fmul", 106, S::Simple, 0, state({F, F}), "stack: Float | locals: "},
      {"fneg", 118, S::Simple, 0, state({F}), "stack: Float | locals: "},
      {"ddiv", 111, S::Simple, 0, state({D, T, D, T}), "stack: Double, Top | locals: "},
      {"dneg", 119, S::Simple, 0, state({D, T}), "stack: Double, Top | locals: "},
      {"i2l", 133, S::Simple, 0, state({I}), "stack: Long, Top | locals: "},
      {"i2f", 134, S::Simple, 0, state({I}), "stack: Float | locals: "},
      {"f2d", 141, S::Simple, 0, state({F}), "stack: Double, Top | locals: "},
      {"i2c", 146, S::Simple, 0, state({I}), "stack: Integer | locals: "},
      {"l2i", 136, S::Simple, 0, state({L, T}), "stack: Integer | locals: "},
      {"d2f", 144, S::Simple, 0, state({D, T}), "stack: Float | locals: "},
      {"l2d", 138, S::Simple, 0, state({L, T}), "stack: Double, Top | locals: "},
      {"d2l", 143, S::Simple, 0, state({D, T}), "stack: Long, Top | locals: "},
      {"lcmp", 148, S::Simple, 0, state({L, T, L, T}), "stack: Integer | locals: "},
      {"fcmpg", 150, S::Simple, 0, state({F, F}), "stack: Integer | locals: "},
      {"arraylength", 190, S::Simple, 0, state({obj("[I")}), "stack: Integer | locals: "},
      {"newarray of doubles", 188, S::NewArray, 7, state({I}), "stack: Object([D) | locals: "},
      {"newarray of an unknown type", 188, S::NewArray, 12, state({I}),
       "stack: Object([Z) | locals: "},
      {"newarray opcode in another form", 188, S::Simple, 7, state({I}),
       "stack: Object([I) | locals: "},
  };
  // Streaming the row name makes a failing row identify itself, since several rows share an
  // opcode.
  for (const auto& row : rows) {
    EXPECT_EQ(outcome(simulate_raw_opcode(row.opcode, row.form, row.atype, row.before)), row.after)
        << row.name;
  }
}

// These opcodes take a constant-pool index, local index, branch target or similar operand, so raw
// simulation refuses them instead of guessing an effect.
TEST(SimulateRawOpcode, SymbolicOpcodesAreRefused) {
  const std::uint8_t refused[] = {18,  19,  20,  21,  26,  54,  132, 153, 167, 168,
                                  169, 170, 171, 178, 180, 182, 185, 186, 187, 189,
                                  192, 193, 196, 197, 198, 199, 200, 201, 202, 255};
  for (std::uint8_t opcode : refused) {
    // Four ints on the stack give enough operands that a refusal cannot be an underflow.
    auto result = simulate_raw_opcode(opcode, raw::InsnShape::Simple, 0, state({I, I, I, I}));
    ASSERT_FALSE(result) << int(opcode);
    // The comparison is against the error value unsupported_opcode builds, not just its text.
    EXPECT_EQ(result.error(), unsupported_opcode(opcode).error()) << int(opcode);
  }
}

// Distinct object names a to d make the expected text show where each slot ended up. For example,
// dup_x1 on {c, b, a} copies the top a below b, giving c, a, b, a. dup2 of a long copies the Long
// and Top as two plain slots.
TEST(SimulateRawOpcode, DupFamilyShufflesSlots) {
  const VType a = obj("a"), b = obj("b"), c = obj("c"), d = obj("d");
  struct Row {
    const char* name;
    std::uint8_t opcode;
    FrameState before;
    std::string after;
  };
  // The check stops at the first missing slot rather than the full need. dup_x2 on an empty stack
  // reports 1, and dup2_x2 on one slot reports 2.
  const Row rows[] = {
      {"dup", 89, state({b, a}), "stack: Object(b), Object(a), Object(a) | locals: "},
      {"dup_x1", 90, state({c, b, a}),
       "stack: Object(c), Object(a), Object(b), Object(a) | locals: "},
      {"dup_x2", 91, state({d, c, b, a}),
       "stack: Object(d), Object(a), Object(c), Object(b), Object(a) | locals: "},
      {"dup2", 92, state({b, a}), "stack: Object(b), Object(a), Object(b), Object(a) | locals: "},
      {"dup2 of a long", 92, state({L, T}), "stack: Long, Top, Long, Top | locals: "},
      {"dup2_x1", 93, state({c, b, a}),
       "stack: Object(b), Object(a), Object(c), Object(b), Object(a) | locals: "},
      {"dup2_x2", 94, state({d, c, b, a}),
       "stack: Object(b), Object(a), Object(d), Object(c), Object(b), Object(a) | locals: "},
      {"swap", 95, state({c, b, a}), "stack: Object(c), Object(a), Object(b) | locals: "},
      // Underflow names one slot more than the stack holds.
      {"dup on empty", 89, state({}), "stack underflow: needed 1 slots but only 0 available"},
      {"dup_x1 on one", 90, state({a}), "stack underflow: needed 2 slots but only 1 available"},
      {"dup_x2 on two", 91, state({b, a}), "stack underflow: needed 3 slots but only 2 available"},
      {"dup_x2 on empty", 91, state({}), "stack underflow: needed 1 slots but only 0 available"},
      {"dup2 on one", 92, state({a}), "stack underflow: needed 2 slots but only 1 available"},
      {"dup2_x1 on two", 93, state({b, a}), "stack underflow: needed 3 slots but only 2 available"},
      {"dup2_x2 on three", 94, state({c, b, a}),
       "stack underflow: needed 4 slots but only 3 available"},
      {"dup2_x2 on one", 94, state({a}), "stack underflow: needed 2 slots but only 1 available"},
      {"swap on one", 95, state({a}), "stack underflow: needed 2 slots but only 1 available"},
  };
  // Every dup-family row arrives in the Simple shape with atype 0.
  for (const auto& row : rows) {
    EXPECT_EQ(outcome(simulate_raw_opcode(row.opcode, raw::InsnShape::Simple, 0, row.before)),
              row.after)
        << row.name;
  }
}

struct ItemRow {
  const char* name;
  CodeItem item;
  FrameState before;
  std::string after;
};

// The rows show what the fixed arguments do. A new gives Uninitialized(p/C, 7), so 7 is the
// instruction's site. A jsr pushes ReturnAddress([5]), so 5 is its continuation, and true marks
// that continuation reachable. A super constructor turns this into Object(p/Self).
void check_items(const std::vector<ItemRow>& rows) {
  for (const auto& row : rows) {
    EXPECT_EQ(outcome(simulate_item(row.item, row.before, 7, true, 5, "p/Self")), row.after)
        << row.name;
  }
}

// Arguments are popped before the receiver. That is why invokevirtual on {I} reports needing 1
// slot with 0 available, and putfield of a long needs 3. multianewarray pops as many ints as its
// dimension count and leaves the Float below them; with 0 dimensions it pops nothing.
TEST(SimulateItem, FieldsMethodsAndTypes) {
  using model::item::Field;
  using model::item::InterfaceMethod;
  using model::item::InvokeDynamic;
  using model::item::Method;
  using model::item::MultiANewArray;
  using model::item::Type;
  // self is used only as a receiver or as the object below a field value; its name is never
  // checked.
  const VType self = obj("p/Self");
  check_items({
      {"getstatic long", Field{"p/C", "f", "J", 178}, state({}), "stack: Long, Top | locals: "},
      {"putstatic double", Field{"p/C", "f", "D", 179}, state({I, D, T}),
       "stack: Integer | locals: "},
      {"getfield", Field{"p/C", "f", "Ljava/lang/String;", 180}, state({self}),
       "stack: Object(java/lang/String) | locals: "},
      {"putfield long", Field{"p/C", "f", "J", 181}, state({self, L, T}), "stack:  | locals: "},
      {"putfield long short", Field{"p/C", "f", "J", 181}, state({L, T}),
       "stack underflow: needed 3 slots but only 2 available"},
      {"field with an invoke opcode", Field{"p/C", "f", "I", 182}, state({}),
       "unsupported instruction opcode 0xb6"},
      {"field with a bad descriptor", Field{"p/C", "f", "Q", 178}, state({}),
       descriptor_error("Q")},
      {"invokestatic", Method{"p/C", "m", "(IJ)D", 184, false}, state({I, L, T}),
       "stack: Double, Top | locals: "},
      {"invokevirtual", Method{"p/C", "m", "(I)V", 182, false}, state({self, I}),
       "stack:  | locals: "},
      {"invokevirtual without receiver", Method{"p/C", "m", "(I)V", 182, false}, state({I}),
       "stack underflow: needed 1 slots but only 0 available"},
      {"invoke with a bad descriptor", Method{"p/C", "m", "(I", 182, false}, state({}),
       method_descriptor_error("(I")},
      {"invokeinterface", InterfaceMethod{"p/I", "m", "(Ljava/lang/Object;)Z"}, state({self, N}),
       "stack: Integer | locals: "},
      {"invokedynamic", InvokeDynamic{0, "run", "(I)Ljava/lang/Runnable;"}, state({I}),
       "stack: Object(java/lang/Runnable) | locals: "},
      {"new", Type{187, "p/C"}, state({}), "stack: Uninitialized(p/C, 7) | locals: "},
      {"anewarray of a class", Type{189, "java/lang/String"}, state({I}),
       "stack: Object([Ljava/lang/String;) | locals: "},
      {"anewarray of an array", Type{189, "[I"}, state({I}), "stack: Object([[I) | locals: "},
      {"anewarray of nothing", Type{189, ""}, state({I}), "stack: Object([L;) | locals: "},
      {"checkcast", Type{192, "p/C"}, state({N}), "stack: Object(p/C) | locals: "},
      {"instanceof", Type{193, "p/C"}, state({N}), "stack: Integer | locals: "},
      {"type with multianewarray's opcode", Type{197, "p/C"}, state({I}),
       "unsupported instruction opcode 0xc5"},
      {"multianewarray", MultiANewArray{"[[[I", 2}, state({F, I, I}),
       "stack: Float, Object([[[I) | locals: "},
      {"multianewarray of no dimensions", MultiANewArray{"[I", 0}, state({}),
       "stack: Object([I) | locals: "},
  });
}

// A primitive load reads no local: iload of slot 9 with no locals still pushes Integer. aload,
// iinc and ret do check their slot. istore at slot 2 pads slots 0 and 1 with Top. lstore at slot 1
// over a long's second half turns slot 0 into Top. ret and goto leave the stack alone. Raw items
// that need operands are refused, as in the raw tests.
TEST(SimulateItem, LocalsConstantsAndBranches) {
  using model::item::Branch;
  using model::item::IInc;
  using model::item::Var;
  namespace ldc = model::ldc;
  // ret needs a local holding a return address. The row using an empty return-address set shows
  // that such a set does not count.
  const VType ra = VType::return_address({4});
  const VType self = obj("p/Self");
  // The target is only carried: branch and switch results depend on the popped operands, not on
  // where they jump.
  const model::Label target = model::Label::fresh();
  check_items({
      {"iload reads nothing", Var{21, 9}, state({}), "stack: Integer | locals: "},
      {"dload", Var{24, 0}, state({}), "stack: Double, Top | locals: "},
      {"aload", Var{25, 1}, state({}, {I, self}),
       "stack: Object(p/Self) | locals: Integer, "
       "Object(p/Self)"},
      {"aload of an unset slot", Var{25, 0}, state({}, {T}),
       "invalid local slot 0: slot is not initialized"},
      {"aload past the locals", Var{25, 2}, state({}, {I, I}),
       "invalid local slot 2: slot is out of range"},
      {"istore", Var{54, 2}, state({I}), "stack:  | locals: Top, Top, Integer"},
      {"lstore over a long's second half", Var{55, 1}, state({L, T}, {L, T}),
       "stack:  | locals: Top, Long, Top"},
      {"istore over a double's second half", Var{54, 2}, state({I}, {I, D, T}),
       "stack:  | locals: Integer, Top, Integer"},
      {"fstore short", Var{56, 0}, state({}),
       "stack underflow: needed 1 slots but only 0 available"},
      {"astore of a return address", Var{58, 1}, state({ra}),
       "stack:  | locals: Top, ReturnAddress([4])"},
      {"astore of null", Var{58, 0}, state({N}, {I}), "stack:  | locals: Null"},
      {"ret", Var{169, 1}, state({I}, {I, ra}),
       "stack: Integer | locals: Integer, ReturnAddress([4])"},
      {"ret on an int", Var{169, 0}, state({}, {I}),
       "invalid local slot 0: ret requires returnAddress local"},
      {"ret on an empty return address", Var{169, 0}, state({}, {VType::return_address({})}),
       "invalid local slot 0: ret requires returnAddress local"},
      {"ret on an unset slot", Var{169, 0}, state({}, {T}),
       "invalid local slot 0: slot is not initialized"},
      {"var with a shortcut opcode", Var{26, 0}, state({}, {I}),
       "unsupported instruction opcode 0x1a"},
      {"iinc", IInc{0, 1}, state({}, {I}), "stack:  | locals: Integer"},
      {"iinc on a float", IInc{0, 1}, state({}, {F}),
       "invalid local slot 0: iinc requires integer local"},
      {"iinc past the locals", IInc{3, 1}, state({}, {I}),
       "invalid local slot 3: slot is out of range"},
      {"iinc on an unset slot", IInc{0, 1}, state({}, {T}),
       "invalid local slot 0: slot is not initialized"},
      {"ldc int", model::LdcInsn{ldc::Int{1}}, state({}), "stack: Integer | locals: "},
      {"ldc float", model::LdcInsn{ldc::FloatBits{0}}, state({}), "stack: Float | locals: "},
      {"ldc2_w long", model::LdcInsn{ldc::Long{1}}, state({}), "stack: Long, Top | locals: "},
      {"ldc2_w double", model::LdcInsn{ldc::DoubleBits{0}}, state({}),
       "stack: Double, Top | locals: "},
      {"ldc string", model::LdcInsn{ldc::String{"x"}}, state({}),
       "stack: Object(java/lang/String) | locals: "},
      {"ldc class", model::LdcInsn{ldc::Class{"p/C"}}, state({}),
       "stack: Object(java/lang/Class) | locals: "},
      {"ldc method type", model::LdcInsn{ldc::MethodType{"()V"}}, state({}),
       "stack: Object(java/lang/invoke/MethodType) | locals: "},
      {"ldc method handle", model::LdcInsn{ldc::MethodHandle{6, "p/C", "m", "()V", false}},
       state({}), "stack: Object(java/lang/invoke/MethodHandle) | locals: "},
      {"ldc dynamic long", model::LdcInsn{ldc::Dynamic{0, "c", "J"}}, state({}),
       "stack: Long, Top | locals: "},
      {"ldc dynamic with a bad descriptor", model::LdcInsn{ldc::Dynamic{0, "c", "V"}}, state({}),
       descriptor_error("V")},
      {"ifeq", Branch{153, target}, state({I}), "stack:  | locals: "},
      {"ifnonnull", Branch{199, target}, state({N}), "stack:  | locals: "},
      {"if_icmplt", Branch{161, target}, state({I, I}), "stack:  | locals: "},
      {"if_acmpne short", Branch{166, target}, state({N}),
       "stack underflow: needed 2 slots but only 1 available"},
      {"goto", Branch{167, target}, state({I}), "stack: Integer | locals: "},
      {"jsr", Branch{168, target}, state({}), "stack: ReturnAddress([5]) | locals: "},
      {"goto_w", Branch{200, target}, state({I}), "stack: Integer | locals: "},
      {"jsr_w", Branch{201, target}, state({}), "stack: ReturnAddress([5]) | locals: "},
      {"tableswitch", model::TableSwitchInsn{target, 0, 0, {target}}, state({I}),
       "stack:  | locals: "},
      {"lookupswitch short", model::LookupSwitchInsn{target, {}}, state({}),
       "stack underflow: needed 1 slots but only 0 available"},
      {"label", target, state({}), "invalid control flow: labels do not execute"},
      {"raw getfield", model::item::Raw(raw::insn::ConstantPoolIndexWide{180, 0, CpIndex{1}}),
       state({self}), "unsupported instruction opcode 0xb4"},
      {"raw iload_0", raw_item(26), state({}, {I}), "unsupported instruction opcode 0x1a"},
      {"raw newarray", model::item::Raw(raw::insn::NewArrayInsn{0, 11}), state({I}),
       "stack: Object([J) | locals: "},
  });
}

// Passing false for a reachable continuation makes jsr fail with a control-flow error instead of
// pushing a return address.
TEST(SimulateItem, JsrNeedsAContinuation) {
  const model::item::Branch jsr{168, model::Label::fresh()};
  auto result = simulate_item(jsr, state({}), 3, false, 0, "p/Self");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text(),
            "invalid control flow: jsr/jsr_w requires a reachable continuation instruction");
}

TEST(SimulateItem, ConstructorCallsInitialiseEveryCopyOfTheirReceiver) {
  using model::item::InterfaceMethod;
  using model::item::Method;
  // made and other share a class but differ in site. Their separate fates in the first row show
  // that matching uses the site too.
  const VType this_ = VType::uninitialized_this();
  const VType made = VType::uninitialized("p/C", 2);
  const VType other = VType::uninitialized("p/C", 5);
  check_items({
      {"new C, dup, <init>: both copies, not the other new",
       Method{"p/C", "<init>", "(I)V", 183, false},
       state({other, made, made, I}, {this_, made, other}),
       "stack: Uninitialized(p/C, 5), Object(p/C) | locals: UninitializedThis, Object(p/C), "
       "Uninitialized(p/C, 5)"},
      {"super constructor turns this into the declaring class",
       Method{"p/B", "<init>", "()V", 183, false}, state({this_, this_}, {this_, made}),
       "stack: Object(p/Self) | locals: Object(p/Self), Uninitialized(p/C, 2)"},
      {"an initialised receiver changes nothing", Method{"p/C", "<init>", "()V", 183, false},
       state({made, obj("p/C")}, {made}),
       "stack: Uninitialized(p/C, 2) | locals: "
       "Uninitialized(p/C, 2)"},
      {"invokespecial of another method changes nothing",
       Method{"p/C", "helper", "()V", 183, false}, state({made, made}),
       "stack: Uninitialized(p/C, 2) | locals: "},
      {"invokevirtual of <init> changes nothing", Method{"p/C", "<init>", "()V", 182, false},
       state({made, made}), "stack: Uninitialized(p/C, 2) | locals: "},
      {"invokeinterface of <init> changes nothing", InterfaceMethod{"p/I", "<init>", "()V"},
       state({made, made}), "stack: Uninitialized(p/C, 2) | locals: "},
  });
  // With no receiver, the state comes back unchanged. With made, each copy of made becomes
  // Object(x) while UninitializedThis stays. The result is wrapped in AnalysisResult only so that
  // outcome can print it.
  const FrameState before = state({made, this_}, {made});
  EXPECT_EQ(initialize_receiver(before, std::nullopt, obj("x")), before);
  EXPECT_EQ(outcome(AnalysisResult<FrameState>(initialize_receiver(before, made, obj("x")))),
            "stack: Object(x), UninitializedThis | locals: Object(x)");
}

// Every opcode whose stack effect the opcode table fixes moves the depth by that much when the
// item it becomes is simulated. Shortcuts become Var items, breakpoint is refused, and the
// effects the operands decide are left out.
TEST(SimulateItem, DepthMovesByTheOpcodeTablesStackEffect) {
  namespace item = model::item;
  using K = raw::OpcodeKind;
  const model::Label target = model::Label::fresh();
  // Counts the opcodes actually simulated; the closing expectation pins this count.
  int checked = 0;
  for (int code = 0; code <= raw::kMaxOpcode; ++code) {
    const auto op = static_cast<std::uint8_t>(code);
    const raw::OpcodeInfo& row = raw::opcode_info(op);
    // Opcodes whose pops or pushes the table marks as varying have no fixed depth change to
    // compare.
    if (row.pops == raw::kVaries || row.pushes == raw::kVaries) continue;
    // Slot 0 holds an Integer by default, so loads, stores and iinc of slot 0 find a usable local.
    std::vector<VType> locals{I};
    std::optional<CodeItem> it;
    switch (row.kind) {
      case K::Plain:
      case K::Dup:
      case K::Return:
      case K::Throw:
        it = raw_item(op);
        break;
      case K::NewArray:
        it = item::Raw(raw::insn::NewArrayInsn{0, 10});
        break;
      case K::Ret:
        // ret needs a return address in slot 0, then falls through to build the same Var item as
        // the loads and stores.
        locals = {VType::return_address({1})};
        [[fallthrough]];
      case K::Load:
      case K::Store:
        it = item::Var{op, 0};
        break;
      case K::IInc:
        it = item::IInc{0, 1};
        break;
      case K::Ldc:
        // An Ldc row that pushes 2 gets a long constant, so the two-slot push matches the table.
        // All other Ldc rows get an int.
        it = row.pushes == 2 ? model::LdcInsn{model::ldc::Long{1}}
                             : model::LdcInsn{model::ldc::Int{1}};
        break;
      case K::Type:
        it = item::Type{op, "p/C"};
        break;
      case K::Conditional:
      case K::Jump:
        // Only the Branch shape gets an item. Other shapes in these kinds are left without one and
        // skipped.
        if (row.shape == raw::InsnShape::Branch) it = item::Branch{op, target};
        break;
      case K::Switch:
        // tableswitch gets one case and lookupswitch no pairs; both pop only the key.
        it = op == raw::kOpTableSwitch ? CodeItem{model::TableSwitchInsn{target, 0, 0, {target}}}
                                       : CodeItem{model::LookupSwitchInsn{target, {}}};
        break;
      // Kinds not listed get no item and are not counted.
      default:
        break;
    }
    if (!it) continue;
    const FrameState before = state(std::vector<VType>(6, obj("[[I")), locals);
    const auto after = simulate_item(*it, before, 0, true, 1, "p/Self");
    ASSERT_TRUE(after) << row.mnemonic << ": " << after.error().text();
    // For example, ladd pops 4 and pushes 2: from 6 slots it leaves 4, and 4 + 4 equals 6 + 2.
    EXPECT_EQ(after->stack.size() + row.pops, before.stack.size() + row.pushes) << row.mnemonic;
    ++checked;
  }
  // The 203 opcodes but 40 shortcuts, 11 effects that vary, goto_w, jsr_w and breakpoint.
  EXPECT_EQ(checked, 149);
}

}  // namespace
