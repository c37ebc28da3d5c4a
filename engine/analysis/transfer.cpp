#include "engine/analysis/transfer.hpp"

#include <array>
#include <utility>
#include <variant>

#include "engine/analysis/shared_state.hpp"
#include "engine/base/descriptors.hpp"

namespace quorvane::engine::analysis {

namespace {

constexpr std::string_view kInit = "<init>";

// The transfer function is written once over the operations below, and runs on a FrameState
// (tests, single steps) or on the simulation's SharedState.
class FlatFrame {
 public:
  explicit FlatFrame(FrameState& state) : state_(state) {}
  std::size_t stack_size() const { return state_.stack.size(); }
  void push_slot(const VType& value) { state_.stack.push_back(value); }
  AnalysisResult<void> pop(std::size_t count) { return state_.pop_in_place(count); }
  VType peek(std::size_t depth) const { return state_.stack[state_.stack.size() - 1 - depth]; }
  AnalysisResult<VType> get_local(std::size_t slot) const { return state_.get_local(slot); }
  void set_local(std::size_t slot, const VType& value) { state_.set_local_in_place(slot, value); }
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

// A value: a Long or Double takes a second, Top slot.
template <class Frame>
void push(Frame& frame, const VType& value) {
  frame.push_slot(value);
  if (value.is_wide()) frame.push_slot(VType::top());
}

// Pops `count` slots and returns the deepest one removed (the receiver under the arguments,
// the array under the index); `count` must be at least 1.
template <class Frame>
AnalysisResult<VType> pop_keep_deepest(Frame& frame, std::size_t count) {
  if (count > frame.stack_size()) return stack_underflow(count, frame.stack_size());
  VType deepest = frame.peek(count - 1);
  QV_TRY(frame.pop(count));
  return deepest;
}

AnalysisFailure descriptor_failure(const EngineError& error) {
  return invalid_control_flow(error.text());
}

AnalysisResult<FieldDescriptor> field_type(std::string_view text) {
  auto parsed = parse_field_descriptor(text);
  if (!parsed) return descriptor_failure(parsed.error());
  return std::move(*parsed);
}

AnalysisResult<MethodDescriptor> method_type(std::string_view text) {
  auto parsed = parse_method_descriptor(text);
  if (!parsed) return descriptor_failure(parsed.error());
  return std::move(*parsed);
}

std::size_t width_of(const FieldDescriptor& type) {
  if (type.is_array()) return 1;
  const auto* base = std::get_if<BaseType>(&type.element);
  return base && (*base == BaseType::Long || *base == BaseType::Double) ? 2 : 1;
}

std::size_t argument_slots(const MethodDescriptor& method) {
  std::size_t slots = 0;
  for (const auto& parameter : method.parameters) slots += width_of(parameter);
  return slots;
}

template <class Frame>
void push_return(Frame& frame, const MethodDescriptor& method) {
  if (!method.return_type.is_void()) push(frame, vtype_from_descriptor(*method.return_type.field));
}

// The dup family and swap: the table gives the slots taken from the top and the slots pushed
// back; the pattern names the taken slot, bottom first, that each pushed slot copies.
std::array<std::uint8_t, 6> shuffle_pattern(std::uint8_t opcode) {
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
  if (size < row.pops) return stack_underflow(size + 1, size);
  std::array<VType, 4> taken;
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
  if (row.kind != K::Plain && row.kind != K::Return && row.kind != K::Throw) return false;
  return row.pushed == V::None || row.pushed == V::Int || row.pushed == V::Long ||
         row.pushed == V::Float || row.pushed == V::Double;
}

template <class Frame>
void push_primitive(Frame& state, raw::StackValue value) {
  switch (value) {
    case raw::StackValue::Int:
      push(state, VType::integer());
      return;
    case raw::StackValue::Float:
      push(state, VType::float_());
      return;
    case raw::StackValue::Long:
      push(state, VType::long_());
      return;
    case raw::StackValue::Double:
      push(state, VType::double_());
      return;
    default:
      return;
  }
}

template <class Frame>
AnalysisResult<void> raw_in_place(std::uint8_t op, raw::InsnShape form, std::uint8_t atype,
                                  Frame& state) {
  const raw::OpcodeInfo& row = raw::opcode_info(op);
  if (has_table_effect(row)) {
    QV_TRY(state.pop(row.pops));
    push_primitive(state, row.pushed);
    return {};
  }
  if (row.kind == raw::OpcodeKind::Dup) return shuffle(state, row, shuffle_pattern(op));
  switch (op) {
    case raw::kOpAConstNull:
      push(state, VType::null());
      return {};
    case raw::kOpAALoad: {
      const VType array = QV_TRY(pop_keep_deepest(state, 2));
      push(state, aaload_type(array));
      return {};
    }
    case raw::kOpNewArray:
      QV_TRY(state.pop(1));
      push(state, VType::object(std::string(
                      form == raw::InsnShape::NewArray ? newarray_descriptor(atype) : "[I")));
      return {};
    default:
      return unsupported_opcode(op);
  }
}

// The type a loadable constant pushes.
AnalysisResult<VType> ldc_type(const model::LdcView& value) {
  switch (value.kind) {
    case model::LdcKind::Int:
      return VType::integer();
    case model::LdcKind::FloatBits:
      return VType::float_();
    case model::LdcKind::Long:
      return VType::long_();
    case model::LdcKind::DoubleBits:
      return VType::double_();
    case model::LdcKind::String:
      return VType::object("java/lang/String");
    case model::LdcKind::Class:
      return VType::object("java/lang/Class");
    case model::LdcKind::MethodType:
      return VType::object("java/lang/invoke/MethodType");
    case model::LdcKind::MethodHandle:
      return VType::object("java/lang/invoke/MethodHandle");
    default: {
      const auto type = QV_TRY(field_type(value.descriptor));
      return vtype_from_descriptor(type);
    }
  }
}

template <class Frame>
AnalysisResult<void> field_in_place(const model::ItemView& f, Frame& state) {
  if (raw::opcode_kind(f.opcode()) != raw::OpcodeKind::Field) return unsupported_opcode(f.opcode());
  const auto type = QV_TRY(field_type(f.descriptor()));
  switch (f.opcode()) {
    case raw::kOpGetStatic:
      push(state, vtype_from_descriptor(type));
      break;
    case raw::kOpPutStatic:
      QV_TRY(state.pop(width_of(type)));
      break;
    case raw::kOpGetField:
      QV_TRY(state.pop(1));
      push(state, vtype_from_descriptor(type));
      break;
    default:  // putfield
      QV_TRY(state.pop(width_of(type) + 1));
  }
  return {};
}

template <class Frame>
AnalysisResult<void> method_in_place(const model::ItemView& m, Frame& state,
                                     std::string_view class_name) {
  const auto method = QV_TRY(method_type(m.descriptor()));
  QV_TRY(state.pop(argument_slots(method)));
  if (m.opcode() != raw::kOpInvokeStatic) {  // everything but invokestatic has a receiver
    const VType receiver = QV_TRY(pop_keep_deepest(state, 1));
    if (m.opcode() == raw::kOpInvokeSpecial && m.name() == kInit) {
      const VType replacement = receiver.is(VType::Kind::UninitializedThis)
                                    ? VType::object(std::string(class_name))
                                    : VType::object(std::string(m.owner()));
      state.initialize(receiver, replacement);
    }
  }
  push_return(state, method);
  return {};
}

template <class Frame>
AnalysisResult<void> type_in_place(const model::ItemView& t, Frame& state, std::size_t position) {
  const std::string_view descriptor = t.descriptor();
  switch (t.opcode()) {
    case raw::kOpNew:
      push(state, VType::uninitialized(std::string(descriptor), position));
      return {};
    case raw::kOpANewArray: {
      QV_TRY(state.pop(1));
      std::string text = "[";
      if (descriptor.starts_with('[')) {
        text += descriptor;
      } else {
        text += 'L';
        text += descriptor;
        text += ';';
      }
      push(state, VType::object(std::move(text)));
      return {};
    }
    case raw::kOpCheckCast:
      QV_TRY(state.pop(1));
      push(state, VType::object(std::string(descriptor)));
      return {};
    case raw::kOpInstanceOf:
      QV_TRY(state.pop(1));
      push(state, VType::integer());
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
      push(state, QV_TRY(state.get_local(v.slot())));
      return {};
    case raw::kOpIStore:
      QV_TRY(state.pop(1));
      state.set_local(v.slot(), VType::integer());
      return {};
    case raw::kOpFStore:
      QV_TRY(state.pop(1));
      state.set_local(v.slot(), VType::float_());
      return {};
    case raw::kOpLStore:
      QV_TRY(state.pop(2));
      state.set_local(v.slot(), VType::long_());
      return {};
    case raw::kOpDStore:
      QV_TRY(state.pop(2));
      state.set_local(v.slot(), VType::double_());
      return {};
    case raw::kOpAStore: {
      // astore keeps whatever it stores: a reference, Null, uninitialised, a ret address.
      VType value = QV_TRY(pop_keep_deepest(state, 1));
      state.set_local(v.slot(), std::move(value));
      return {};
    }
    case raw::kOpRet: {
      const VType value = QV_TRY(state.get_local(v.slot()));
      if (!value.is(VType::Kind::ReturnAddress) || value.return_addresses().empty()) {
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
  const VType value = QV_TRY(state.get_local(i.slot()));
  if (!value.is(VType::Kind::Integer)) return invalid_local(i.slot(), kIincNeedsInteger);
  return {};
}

template <class Frame>
AnalysisResult<void> branch_in_place(const model::ItemView& b, Frame& state, bool has_next,
                                     std::size_t next_node) {
  // goto_w and jsr_w act as goto and jsr, as lowering writes them.
  const std::uint8_t op = raw::narrow_branch_opcode(b.opcode());
  if (op == raw::kOpJsr) {
    if (!has_next) {
      return invalid_control_flow("jsr/jsr_w requires a reachable continuation instruction");
    }
    push(state, VType::return_address({next_node}));
    return {};
  }
  // A conditional pops what it compares, goto nothing.
  const raw::OpcodeInfo& row = raw::opcode_info(op);
  const bool simple_branch =
      row.kind == raw::OpcodeKind::Conditional || row.kind == raw::OpcodeKind::Jump;
  if (simple_branch && row.shape == raw::InsnShape::Branch) return state.pop(row.pops);
  return unsupported_opcode(b.opcode());
}

template <class Frame>
AnalysisResult<void> apply(const model::ItemView& it, Frame& out, std::size_t position,
                           bool has_next, std::size_t next_node, std::string_view class_name) {
  using Tag = model::CodeItemTag;
  switch (it.tag()) {
    case Tag::Label:
      return invalid_control_flow("labels do not execute");
    case Tag::Raw:
      return raw_in_place(it.opcode(), it.raw_shape(), it.raw_atype(), out);
    case Tag::Field:
      return field_in_place(it, out);
    case Tag::Method:
      return method_in_place(it, out, class_name);
    case Tag::InterfaceMethod: {
      const auto method = QV_TRY(method_type(it.descriptor()));
      QV_TRY(out.pop(argument_slots(method)));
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
      push(out, QV_TRY(ldc_type(it.ldc())));
      return {};
    case Tag::InvokeDynamic: {
      const auto method = QV_TRY(method_type(it.descriptor()));
      QV_TRY(out.pop(argument_slots(method)));
      push_return(out, method);
      return {};
    }
    case Tag::MultiANewArray:
      QV_TRY(out.pop(it.dimensions()));
      push(out, VType::object(std::string(it.descriptor())));
      return {};
    case Tag::Branch:
      return branch_in_place(it, out, has_next, next_node);
    default:  // the two switches pop their key
      return out.pop(1);
  }
}

}  // namespace

AnalysisResult<void> apply_item(const model::ItemView& item, FrameState& state,
                                std::size_t position, bool has_next, std::size_t next_node,
                                std::string_view class_name) {
  FlatFrame frame(state);
  return apply(item, frame, position, has_next, next_node, class_name);
}

AnalysisResult<void> apply_item(const model::ItemView& item, SharedFrame& frame,
                                std::size_t position, bool has_next, std::size_t next_node,
                                std::string_view class_name) {
  return apply(item, frame, position, has_next, next_node, class_name);
}

AnalysisResult<void> apply_item(const model::CodeItem& item, FrameState& state,
                                std::size_t position, bool has_next, std::size_t next_node,
                                std::string_view class_name) {
  const model::CodeList one{item};
  return apply_item(one.view(0), state, position, has_next, next_node, class_name);
}

AnalysisResult<FrameState> simulate_item(const model::CodeItem& code_item, const FrameState& state,
                                         std::size_t position, bool has_next, std::size_t next_node,
                                         std::string_view class_name) {
  FrameState out = state;
  QV_TRY(apply_item(code_item, out, position, has_next, next_node, class_name));
  return out;
}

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
  if (receiver) FlatFrame(out).initialize(*receiver, replacement);
  return out;
}

}  // namespace quorvane::engine::analysis
