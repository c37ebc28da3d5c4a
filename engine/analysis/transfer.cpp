#include "engine/analysis/transfer.hpp"

#include <array>
#include <utility>
#include <variant>

#include "engine/analysis/cfg.hpp"
#include "engine/analysis/shared_state.hpp"
#include "engine/base/descriptors.hpp"

namespace quorvane::engine::analysis {

namespace {

namespace item = model::item;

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

// The dup family and swap: `need` slots taken from the top, bottom first, pushed back in the
// order of `pattern`. Underflow names one slot more than the stack holds, as when the slots
// are looked at one at a time from the top.
struct SlotShuffle {
  std::uint8_t need;
  std::uint8_t length;
  std::array<std::uint8_t, 6> pattern;
};

std::optional<SlotShuffle> shuffle_of(std::uint8_t opcode) {
  switch (opcode) {
    case 89:  // dup: A -> A A
      return SlotShuffle{1, 2, {0, 0}};
    case 90:  // dup_x1: B A -> A B A
      return SlotShuffle{2, 3, {1, 0, 1}};
    case 91:  // dup_x2: C B A -> A C B A
      return SlotShuffle{3, 4, {2, 0, 1, 2}};
    case 92:  // dup2: B A -> B A B A
      return SlotShuffle{2, 4, {0, 1, 0, 1}};
    case 93:  // dup2_x1: C B A -> B A C B A
      return SlotShuffle{3, 5, {1, 2, 0, 1, 2}};
    case 94:  // dup2_x2: D C B A -> B A D C B A
      return SlotShuffle{4, 6, {2, 3, 0, 1, 2, 3}};
    case 95:  // swap: B A -> A B
      return SlotShuffle{2, 2, {1, 0}};
    default:
      return std::nullopt;
  }
}

template <class Frame>
AnalysisResult<void> shuffle(Frame& frame, const SlotShuffle& s) {
  const std::size_t size = frame.stack_size();
  if (size < s.need) return stack_underflow(size + 1, size);
  std::array<VType, 4> taken;
  for (std::size_t i = 0; i < s.need; ++i) taken[i] = frame.peek(s.need - 1 - i);
  QV_TRY(frame.pop(s.need));
  for (std::size_t i = 0; i < s.length; ++i) frame.push_slot(taken[s.pattern[i]]);
  return {};
}

// What a plain opcode pops and pushes, when it is one of the simple table rows.
struct PopPush {
  std::uint8_t pop;
  VType::Kind push;  // Top for nothing
};

std::optional<PopPush> pop_push_of(std::uint8_t op) {
  using K = VType::Kind;
  switch (op) {
    case 0:
    case 177:
      return PopPush{0, K::Top};
    case 2:
    case 3:
    case 4:
    case 5:
    case 6:
    case 7:
    case 8:
    case 16:
    case 17:
      return PopPush{0, K::Integer};
    case 9:
    case 10:
      return PopPush{0, K::Long};
    case 11:
    case 12:
    case 13:
      return PopPush{0, K::Float};
    case 14:
    case 15:
      return PopPush{0, K::Double};
    case 46:
    case 51:
    case 52:
    case 53:
      return PopPush{2, K::Integer};
    case 47:
      return PopPush{2, K::Long};
    case 48:
      return PopPush{2, K::Float};
    case 49:
      return PopPush{2, K::Double};
    case 79:
    case 81:
    case 83:
    case 84:
    case 85:
    case 86:
      return PopPush{3, K::Top};
    case 80:
    case 82:
      return PopPush{4, K::Top};
    case 87:
    case 191:
    case 172:
    case 174:
    case 176:
    case 194:
    case 195:
      return PopPush{1, K::Top};
    case 88:
    case 173:
    case 175:
      return PopPush{2, K::Top};
    case 96:
    case 100:
    case 104:
    case 108:
    case 112:
    case 120:
    case 122:
    case 124:
    case 126:
    case 128:
    case 130:
      return PopPush{2, K::Integer};
    case 116:
      return PopPush{1, K::Integer};
    case 97:
    case 101:
    case 105:
    case 109:
    case 113:
    case 127:
    case 129:
    case 131:
      return PopPush{4, K::Long};
    case 117:
      return PopPush{2, K::Long};
    case 121:
    case 123:
    case 125:
      return PopPush{3, K::Long};
    case 98:
    case 102:
    case 106:
    case 110:
    case 114:
      return PopPush{2, K::Float};
    case 118:
      return PopPush{1, K::Float};
    case 99:
    case 103:
    case 107:
    case 111:
    case 115:
      return PopPush{4, K::Double};
    case 119:
      return PopPush{2, K::Double};
    case 133:
    case 140:
      return PopPush{1, K::Long};
    case 134:
      return PopPush{1, K::Float};
    case 135:
    case 141:
      return PopPush{1, K::Double};
    case 139:
    case 145:
    case 146:
    case 147:
      return PopPush{1, K::Integer};
    case 136:
    case 142:
      return PopPush{2, K::Integer};
    case 137:
    case 144:
      return PopPush{2, K::Float};
    case 138:
      return PopPush{2, K::Double};
    case 143:
      return PopPush{2, K::Long};
    case 148:
    case 151:
    case 152:
      return PopPush{4, K::Integer};
    case 149:
    case 150:
      return PopPush{2, K::Integer};
    case 190:
      return PopPush{1, K::Integer};
    default:
      return std::nullopt;
  }
}

VType primitive(VType::Kind kind) {
  switch (kind) {
    case VType::Kind::Integer:
      return VType::integer();
    case VType::Kind::Float:
      return VType::float_();
    case VType::Kind::Long:
      return VType::long_();
    case VType::Kind::Double:
      return VType::double_();
    default:
      return VType::top();
  }
}

template <class Frame>
AnalysisResult<void> raw_in_place(std::uint8_t op, raw::InsnShape form, std::uint8_t atype,
                                  Frame& frame) {
  if (const auto row = pop_push_of(op)) {
    QV_TRY(frame.pop(row->pop));
    if (row->push != VType::Kind::Top) push(frame, primitive(row->push));
    return {};
  }
  if (const auto s = shuffle_of(op)) return shuffle(frame, *s);
  switch (op) {
    case 1:  // aconst_null
      push(frame, VType::null());
      return {};
    case 50: {  // aaload
      const VType array = QV_TRY(pop_keep_deepest(frame, 2));
      push(frame, aaload_type(array));
      return {};
    }
    case 188:  // newarray
      QV_TRY(frame.pop(1));
      push(frame, VType::object(std::string(
                      form == raw::InsnShape::NewArray ? newarray_descriptor(atype) : "[I")));
      return {};
    default:
      return unsupported_opcode(op);
  }
}

// The type a loadable constant pushes.
AnalysisResult<VType> ldc_type(const model::LdcValue& value) {
  namespace ldc = model::ldc;
  switch (value.index()) {
    case 0:
      return VType::integer();
    case 1:
      return VType::float_();
    case 2:
      return VType::long_();
    case 3:
      return VType::double_();
    case 4:
      return VType::object("java/lang/String");
    case 5:
      return VType::object("java/lang/Class");
    case 6:
      return VType::object("java/lang/invoke/MethodType");
    case 7:
      return VType::object("java/lang/invoke/MethodHandle");
    default: {
      const auto type = QV_TRY(field_type(std::get<ldc::Dynamic>(value).descriptor));
      return vtype_from_descriptor(type);
    }
  }
}

template <class Frame>
AnalysisResult<void> field_in_place(const item::Field& f, Frame& frame) {
  if (f.opcode < 178 || f.opcode > 181) return unsupported_opcode(f.opcode);
  const auto type = QV_TRY(field_type(f.descriptor));
  switch (f.opcode) {
    case 178:  // getstatic
      push(frame, vtype_from_descriptor(type));
      break;
    case 179:  // putstatic
      QV_TRY(frame.pop(width_of(type)));
      break;
    case 180:  // getfield
      QV_TRY(frame.pop(1));
      push(frame, vtype_from_descriptor(type));
      break;
    default:  // putfield
      QV_TRY(frame.pop(width_of(type) + 1));
  }
  return {};
}

template <class Frame>
AnalysisResult<void> method_in_place(const item::Method& m, Frame& frame,
                                     std::string_view class_name) {
  const auto method = QV_TRY(method_type(m.descriptor));
  QV_TRY(frame.pop(argument_slots(method)));
  if (m.opcode != 184) {  // everything but invokestatic has a receiver
    const VType receiver = QV_TRY(pop_keep_deepest(frame, 1));
    if (m.opcode == 183 && m.name == kInit) {
      const VType replacement = receiver.is(VType::Kind::UninitializedThis)
                                    ? VType::object(std::string(class_name))
                                    : VType::object(m.owner);
      frame.initialize(receiver, replacement);
    }
  }
  push_return(frame, method);
  return {};
}

template <class Frame>
AnalysisResult<void> type_in_place(const item::Type& t, Frame& frame, std::size_t position) {
  switch (t.opcode) {
    case 187:  // new
      push(frame, VType::uninitialized(t.descriptor, position));
      return {};
    case 189: {  // anewarray
      QV_TRY(frame.pop(1));
      std::string text = "[";
      if (t.descriptor.starts_with('[')) {
        text += t.descriptor;
      } else {
        text += 'L';
        text += t.descriptor;
        text += ';';
      }
      push(frame, VType::object(std::move(text)));
      return {};
    }
    case 192:  // checkcast
      QV_TRY(frame.pop(1));
      push(frame, VType::object(t.descriptor));
      return {};
    case 193:  // instanceof
      QV_TRY(frame.pop(1));
      push(frame, VType::integer());
      return {};
    default:
      return unsupported_opcode(t.opcode);
  }
}

template <class Frame>
AnalysisResult<void> var_in_place(const item::Var& v, Frame& frame) {
  switch (v.opcode) {
    case 21:  // iload and friends push without reading the local
      push(frame, VType::integer());
      return {};
    case 22:
      push(frame, VType::long_());
      return {};
    case 23:
      push(frame, VType::float_());
      return {};
    case 24:
      push(frame, VType::double_());
      return {};
    case 25:  // aload
      push(frame, QV_TRY(frame.get_local(v.slot)));
      return {};
    case 54:
      QV_TRY(frame.pop(1));
      frame.set_local(v.slot, VType::integer());
      return {};
    case 56:
      QV_TRY(frame.pop(1));
      frame.set_local(v.slot, VType::float_());
      return {};
    case 55:
      QV_TRY(frame.pop(2));
      frame.set_local(v.slot, VType::long_());
      return {};
    case 57:
      QV_TRY(frame.pop(2));
      frame.set_local(v.slot, VType::double_());
      return {};
    case 58: {  // astore keeps whatever it stores: a reference, Null, uninitialised, a ret address
      const VType value = QV_TRY(pop_keep_deepest(frame, 1));
      frame.set_local(v.slot, value);
      return {};
    }
    case 169: {  // ret
      const VType value = QV_TRY(frame.get_local(v.slot));
      if (!value.is(VType::Kind::ReturnAddress) || value.return_addresses().empty()) {
        return invalid_local(v.slot, kRetNeedsReturnAddress);
      }
      return {};
    }
    default:
      return unsupported_opcode(v.opcode);
  }
}

template <class Frame>
AnalysisResult<void> iinc_check(const item::IInc& i, const Frame& frame) {
  const VType value = QV_TRY(frame.get_local(i.slot));
  if (!value.is(VType::Kind::Integer)) return invalid_local(i.slot, kIincNeedsInteger);
  return {};
}

template <class Frame>
AnalysisResult<void> branch_in_place(const item::Branch& b, Frame& frame, bool has_next,
                                     std::size_t next_node) {
  const std::uint8_t op = short_branch_opcode(b.opcode);
  if ((op >= 153 && op <= 158) || op == 198 || op == 199) return frame.pop(1);
  if (op >= 159 && op <= 166) return frame.pop(2);
  if (op == 167) return {};
  if (op == 168) {
    if (!has_next) {
      return invalid_control_flow("jsr/jsr_w requires a reachable continuation instruction");
    }
    push(frame, VType::return_address({next_node}));
    return {};
  }
  return unsupported_opcode(op);
}

template <class Frame>
AnalysisResult<void> apply(const model::CodeItem& code_item, Frame& out, std::size_t position,
                           bool has_next, std::size_t next_node, std::string_view class_name) {
  return std::visit(
      [&](const auto& it) -> AnalysisResult<void> {
        using T = std::decay_t<decltype(it)>;
        if constexpr (std::is_same_v<T, item::Label>) {
          return invalid_control_flow("labels do not execute");
        } else if constexpr (std::is_same_v<T, item::Raw>) {
          const auto* newarray = std::get_if<raw::insn::NewArrayInsn>(&it);
          return raw_in_place(it.opcode(), it.shape(), newarray ? newarray->atype : 0, out);
        } else if constexpr (std::is_same_v<T, item::Field>) {
          return field_in_place(it, out);
        } else if constexpr (std::is_same_v<T, item::Method>) {
          return method_in_place(it, out, class_name);
        } else if constexpr (std::is_same_v<T, item::InterfaceMethod>) {
          const auto method = QV_TRY(method_type(it.descriptor));
          QV_TRY(out.pop(argument_slots(method)));
          QV_TRY(out.pop(1));
          push_return(out, method);
          return {};
        } else if constexpr (std::is_same_v<T, item::Type>) {
          return type_in_place(it, out, position);
        } else if constexpr (std::is_same_v<T, item::Var>) {
          return var_in_place(it, out);
        } else if constexpr (std::is_same_v<T, item::IInc>) {
          return iinc_check(it, out);
        } else if constexpr (std::is_same_v<T, item::Ldc>) {
          push(out, QV_TRY(ldc_type(it.value)));
          return {};
        } else if constexpr (std::is_same_v<T, item::InvokeDynamic>) {
          const auto method = QV_TRY(method_type(it.descriptor));
          QV_TRY(out.pop(argument_slots(method)));
          push_return(out, method);
          return {};
        } else if constexpr (std::is_same_v<T, item::MultiANewArray>) {
          QV_TRY(out.pop(it.dimensions));
          push(out, VType::object(it.descriptor));
          return {};
        } else if constexpr (std::is_same_v<T, item::Branch>) {
          return branch_in_place(it, out, has_next, next_node);
        } else {  // the two switches pop their key
          return out.pop(1);
        }
      },
      static_cast<const model::CodeItemVariant&>(code_item));
}

}  // namespace

AnalysisResult<void> apply_item(const model::CodeItem& item, FrameState& state,
                                std::size_t position, bool has_next, std::size_t next_node,
                                std::string_view class_name) {
  FlatFrame frame(state);
  return apply(item, frame, position, has_next, next_node, class_name);
}

AnalysisResult<void> apply_item(const model::CodeItem& item, SharedFrame& frame,
                                std::size_t position, bool has_next, std::size_t next_node,
                                std::string_view class_name) {
  return apply(item, frame, position, has_next, next_node, class_name);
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
