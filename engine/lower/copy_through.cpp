#include "engine/lower/copy_through.hpp"

#include <atomic>
#include <utility>
#include <variant>
#include <vector>

#include "engine/raw/opcodes.hpp"

namespace quorvane::engine::model {

namespace {

namespace insn = raw::insn;
using Tag = CodeItemTag;

std::atomic<std::uint64_t> copied{0};

// One instruction of a kept code array: where it stands, how long it is, the pool index it
// names (0 for none) and its opcode. The array was written by the class writer from
// instructions lifting accepted, so only its bounds need checking.
struct KeptInstruction {
  std::uint32_t length = 0;
  std::uint16_t pool_index = 0;
  std::uint8_t opcode = 0;
};

std::optional<KeptInstruction> kept_instruction(Bytes code, std::size_t at) {
  const std::size_t left = code.size() - at;
  const std::uint8_t* p = code.data() + at;
  const std::uint8_t opcode = p[0];
  KeptInstruction out{0, 0, opcode};
  const raw::InsnShape shape = raw::opcode_shape(opcode);
  auto u4 = [p](std::size_t i) {
    return static_cast<std::uint32_t>(p[i]) << 24 | static_cast<std::uint32_t>(p[i + 1]) << 16 |
           static_cast<std::uint32_t>(p[i + 2]) << 8 | p[i + 3];
  };
  std::size_t length = raw::fixed_encoded_length(shape);
  if (shape == raw::InsnShape::LookupSwitch || shape == raw::InsnShape::TableSwitch) {
    const std::size_t head = 1 + raw::switch_padding(at);
    const std::size_t fixed = shape == raw::InsnShape::LookupSwitch ? 8 : 12;
    if (left < head + fixed) return std::nullopt;
    if (shape == raw::InsnShape::LookupSwitch) {
      length = raw::lookupswitch_length(at, u4(head + 4));
    } else {
      const std::int64_t targets = std::int64_t{static_cast<std::int32_t>(u4(head + 8))} -
                                   static_cast<std::int32_t>(u4(head + 4)) + 1;
      if (targets < 0) return std::nullopt;
      length = raw::tableswitch_length(at, static_cast<std::size_t>(targets));
    }
  } else if (shape == raw::InsnShape::Wide) {
    if (left < 2) return std::nullopt;
    if (p[1] == raw::kOpIInc) length = 6;
  }
  if (length == 0 || length > left) return std::nullopt;
  out.length = static_cast<std::uint32_t>(length);
  if (shape == raw::InsnShape::ConstantPoolIndex1) {
    out.pool_index = p[1];
  } else if (shape == raw::InsnShape::ConstantPoolIndexWide ||
             shape == raw::InsnShape::InvokeDynamic || shape == raw::InsnShape::InvokeInterface ||
             shape == raw::InsnShape::MultiANewArray) {
    out.pool_index = static_cast<std::uint16_t>(p[1] << 8 | p[2]);
  }
  return out;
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

// Appends the labels a branch or a switch jumps to.
void add_targets(const ItemView& item, std::vector<std::uint64_t>& targets) {
  if (item.tag() == Tag::Branch) {
    targets.push_back(item.id());
  } else if (item.tag() == Tag::LookupSwitch || item.tag() == Tag::TableSwitch) {
    const SwitchView view = item.switch_targets();
    targets.push_back(view.default_target.id);
    for (const SwitchTarget& target : view.cases) targets.push_back(target.id);
  }
}

// What encoding would decide from the class rather than from the item: the pool slot and the
// invokeinterface count.
bool encodes_as(const ItemView& item, const KeptInstruction& instruction, Bytes code,
                std::size_t at, const ConstantPoolBuilder& pool) {
  const std::uint16_t index = instruction.pool_index;
  if (index != 0 && !pool.answers_itself(index)) return false;
  if (item.tag() == Tag::Ldc) return handle_names_its_kind(pool, index, item);
  if (instruction.opcode == raw::kOpInvokeInterface) {
    const auto count = invokeinterface_count(item.descriptor());
    return count && *count == code[at + 3];
  }
  return true;
}

}  // namespace

std::uint64_t copied_bodies() {
  return copied.load(std::memory_order_relaxed);
}

std::optional<CopiedCode> copy_through(const CodeModel& code, const ConstantPoolBuilder& pool,
                                       bool place_items) {
  if (!code.original_shape) return std::nullopt;
  const OriginalCodeShape& shape = *code.original_shape;
  const CodeList& items = code.instructions;
  if (shape.code.empty() || !items.shares_storage_with(shape.instructions)) return std::nullopt;
  const auto& texts = items.storage().texts;
  if (!texts || pool.lineage() == 0 || texts->lineage() != pool.lineage()) return std::nullopt;
  const Bytes bytes = shape.code.bytes();
  CopiedCode out;
  CodeLayout& layout = out.layout;
  if (place_items) layout.item_offsets.assign(items.size(), kNoOffset);
  // One walk: the instructions stand where they were read, a label where the next one starts;
  // the labels are indexed and the targets looked up after it.
  std::vector<std::uint64_t> ids;
  std::vector<std::uint64_t> targets;
  std::size_t at = 0;
  for (std::size_t i = 0; i < items.size(); ++i) {
    const ItemView item = items.view(i);
    if (item.is_label()) {
      ids.push_back(item.id());
      layout.label_offsets.push_back(static_cast<std::uint32_t>(at));
      continue;
    }
    if (at == bytes.size()) return std::nullopt;
    if (place_items) layout.item_offsets[i] = static_cast<std::uint32_t>(at);
    const auto instruction = kept_instruction(bytes, at);
    if (!instruction || !encodes_as(item, *instruction, bytes, at, pool)) return std::nullopt;
    add_targets(item, targets);
    at += instruction->length;
    ++out.count;
  }
  if (at != bytes.size()) return std::nullopt;
  auto labels = PlacedLabels::from_ids(ids);
  if (!labels) return std::nullopt;
  for (const std::uint64_t target : targets) {
    if (!labels->find(target)) return std::nullopt;
  }
  layout.labels = std::move(*labels);
  layout.code_length = shape.code.length;
  out.code = engine::SharedBytes{shape.code.buffer, bytes};
  copied.fetch_add(1, std::memory_order_relaxed);
  return out;
}

}  // namespace quorvane::engine::model
