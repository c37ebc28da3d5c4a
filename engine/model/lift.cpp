#include "engine/model/lift.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "engine/base/bytes.hpp"
#include "engine/base/overloaded.hpp"
#include "engine/classfile/reader.hpp"
#include "engine/model/error.hpp"
#include "engine/raw/opcodes.hpp"

namespace quorvane::engine::model {
namespace {

namespace cp = raw::cp;
namespace insn = raw::insn;

// A raw tree from a caller may claim any code length; the array never grows past what a class
// file can hold, and anything beyond goes to the side table.
constexpr std::uint32_t kMaxNearOffset = 0x10000;

Failure bad_slot(std::uint16_t index) {
  return fail_numeric(EngineErrorKind::InvalidConstantPoolSlot, 0, index);
}

Label label_of(std::uint64_t id) {
  return Label{std::nullopt, id};
}

// The entry at `index`, or InvalidConstantPoolSlot for 0, past the pool or an empty slot.
Result<const raw::ConstantPoolEntry*> pool_entry(const ConstantPoolBuilder& pool,
                                                 std::uint16_t index) {
  const auto& slots = pool.slots();
  if (index == 0 || index >= slots.size() || !slots[index]) return bad_slot(index);
  return &*slots[index];
}

std::int64_t target_of(std::uint32_t offset, std::int32_t delta) {
  return static_cast<std::int64_t>(offset) + delta;
}

Result<LdcValue> method_handle_constant(const ConstantPoolBuilder& pool,
                                        const cp::MethodHandle& handle) {
  const raw::ConstantPoolEntry* ref = QV_TRY(pool_entry(pool, handle.reference_index));
  MemberRefText member;
  bool is_interface = false;
  if (std::holds_alternative<cp::Fieldref>(*ref)) {
    member = QV_TRY(pool.resolve_field_ref(handle.reference_index));
  } else if (std::holds_alternative<cp::Methodref>(*ref)) {
    member = QV_TRY(pool.resolve_method_ref(handle.reference_index));
  } else if (std::holds_alternative<cp::InterfaceMethodref>(*ref)) {
    member = QV_TRY(pool.resolve_interface_method_ref(handle.reference_index));
    is_interface = true;
  } else {
    return invalid_model("method handle reference is not a field or method reference");
  }
  return ldc::MethodHandle{handle.reference_kind, std::move(member.owner), std::move(member.name),
                           std::move(member.descriptor), is_interface};
}

// The constant an ldc, ldc_w or ldc2_w loads. The encoding is not kept: lowering chooses it
// again from the value.
Result<CodeItem> ldc_item(const ConstantPoolBuilder& pool, std::uint16_t index) {
  const raw::ConstantPoolEntry* entry = QV_TRY(pool_entry(pool, index));
  auto wide = [](std::uint32_t high, std::uint32_t low) {
    return (static_cast<std::uint64_t>(high) << 32) | low;
  };
  LdcValue value = QV_TRY(std::visit(
      Overloaded{
          [](const cp::Integer& e) -> Result<LdcValue> {
            return ldc::Int{static_cast<std::int32_t>(e.value_bytes)};
          },
          [](const cp::Float& e) -> Result<LdcValue> { return ldc::FloatBits{e.value_bytes}; },
          [&](const cp::Long& e) -> Result<LdcValue> {
            return ldc::Long{static_cast<std::int64_t>(wide(e.high_bytes, e.low_bytes))};
          },
          [&](const cp::Double& e) -> Result<LdcValue> {
            return ldc::DoubleBits{wide(e.high_bytes, e.low_bytes)};
          },
          [&](const cp::String& e) -> Result<LdcValue> {
            return ldc::String{QV_TRY(pool.resolve_utf8(e.string_index))};
          },
          [&](const cp::Class& e) -> Result<LdcValue> {
            return ldc::Class{QV_TRY(pool.resolve_utf8(e.name_index))};
          },
          [&](const cp::MethodType& e) -> Result<LdcValue> {
            return ldc::MethodType{QV_TRY(pool.resolve_utf8(e.descriptor_index))};
          },
          [&](const cp::Dynamic& e) -> Result<LdcValue> {
            NameAndTypeText nat = QV_TRY(pool.resolve_name_and_type(e.name_and_type_index));
            return ldc::Dynamic{e.bootstrap_method_attr_index, std::move(nat.name),
                                std::move(nat.descriptor)};
          },
          [&](const cp::MethodHandle& e) -> Result<LdcValue> {
            return method_handle_constant(pool, e);
          },
          [&](const auto&) -> Result<LdcValue> {
            return invalid_model(
                fmt::format("constant-pool entry {} is not a valid ldc constant", index));
          },
      },
      static_cast<const raw::ConstantPoolEntryVariant&>(*entry)));
  return item::Ldc{std::move(value)};
}

Result<CodeItem> invoke_dynamic_item(const ConstantPoolBuilder& pool, std::uint16_t index) {
  const raw::ConstantPoolEntry* entry = QV_TRY(pool_entry(pool, index));
  const auto* indy = std::get_if<cp::InvokeDynamic>(entry);
  if (indy == nullptr)
    return invalid_model("invokedynamic constant-pool entry is not InvokeDynamic");
  NameAndTypeText nat = QV_TRY(pool.resolve_name_and_type(indy->name_and_type_index));
  return item::InvokeDynamic{indy->bootstrap_method_attr_index, std::move(nat.name),
                             std::move(nat.descriptor)};
}

// An instruction with a two-byte pool index: ldc_w, ldc2_w, field and method references and
// the four type instructions. Anything else, an opcode of another shape included, stays raw.
Result<CodeItem> pool_item(const ConstantPoolBuilder& pool, const raw::Instruction& raw_insn,
                           std::uint8_t opcode, std::uint16_t index) {
  if (raw::opcode_shape(opcode) != raw::InsnShape::ConstantPoolIndexWide) {
    return CodeItem{raw_insn};
  }
  switch (raw::opcode_kind(opcode)) {
    case raw::OpcodeKind::Ldc:
      return ldc_item(pool, index);
    case raw::OpcodeKind::Field: {
      MemberRefText ref = QV_TRY(pool.resolve_field_ref(index));
      return item::Field{std::move(ref.owner), std::move(ref.name), std::move(ref.descriptor),
                         opcode};
    }
    case raw::OpcodeKind::Invoke: {
      AnyMethodRefText ref = QV_TRY(pool.resolve_any_method_ref(index));
      return item::Method{std::move(ref.owner), std::move(ref.name), std::move(ref.descriptor),
                          opcode, ref.is_interface};
    }
    case raw::OpcodeKind::Type:
      return item::Type{opcode, QV_TRY(pool.resolve_class_name(index))};
    default:
      return CodeItem{raw_insn};
  }
}

// One raw instruction as its code item. Every branch target already has its label.
Result<CodeItem> code_item(const raw::Instruction& raw_insn, const ConstantPoolBuilder& pool,
                           const LabelMap& labels) {
  const std::uint32_t at = raw_insn.offset();
  return std::visit(
      Overloaded{
          [&](const insn::Simple& i) -> Result<CodeItem> {
            if (const auto local = raw::shortcut_local(i.opcode)) {
              return item::Var{local->opcode, local->slot};
            }
            return CodeItem{raw_insn};
          },
          [&](const insn::LocalIndex& i) -> Result<CodeItem> {
            return item::Var{i.opcode, i.index};
          },
          [&](const insn::ConstantPoolIndex1& i) -> Result<CodeItem> {
            return ldc_item(pool, i.index);
          },
          [&](const insn::ConstantPoolIndexWide& i) -> Result<CodeItem> {
            return pool_item(pool, raw_insn, i.opcode, i.index.get());
          },
          [&](const insn::Branch& i) -> Result<CodeItem> {
            Label target = QV_TRY(labels.target_label(target_of(at, i.branch_offset)));
            return item::Branch{raw::narrow_branch_opcode(i.opcode), std::move(target)};
          },
          [&](const insn::BranchWide& i) -> Result<CodeItem> {
            // goto_w and jsr_w are held as their 16-bit forms; lowering widens again where needed.
            Label target = QV_TRY(labels.target_label(target_of(at, i.branch_offset)));
            return item::Branch{raw::narrow_branch_opcode(i.opcode), std::move(target)};
          },
          [&](const insn::IInc& i) -> Result<CodeItem> { return item::IInc{i.index, i.value}; },
          [&](const insn::InvokeDynamicInsn& i) -> Result<CodeItem> {
            return invoke_dynamic_item(pool, i.index.get());
          },
          [&](const insn::InvokeInterfaceInsn& i) -> Result<CodeItem> {
            MemberRefText ref = QV_TRY(pool.resolve_interface_method_ref(i.index.get()));
            return item::InterfaceMethod{std::move(ref.owner), std::move(ref.name),
                                         std::move(ref.descriptor)};
          },
          [&](const insn::MultiANewArray& i) -> Result<CodeItem> {
            return item::MultiANewArray{QV_TRY(pool.resolve_class_name(i.index.get())),
                                        i.dimensions};
          },
          [&](const raw::Box<insn::LookupSwitchInsn>& box) -> Result<CodeItem> {
            const insn::LookupSwitchInsn& s = *box;
            item::LookupSwitch out;
            out.default_target = QV_TRY(labels.target_label(target_of(at, s.default_offset)));
            out.pairs.reserve(s.pairs.size());
            for (const auto& pair : s.pairs) {
              Label target = QV_TRY(labels.target_label(target_of(at, pair.offset)));
              out.pairs.push_back({pair.match_value, std::move(target)});
            }
            return CodeItem{std::move(out)};
          },
          [&](const raw::Box<insn::TableSwitchInsn>& box) -> Result<CodeItem> {
            const insn::TableSwitchInsn& s = *box;
            item::TableSwitch out;
            out.default_target = QV_TRY(labels.target_label(target_of(at, s.default_offset)));
            out.low = s.low;
            out.high = s.high;
            out.targets.reserve(s.offsets.size());
            for (std::int32_t delta : s.offsets) {
              out.targets.push_back(QV_TRY(labels.target_label(target_of(at, delta))));
            }
            return CodeItem{std::move(out)};
          },
          [&](const insn::WideInstruction& i) -> Result<CodeItem> {
            if (i.opcode == raw::kOpIInc) return item::IInc{i.index, i.value.value_or(0)};
            return item::Var{i.opcode, i.index};
          },
          // bipush, sipush and newarray keep their raw form.
          [&](const auto&) -> Result<CodeItem> { return CodeItem{raw_insn}; },
      },
      static_cast<const raw::InstructionVariant&>(raw_insn));
}

// Pass 1: a label for every branch and switch target, in instruction order, each switch's
// default first.
void label_branch_targets(const raw::CodeAttribute& code, LabelMap& labels) {
  auto mark = [&](std::uint32_t at, std::int32_t delta) {
    // Summed modulo 2^32: a negative target lands on an offset no instruction has.
    labels.label_for_offset(static_cast<std::uint32_t>(target_of(at, delta)));
  };
  for (const raw::Instruction& raw_insn : code.code) {
    const std::uint32_t at = raw_insn.offset();
    if (const auto* b = std::get_if<insn::Branch>(&raw_insn)) {
      mark(at, b->branch_offset);
    } else if (const auto* w = std::get_if<insn::BranchWide>(&raw_insn)) {
      mark(at, w->branch_offset);
    } else if (const auto* t = std::get_if<raw::Box<insn::TableSwitchInsn>>(&raw_insn)) {
      mark(at, (*t)->default_offset);
      for (std::int32_t delta : (*t)->offsets) mark(at, delta);
    } else if (const auto* l = std::get_if<raw::Box<insn::LookupSwitchInsn>>(&raw_insn)) {
      mark(at, (*l)->default_offset);
      for (const auto& pair : (*l)->pairs) mark(at, pair.offset);
    }
  }
}

// The entries of a debug table that the reader kept raw under its own name: a u2 count, then
// `fields` u2 fields per entry, which must use up the payload.
Result<std::vector<std::array<std::uint16_t, 5>>> raw_debug_entries(
    const raw::UnknownAttribute& attribute, std::size_t fields) {
  ByteReader r(attribute.info);
  auto u2 = [&r]() -> Result<std::uint16_t> {
    auto v = r.read_u2();
    if (!v) return unexpected_end(0, 2, r.remaining());
    return *v;
  };
  const std::uint16_t count = QV_TRY(u2());
  std::vector<std::array<std::uint16_t, 5>> entries;
  entries.reserve(std::min<std::size_t>(count, r.remaining() / (2 * fields)));
  for (std::uint16_t i = 0; i < count; ++i) {
    std::array<std::uint16_t, 5> entry{};
    for (std::size_t f = 0; f < fields; ++f) entry[f] = QV_TRY(u2());
    entries.push_back(entry);
  }
  if (r.remaining() != 0) {
    return invalid_model(fmt::format("{} parser did not consume full payload", attribute.name));
  }
  return entries;
}

// Pass 3 over the debug tables and the other nested attributes of one body.
class NestedAttributes {
 public:
  NestedAttributes(CodeModel& model, const ConstantPoolBuilder& pool, LabelMap& labels)
      : model_(model), pool_(pool), labels_(labels) {}

  Result<void> lift(const raw::AttributeInfo& attribute) {
    NestedAttributeMarker marker = NestedAttributeMarker::Other;
    if (const auto* t = std::get_if<raw::LineNumberTableAttribute>(&attribute)) {
      for (const auto& e : t->line_number_table) line(e.start_pc, e.line_number);
      marker = NestedAttributeMarker::LineNumbers;
    } else if (const auto* t = std::get_if<raw::LocalVariableTableAttribute>(&attribute)) {
      for (const auto& e : t->local_variable_table) {
        QV_TRY(local(model_.local_variables, e.start_pc, e.length, e.name_index.get(),
                     e.descriptor_index.get(), e.index));
      }
      marker = NestedAttributeMarker::LocalVariables;
    } else if (const auto* t = std::get_if<raw::LocalVariableTypeTableAttribute>(&attribute)) {
      for (const auto& e : t->local_variable_type_table) {
        QV_TRY(local(model_.local_variable_types, e.start_pc, e.length, e.name_index.get(),
                     e.signature_index.get(), e.index));
      }
      marker = NestedAttributeMarker::LocalVariableTypes;
    } else if (const auto* u = std::get_if<raw::UnknownAttribute>(&attribute)) {
      marker = QV_TRY(lift_unknown(*u));
    } else if (std::holds_alternative<raw::StackMapTableAttribute>(attribute)) {
      marker = NestedAttributeMarker::StackMapTable;
    }
    if (marker == NestedAttributeMarker::Other || marker == NestedAttributeMarker::StackMapTable) {
      model_.attributes.push_back(attribute);
    }
    model_.nested_attribute_layout.push_back(static_cast<std::uint8_t>(marker));
    return {};
  }

 private:
  // An attribute the reader did not recognise may still carry a known name (the reader only
  // types the tables where they are expected).
  Result<NestedAttributeMarker> lift_unknown(const raw::UnknownAttribute& u) {
    const std::string_view name = u.name;
    if (name == "StackMap" || name == "StackMapTable") return NestedAttributeMarker::StackMapTable;
    if (name == "LineNumberTable") {
      for (const auto& e : QV_TRY(raw_debug_entries(u, 2))) line(e[0], e[1]);
      return NestedAttributeMarker::LineNumbers;
    }
    if (name == "LocalVariableTable" || name == "LocalVariableTypeTable") {
      const bool types = name == "LocalVariableTypeTable";
      auto& into = types ? model_.local_variable_types : model_.local_variables;
      for (const auto& e : QV_TRY(raw_debug_entries(u, 5))) {
        QV_TRY(local(into, e[0], e[1], e[2], e[3], e[4]));
      }
      return types ? NestedAttributeMarker::LocalVariableTypes
                   : NestedAttributeMarker::LocalVariables;
    }
    return NestedAttributeMarker::Other;
  }

  void line(std::uint16_t start_pc, std::uint16_t line_number) {
    model_.line_numbers.push_back({labels_.label_for_offset(start_pc), line_number});
  }

  Result<void> local(std::vector<LocalVariableEntry>& into, std::uint16_t start_pc,
                     std::uint16_t length, std::uint16_t name_index, std::uint16_t type_index,
                     std::uint16_t index) {
    Label start = labels_.label_for_offset(start_pc);
    Label end = labels_.label_for_offset(std::uint32_t{start_pc} + length);
    std::string name = QV_TRY(pool_.resolve_utf8(name_index));
    std::string descriptor = QV_TRY(pool_.resolve_utf8(type_index));
    into.push_back(
        {std::move(start), std::move(end), std::move(name), std::move(descriptor), index});
    return {};
  }

  CodeModel& model_;
  const ConstantPoolBuilder& pool_;
  LabelMap& labels_;
};

Result<FieldModel> lift_field(const raw::FieldInfo& field, const ConstantPoolBuilder& pool) {
  FieldModel out;
  out.name = QV_TRY(pool.resolve_utf8(field.name_index));
  out.descriptor = QV_TRY(pool.resolve_utf8(field.descriptor_index));
  out.attributes = field.attributes;
  out.access_flags = field.access_flags;
  return out;
}

Result<MethodModel> lift_method(const raw::MethodInfo& method, const ConstantPoolBuilder& pool) {
  MethodModel out;
  out.attribute_layout.reserve(method.attributes.size());
  for (const raw::AttributeInfo& attribute : method.attributes) {
    if (const auto* code = std::get_if<raw::CodeAttribute>(&attribute)) {
      // A later Code attribute replaces the body of an earlier one.
      out.code = QV_TRY(lift_code_model(*code, pool));
      out.attribute_layout.push_back(kCodeMarker);
    } else {
      out.attributes.push_back(attribute);
      out.attribute_layout.push_back(kAttributeMarker);
    }
  }
  out.name = QV_TRY(pool.resolve_utf8(method.name_index));
  out.descriptor = QV_TRY(pool.resolve_utf8(method.descriptor_index));
  out.access_flags = method.access_flags;
  return out;
}

}  // namespace

LabelMap::LabelMap(std::uint32_t code_length)
    : near_(std::size_t{std::min(code_length, kMaxNearOffset)} + 1, 0) {}

std::uint64_t LabelMap::find(std::uint32_t offset) const {
  if (offset < near_.size()) return near_[offset];
  const auto it = far_.find(offset);
  return it == far_.end() ? 0 : it->second;
}

Label LabelMap::label_for_offset(std::uint32_t offset) {
  std::uint64_t& id = offset < near_.size() ? near_[offset] : far_[offset];
  if (id == 0) id = next_label_id();
  return label_of(id);
}

Result<Label> LabelMap::target_label(std::int64_t offset) const {
  if (offset < 0) return invalid_model("branch target offset is negative");
  const std::uint64_t id = find(static_cast<std::uint32_t>(offset));
  // Pass 1 labelled every target, so a miss means the instruction was not one it knows.
  if (id == 0) return invalid_model("branch target has no label");
  return label_of(id);
}

Result<CodeModel> lift_code_model(const raw::CodeAttribute& code, const ConstantPoolBuilder& pool) {
  CodeModel model;
  // A raw tree may claim a code length its instructions do not cover; the table spans no more
  // than the code itself, so empty bodies cost nothing whatever length they claim.
  std::uint64_t span = 0;
  if (!code.code.empty()) span = code.code.back().offset() + raw::encoded_length(code.code.back());
  LabelMap labels(static_cast<std::uint32_t>(std::min<std::uint64_t>(code.code_length, span)));

  label_branch_targets(code, labels);
  for (const raw::ExceptionHandler& h : code.exception_table) {
    labels.label_for_offset(h.start_pc);
    labels.label_for_offset(h.end_pc);
    labels.label_for_offset(h.handler_pc);
  }

  NestedAttributes nested(model, pool, labels);
  model.nested_attribute_layout.reserve(code.attributes.size());
  for (const raw::AttributeInfo& attribute : code.attributes) QV_TRY(nested.lift(attribute));

  // Where each item stands in the code as written, so that lowering can move carried stack
  // maps along with an unchanged body whose encoding changes. That is the running length the
  // writer gives the instructions, which is their read offset in a tree the reader made.
  std::vector<std::uint32_t> offsets;
  offsets.reserve(code.code.size() + code.code.size() / 4 + 1);
  std::uint64_t written_at = 0;
  model.instructions.reserve(code.code.size() + code.code.size() / 4 + 1);
  for (const raw::Instruction& raw_insn : code.code) {
    const auto at = static_cast<std::uint32_t>(std::min<std::uint64_t>(written_at, 0xFFFFFFFFu));
    if (const std::uint64_t id = labels.find(raw_insn.offset())) {
      model.instructions.emplace_back(label_of(id));
      offsets.push_back(at);
    }
    model.instructions.push_back(QV_TRY(code_item(raw_insn, pool, labels)));
    offsets.push_back(at);
    written_at += raw::encoded_length(raw_insn);
  }
  if (const std::uint64_t id = labels.find(code.code_length)) {
    model.instructions.emplace_back(label_of(id));
    offsets.push_back(static_cast<std::uint32_t>(std::min<std::uint64_t>(written_at, 0xFFFFFFFFu)));
  }

  model.exception_handlers.reserve(code.exception_table.size());
  for (const raw::ExceptionHandler& h : code.exception_table) {
    ExceptionHandler handler{label_of(labels.find(h.start_pc)), label_of(labels.find(h.end_pc)),
                             label_of(labels.find(h.handler_pc)), std::nullopt};
    if (h.catch_type.get() != 0)
      handler.catch_type = QV_TRY(pool.resolve_class_name(h.catch_type.get()));
    model.exception_handlers.push_back(std::move(handler));
  }

  model.max_stack = code.max_stack;
  model.max_locals = code.max_locals;
  model.original_shape =
      OriginalCodeShape{model.instructions, model.exception_handlers, std::move(offsets)};
  return model;
}

Result<ClassModel> ClassModel::from_classfile(const raw::ClassFile& class_file) {
  ClassModel model;
  model.constant_pool = ConstantPoolBuilder::from_pool(class_file.constant_pool);
  const ConstantPoolBuilder& pool = model.constant_pool;
  model.name = QV_TRY(pool.resolve_class_name(class_file.this_class));
  if (class_file.super_class != 0) {
    model.super_name = QV_TRY(pool.resolve_class_name(class_file.super_class));
  }
  model.interfaces.reserve(class_file.interfaces.size());
  for (std::uint16_t index : class_file.interfaces) {
    model.interfaces.push_back(QV_TRY(pool.resolve_class_name(index)));
  }
  model.fields.reserve(class_file.fields.size());
  for (const raw::FieldInfo& field : class_file.fields) {
    model.fields.push_back(QV_TRY(lift_field(field, pool)));
  }
  model.methods.reserve(class_file.methods.size());
  for (const raw::MethodInfo& method : class_file.methods) {
    model.methods.push_back(QV_TRY(lift_method(method, pool)));
  }
  model.attributes = class_file.attributes;
  model.version = {class_file.major_version, class_file.minor_version};
  model.access_flags = class_file.access_flags;
  return model;
}

Result<ClassModel> ClassModel::from_bytes(Bytes bytes) {
  raw::ClassFile class_file = QV_TRY(read_class(bytes));
  ClassModel model = QV_TRY(from_classfile(class_file));
  model.original_byte_len = bytes.size();
  return model;
}

}  // namespace quorvane::engine::model
