#include "engine/analysis/transfer.hpp"

#include <array>
#include <utility>
#include <variant>

#include "engine/base/descriptors.hpp"

namespace quorvane::engine::analysis {

namespace {

namespace item = model::item;

constexpr std::string_view kInit = "<init>";

// Pops `count` slots and returns the deepest one removed (the receiver under the arguments,
// the array under the index); `count` must be at least 1.
AnalysisResult<VType> pop_keep_deepest(FrameState& state, std::size_t count) {
  if (count > state.stack.size()) return stack_underflow(count, state.stack.size());
  VType deepest = state.stack[state.stack.size() - count];
  state.stack.resize(state.stack.size() - count);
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

void push_return(FrameState& state, const MethodDescriptor& method) {
  if (!method.return_type.is_void()) {
    state.push_in_place(vtype_from_descriptor(*method.return_type.field));
  }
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
AnalysisResult<void> shuffle(FrameState& state, const raw::OpcodeInfo& row,
                             const std::array<std::uint8_t, 6>& pattern) {
  auto& stack = state.stack;
  if (stack.size() < row.pops) return stack_underflow(stack.size() + 1, stack.size());
  std::array<VType, 4> taken;
  const std::size_t base = stack.size() - row.pops;
  for (std::size_t i = 0; i < row.pops; ++i) taken[i] = std::move(stack[base + i]);
  stack.resize(base);
  for (std::size_t i = 0; i < row.pushes; ++i) stack.push_back(taken[pattern[i]]);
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

void push_primitive(FrameState& state, raw::StackValue value) {
  switch (value) {
    case raw::StackValue::Int:
      state.push_in_place(VType::integer());
      return;
    case raw::StackValue::Float:
      state.push_in_place(VType::float_());
      return;
    case raw::StackValue::Long:
      state.push_in_place(VType::long_());
      return;
    case raw::StackValue::Double:
      state.push_in_place(VType::double_());
      return;
    default:
      return;
  }
}

AnalysisResult<void> raw_in_place(std::uint8_t op, raw::InsnShape form, std::uint8_t atype,
                                  FrameState& state) {
  const raw::OpcodeInfo& row = raw::opcode_info(op);
  if (has_table_effect(row)) {
    QV_TRY(state.pop_in_place(row.pops));
    push_primitive(state, row.pushed);
    return {};
  }
  if (row.kind == raw::OpcodeKind::Dup) return shuffle(state, row, shuffle_pattern(op));
  switch (op) {
    case raw::kOpAConstNull:
      state.push_in_place(VType::null());
      return {};
    case raw::kOpAALoad: {
      const VType array = QV_TRY(pop_keep_deepest(state, 2));
      state.push_in_place(aaload_type(array));
      return {};
    }
    case raw::kOpNewArray:
      QV_TRY(state.pop_in_place(1));
      state.push_in_place(VType::object(
          std::string(form == raw::InsnShape::NewArray ? newarray_descriptor(atype) : "[I")));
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

AnalysisResult<void> field_in_place(const item::Field& f, FrameState& state) {
  if (raw::opcode_kind(f.opcode) != raw::OpcodeKind::Field) return unsupported_opcode(f.opcode);
  const auto type = QV_TRY(field_type(f.descriptor));
  switch (f.opcode) {
    case raw::kOpGetStatic:
      state.push_in_place(vtype_from_descriptor(type));
      break;
    case raw::kOpPutStatic:
      QV_TRY(state.pop_in_place(width_of(type)));
      break;
    case raw::kOpGetField:
      QV_TRY(state.pop_in_place(1));
      state.push_in_place(vtype_from_descriptor(type));
      break;
    default:  // putfield
      QV_TRY(state.pop_in_place(width_of(type) + 1));
  }
  return {};
}

void initialize_in_place(FrameState& state, const VType& receiver, const VType& replacement) {
  if (!receiver.is(VType::Kind::UninitializedThis) && !receiver.is(VType::Kind::Uninitialized)) {
    return;
  }
  for (auto* slots : {&state.stack, &state.locals}) {
    for (auto& slot : *slots) {
      if (slot == receiver) slot = replacement;
    }
  }
}

AnalysisResult<void> method_in_place(const item::Method& m, FrameState& state,
                                     std::string_view class_name) {
  const auto method = QV_TRY(method_type(m.descriptor));
  QV_TRY(state.pop_in_place(argument_slots(method)));
  if (m.opcode != raw::kOpInvokeStatic) {  // everything but invokestatic has a receiver
    const VType receiver = QV_TRY(pop_keep_deepest(state, 1));
    if (m.opcode == raw::kOpInvokeSpecial && m.name == kInit) {
      const VType replacement = receiver.is(VType::Kind::UninitializedThis)
                                    ? VType::object(std::string(class_name))
                                    : VType::object(m.owner);
      initialize_in_place(state, receiver, replacement);
    }
  }
  push_return(state, method);
  return {};
}

AnalysisResult<void> type_in_place(const item::Type& t, FrameState& state, std::size_t position) {
  switch (t.opcode) {
    case raw::kOpNew:
      state.push_in_place(VType::uninitialized(t.descriptor, position));
      return {};
    case raw::kOpANewArray: {
      QV_TRY(state.pop_in_place(1));
      std::string text = "[";
      if (t.descriptor.starts_with('[')) {
        text += t.descriptor;
      } else {
        text += 'L';
        text += t.descriptor;
        text += ';';
      }
      state.push_in_place(VType::object(std::move(text)));
      return {};
    }
    case raw::kOpCheckCast:
      QV_TRY(state.pop_in_place(1));
      state.push_in_place(VType::object(t.descriptor));
      return {};
    case raw::kOpInstanceOf:
      QV_TRY(state.pop_in_place(1));
      state.push_in_place(VType::integer());
      return {};
    default:
      return unsupported_opcode(t.opcode);
  }
}

AnalysisResult<void> var_in_place(const item::Var& v, FrameState& state) {
  switch (v.opcode) {
    case raw::kOpILoad:  // the primitive loads push their type without reading the local
    case raw::kOpLLoad:
    case raw::kOpFLoad:
    case raw::kOpDLoad:
      push_primitive(state, raw::opcode_info(v.opcode).pushed);
      return {};
    case raw::kOpALoad:
      state.push_in_place(QV_TRY(state.get_local(v.slot)));
      return {};
    case raw::kOpIStore:
      QV_TRY(state.pop_in_place(1));
      state.set_local_in_place(v.slot, VType::integer());
      return {};
    case raw::kOpFStore:
      QV_TRY(state.pop_in_place(1));
      state.set_local_in_place(v.slot, VType::float_());
      return {};
    case raw::kOpLStore:
      QV_TRY(state.pop_in_place(2));
      state.set_local_in_place(v.slot, VType::long_());
      return {};
    case raw::kOpDStore:
      QV_TRY(state.pop_in_place(2));
      state.set_local_in_place(v.slot, VType::double_());
      return {};
    case raw::kOpAStore: {
      // astore keeps whatever it stores: a reference, Null, uninitialised, a ret address.
      VType value = QV_TRY(pop_keep_deepest(state, 1));
      state.set_local_in_place(v.slot, std::move(value));
      return {};
    }
    case raw::kOpRet: {
      const VType value = QV_TRY(state.get_local(v.slot));
      if (!value.is(VType::Kind::ReturnAddress) || value.return_addresses().empty()) {
        return invalid_local(v.slot, kRetNeedsReturnAddress);
      }
      return {};
    }
    default:
      return unsupported_opcode(v.opcode);
  }
}

AnalysisResult<void> iinc_check(const item::IInc& i, const FrameState& state) {
  const VType value = QV_TRY(state.get_local(i.slot));
  if (!value.is(VType::Kind::Integer)) return invalid_local(i.slot, kIincNeedsInteger);
  return {};
}

AnalysisResult<void> branch_in_place(const item::Branch& b, FrameState& state, bool has_next,
                                     std::size_t next_node) {
  if (b.opcode == raw::kOpJsr) {
    if (!has_next) {
      return invalid_control_flow("jsr/jsr_w requires a reachable continuation instruction");
    }
    state.push_in_place(VType::return_address({next_node}));
    return {};
  }
  // A conditional pops what it compares, goto nothing; lifting narrows goto_w and jsr_w, so a
  // Branch item that holds one is refused.
  const raw::OpcodeInfo& row = raw::opcode_info(b.opcode);
  const bool simple_branch =
      row.kind == raw::OpcodeKind::Conditional || row.kind == raw::OpcodeKind::Jump;
  if (simple_branch && row.shape == raw::InsnShape::Branch) return state.pop_in_place(row.pops);
  return unsupported_opcode(b.opcode);
}

}  // namespace

AnalysisResult<void> apply_item(const model::CodeItem& code_item, FrameState& out,
                                std::size_t position, bool has_next, std::size_t next_node,
                                std::string_view class_name) {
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
          QV_TRY(out.pop_in_place(argument_slots(method)));
          QV_TRY(out.pop_in_place(1));
          push_return(out, method);
          return {};
        } else if constexpr (std::is_same_v<T, item::Type>) {
          return type_in_place(it, out, position);
        } else if constexpr (std::is_same_v<T, item::Var>) {
          return var_in_place(it, out);
        } else if constexpr (std::is_same_v<T, item::IInc>) {
          return iinc_check(it, out);
        } else if constexpr (std::is_same_v<T, item::Ldc>) {
          out.push_in_place(QV_TRY(ldc_type(it.value)));
          return {};
        } else if constexpr (std::is_same_v<T, item::InvokeDynamic>) {
          const auto method = QV_TRY(method_type(it.descriptor));
          QV_TRY(out.pop_in_place(argument_slots(method)));
          push_return(out, method);
          return {};
        } else if constexpr (std::is_same_v<T, item::MultiANewArray>) {
          QV_TRY(out.pop_in_place(it.dimensions));
          out.push_in_place(VType::object(it.descriptor));
          return {};
        } else if constexpr (std::is_same_v<T, item::Branch>) {
          return branch_in_place(it, out, has_next, next_node);
        } else {  // the two switches pop their key
          return out.pop_in_place(1);
        }
      },
      static_cast<const model::CodeItemVariant&>(code_item));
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
  QV_TRY(raw_in_place(opcode, form, atype, out));
  return out;
}

FrameState initialize_receiver(const FrameState& state, const std::optional<VType>& receiver,
                               const VType& replacement) {
  FrameState out = state;
  if (receiver) initialize_in_place(out, *receiver, replacement);
  return out;
}

}  // namespace quorvane::engine::analysis
