// The constant pool of a class while it is an editable model: an entry-for-entry copy of the
// pool it was read from, de-duplicating adds, finds that add nothing, texts read back, and
// rollback to an earlier slot count.
//
//   from_pool(slots)                  carry a raw pool over, duplicates and all; never fails
//   add_entry(entry)                  the slot of an equal entry, else append it
//   add_utf8(text)                    a Utf8 of the text's modified UTF-8 (at most 65535 bytes)
//   add_class/string/method_type      add_utf8, then the entry naming it
//   add_name_and_type(name, desc)     two add_utf8, then the NameAndType
//   add_{field,method,interface_method}_ref(owner, name, desc)   the whole chain
//   add_{dynamic,invoke_dynamic}(bootstrap index, name, desc)     the whole chain
//   find_*                            the same lookups without adding; nullopt if any step misses
//   resolve_*                         texts back from an index
//   truncate(count)                   forget every slot from count on
//
// Texts are generalized UTF-8 (modified_utf8.hpp): a lone surrogate is a text of its own, so
// its Utf8 is found and added apart from every other text.
//
// Chains add in the order Utf8 owner, Class, Utf8 name, Utf8 descriptor, NameAndType, member;
// each step is a de-duplicating add and the first failure ends the chain, keeping what the
// earlier steps added. A failed single add leaves the builder unchanged. Errors are
// InvalidSymbolicModel or InvalidConstantPoolSlot at offset 0; a Utf8 that does not decode
// passes on the decoder's InvalidModifiedUtf8 with its own offset.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "engine/base/error.hpp"
#include "engine/raw/constant_pool.hpp"

namespace quorvane::engine::model {

using PoolSlot = std::optional<raw::ConstantPoolEntry>;

// The parts of a NameAndType and of a member reference, in the text type of their resolver.
template <class T>
struct NameAndTypeOf {
  T name;
  T descriptor;
};
template <class T>
struct MemberOf {
  T owner;
  T name;
  T descriptor;
  bool is_interface = false;  // an InterfaceMethodref
};

// The text type a `text(index)` function resolves to.
template <class Text>
using ResolvedText = typename std::invoke_result_t<Text&, std::uint16_t>::value_type;

// What resolve_name_and_type answers.
struct NameAndTypeText {
  std::string name;
  std::string descriptor;
  bool operator==(const NameAndTypeText&) const = default;
};

// What resolve_field_ref, resolve_method_ref and resolve_interface_method_ref answer.
struct MemberRefText {
  std::string owner;
  std::string name;
  std::string descriptor;
  bool operator==(const MemberRefText&) const = default;
};

// What resolve_any_method_ref answers: is_interface exactly for an InterfaceMethodref.
struct AnyMethodRefText {
  std::string owner;
  std::string name;
  std::string descriptor;
  bool is_interface = false;
  bool operator==(const AnyMethodRefText&) const = default;
};

class ConstantPoolBuilder {
 public:
  // A new builder: one empty slot (slot 0) and no keys.
  ConstantPoolBuilder();
  ConstantPoolBuilder(const ConstantPoolBuilder& other);
  ConstantPoolBuilder(ConstantPoolBuilder&& other) noexcept;
  ConstantPoolBuilder& operator=(const ConstantPoolBuilder& other);
  ConstantPoolBuilder& operator=(ConstantPoolBuilder&& other) noexcept;

  // Copies the slots as they are (slot 0 never looked at) and registers every entry under its
  // key, the first occurrence winning; referencing entries are also registered under their
  // key with each referenced index replaced by the first equal entry's slot, so that adds and
  // finds by text reach them even when the pool holds duplicates. An empty input gives a new
  // builder. The registering (O(slot count)) happens at the first add, find or comparison, not
  // here; it answers the same whenever it happens.
  static ConstantPoolBuilder from_pool(std::span<const PoolSlot> slots);
  static ConstantPoolBuilder from_pool(const std::vector<PoolSlot>& slots);
  // The same from a pool, taken over when it is passed as an rvalue (a pool about to be
  // dropped); its Utf8 bytes stay where they are, shared with the tree it was read into. A pool
  // that offers the bytes it was read from (a read pool, unchanged) keeps offering them until
  // the builder adds or truncates, so that an unchanged pool is written as a copy.
  static ConstantPoolBuilder from_pool(raw::ConstantPool pool);

  [[nodiscard]] Result<std::uint16_t> add_entry(raw::ConstantPoolEntry entry);
  [[nodiscard]] Result<std::uint16_t> add_utf8(std::string_view text);
  // add_utf8 of a text decoded from Utf8 slot `slot` of the pool of `lineage`: that slot,
  // without a look at the text, when this builder holds that pool and the slot answers it.
  [[nodiscard]] Result<std::uint16_t> add_utf8_read_from(std::string_view text,
                                                         std::uint64_t lineage, std::uint16_t slot);
  [[nodiscard]] Result<std::uint16_t> add_class(std::string_view name);
  // add_utf8 and add_class answered by slot `hint` (where the text was read from, 0 for
  // nowhere) when it holds the text and answers its own texts, without hashing the text.
  [[nodiscard]] Result<std::uint16_t> add_utf8_hinted(std::string_view text, std::uint16_t hint);
  [[nodiscard]] Result<std::uint16_t> add_class_hinted(std::string_view name, std::uint16_t hint);
  [[nodiscard]] Result<std::uint16_t> add_string(std::string_view text);
  [[nodiscard]] Result<std::uint16_t> add_method_type(std::string_view descriptor);
  [[nodiscard]] Result<std::uint16_t> add_name_and_type(std::string_view name,
                                                        std::string_view descriptor);
  [[nodiscard]] Result<std::uint16_t> add_field_ref(std::string_view owner, std::string_view name,
                                                    std::string_view descriptor);
  [[nodiscard]] Result<std::uint16_t> add_method_ref(std::string_view owner, std::string_view name,
                                                     std::string_view descriptor);
  [[nodiscard]] Result<std::uint16_t> add_interface_method_ref(std::string_view owner,
                                                               std::string_view name,
                                                               std::string_view descriptor);
  [[nodiscard]] Result<std::uint16_t> add_dynamic(std::uint16_t bootstrap_method_attr_index,
                                                  std::string_view name,
                                                  std::string_view descriptor);
  [[nodiscard]] Result<std::uint16_t> add_invoke_dynamic(std::uint16_t bootstrap_method_attr_index,
                                                         std::string_view name,
                                                         std::string_view descriptor);

  // The slot that answers the entry's key (how Integer, Float, Long, Double and MethodHandle
  // constants are found).
  std::optional<std::uint16_t> find_entry(const raw::ConstantPoolEntry& entry) const;
  std::optional<std::uint16_t> find_utf8(std::string_view text) const;
  std::optional<std::uint16_t> find_class(std::string_view name) const;
  std::optional<std::uint16_t> find_string(std::string_view text) const;
  std::optional<std::uint16_t> find_method_type(std::string_view descriptor) const;
  std::optional<std::uint16_t> find_name_and_type(std::string_view name,
                                                  std::string_view descriptor) const;
  std::optional<std::uint16_t> find_field_ref(std::string_view owner, std::string_view name,
                                              std::string_view descriptor) const;
  std::optional<std::uint16_t> find_method_ref(std::string_view owner, std::string_view name,
                                               std::string_view descriptor) const;
  std::optional<std::uint16_t> find_interface_method_ref(std::string_view owner,
                                                         std::string_view name,
                                                         std::string_view descriptor) const;
  std::optional<std::uint16_t> find_dynamic(std::uint16_t bootstrap_method_attr_index,
                                            std::string_view name,
                                            std::string_view descriptor) const;
  std::optional<std::uint16_t> find_invoke_dynamic(std::uint16_t bootstrap_method_attr_index,
                                                   std::string_view name,
                                                   std::string_view descriptor) const;

  // An index of 0, not below the slot count, or of an empty slot fails with
  // InvalidConstantPoolSlot naming it; the wrong kind of entry with InvalidSymbolicModel
  // "constant-pool entry {} is not Class" (and so on). Nested indexes are checked the same way
  // and the error names the nested index; the owner is resolved before the NameAndType.
  [[nodiscard]] Result<std::string> resolve_utf8(std::uint16_t index) const;
  [[nodiscard]] Result<std::string> resolve_class_name(std::uint16_t index) const;
  [[nodiscard]] Result<NameAndTypeText> resolve_name_and_type(std::uint16_t index) const;
  [[nodiscard]] Result<MemberRefText> resolve_field_ref(std::uint16_t index) const;
  [[nodiscard]] Result<MemberRefText> resolve_method_ref(std::uint16_t index) const;
  [[nodiscard]] Result<MemberRefText> resolve_interface_method_ref(std::uint16_t index) const;
  [[nodiscard]] Result<AnyMethodRefText> resolve_any_method_ref(std::uint16_t index) const;

  // The bytes of the Utf8 entry at `index`, checked as resolve_utf8 checks it; valid until the
  // builder changes.
  [[nodiscard]] Result<std::span<const std::uint8_t>> utf8_bytes(std::uint16_t index) const;

  // The resolvers above with each Utf8 turned into a text by `text(index)`, a Result of the
  // caller's text type (a decoded string, a handle into a table of texts decoded once): the
  // same checks on the same indexes in the same order, so the same first error.
  template <class Text>
  auto class_name_with(std::uint16_t index, Text&& text) const -> decltype(text(index));
  template <class Text>
  auto name_and_type_with(std::uint16_t index, Text&& text) const
      -> Result<NameAndTypeOf<ResolvedText<Text>>>;
  // `kind` is Fieldref, Methodref or InterfaceMethodref.
  template <class Kind, class Text>
  auto member_with(std::uint16_t index, Text&& text) const -> Result<MemberOf<ResolvedText<Text>>>;
  // A Methodref or an InterfaceMethodref; is_interface tells which.
  template <class Text>
  auto any_method_with(std::uint16_t index, Text&& text) const
      -> Result<MemberOf<ResolvedText<Text>>>;

  // Drops every slot from `count` on and every key answered by such a slot; a count at or
  // above the slot count changes nothing. Slots left that name a dropped one have changed
  // meaning (changed_at). A count of 0 is refused (slot 0 must stay), with
  // InvalidSymbolicModel "constant pool cannot be truncated below 1 slot". A count that
  // splits a Long or Double from its empty slot is not refused; the writer refuses that pool.
  [[nodiscard]] Result<void> truncate(std::size_t count);

  // One element per slot; its length is the slot count (constant_pool_count).
  const raw::ConstantPool& slots() const { return slots_; }
  std::size_t slot_count() const { return slots_.size(); }
  // The slots, for the pool of a lowered class; the builder is left as a new one.
  raw::ConstantPool take_slots() &&;
  // How many keys the de-duplication index holds (several keys may answer one slot).
  std::size_t key_count() const { return keys().count; }

  // Which from_pool call this builder's slots descend from (0 for none), and how many of that
  // pool's slots it still holds as they were: copies keep both, adds leave them, a truncate
  // below the count lowers it and take_slots starts over. Whoever read slot numbers out of the
  // pool may trust them while both still hold.
  std::uint64_t lineage() const { return lineage_; }
  std::size_t lineage_slots() const { return lineage_slots_; }
  // Whether a truncate ever dropped a slot of this builder (or of the one it was copied from):
  // until then every slot it ever held still holds what it held.
  bool cut() const { return cuts_ != 0; }
  // How many truncates dropped slots of this builder (copies keep the count).
  std::uint32_t cuts() const { return cuts_; }
  // The number of cuts made before slot `index` took the meaning it has now: filled then, or
  // naming (directly or through other slots) a slot that cut dropped. An index bound to the
  // pool when it had seen n cuts still names what it named while this is at most n.
  std::uint32_t changed_at(std::size_t index) const {
    return index < changed_at_.size() ? changed_at_[index] : 0;
  }
  // Whether slot `index` still holds what from_pool put there, and means what it meant then.
  bool holds_as_read(std::size_t index) const {
    return index < lineage_slots_ && changed_at(index) == 0;
  }
  // Whether the add_* chain for the texts slot `index` resolves to answers `index` itself: the
  // slot is the first with its key and every slot it names is such a slot. Known for the slots
  // of from_pool while they hold as read; false for any other.
  bool answers_itself(std::uint16_t index) const {
    const std::vector<std::uint8_t>& answers = keys().answers_itself;  // registers the pool
    return holds_as_read(index) && index < answers.size() && answers[index] == kYes;
  }

  // Same slots and the same key-to-slot answers.
  friend bool operator==(const ConstantPoolBuilder& a, const ConstantPoolBuilder& b);

 private:
  // A builder of these slots, with no keys and no lineage.
  explicit ConstantPoolBuilder(raw::ConstantPool slots);

  // One key of the index: where its content lives and its cached 32-bit hash. A `ref` below
  // kExtraKey is a slot whose own entry is the key (and its answer); from kExtraKey on it
  // names a normalised key of from_pool in Keys::extra.
  struct Bucket {
    std::uint32_t hash = 0;
    std::uint32_t ref = kEmpty;
  };
  struct ExtraKey {
    raw::StoredSlot key;  // a referencing entry, so never a Utf8
    std::uint16_t answer = 0;
  };
  static constexpr std::uint32_t kEmpty = 0xFFFFFFFFu;
  static constexpr std::uint32_t kExtraKey = 0x10000u;
  // Whether a slot answers its own texts, as mark_answers_itself finds it.
  enum : std::uint8_t { kUnknown, kOpen, kYes, kNo };

  // The de-duplication index: its buckets, the normalised keys from_pool adds, and which
  // slots answer their own texts.
  struct Keys {
    std::vector<ExtraKey> extra;
    std::vector<Bucket> table;  // open addressing, linear probing; a power of two long
    std::size_t count = 0;
    std::vector<std::uint8_t> answers_itself;  // by slot, for the slots of from_pool: kYes or not
  };
  // The index of a pool from from_pool, registered when first used, so that a model that is
  // only read never hashes its pool; copies share it until one of them adds a key, so that a
  // copy which only finds (lowering an unchanged class) copies nothing.
  struct Index {
    std::once_flag built;
    Keys keys;
  };
  // The index, registered first if it is not yet (out of line, once).
  const Keys& keys() const {
    if (const Keys* ready = ready_.load(std::memory_order_acquire)) return *ready;
    return register_keys();
  }
  const Keys& register_keys() const;
  // The index, no longer shared, for writing.
  Keys& own_keys();

  // A key looked up: its kind (the variant index plus one) and a Utf8's bytes or another
  // kind's packed fields, so that equal entries are equal keys wherever their values lie.
  struct Key {
    std::uint8_t kind = 0;
    std::uint64_t packed = 0;
    std::span<const std::uint8_t> bytes;

    bool is_utf8() const { return kind == 1 + raw::StoredSlot::variant_index_of<raw::cp::Utf8>(); }
    std::uint32_t hash() const;
  };
  static Key key_for(const raw::ConstantPoolEntry& entry);
  // The key that a bucket's ref names.
  Key key_of(const Keys& k, std::uint32_t ref) const;
  static std::uint16_t answer_of(const Keys& k, std::uint32_t ref);
  // The bucket holding an equal key, or the empty bucket where it would go.
  std::size_t probe(const Keys& k, const Key& key, std::uint32_t hash) const;
  static void insert_new(Keys& k, std::size_t bucket, std::uint32_t hash, std::uint32_t ref);
  // Grows the table so that `count` keys keep it at most half full.
  static void reserve_keys(Keys& k, std::size_t count);
  static void rehash(Keys& k, std::size_t bucket_count);
  std::optional<std::uint16_t> find_utf8_bytes(std::span<const std::uint8_t> bytes) const;
  // Whether slot `index` is a Utf8 of the text's modified UTF-8.
  bool utf8_holds(std::uint16_t index, std::string_view text) const;
  std::optional<std::uint16_t> find_member(std::uint8_t which, std::string_view owner,
                                           std::string_view name,
                                           std::string_view descriptor) const;
  Result<std::uint16_t> add_member(std::uint8_t which, std::string_view owner,
                                   std::string_view name, std::string_view descriptor);
  Result<const raw::StoredSlot*> slot_entry(std::uint16_t index) const;
  // "constant-pool entry {index} is not {what}".
  static Failure not_a(std::uint16_t index, std::string_view what);
  // The entry at `index` if it is a `Kind`, else not_a(index, what).
  template <class Kind>
  Result<Kind> entry_as(std::uint16_t index, std::string_view what) const {
    QV_TRY(slot_entry(index));
    std::optional<Kind> typed = slots_.get<Kind>(index);
    if (!typed) return not_a(index, what);
    return *typed;
  }
  // Registers the keys of slots_ into `k` as from_pool describes.
  void build_keys(Keys& k) const;
  // Fills k.answers_itself from the first slot answering each slot's own key.
  void mark_answers_itself(Keys& k, std::span<const std::uint16_t> canonical) const;
  // Whether every entry names only entries of a lower naming level (so no chain comes back).
  bool names_descend() const;
  // Slot `at`'s answer once the slots it names are decided, looking at most `depth` levels
  // down (kUnknown when that is not enough); records what it decides in `state`.
  std::uint8_t decide_answer(std::vector<std::uint8_t>& state,
                             std::span<const std::uint16_t> canonical, std::uint16_t at,
                             int depth) const;
  // After a truncate dropped slots of `count` on, marks the slots left that name one of them,
  // directly or through each other, as changed by this cut.
  void mark_changed_by_cut(std::size_t count);

  raw::ConstantPool slots_;
  std::shared_ptr<Index> index_;                     // null: no keys
  mutable std::atomic<const Keys*> ready_{nullptr};  // index_->keys once registered
  std::uint64_t lineage_ = 0;
  std::size_t lineage_slots_ = 0;
  std::uint32_t cuts_ = 0;
  // changed_at by slot; empty (all 0) until the first cut.
  std::vector<std::uint32_t> changed_at_;
};

template <class Text>
auto ConstantPoolBuilder::class_name_with(std::uint16_t index, Text&& text) const
    -> decltype(text(index)) {
  const raw::cp::Class cls = QV_TRY(entry_as<raw::cp::Class>(index, "Class"));
  return text(cls.name_index);
}

template <class Text>
auto ConstantPoolBuilder::name_and_type_with(std::uint16_t index, Text&& text) const
    -> Result<NameAndTypeOf<ResolvedText<Text>>> {
  const raw::cp::NameAndType nat = QV_TRY(entry_as<raw::cp::NameAndType>(index, "NameAndType"));
  auto name = QV_TRY(text(nat.name_index));
  auto descriptor = QV_TRY(text(nat.descriptor_index));
  return NameAndTypeOf<ResolvedText<Text>>{std::move(name), std::move(descriptor)};
}

template <class Kind, class Text>
auto ConstantPoolBuilder::member_with(std::uint16_t index, Text&& text) const
    -> Result<MemberOf<ResolvedText<Text>>> {
  constexpr std::string_view what = std::is_same_v<Kind, raw::cp::Fieldref> ? "FieldRef"
                                    : std::is_same_v<Kind, raw::cp::Methodref>
                                        ? "MethodRef"
                                        : "InterfaceMethodRef";
  const Kind ref = QV_TRY(entry_as<Kind>(index, what));
  // The owner before the NameAndType.
  auto owner = QV_TRY(class_name_with(ref.class_index, text));
  auto nat = QV_TRY(name_and_type_with(ref.name_and_type_index, text));
  return MemberOf<ResolvedText<Text>>{std::move(owner), std::move(nat.name),
                                      std::move(nat.descriptor),
                                      std::is_same_v<Kind, raw::cp::InterfaceMethodref>};
}

template <class Text>
auto ConstantPoolBuilder::any_method_with(std::uint16_t index, Text&& text) const
    -> Result<MemberOf<ResolvedText<Text>>> {
  const raw::StoredSlot* entry = QV_TRY(slot_entry(index));
  if (entry->holds<raw::cp::Methodref>()) {
    return member_with<raw::cp::Methodref>(index, text);
  }
  if (entry->holds<raw::cp::InterfaceMethodref>()) {
    return member_with<raw::cp::InterfaceMethodref>(index, text);
  }
  return not_a(index, "MethodRef or InterfaceMethodRef");
}

}  // namespace quorvane::engine::model
