/*
 * Builds a class-file constant pool that deduplicates entries. Each add_* call encodes its texts
 * and looks the entry's key up in an open-addressing hash table. It returns the slot that already
 * holds an equal entry, and appends a new slot (two for a double-slot entry) only when none does.
 * The key table lives in a shared Index that is built lazily, once, under call_once; copies share
 * it until one of them writes, and then own_keys gives the writer a private copy. For a pool read
 * from bytes, build_keys also decides which slots answer their own key, so read-back and hinted
 * adds can reuse an original slot. truncate drops slots and the keys they answered, stamping every
 * kept slot whose references reach a dropped one; find_* only looks up, and resolve_* decodes
 * entries back to text.
 */
#include "engine/model/constant_pool_builder.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <mutex>
#include <utility>

#include "engine/base/limits.hpp"
#include "engine/base/modified_utf8.hpp"
#include "engine/model/error.hpp"
#include "engine/model/pool_key.hpp"

namespace quorvane::engine::model {

namespace {

using raw::ConstantPoolEntry;
namespace cp = raw::cp;

// Smallest key table; reserve_keys never goes below this, and every size is a power of two, so
// probing can mask instead of divide.
constexpr std::size_t kMinBuckets = 16;

// How many levels of entries each kind names as compilers write them, by variant index: a text
// or number none, a Class or a NameAndType texts, a member a Class and a NameAndType, a handle a
// member. A pool whose every reference names a lower level holds no cycle.
constexpr auto kNamingLevel = [] {
  // Kinds not set below, Utf8 and the numbers among them, stay at level 0.
  std::array<std::uint8_t, raw::kPoolKindCount> level{};
  // Gives every listed entry type the same level, stored at the type's position in the slot
  // variant.
  const auto set = [&level]<class... Entry>(std::uint8_t value) {
    ((level[raw::StoredSlot::variant_index_of<Entry>()] = value), ...);
  };
  set.template
  operator()<cp::Class, cp::String, cp::NameAndType, cp::MethodType, cp::Module, cp::Package>(1);
  set.template operator()<cp::Fieldref, cp::Methodref, cp::InterfaceMethodref, cp::Dynamic,
                          cp::InvokeDynamic>(2);
  set.template operator()<cp::MethodHandle>(3);
  return level;
}();

// Which member reference a chain ends in.
enum Member : std::uint8_t { kField, kMethod, kInterfaceMethod };

// Any value of which other than kField or kMethod gives an InterfaceMethodref.
ConstantPoolEntry member_entry(std::uint8_t which, std::uint16_t class_index,
                               std::uint16_t nat_index) {
  switch (which) {
    case kField:
      return cp::Fieldref{class_index, nat_index};
    case kMethod:
      return cp::Methodref{class_index, nat_index};
    default:
      return cp::InterfaceMethodref{class_index, nat_index};
  }
}

// A text's modified UTF-8. Names and descriptors are nearly always ASCII without NUL, whose
// encoding is the text itself: those are viewed in place, the rest encoded.
class ModifiedUtf8 {
 public:
  // When the text is plain, bytes_ views the caller's text, so this object must not outlive it;
  // otherwise bytes_ points into encoded_.
  explicit ModifiedUtf8(std::string_view text) {
    // Modified UTF-8 writes NUL as two bytes, so a NUL rules out the in-place view just as a
    // non-ASCII byte does.
    const bool plain = std::ranges::all_of(
        text, [](char c) { return c != 0 && static_cast<unsigned char>(c) < 0x80; });
    if (plain) {
      bytes_ = {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
    } else {
      encoded_ = encode_modified_utf8(text);
      bytes_ = encoded_;
    }
  }
  // Copying is deleted because bytes_ may point into this object's own encoded_, which a copy
  // would keep viewing.
  ModifiedUtf8(const ModifiedUtf8&) = delete;
  ModifiedUtf8& operator=(const ModifiedUtf8&) = delete;

  std::span<const std::uint8_t> bytes() const { return bytes_; }

 private:
  ByteVector encoded_;
  std::span<const std::uint8_t> bytes_;
};

// The pool of a new builder: slot 0 alone (one allocation; models are moved often).
raw::ConstantPool one_empty_slot() {
  // Index 0 never holds an entry, so a builder starts with that slot alone and its first entry
  // lands at 1.
  return raw::ConstantPool(std::vector<raw::StoredSlot>(1), {}, {});
}

}  // namespace

// A builder made here has no index_, so every lookup misses until the first add creates a private
// table.
ConstantPoolBuilder::ConstantPoolBuilder() : slots_(one_empty_slot()) {}

ConstantPoolBuilder::ConstantPoolBuilder(raw::ConstantPool slots) : slots_(std::move(slots)) {}

// The copy shares index_ and so the key table, and ready_ keeps pointing at those shared keys;
// whichever side writes first goes through own_keys, which copies them.
ConstantPoolBuilder::ConstantPoolBuilder(const ConstantPoolBuilder& other)
    : slots_(other.slots_),
      index_(other.index_),
      ready_(other.ready_.load(std::memory_order_acquire)),
      lineage_(other.lineage_),
      lineage_slots_(other.lineage_slots_),
      cuts_(other.cuts_),
      changed_at_(other.changed_at_) {}

// The source gives up its keys pointer and is reset to a one-slot builder with no lineage, cuts or
// stamps, so it stays usable.
ConstantPoolBuilder::ConstantPoolBuilder(ConstantPoolBuilder&& other) noexcept
    : slots_(std::move(other.slots_)),
      index_(std::move(other.index_)),
      ready_(other.ready_.exchange(nullptr, std::memory_order_acq_rel)),
      lineage_(other.lineage_),
      lineage_slots_(other.lineage_slots_),
      cuts_(other.cuts_),
      changed_at_(std::move(other.changed_at_)) {
  other.slots_ = one_empty_slot();
  other.lineage_ = 0;
  other.lineage_slots_ = 0;
  other.cuts_ = 0;
  other.changed_at_.clear();
}

// Copy then move, so the resetting and pointer handling live only in the move assignment.
ConstantPoolBuilder& ConstantPoolBuilder::operator=(const ConstantPoolBuilder& other) {
  if (this != &other) *this = ConstantPoolBuilder(other);
  return *this;
}

ConstantPoolBuilder& ConstantPoolBuilder::operator=(ConstantPoolBuilder&& other) noexcept {
  if (this == &other) return *this;
  slots_ = std::move(other.slots_);
  index_ = std::move(other.index_);
  // Takes the source's keys pointer and clears it there, so the source never reads keys held by
  // this builder's index.
  ready_.store(other.ready_.exchange(nullptr, std::memory_order_acq_rel),
               std::memory_order_release);
  lineage_ = other.lineage_;
  lineage_slots_ = other.lineage_slots_;
  cuts_ = other.cuts_;
  changed_at_ = std::move(other.changed_at_);
  other.slots_ = one_empty_slot();
  other.lineage_ = 0;
  other.lineage_slots_ = 0;
  other.cuts_ = 0;
  other.changed_at_.clear();
  return *this;
}

// The span and vector forms wrap the slots into a raw pool and share the overload below.
ConstantPoolBuilder ConstantPoolBuilder::from_pool(std::span<const PoolSlot> slots) {
  return from_pool(raw::ConstantPool(raw::PoolSlots(slots.begin(), slots.end())));
}

ConstantPoolBuilder ConstantPoolBuilder::from_pool(const std::vector<PoolSlot>& slots) {
  return from_pool(raw::ConstantPool(slots));
}

ConstantPoolBuilder ConstantPoolBuilder::from_pool(raw::ConstantPool pool) {
  // An empty pool lacks even slot 0, so a default builder is returned instead.
  if (pool.empty()) return ConstantPoolBuilder();
  // A pool as read keeps offering its bytes to the writer until the builder adds or truncates
  // (either withdraws the offer), so an unchanged class writes its pool as one copy.
  ConstantPoolBuilder b(std::move(pool));
  // The keys are registered on first use: a model that is only read never hashes its pool.
  b.index_ = std::make_shared<Index>();
  // The counter starts at 1, so lineage 0 marks a builder not read from a pool and never matches
  // in add_utf8_read_from.
  static std::atomic<std::uint64_t> next_lineage{1};
  b.lineage_ = next_lineage.fetch_add(1, std::memory_order_relaxed);
  // Every slot read counts as belonging to this lineage; truncate can only lower this count.
  b.lineage_slots_ = b.slots_.size();
  return b;
}

// Registers each slot's key in pool order, decides which slots answer themselves, and, when
// duplicates exist, adds extra keys. With those keys, a lookup of an entry built from canonical
// references lands on a slot already written.
void ConstantPoolBuilder::build_keys(Keys& k) const {
  // Only u16 indexes can answer a key; a longer hand-made pool keeps its tail unregistered.
  const std::size_t n = slots_.size();
  // Refs at or above kExtraKey stand for extra keys, so only slots below that can be registered by
  // index.
  const std::size_t indexed = n < kExtraKey ? n : kExtraKey;
  // Sizing once for every slot avoids rehashing inside the loop.
  reserve_keys(k, indexed);

  // First occurrence wins; canonical[i] is the slot that answers slot i's own key.
  std::vector<std::uint16_t> canonical(indexed, 0);
  bool duplicates = false;
  const std::vector<raw::StoredSlot>& stored = slots_.stored();
  for (std::size_t i = 1; i < indexed; ++i) {
    // Empty slots have no key and keep canonical 0.
    if (stored[i].empty()) continue;
    const Key key = key_of(k, static_cast<std::uint32_t>(i));
    const std::uint32_t hash = key.hash();
    const std::size_t at = probe(k, key, hash);
    // An empty bucket means no earlier slot had this key; otherwise this slot is a duplicate and
    // answers through the earlier one.
    if (k.table[at].ref == kEmpty) {
      insert_new(k, at, hash, static_cast<std::uint32_t>(i));
      canonical[i] = static_cast<std::uint16_t>(i);
    } else {
      canonical[i] = answer_of(k, k.table[at].ref);
      duplicates = true;
    }
  }

  // Without duplicates every slot is the first with its key, and every reference is canonical.
  if (!duplicates && names_descend()) {
    // names_descend also rules out references to empty or missing slots and any cycle. With no
    // duplicates, those are the only ways a slot could fail to answer itself, so the full decision
    // below is skipped.
    k.answers_itself.assign(indexed, kUnknown);
    for (std::size_t i = 1; i < indexed; ++i) {
      if (!stored[i].empty()) k.answers_itself[i] = kYes;
    }
    return;
  }
  mark_answers_itself(k, canonical);
  // Without duplicates no reference changes when made canonical, so no extra key is needed.
  if (!duplicates) return;

  // Referencing entries also answer their key with each reference made canonical (one level).
  auto to_canonical = [&](std::uint16_t r) -> std::uint16_t {
    // Empty slots and refs past indexed have canonical 0 or none, and are left as they stand.
    return r < indexed && canonical[r] != 0 ? canonical[r] : r;
  };
  for (std::size_t i = 1; i < indexed; ++i) {
    if (stored[i].empty() || stored[i].holds<cp::Utf8>()) continue;  // a Utf8 names no slot
    bool differs = false;
    // Example: slots 1 and 2 both hold Utf8 "A" (canonical[2] is 1) and slot 3 holds Class{2}.
    // Slot 3 normalises to Class{1}, which becomes an extra key answering 3, so add_class("A")
    // gets 1 for the text and then 3 for the class.
    const raw::StoredSlot normalised = map_stored_references(stored[i], [&](std::uint16_t r) {
      differs |= to_canonical(r) != r;
      return to_canonical(r);
    });
    if (!differs) continue;
    const Key key{normalised.kind, normalised.word, {}};
    const std::uint32_t hash = key.hash();
    // Each extra key may grow the table, so space is reserved per insert to keep it at most half
    // full.
    reserve_keys(k, k.count + 1);
    const std::size_t at = probe(k, key, hash);
    // A slot already holding the normalised contents keeps that key; the first registration wins
    // here too.
    if (k.table[at].ref != kEmpty) continue;
    k.extra.push_back(ExtraKey{normalised, static_cast<std::uint16_t>(i)});
    // An extra key's ref is kExtraKey plus its position in extra, which is how key_of and
    // answer_of tell it from a slot index.
    insert_new(k, at, hash, kExtraKey + static_cast<std::uint32_t>(k.extra.size() - 1));
  }
}

// True when each slot below kExtraKey names only in-range, non-empty slots of strictly lower
// kNamingLevel. Every reference then lowers the level, so no chain of references can return to its
// start.
bool ConstantPoolBuilder::names_descend() const {
  const std::vector<raw::StoredSlot>& stored = slots_.stored();
  const std::size_t n = std::min<std::size_t>(stored.size(), kExtraKey);
  for (std::size_t i = 1; i < n; ++i) {
    if (stored[i].empty()) continue;
    const std::uint8_t level = kNamingLevel[stored[i].variant_index()];
    bool below = true;
    (void)map_stored_references(stored[i], [&](std::uint16_t r) {
      below =
          below && r < n && !stored[r].empty() && kNamingLevel[stored[r].variant_index()] < level;
      return r;
    });
    if (!below) return false;
  }
  return true;
}

// Decides by recursion, at most depth levels down, whether slot at answers itself, memoising the
// result in state. kUnknown comes back when the bound is hit below, leaving the slot for the cycle
// walk.
std::uint8_t ConstantPoolBuilder::decide_answer(std::vector<std::uint8_t>& state,
                                                std::span<const std::uint16_t> canonical,
                                                std::uint16_t at, int depth) const {
  // Memoised answers return at once; at depth 0 the slot stays undecided and nothing is stored.
  if (state[at] != kUnknown) return state[at];
  if (depth == 0) return kUnknown;
  const std::vector<raw::StoredSlot>& stored = slots_.stored();
  // Being first with its key is required, and every reference must then answer itself as well.
  bool yes = canonical[at] == at;
  bool pending = false;
  (void)map_stored_references(stored[at], [&](std::uint16_t r) {
    std::uint8_t named = kNo;
    // A reference that is out of range or names an empty slot counts as no.
    if (r < state.size() && !stored[r].empty()) {
      named = state[r] != kUnknown ? state[r] : decide_answer(state, canonical, r, depth - 1);
    }
    yes = yes && named != kNo;
    pending = pending || named != kYes;
    return r;
  });
  // A no outweighs undecided references. For example, one kNo and one kUnknown give kNo, while
  // kYes and kUnknown give kUnknown.
  const std::uint8_t answer = !yes ? kNo : pending ? kUnknown : kYes;
  state[at] = answer;
  return answer;
}

void ConstantPoolBuilder::mark_answers_itself(Keys& k,
                                              std::span<const std::uint16_t> canonical) const {
  // A slot answers itself when it is the first with its key and names only such slots, and no
  // chain of references from it comes back to it (a cycle a crafted pool may hold).
  const std::vector<raw::StoredSlot>& stored = slots_.stored();
  // The decisions are written straight into k.answers_itself, one state per registered slot.
  std::vector<std::uint8_t>& state = k.answers_itself;
  state.assign(canonical.size(), kUnknown);
  // A pool as compilers write it names kinds a few levels deep (a handle a member, a member a
  // class, a class a text), which a bounded descent decides. A slot left undecided (a "no"
  // decides at once) is deeper or in a cycle: the walk below settles those.
  constexpr int kDepth = 4;
  // Texts and numbers, most of a pool, name nothing.
  for (std::size_t i = 1; i < canonical.size(); ++i) {
    // Leaf kinds decide at once: yes exactly when the slot is first with its key.
    if (!stored[i].empty() && kPackedReferences[stored[i].variant_index()].count == 0) {
      state[i] = canonical[i] == i ? kYes : kNo;
    }
  }
  bool undecided = false;
  for (std::size_t i = 1; i < canonical.size(); ++i) {
    if (stored[i].empty() || state[i] != kUnknown) continue;
    // Any slot still kUnknown after the bounded descent sends the pool to the full walk below.
    undecided |= decide_answer(state, canonical, static_cast<std::uint16_t>(i), kDepth) == kUnknown;
  }
  if (!undecided) return;

  // Depth first, a slot met again while open is a cycle.
  const auto references = [&](std::uint16_t at, auto&& f) {
    (void)map_stored_references(stored[at], [&](std::uint16_t r) {
      f(r);
      return r;
    });
  };
  std::vector<std::pair<std::uint16_t, bool>> stack;  // slot, references pushed
  for (std::size_t root = 1; root < canonical.size(); ++root) {
    if (state[root] != kUnknown || stored[root].empty()) continue;
    stack.push_back({static_cast<std::uint16_t>(root), false});
    while (!stack.empty()) {
      // Each stack entry is met twice: first it is opened and its undecided references are pushed,
      // then, once those are done, it is decided.
      auto& [slot, expanded] = stack.back();
      const std::uint16_t at = slot;
      if (!expanded) {
        if (state[at] != kUnknown) {  // named twice before it was reached
          stack.pop_back();
          continue;
        }
        expanded = true;
        // kOpen is neither kUnknown nor kYes, so an open slot is not pushed again. A slot that
        // names it while it is open decides no, so a slot that reaches itself through its
        // references ends no.
        state[at] = kOpen;
        references(at, [&](std::uint16_t r) {
          if (r < state.size() && state[r] == kUnknown && !stored[r].empty()) {
            stack.push_back({r, false});
          }
        });
        continue;
      }
      // Post-order: each reference is now decided, or still open, which counts as no.
      bool yes = canonical[at] == at;
      references(at, [&](std::uint16_t r) { yes = yes && r < state.size() && state[r] == kYes; });
      state[at] = yes ? kYes : kNo;
      stack.pop_back();
    }
  }
}

// Without an index_, a static empty Keys answers; its count of 0 makes every lookup miss.
const ConstantPoolBuilder::Keys& ConstantPoolBuilder::register_keys() const {
  static const Keys kNone;
  if (!index_) return kNone;
  // Built once, by whichever holder of the index needs it first; every holder reads the same
  // slots until it writes, and a writer owns its index before it changes a slot.
  std::call_once(index_->built, [this] { build_keys(index_->keys); });
  // Publishes the built keys with release ordering, pairing with the acquire loads of ready_.
  ready_.store(&index_->keys, std::memory_order_release);
  return index_->keys;
}

// Returns keys that only this builder holds. A missing or shared index is replaced by a fresh one
// holding a copy of the current keys.
ConstantPoolBuilder::Keys& ConstantPoolBuilder::own_keys() {
  const Keys& current = keys();
  if (!index_ || index_.use_count() > 1) {
    auto owned = std::make_shared<Index>();
    // Filling through call_once sets the built flag, so register_keys never rebuilds over the
    // copy.
    std::call_once(owned->built, [&] { owned->keys = current; });
    index_ = std::move(owned);
    ready_.store(&index_->keys, std::memory_order_release);
  }
  return index_->keys;
}

std::uint32_t ConstantPoolBuilder::Key::hash() const {
  // Utf8 keys hash their bytes; other keys hash their packed fields together with kind - 1, the
  // entry's variant index.
  return is_utf8() ? utf8_key_hash(bytes) : packed_key_hash(kind - 1u, packed);
}

ConstantPoolBuilder::Key ConstantPoolBuilder::key_for(const ConstantPoolEntry& entry) {
  return std::visit(
      []<class Entry>(const Entry& e) {
        // The key's kind is one more than the entry's variant index; Utf8 keys carry their bytes
        // with a zero word, and other kinds pack their fields into one word.
        constexpr auto kind =
            static_cast<std::uint8_t>(1 + raw::StoredSlot::variant_index_of<Entry>());
        if constexpr (std::is_same_v<Entry, cp::Utf8>) {
          return Key{kind, 0, e.str_bytes};
        } else {
          return Key{kind, raw::pack_fields(e), {}};
        }
      },
      static_cast<const raw::ConstantPoolEntryVariant&>(entry));
}

// Rebuilds the key behind a table ref: an extra key from its normalised copy, and a slot from the
// pool itself.
ConstantPoolBuilder::Key ConstantPoolBuilder::key_of(const Keys& k, std::uint32_t ref) const {
  if (ref >= kExtraKey) {
    const raw::StoredSlot& normalised = k.extra[ref - kExtraKey].key;
    return Key{normalised.kind, normalised.word, {}};
  }
  const raw::StoredSlot& slot = slots_.stored()[ref];
  if (!slot.holds<cp::Utf8>()) return Key{slot.kind, slots_.packed(slot), {}};
  return Key{slot.kind, 0, slots_.utf8_bytes(slot)};
}

std::uint16_t ConstantPoolBuilder::answer_of(const Keys& k, std::uint32_t ref) {
  // A slot ref answers with itself; an extra key answers with the slot whose references were
  // normalised.
  if (ref < kExtraKey) return static_cast<std::uint16_t>(ref);
  return k.extra[ref - kExtraKey].answer;
}

// Linear probing from hash & mask returns either the bucket holding an equal key or the first
// empty bucket, where the key would go. It ends because tables are kept at most half full, and
// callers check count so an empty table is never probed.
std::size_t ConstantPoolBuilder::probe(const Keys& k, const Key& key, std::uint32_t hash) const {
  const std::size_t mask = k.table.size() - 1;
  const bool utf8 = key.is_utf8();
  for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
    const Bucket& b = k.table[i];
    if (b.ref == kEmpty) return i;
    // Comparing stored hashes first avoids rebuilding keys for most colliding buckets.
    if (b.hash != hash) continue;
    const Key other = key_of(k, b.ref);
    if (other.kind != key.kind) continue;
    if (utf8 ? std::ranges::equal(other.bytes, key.bytes) : other.packed == key.packed) return i;
  }
}

void ConstantPoolBuilder::insert_new(Keys& k, std::size_t bucket, std::uint32_t hash,
                                     std::uint32_t ref) {
  k.table[bucket] = Bucket{hash, ref};
  ++k.count;
}

void ConstantPoolBuilder::reserve_keys(Keys& k, std::size_t count) {
  // Example: 100 keys want 200 buckets, rounded up to 256; fewer than 8 keys keep the 16-bucket
  // minimum.
  const std::size_t wanted = std::bit_ceil(count * 2 < kMinBuckets ? kMinBuckets : count * 2);
  if (wanted > k.table.size()) rehash(k, wanted);
}

void ConstantPoolBuilder::rehash(Keys& k, std::size_t bucket_count) {
  // Entries are reinserted by stored hash alone; all refs are already distinct, so no keys are
  // compared.
  std::vector<Bucket> old = std::exchange(k.table, std::vector<Bucket>(bucket_count));
  const std::size_t mask = bucket_count - 1;
  for (const Bucket& b : old) {
    if (b.ref == kEmpty) continue;
    std::size_t i = b.hash & mask;
    while (k.table[i].ref != kEmpty) i = (i + 1) & mask;
    k.table[i] = b;
  }
}

Result<std::uint16_t> ConstantPoolBuilder::add_entry(raw::ConstantPoolEntry entry) {
  const Key key = key_for(entry);
  const std::uint32_t hash = key.hash();
  // Looking up in the current keys before owning them means a hit on a shared index copies
  // nothing.
  const Keys& current = keys();
  if (current.count != 0) {
    const std::size_t at = probe(current, key, hash);
    if (current.table[at].ref != kEmpty) return answer_of(current, current.table[at].ref);
  }

  // The new entry's index is the current size; a double-slot entry also takes n + 1, which stays
  // empty.
  const std::size_t n = slots_.size();
  const bool two_slots = entry.takes_two_slots();
  if (two_slots && n + 2 > kMaxConstantPoolCount)
    return invalid_model("constant pool cannot fit another double-slot entry");
  if (!two_slots && n + 1 > kMaxConstantPoolCount) {
    return invalid_model("constant pool cannot fit another single-slot entry");
  }
  Keys& k = own_keys();
  reserve_keys(k, k.count + 1);
  // Probed again: own_keys may have swapped in a copy and reserve_keys may have rehashed, so the
  // first bucket no longer applies.
  const std::size_t at = probe(k, key, hash);
  slots_.push_back(std::move(entry));
  if (two_slots) slots_.push_back(std::nullopt);
  // Once any cut has happened, new slots are stamped with the current cut number, keeping
  // changed_at_ as long as the pool.
  if (cuts_ != 0) changed_at_.resize(slots_.size(), cuts_);
  insert_new(k, at, hash, static_cast<std::uint32_t>(n));
  return static_cast<std::uint16_t>(n);
}

Result<std::uint16_t> ConstantPoolBuilder::add_utf8(std::string_view text) {
  // The limit is checked on the encoded bytes, whose length can differ from the text's when NUL or
  // non-ASCII characters are encoded.
  const ModifiedUtf8 utf8(text);
  if (utf8.bytes().size() > kMaxUtf8Bytes) {
    return invalid_model(fmt::format("UTF-8 payload exceeds {} bytes", kMaxUtf8Bytes));
  }
  // A hit returns before the bytes are copied into a new entry.
  if (auto found = find_utf8_bytes(utf8.bytes())) return *found;
  return add_entry(cp::Utf8{SmallBytes(utf8.bytes())});
}

Result<std::uint16_t> ConstantPoolBuilder::add_utf8_read_from(std::string_view text,
                                                              std::uint64_t lineage,
                                                              std::uint16_t slot) {
  // A text read from slot of a pool with this lineage is reused without encoding or hashing when
  // that slot answers itself.
  if (lineage != 0 && lineage == lineage_ && answers_itself(slot)) return slot;
  return add_utf8(text);
}

Result<std::uint16_t> ConstantPoolBuilder::add_class(std::string_view name) {
  // The name's Utf8 is added first, so a new Class lands after it.
  const std::uint16_t utf8 = QV_TRY(add_utf8(name));
  return add_entry(cp::Class{utf8});
}

bool ConstantPoolBuilder::utf8_holds(std::uint16_t index, std::string_view text) const {
  const std::optional<std::span<const std::uint8_t>> bytes = slots_.utf8(index);
  // False when index holds no Utf8; otherwise the slot's bytes are compared with the text encoded
  // as modified UTF-8.
  return bytes && std::ranges::equal(*bytes, ModifiedUtf8(text).bytes());
}

Result<std::uint16_t> ConstantPoolBuilder::add_utf8_hinted(std::string_view text,
                                                           std::uint16_t hint) {
  // The hint is kept only if it answers itself and holds exactly this text; otherwise the usual
  // lookup or add runs.
  if (hint != 0 && answers_itself(hint) && utf8_holds(hint, text)) return hint;
  return add_utf8(text);
}

Result<std::uint16_t> ConstantPoolBuilder::add_class_hinted(std::string_view name,
                                                            std::uint16_t hint) {
  // A Class that answers itself names a Utf8 that does too.
  if (hint != 0 && answers_itself(hint)) {
    const std::optional<cp::Class> cls = slots_.get<cp::Class>(hint);
    if (cls && utf8_holds(cls->name_index, name)) return hint;
  }
  return add_class(name);
}

Result<std::uint16_t> ConstantPoolBuilder::add_string(std::string_view text) {
  const std::uint16_t utf8 = QV_TRY(add_utf8(text));
  return add_entry(cp::String{utf8});
}

Result<std::uint16_t> ConstantPoolBuilder::add_method_type(std::string_view descriptor) {
  const std::uint16_t utf8 = QV_TRY(add_utf8(descriptor));
  return add_entry(cp::MethodType{utf8});
}

Result<std::uint16_t> ConstantPoolBuilder::add_name_and_type(std::string_view name,
                                                             std::string_view descriptor) {
  const std::uint16_t name_index = QV_TRY(add_utf8(name));
  const std::uint16_t descriptor_index = QV_TRY(add_utf8(descriptor));
  return add_entry(cp::NameAndType{name_index, descriptor_index});
}

Result<std::uint16_t> ConstantPoolBuilder::add_member(std::uint8_t which, std::string_view owner,
                                                      std::string_view name,
                                                      std::string_view descriptor) {
  const std::uint16_t class_index = QV_TRY(add_class(owner));
  const std::uint16_t nat_index = QV_TRY(add_name_and_type(name, descriptor));
  return add_entry(member_entry(which, class_index, nat_index));
}

Result<std::uint16_t> ConstantPoolBuilder::add_field_ref(std::string_view owner,
                                                         std::string_view name,
                                                         std::string_view descriptor) {
  return add_member(kField, owner, name, descriptor);
}

Result<std::uint16_t> ConstantPoolBuilder::add_method_ref(std::string_view owner,
                                                          std::string_view name,
                                                          std::string_view descriptor) {
  return add_member(kMethod, owner, name, descriptor);
}

Result<std::uint16_t> ConstantPoolBuilder::add_interface_method_ref(std::string_view owner,
                                                                    std::string_view name,
                                                                    std::string_view descriptor) {
  return add_member(kInterfaceMethod, owner, name, descriptor);
}

Result<std::uint16_t> ConstantPoolBuilder::add_dynamic(std::uint16_t bootstrap_method_attr_index,
                                                       std::string_view name,
                                                       std::string_view descriptor) {
  // The bootstrap index is stored as given and is not checked against anything here.
  const std::uint16_t nat_index = QV_TRY(add_name_and_type(name, descriptor));
  return add_entry(cp::Dynamic{bootstrap_method_attr_index, nat_index});
}

Result<std::uint16_t> ConstantPoolBuilder::add_invoke_dynamic(
    std::uint16_t bootstrap_method_attr_index, std::string_view name, std::string_view descriptor) {
  const std::uint16_t nat_index = QV_TRY(add_name_and_type(name, descriptor));
  return add_entry(cp::InvokeDynamic{bootstrap_method_attr_index, nat_index});
}

std::optional<std::uint16_t> ConstantPoolBuilder::find_entry(
    const raw::ConstantPoolEntry& entry) const {
  const Keys& k = keys();
  // A zero count means there is no table to probe; a hit on an extra key resolves to its slot.
  if (k.count == 0) return std::nullopt;
  const Key key = key_for(entry);
  const Bucket& b = k.table[probe(k, key, key.hash())];
  if (b.ref == kEmpty) return std::nullopt;
  return answer_of(k, b.ref);
}

std::optional<std::uint16_t> ConstantPoolBuilder::find_utf8_bytes(
    std::span<const std::uint8_t> bytes) const {
  const Keys& k = keys();
  if (k.count == 0) return std::nullopt;
  const Key key{static_cast<std::uint8_t>(1 + raw::StoredSlot::variant_index_of<cp::Utf8>()), 0,
                bytes};
  // utf8_key_hash is the hash Key::hash gives a Utf8 key, so this lookup meets keys registered
  // from slots.
  const Bucket& b = k.table[probe(k, key, utf8_key_hash(bytes))];
  if (b.ref == kEmpty) return std::nullopt;
  return answer_of(k, b.ref);
}

std::optional<std::uint16_t> ConstantPoolBuilder::find_utf8(std::string_view text) const {
  return find_utf8_bytes(ModifiedUtf8(text).bytes());
}

std::optional<std::uint16_t> ConstantPoolBuilder::find_class(std::string_view name) const {
  // Each find_* stops at the first missing part: an entry cannot exist if a text it would name is
  // absent.
  const auto utf8 = find_utf8(name);
  if (!utf8) return std::nullopt;
  return find_entry(cp::Class{*utf8});
}

std::optional<std::uint16_t> ConstantPoolBuilder::find_string(std::string_view text) const {
  const auto utf8 = find_utf8(text);
  if (!utf8) return std::nullopt;
  return find_entry(cp::String{*utf8});
}

std::optional<std::uint16_t> ConstantPoolBuilder::find_method_type(
    std::string_view descriptor) const {
  const auto utf8 = find_utf8(descriptor);
  if (!utf8) return std::nullopt;
  return find_entry(cp::MethodType{*utf8});
}

std::optional<std::uint16_t> ConstantPoolBuilder::find_name_and_type(
    std::string_view name, std::string_view descriptor) const {
  const auto name_index = find_utf8(name);
  if (!name_index) return std::nullopt;
  const auto descriptor_index = find_utf8(descriptor);
  if (!descriptor_index) return std::nullopt;
  return find_entry(cp::NameAndType{*name_index, *descriptor_index});
}

std::optional<std::uint16_t> ConstantPoolBuilder::find_member(std::uint8_t which,
                                                              std::string_view owner,
                                                              std::string_view name,
                                                              std::string_view descriptor) const {
  // Class first, then NameAndType, following add_member but never adding.
  const auto class_index = find_class(owner);
  if (!class_index) return std::nullopt;
  const auto nat_index = find_name_and_type(name, descriptor);
  if (!nat_index) return std::nullopt;
  return find_entry(member_entry(which, *class_index, *nat_index));
}

std::optional<std::uint16_t> ConstantPoolBuilder::find_field_ref(
    std::string_view owner, std::string_view name, std::string_view descriptor) const {
  return find_member(kField, owner, name, descriptor);
}

std::optional<std::uint16_t> ConstantPoolBuilder::find_method_ref(
    std::string_view owner, std::string_view name, std::string_view descriptor) const {
  return find_member(kMethod, owner, name, descriptor);
}

std::optional<std::uint16_t> ConstantPoolBuilder::find_interface_method_ref(
    std::string_view owner, std::string_view name, std::string_view descriptor) const {
  return find_member(kInterfaceMethod, owner, name, descriptor);
}

namespace {

// A Dynamic or InvokeDynamic entry: its NameAndType, then the entry.
template <class Entry>
std::optional<std::uint16_t> find_with_bootstrap(const ConstantPoolBuilder& pool,
                                                 std::uint16_t bootstrap_method_attr_index,
                                                 std::string_view name,
                                                 std::string_view descriptor) {
  const auto nat_index = pool.find_name_and_type(name, descriptor);
  if (!nat_index) return std::nullopt;
  return pool.find_entry(Entry{bootstrap_method_attr_index, *nat_index});
}

}  // namespace

std::optional<std::uint16_t> ConstantPoolBuilder::find_invoke_dynamic(
    std::uint16_t bootstrap_method_attr_index, std::string_view name,
    std::string_view descriptor) const {
  return find_with_bootstrap<cp::InvokeDynamic>(*this, bootstrap_method_attr_index, name,
                                                descriptor);
}

std::optional<std::uint16_t> ConstantPoolBuilder::find_dynamic(
    std::uint16_t bootstrap_method_attr_index, std::string_view name,
    std::string_view descriptor) const {
  return find_with_bootstrap<cp::Dynamic>(*this, bootstrap_method_attr_index, name, descriptor);
}

Result<const raw::StoredSlot*> ConstantPoolBuilder::slot_entry(std::uint16_t index) const {
  // Index 0, and any index slots_.slot returns null for, give InvalidConstantPoolSlot carrying the
  // index.
  const raw::StoredSlot* slot = index == 0 ? nullptr : slots_.slot(index);
  if (slot == nullptr) return fail_numeric(EngineErrorKind::InvalidConstantPoolSlot, 0, index);
  return slot;
}

Failure ConstantPoolBuilder::not_a(std::uint16_t index, std::string_view what) {
  return invalid_model(fmt::format("constant-pool entry {} is not {}", index, what));
}

Result<std::span<const std::uint8_t>> ConstantPoolBuilder::utf8_bytes(std::uint16_t index) const {
  const raw::StoredSlot* slot = QV_TRY(slot_entry(index));
  if (!slot->holds<cp::Utf8>()) return not_a(index, "Utf8");
  // These are the raw modified UTF-8 bytes; resolve_utf8 decodes them.
  return slots_.utf8_bytes(*slot);
}

Result<std::string> ConstantPoolBuilder::resolve_utf8(std::uint16_t index) const {
  return decode_modified_utf8_generalized(QV_TRY(utf8_bytes(index)));
}

namespace {

// Texts as decoded strings, for the resolve_* family.
auto decoded(const ConstantPoolBuilder& pool) {
  // The lambda keeps a reference to pool, so it must only be called while pool lives; each call
  // decodes one Utf8.
  return [&pool](std::uint16_t index) { return pool.resolve_utf8(index); };
}

MemberRefText member_text(MemberOf<std::string>&& m) {
  return MemberRefText{std::move(m.owner), std::move(m.name), std::move(m.descriptor)};
}

}  // namespace

Result<std::string> ConstantPoolBuilder::resolve_class_name(std::uint16_t index) const {
  return class_name_with(index, decoded(*this));
}

Result<NameAndTypeText> ConstantPoolBuilder::resolve_name_and_type(std::uint16_t index) const {
  NameAndTypeOf<std::string> nat = QV_TRY(name_and_type_with(index, decoded(*this)));
  return NameAndTypeText{std::move(nat.name), std::move(nat.descriptor)};
}

Result<MemberRefText> ConstantPoolBuilder::resolve_field_ref(std::uint16_t index) const {
  return member_text(QV_TRY(member_with<cp::Fieldref>(index, decoded(*this))));
}

Result<MemberRefText> ConstantPoolBuilder::resolve_method_ref(std::uint16_t index) const {
  return member_text(QV_TRY(member_with<cp::Methodref>(index, decoded(*this))));
}

Result<MemberRefText> ConstantPoolBuilder::resolve_interface_method_ref(std::uint16_t index) const {
  return member_text(QV_TRY(member_with<cp::InterfaceMethodref>(index, decoded(*this))));
}

Result<AnyMethodRefText> ConstantPoolBuilder::resolve_any_method_ref(std::uint16_t index) const {
  MemberOf<std::string> m = QV_TRY(any_method_with(index, decoded(*this)));
  return AnyMethodRefText{std::move(m.owner), std::move(m.name), std::move(m.descriptor),
                          m.is_interface};
}

// Cuts the pool to count slots, stamps each kept slot whose references reach a dropped one, and
// rebuilds the key table without keys answered by dropped or newly changed slots. A count at or
// past the size only lowers lineage_slots_.
Result<void> ConstantPoolBuilder::truncate(std::size_t count) {
  // Slot 0 is the empty slot that every index counts from.
  if (count < 1) return invalid_model("constant pool cannot be truncated below 1 slot");
  lineage_slots_ = std::min(lineage_slots_, count);
  if (count >= slots_.size()) return {};
  const bool keyed = !keys().table.empty();
  // changed_at_ is allocated at the first cut, with 0 meaning never changed.
  if (changed_at_.empty()) changed_at_.assign(slots_.size(), 0);
  // Each cut gets its own number, so stamps from earlier cuts are not taken as this cut's changes.
  ++cuts_;
  slots_.resize(count);
  changed_at_.resize(count);
  mark_changed_by_cut(count);
  if (!keyed) return {};

  // Keep the keys answered below `count` and put them back in a clean table (no tombstones).
  Keys& k = own_keys();
  // The bucket count stays the same and only keys are removed, so the table stays at most half
  // full.
  std::vector<Bucket> old = std::exchange(k.table, std::vector<Bucket>(k.table.size()));
  std::vector<ExtraKey> old_extra = std::exchange(k.extra, {});
  k.count = 0;
  const std::size_t mask = k.table.size() - 1;
  for (const Bucket& b : old) {
    if (b.ref == kEmpty) continue;
    std::uint32_t ref = b.ref;
    if (ref < kExtraKey) {
      // Keys of dropped slots go; a kept slot's own key still matches its unchanged contents.
      if (ref >= count) continue;
    } else {
      ExtraKey& extra = old_extra[ref - kExtraKey];
      // A slot this cut changed no longer holds what its references were normalised from.
      if (extra.answer >= count || changed_at_[extra.answer] == cuts_) continue;
      k.extra.push_back(std::move(extra));
      // Kept extra keys are renumbered densely in the order they are met.
      ref = kExtraKey + static_cast<std::uint32_t>(k.extra.size() - 1);
    }
    std::size_t i = b.hash & mask;
    while (k.table[i].ref != kEmpty) i = (i + 1) & mask;
    insert_new(k, i, b.hash, ref);
  }
  return {};
}

void ConstantPoolBuilder::mark_changed_by_cut(std::size_t count) {
  const std::vector<raw::StoredSlot>& stored = slots_.stored();
  const auto for_each_named = [&](std::size_t at, auto&& f) {
    (void)map_stored_references(stored[at], [&](std::uint16_t r) {
      f(r);
      return r;
    });
  };
  std::vector<std::uint32_t> changed;  // slots to spread the change from
  // Direct hits: kept slots that name a dropped slot.
  for (std::size_t i = 1; i < count; ++i) {
    bool names_dropped = false;
    for_each_named(i, [&](std::uint16_t r) { names_dropped = names_dropped || r >= count; });
    if (names_dropped) {
      changed_at_[i] = cuts_;
      changed.push_back(static_cast<std::uint32_t>(i));
    }
  }
  if (changed.empty()) return;
  // Who names each slot, as rows of one array, so that the change spreads to every slot that
  // names a changed one, however long the chain (a crafted pool may even hold cycles).
  std::vector<std::uint32_t> first(count + 1, 0);
  // first[r + 1] counts the namers of r; after the prefix sum, those namers sit in
  // namers[first[r], first[r + 1]). Example: if slots 2 and 3 name 1 and slot 4 names 2, the
  // counts put 2 in first[2] and 1 in first[3], and the sums give ranges [0, 2) for 1 and [2, 3)
  // for 2.
  for (std::size_t i = 1; i < count; ++i) {
    for_each_named(i, [&](std::uint16_t r) {
      if (r < count) ++first[r + 1];
    });
  }
  for (std::size_t i = 0; i < count; ++i) first[i + 1] += first[i];
  std::vector<std::uint32_t> namers(first[count]);
  // next holds each row's write cursor, starting at the row's first position.
  std::vector<std::uint32_t> next(first.begin(), first.end() - 1);
  for (std::size_t i = 1; i < count; ++i) {
    for_each_named(i, [&](std::uint16_t r) {
      if (r < count) namers[next[r]++] = static_cast<std::uint32_t>(i);
    });
  }
  // A namer already stamped with this cut is skipped, which ends the spread even on cycles.
  // Example with count 5: Class{7} at 3 names a dropped slot and is stamped directly, and
  // Fieldref{3,2} at 4 names 3 and is stamped by the spread.
  while (!changed.empty()) {
    const std::uint32_t at = changed.back();
    changed.pop_back();
    for (std::uint32_t k = first[at]; k < first[at + 1]; ++k) {
      const std::uint32_t namer = namers[k];
      if (changed_at_[namer] == cuts_) continue;
      changed_at_[namer] = cuts_;
      changed.push_back(namer);
    }
  }
}

raw::ConstantPool ConstantPoolBuilder::take_slots() && {
  // The builder is left as a default one: a single empty slot, with no index, lineage or cuts.
  raw::ConstantPool slots = std::move(slots_);
  *this = ConstantPoolBuilder();
  return slots;
}

bool operator==(const ConstantPoolBuilder& a, const ConstantPoolBuilder& b) {
  // Equal slots and equal key counts, plus every key of a found in b with the same answer, mean
  // the two key maps match entry for entry.
  const ConstantPoolBuilder::Keys& x = a.keys();
  const ConstantPoolBuilder::Keys& y = b.keys();
  if (a.slots_ != b.slots_ || x.count != y.count) return false;
  for (const ConstantPoolBuilder::Bucket& bucket : x.table) {
    if (bucket.ref == ConstantPoolBuilder::kEmpty) continue;
    // The stored hash is reused, since both sides hash a key the same way.
    const auto& at = y.table[b.probe(y, a.key_of(x, bucket.ref), bucket.hash)];
    if (at.ref == ConstantPoolBuilder::kEmpty ||
        ConstantPoolBuilder::answer_of(y, at.ref) !=
            ConstantPoolBuilder::answer_of(x, bucket.ref)) {
      return false;
    }
  }
  return true;
}

}  // namespace quorvane::engine::model
