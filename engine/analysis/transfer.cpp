/*
 * Gives the effect of one code item on a frame: what it pops, what it pushes and what it writes to
 * the locals. The transfer function is written once, as templates over a frame interface, and is
 * instantiated for FlatFrame (a FrameState whose values are VTypes) and for SharedFrame and
 * FlatSharedFrame (type numbers). apply picks a helper by the item's tag, and each helper edits
 * the frame in place, passing failures up through QV_TRY. A step that fails partway may leave the
 * frame partly changed. simulate_item, simulate_raw_opcode and initialize_receiver work on a copy,
 * so the state they are given is never touched.
 */
#include "engine/analysis/transfer.hpp"

#include <array>
#include <utility>
#include <variant>

#include "engine/analysis/shared_state.hpp"
#include "engine/base/descriptors.hpp"

namespace quorvane::engine::analysis {

namespace {

namespace item = model::item;

// Only invokespecial of a method with this name turns an uninitialised receiver into an object.
constexpr std::string_view kInit = "<init>";

// The texts items name, taken here and nowhere else in the transfer function, each read only
// where it is used: a member's owner and name matter to constructor calls alone. Owner and
// descriptor go by handle, which the shared frame looks up once per class.
ItemText owner_of(const model::ItemView& member) {
  // The packed item's `a` field is the handle of the owner's text, looked up through the item's
  // own storage.
  return {&member.storage(), member.packed().a};
}
std::string_view name_of(const model::ItemView& member) {
  return member.name();
}
// The packed item's `c` field is the handle of the descriptor text.
ItemText descriptor_of(const model::ItemView& item) {
  return {&item.storage(), item.packed().c};
}
std::string_view descriptor_of(const model::LdcView& dynamic) {
  return dynamic.descriptor;
}
// A class name or an array descriptor.
ItemText class_of(const model::ItemView& type) {
  // A type item keeps its class text under the same handle a member keeps its descriptor under.
  return descriptor_of(type);
}

// What a descriptor stands for, as VTypes.
struct FlatFieldEffect {
  VType value{};
  std::uint8_t width = 1;
};
struct FlatMethodEffect {
  std::uint32_t argument_slots = 0;
  VType returned{};
  bool returns = false;
};

// A descriptor that fails to parse becomes InvalidControlFlow carrying the parser's text, as
// TypeTable::field and method report it on the shared frame.
AnalysisFailure descriptor_failure(const EngineError& error) {
  return invalid_control_flow(error.text());
}

// The transfer function is written once over the operations below, and runs on a FrameState
// (tests, single steps), whose values are VTypes, or on the simulation's SharedState, whose
// values are type numbers (SharedFrame).
class FlatFrame {
 public:
  using Value = VType;

  explicit FlatFrame(FrameState& state) : state_(state) {}

  // Any kind without a case, Object included, yields Top; the shared frame maps a kind straight to
  // its number instead.
  VType plain(VType::Kind kind) const {
    switch (kind) {
      case VType::Kind::Integer:
        return VType::integer();
      case VType::Kind::Float:
        return VType::float_();
      case VType::Kind::Long:
        return VType::long_();
      case VType::Kind::Double:
        return VType::double_();
      case VType::Kind::Null:
        return VType::null();
      case VType::Kind::UninitializedThis:
        return VType::uninitialized_this();
      default:
        return VType::top();
    }
  }
  VType object(std::string_view name) const { return VType::object(std::string(name)); }
  VType object(const ItemText& name) const { return object(name.text()); }
  VType array_of(std::string_view element) const {
    std::string text;
    spell_array_of(element, text);
    return VType::object(std::move(text));
  }
  VType uninitialized(std::string_view class_name, std::size_t site) const {
    return VType::uninitialized(std::string(class_name), site);
  }
  VType return_address(std::size_t node) const { return VType::return_address({node}); }
  VType component(const VType& array) const { return aaload_type(array); }
  VType::Kind kind(const VType& value) const { return value.kind(); }
  bool is_wide(const VType& value) const { return value.is_wide(); }
  bool holds_return_address(const VType& value) const { return !value.return_addresses().empty(); }
  AnalysisResult<FlatFieldEffect> field(std::string_view descriptor) const {
    auto parsed = parse_field_descriptor(descriptor);
    if (!parsed) return descriptor_failure(parsed.error());
    VType value = vtype_from_descriptor(*parsed);
    const auto width = static_cast<std::uint8_t>(value.is_wide() ? 2 : 1);
    return FlatFieldEffect{std::move(value), width};
  }
  // Wide parameters count two slots. For example, "(JI)V" gives argument_slots 3, and because the
  // return is void, returns stays false and returned stays Top.
  AnalysisResult<FlatMethodEffect> method(std::string_view descriptor) const {
    auto parsed = parse_method_descriptor(descriptor);
    if (!parsed) return descriptor_failure(parsed.error());
    FlatMethodEffect out;
    for (const FieldDescriptor& parameter : parsed->parameters) {
      out.argument_slots += vtype_from_descriptor(parameter).is_wide() ? 2 : 1;
    }
    if (!parsed->return_type.is_void()) {
      out.returned = vtype_from_descriptor(*parsed->return_type.field);
      out.returns = true;
    }
    return out;
  }
  AnalysisResult<FlatFieldEffect> field(const ItemText& descriptor) const {
    return field(descriptor.text());
  }
  AnalysisResult<FlatMethodEffect> method(const ItemText& descriptor) const {
    return method(descriptor.text());
  }

  std::size_t stack_size() const { return state_.stack.size(); }
  void push_slot(const VType& value) { state_.stack.push_back(value); }
  AnalysisResult<void> pop(std::size_t count) { return state_.pop_in_place(count); }
  // Nothing is checked here; callers such as pop_keep_deepest and shuffle test the depth first.
  VType peek(std::size_t depth) const { return state_.stack[state_.stack.size() - 1 - depth]; }
  AnalysisResult<VType> get_local(std::size_t slot) const { return state_.get_local(slot); }
  void set_local(std::size_t slot, const VType& value) { state_.set_local_in_place(slot, value); }
  // A receiver of any other kind changes nothing. Otherwise each slot in the stack and the locals
  // that compares equal to the receiver is overwritten, so copies left by dup or astore become the
  // object too.
  void initialize(const VType& receiver, const VType& replacement) {
    if (!receiver.is(VType::Kind::UninitializedThis) && !receiver.is(VType::Kind::Uninitialized)) {
      return;
    }
    for (auto* slots : {&state_.stack, &state_.locals}) {
      for (auto& slot : *slots) {
        if (slot == receiver) slot = replacement;
      }
    }
  }

 private:
  FrameState& state_;
};

template <class Frame>
using ValueOf = typename Frame::Value;

// A value: a Long or Double takes a second, Top slot.
template <class Frame>
void push(Frame& frame, const ValueOf<Frame>& value) {
  // push_slot alone adds one slot; this adds the Top second slot that a Long or Double needs.
  frame.push_slot(value);
  if (frame.is_wide(value)) frame.push_slot(frame.plain(VType::Kind::Top));
}

// Pops `count` slots and returns the deepest one removed (the receiver under the arguments,
// the array under the index); `count` must be at least 1.
template <class Frame>
AnalysisResult<ValueOf<Frame>> pop_keep_deepest(Frame& frame, std::size_t count) {
  // The depth is checked before peek, which does no check. For aaload, count 2 makes peek(1)
  // return the array below the index.
  if (count > frame.stack_size()) return stack_underflow(count, frame.stack_size());
  ValueOf<Frame> deepest = frame.peek(count - 1);
  QV_TRY(frame.pop(count));
  return deepest;
}

template <class Frame, class Effect>
void push_return(Frame& frame, const Effect& method) {
  // A void method pushes nothing.
  if (method.returns) push(frame, method.returned);
}

// The dup family and swap: the table gives the slots taken from the top and the slots pushed
// back; the pattern names the taken slot, bottom first, that each pushed slot copies.
std::array<std::uint8_t, 6> shuffle_pattern(std::uint8_t opcode) {
  // For example, for dup_x1 on B A, taken is {B, A} bottom first, and the pattern {1, 0, 1} pushes
  // A, B, A. Entries past row.pushes are never read.
  switch (opcode) {
    case raw::kOpDup:  // A -> A A
      return {0, 0};
    case raw::kOpDupX1:  // B A -> A B A
      return {1, 0, 1};
    case raw::kOpDupX2:  // C B A -> A C B A
      return {2, 0, 1, 2};
    case raw::kOpDup2:  // B A -> B A B A
      return {0, 1, 0, 1};
    case raw::kOpDup2X1:  // C B A -> B A C B A
      return {1, 2, 0, 1, 2};
    case raw::kOpDup2X2:  // D C B A -> B A D C B A
      return {2, 3, 0, 1, 2, 3};
    default:  // swap: B A -> A B
      return {1, 0};
  }
}

// Underflow names one slot more than the stack holds, as when the slots are looked at one at a
// time from the top.
template <class Frame>
AnalysisResult<void> shuffle(Frame& frame, const raw::OpcodeInfo& row,
                             const std::array<std::uint8_t, 6>& pattern) {
  const std::size_t size = frame.stack_size();
  // For example, dup2 on a stack of one slot reports two needed with one held.
  if (size < row.pops) return stack_underflow(size + 1, size);
  // Four is the most any of these opcodes takes; dup2_x2 does.
  std::array<ValueOf<Frame>, 4> taken{};
  // taken[0] is the deepest taken slot: peek(row.pops - 1).
  for (std::size_t i = 0; i < row.pops; ++i) taken[i] = frame.peek(row.pops - 1 - i);
  QV_TRY(frame.pop(row.pops));
  for (std::size_t i = 0; i < row.pushes; ++i) frame.push_slot(taken[pattern[i]]);
  return {};
}

// Whether the table's stack effect is the whole of an opcode's: it works on the stack alone
// and pushes nothing or a primitive.
bool has_table_effect(const raw::OpcodeInfo& row) {
  using K = raw::OpcodeKind;
  using V = raw::StackValue;
  // For these kinds, popping row.pops and pushing row.pushed is the whole effect; any other kind
  // needs its own case.
  if (row.kind != K::Plain && row.kind != K::Return && row.kind != K::Throw) return false;
  return row.pushed == V::None || row.pushed == V::Int || row.pushed == V::Long ||
         row.pushed == V::Float || row.pushed == V::Double;
}

template <class Frame>
void push_primitive(Frame& state, raw::StackValue value) {
  switch (value) {
    case raw::StackValue::Int:
      push(state, state.plain(VType::Kind::Integer));
      return;
    case raw::StackValue::Float:
      push(state, state.plain(VType::Kind::Float));
      return;
    case raw::StackValue::Long:
      push(state, state.plain(VType::Kind::Long));
      return;
    case raw::StackValue::Double:
      push(state, state.plain(VType::Kind::Double));
      return;
    default:
      return;
  }
}

template <class Frame>
AnalysisResult<void> raw_in_place(std::uint8_t op, raw::InsnShape form, std::uint8_t atype,
                                  Frame& state) {
  const raw::OpcodeInfo& row = raw::opcode_info(op);
  // Table-driven opcodes pop first and then push their primitive, wide ones with their Top slot.
  if (has_table_effect(row)) {
    QV_TRY(state.pop(row.pops));
    push_primitive(state, row.pushed);
    return {};
  }
  // swap is handled here too, through the default case of shuffle_pattern.
  if (row.kind == raw::OpcodeKind::Dup) return shuffle(state, row, shuffle_pattern(op));
  switch (op) {
    case raw::kOpAConstNull:
      push(state, state.plain(VType::Kind::Null));
      return {};
    case raw::kOpAALoad: {
      const auto array = QV_TRY(pop_keep_deepest(state, 2));
      push(state, state.component(array));
      return {};
    }
    case raw::kOpNewArray:
      QV_TRY(state.pop(1));
      // The atype is read only when the instruction has the NewArray shape; any other shape gets
      // "[I".
      push(state, state.object(form == raw::InsnShape::NewArray ? newarray_descriptor(atype)
                                                                : std::string_view("[I")));
      return {};
    default:
      return unsupported_opcode(op);
  }
}

// The type a loadable constant pushes.
template <class Frame>
AnalysisResult<ValueOf<Frame>> ldc_type(const model::LdcView& value, Frame& state) {
  // Kinds without a case here take their type from their own field descriptor.
  switch (value.kind) {
    case model::LdcKind::Int:
      return state.plain(VType::Kind::Integer);
    case model::LdcKind::FloatBits:
      return state.plain(VType::Kind::Float);
    case model::LdcKind::Long:
      return state.plain(VType::Kind::Long);
    case model::LdcKind::DoubleBits:
      return state.plain(VType::Kind::Double);
    case model::LdcKind::String:
      return state.object("java/lang/String");
    case model::LdcKind::Class:
      return state.object("java/lang/Class");
    case model::LdcKind::MethodType:
      return state.object("java/lang/invoke/MethodType");
    case model::LdcKind::MethodHandle:
      return state.object("java/lang/invoke/MethodHandle");
    default: {
      // This descriptor is a plain text, parsed by text rather than by handle.
      const auto type = QV_TRY(state.field(descriptor_of(value)));
      return type.value;
    }
  }
}

template <class Frame>
AnalysisResult<void> field_in_place(const model::ItemView& f, Frame& state) {
  // This guard is needed because the switch treats every opcode it does not name as putfield.
  if (raw::opcode_kind(f.opcode()) != raw::OpcodeKind::Field) return unsupported_opcode(f.opcode());
  const auto type = QV_TRY(state.field(descriptor_of(f)));
  switch (f.opcode()) {
    case raw::kOpGetStatic:
      push(state, type.value);
      break;
    case raw::kOpPutStatic:
      // putstatic pops only the value. putfield also pops the reference under it, so putfield of a
      // long pops three slots.
      QV_TRY(state.pop(type.width));
      break;
    case raw::kOpGetField:
      QV_TRY(state.pop(1));
      push(state, type.value);
      break;
    default:  // putfield
      QV_TRY(state.pop(type.width + 1));
  }
  return {};
}

template <class Frame>
AnalysisResult<void> method_in_place(const model::ItemView& m, Frame& state,
                                     std::string_view class_name) {
  const auto method = QV_TRY(state.method(descriptor_of(m)));
  // The arguments come off first, so the receiver is then the top slot.
  QV_TRY(state.pop(method.argument_slots));
  if (m.opcode() != raw::kOpInvokeStatic) {  // everything but invokestatic has a receiver
    // The receiver is kept so that the copies of it still held can be found.
    const auto receiver = QV_TRY(pop_keep_deepest(state, 1));
    if (m.opcode() == raw::kOpInvokeSpecial && name_of(m) == kInit) {
      // A constructor called on UninitializedThis yields the class being simulated; one called on
      // an Uninitialized made by new yields the member's owner.
      const auto replacement = state.kind(receiver) == VType::Kind::UninitializedThis
                                   ? state.object(class_name)
                                   : state.object(owner_of(m));
      // This runs after the pops, so what it replaces are the copies still held. After new, dup
      // and invokespecial <init>, the copy that dup left below becomes the object.
      state.initialize(receiver, replacement);
    }
  }
  push_return(state, method);
  return {};
}

template <class Frame>
AnalysisResult<void> type_in_place(const model::ItemView& t, Frame& state, std::size_t position) {
  switch (t.opcode()) {
    case raw::kOpNew:
      // The position is part of the Uninitialized type, so objects made by new at two different
      // positions stay distinct.
      push(state, state.uninitialized(class_of(t).text(), position));
      return {};
    case raw::kOpANewArray:
      QV_TRY(state.pop(1));
      push(state, state.array_of(class_of(t).text()));
      return {};
    case raw::kOpCheckCast:
      QV_TRY(state.pop(1));
      // checkcast pushes the named type, whatever was popped.
      push(state, state.object(class_of(t)));
      return {};
    case raw::kOpInstanceOf:
      QV_TRY(state.pop(1));
      push(state, state.plain(VType::Kind::Integer));
      return {};
    default:
      return unsupported_opcode(t.opcode());
  }
}

template <class Frame>
AnalysisResult<void> var_in_place(const model::ItemView& v, Frame& state) {
  switch (v.opcode()) {
    case raw::kOpILoad:  // the primitive loads push their type without reading the local
    case raw::kOpLLoad:
    case raw::kOpFLoad:
    case raw::kOpDLoad:
      push_primitive(state, raw::opcode_info(v.opcode()).pushed);
      return {};
    case raw::kOpALoad:
      // aload pushes whatever the local holds, of any kind; a failure from get_local is passed up.
      push(state, QV_TRY(state.get_local(v.slot())));
      return {};
    case raw::kOpIStore:
      QV_TRY(state.pop(1));
      state.set_local(v.slot(), state.plain(VType::Kind::Integer));
      return {};
    case raw::kOpFStore:
      QV_TRY(state.pop(1));
      state.set_local(v.slot(), state.plain(VType::Kind::Float));
      return {};
    case raw::kOpLStore:
      // lstore and dstore pop two slots: the value and its Top slot.
      QV_TRY(state.pop(2));
      state.set_local(v.slot(), state.plain(VType::Kind::Long));
      return {};
    case raw::kOpDStore:
      QV_TRY(state.pop(2));
      state.set_local(v.slot(), state.plain(VType::Kind::Double));
      return {};
    case raw::kOpAStore: {
      // astore keeps whatever it stores: a reference, Null, uninitialised, a ret address.
      const auto value = QV_TRY(pop_keep_deepest(state, 1));
      state.set_local(v.slot(), value);
      return {};
    }
    case raw::kOpRet: {
      // ret changes neither the stack nor the locals. It only checks that the local is a
      // ReturnAddress that names at least one node.
      const auto value = QV_TRY(state.get_local(v.slot()));
      if (state.kind(value) != VType::Kind::ReturnAddress || !state.holds_return_address(value)) {
        return invalid_local(v.slot(), kRetNeedsReturnAddress);
      }
      return {};
    }
    default:
      return unsupported_opcode(v.opcode());
  }
}

template <class Frame>
AnalysisResult<void> iinc_check(const model::ItemView& i, const Frame& state) {
  // iinc leaves an Integer an Integer, so the local is only checked and never written.
  const auto value = QV_TRY(state.get_local(i.slot()));
  if (state.kind(value) != VType::Kind::Integer) return invalid_local(i.slot(), kIincNeedsInteger);
  return {};
}

template <class Frame>
AnalysisResult<void> branch_in_place(const model::ItemView& b, Frame& state, bool has_next,
                                     std::size_t next_node) {
  // goto_w and jsr_w act as goto and jsr, as lowering writes them.
  const std::uint8_t op = raw::narrow_branch_opcode(b.opcode());
  if (op == raw::kOpJsr) {
    // The pushed return address names the node after the jsr, so a jsr with no next node cannot be
    // simulated.
    if (!has_next) {
      return invalid_control_flow("jsr/jsr_w requires a reachable continuation instruction");
    }
    push(state, state.return_address(next_node));
    return {};
  }
  // A conditional pops what it compares, goto nothing.
  const raw::OpcodeInfo& row = raw::opcode_info(op);
  const bool simple_branch =
      row.kind == raw::OpcodeKind::Conditional || row.kind == raw::OpcodeKind::Jump;
  // Only branch-shaped conditionals and jumps reach this point; they pop row.pops, and goto pops
  // none.
  if (simple_branch && row.shape == raw::InsnShape::Branch) return state.pop(row.pops);
  return unsupported_opcode(b.opcode());
}

template <class Frame>
AnalysisResult<void> apply(const model::ItemView& it, Frame& out, std::size_t position,
                           bool has_next, std::size_t next_node, std::string_view class_name) {
  using Tag = model::CodeItemTag;
  // Each extra parameter is used by one case only: position by new, has_next and next_node by jsr,
  // and class_name by constructor calls.
  switch (it.tag()) {
    case Tag::Label:
      return invalid_control_flow("labels do not execute");
    case Tag::Raw:
      return raw_in_place(it.opcode(), it.raw_shape(), it.raw_atype(), out);
    case Tag::Field:
      return field_in_place(it, out);
    case Tag::Method:
      return method_in_place(it, out, class_name);
    // An interface call always pops a receiver below its arguments but never initialises it,
    // whatever its name.
    case Tag::InterfaceMethod: {
      const auto method = QV_TRY(out.method(descriptor_of(it)));
      QV_TRY(out.pop(method.argument_slots));
      QV_TRY(out.pop(1));
      push_return(out, method);
      return {};
    }
    case Tag::Type:
      return type_in_place(it, out, position);
    case Tag::Var:
      return var_in_place(it, out);
    case Tag::IInc:
      return iinc_check(it, out);
    case Tag::Ldc:
      push(out, QV_TRY(ldc_type(it.ldc(), out)));
      return {};
    case Tag::InvokeDynamic: {
      // invokedynamic has no receiver: it pops only the arguments.
      const auto method = QV_TRY(out.method(descriptor_of(it)));
      QV_TRY(out.pop(method.argument_slots));
      push_return(out, method);
      return {};
    }
    case Tag::MultiANewArray:
      // multianewarray pops one int per dimension and pushes the array type its descriptor handle
      // names.
      QV_TRY(out.pop(it.dimensions()));
      push(out, out.object(descriptor_of(it)));
      return {};
    case Tag::Branch:
      return branch_in_place(it, out, has_next, next_node);
    default:  // the two switches pop their key
      return out.pop(1);
  }
}

}  // namespace

// This edits `state` in place through a FlatFrame.
AnalysisResult<void> apply_item(const model::ItemView& item, FrameState& state,
                                std::size_t position, bool has_next, std::size_t next_node,
                                std::string_view class_name) {
  FlatFrame frame(state);
  return apply(item, frame, position, has_next, next_node, class_name);
}

// A bare CodeItem is read through a scratch view of it.
AnalysisResult<void> apply_item(const model::CodeItem& item, FrameState& state,
                                std::size_t position, bool has_next, std::size_t next_node,
                                std::string_view class_name) {
  return apply_item(model::CodeList::scratch_view(item), state, position, has_next, next_node,
                    class_name);
}

AnalysisResult<void> apply_item(const model::ItemView& item, SharedFrame& frame,
                                std::size_t position, bool has_next, std::size_t next_node,
                                std::string_view class_name) {
  return apply(item, frame, position, has_next, next_node, class_name);
}

// The simulation's hot path: the transfer function inlined whole.
[[gnu::flatten]] AnalysisResult<void> apply_item(const model::ItemView& item,
                                                 FlatSharedFrame& frame, std::size_t position,
                                                 bool has_next, std::size_t next_node,
                                                 std::string_view class_name) {
  return apply(item, frame, position, has_next, next_node, class_name);
}

// The input state stays as it was even when the step fails, since only the copy is edited.
AnalysisResult<FrameState> simulate_item(const model::CodeItem& code_item, const FrameState& state,
                                         std::size_t position, bool has_next, std::size_t next_node,
                                         std::string_view class_name) {
  FrameState out = state;
  QV_TRY(apply_item(code_item, out, position, has_next, next_node, class_name));
  return out;
}

// This runs a bare opcode through the raw path alone, with no code item; form and atype matter
// only to newarray.
AnalysisResult<FrameState> simulate_raw_opcode(std::uint8_t opcode, raw::InsnShape form,
                                               std::uint8_t atype, const FrameState& state) {
  FrameState out = state;
  FlatFrame frame(out);
  QV_TRY(raw_in_place(opcode, form, atype, frame));
  return out;
}

FrameState initialize_receiver(const FrameState& state, const std::optional<VType>& receiver,
                               const VType& replacement) {
  FrameState out = state;
  // Without a receiver, the copy is returned unchanged.
  if (receiver) FlatFrame(out).initialize(*receiver, replacement);
  return out;
}

}  // namespace quorvane::engine::analysis
