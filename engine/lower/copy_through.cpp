#include "engine/lower/copy_through.hpp"

#include <atomic>
#include <utility>
#include <variant>
#include <vector>

#include "engine/classfile/instruction_walk.hpp"
#include "engine/raw/opcodes.hpp"

namespace quorvane::engine::lower {

namespace {

namespace insn = raw::insn;
using Tag = model::CodeItemTag;

std::atomic<std::uint64_t> copied{0};

// What copy-through needs of one instruction of a kept code array: how long it is, its opcode,
// the pool index it names (0 for none) and, for invokeinterface, the count it encodes.
struct KeptInstruction {
  std::uint32_t length = 0;
  std::uint16_t pool_index = 0;
  std::uint8_t opcode = 0;
  std::uint8_t interface_count = 0;
};

// Takes the pool index and count from the instruction the walk decodes. The array was read or
// written from instructions lifting accepted, so only its bounds need checking.
struct KeptSink : classfile::MeasuringSink {
  explicit KeptSink(KeptInstruction& out) : out(out) {}
  KeptInstruction& out;

  using classfile::MeasuringSink::add;
  void add(const insn::ConstantPoolIndex1& i) { out.pool_index = i.index; }
  void add(const insn::ConstantPoolIndexWide& i) { out.pool_index = i.index.get(); }
  void add(const insn::InvokeDynamicInsn& i) { out.pool_index = i.index.get(); }
  void add(const insn::InvokeInterfaceInsn& i) {
    out.pool_index = i.index.get();
    out.interface_count = i.count;
  }
  void add(const insn::MultiANewArray& i) { out.pool_index = i.index.get(); }
};

std::optional<KeptInstruction> kept_instruction(Bytes code, std::size_t at) {
  KeptInstruction out{0, 0, code[at], 0};
  KeptSink sink{out};
  const Result<std::size_t> next = classfile::walk_instruction(code, sink, at);
  if (!next) return std::nullopt;
  out.length = static_cast<std::uint32_t>(*next - at);
  return out;
}

// Lowering names a method handle's member by the handle's kind: a field for kinds 1 to 4, a
// method above. The entry the handle names must be of that kind for the add to find it.
bool handle_names_its_kind(const model::ConstantPoolBuilder& pool, std::uint16_t index,
                           const model::ItemView& item) {
  const model::LdcView value = item.ldc();
  if (value.kind != model::LdcKind::MethodHandle || value.is_interface) return true;
  const auto& slots = pool.slots();
  const auto handle = slots.get<raw::cp::MethodHandle>(index);
  if (!handle || handle->reference_index >= slots.size()) return false;
  const raw::StoredSlot* member = slots.slot(handle->reference_index);
  const bool field = member != nullptr && member->holds<raw::cp::Fieldref>();
  return field == (value.reference_kind >= 1 && value.reference_kind <= 4);
}

// Appends the labels a branch or a switch jumps to.
void add_targets(const model::ItemView& item, std::vector<std::uint64_t>& targets) {
  if (item.tag() == Tag::Branch) {
    targets.push_back(item.id());
  } else if (item.tag() == Tag::LookupSwitch || item.tag() == Tag::TableSwitch) {
    const model::SwitchView view = item.switch_targets();
    targets.push_back(view.default_target.id);
    for (const model::SwitchTarget& target : view.cases) targets.push_back(target.id);
  }
}

// What encoding would decide from the class rather than from the item: the pool slot and the
// invokeinterface count.
bool encodes_as(const model::ItemView& item, const KeptInstruction& instruction,
                const model::ConstantPoolBuilder& pool) {
  const std::uint16_t index = instruction.pool_index;
  if (index != 0 && !pool.answers_itself(index)) return false;
  if (item.tag() == Tag::Ldc) return handle_names_its_kind(pool, index, item);
  if (instruction.opcode == raw::kOpInvokeInterface) {
    const auto count = invokeinterface_count(item.descriptor());
    return count && *count == instruction.interface_count;
  }
  return true;
}

}  // namespace

std::uint64_t copied_bodies() {
  return copied.load(std::memory_order_relaxed);
}

std::optional<CopiedCode> copy_through(const model::CodeModel& code,
                                       const model::ConstantPoolBuilder& pool, bool place_items) {
  if (!code.original_shape) return std::nullopt;
  const model::OriginalCodeShape& shape = *code.original_shape;
  const model::CodeList& items = code.instructions;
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
    const model::ItemView item = items.view(i);
    if (item.is_label()) {
      ids.push_back(item.id());
      layout.label_offsets.push_back(static_cast<std::uint32_t>(at));
      continue;
    }
    if (at == bytes.size()) return std::nullopt;
    if (place_items) layout.item_offsets[i] = static_cast<std::uint32_t>(at);
    const auto instruction = kept_instruction(bytes, at);
    if (!instruction || !encodes_as(item, *instruction, pool)) return std::nullopt;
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

}  // namespace quorvane::engine::lower
