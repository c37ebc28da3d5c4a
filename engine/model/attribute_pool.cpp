#include "engine/model/attribute_pool.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <span>
#include <type_traits>
#include <variant>

#include "engine/base/modified_utf8.hpp"
#include "engine/classfile/attribute_codec.hpp"
#include "engine/model/error.hpp"

namespace quorvane::engine::model {

namespace {

using raw::PoolRef;

// What is wrong with `index` as a reference to what `ref` accepts among the first `count`
// slots of `pool`; empty when nothing is.
std::string_view slot_fault(const raw::ConstantPool& pool, std::size_t count, std::uint16_t index,
                            const PoolRef& ref) {
  if (ref.optional && index == 0) return {};
  if (index >= count) return "is not in the pool";
  const raw::StoredSlot* slot = pool.slot(index);
  if (slot == nullptr) return "is empty";
  return ref.accepts(*slot) ? std::string_view{} : std::string_view{"is not"};
}

Failure bad_ref(std::string_view attribute, const AttributePlace& place, std::uint16_t index,
                std::string_view fault, const PoolRef& ref) {
  const std::string which =
      fault == "is not" ? fmt::format("is not {}", ref.what) : std::string(fault);
  return invalid_model(fmt::format("{} attribute of {} names constant-pool slot {}, which {}",
                                   attribute, place.text(), index, which));
}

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
  Check(const raw::ConstantPool& pool, std::size_t count, std::string_view attribute,
        const AttributePlace& place)
      : pool_(pool), count_(count), attribute_(attribute), place_(place) {}

  Result<void> name(std::uint16_t index, std::string_view name) override {
    QV_TRY(see(index, raw::pool_ref::kUtf8));
    if (holds_text(*pool_.utf8(index), name)) return {};
    return bad_ref(attribute_, place_, index, "does not hold its name", raw::pool_ref::kUtf8);
  }
  Result<void> see(std::uint16_t index, const PoolRef& ref) override {
    const std::string_view fault = slot_fault(pool_, count_, index, ref);
    if (fault.empty()) [[likely]]
      return {};
    return bad_ref(attribute_, place_, index, fault, ref);
  }

 private:
  const raw::ConstantPool& pool_;
  std::size_t count_;
  std::string_view attribute_;
  const AttributePlace& place_;
};

// Re-points each index of one attribute, nested ones included, through a transfer. Names are
// added as texts: the attribute's name is what its name index must hold in any pool.
class Adopt final : public classfile::PoolRefMapper {
 public:
  Adopt(PoolTransfer& transfer, std::string_view attribute, const AttributePlace& place)
      : transfer_(transfer), attribute_(attribute), place_(place) {}

  Result<std::uint16_t> name(std::uint16_t, std::string_view name) override {
    return transfer_.into().add_utf8(name);
  }
  Result<std::uint16_t> map(std::uint16_t index, const PoolRef& ref) override {
    const ConstantPoolBuilder& from = transfer_.from();
    const std::string_view fault = slot_fault(from.slots(), from.slot_count(), index, ref);
    if (!fault.empty()) return bad_ref(attribute_, place_, index, fault, ref);
    return transfer_.slot_for(index, ref);
  }

 private:
  PoolTransfer& transfer_;
  std::string_view attribute_;
  const AttributePlace& place_;
};

Result<void> adopt_all(std::vector<raw::AttributeInfo>& attributes, const AttributePlace& place,
                       PoolTransfer& transfer) {
  for (raw::AttributeInfo& attribute : attributes) {
    Adopt adopt(transfer, attribute.name(), place);
    QV_TRY(classfile::map_pool_refs(attribute, adopt));
  }
  return {};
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
  return {};
}

Result<void> check_pool_refs(const raw::AttributeInfo& attribute, const AttributePlace& place,
                             const raw::ConstantPool& pool, std::size_t count) {
  Check check(pool, count, attribute.name(), place);
  return classfile::see_pool_refs(attribute, check);
}

Result<std::uint16_t> PoolTransfer::slot_for(std::uint16_t index, const PoolRef& ref) {
  if (ref.optional && index == 0) return 0;
  const raw::ConstantPool& slots = from_.slots();
  const raw::StoredSlot* slot = slots.slot(index);
  if (slot == nullptr) return fail_numeric(EngineErrorKind::InvalidConstantPoolSlot, 0, index);
  if (!ref.accepts(*slot)) {
    return invalid_model(fmt::format("constant-pool entry {} is not {}", index, ref.what));
  }
  if (done_.empty()) done_.assign(slots.size(), 0);
  if (done_[index] != 0) return done_[index];
  // The kinds narrow at every step (a handle, a member, a class or name and type, a text), so
  // this recursion is at most four calls deep.
  raw::ConstantPoolEntry entry = *slots[index];
  Result<void> named = std::visit(
      [this](auto& e) -> Result<void> {
        using Entry = std::remove_cvref_t<decltype(e)>;
        Result<void> result{};
        std::size_t field = 0;
        raw::for_each_pool_index(e, [&](std::uint16_t& at) {
          if (!result) return;
          Result<std::uint16_t> moved = slot_for(at, raw::entry_field_ref<Entry>(field++));
          if (moved) {
            at = *moved;
          } else {
            result = Failure(std::move(moved).error());
          }
        });
        return result;
      },
      static_cast<raw::ConstantPoolEntryVariant&>(entry));
  QV_TRY(std::move(named));
  const std::uint16_t added = QV_TRY(into_.add_entry(std::move(entry)));
  done_[index] = added;
  return added;
}

Result<void> adopt_pool_refs(FieldModel& field, PoolTransfer& transfer) {
  return adopt_all(field.attributes, {AttributePlace::Kind::Field, field.name}, transfer);
}

Result<void> adopt_pool_refs(MethodModel& method, PoolTransfer& transfer) {
  QV_TRY(adopt_all(method.attributes,
                   {AttributePlace::Kind::Method, method.name, method.descriptor}, transfer));
  if (!method.code) return {};
  return adopt_all(method.code->attributes,
                   {AttributePlace::Kind::Code, method.name, method.descriptor}, transfer);
}

}  // namespace quorvane::engine::model
