/*
 * Checks and moves the constant-pool references held by a class's attributes, raw code items,
 * prebuilt code bodies and bootstrap methods. Check and RawCheck test each index against the slots
 * the pool held at the cut its owner is bound to. Adopt and RawAdopt re-point each index through a
 * PoolTransfer, which copies a source slot and everything it names into the target pool, depth
 * first. MoveTarget finds or makes the target's BootstrapMethods table, reuses equal entries and
 * records each move, so that roll_back and truncate_pool can cut the table back. adopt_pool_refs
 * ties these together and then rebinds the owner to the target pool's current cut.
 */
#include "engine/model/attribute_pool.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <span>
#include <type_traits>
#include <utility>
#include <variant>

#include "engine/base/constants.hpp"
#include "engine/base/modified_utf8.hpp"
#include "engine/classfile/attribute_codec.hpp"
#include "engine/classfile/reader.hpp"
#include "engine/classfile/writer.hpp"
#include "engine/model/error.hpp"
#include "engine/raw/opcodes.hpp"

namespace quorvane::engine::model {

namespace {

using raw::PoolRef;

// What is wrong with `index` as a reference to what `ref` accepts among the first `count`
// slots of `pool`, for an attribute bound to it at `binding`; empty when nothing is.
std::string_view slot_fault(const ConstantPoolBuilder& pool, std::size_t count, std::uint16_t index,
                            const PoolRef& ref, PoolBinding binding) {
  // An optional reference holding 0 names nothing, so it passes without a slot.
  if (ref.optional && index == 0) return {};
  // count limits the check to the first count slots, even when the pool holds more.
  if (index >= count) return "is not in the pool";
  const raw::StoredSlot* slot = pool.slots().slot(index);
  if (slot == nullptr) return "is empty";
  if (!ref.accepts(*slot)) return "is not";
  // A slot changed after the cut the owner is bound to now holds something other than what the
  // index was written for.
  if (pool.changed_at(index) > binding.cuts) return "changed since the pool was cut";
  return {};
}

// "{what} names constant-pool slot {index}, which {fault}".
Failure bad_slot(std::string_view what, std::uint16_t index, std::string_view fault,
                 const PoolRef& ref) {
  // "is not" is the one fault completed by what the reference accepts, giving for example "is not
  // " followed by ref.what.
  const std::string which =
      fault == "is not" ? fmt::format("is not {}", ref.what) : std::string(fault);
  return invalid_model(fmt::format("{} names constant-pool slot {}, which {}", what, index, which));
}

Failure bad_ref(std::string_view attribute, const AttributePlace& place, std::uint16_t index,
                std::string_view fault, const PoolRef& ref) {
  return bad_slot(fmt::format("{} attribute of {}", attribute, place.text()), index, fault, ref);
}

// Where a pool entry stands, as a refusal of its bootstrap index names it.
std::string pool_entry_place(std::uint16_t slot, std::string_view class_name) {
  return fmt::format("constant-pool entry {} of class {}", slot, class_name);
}

// A name matches whether its bytes hold the text as given or its modified UTF-8 encoding.
bool holds_text(std::span<const std::uint8_t> bytes, std::string_view text) {
  if (std::ranges::equal(bytes, text, {}, {},
                         [](char c) { return static_cast<std::uint8_t>(c); })) {
    return true;
  }
  return std::ranges::equal(bytes, encode_modified_utf8(text));
}

// Checks each index of one attribute, nested ones included, against the slots held.
class Check final : public classfile::PoolRefSeer {
 public:
  Check(const ConstantPoolBuilder& pool, std::size_t count, PoolBinding binding,
        std::string_view attribute, const AttributePlace& place)
      : pool_(pool), count_(count), binding_(binding), attribute_(attribute), place_(place) {}

  Result<void> name(std::uint16_t index, std::string_view name) override {
    // see runs first, so the slot is known to be Utf8 before utf8(index) is dereferenced.
    QV_TRY(see(index, raw::pool_ref::kUtf8));
    if (holds_text(*pool_.slots().utf8(index), name)) return {};
    return bad_ref(attribute_, place_, index, "does not hold its name", raw::pool_ref::kUtf8);
  }
  Result<void> see(std::uint16_t index, const PoolRef& ref) override {
    const std::string_view fault = slot_fault(pool_, count_, index, ref, binding_);
    if (fault.empty()) [[likely]]
      return {};
    return bad_ref(attribute_, place_, index, fault, ref);
  }

 private:
  const ConstantPoolBuilder& pool_;
  std::size_t count_;
  PoolBinding binding_;
  std::string_view attribute_;
  const AttributePlace& place_;
};

// Re-points each index of one attribute, nested ones included, through a transfer. Names are
// added as texts: the attribute's name is what its name index must hold in any pool.
class Adopt final : public classfile::PoolRefMapper {
 public:
  Adopt(PoolTransfer& transfer, PoolBinding binding, std::string_view attribute,
        const AttributePlace& place)
      : transfer_(transfer), binding_(binding), attribute_(attribute), place_(place) {}

  // The old name index is not followed; the name is added as text to the target pool, and that
  // index is used.
  Result<std::uint16_t> name(std::uint16_t, std::string_view name) override {
    return transfer_.into().add_utf8(name);
  }
  Result<std::uint16_t> map(std::uint16_t index, const PoolRef& ref) override {
    const ConstantPoolBuilder& from = transfer_.from().constant_pool;
    // The index is checked against the source pool as the owner's binding saw it, so a stale index
    // is refused rather than copied.
    const std::string_view fault = slot_fault(from, from.slot_count(), index, ref, binding_);
    if (!fault.empty()) return bad_ref(attribute_, place_, index, fault, ref);
    return transfer_.slot_for(index, ref);
  }

 private:
  PoolTransfer& transfer_;
  PoolBinding binding_;
  std::string_view attribute_;
  const AttributePlace& place_;
};

// Each attribute gets its own Adopt so that an error names it; the loop stops at the first
// failure.
Result<void> adopt_all(std::vector<raw::AttributeInfo>& attributes, const AttributePlace& place,
                       PoolBinding binding, PoolTransfer& transfer) {
  for (raw::AttributeInfo& attribute : attributes) {
    Adopt adopt(transfer, binding, attribute.name(), place);
    QV_TRY(classfile::map_pool_refs(attribute, adopt));
  }
  return {};
}

// After the body's items took the indexes of another class: the shape as lifted with them. The
// code array as read names the old ones, so it cannot be copied through any more; the offsets
// it gave are kept for the carried frames.
void follow_shape(CodeModel& code) {
  if (!code.original_shape) return;
  // The new offsets are taken while the shape still holds the code and instructions as lifted,
  // before either is replaced.
  OriginalCodeShape shape = *code.original_shape;
  shape.offsets = shape.item_offsets();
  shape.code = {};
  shape.instructions = code.instructions;
  code.original_shape = std::move(shape);
}

// f(at, instruction) for each raw item of `items` whose shape may hold a pool index, `at` its
// place among the list's raw instructions; a list without such items costs one look.
template <class F>
Result<void> for_each_raw_instruction(const CodeList& items, F&& f) {
  // Without side raws there is no raw item to look at, so the list is not walked.
  if (items.empty() || items.storage().side().raws.empty()) [[likely]]
    return {};
  const CodeStorage& storage = items.storage();
  for (std::size_t i = 0; i < items.size(); ++i) {
    const ItemView item = items.view(i);
    // Inline-shaped raw items are skipped; for the rest, packed().c indexes the shared raw
    // instructions in side().raws.
    if (item.tag() != CodeItemTag::Raw || packed::is_inline_shape(item.raw_shape())) continue;
    const std::uint32_t at = item.packed().c;
    QV_TRY(f(at, storage.side().raws[at]));
  }
  return {};
}

// "{mnemonic} in method {name}{descriptor}".
std::string raw_item_text(const raw::Instruction& instruction, const MethodModel& method) {
  return fmt::format("{} in method {}{}", raw::opcode_mnemonic(instruction.opcode()), method.name,
                     method.descriptor);
}

// Checks the pool index of one raw instruction against the slots held.
class RawCheck final : public classfile::PoolRefSeer {
 public:
  RawCheck(const ConstantPoolBuilder& pool, std::size_t count, PoolBinding binding,
           const raw::Instruction& instruction, const MethodModel& method)
      : pool_(pool), count_(count), binding_(binding), instruction_(instruction), method_(method) {}

  // A raw instruction holds no attribute name, so there is nothing to check here.
  Result<void> name(std::uint16_t, std::string_view) override { return {}; }
  Result<void> see(std::uint16_t index, const PoolRef& ref) override {
    const std::string_view fault = slot_fault(pool_, count_, index, ref, binding_);
    if (fault.empty()) [[likely]]
      return {};
    return bad_slot(raw_item_text(instruction_, method_), index, fault, ref);
  }

 private:
  const ConstantPoolBuilder& pool_;
  std::size_t count_;
  PoolBinding binding_;
  const raw::Instruction& instruction_;
  const MethodModel& method_;
};

// Re-points the pool index of one raw instruction through a transfer. The instruction keeps its
// length, so an ldc cannot take a slot past 255.
class RawAdopt final : public classfile::PoolRefMapper {
 public:
  RawAdopt(PoolTransfer& transfer, PoolBinding binding, const raw::Instruction& instruction,
           const MethodModel& method)
      : transfer_(transfer), binding_(binding), instruction_(instruction), method_(method) {}

  Result<std::uint16_t> name(std::uint16_t index, std::string_view) override { return index; }
  Result<std::uint16_t> map(std::uint16_t index, const PoolRef& ref) override {
    const ConstantPoolBuilder& from = transfer_.from().constant_pool;
    const std::string_view fault = slot_fault(from, from.slot_count(), index, ref, binding_);
    if (!fault.empty()) return bad_slot(raw_item_text(instruction_, method_), index, fault, ref);
    const std::uint16_t to = QV_TRY(transfer_.slot_for(index, ref));
    // A ConstantPoolIndex1 instruction has a one-byte operand. Example: an ldc of source slot 7
    // whose copy lands at target slot 300 is refused, because the instruction's length stays
    // fixed.
    if (to > 0xFF && instruction_.shape() == raw::InsnShape::ConstantPoolIndex1) {
      return invalid_model(fmt::format(
          "{} names constant-pool slot {}, which is slot {} in class {}: an ldc names slots up "
          "to 255 only",
          raw_item_text(instruction_, method_), index, to, transfer_.into_name()));
    }
    return to;
  }

 private:
  PoolTransfer& transfer_;
  PoolBinding binding_;
  const raw::Instruction& instruction_;
  const MethodModel& method_;
};

// Gives the body's raw items the indexes in the target of the slots they named in `from`; the
// list is written only where one moves.
Result<void> adopt_raw_indexes(CodeModel& code, const MethodModel& method, PoolTransfer& transfer) {
  // New instructions are collected first and written after the walk, so a failure partway leaves
  // the list untouched.
  std::vector<std::pair<std::uint32_t, raw::Instruction>> moved;
  std::vector<bool> seen;  // a raw instruction two items share is re-pointed once
  QV_TRY(for_each_raw_instruction(
      code.instructions,
      [&](std::uint32_t at, const raw::Instruction& instruction) -> Result<void> {
        // seen is sized only once a raw item is met, one flag per shared raw instruction.
        if (seen.empty()) seen.assign(code.instructions.storage().side().raws.size(), false);
        if (seen[at]) return {};
        seen[at] = true;
        raw::Instruction copy = instruction;
        RawAdopt adopt(transfer, method.code_binding, instruction, method);
        QV_TRY(classfile::map_instruction_pool_refs(copy, adopt));
        // Only instructions whose indexes actually changed are stored.
        if (copy != instruction) moved.emplace_back(at, std::move(copy));
        return {};
      }));
  if (moved.empty()) return {};
  SideParts& side = code.instructions.storage_for_writing().side_for_writing();
  for (auto& [at, instruction] : moved) side.raws[at] = std::move(instruction);
  // The code array as read now names source indexes, so the shape must stop being copied through.
  follow_shape(code);
  return {};
}

// What an error says, without its offset (which would be one in bytes made up here) and, for
// a model error, without its kind.
std::string reason(const EngineError& error) {
  // A model error gives its message alone; any other error gives its full kind text.
  if (error.kind.code == EngineErrorKind::InvalidSymbolicModel) return error.kind.message;
  return error.kind.text();
}

// A prebuilt body read as the Code attribute of the one method of a class whose pool holds the
// slots of `pool` (and a "Code" when they hold none), so that its nested attributes are named by
// those slots. The attribute's lists live in the returned tree.
Result<raw::ClassFile> read_prebuilt_code(const MethodModel& method,
                                          const ConstantPoolBuilder& pool) {
  const std::vector<std::uint8_t>& payload = *method.prebuilt_code;
  // A copy of the pool, so adding "Code" leaves the caller's pool unchanged.
  ConstantPoolBuilder slots = pool;
  const std::uint16_t code_name = QV_TRY(slots.add_utf8("Code"));
  const raw::ConstantPool held = std::move(slots).take_slots();
  ByteWriter w(payload.size() + 64);
  w.write_u4(kClassMagic);
  w.write_u2(0);
  w.write_u2(kMaxMajorVersion);
  // The write result is held rather than tried at once, so that its failure also reaches the "does
  // not read" message below.
  Result<void> written = classfile::write_constant_pool(w, held, payload.size() + 32);
  Result<raw::ClassFile> read = [&]() -> Result<raw::ClassFile> {
    QV_TRY(std::move(written));
    // The attribute length is written as a u4.
    if (payload.size() > 0xFFFFFFFFu) return invalid_model("prebuilt code is too long");
    // In order: access flags, this class, super class, interface count, field count, a method
    // count of 1, and the method's access flags.
    for (const std::uint16_t value : {0, 0, 0, 0, 0, 1, 0}) w.write_u2(value);  // one method
    // The method's name, its descriptor and its single attribute's name all use the "Code" slot;
    // the final u2 0 leaves the class without attributes.
    w.write_u2(code_name);
    w.write_u2(code_name);
    w.write_u2(1);
    w.write_u2(code_name);
    w.write_u4(static_cast<std::uint32_t>(payload.size()));
    w.write_bytes(payload);
    w.write_u2(0);
    return classfile::read_class(w.bytes());
  }();
  if (!read) {
    return invalid_model(fmt::format("prebuilt code of method {}{} does not read: {}", method.name,
                                     method.descriptor, reason(read.error())));
  }
  return read;
}

// Re-points the indexes of the prebuilt body through a transfer and writes it anew.
Result<void> adopt_prebuilt_code(MethodModel& method, PoolTransfer& transfer) {
  raw::ClassFile file = QV_TRY(read_prebuilt_code(method, transfer.from().constant_pool));
  // The wrapper holds one method with one attribute, so this is the prebuilt Code attribute.
  raw::AttributeInfo& code = file.methods[0].attributes[0];
  const classfile::AttributeCodec& codec = classfile::kAttributeCodecs[code.index()];
  const AttributePlace place{AttributePlace::Kind::Method, method.name, method.descriptor};
  Adopt adopt(transfer, method.code_binding, "Code", place);
  if (Result<void> mapped = codec.map_refs(code, adopt, 0); !mapped) {
    return invalid_model(fmt::format("prebuilt code of method {}{} cannot move into class {}: {}",
                                     method.name, method.descriptor, transfer.into_name(),
                                     reason(mapped.error())));
  }
  // The payload is replaced only after mapping and writing both succeed, so a failure leaves the
  // prebuilt code as it was.
  ByteWriter w(method.prebuilt_code->size());
  QV_TRY(codec.write(w, code, 0));
  *method.prebuilt_code = std::move(w).take();
  return {};
}

// Gives the body's invokedynamic and dynamic-constant ldc items the indexes in the target of
// the bootstrap methods they named in `from`; the list is written only where one moves, and
// its lifted shape follows, so that carried frames still fit it.
Result<void> adopt_bootstrap_indexes(CodeModel& code, const MethodModel& method,
                                     PoolTransfer& transfer) {
  const raw::BootstrapMethodsAttribute* table = transfer.from_bootstrap_methods();
  std::vector<std::pair<std::size_t, std::uint16_t>> moved;
  // Every item is checked and given its new index before any is written, so the first refusal
  // leaves the list unchanged.
  for (std::size_t i = 0; i < code.instructions.size(); ++i) {
    const std::optional<BootstrapUse> used = bootstrap_use(code.instructions.view(i));
    if (!used) continue;
    const std::uint16_t index = used->index;
    const BootstrapFault fault = bootstrap_fault(table, transfer.from().moved_bootstrap_methods,
                                                 index, method.code_binding.cuts);
    if (fault != BootstrapFault::None) {
      return bootstrap_refused(fault, used->where(method), index, table);
    }
    const std::uint16_t to = QV_TRY(transfer.bootstrap_for(index));
    // Only indexes that change are recorded; the new index then goes into the item's half field.
    if (to != index) moved.emplace_back(i, to);
  }
  if (moved.empty()) return {};
  CodeStorage& storage = code.instructions.storage_for_writing();
  for (const auto& [i, to] : moved) storage.items[i].half = to;
  follow_shape(code);
  return {};
}

bool is_bootstrap_table(const raw::AttributeInfo& attribute) {
  return std::holds_alternative<raw::BootstrapMethodsAttribute>(attribute);
}

// What a bootstrap method adds to its attribute's length: its handle, its count and arguments.
std::uint32_t bootstrap_method_length(const raw::BootstrapMethodInfo& method) {
  // Example: a method with 3 arguments adds 4 + 2×3 = 10 bytes.
  return static_cast<std::uint32_t>(4 + 2 * method.bootstrap_arguments.size());
}

// The class's BootstrapMethods, `attributes[at]`, cut back to its first `size` entries, or
// removed when `made` (a move made it); `moved` learns which indexes were dropped.
void cut_bootstrap_methods(std::vector<raw::AttributeInfo>& attributes,
                           MovedBootstrapMethods& moved, std::size_t at, std::size_t size,
                           bool made) {
  auto& table = std::get<raw::BootstrapMethodsAttribute>(attributes[at]);
  // dropped_below is raised to the size before any cut, so an index below it that is filled again
  // later is marked changed by add_bootstrap_method.
  moved.dropped_below = std::max(moved.dropped_below, table.bootstrap_methods.size());
  // A table the move itself made is erased rather than cut.
  if (made) {
    attributes.erase(attributes.begin() + static_cast<std::ptrdiff_t>(at));
    return;
  }
  if (table.bootstrap_methods.size() <= size) return;
  table.bootstrap_methods.resize(size);
  // Two bytes hold the method count, and each remaining method adds its own length.
  table.attribute_length = 2;
  for (const raw::BootstrapMethodInfo& method : table.bootstrap_methods) {
    table.attribute_length += bootstrap_method_length(method);
  }
}

// Mixes the method reference and each argument in order. It only picks a by_hash_ bucket:
// add_bootstrap_method still compares the methods themselves.
std::uint64_t bootstrap_hash(const raw::BootstrapMethodInfo& method) {
  std::uint64_t h = 0xcbf29ce484222325ull ^ method.bootstrap_method_ref.get();
  for (const CpIndex argument : method.bootstrap_arguments) {
    h = (h * 0x100000001b3ull) ^ argument.get();
  }
  return h * 0x9E3779B97F4A7C15ull;
}

}  // namespace

std::string AttributePlace::text() const {
  switch (kind) {
    case Kind::Class:
      return fmt::format("class {}", name);
    case Kind::Field:
      return fmt::format("field {}", name);
    case Kind::Method:
      return fmt::format("method {}{}", name, descriptor);
    case Kind::Code:
      return fmt::format("code of method {}{}", name, descriptor);
  }
  // Reached only for a kind outside the four listed.
  return {};
}

Result<void> check_pool_refs(const raw::AttributeInfo& attribute, const AttributePlace& place,
                             const ConstantPoolBuilder& pool, std::size_t count,
                             PoolBinding binding) {
  Check check(pool, count, binding, attribute.name(), place);
  return classfile::see_pool_refs(attribute, check);
}

Result<void> check_raw_code_refs(const CodeList& items, const MethodModel& method,
                                 const ConstantPoolBuilder& pool, std::size_t count,
                                 PoolBinding binding) {
  return for_each_raw_instruction(
      items, [&](std::uint32_t, const raw::Instruction& instruction) -> Result<void> {
        RawCheck check(pool, count, binding, instruction, method);
        return classfile::see_instruction_pool_refs(instruction, check);
      });
}

// The wrapper's pool starts with this same pool's slots, so the body's indexes are checked as the
// pool's own, as a Code attribute of the method.
Result<void> check_prebuilt_code_refs(const MethodModel& method, const ConstantPoolBuilder& pool,
                                      std::size_t count, PoolBinding binding) {
  const raw::ClassFile file = QV_TRY(read_prebuilt_code(method, pool));
  const raw::AttributeInfo& code = file.methods[0].attributes[0];
  const AttributePlace place{AttributePlace::Kind::Method, method.name, method.descriptor};
  Check check(pool, count, binding, "Code", place);
  return classfile::kAttributeCodecs[code.index()].see_refs(code, check, 0);
}

const raw::BootstrapMethodsAttribute* bootstrap_methods(
    std::span<const raw::AttributeInfo> attributes) {
  for (const raw::AttributeInfo& attribute : attributes) {
    if (const auto* table = std::get_if<raw::BootstrapMethodsAttribute>(&attribute)) return table;
  }
  return nullptr;
}

// Only invokedynamic items and ldc of a dynamic constant name a bootstrap method.
std::optional<BootstrapUse> bootstrap_use(const ItemView& item) {
  if (item.tag() == CodeItemTag::InvokeDynamic) {
    return BootstrapUse{item.bootstrap_method_attr_index(), "invokedynamic"};
  }
  if (item.tag() == CodeItemTag::Ldc &&
      item.packed().op == static_cast<std::uint8_t>(LdcKind::Dynamic)) {
    return BootstrapUse{item.bootstrap_method_attr_index(), "ldc of a dynamic constant"};
  }
  return std::nullopt;
}

std::string BootstrapUse::where(const MethodModel& method) const {
  return fmt::format("{} in method {}{}", item, method.name, method.descriptor);
}

Failure bootstrap_past_table(std::string_view what, std::uint16_t index,
                             const raw::BootstrapMethodsAttribute* table) {
  if (table == nullptr) {
    return invalid_model(
        fmt::format("{} names bootstrap method {}, but its class has no BootstrapMethods attribute",
                    what, index));
  }
  const std::size_t count = table->bootstrap_methods.size();
  return invalid_model(
      fmt::format("{} names bootstrap method {}, but its class has {} bootstrap "
                  "method{}",
                  what, index, count, count == 1 ? "" : "s"));
}

BootstrapFault bootstrap_fault(const raw::BootstrapMethodsAttribute* table,
                               const MovedBootstrapMethods& moved, std::uint16_t index,
                               std::uint32_t bound) {
  // PastTable covers both a class without a table and an index at or past its size.
  if (table == nullptr || index >= table->bootstrap_methods.size()) {
    return BootstrapFault::PastTable;
  }
  // Changed: the index was filled again after the cut the user of the index is bound to.
  return moved.changed_at_of(index) > bound ? BootstrapFault::Changed : BootstrapFault::None;
}

Failure bootstrap_refused(BootstrapFault fault, std::string_view what, std::uint16_t index,
                          const raw::BootstrapMethodsAttribute* table) {
  if (fault == BootstrapFault::PastTable) return bootstrap_past_table(what, index, table);
  return invalid_model(fmt::format(
      "{} names bootstrap method {}, which changed since the pool was cut", what, index));
}

Result<void> check_bootstrap_entries(const ClassModel& model, const ConstantPoolBuilder& pool) {
  // An uncut pool still holds its lifted slots as read, and no bootstrap method was refilled.
  const std::size_t first = pool.cut() ? 1 : std::max<std::size_t>(pool.lineage_slots(), 1);
  const raw::BootstrapMethodsAttribute* table = bootstrap_methods(model.attributes);
  const raw::ConstantPool& slots = pool.slots();
  for (std::size_t at = first; at < slots.size(); ++at) {
    const raw::StoredSlot& slot = slots.stored()[at];
    std::uint16_t index = 0;
    if (slot.holds<raw::cp::InvokeDynamic>()) {
      index = slots.get<raw::cp::InvokeDynamic>(at)->bootstrap_method_attr_index;
    } else if (slot.holds<raw::cp::Dynamic>()) {
      index = slots.get<raw::cp::Dynamic>(at)->bootstrap_method_attr_index;
    } else [[likely]] {
      continue;
    }
    const BootstrapFault fault =
        bootstrap_fault(table, model.moved_bootstrap_methods, index, pool.changed_at(at));
    if (fault == BootstrapFault::None) continue;
    // A slot still held as read may name past the table; it is let through.
    if (fault == BootstrapFault::PastTable && pool.holds_as_read(at)) continue;
    return bootstrap_refused(fault, pool_entry_place(static_cast<std::uint16_t>(at), model.name),
                             index, table);
  }
  return {};
}

// ---------------------------------------------------------------------------------------------
// MoveTarget.

MoveTarget::MoveTarget(ClassModel& into)
    : into_(into),
      pool_before_(into.constant_pool.slot_count()),
      binding_before_(into.bootstrap_binding) {}

// table_at_ caches the table once it is found or made, so later calls in the same move skip the
// search, the check and the hashing.
Result<raw::BootstrapMethodsAttribute*> MoveTarget::table() {
  std::vector<raw::AttributeInfo>& attributes = into_.attributes;
  if (table_at_) return &std::get<raw::BootstrapMethodsAttribute>(attributes[*table_at_]);
  const auto found = std::ranges::find_if(attributes, is_bootstrap_table);
  std::uint16_t made_name = 0;  // a table the move makes names its own name too
  if (found == attributes.end()) {
    // The attribute's name is added to the pool before the table exists; a new table holds only
    // its 2-byte count.
    made_name = QV_TRY(pool().add_utf8("BootstrapMethods"));
    raw::BootstrapMethodsAttribute made;
    made.attribute_name_index = Utf8Index{made_name};
    made.attribute_length = 2;
    attributes.emplace_back(std::move(made));
    made_table_ = true;
    table_at_ = attributes.size() - 1;
  } else {
    // A table bound before a later cut is bound anew only while it still names what it named.
    if (into_.bootstrap_binding.cuts != pool().cuts()) {
      QV_TRY(check_pool_refs(*found, {AttributePlace::Kind::Class, into_.name}, pool(),
                             pool().slot_count(), into_.bootstrap_binding));
    }
    table_at_ = static_cast<std::size_t>(found - attributes.begin());
    const auto& table = std::get<raw::BootstrapMethodsAttribute>(*found);
    // entries_before_ is the size that roll_back cuts back to.
    entries_before_ = table.bootstrap_methods.size();
    for (std::size_t i = 0; i < entries_before_; ++i) {
      // Existing entries are hashed so that an equal method added later reuses its index.
      by_hash_.emplace(bootstrap_hash(table.bootstrap_methods[i]), static_cast<std::uint16_t>(i));
    }
  }
  // The table now stands bound to the pool's current cut.
  into_.bootstrap_binding = {pool().cuts()};
  // A Move record of the size before the move, whether the move made the table, and a highest slot
  // that starts at the made name's slot; roll_back and truncate_pool use it.
  into_.moved_bootstrap_methods.moves.push_back({entries_before_, made_table_, made_name});
  return &std::get<raw::BootstrapMethodsAttribute>(attributes[*table_at_]);
}

Result<std::uint16_t> MoveTarget::add_bootstrap_method(raw::BootstrapMethodInfo method) {
  raw::BootstrapMethodsAttribute* table = QV_TRY(this->table());
  std::vector<raw::BootstrapMethodInfo>& methods = table->bootstrap_methods;
  const std::uint64_t hash = bootstrap_hash(method);
  const auto [first, last] = by_hash_.equal_range(hash);
  for (auto it = first; it != last; ++it) {
    // Equal hashes are confirmed by comparing the methods; a match returns the existing index and
    // adds nothing.
    if (methods[it->second] == method) return it->second;
  }
  // Its count is a u16, and so is every index that names one of them.
  if (methods.size() >= 0xFFFF) {
    return invalid_model(fmt::format(
        "BootstrapMethods attribute of class {} cannot hold another bootstrap method", into_.name));
  }
  const auto index = static_cast<std::uint16_t>(methods.size());
  table->attribute_length += bootstrap_method_length(method);
  MovedBootstrapMethods& moved = into_.moved_bootstrap_methods;
  // An index below dropped_below held another method before a cut; its changed_at is set so users
  // bound earlier are refused.
  if (index < moved.dropped_below) {
    // Filled again: what was bound to this index before the cut named another method.
    if (moved.changed_at.size() <= index) moved.changed_at.resize(index + 1u, 0);
    moved.changed_at[index] = pool().cuts();
  }
  // Tracks the highest slot this move's methods name. Example: a method naming slots 12 and 40
  // raises it to 40, so truncating the pool to 40 or fewer slots cuts this move.
  std::uint16_t& highest = moved.moves.back().highest_slot;
  highest = std::max(highest, method.bootstrap_method_ref.get());
  for (const CpIndex argument : method.bootstrap_arguments) {
    highest = std::max(highest, argument.get());
  }
  methods.push_back(std::move(method));
  by_hash_.emplace(hash, index);
  return index;
}

// Undoes one move: the pool returns to its size at construction, and the table returns to its
// earlier size or is erased if the move made it. Its Move record is popped and the binding is
// restored, and the cache is cleared so a later table() searches again.
void MoveTarget::roll_back() {
  (void)pool().truncate(pool_before_);  // never below 1
  if (table_at_) {
    cut_bootstrap_methods(into_.attributes, into_.moved_bootstrap_methods, *table_at_,
                          entries_before_, made_table_);
    into_.moved_bootstrap_methods.moves.pop_back();
  }
  into_.bootstrap_binding = binding_before_;
  table_at_.reset();
  made_table_ = false;
  by_hash_.clear();
}

Result<void> truncate_pool(ClassModel& model, std::size_t count) {
  QV_TRY(model.constant_pool.truncate(count));
  std::vector<MovedBootstrapMethods::Move>& moves = model.moved_bootstrap_methods.moves;
  const auto cut = std::ranges::find_if(
      moves, [&](const MovedBootstrapMethods::Move& move) { return move.highest_slot >= count; });
  if (cut == moves.end()) return {};
  const MovedBootstrapMethods::Move first = *cut;
  moves.erase(cut, moves.end());
  std::vector<raw::AttributeInfo>& attributes = model.attributes;
  const auto found = std::ranges::find_if(attributes, is_bootstrap_table);
  if (found == attributes.end()) return {};
  cut_bootstrap_methods(attributes, model.moved_bootstrap_methods,
                        static_cast<std::size_t>(found - attributes.begin()), first.table_size,
                        first.made_table);
  return {};
}

// ---------------------------------------------------------------------------------------------
// PoolTransfer.

PoolTransfer::PoolTransfer(const ClassModel& from, MoveTarget& into)
    : from_(from), into_(into), from_table_(bootstrap_methods(from.attributes)) {}

// Nodes below kBootstrap are source slots; nodes at or above it are bootstrap entries. A state of
// 0 means not copied yet and kOpen means being copied. Otherwise a slot holds its target slot, and
// a bootstrap entry holds its target index plus 1, so that index 0 stays apart from 0. Both arrays
// are sized on first use.
std::uint32_t& PoolTransfer::state(std::uint32_t node) {
  if (node < kBootstrap) {
    if (slots_done_.empty()) slots_done_.assign(from_.constant_pool.slot_count(), 0);
    return slots_done_[node];
  }
  if (bootstraps_done_.empty()) bootstraps_done_.assign(from_table_->bootstrap_methods.size(), 0);
  return bootstraps_done_[node - kBootstrap];
}

// Checks only against the source pool's slots, not against a binding.
Result<void> PoolTransfer::check_slot(std::uint16_t index, const PoolRef& ref) const {
  const raw::StoredSlot* slot = from_.constant_pool.slots().slot(index);
  if (slot == nullptr) return fail_numeric(EngineErrorKind::InvalidConstantPoolSlot, 0, index);
  if (!ref.accepts(*slot)) {
    return invalid_model(fmt::format("constant-pool entry {} is not {}", index, ref.what));
  }
  return {};
}

bool PoolTransfer::has_bootstrap(std::uint16_t index) const {
  return from_table_ != nullptr && index < from_table_->bootstrap_methods.size();
}

Result<std::uint16_t> PoolTransfer::slot_for(std::uint16_t index, const PoolRef& ref) {
  if (ref.optional && index == 0) return 0;
  QV_TRY(check_slot(index, ref));
  return static_cast<std::uint16_t>(QV_TRY(copy(index)));
}

Result<std::uint16_t> PoolTransfer::bootstrap_for(std::uint16_t index) {
  if (!has_bootstrap(index)) {
    return bootstrap_past_table(fmt::format("a bootstrap index of class {}", from_.name), index,
                                from_table_);
  }
  // The minus 1 undoes the plus 1 that add_copy stores for bootstrap entries.
  return static_cast<std::uint16_t>(QV_TRY(copy(kBootstrap + index)) - 1);
}

template <class Add>
Result<void> PoolTransfer::named_by(std::uint32_t node, Add&& add) {
  const ConstantPoolBuilder& pool = from_.constant_pool;
  if (node >= kBootstrap) {
    // What a bootstrap method names is checked as its attribute would be.
    const raw::BootstrapMethodInfo& method = from_table_->bootstrap_methods[node - kBootstrap];
    const AttributePlace place{AttributePlace::Kind::Class, from_.name};
    const auto named = [&](CpIndex index, const PoolRef& ref) -> Result<void> {
      const std::string_view fault =
          slot_fault(pool, pool.slot_count(), index.get(), ref, from_.bootstrap_binding);
      if (!fault.empty()) return bad_ref("BootstrapMethods", place, index.get(), fault, ref);
      add(index.get());
      return {};
    };
    QV_TRY(named(method.bootstrap_method_ref, raw::pool_ref::kMethodHandle));
    for (const CpIndex argument : method.bootstrap_arguments) {
      QV_TRY(named(argument, raw::pool_ref::kBootstrapArgument));
    }
    return {};
  }
  const raw::ConstantPoolEntry entry = *pool.slots()[static_cast<std::uint16_t>(node)];
  return std::visit(
      [&](const auto& e) -> Result<void> {
        using Entry = std::remove_cvref_t<decltype(e)>;
        if constexpr (std::is_same_v<Entry, raw::cp::Dynamic> ||
                      std::is_same_v<Entry, raw::cp::InvokeDynamic>) {
          const std::uint16_t bootstrap = e.bootstrap_method_attr_index;
          const BootstrapFault fault = bootstrap_fault(from_table_, from_.moved_bootstrap_methods,
                                                       bootstrap, pool.changed_at(node));
          if (fault != BootstrapFault::None) {
            return bootstrap_refused(fault,
                                     pool_entry_place(static_cast<std::uint16_t>(node), from_.name),
                                     bootstrap, from_table_);
          }
          add(kBootstrap + bootstrap);
        }
        Result<void> result{};
        std::size_t field = 0;
        raw::for_each_pool_index(e, [&](std::uint16_t at) {
          // field advances on every call, so each index keeps the reference of its own position;
          // after a failure the remaining indexes are passed over, because the walk cannot stop
          // early.
          const PoolRef ref = raw::entry_field_ref<Entry>(field++);
          if (!result) return;
          result = check_slot(at, ref);
          if (result) add(at);
        });
        return result;
      },
      static_cast<const raw::ConstantPoolEntryVariant&>(entry));
}

// Runs only once every node this one names has a state, so state() here gives target indexes. A
// bootstrap entry returns its target index plus 1; a slot returns the index add_entry gives.
Result<std::uint32_t> PoolTransfer::add_copy(std::uint32_t node) {
  if (node >= kBootstrap) {
    raw::BootstrapMethodInfo method = from_table_->bootstrap_methods[node - kBootstrap];
    method.bootstrap_method_ref =
        CpIndex{static_cast<std::uint16_t>(state(method.bootstrap_method_ref.get()))};
    for (CpIndex& argument : method.bootstrap_arguments) {
      argument = CpIndex{static_cast<std::uint16_t>(state(argument.get()))};
    }
    return std::uint32_t{QV_TRY(into_.add_bootstrap_method(std::move(method)))} + 1;
  }
  raw::ConstantPoolEntry entry = *from_.constant_pool.slots()[static_cast<std::uint16_t>(node)];
  std::visit(
      [this](auto& e) {
        using Entry = std::remove_cvref_t<decltype(e)>;
        if constexpr (std::is_same_v<Entry, raw::cp::Dynamic> ||
                      std::is_same_v<Entry, raw::cp::InvokeDynamic>) {
          e.bootstrap_method_attr_index =
              static_cast<std::uint16_t>(state(kBootstrap + e.bootstrap_method_attr_index) - 1);
        }
        raw::for_each_pool_index(
            e, [this](std::uint16_t& at) { at = static_cast<std::uint16_t>(state(at)); });
      },
      static_cast<raw::ConstantPoolEntryVariant&>(entry));
  return QV_TRY(into_.pool().add_entry(std::move(entry)));
}

Failure PoolTransfer::names_itself(std::uint32_t node) const {
  // For a slot node the subtraction is overwritten: the bootstrap number reported is the Dynamic's
  // own index, or 0 for any other entry.
  std::uint32_t bootstrap = node - kBootstrap;
  if (node < kBootstrap) {
    const auto dynamic =
        from_.constant_pool.slots().get<raw::cp::Dynamic>(static_cast<std::uint16_t>(node));
    bootstrap = dynamic ? dynamic->bootstrap_method_attr_index : 0;
  }
  return invalid_model(fmt::format(
      "bootstrap method {} of class {} names itself through a dynamic constant among its "
      "arguments",
      bootstrap, from_.name));
}

// Depth first with a stack of its own (nesting of dynamic constants is the input's to choose):
// each node is copied once every node it names has been, and a node met again while it is being
// copied names itself.
Result<std::uint32_t> PoolTransfer::copy(std::uint32_t root) {
  // expanded false: the nodes it names are not pushed yet. expanded true: they were, and the node
  // is copied once it is on top again.
  struct Step {
    std::uint32_t node;
    bool expanded;
  };
  std::vector<Step> stack{{root, false}};
  std::vector<std::uint32_t> named;
  Result<void> copied = [&]() -> Result<void> {
    while (!stack.empty()) {
      const Step step = stack.back();
      if (step.expanded) {
        // Every node it names is copied by now, so it can be copied and given its result.
        const std::uint32_t result = QV_TRY(add_copy(step.node));
        state(step.node) = result;
        stack.pop_back();
        continue;
      }
      const std::uint32_t now = state(step.node);
      if (now == kOpen) return names_itself(step.node);
      // Already copied, in this call or an earlier one.
      if (now != 0) {
        stack.pop_back();
        continue;
      }
      // Marked open before its named nodes are pushed, so any path back to it is caught as naming
      // itself.
      state(step.node) = kOpen;
      stack.back().expanded = true;
      named.clear();
      QV_TRY(named_by(step.node, [&](std::uint32_t n) { named.push_back(n); }));
      // Pushed in reverse, so the first node named_by lists is copied first.
      for (auto it = named.rbegin(); it != named.rend(); ++it) {
        if (state(*it) == kOpen) return names_itself(*it);
        if (state(*it) == 0) stack.push_back({*it, false});
      }
    }
    return {};
  }();
  if (!copied) {
    // Nothing stays half copied: what was open is copied anew by a later call.
    for (const Step& step : stack) {
      // Only expanded steps were marked open, and they go back to 0. Nodes already copied in this
      // call keep their target indexes, because they are already in the target pool.
      if (step.expanded) state(step.node) = 0;
    }
    return Failure(std::move(copied).error());
  }
  // The root's target slot, or for a bootstrap root its index plus 1.
  return state(root);
}

Result<void> adopt_pool_refs(FieldModel& field, PoolTransfer& transfer) {
  QV_TRY(adopt_all(field.attributes, {AttributePlace::Kind::Field, field.name}, field.binding,
                   transfer));
  // The binding moves to the target's cut only after every attribute moved, so a failure leaves it
  // as it was.
  field.binding = {transfer.into().cuts()};
  return {};
}

Result<void> adopt_pool_refs(MethodModel& method, PoolTransfer& transfer) {
  // Order: method attributes, then Code attributes, then bootstrap indexes and raw indexes of the
  // lifted body, then the prebuilt body. Both bindings move to the target's cut only at the end.
  QV_TRY(adopt_all(method.attributes,
                   {AttributePlace::Kind::Method, method.name, method.descriptor}, method.binding,
                   transfer));
  if (method.code) {
    QV_TRY(adopt_all(method.code->attributes,
                     {AttributePlace::Kind::Code, method.name, method.descriptor},
                     method.code_binding, transfer));
    QV_TRY(adopt_bootstrap_indexes(*method.code, method, transfer));
    QV_TRY(adopt_raw_indexes(*method.code, method, transfer));
  }
  if (method.prebuilt_code) QV_TRY(adopt_prebuilt_code(method, transfer));
  method.binding = {transfer.into().cuts()};
  method.code_binding = method.binding;
  return {};
}

}  // namespace quorvane::engine::model
