/*
 * Gives each verification type a small number, and keeps locals and operand stacks as shared,
 * hash-consed structures built from those numbers, so frames can be copied, compared, joined and
 * rewritten cheaply. TypeTable interns types and parsed descriptors, and joins pairs of types
 * through a lossy PairMemo. RecordTable interns fixed-width records; SlotTrees uses it as
 * sixteen-way persistent trees for locals, and StackCells as linked cells for stacks, with
 * FlatStacks as an array-backed alternative. Records are reclaimed by begin_collection, then mark
 * on every live frame, then end_collection, with no interning in between. begin_class resets the
 * per-class join cache and trims the type tables once they grow past fixed limits.
 */
#include "engine/analysis/shared_state.hpp"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string_view>
#include <utility>
#include <variant>

#include "engine/analysis/hierarchy.hpp"

namespace quorvane::engine::analysis {

namespace {

// A PairMemo starts at 64 cells and grows fourfold up to 4096: 64, 256, 1024, 4096. Sizes stay
// powers of two because cells are picked by masking the hash.
constexpr std::size_t kFirstMemo = 1 << 6;  // cells, a power of two
// Upper bound on PairMemo growth; once reached, later puts only overwrite cells.
constexpr std::size_t kLastMemo = 1 << 12;
// Starting size of every open-addressed index below; each index is probed with a power-of-two
// mask, so sizes only ever double from here.
constexpr std::size_t kFirstIndex = 1 << 6;

// Bit mixer: every hash below passes through it before its low bits are masked into a cell index,
// so inputs that differ only in high bits still spread over the table.
std::uint64_t mix(std::uint64_t h) {
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdULL;
  h ^= h >> 33;
  h *= 0xc4ceb9fe1a85ec53ULL;
  return h ^ (h >> 33);
}

// a fills the upper 32 bits and b the lower, so (a, b) and (b, a) hash differently, matching the
// ordered pairs the memos store.
std::uint64_t pair_hash(std::uint32_t a, std::uint32_t b) {
  return mix((static_cast<std::uint64_t>(a) << 32) | b);
}

// Eight bytes at a time: type names and descriptors are short.
std::uint64_t hash_text(std::string_view text) {
  // The length goes into the seed because the tail word is zero-padded: without it, "ab" and "ab"
  // followed by a zero byte would end on the same tail.
  std::uint64_t h = 0x9E3779B97F4A7C15ULL ^ text.size();
  const char* at = text.data();
  std::size_t left = text.size();
  for (; left >= 8; at += 8, left -= 8) {
    std::uint64_t word;
    // memcpy reads the eight bytes without assuming any alignment of the text.
    std::memcpy(&word, at, 8);
    h = (h ^ word) * 0xFF51AFD7ED558CCDULL;
    h ^= h >> 29;
  }
  std::uint64_t tail = 0;
  // Copies the final zero to seven bytes into a zeroed word; with no bytes left it copies nothing
  // and the tail stays zero.
  std::memcpy(&tail, at, left);
  return mix(h ^ tail);
}

// The height of the tree holding `size` slots: 16 slots per level.
std::size_t height_of(std::size_t size) {
  // The result is never below one, even for zero slots. Examples: sizes up to 16 give 1, 17 to 256
  // give 2, 257 gives 3.
  std::size_t height = 1;
  for (std::size_t capacity = 16; capacity < size; capacity *= 16) ++height;
  return height;
}

// Picks the four-bit digit of index at level. For index 0x123, level 0 gives 3, level 1 gives 2,
// level 2 gives 1.
std::size_t digit(std::size_t index, std::size_t level) {
  return (index >> (4 * level)) & 15;
}

}  // namespace

// ---- PairMemo --------------------------------------------------------------------------------

PairMemo::PairMemo() = default;

// Direct-mapped: each pair has exactly one cell, and a later pair hashing to it evicts the earlier
// answer.
std::size_t PairMemo::cell(std::uint32_t a, std::uint32_t b) const {
  return pair_hash(a, b) & (cells_.size() - 1);
}

const std::uint32_t* PairMemo::find(std::uint32_t a, std::uint32_t b) const {
  if (cells_.empty()) return nullptr;
  const Cell& c = cells_[cell(a, b)];
  // A match needs both keys; pairs of equal keys are never reported, and callers answer those
  // before asking.
  return c.a == a && c.b == b && a != b ? &c.answer : nullptr;
}

void PairMemo::put(std::uint32_t a, std::uint32_t b, std::uint32_t answer) {
  // The first put only allocates and is not counted toward growth.
  if (cells_.empty()) {
    cells_.resize(kFirstMemo);
  } else if (++puts_ > 2 * cells_.size() && cells_.size() < kLastMemo) {
    cells_.assign(cells_.size() * 4, Cell{});
    puts_ = 0;
  }
  cells_[cell(a, b)] = {a, b, answer};
}

void PairMemo::clear() {
  // Forgets every answer but keeps the allocation.
  std::fill(cells_.begin(), cells_.end(), Cell{});
}

// Frees the cells and resets the growth count, so the next put starts again at 64 cells.
void PairMemo::reset() {
  cells_.clear();
  puts_ = 0;
}

// ---- TypeTable -------------------------------------------------------------------------------

TypeTable::TypeTable(const ClassResolver* resolver) : resolver_(resolver) {
  // The types without a payload have fixed numbers: Top to Null in the order of their kinds,
  // then UninitializedThis.
  for (const VType::Kind kind :
       {VType::Kind::Top, VType::Kind::Integer, VType::Kind::Float, VType::Kind::Long,
        VType::Kind::Double, VType::Kind::Null, VType::Kind::UninitializedThis}) {
    // entries_ and kinds_ grow in step, so an id indexes both. The index stores only ids past
    // these seven, which lets kTop serve as its empty-cell marker.
    entries_.push_back({kind});
    kinds_.push_back(kind);
  }
}

TypeTable::~TypeTable() = default;

void TypeTable::begin_class(const ClassResolver* resolver) {
  // Object joins depend on the resolver of the class, so cached joins from the previous class must
  // not survive.
  joins_.reset();
  resolver_ = resolver;
  static constexpr std::size_t kKept = 1 << 12;
  static constexpr std::size_t kKeptTextBytes = 1 << 20;
  // Small tables are kept for the next class; past 4096 entries, 4096 descriptors or 1 MiB of text
  // blocks, everything but the seven fixed types is dropped.
  if (entries_.size() <= kKept && descriptors_.size() <= kKept && text_bytes_ <= kKeptTextBytes) {
    return;
  }
  entries_.resize(kUninitializedThis + 1);
  kinds_.resize(kUninitializedThis + 1);
  // Clearing the index makes find_or_add allocate a fresh one lazily.
  index_.clear();
  nodes_.clear();
  texts_.clear();
  text_at_ = nullptr;
  text_room_ = 0;
  text_bytes_ = 0;
  made_.clear();
  descriptors_.clear();
  descriptor_index_.clear();
  parameters_.clear();
  // Cached numbers keyed by text handles would point at dropped entries and descriptors.
  forget_texts();
}

// Bump allocation into blocks that never move, so the returned view stays valid until begin_class
// drops the blocks. Room left in a block that cannot take the text is abandoned.
std::string_view TypeTable::keep(std::string_view text) {
  static constexpr std::size_t kBlock = 4096;
  if (text.size() > text_room_) {
    // A text longer than a block gets one of its own.
    const std::size_t size = std::max(kBlock, text.size());
    // A 5000-byte text gets a 5000-byte block and uses all of it, so the next text opens a new
    // block. text_bytes_ counts block sizes, not bytes used.
    texts_.push_back(std::make_unique<char[]>(size));
    text_at_ = texts_.back().get();
    text_room_ = size;
    text_bytes_ += size;
  }
  char* at = text_at_;
  std::memcpy(at, text.data(), text.size());
  text_at_ += text.size();
  text_room_ -= text.size();
  return {at, text.size()};
}

// Linear probing over index_, with kTop as the empty marker. The caller supplies the hash;
// return-address entries must have their node list in merged_.
TypeId TypeTable::find_or_add(const Entry& entry) {
  if (index_.empty()) index_.assign(kFirstIndex, kTop);
  std::size_t mask = index_.size() - 1;
  std::size_t cell = entry.hash & mask;
  const auto same = [&](const Entry& held) {
    if (held.hash != entry.hash || held.kind != entry.kind) return false;
    // Return addresses are compared by their node lists, held in nodes_ from held.site onward.
    if (entry.kind == VType::Kind::ReturnAddress) {
      return held.count == entry.count &&
             std::equal(merged_.begin(), merged_.end(), nodes_.begin() + held.site);
    }
    return held.site == entry.site && held.text == entry.text;
  };
  for (; index_[cell] != kTop; cell = (cell + 1) & mask) {
    if (same(entries_[index_[cell]])) return index_[cell];
  }
  Entry added = entry;
  if (entry.kind == VType::Kind::ReturnAddress) {
    added.site = nodes_.size();
    nodes_.insert(nodes_.end(), merged_.begin(), merged_.end());
  } else if (!entry.text.empty()) {
    // The text is copied into the table's own blocks, since the caller's view may not outlive the
    // call.
    added.text = keep(entry.text);
  }
  const auto id = static_cast<TypeId>(entries_.size());
  entries_.push_back(added);
  kinds_.push_back(added.kind);
  index_[cell] = id;
  // The load is kept at most one half, counting the seven fixed entries too. With 64 cells, adding
  // the 33rd entry doubles the index to 128 and reinserts every stored id.
  if (entries_.size() * 2 > index_.size()) {
    std::vector<TypeId> grown(index_.size() * 2, kTop);
    mask = grown.size() - 1;
    for (TypeId t = kUninitializedThis + 1; t < entries_.size(); ++t) {
      std::size_t at = entries_[t].hash & mask;
      while (grown[at] != kTop) at = (at + 1) & mask;
      grown[at] = t;
    }
    index_ = std::move(grown);
  }
  return id;
}

TypeId TypeTable::object(std::string_view name) {
  return find_or_add({VType::Kind::Object, name, 0, 0, hash_text(name)});
}

TypeId TypeTable::uninitialized(std::string_view class_name, std::size_t site) {
  // The allocation site is folded into the hash, so one class made at two sites gets two ids.
  return find_or_add(
      {VType::Kind::Uninitialized, class_name, site, 0, mix(hash_text(class_name) + site)});
}

TypeId TypeTable::return_address(std::span<const std::size_t> nodes) {
  // merge passes merged_ itself, which is then used in place rather than copied onto itself.
  if (nodes.data() != merged_.data()) merged_.assign(nodes.begin(), nodes.end());
  std::uint64_t h = 0x2545F4914F6CDD1DULL;
  // Both the hash and the comparison depend on node order, so the same set in another order gets
  // another id; merge always hands over a set_union.
  for (const std::size_t node : merged_) h = mix(h ^ node);
  return find_or_add({VType::Kind::ReturnAddress, {}, 0, merged_.size(), h});
}

TypeId TypeTable::array_of(std::string_view element) {
  // spelled_ is a reused buffer; object copies its text through keep, so reusing it on the next
  // call is harmless.
  spell_array_of(element, spelled_);
  return object(spelled_);
}

TypeId TypeTable::component(TypeId array) {
  const AaloadElement element = aaload_element(kind(array), name(array));
  // An element kind of Null maps to the fixed kNull id; any other element is interned as an object
  // by name.
  return element.kind == VType::Kind::Null ? kNull : object(element.name);
}

TypeId TypeTable::intern(const VType& type) {
  switch (type.kind()) {
    case VType::Kind::Object:
      return object(type.name());
    case VType::Kind::Uninitialized:
      return uninitialized(type.name(), type.site());
    case VType::Kind::ReturnAddress:
      return return_address(type.return_addresses());
    case VType::Kind::UninitializedThis:
      return kUninitializedThis;
    default:
      // Payload-free kinds reach the default, where the kind converts straight to its fixed id.
      return static_cast<TypeId>(type.kind());
  }
}

std::span<const std::size_t> TypeTable::return_addresses(TypeId id) const {
  const Entry& entry = entries_[id];
  if (entry.kind != VType::Kind::ReturnAddress) return {};
  // The span points into nodes_ and is invalidated when a new return address appends to it.
  return std::span(nodes_).subspan(entry.site, entry.count);
}

// One VType per fixed id below kUninitializedThis, in id order.
const std::array<VType, TypeTable::kUninitializedThis> TypeTable::kPlainTypes = {
    VType::top(),   VType::integer(), VType::float_(),
    VType::long_(), VType::double_(), VType::null()};

const VType& TypeTable::made(TypeId id) const {
  // made_ grows lazily to cover every id so far. Each VType lives behind its own pointer, so
  // references handed out survive later resizes.
  if (made_.size() <= id) made_.resize(entries_.size());
  std::unique_ptr<VType>& made = made_[id];
  if (made) return *made;
  const Entry& entry = entries_[id];
  switch (entry.kind) {
    case VType::Kind::Object:
      made = std::make_unique<VType>(VType::object(std::string(entry.text)));
      break;
    case VType::Kind::Uninitialized:
      made = std::make_unique<VType>(VType::uninitialized(std::string(entry.text), entry.site));
      break;
    case VType::Kind::ReturnAddress: {
      const auto nodes = return_addresses(id);
      made = std::make_unique<VType>(
          VType::return_address(std::vector<std::size_t>(nodes.begin(), nodes.end())));
      break;
    }
    default:
      made = std::make_unique<VType>(VType::uninitialized_this());
      break;
  }
  return *made;
}

TypeId TypeTable::join(TypeId existing, TypeId incoming) {
  // Equal ids are equal types, and both memos never report pairs of equal keys, so those are
  // answered here.
  if (existing == incoming) return existing;
  // Top against anything is Top, whichever side it stands on.
  if (existing == kTop || incoming == kTop) return kTop;
  // The memo is keyed by the ordered pair, so (a, b) and (b, a) are cached separately.
  if (const TypeId* known = joins_.find(existing, incoming)) return *known;
  const TypeId id = merge(existing, incoming);
  joins_.put(existing, incoming, id);
  return id;
}

// merge_vtypes over numbers, for two different types.
TypeId TypeTable::merge(TypeId existing, TypeId incoming) {
  using Kind = VType::Kind;
  // Null joins with objects and with uninitialized references alike.
  const auto reference_like = [&](TypeId id) {
    return kind(id) == Kind::Object || is_uninitialized(id);
  };
  if (kind(existing) == Kind::ReturnAddress && kind(incoming) == Kind::ReturnAddress) {
    const auto x = return_addresses(existing);
    const auto y = return_addresses(incoming);
    merged_.clear();
    // set_union needs sorted inputs and gives sorted output, so the merged set keeps a single
    // spelling and therefore a single id.
    std::set_union(x.begin(), x.end(), y.begin(), y.end(), std::back_inserter(merged_));
    return return_address(merged_);
  }
  // join(kNull, A) is A for a reference A; Null against Integer is Top.
  if (existing == kNull) return incoming == kNull || reference_like(incoming) ? incoming : kTop;
  if (incoming == kNull) return reference_like(existing) ? existing : kTop;
  if (kind(existing) == Kind::Object && kind(incoming) == Kind::Object) {
    // The common name comes from join_object_names and the current resolver, which is why joins
    // are reset per class.
    return object(join_object_names(name(existing), name(incoming), resolver_));
  }
  // Every other pair is Top, e.g. Integer with Float, two different uninitialized types, or an
  // object with a return address.
  return kTop;
}

// ---- Descriptors -----------------------------------------------------------------------------

const TypeTable::Descriptor* TypeTable::find_descriptor(std::string_view text,
                                                        std::uint64_t hash) const {
  // descriptor_index_ holds a descriptor's position plus one, so zero marks an empty cell.
  if (descriptor_index_.empty()) return nullptr;
  const std::size_t mask = descriptor_index_.size() - 1;
  for (std::size_t cell = hash & mask; descriptor_index_[cell] != 0; cell = (cell + 1) & mask) {
    const Descriptor& held = descriptors_[descriptor_index_[cell] - 1];
    if (held.hash == hash && held.text == text) return &held;
  }
  return nullptr;
}

// As intern(vtype_from_descriptor(descriptor)), without making the VType.
TypeId TypeTable::from_descriptor(const FieldDescriptor& descriptor) {
  // An array is interned as an object under the name descriptor_component gives.
  if (descriptor.is_array()) return object(descriptor_component(descriptor));
  if (const auto* name = std::get_if<std::string>(&descriptor.element)) return object(*name);
  // The plain types' numbers are their kinds'.
  return static_cast<TypeId>(primitive_kind(std::get<BaseType>(descriptor.element)));
}

// Parses each descriptor once and keeps its effect; method parameters are appended to parameters_
// as one contiguous run.
AnalysisResult<const TypeTable::Descriptor*> TypeTable::descriptor(std::string_view text,
                                                                   bool is_method) {
  const std::uint64_t hash = hash_text(text);
  if (const Descriptor* held = find_descriptor(text, hash); held && held->is_method == is_method) {
    return held;
  }
  // Parsed once; a text that fails is parsed again each time, for its error.
  Descriptor added{{}, hash, is_method};
  // Long and double take two slots and every other type one.
  const auto width = [&](TypeId id) { return static_cast<std::uint8_t>(is_wide(id) ? 2 : 1); };
  if (is_method) {
    auto parsed = parse_method_descriptor(text);
    if (!parsed) return invalid_control_flow(parsed.error().text());
    added.parameters_begin = static_cast<std::uint32_t>(parameters_.size());
    added.parameters_count = static_cast<std::uint32_t>(parsed->parameters.size());
    for (const FieldDescriptor& parameter : parsed->parameters) {
      const TypeId id = from_descriptor(parameter);
      parameters_.push_back(id);
      // For "(JI)V" the long adds 2 and the int 1, giving 3 argument slots, and the void return
      // leaves returns false.
      added.method.argument_slots += width(id);
    }
    if (!parsed->return_type.is_void()) {
      added.method.returned = from_descriptor(*parsed->return_type.field);
      added.method.returns = true;
    }
  } else {
    auto parsed = parse_field_descriptor(text);
    if (!parsed) return invalid_control_flow(parsed.error().text());
    added.field.value = from_descriptor(*parsed);
    added.field.width = width(added.field.value);
  }
  // Nothing is stored before parsing succeeds, so a failing text leaves the tables unchanged.
  added.text = keep(text);
  descriptors_.push_back(added);
  if (descriptors_.size() * 2 > descriptor_index_.size()) {
    // The first descriptor allocates 64 cells; later growth doubles and reinserts every
    // descriptor.
    descriptor_index_.assign(std::max<std::size_t>(kFirstIndex, descriptor_index_.size() * 2), 0);
    const std::size_t mask = descriptor_index_.size() - 1;
    for (std::size_t d = 0; d < descriptors_.size(); ++d) {
      std::size_t at = descriptors_[d].hash & mask;
      while (descriptor_index_[at] != 0) at = (at + 1) & mask;
      descriptor_index_[at] = static_cast<std::uint32_t>(d + 1);
    }
  } else {
    const std::size_t mask = descriptor_index_.size() - 1;
    std::size_t at = hash & mask;
    while (descriptor_index_[at] != 0) at = (at + 1) & mask;
    descriptor_index_[at] = static_cast<std::uint32_t>(descriptors_.size());
  }
  // The pointer is into descriptors_ and dangles once another descriptor is added, so callers copy
  // the effect out at once.
  return &descriptors_.back();
}

AnalysisResult<FieldEffect> TypeTable::field(std::string_view descriptor) {
  const Descriptor* found = QV_TRY(this->descriptor(descriptor, false));
  return found->field;
}

AnalysisResult<MethodEffect> TypeTable::method(std::string_view descriptor) {
  const Descriptor* found = QV_TRY(this->descriptor(descriptor, true));
  return found->method;
}

AnalysisResult<std::span<const TypeId>> TypeTable::parameters(std::string_view descriptor) {
  const Descriptor* found = QV_TRY(this->descriptor(descriptor, true));
  // The span is into parameters_, invalidated when a later method descriptor appends to it.
  return std::span<const TypeId>(parameters_)
      .subspan(found->parameters_begin, found->parameters_count);
}

void TypeTable::forget_texts() {
  known_owner_.reset();
  known_table_ = nullptr;
  known_.clear();
}

// Caches interning results per handle of one shared text table. Own texts and items without a
// table get no cache.
TypeTable::Known* TypeTable::known(const ItemText& text) {
  const auto& table = text.storage->texts;
  if (model::is_own_text(text.handle) || !table) return nullptr;
  const auto same_owner = [&] {
    // Owners are compared as well as addresses, so a different table at the same address still
    // resets the cache.
    return !known_owner_.owner_before(table) && !table.owner_before(known_owner_);
  };
  if (table.get() != known_table_ || !same_owner()) {
    known_owner_ = table;
    known_table_ = table.get();
    // A new table gets one empty entry per handle; handles past its size fall back to uncached
    // lookups.
    known_.assign(table->size(), Known{});
  }
  return text.handle < known_.size() ? &known_[text.handle] : nullptr;
}

TypeId TypeTable::object(const ItemText& name) {
  Known* known = this->known(name);
  // kTop means not cached yet, since an object id is never one of the fixed ids.
  if (known && known->object != kTop) return known->object;
  const TypeId id = object(name.text());
  if (known) known->object = id;
  return id;
}

AnalysisResult<const TypeTable::Descriptor*> TypeTable::descriptor(const ItemText& text,
                                                                   bool is_method) {
  Known* known = this->known(text);
  // Fields and methods keep separate numbers, each a descriptor position plus one, with zero for
  // not cached.
  std::uint32_t* number = known ? (is_method ? &known->method : &known->field) : nullptr;
  if (number && *number != 0) return &descriptors_[*number - 1];
  const Descriptor* found = QV_TRY(descriptor(text.text(), is_method));
  // Only successes are cached; a failing text is looked up and parsed again next time.
  if (number) *number = static_cast<std::uint32_t>(found - descriptors_.data()) + 1;
  return found;
}

AnalysisResult<FieldEffect> TypeTable::field(const ItemText& descriptor) {
  // The effect is copied out before any later call can move descriptors_.
  return QV_TRY(this->descriptor(descriptor, false))->field;
}

AnalysisResult<MethodEffect> TypeTable::method(const ItemText& descriptor) {
  return QV_TRY(this->descriptor(descriptor, true))->method;
}

// ---- RecordTable -----------------------------------------------------------------------------

template <std::size_t Width>
RecordTable<Width>::RecordTable() : records_(1) {}

// Record 0 is kept as the reserved empty record; the index keeps at most 64 cells and an empty
// index stays empty until intern.
template <std::size_t Width>
void RecordTable<Width>::reset() {
  records_.resize(1);
  free_.clear();
  index_.resize(std::min(index_.size(), kFirstIndex));
  std::fill(index_.begin(), index_.end(), IndexCell{});
  indexed_ = 0;
  marks_.clear();
  live_ = 0;
  made_ = 0;
  work_ = 0;
}

// fields[i] fills the upper 32 bits and fields[i + 1] the lower; an odd width pads the last pair
// with zero, and weights repeat every eight pairs.
template <std::size_t Width>
std::uint64_t RecordTable<Width>::hash_of(const Fields& fields, std::uint8_t kind) {
  // Each field times its own odd constant: no product waits for another.
  static constexpr std::array<std::uint64_t, 8> kWeights = {
      0x9E3779B97F4A7C15ULL, 0xC2B2AE3D27D4EB4FULL, 0x165667B19E3779F9ULL, 0xD6E8FEB86659FD93ULL,
      0xFF51AFD7ED558CCDULL, 0xC4CEB9FE1A85EC53ULL, 0x94D049BB133111EBULL, 0xBF58476D1CE4E5B9ULL};
  std::uint64_t h = kind;
  for (std::size_t i = 0; i < Width; i += 2) {
    const std::uint64_t high = i + 1 < Width ? fields[i + 1] : 0;
    h += ((static_cast<std::uint64_t>(fields[i]) << 32) | high) * kWeights[(i / 2) % 8];
  }
  return mix(h);
}

// The cell keeps the hash's upper half as a tag, so most mismatches are rejected without reading
// the record. The caller must leave a free cell.
template <std::size_t Width>
void RecordTable<Width>::insert(std::uint32_t id, std::uint64_t hash) {
  const std::size_t mask = index_.size() - 1;
  std::size_t cell = hash & mask;
  while (index_[cell].id != 0) cell = (cell + 1) & mask;
  index_[cell] = {id, static_cast<std::uint32_t>(hash >> 32)};
  ++indexed_;
}

template <std::size_t Width>
std::uint32_t RecordTable<Width>::intern(const Fields& fields, std::uint8_t kind, bool flag) {
  ++work_;
  if (index_.empty()) index_.resize(kFirstIndex);
  const std::uint64_t hash = hash_of(fields, kind);
  const std::size_t mask = index_.size() - 1;
  const auto tag = static_cast<std::uint32_t>(hash >> 32);
  for (std::size_t cell = hash & mask; index_[cell].id != 0; cell = (cell + 1) & mask) {
    if (index_[cell].tag != tag) continue;
    const Record& record = records_[index_[cell].id];
    std::uint32_t differ = record.kind ^ kind;
    // XOR and OR over every field: zero only when kind and all fields match.
    for (std::size_t i = 0; i < Width; ++i) differ |= record.fields[i] ^ fields[i];
    if (differ == 0) return index_[cell].id;
  }
  std::uint32_t id;
  // Ids freed by the last collection are reused before the table grows.
  if (!free_.empty()) {
    id = free_.back();
    free_.pop_back();
  } else {
    id = static_cast<std::uint32_t>(records_.size());
    records_.emplace_back();
  }
  records_[id] = {fields, kind, static_cast<std::uint8_t>(flag)};
  ++made_;
  // Keeps the load at most one half: with 64 cells, the 33rd insertion doubles to 128. Cells hold
  // no full hash, so every live record is hashed again.
  if ((indexed_ + 1) * 2 > index_.size()) {
    std::vector<IndexCell> old(index_.size() * 2);
    std::swap(old, index_);
    indexed_ = 0;
    for (const IndexCell kept : old) {
      if (kept.id != 0) insert(kept.id, hash_of(records_[kept.id].fields, records_[kept.id].kind));
    }
  }
  insert(id, hash);
  return id;
}

template <std::size_t Width>
void RecordTable<Width>::begin_collection() {
  // marks_ is sized once, here, so no record may be interned until end_collection.
  marks_.assign(records_.size(), 0);
}

template <std::size_t Width>
bool RecordTable<Width>::mark(std::uint32_t id) {
  // Record 0 is never marked, and a repeat mark returns false so callers stop at shared records.
  if (id == 0 || marks_[id] != 0) return false;
  marks_[id] = 1;
  ++work_;
  return true;
}

template <std::size_t Width>
void RecordTable<Width>::end_collection() {
  // The index is rebuilt from marked records alone; unmarked ids drop out of it and become free.
  std::fill(index_.begin(), index_.end(), IndexCell{});
  indexed_ = 0;
  free_.clear();
  live_ = 0;
  // Walking downward leaves the lowest free id at the back of free_, so it is reused first.
  for (auto id = static_cast<std::uint32_t>(records_.size()); id-- > 1;) {
    if (marks_[id] != 0) {
      insert(id, hash_of(records_[id].fields, records_[id].kind));
      ++live_;
    } else {
      free_.push_back(id);
    }
  }
  made_ = 0;
}

// The two widths used here: two fields per stack cell, sixteen per tree node.
template class RecordTable<2>;
template class RecordTable<16>;

// ---- SlotTrees -------------------------------------------------------------------------------

void SlotTrees::reset() {
  nodes_.reset();
  joins_.reset();
  pending_marks_.clear();
}

void SlotTrees::release() {
  // Unlike reset, replacing the members frees their storage.
  nodes_ = RecordTable<kFanout>();
  joins_ = PairMemo();
  pending_marks_ = {};
}

NodeId SlotTrees::make(std::uint8_t level, const Children& children) {
  std::uint32_t any = 0;
  for (const std::uint32_t c : children) any |= c;
  // Node 0 stands for a subtree of all Top slots, so it costs no record.
  if (any == 0) return 0;
  bool uninitialized = false;
  for (const std::uint32_t c : children) {
    // The flag marks subtrees holding an uninitialized type: at level 0 the children are type ids,
    // above it node ids.
    if (c != 0 && (level == 0 ? types_.is_uninitialized(c) : nodes_.flag(c))) {
      uninitialized = true;
      break;
    }
  }
  return nodes_.intern(children, level, uninitialized);
}

// The old root becomes child 0 of each new level, so existing slots keep their indices. Lifting
// slot 20 into size 21 puts the old root at child 0 and slot 20 under child 1.
NodeId SlotTrees::lift(NodeId root, std::size_t from_height, std::size_t to_height) {
  for (; from_height < to_height; ++from_height) {
    Children children{};
    children[0] = root;
    root = make(static_cast<std::uint8_t>(from_height), children);
  }
  return root;
}

NodeId SlotTrees::write(NodeId root, std::size_t height, std::size_t index, TypeId value) {
  // Eight levels of sixteen cover every index a 32-bit size can hold.
  std::array<NodeId, 8> path{};
  NodeId at = root;
  for (std::size_t level = height; level-- > 0;) {
    path[level] = at;
    at = at != 0 ? nodes_.fields(at)[digit(index, level)] : 0;
  }
  // Writing the value already held returns the same root and makes no records.
  if (at == value) return root;
  NodeId built = value;
  for (std::size_t level = 0; level < height; ++level) {
    // Each level copies its siblings and swaps in the newly built child, bottom up.
    Children children = path[level] != 0 ? nodes_.fields(path[level]) : Children{};
    children[digit(index, level)] = built;
    built = make_changed(static_cast<std::uint8_t>(level), path[level], children, built);
  }
  return built;
}

NodeId SlotTrees::make_changed(std::uint8_t level, NodeId old, const Children& children,
                               std::uint32_t child) {
  if (child == 0) return make(level, children);
  // The flag follows from the old node's and the new child's, unless the child replaced may
  // have been the one that set it.
  const bool flagged = level == 0 ? types_.is_uninitialized(child) : nodes_.flag(child);
  // If the new child is flagged, so is the node; if the old node was not flagged, no other child
  // is. Only an old flagged node with an unflagged new child needs every child rescanned.
  if (flagged || old == 0 || !nodes_.flag(old)) return nodes_.intern(children, level, flagged);
  return make(level, children);
}

TypeId SlotTrees::get(Slots slots, std::size_t index) const {
  if (index >= slots.size) return TypeTable::kTop;
  NodeId at = slots.root;
  for (std::size_t level = height_of(slots.size); level-- > 0 && at != 0;) {
    // A zero node ends the walk; its slots read as 0, the number of Top.
    at = nodes_.fields(at)[digit(index, level)];
  }
  return at;
}

Slots SlotTrees::set(Slots slots, std::size_t index, TypeId value) {
  // Size only grows: setting slot 40 in a three-slot frame gives 41 slots and height 2.
  const std::size_t size = std::max<std::size_t>(slots.size, index + 1);
  const std::size_t height = height_of(size);
  NodeId root = lift(slots.root, height_of(slots.size), height);
  root = write(root, height, index, value);
  return {root, static_cast<std::uint32_t>(size)};
}

NodeId SlotTrees::join_nodes(NodeId existing, NodeId incoming, std::uint8_t level) {
  if (existing == incoming) return existing;
  // One side is all Top, so every slot of the join is Top.
  if (existing == 0 || incoming == 0) return 0;  // Top joins to Top
  nodes_.count(1);
  // Records are hash-consed and their kind includes the level, so one memo serves every level and
  // a node pair always means the same contents.
  if (const NodeId* known = joins_.find(existing, incoming)) return *known;
  const Children x = nodes_.fields(existing);
  const Children y = nodes_.fields(incoming);
  Children joined;
  for (std::size_t i = 0; i < kFanout; ++i) {
    // The height is at most eight levels, whatever the input.
    joined[i] = level == 0 ? types_.join(x[i], y[i])
                           : join_nodes(x[i], y[i], static_cast<std::uint8_t>(level - 1));
  }
  const NodeId result = make(level, joined);
  // The memo must be cleared whenever node ids can be reused; end_collection does so.
  joins_.put(existing, incoming, result);
  return result;
}

Slots SlotTrees::join(Slots existing, Slots incoming) {
  const std::size_t size = std::max(existing.size, incoming.size);
  const std::size_t height = height_of(size);
  const NodeId x = lift(existing.root, height_of(existing.size), height);
  const NodeId y = lift(incoming.root, height_of(incoming.size), height);
  // Slots past the shorter side's size are Top there, so they join to Top.
  return {join_nodes(x, y, static_cast<std::uint8_t>(height - 1)),
          static_cast<std::uint32_t>(size)};
}

NodeId SlotTrees::replace_node(NodeId node, std::uint8_t level, TypeId from, TypeId to) {
  // Unflagged subtrees hold no uninitialized type and are skipped, which is complete only when
  // from is uninitialized, as initialize ensures.
  if (node == 0 || !nodes_.flag(node)) return node;
  nodes_.count(1);
  Children children = nodes_.fields(node);
  bool changed = false;
  for (std::uint32_t& child : children) {
    const std::uint32_t now =
        level == 0 ? (child == from ? to : child)
                   : replace_node(child, static_cast<std::uint8_t>(level - 1), from, to);
    changed |= now != child;
    child = now;
  }
  return changed ? make(level, children) : node;
}

Slots SlotTrees::replace(Slots slots, TypeId from, TypeId to) {
  const auto top = static_cast<std::uint8_t>(height_of(slots.size) - 1);
  return {replace_node(slots.root, top, from, to), slots.size};
}

void SlotTrees::read(Slots slots, std::vector<TypeId>& out) const {
  out.clear();
  out.reserve(slots.size);
  const std::size_t height = height_of(slots.size);
  // The leaf is found once per sixteen slots rather than once per slot.
  for (std::size_t base = 0; base < slots.size; base += kFanout) {
    NodeId leaf = slots.root;
    for (std::size_t level = height - 1; level > 0 && leaf != 0; --level) {
      leaf = nodes_.fields(leaf)[digit(base, level)];
    }
    for (std::size_t i = 0; i < kFanout && base + i < slots.size; ++i) {
      out.push_back(leaf != 0 ? nodes_.fields(leaf)[i] : TypeTable::kTop);
    }
  }
}

void SlotTrees::mark(Slots slots) {
  std::vector<NodeId>& pending = pending_marks_;
  pending.assign(1, slots.root);
  while (!pending.empty()) {
    const NodeId id = pending.back();
    pending.pop_back();
    // Level-0 nodes hold type ids, not nodes, so their children are not followed.
    if (!nodes_.mark(id) || nodes_.kind(id) == 0) continue;
    for (const std::uint32_t child : nodes_.fields(id)) {
      if (child != 0) pending.push_back(child);
    }
  }
}

void SlotTrees::end_collection() {
  nodes_.end_collection();
  // Freed node ids may be reused, so cached joins could name the wrong nodes.
  joins_.clear();
}

// ---- StackCells ------------------------------------------------------------------------------

Stack StackCells::push(Stack stack, TypeId value) {
  // A cell's flag covers every cell from it down, so replace can stop at the first unflagged one.
  const bool uninitialized = types_.is_uninitialized(value) || cells_.flag(stack.top);
  return {cells_.intern({value, stack.top}, 0, uninitialized), stack.size + 1};
}

Stack StackCells::pop(Stack stack, std::size_t count) const {
  // Follows the below links without bounds checks, so count must not exceed the size.
  for (std::size_t i = 0; i < count; ++i) stack.top = cells_.fields(stack.top)[1];
  stack.size -= static_cast<std::uint32_t>(count);
  return stack;
}

TypeId StackCells::peek(Stack stack, std::size_t depth) const {
  return cells_.fields(pop(stack, depth).top)[0];
}

Stack StackCells::join(Stack existing, Stack incoming) {
  // Down to the first cell both share, then joined back up.
  pairs_.clear();
  CellId x = existing.top, y = incoming.top;
  // Both stacks are walked in step, so the pairs line up only for stacks of equal size. Equal
  // cells are equal suffixes, so the walk stops there.
  for (; x != y; x = cells_.fields(x)[1], y = cells_.fields(y)[1]) {
    pairs_.push_back({cells_.fields(x)[0], cells_.fields(y)[0]});
  }
  cells_.count(pairs_.size());
  bool changed = false;
  for (auto& [value, other] : pairs_) {
    other = types_.join(value, other);
    changed |= other != value;
  }
  // When no value changed, the existing stack is returned without new cells.
  if (!changed) return existing;
  Stack joined{x, existing.size - static_cast<std::uint32_t>(pairs_.size())};
  // Pushes from the deepest pair up. Joining stacks that differ only in their top object pushes
  // one cell onto the shared suffix.
  for (std::size_t i = pairs_.size(); i-- > 0;) joined = push(joined, pairs_[i][1]);
  return joined;
}

Stack StackCells::replace(Stack stack, TypeId from, TypeId to) {
  pairs_.clear();
  Stack rest = stack;
  // Stops at the first cell with no uninitialized type at or below it; that suffix is shared
  // untouched.
  for (; rest.top != 0 && cells_.flag(rest.top); rest = pop(rest, 1)) {
    const TypeId value = cells_.fields(rest.top)[0];
    pairs_.push_back({value, value == from ? to : value});
  }
  cells_.count(pairs_.size());
  if (std::ranges::all_of(pairs_, [](const auto& p) { return p[0] == p[1]; })) return stack;
  for (std::size_t i = pairs_.size(); i-- > 0;) rest = push(rest, pairs_[i][1]);
  return rest;
}

void StackCells::read(Stack stack, std::vector<TypeId>& out) const {
  out.resize(stack.size);
  // Fills from the top down, so out[0] is the bottom of the stack.
  for (std::size_t i = stack.size; i-- > 0; stack.top = cells_.fields(stack.top)[1]) {
    out[i] = cells_.fields(stack.top)[0];
  }
}

void StackCells::mark(Stack stack) {
  // Stops at 0 or at an already marked cell, whose suffix is already marked.
  for (CellId cell = stack.top; cells_.mark(cell);) cell = cells_.fields(cell)[1];
}

// ---- FlatStacks ------------------------------------------------------------------------------

void FlatStacks::reset() {
  // A walk kept for the next class keeps a small store only.
  static constexpr std::size_t kKeptStore = 1 << 16;
  // A large store is freed, not just cleared, between classes.
  if (store_.capacity() > kKeptStore) {
    std::vector<TypeId>().swap(store_);
  } else {
    store_.clear();
  }
  work_ = 0;
  pushes_ = 0;
}

Stack FlatStacks::make(Stack below, std::size_t keep, const TypeId* values, std::size_t count) {
  // The newest array keeps its prefix where it is; any other is copied. Stacks are short, so
  // they are grown by hand, with no value-initialisation or library call per stack.
  const bool newest = below.top + keep == store_.size();
  const auto top = newest ? below.top : static_cast<std::uint32_t>(store_.size());
  const std::size_t need = store_.size() + (newest ? 0 : keep) + count;
  // Growth happens before copying, so kept stays valid; capacity at least doubles.
  if (need > store_.capacity()) store_.reserve(std::max(need, 2 * store_.capacity()));
  if (!newest) {
    const TypeId* kept = store_.data() + below.top;  // stays put: no growth below
    for (std::size_t i = 0; i < keep; ++i) store_.push_back(kept[i]);
  }
  for (std::size_t i = 0; i < count; ++i) store_.push_back(values[i]);
  return {top, static_cast<std::uint32_t>(keep + count)};
}

bool FlatStacks::same(Stack a, Stack b) const {
  // Stacks of different sizes are never the same, whatever their values.
  return a.size == b.size && std::equal(store_.begin() + a.top, store_.begin() + a.top + a.size,
                                        store_.begin() + b.top);
}

Stack FlatStacks::join(Stack existing, Stack incoming) {
  // StackCells walks the cells down to the first both share: down to the deepest difference.
  const TypeId* x = store_.data() + existing.top;
  const TypeId* y = store_.data() + incoming.top;
  std::size_t deepest = existing.size;
  // Index 0 is the bottom; values below the first difference are equal and are kept as they are.
  // Both stacks must have the same size.
  for (std::size_t i = 0; i < existing.size; ++i) {
    if (x[i] != y[i]) {
      deepest = i;
      break;
    }
  }
  const std::size_t pairs = existing.size - deepest;
  work_ += pairs;
  joined_.resize(pairs);
  bool changed = false;
  for (std::size_t i = existing.size; i-- > deepest;) {
    // Joins may grow the type table, not the store: x and y stay valid.
    const TypeId value = types_.join(x[i], y[i]);
    changed |= value != x[i];
    joined_[i - deepest] = value;
  }
  // No difference, or joins that leave existing's values, return existing without new storage.
  if (!changed) return existing;
  work_ += pairs;
  pushes_ += pairs;
  return make(existing, deepest, joined_.data(), pairs);
}

Stack FlatStacks::replace(Stack stack, TypeId from, TypeId to) {
  // StackCells walks the cells over an uninitialised value.
  const TypeId* values = store_.data() + stack.top;
  std::size_t lowest = stack.size;
  // Nothing below the lowest uninitialized value can equal from, as initialize ensures from is
  // uninitialized.
  for (std::size_t i = 0; i < stack.size; ++i) {
    if (types_.is_uninitialized(values[i])) {
      lowest = i;
      break;
    }
  }
  const std::size_t pairs = stack.size - lowest;
  work_ += pairs;
  // joined_ is a separate buffer, so make may grow the store while these values are read.
  joined_.assign(values + lowest, values + stack.size);
  bool changed = false;
  for (TypeId& value : joined_) {
    if (value == from) {
      value = to;
      changed = true;
    }
  }
  if (!changed) return stack;
  work_ += pairs;
  pushes_ += pairs;
  return make(stack, lowest, joined_.data(), pairs);
}

// ---- SharedFrame -----------------------------------------------------------------------------

template <class Stacks>
AnalysisResult<TypeId> BasicSharedFrame<Stacks>::get_local(std::size_t slot) const {
  if (slot >= state_.locals.size) return invalid_local(slot, kSlotOutOfRange);
  const TypeId id = trees_.get(state_.locals, slot);
  // Top also covers the second half of a long or double and any slot never written.
  if (id == TypeTable::kTop) return invalid_local(slot, kSlotNotInitialized);
  return id;
}

template <class Stacks>
void BasicSharedFrame<Stacks>::set_local(std::size_t slot, TypeId value) {
  Slots& locals = state_.locals;
  // Overwriting the second half of a long or double leaves its first half unusable.
  if (slot > 0 && types_.is_wide(trees_.get(locals, slot - 1))) {
    locals = trees_.set(locals, slot - 1, TypeTable::kTop);
  }
  locals = trees_.set(locals, slot, value);
  // A double written to slot 5 sets slot 6 to Top, growing the size to 7 if needed.
  if (types_.is_wide(value)) locals = trees_.set(locals, slot + 1, TypeTable::kTop);
}

template <class Stacks>
void BasicSharedFrame<Stacks>::initialize(TypeId receiver, TypeId replacement) {
  // Only uninitialized receivers are rewritten; every copy in the stack and the locals is
  // replaced.
  if (!types_.is_uninitialized(receiver)) return;
  state_.stack = cells_.replace(state_.stack, receiver, replacement);
  state_.locals = trees_.replace(state_.locals, receiver, replacement);
}

// Frames over both stack stores: linked cells and flat arrays.
template class BasicSharedFrame<StackCells>;
template class BasicSharedFrame<FlatStacks>;

}  // namespace quorvane::engine::analysis
