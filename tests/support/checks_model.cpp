// The model checks of checks.hpp: lifting, lowering in both frame modes, and hand-built bodies
// decoded from bytes.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "engine/analysis/hierarchy.hpp"
#include "engine/base/overloaded.hpp"
#include "engine/classfile/reader.hpp"
#include "engine/classfile/writer.hpp"
#include "engine/lower/lower.hpp"
#include "engine/model/attribute_pool.hpp"
#include "engine/model/lift.hpp"
#include "tests/support/check_parts.hpp"
#include "tests/support/checks.hpp"
#include "tests/support/reference_frames.hpp"

namespace quorvane::test {

using namespace engine;
using namespace engine::model;

namespace {

// Formats an error's text so each error kind's formatting runs even when refusal is the expected
// outcome.
void touch(const EngineError& error) {
  (void)error.text();
}

// A few classes of java.base as summaries, enough for the common exception and value types;
// any other name stays unknown to the analysis.
const analysis::ClassResolver& fixed_resolver() {
  // Built once, on first use, and shared by all later checks. Each class gets a name, a
  // superclass, interfaces, access flags (0x0601 marks interfaces, 0x0421 abstract classes) and a
  // few methods.
  static const analysis::MappingClassResolver resolver = [] {
    using analysis::ResolvedClass;
    using analysis::ResolvedMethod;
    // Shorthand that builds a `ResolvedClass` from its parts, with the method list defaulting to
    // empty.
    const auto cls = [](std::string name, std::optional<std::string> super,
                        std::vector<std::string> interfaces, std::uint16_t flags,
                        std::vector<ResolvedMethod> methods = {}) {
      return ResolvedClass{std::move(name), std::move(super), std::move(interfaces), flags,
                           std::move(methods)};
    };
    // Every summary without another superclass extends java/lang/Object, interfaces included.
    const std::string object(analysis::kJavaLangObject);
    std::vector<ResolvedClass> classes{
        cls("java/io/Serializable", object, {}, 0x0601),
        cls("java/lang/Comparable", object, {}, 0x0601,
            {{"compareTo", "(Ljava/lang/Object;)I", 0x0401}}),
        cls("java/lang/CharSequence", object, {}, 0x0601, {{"length", "()I", 0x0401}}),
        cls("java/lang/String", object,
            {"java/io/Serializable", "java/lang/Comparable", "java/lang/CharSequence"}, 0x0031,
            {{"length", "()I", 0x0001}}),
        cls("java/lang/Throwable", object, {"java/io/Serializable"}, 0x0021,
            {{"<init>", "()V", 0x0001}, {"<init>", "(Ljava/lang/String;)V", 0x0001}}),
        cls("java/lang/Exception", "java/lang/Throwable", {}, 0x0021, {{"<init>", "()V", 0x0001}}),
        cls("java/lang/RuntimeException", "java/lang/Exception", {}, 0x0021,
            {{"<init>", "()V", 0x0001}}),
        cls("java/lang/Error", "java/lang/Throwable", {}, 0x0021),
        cls("java/lang/Number", object, {"java/io/Serializable"}, 0x0421),
        cls("java/lang/Integer", "java/lang/Number", {"java/lang/Comparable"}, 0x0031,
            {{"valueOf", "(I)Ljava/lang/Integer;", 0x0009}}),
        cls("java/util/Collection", object, {}, 0x0601),
        cls("java/util/List", object, {"java/util/Collection"}, 0x0601),
        cls("java/util/AbstractList", object, {"java/util/List"}, 0x0421),
        cls("java/util/ArrayList", "java/util/AbstractList", {"java/util/List"}, 0x0021),
    };
    // If the summaries fail to build, an empty resolver is used, and every name is then unknown to
    // the analysis.
    auto built = analysis::MappingClassResolver::from_summaries(std::move(classes));
    return built ? std::move(*built) : analysis::MappingClassResolver{};
  }();
  return resolver;
}

// The slot a carried pool's last entry, a long or double, lacks as its gap: the reader accepts
// such a pool, and the builder carries it over unrepaired.
std::optional<std::size_t> missing_gap(const ClassModel& model) {
  // Only a pool of at least two slots whose final slot holds a present two-slot entry qualifies.
  const auto& slots = model.constant_pool.slots();
  if (slots.size() < 2 || !slots.back() || !slots.back()->takes_two_slots()) return std::nullopt;
  // The missing gap's index is one past the last slot. A pool of 5 slots ending in a long gives
  // gap 5.
  return slots.size();
}

// Lowering's output through the writer and the reader, then lifted. A pool whose last entry
// lacks its gap slot is refused by the writer by design: as it stands, or with the next entry
// lowering adds standing in that slot.
std::string write_and_lift(const raw::ClassFile& lowered, std::string_view mode,
                           std::optional<std::size_t> gap, std::optional<ClassModel>& lifted) {
  // The writer can refuse a lowered class. That is accepted only when the source pool had a
  // missing gap.
  const auto written = classfile::write_class(lowered);
  if (!written) {
    const auto& kind = written.error().kind;
    // Two refusals are accepted: the gap is still missing, or lowering appended an entry that now
    // sits exactly in the gap index. Any other kind, or a GapSlotNotEmpty at another index, is a
    // failure.
    if (gap && (kind.code == EngineErrorKind::MissingGapSlot ||
                (kind.code == EngineErrorKind::GapSlotNotEmpty && kind.first == *gap))) {
      // An accepted refusal leaves `lifted` empty. Callers treat that as the end of the check,
      // with nothing broken.
      return {};
    }
    return std::string(mode) +
           " lowering gave a class the writer refuses: " + written.error().text();
  }
  const auto tree = classfile::read_class(*written);
  if (!tree)
    return std::string(mode) + " lowering wrote bytes that do not read: " + tree.error().text();
  // The lowered tree leaves lengths to the writer: compare what it writes instead.
  const auto rewritten = classfile::write_class(*tree);
  // Trees are compared through their bytes. Re-writing the read tree must give the same bytes as
  // the first write.
  if (!rewritten || *rewritten != *written) {
    return std::string(mode) + " lowering wrote bytes that read to another class";
  }
  // Lifting is done from the written bytes, not from the read tree, so the lifter sees exactly
  // what a consumer of the output would.
  auto model = ClassModel::from_bytes(*written);
  if (!model)
    return std::string(mode) + " lowering wrote bytes that do not lift: " + model.error().text();
  // `lifted` is set only when every step succeeded.
  lifted = std::move(*model);
  return {};
}

// Lowering straight to bytes gives what writing the lowered tree gives, or the same first error.
std::string bytes_agree_with_tree(const ClassModel& model, FrameComputationMode frames,
                                  const analysis::ClassResolver* resolver,
                                  const Result<raw::ClassFile>& lowered) {
  // Lowers directly to bytes with the same policy, mode and resolver as the tree path, so the two
  // results are comparable.
  const auto direct = lower::lower_class_bytes(model, DebugInfoPolicy::Preserve, frames, resolver);
  // A failed tree lowering is turned into a failed byte result carrying the same error, so errors
  // are compared as values.
  const auto through_tree = lowered ? classfile::write_class(*lowered)
                                    : Result<ByteVector>(std::unexpected(lowered.error()));
  // Both paths must agree on success or failure, and then on the bytes or on the error.
  const bool same = direct.has_value() == through_tree.has_value() &&
                    (direct ? *direct == *through_tree : direct.error() == through_tree.error());
  if (same) return {};
  return std::string(text_of(frames)) + " lowering to bytes differs from writing the lowered tree";
}

}  // namespace

// Lowers `model` in `frames` mode; on success checks the output round trip, and that lowering
// what it lifts to gives the same class again. In "recompute" mode the first output may still
// carry frames at targets of the code it made unreachable, so the fixpoint is checked one round
// later.
std::string lower_round_trip(const ClassModel& model, FrameComputationMode frames,
                             std::optional<ClassModel>* lifted_out) {
  const std::string_view mode = text_of(frames);
  // Only recompute mode gets the fixed resolver. Preserve mode lowers without one.
  const analysis::ClassResolver* resolver =
      frames == FrameComputationMode::Recompute ? &fixed_resolver() : nullptr;
  auto lowered = model.to_classfile_with_options(DebugInfoPolicy::Preserve, frames, resolver);
  // Agreement between byte and tree lowering is checked before success is, so a refusal must also
  // match across both paths.
  if (auto broke = bytes_agree_with_tree(model, frames, resolver, lowered); !broke.empty()) {
    return broke;
  }
  // Refusal is an allowed outcome once both paths agree on it.
  if (!lowered) {
    touch(lowered.error());
    return {};
  }
  std::optional<ClassModel> lifted;
  // Preserve mode is checked in one round. Recompute mode runs two rounds and compares only the
  // second.
  const int rounds = frames == FrameComputationMode::Recompute ? 2 : 1;
  for (int round = 0; round < rounds; ++round) {
    // Cleared each round, so an accepted writer refusal in `write_and_lift` shows up as an empty
    // `lifted`.
    lifted.reset();
    // The gap is taken from the original model in every round, so the same missing-gap refusal
    // stays accepted for re-lowered output. An empty `broke` with no `lifted` ends the check as
    // passing.
    if (auto broke = write_and_lift(*lowered, mode, missing_gap(model), lifted);
        !broke.empty() || !lifted) {
      return broke;
    }
    // Callers get the model lifted from the first lowering, whichever mode is used.
    if (round == 0 && lifted_out != nullptr) *lifted_out = lifted;
    auto again = lifted->to_classfile_with_options(DebugInfoPolicy::Preserve, frames, resolver);
    if (!again) {
      return std::string(mode) + " lowering refused what it wrote itself: " + again.error().text();
    }
    // In recompute mode: round 0 lowers L0, lifts M1 and lowers it to L1 without comparing. Round
    // 1 writes L1, lifts M2, and the lowering of M2 must equal L1.
    if (round + 1 == rounds && *again != *lowered) {
      return std::string(mode) + " lowering its own output gave another class";
    }
    // The next round writes and lifts this new lowering rather than the first one.
    lowered = std::move(again);
  }
  return {};
}

namespace {

// The frame simulation of each short body against the plain reference: the same states,
// frames, limits or first error. Longer bodies, or ones with high locals, are left to the engine
// tests, since the reference copies whole states at every step.
std::string check_frames_against_reference(const ClassModel& model) {
  // Bodies of more than 200 items are skipped, as are bodies touching a local slot above 255.
  constexpr std::size_t kMaxItems = 200;
  constexpr std::size_t kMaxSlot = 255;
  for (const MethodModel& method : model.methods) {
    // Abstract and native methods, which have no code, are skipped like long bodies.
    if (!method.code || method.code->instructions.size() > kMaxItems) continue;
    const bool high_locals =
        std::ranges::any_of(method.code->instructions, [](const CodeItem& item) {
          const auto* var = std::get_if<item::Var>(&item);
          const auto* iinc = std::get_if<item::IInc>(&item);
          // Both local loads or stores and iinc are inspected for slots above the limit.
          return (var && var->slot > kMaxSlot) || (iinc && iinc->slot > kMaxSlot);
        });
    if (high_locals) continue;
    // Compares against the reference frame simulation, using the same fixed resolver as recompute
    // lowering.
    auto broke = compare_with_reference(*method.code, model.name, method.name, method.descriptor,
                                        method.access_flags, &fixed_resolver());
    if (!broke.empty()) return "frames of " + method.name + ": " + broke;
  }
  return {};
}

// ---- hand-built bodies --------------------------------------------------------------------

constexpr std::array<std::string_view, 8> kMethodDescriptors = {
    "()V",
    "(I)I",
    "(J)J",
    "(Ljava/lang/String;)Ljava/lang/Object;",
    "([Ljava/lang/String;)V",
    "(IJDF[I)D",
    "()Ljava/lang/Throwable;",
    "(Z[[J)Z"};
// Major versions for hand-built classes, selected by one input byte modulo 8.
constexpr std::array<std::uint16_t, 8> kVersions = {45, 49, 50, 51, 52, 55, 61, 65};
// Class names for type instructions, constants and catch types. Array descriptors and names the
// fixed resolver does not know are included.
constexpr std::array<std::string_view, 14> kClassNames = {"java/lang/Object",
                                                          "java/lang/String",
                                                          "java/lang/Throwable",
                                                          "java/lang/Exception",
                                                          "java/lang/RuntimeException",
                                                          "java/lang/Integer",
                                                          "java/lang/Number",
                                                          "java/io/Serializable",
                                                          "fuzz/C",
                                                          "fuzz/Unknown",
                                                          "[I",
                                                          "[Ljava/lang/String;",
                                                          "[[J",
                                                          "java/util/ArrayList"};
// Field descriptors for dynamic constants and local variable entries.
constexpr std::array<std::string_view, 8> kFieldDescriptors = {
    "I", "J", "D", "F", "Ljava/lang/Object;", "Ljava/lang/String;", "[I", "Z"};
// Names for string constants, dynamic call sites and local variables. They include "<init>", a
// name with special meaning in the JVM.
constexpr std::array<std::string_view, 6> kNames = {"a", "b", "value", "<init>", "run", "x"};

// A member reference as three views into the static tables below.
struct Member {
  std::string_view owner, name, descriptor;
};
// Field references for field instructions and field method handles. One owner lies outside both
// the body's class and the resolver's summaries.
constexpr std::array<Member, 6> kFields = {{{"fuzz/C", "i", "I"},
                                            {"fuzz/C", "j", "J"},
                                            {"fuzz/C", "d", "D"},
                                            {"fuzz/C", "s", "Ljava/lang/String;"},
                                            {"java/lang/System", "out", "Ljava/io/PrintStream;"},
                                            {"fuzz/C", "a", "[I"}}};
// Method references for the invoke instructions and for method handles of reference kind 5 and up.
constexpr std::array<Member, 8> kMethods = {
    {{"java/lang/Object", "<init>", "()V"},
     {"java/lang/Object", "hashCode", "()I"},
     {"java/lang/String", "length", "()I"},
     {"java/lang/Integer", "valueOf", "(I)Ljava/lang/Integer;"},
     {"fuzz/C", "f", "(IJLjava/lang/String;)D"},
     {"java/lang/Throwable", "<init>", "(Ljava/lang/String;)V"},
     {"java/lang/RuntimeException", "<init>", "()V"},
     {"fuzz/C", "<init>", "()V"}}};
// Interface method references, used only by invokeinterface.
constexpr std::array<Member, 3> kInterfaceMethods = {
    {{"java/lang/CharSequence", "length", "()I"},
     {"java/lang/Comparable", "compareTo", "(Ljava/lang/Object;)I"},
     {"java/util/List", "get", "(I)Ljava/lang/Object;"}}};

// The pseudo-opcodes of the body format, past the JVM's opcodes.
constexpr std::uint8_t kPlaceLabel = 0xF0;
// Followed by start, end and handler labels, then a catch type byte where 0 means catch-all.
constexpr std::uint8_t kHandler = 0xF1;
// Followed by a two-byte count of copies of the preceding item.
constexpr std::uint8_t kRepeat = 0xF2;
// Followed by one byte used as the opcode of an operand-free raw instruction.
constexpr std::uint8_t kRawAny = 0xF3;
// Followed by a label and a two-byte line number.
constexpr std::uint8_t kLineNumber = 0xF4;
// Followed by start and end labels, a name, a descriptor and a two-byte slot.
constexpr std::uint8_t kLocalVariable = 0xF5;

// Caps that let a body pass 32 KiB (branches widen) and reach the 64 KiB code limit with
// longer instructions, without making every input a huge one.
constexpr std::size_t kMaxItems = 40000;
// Switches take 0 to 64 targets, from one byte modulo 65.
constexpr std::size_t kMaxSwitchTargets = 64;

// The local access a raw load or store shortcut (iload_0 .. astore_3) encodes, found by name
// alone: the opcode called "<a load or store>_<local>".
std::optional<CodeItem> shortcut_var(const raw::Instruction& r) {
  // For each opcode whose mnemonic ends in "load" or "store", the opcodes named that mnemonic plus
  // "_0" to "_3" are found. "iload_2" maps to Var{iload, 2}. "iaload" also ends in "load" but has
  // no "_n" forms, so it adds nothing.
  static const auto shortcuts = [] {
    std::array<std::optional<item::Var>, 256> out{};
    for (int base = 0; base <= raw::kMaxOpcode; ++base) {
      const std::string_view name = raw::opcode_mnemonic(static_cast<std::uint8_t>(base));
      if (!name.ends_with("load") && !name.ends_with("store")) continue;
      for (std::uint16_t slot = 0; slot < 4; ++slot) {
        const std::string shortcut = std::string(name) + '_' + static_cast<char>('0' + slot);
        for (int op = 0; op <= raw::kMaxOpcode; ++op) {
          if (raw::opcode_mnemonic(static_cast<std::uint8_t>(op)) != shortcut) continue;
          out[op] = item::Var{static_cast<std::uint8_t>(base), slot};
        }
      }
    }
    return out;
  }();
  // Only instructions with the Simple shape can be shortcuts. Any other shape gives nullopt.
  const auto* simple = std::get_if<raw::insn::Simple>(&r);
  if (simple == nullptr || !shortcuts[simple->opcode]) return std::nullopt;
  return *shortcuts[simple->opcode];
}

bool is_operand_free(std::uint8_t op) {
  // A shortcut also has the Simple shape, so it is excluded here to keep it a local access rather
  // than a raw instruction.
  return raw::opcode_shape(op) == raw::InsnShape::Simple && !shortcut_var(raw::insn::Simple{op, 0});
}

LdcValue decode_ldc(Decoder& d) {
  // The first byte modulo 9 selects the constant kind, and the following bytes give its value.
  switch (d.u1() % 9) {
    case 0:
      return ldc::Int{static_cast<std::int32_t>(d.u4())};
    case 1:
      return ldc::FloatBits{d.u4()};
    case 2:
      return ldc::Long{static_cast<std::int64_t>(d.u8())};
    case 3:
      return ldc::DoubleBits{d.u8()};
    case 4:
      return ldc::String{std::string(d.pick(kNames))};
    case 5:
      return ldc::Class{std::string(d.pick(kClassNames))};
    case 6:
      return ldc::MethodType{std::string(d.pick(kMethodDescriptors))};
    case 7: {
      const std::uint8_t kind = d.u1();
      // Mostly kinds 1 to 9; now and then 0 or 10 to 12, which lowering must refuse.
      constexpr std::uint8_t kUndefinedKinds[] = {0, 10, 11, 12};
      // The high bit of `kind` becomes the interface flag, and the low seven bits select the
      // reference kind. Values 0 to 123 give kinds 1 to 9 by `% 9 + 1`. Values 124 to 127 give 0,
      // 10, 11 and 12, so 4 of 128 low values are undefined.
      const std::uint8_t low = kind & 0x7f;
      const std::uint8_t reference_kind =
          low < 0x7c ? static_cast<std::uint8_t>(low % 9 + 1) : kUndefinedKinds[low - 0x7c];
      // Kinds 1 to 4, and the undefined kind 0, take a field. All others take a method.
      const Member& m = reference_kind <= 4 ? d.pick(kFields) : d.pick(kMethods);
      return ldc::MethodHandle{reference_kind, std::string(m.owner), std::string(m.name),
                               std::string(m.descriptor), (kind & 0x80) != 0};
    }
    default: {
      // The bootstrap index is a single byte, so it ranges over 0 to 255.
      const std::uint16_t bootstrap = d.u1();
      return ldc::Dynamic{bootstrap, std::string(d.pick(kNames)),
                          std::string(d.pick(kFieldDescriptors))};
    }
  }
}

}  // namespace

// One JVM opcode and its operands as a code item; nullopt for bytes that make none.
std::optional<CodeItem> decode_insn(std::uint8_t op, Decoder& d, const std::vector<Label>& labels) {
  // One byte modulo the label count selects a label. `labels` must not be empty, or the modulo
  // divides by zero.
  const auto label = [&] { return labels[d.u1() % labels.size()]; };
  // Shortcuts are tested first, so iload_0 and its kind become local accesses with their slot,
  // never raw instructions.
  if (auto var = shortcut_var(raw::insn::Simple{op, 0})) return var;
  if (is_operand_free(op)) return item::Raw{raw::insn::Simple{op, 0}};
  switch (op) {
    case 0x10:
      // bipush takes a signed byte and sipush a signed 16-bit value. Both are stored raw with
      // offset 0.
      return item::Raw{raw::insn::Byte{op, 0, static_cast<std::int8_t>(d.u1())}};
    case 0x11:
      return item::Raw{raw::insn::Short{op, 0, static_cast<std::int16_t>(d.u2())}};
    case 0xbc: {
      // Mostly the eight array types; now and then one the reader refuses.
      const std::uint8_t atype = d.u1();
      return item::Raw{raw::insn::NewArrayInsn{
          0, static_cast<std::uint8_t>(atype < 0xf8 ? 4 + atype % 8 : atype)}};
    }
    case 0x12:
    case 0x13:
    case 0x14:
      // ldc, ldc_w and ldc2_w all become the same constant item, whose value alone is decoded.
      return item::Ldc{decode_ldc(d)};
    case 0x84: {
      const std::uint16_t slot = d.u2();
      // The slot takes two bytes, so it can exceed the one-byte form. The increment is the next
      // two bytes read as signed.
      return item::IInc{slot, static_cast<std::int16_t>(d.u2())};
    }
    case 0xaa: {
      // Targets follow the default label. With a count of 0, `high` becomes `low - 1`, an empty
      // range.
      item::TableSwitch s{label(), static_cast<std::int32_t>(d.u4()), 0, {}};
      const std::size_t count = d.u1() % (kMaxSwitchTargets + 1);
      // Past the int range the table wraps: lowering must refuse it, not write it.
      s.high = static_cast<std::int32_t>(static_cast<std::int64_t>(s.low) +
                                         static_cast<std::int64_t>(count) - 1);
      // There are count targets, one per value from `low` to `high`.
      for (std::size_t i = 0; i < count; ++i) s.targets.push_back(label());
      return s;
    }
    case 0xab: {
      item::LookupSwitch s{label(), {}};
      // Keys are independent four-byte values and may repeat.
      const std::size_t count = d.u1() % (kMaxSwitchTargets + 1);
      for (std::size_t i = 0; i < count; ++i) {
        const auto key = static_cast<std::int32_t>(d.u4());
        s.pairs.push_back({key, label()});
      }
      return s;
    }
    case 0xb2:
    case 0xb3:
    case 0xb4:
    case 0xb5: {
      const Member& m = d.pick(kFields);
      return item::Field{std::string(m.owner), std::string(m.name), std::string(m.descriptor), op};
    }
    case 0xb6:
    case 0xb7:
    case 0xb8: {
      const std::uint8_t which = d.u1();
      // Indexes the table directly instead of using `pick`, so the same byte's high bit can also
      // supply the interface flag.
      const Member& m = kMethods[which % kMethods.size()];
      return item::Method{std::string(m.owner), std::string(m.name), std::string(m.descriptor), op,
                          (which & 0x80) != 0};
    }
    case 0xb9: {
      const Member& m = d.pick(kInterfaceMethods);
      return item::InterfaceMethod{std::string(m.owner), std::string(m.name),
                                   std::string(m.descriptor)};
    }
    case 0xba: {
      // One byte for the bootstrap index, then a name and a method descriptor.
      const std::uint16_t bootstrap = d.u1();
      return item::InvokeDynamic{bootstrap, std::string(d.pick(kNames)),
                                 std::string(d.pick(kMethodDescriptors))};
    }
    case 0xbb:
    case 0xbd:
    case 0xc0:
    case 0xc1:
      // new, anewarray, checkcast and instanceof take a name from the class table, which may be an
      // array descriptor.
      return item::Type{op, std::string(d.pick(kClassNames))};
    case 0xc5: {
      std::string descriptor(d.pick(kClassNames));
      // The dimension count is a raw byte, so 0 can occur.
      return item::MultiANewArray{std::move(descriptor), d.u1()};
    }
    case 0xc8:
      // goto_w and jsr_w become plain goto and jsr branches. Choosing the encoding is left to
      // lowering.
      return item::Branch{0xa7, label()};
    case 0xc9:
      return item::Branch{0xa8, label()};
    default:
      break;
  }
  // The remaining branches by shape, and the local-index instructions with a two-byte slot.
  if (raw::opcode_shape(op) == raw::InsnShape::Branch) return item::Branch{op, label()};
  if (raw::opcode_shape(op) == raw::InsnShape::LocalIndex) return item::Var{op, d.u2()};
  // Opcodes matching none of these produce no item, and only their opcode byte is consumed.
  return std::nullopt;
}

namespace {

std::optional<CodeModel> decode_body(Decoder& d, std::size_t label_count) {
  std::vector<Label> labels;
  labels.reserve(label_count);
  // Fresh labels, selected by a byte modulo their count. A label may be placed any number of
  // times, or not at all.
  for (std::size_t i = 0; i < label_count; ++i) labels.push_back(Label::fresh());
  const auto label = [&] { return labels[d.u1() % labels.size()]; };
  CodeModel code;
  // The limits are stored as given, one byte each. They are compared after preserve-mode lowering.
  code.max_stack = d.u1();
  code.max_locals = d.u1();
  // Operands that run past the input read as zeros, but no new item starts once the input is used
  // up.
  while (!d.empty() && code.instructions.size() < kMaxItems) {
    const std::uint8_t op = d.u1();
    switch (op) {
      case kPlaceLabel:
        code.instructions.push_back(label());
        break;
      case kHandler: {
        // Start, end and handler are read in that order. None of them has to be placed in the
        // body.
        ExceptionHandler h{label(), label(), label(), std::nullopt};
        if (const std::uint8_t type = d.u1(); type != 0) {
          // Catch type byte 0 means catch-all. Any other byte is taken modulo 14, so byte 14 also
          // gives java/lang/Object.
          h.catch_type = std::string(kClassNames[type % kClassNames.size()]);
        }
        code.exception_handlers.push_back(std::move(h));
        break;
      }
      case kRepeat: {
        if (code.instructions.empty()) break;
        // With 10 items and a count of 0xFFFF, only 39990 copies are added, keeping the body at
        // the cap.
        const std::size_t times =
            std::min<std::size_t>(d.u2(), kMaxItems - code.instructions.size());
        const CodeItem last = code.instructions.back();
        // Copies share the last item's value, labels included. A repeated label places the same
        // label several times.
        code.instructions.insert(code.instructions.end(), times, last);
        break;
      }
      case kRawAny:
        // Any byte as an operand-free raw instruction: lowering refuses what the reader would.
        code.instructions.push_back(item::Raw{raw::insn::Simple{d.u1(), 0}});
        break;
      case kLineNumber: {
        const Label at = label();
        // The label and line number are stored without checking that the label is ever placed.
        code.line_numbers.push_back({at, d.u2()});
        break;
      }
      case kLocalVariable: {
        LocalVariableEntry entry{label(), label(), std::string(d.pick(kNames)),
                                 std::string(d.pick(kFieldDescriptors)), 0};
        // The slot takes two bytes and is set after the entry is built, which starts with slot 0.
        entry.index = d.u2();
        code.local_variables.push_back(std::move(entry));
        break;
      }
      default:
        // Bytes that decode to nothing are dropped, so the body keeps only what decoded.
        if (auto insn = decode_insn(op, d, labels)) code.instructions.push_back(std::move(*insn));
        break;
    }
  }
  return code;
}

// ---- comparing a body with what lowering made of it ---------------------------------------

std::uint8_t inverted_branch(std::uint8_t op) {
  // ifnull (0xc6) and ifnonnull (0xc7) are a pair that differs in the low bit.
  if (op == 0xc6 || op == 0xc7) return op ^ 1;
  // The conditional branches from ifeq (0x99) onward come in opposite pairs at even offsets from
  // 0x99. iflt 0x9b gives 2 ^ 1 = 3, which is ifge 0x9c. Callers exclude goto and jsr.
  return static_cast<std::uint8_t>(((op - 0x99) ^ 1) + 0x99);
}

// The label's position among the list's instructions (labels not counted).
std::vector<std::size_t> label_positions(const CodeList& items, std::vector<std::uint64_t>& ids) {
  // A label's position is the number of non-label items before it. Adjacent labels share a
  // position, and a label after the last instruction gets the instruction count.
  std::vector<std::size_t> positions;
  std::size_t n = 0;
  for (const CodeItem& item : items) {
    if (const auto* l = std::get_if<Label>(&item)) {
      // Ids are appended in list order, one per placement, to match `positions` index for index.
      ids.push_back(l->id);
      positions.push_back(n);
    } else {
      ++n;
    }
  }
  return positions;
}

class Positions {
 public:
  // Sorts indices by label id, so lookups can binary-search ids without reordering `ids_` and
  // `positions_`.
  explicit Positions(const CodeList& items) {
    positions_ = label_positions(items, ids_);
    order_.resize(ids_.size());
    for (std::size_t i = 0; i < order_.size(); ++i) order_[i] = i;
    std::sort(order_.begin(), order_.end(),
              [&](std::size_t a, std::size_t b) { return ids_[a] < ids_[b]; });
  }
  // A label that is never placed in the list gives nullopt.
  std::optional<std::size_t> of(const Label& label) const {
    const auto it = std::lower_bound(order_.begin(), order_.end(), label.id,
                                     [&](std::size_t i, std::uint64_t id) { return ids_[i] < id; });
    if (it == order_.end() || ids_[*it] != label.id) return std::nullopt;
    return positions_[*it];
  }

 private:
  std::vector<std::uint64_t> ids_;
  std::vector<std::size_t> positions_;
  std::vector<std::size_t> order_;
};

// The instructions of `lowered` (lifted back) against those of `built`: the same items in the
// same order, targets at the same instruction, a conditional branch that had to be widened
// standing as its inverse over a goto.
std::string compare_bodies(const CodeModel& built, const CodeModel& lowered) {
  // Positions are counted over instructions only, so labels added or removed by lowering do not
  // shift them.
  const Positions built_at(built.instructions);
  const Positions lowered_at(lowered.instructions);
  // Instruction index in `lowered` of each instruction index in `built`.
  std::vector<std::size_t> map;
  // The instructions as owned items, labels left out.
  std::vector<CodeItem> built_items, lowered_items;
  for (const CodeItem& item : built.instructions) {
    if (!item.is_label()) built_items.push_back(item);
  }
  for (const CodeItem& item : lowered.instructions) {
    if (!item.is_label()) lowered_items.push_back(item);
  }
  std::vector<const CodeItem*> a, b;
  // Pointers into the owned copies. The copies are complete before this, so the pointers stay
  // valid.
  for (const CodeItem& item : built_items) a.push_back(&item);
  for (const CodeItem& item : lowered_items) b.push_back(&item);
  std::vector<std::pair<const CodeItem*, const CodeItem*>> pairs;
  std::size_t j = 0;
  // Walks built items against lowered items. `map[i]` records where built instruction i landed.
  for (std::size_t i = 0; i < a.size(); ++i, ++j) {
    map.push_back(j);
    if (j >= b.size()) return "lowering lost instructions";
    const auto* branch = std::get_if<item::Branch>(a[i]);
    const auto* back = std::get_if<item::Branch>(b[j]);
    // A built conditional branch that comes back as its inverse followed by a goto counts as
    // widened. Built [ifeq L] against lowered [ifne skip, goto L] pairs ifeq with the goto, and j
    // skips past it.
    if (branch != nullptr && back != nullptr && branch->opcode != back->opcode &&
        branch->opcode != 0xa7 && branch->opcode != 0xa8 &&
        back->opcode == inverted_branch(branch->opcode) && j + 1 < b.size()) {
      const auto* jump = std::get_if<item::Branch>(b[j + 1]);
      if (jump == nullptr || jump->opcode != 0xa7) return "a widened branch lost its goto";
      pairs.emplace_back(a[i], b[j + 1]);
      ++j;
      continue;
    }
    pairs.emplace_back(a[i], b[j]);
  }
  // Lowered items left over after every built item has been matched are additions.
  if (j != b.size()) return "lowering added instructions";
  // The end sentinel lets a label placed after the last instruction, such as a handler's end, map
  // to the lowered end.
  map.push_back(j);  // the end of the code

  const auto same_target = [&](const Label& x, const Label& y) {
    const auto from = built_at.of(x);
    const auto to = lowered_at.of(y);
    // Both labels must be placed, and the built position's mapped index must equal the lowered
    // position.
    return from && to && *from < map.size() && map[*from] == *to;
  };
  for (const auto& [built_item, y] : pairs) {
    // A raw load or store shortcut is the local access it encodes.
    std::optional<CodeItem> shortcut;
    // A raw shortcut in the built body is compared as the local access it encodes, because the
    // lift gives that form.
    if (const auto* r = std::get_if<item::Raw>(built_item)) shortcut = shortcut_var(*r);
    const CodeItem* x = shortcut ? &*shortcut : built_item;
    // The variant index must match before any kind-specific comparison.
    if (x->index() != y->index()) return "an instruction came back as another kind";
    if (const auto* r = std::get_if<item::Raw>(x)) {
      raw::Instruction copy = *r;
      // Only the offset is taken from the lowered instruction. Everything else must match exactly.
      copy.set_offset(std::get<item::Raw>(*y).offset());
      if (copy != std::get<item::Raw>(*y)) return "a raw instruction came back changed";
    } else if (const auto* branch = std::get_if<item::Branch>(x)) {
      const auto& other = std::get<item::Branch>(*y);
      // Only the target is compared, not the opcode, since a widened branch is paired with its
      // goto.
      if (!same_target(branch->target, other.target)) return "a branch target moved";
    } else if (const auto* s = std::get_if<item::TableSwitch>(x)) {
      const auto& other = std::get<item::TableSwitch>(*y);
      // Bounds and target count are compared first, then each target by position.
      if (s->low != other.low || s->high != other.high ||
          s->targets.size() != other.targets.size() ||
          !same_target(s->default_target, other.default_target)) {
        return "a tableswitch came back changed";
      }
      for (std::size_t k = 0; k < s->targets.size(); ++k) {
        if (!same_target(s->targets[k], other.targets[k])) return "a tableswitch target moved";
      }
    } else if (const auto* s = std::get_if<item::LookupSwitch>(x)) {
      const auto& other = std::get<item::LookupSwitch>(*y);
      if (s->pairs.size() != other.pairs.size() ||
          !same_target(s->default_target, other.default_target)) {
        return "a lookupswitch came back changed";
      }
      // Lowering writes the pairs by ascending key, as the JVM wants them; the keys are
      // distinct, or lowering would have refused the switch.
      auto pairs = s->pairs;
      // Sorts a copy of the built pairs by key, to line up with the lowered order.
      std::ranges::sort(pairs, {}, [](const auto& pair) { return pair.match_value; });
      for (std::size_t k = 0; k < pairs.size(); ++k) {
        if (pairs[k].match_value != other.pairs[k].match_value ||
            !same_target(pairs[k].target, other.pairs[k].target)) {
          return "a lookupswitch pair came back changed";
        }
      }
    } else if (const auto* m = std::get_if<item::Method>(x)) {
      // invokestatic and invokespecial may name an interface method; the flag is kept.
      if (*m != std::get<item::Method>(*y)) return "a method instruction came back changed";
    } else if (*x != *y) {
      return "an instruction came back changed";
    }
  }
  // Handlers must keep their count and order. Each one's labels are compared by position.
  if (built.exception_handlers.size() != lowered.exception_handlers.size()) {
    return "lowering changed the number of handlers";
  }
  for (std::size_t k = 0; k < built.exception_handlers.size(); ++k) {
    const ExceptionHandler& x = built.exception_handlers[k];
    const ExceptionHandler& y = lowered.exception_handlers[k];
    if (x.catch_type != y.catch_type || !same_target(x.start, y.start) ||
        !same_target(x.end, y.end) || !same_target(x.handler, y.handler)) {
      return "a handler came back changed";
    }
  }
  // Preserve mode must keep the built body's limits even when they are wrong for the code.
  if (built.max_stack != lowered.max_stack || built.max_locals != lowered.max_locals) {
    return "lowering in preserve mode changed the limits";
  }
  return {};
}

}  // namespace

std::string check_model_round_trip(Bytes input) {
  const auto model = ClassModel::from_bytes(input);
  // Bytes that do not lift pass. Only the error's text is formatted.
  if (!model) {
    touch(model.error());
    return {};
  }
  // Frames come first, then preserve mode, then recompute mode. The first broken property is
  // returned.
  if (auto broke = check_frames_against_reference(*model); !broke.empty()) return broke;
  if (auto broke = lower_round_trip(*model, FrameComputationMode::Preserve); !broke.empty()) {
    return broke;
  }
  return lower_round_trip(*model, FrameComputationMode::Recompute);
}

namespace {

// Bodies name bootstrap methods by a byte: a class whose body names any has all of them but the
// last, one handle each, so that most such bodies lower and one index now and then is refused.
raw::BootstrapMethodsAttribute bootstrap_table(ConstantPoolBuilder& pool) {
  // A static bootstrap method on the body's class. Its index in the pool is shared by every entry.
  const std::uint16_t bootstrap = *pool.add_method_ref(
      "fuzz/C", "bootstrap",
      "(Ljava/lang/invoke/MethodHandles$Lookup;Ljava/lang/String;Ljava/lang/Object;)"
      "Ljava/lang/Object;");
  // Reference kind 6 is invokestatic, pointing at the method ref just added.
  const std::uint16_t handle = *pool.add_entry(raw::cp::MethodHandle{6, bootstrap});
  raw::BootstrapMethodsAttribute table;
  table.attribute_name_index = Utf8Index{*pool.add_utf8("BootstrapMethods")};
  // 255 identical entries, indices 0 to 254. A one-byte bootstrap index of 255 is the one refused.
  table.bootstrap_methods.assign(255, raw::BootstrapMethodInfo{CpIndex{handle}, {}});
  // Two bytes for the entry count plus four per entry (a handle index and an argument count of
  // zero) gives 1022.
  table.attribute_length = 2 + 4 * 255;
  return table;
}

}  // namespace

std::optional<ClassModel> code_lowering_class(Bytes input) {
  // Three bytes are needed for the flags, version and label count that come before the body.
  if (input.size() < 3) return std::nullopt;
  Decoder d(input);
  // Bit 0 makes the method static. Bits 1 to 3 select the descriptor. Bit 4 makes a non-static
  // method a constructor.
  const std::uint8_t flags = d.u1();
  const std::uint16_t major = kVersions[d.u1() % kVersions.size()];
  // Between 1 and 255 labels, so label selection never divides by zero.
  const std::size_t label_count = d.u1() % 255 + 1;
  auto code = decode_body(d, label_count);
  if (!code) return std::nullopt;

  ClassModel c;
  c.name = "fuzz/C";
  c.super_name = "java/lang/Object";
  c.version = {major, 0};
  c.access_flags = 0x0021;
  const bool is_static = (flags & 1) != 0;
  const bool is_init = !is_static && (flags & 0x10) != 0;
  std::string descriptor(kMethodDescriptors[(flags >> 1) % kMethodDescriptors.size()]);
  // A constructor keeps its parameters but returns void: "(I)I" becomes "(I)V".
  if (is_init) descriptor = descriptor.substr(0, descriptor.find(')') + 1) + "V";
  bool names_bootstraps = false;
  for (std::size_t i = 0; i < code->instructions.size(); ++i) {
    // Any item that uses a bootstrap method, a constant or an invokedynamic, adds the table below.
    names_bootstraps = names_bootstraps || bootstrap_use(code->instructions.view(i));
  }
  // The table's pool entries go into the class's own pool before lowering.
  if (names_bootstraps) c.attributes.emplace_back(bootstrap_table(c.constant_pool));
  // Access is public static or public. The single method is named m unless it is a constructor.
  c.methods.push_back(MethodModel::make(is_static ? 0x0009 : 0x0001, is_init ? "<init>" : "m",
                                        std::move(descriptor), std::move(*code), {}));
  return c;
}

std::string check_code_lowering(Bytes input) {
  const auto built = code_lowering_class(input);
  // Inputs too short for a header build nothing and pass.
  if (!built) return {};
  if (auto broke = check_frames_against_reference(*built); !broke.empty()) return broke;
  std::optional<ClassModel> lifted;
  if (auto broke = lower_round_trip(*built, FrameComputationMode::Preserve, &lifted);
      !broke.empty()) {
    return broke;
  }
  // `lifted` is empty when lowering was refused or the writer refused a missing gap. There is no
  // body to compare then.
  if (lifted) {
    if (lifted->methods.size() != 1 || !lifted->methods[0].code) return "lowering lost the body";
    if (auto broke = compare_bodies(*built->methods[0].code, *lifted->methods[0].code);
        !broke.empty()) {
      return broke;
    }
  }
  // Recompute mode is checked for round trips and frames only. Body comparison needs preserve
  // mode, since recomputing may rewrite limits.
  return lower_round_trip(*built, FrameComputationMode::Recompute);
}

// ---- seeds ----------------------------------------------------------------------------------

namespace {

// Writes the fields `Decoder` reads, in the same big-endian order, into `out`.
class Encoder {
 public:
  std::vector<std::uint8_t> out;
  void u1(std::uint32_t v) { out.push_back(static_cast<std::uint8_t>(v)); }
  void u2(std::uint32_t v) {
    u1(v >> 8);
    u1(v);
  }
  void u4(std::uint32_t v) {
    u2(v >> 16);
    u2(v);
  }
  void u8(std::uint64_t v) {
    u4(static_cast<std::uint32_t>(v >> 32));
    u4(static_cast<std::uint32_t>(v));
  }
  // Writes the index of the first entry `same` accepts, or 0 if none does, so unknown members
  // decode as the first entry.
  template <class T, std::size_t N, class Same>
  void pick(const std::array<T, N>& table, Same same) {
    std::size_t k = 0;
    while (k < N && !same(table[k])) ++k;
    u1(k < N ? k : 0);
  }
  // Like `pick`, for exact string matches against a table.
  void text(std::span<const std::string_view> table, std::string_view value) {
    std::size_t k = 0;
    while (k < table.size() && table[k] != value) ++k;
    u1(k < table.size() ? k : 0);
  }
};

}  // namespace

std::optional<std::vector<std::uint8_t>> code_lowering_input(const MethodModel& method,
                                                             std::uint16_t major_version) {
  if (!method.code) return std::nullopt;
  const CodeModel& code = *method.code;
  std::vector<std::uint64_t> ids;
  (void)label_positions(code.instructions, ids);
  // The decoder always makes at least one label, so a body without labels still reserves one.
  if (ids.empty()) ids.push_back(0);
  // The label count byte stores count minus 1, so at most 255 labels fit.
  if (ids.size() > 255) return std::nullopt;
  const auto label_of = [&](const Label& l) {
    const auto it = std::find(ids.begin(), ids.end(), l.id);
    // A target that is never placed is encoded as label 0.
    return it == ids.end() ? 0 : static_cast<std::size_t>(it - ids.begin());
  };

  Encoder e;
  const bool is_static = (method.access_flags & 0x0008) != 0;
  std::size_t descriptor = 0;
  while (descriptor < kMethodDescriptors.size() &&
         kMethodDescriptors[descriptor] != method.descriptor) {
    ++descriptor;
  }
  // An unknown descriptor runs to index 8, which wraps to 0, "()V".
  descriptor %= kMethodDescriptors.size();
  // The flag bits mirror `code_lowering_class`. A static constructor loses its constructor bit
  // when decoded.
  e.u1((is_static ? 1 : 0) | descriptor << 1 | (method.name == "<init>" ? 0x10 : 0));
  std::size_t version = 0;
  while (version + 1 < kVersions.size() && kVersions[version + 1] <= major_version) ++version;
  e.u1(version);
  // Stored as count minus 1, which `% 255 + 1` in the decoder turns back into the count.
  e.u1(ids.size() - 1);
  // Limits above 255 are truncated to their low byte.
  e.u1(code.max_stack);
  e.u1(code.max_locals);
  // Members match on owner and name only. The table's descriptor is what decoding gives.
  const auto same_member = [](const auto& x) {
    return [&x](const Member& m) { return m.owner == x.owner && m.name == x.name; };
  };
  std::size_t next_label = 0;
  for (const CodeItem& item : code.instructions) {
    std::visit(
        Overloaded{
            [&](const Label&) {
              e.u1(kPlaceLabel);
              // Placements are numbered in order, and `label_of` uses the same first-placement
              // order.
              e.u1(next_label++);
            },
            [&](const item::Raw& r) {
              // Operand-free raw instructions need only their opcode. The three operand forms add
              // their operand bytes.
              e.u1(r.opcode());
              if (const auto* b = std::get_if<raw::insn::Byte>(&r))
                e.u1(static_cast<std::uint8_t>(b->value));
              if (const auto* s = std::get_if<raw::insn::Short>(&r))
                e.u2(static_cast<std::uint16_t>(s->value));
              // Subtracting 4 inverts the decoder's `4 + atype % 8` for types 4 to 11.
              if (const auto* n = std::get_if<raw::insn::NewArrayInsn>(&r)) e.u1(n->atype - 4);
            },
            [&](const item::Field& f) {
              e.u1(f.opcode);
              e.pick(kFields, same_member(f));
            },
            [&](const item::Method& m) {
              e.u1(m.opcode);
              std::size_t k = 0;
              while (k < kMethods.size() &&
                     !(kMethods[k].owner == m.owner && kMethods[k].name == m.name))
                ++k;
              // The member index and interface flag share one byte, as the decoder's `which`
              // expects.
              e.u1((k < kMethods.size() ? k : 0) | (m.is_interface ? 0x80 : 0));
            },
            [&](const item::InterfaceMethod& m) {
              e.u1(0xb9);
              e.pick(kInterfaceMethods, same_member(m));
            },
            [&](const item::Type& t) {
              e.u1(t.opcode);
              e.text(kClassNames, t.descriptor);
            },
            [&](const item::Var& v) {
              e.u1(v.opcode);
              // The opcode here is the base form, such as iload, which the decoder reads with a
              // two-byte slot.
              e.u2(v.slot);
            },
            [&](const item::IInc& i) {
              e.u1(0x84);
              e.u2(i.slot);
              e.u2(static_cast<std::uint16_t>(i.value));
            },
            [&](const item::Ldc& l) {
              e.u1(0x12);
              // The variant's index is written as the kind selector that `decode_ldc` reads modulo
              // 9.
              e.u1(l.value.index());
              std::visit(
                  Overloaded{
                      [&](const ldc::Int& v) { e.u4(static_cast<std::uint32_t>(v.value)); },
                      [&](const ldc::FloatBits& v) { e.u4(v.bits); },
                      [&](const ldc::Long& v) { e.u8(static_cast<std::uint64_t>(v.value)); },
                      [&](const ldc::DoubleBits& v) { e.u8(v.bits); },
                      [&](const ldc::String& v) { e.text(kNames, v.value); },
                      [&](const ldc::Class& v) { e.text(kClassNames, v.name); },
                      [&](const ldc::MethodType& v) { e.text(kMethodDescriptors, v.descriptor); },
                      [&](const ldc::MethodHandle& v) {
                        // (kind + 8) % 9 inverts `low % 9 + 1`: kind 1 gives 0 and kind 9 gives 8.
                        // Kinds 0 and 10 to 12 decode to defined kinds.
                        e.u1((v.reference_kind + 8) % 9 | (v.is_interface ? 0x80 : 0));
                        // The member byte is 0, so a handle always decodes to the first field or
                        // method.
                        e.u1(0);
                      },
                      [&](const ldc::Dynamic& v) {
                        // Bootstrap indices above 255 keep only their low byte.
                        e.u1(v.bootstrap_method_attr_index);
                        e.text(kNames, v.name);
                        e.text(kFieldDescriptors, v.descriptor);
                      },
                  },
                  l.value);
            },
            [&](const item::InvokeDynamic& i) {
              e.u1(0xba);
              e.u1(i.bootstrap_method_attr_index);
              e.text(kNames, i.name);
              e.text(kMethodDescriptors, i.descriptor);
            },
            [&](const item::MultiANewArray& m) {
              e.u1(0xc5);
              e.text(kClassNames, m.descriptor);
              e.u1(m.dimensions);
            },
            [&](const item::Branch& b) {
              e.u1(b.opcode);
              // Only the target label index is written. Decoding turns the opcode back into a
              // branch of the same opcode.
              e.u1(label_of(b.target));
            },
            [&](const item::LookupSwitch& s) {
              e.u1(0xab);
              e.u1(label_of(s.default_target));
              // Only the first 64 pairs are kept, the most the decoder reads.
              const std::size_t count = std::min(s.pairs.size(), kMaxSwitchTargets);
              e.u1(count);
              for (std::size_t k = 0; k < count; ++k) {
                e.u4(static_cast<std::uint32_t>(s.pairs[k].match_value));
                e.u1(label_of(s.pairs[k].target));
              }
            },
            [&](const item::TableSwitch& s) {
              e.u1(0xaa);
              e.u1(label_of(s.default_target));
              // Only `low` and the count are written, since the decoder derives `high` from them.
              e.u4(static_cast<std::uint32_t>(s.low));
              const std::size_t count = std::min(s.targets.size(), kMaxSwitchTargets);
              e.u1(count);
              for (std::size_t k = 0; k < count; ++k) e.u1(label_of(s.targets[k]));
            },
        },
        static_cast<const CodeItemVariant&>(item));
  }
  // Handlers follow all instructions. Each is appended in order, so their order is preserved.
  for (const ExceptionHandler& h : code.exception_handlers) {
    e.u1(kHandler);
    e.u1(label_of(h.start));
    e.u1(label_of(h.end));
    e.u1(label_of(h.handler));
    std::size_t type = 0;
    if (h.catch_type) {
      while (type < kClassNames.size() && kClassNames[type] != *h.catch_type) ++type;
      // Index 0 would decode as catch-all, so java/lang/Object and unknown types are written as
      // index 2.
      type = type < kClassNames.size() && type != 0 ? type : 2;  // Throwable
    }
    e.u1(type);
  }
  for (const LineNumberEntry& line : code.line_numbers) {
    e.u1(kLineNumber);
    e.u1(label_of(line.label));
    // Line entries come last. Local variable entries are not written.
    e.u2(line.line_number);
  }
  return std::move(e.out);
}

}  // namespace quorvane::test
