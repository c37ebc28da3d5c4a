#include "engine/lower/copy_through.hpp"

#include <atomic>
#include <utility>
#include <variant>

#include "engine/base/overloaded.hpp"
#include "engine/classfile/reader.hpp"

namespace quorvane::engine::model {

namespace {

namespace insn = raw::insn;
using Tag = CodeItemTag;

std::atomic<bool> enabled{true};
std::atomic<std::uint64_t> copied{0};

// The pool index an instruction names, 0 for none.
std::uint16_t pool_index(const raw::Instruction& instruction) {
  return std::visit(Overloaded{
                        [](const insn::ConstantPoolIndex1& i) -> std::uint16_t { return i.index; },
                        [](const insn::ConstantPoolIndexWide& i) { return i.index.get(); },
                        [](const insn::InvokeDynamicInsn& i) { return i.index.get(); },
                        [](const insn::InvokeInterfaceInsn& i) { return i.index.get(); },
                        [](const insn::MultiANewArray& i) { return i.index.get(); },
                        [](const auto&) -> std::uint16_t { return 0; },
                    },
                    static_cast<const raw::InstructionVariant&>(instruction));
}

// Lowering names a method handle's member by the handle's kind: a field for kinds 1 to 4, a
// method above. The entry the handle names must be of that kind for the add to find it.
bool handle_names_its_kind(const ConstantPoolBuilder& pool, std::uint16_t index,
                           const ItemView& item) {
  const LdcView value = item.ldc();
  if (value.kind != LdcKind::MethodHandle || value.is_interface) return true;
  const auto& slots = pool.slots();
  const auto handle = slots.get<raw::cp::MethodHandle>(index);
  if (!handle || handle->reference_index >= slots.size()) return false;
  const raw::StoredSlot* member = slots.slot(handle->reference_index);
  const bool field = member != nullptr && member->holds<raw::cp::Fieldref>();
  return field == (value.reference_kind >= 1 && value.reference_kind <= 4);
}

bool targets_placed(const ItemView& item, const PlacedLabels& labels) {
  if (item.tag() == Tag::Branch) return labels.find(item.id()).has_value();
  if (item.tag() != Tag::LookupSwitch && item.tag() != Tag::TableSwitch) return true;
  const SwitchView targets = item.switch_targets();
  if (!labels.find(targets.default_target.id)) return false;
  for (const SwitchTarget& target : targets.cases) {
    if (!labels.find(target.id)) return false;
  }
  return true;
}

// What encoding would decide from the class rather than from the item: the pool slot and the
// invokeinterface count.
bool encodes_as(const ItemView& item, const raw::Instruction& instruction,
                const ConstantPoolBuilder& pool) {
  const std::uint16_t index = pool_index(instruction);
  if (index != 0 && !pool.answers_itself(index)) return false;
  if (item.tag() == Tag::Ldc) return handle_names_its_kind(pool, index, item);
  if (const auto* call = std::get_if<insn::InvokeInterfaceInsn>(&instruction)) {
    const auto count = invokeinterface_count(item.descriptor());
    return count && *count == call->count;
  }
  return true;
}

}  // namespace

void set_copy_through(bool on) {
  enabled.store(on, std::memory_order_relaxed);
}

bool copy_through_enabled() {
  return enabled.load(std::memory_order_relaxed);
}

std::uint64_t copied_bodies() {
  return copied.load(std::memory_order_relaxed);
}

std::optional<CopiedCode> copy_through(const CodeModel& code, const ConstantPoolBuilder& pool) {
  if (!copy_through_enabled() || !code.original_shape) return std::nullopt;
  const OriginalCodeShape& shape = *code.original_shape;
  const CodeList& items = code.instructions;
  if (shape.code.empty() || !items.shares_storage_with(shape.instructions)) return std::nullopt;
  const auto& texts = items.storage().texts;
  if (!texts || pool.lineage() == 0 || texts->lineage() != pool.lineage()) return std::nullopt;
  auto decoded = parse_instructions(shape.code.bytes());
  auto labels = PlacedLabels::build(items);
  if (!decoded || !labels) return std::nullopt;

  CopiedCode out;
  CodeLayout& layout = out.layout;
  layout.labels = std::move(*labels);
  layout.item_offsets.assign(items.size(), kNoOffset);
  layout.label_offsets.assign(layout.labels.size(), 0);
  layout.code_length = shape.code.length;
  // The instructions stand where they were read; a label where the next one starts.
  std::size_t next = 0;
  std::size_t label = 0;
  for (std::size_t i = 0; i < items.size(); ++i) {
    const ItemView item = items.view(i);
    if (item.is_label()) {
      layout.label_offsets[label++] =
          next < decoded->size() ? (*decoded)[next].offset() : layout.code_length;
      continue;
    }
    if (next == decoded->size()) return std::nullopt;
    const raw::Instruction& instruction = (*decoded)[next++];
    if (!encodes_as(item, instruction, pool) || !targets_placed(item, layout.labels)) {
      return std::nullopt;
    }
    layout.item_offsets[i] = instruction.offset();
  }
  if (next != decoded->size()) return std::nullopt;
  out.code = std::move(*decoded);
  copied.fetch_add(1, std::memory_order_relaxed);
  return out;
}

}  // namespace quorvane::engine::model
