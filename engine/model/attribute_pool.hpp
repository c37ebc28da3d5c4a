// The raw attributes a model carries, held against a constant pool. Their indexes name slots of
// the pool of the class they were read with; lowering writes them unchanged, so it first checks
// that each still names what it must (check_pool_refs), and a member moved into another class
// has them re-pointed into that class's pool (adopt_pool_refs), through the codec's description
// of every attribute layout (classfile/attribute_codec.hpp), and the bootstrap methods its code
// names carried into that class's BootstrapMethods. An Unknown attribute's payload is opaque:
// only its name index is checked or re-pointed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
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
// {kinds}", "changed since the pool was cut" for a slot that changed after `binding`, or for
// its name index "does not hold its name").
[[nodiscard]] Result<void> check_pool_refs(const raw::AttributeInfo& attribute,
                                           const AttributePlace& place,
                                           const ConstantPoolBuilder& pool, std::size_t count,
                                           PoolBinding binding);

// Whether a cut came after the method's body was given to its class, so that the indexes its
// raw items or prebuilt bytes hold may name slots that changed since: a body given after the
// last cut names what it was given to name, and is written unlooked at.
inline bool body_may_name_cut_slots(const MethodModel& method, const ConstantPoolBuilder& pool) {
  return method.code_binding.cuts < pool.cuts();
}

// Fails as check_pool_refs does for the first pool index a raw item of `items` holds that does
// not name what it must, with the text "{mnemonic} in method {name}{descriptor} names
// constant-pool slot {slot}, which {problem}"; items of other kinds name no slot.
[[nodiscard]] Result<void> check_raw_code_refs(const CodeList& items, const MethodModel& method,
                                               const ConstantPoolBuilder& pool, std::size_t count,
                                               PoolBinding binding);

// The same for a method's prebuilt body, read as a Code attribute against `pool`: "Code attribute
// of method {name}{descriptor} names constant-pool slot {slot}, which {problem}". A body that does
// not read so fails with "prebuilt code of method {name}{descriptor} does not read: {error}".
[[nodiscard]] Result<void> check_prebuilt_code_refs(const MethodModel& method,
                                                    const ConstantPoolBuilder& pool,
                                                    std::size_t count, PoolBinding binding);

// The class's BootstrapMethods attribute (the first, should it hold more), or null.
const raw::BootstrapMethodsAttribute* bootstrap_methods(
    std::span<const raw::AttributeInfo> attributes);

// The bootstrap index an invokedynamic or dynamic-constant ldc item holds (a Dynamic's is in
// `half`, as an InvokeDynamic's), and what the item is called; none for any other item.
struct BootstrapUse {
  std::uint16_t index = 0;
  std::string_view item;  // "invokedynamic", "ldc of a dynamic constant"

  // "{item} in method {name}{descriptor}".
  std::string where(const MethodModel& method) const;
};
std::optional<BootstrapUse> bootstrap_use(const ItemView& item);

// InvalidSymbolicModel "{what} names bootstrap method {index}, but its class has {n} bootstrap
// methods" ("... has no BootstrapMethods attribute" when `table` is null); {what} says where
// the index stands, such as "invokedynamic in method m()V".
[[nodiscard]] Failure bootstrap_past_table(std::string_view what, std::uint16_t index,
                                           const raw::BootstrapMethodsAttribute* table);

// What is wrong with bootstrap index `index` of something bound to the class when its pool had
// seen `bound` cuts: past the class's table, or filled again since (a cut dropped the bootstrap
// method it named, and another took its index).
enum class BootstrapFault : std::uint8_t { None, PastTable, Changed };
BootstrapFault bootstrap_fault(const raw::BootstrapMethodsAttribute* table,
                               const MovedBootstrapMethods& moved, std::uint16_t index,
                               std::uint32_t bound);
// The refusal of a fault other than None: bootstrap_past_table's, or InvalidSymbolicModel
// "{what} names bootstrap method {index}, which changed since the pool was cut".
[[nodiscard]] Failure bootstrap_refused(BootstrapFault fault, std::string_view what,
                                        std::uint16_t index,
                                        const raw::BootstrapMethodsAttribute* table);

// Fails unless every Dynamic and InvokeDynamic entry of `pool`, the pool `model` is written
// with, names a bootstrap method of the model's table that is still the one it was bound to
// (bootstrap_fault, the entry bound when its slot took its meaning), as "constant-pool entry
// {slot} of class {name} names bootstrap method ..."; an entry held as read may name one past
// the table, so that a class read with one is written back as read. Only slots that may have
// changed since lifting are looked at.
[[nodiscard]] Result<void> check_bootstrap_entries(const ClassModel& model,
                                                   const ConstantPoolBuilder& pool);

// The class members are moved into by one change of its lists: its pool and its
// BootstrapMethods, which the moves extend, and how to put both back when a move fails.
class MoveTarget {
 public:
  explicit MoveTarget(ClassModel& into);
  MoveTarget(const MoveTarget&) = delete;
  MoveTarget& operator=(const MoveTarget&) = delete;

  const ClassModel& model() const { return into_; }
  ConstantPoolBuilder& pool() { return into_.constant_pool; }
  // The index in the class's BootstrapMethods of an entry equal to `method`, whose indexes
  // name this class's pool: an equal one already there, else `method` appended (the attribute
  // made, at the end of the class's attributes, when the class has none).
  [[nodiscard]] Result<std::uint16_t> add_bootstrap_method(raw::BootstrapMethodInfo method);
  // The pool, the BootstrapMethods and its binding as they were when this target was made.
  void roll_back();

 private:
  // The class's BootstrapMethods, made if it has none, bound to the pool as it is now.
  Result<raw::BootstrapMethodsAttribute*> table();

  ClassModel& into_;
  std::size_t pool_before_;
  PoolBinding binding_before_;
  // Where the class's BootstrapMethods stands among its attributes, once looked for.
  std::optional<std::size_t> table_at_;
  bool made_table_ = false;
  std::size_t entries_before_ = 0;
  // The table's entries by hash, to find an equal one.
  std::unordered_multimap<std::uint64_t, std::uint16_t> by_hash_;
};

// Cuts the class's pool back to `count` slots (ConstantPoolBuilder::truncate), and its
// BootstrapMethods back to what it held before the first move into the class whose appended
// entries name a slot the cut drops (the table goes when that move made it): the entries of an
// undone move go with it, those of a move the cut leaves whole stay.
[[nodiscard]] Result<void> truncate_pool(ClassModel& model, std::size_t count);

// Copies entries of one class's pool into another's, with the entries they name, each slot
// once: an equal entry already there is reused (the adds de-duplicate). A Dynamic or
// InvokeDynamic entry takes its bootstrap method along (bootstrap_for).
class PoolTransfer {
 public:
  PoolTransfer(const ClassModel& from, MoveTarget& into);

  const ClassModel& from() const { return from_; }
  ConstantPoolBuilder& into() { return into_.pool(); }
  std::string_view into_name() const { return into_.model().name; }
  // The slot of `into` holding what slot `index` of `from` holds, which must accept `ref`.
  // The entries it names must be of their kinds too; a failure names the slot at fault.
  [[nodiscard]] Result<std::uint16_t> slot_for(std::uint16_t index, const raw::PoolRef& ref);
  // The bootstrap methods of `from`, or null.
  const raw::BootstrapMethodsAttribute* from_bootstrap_methods() const { return from_table_; }
  // The index in the target's BootstrapMethods of a copy of bootstrap method `index` of
  // `from`, its method handle and arguments re-pointed into the target's pool; dynamic
  // constants among the arguments take their own bootstrap methods along. One that names
  // itself through them is refused, and so is an index past those of `from`.
  [[nodiscard]] Result<std::uint16_t> bootstrap_for(std::uint16_t index);

 private:
  // A slot of `from`, or kBootstrap plus a bootstrap method of `from`.
  static constexpr std::uint32_t kBootstrap = 0x10000;
  // What a node stands for while it is copied, and once it is.
  static constexpr std::uint32_t kOpen = 0xFFFFFFFFu;

  // Fails unless slot `index` of `from` holds an entry `ref` accepts, as slot_for says.
  Result<void> check_slot(std::uint16_t index, const raw::PoolRef& ref) const;
  bool has_bootstrap(std::uint16_t index) const;
  Result<std::uint32_t> copy(std::uint32_t root);
  // Calls `add(node)` for each node `node` names, after checking it is what it must be.
  template <class Add>
  Result<void> named_by(std::uint32_t node, Add&& add);
  // Adds the copy of `node` to the target, every node it names copied before.
  Result<std::uint32_t> add_copy(std::uint32_t node);
  std::uint32_t& state(std::uint32_t node);
  Failure names_itself(std::uint32_t node) const;

  const ClassModel& from_;
  MoveTarget& into_;
  const raw::BootstrapMethodsAttribute* from_table_;
  // By slot of `from`: its slot in the target; 0 while not copied, kOpen while being copied.
  std::vector<std::uint32_t> slots_done_;
  // By bootstrap method of `from`: its index in the target plus one, or 0, or kOpen.
  std::vector<std::uint32_t> bootstraps_done_;
};

// Re-points every pool index of the member's carried attributes (a method's body's too) from
// `transfer.from()` into the target, so that they mean there what they meant where they were
// read, and binds them there; a method's body takes the bootstrap methods of its invokedynamic
// and dynamic-constant ldc items along, and the items get their indexes in the target (a list
// whose indexes do not move is left as it is). The indexes raw items hold and those of a
// prebuilt body (its code, catch types and attributes) are re-pointed too, each instruction
// keeping its length: an ldc whose constant lands past slot 255 is refused. An index that does not
// name what it must in `from` fails as check_pool_refs would, and leaves the member partly
// re-pointed; what was added to the target stays until MoveTarget::roll_back.
[[nodiscard]] Result<void> adopt_pool_refs(FieldModel& field, PoolTransfer& transfer);
[[nodiscard]] Result<void> adopt_pool_refs(MethodModel& method, PoolTransfer& transfer);

}  // namespace quorvane::engine::model
