// The raw attributes a model carries, held against a constant pool. Their indexes name slots of
// the pool of the class they were read with; lowering writes them unchanged, so it first checks
// that each still names what it must (check_pool_refs), and a member moved into another class
// has them re-pointed into that class's pool (adopt_pool_refs), through the codec's description
// of every attribute layout (classfile/attribute_codec.hpp). An Unknown attribute's payload is
// opaque: only its name index is checked or re-pointed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/base/error.hpp"
#include "engine/model/constant_pool_builder.hpp"
#include "engine/model/model.hpp"
#include "engine/raw/attributes.hpp"
#include "engine/raw/pool_refs.hpp"

namespace quorvane::engine::model {

// Where a carried attribute stands, as errors name it: "class a/B", "field f", "method m()V",
// "code of method m()V".
struct AttributePlace {
  enum class Kind : std::uint8_t { Class, Field, Method, Code };
  Kind kind = Kind::Class;
  std::string_view name{};
  std::string_view descriptor{};  // a method's

  std::string text() const;
};

// Whether the attributes a model carries hold only indexes that still name what they named
// when they came into it, so that lowering may write them without check_pool_refs: its pool
// is one lifting made and nothing was ever cut from it. Lifted attributes still name the
// entries they were read with (written as read, as the class-file writer writes them), and
// re-pointed ones the entries adopt_pool_refs checked and added.
inline bool pool_refs_hold(const ConstantPoolBuilder& pool) {
  return pool.lineage() != 0 && !pool.cut();
}

// Fails with InvalidSymbolicModel "{attribute} attribute of {place} names constant-pool slot
// {slot}, which {problem}" for the first index of `attribute` that does not name what it must
// among the first `count` slots of `pool` ({problem}: "is not in the pool", "is empty", "is not
// {kinds}", or for its name index "does not hold its name").
[[nodiscard]] Result<void> check_pool_refs(const raw::AttributeInfo& attribute,
                                           const AttributePlace& place,
                                           const raw::ConstantPool& pool, std::size_t count);

// Copies entries of one class's pool into another's, with the entries they name, each slot
// once: an equal entry already there is reused (the adds de-duplicate).
class PoolTransfer {
 public:
  PoolTransfer(const ConstantPoolBuilder& from, ConstantPoolBuilder& into)
      : from_(from), into_(into) {}

  const ConstantPoolBuilder& from() const { return from_; }
  ConstantPoolBuilder& into() { return into_; }
  // The slot of `into` holding what slot `index` of `from` holds, which must accept `ref`.
  // The entries it names must be of their kinds too; a failure names the slot at fault.
  [[nodiscard]] Result<std::uint16_t> slot_for(std::uint16_t index, const raw::PoolRef& ref);

 private:
  const ConstantPoolBuilder& from_;
  ConstantPoolBuilder& into_;
  std::vector<std::uint16_t> done_;  // by slot of `from`: its slot in `into`, 0 while not copied
};

// Re-points every pool index of the member's carried attributes (a method's body's too) from
// `transfer.from()` into `transfer.into()`, so that they mean there what they meant where they
// were read. An index that does not name what it must in `from` fails as check_pool_refs
// would, and leaves the member partly re-pointed; what was added to `into` stays.
[[nodiscard]] Result<void> adopt_pool_refs(FieldModel& field, PoolTransfer& transfer);
[[nodiscard]] Result<void> adopt_pool_refs(MethodModel& method, PoolTransfer& transfer);

}  // namespace quorvane::engine::model
