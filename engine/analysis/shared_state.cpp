#include "engine/analysis/shared_state.hpp"

#include <algorithm>
#include <functional>
#include <string_view>
#include <utility>

namespace quorvane::engine::analysis {

namespace {

constexpr std::size_t kFirstMemo = 1 << 6;  // cells, a power of two
constexpr std::size_t kLastMemo = 1 << 12;
constexpr std::size_t kFirstIndex = 1 << 6;
// A collection is due once the records made since the last one pass this many, or what was live.
constexpr std::size_t kCollectAfter = 1 << 14;

std::uint64_t mix(std::uint64_t h) {
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdULL;
  h ^= h >> 33;
  h *= 0xc4ceb9fe1a85ec53ULL;
  return h ^ (h >> 33);
}

std::uint64_t pair_hash(std::uint32_t a, std::uint32_t b) {
  return mix((static_cast<std::uint64_t>(a) << 32) | b);
}

std::uint64_t hash_of_type(const VType& type) {
  std::uint64_t h =
      std::hash<std::string_view>{}(type.name()) ^ static_cast<std::uint64_t>(type.kind());
  h = mix(h ^ type.site());
  for (const std::size_t node : type.return_addresses()) h = mix(h ^ node);
  return h;
}

// The height of the tree holding `size` slots: 16 slots per level.
std::size_t height_of(std::size_t size) {
  std::size_t height = 1;
  for (std::size_t capacity = 16; capacity < size; capacity *= 16) ++height;
  return height;
}

std::size_t digit(std::size_t index, std::size_t level) {
  return (index >> (4 * level)) & 15;
}

}  // namespace

// ---- PairMemo --------------------------------------------------------------------------------

PairMemo::PairMemo() = default;

std::size_t PairMemo::cell(std::uint32_t a, std::uint32_t b) const {
  return pair_hash(a, b) & (cells_.size() - 1);
}

const std::uint32_t* PairMemo::find(std::uint32_t a, std::uint32_t b) const {
  if (cells_.empty()) return nullptr;
  const Cell& c = cells_[cell(a, b)];
  return c.a == a && c.b == b && a != b ? &c.answer : nullptr;
}

void PairMemo::put(std::uint32_t a, std::uint32_t b, std::uint32_t answer) {
  if (cells_.empty()) {
    cells_.resize(kFirstMemo);
  } else if (++puts_ > 2 * cells_.size() && cells_.size() < kLastMemo) {
    cells_.assign(cells_.size() * 4, Cell{});
    puts_ = 0;
  }
  cells_[cell(a, b)] = {a, b, answer};
}

void PairMemo::clear() {
  std::fill(cells_.begin(), cells_.end(), Cell{});
}

// ---- TypeTable -------------------------------------------------------------------------------

const void* TypeTable::payload_of(const VType& type) {
  return type.is(VType::Kind::ReturnAddress)
             ? static_cast<const void*>(type.return_addresses().data())
             : static_cast<const void*>(type.name().data());
}

TypeTable::TypeTable(const ClassResolver* resolver)
    : types_{VType::top(),
             VType::integer(),
             VType::float_(),
             VType::long_(),
             VType::double_(),
             VType::null(),
             VType::uninitialized_this()},
      resolver_(resolver) {}

TypeId TypeTable::intern(const VType& type) {
  // The types without a payload have the numbers the constructor gave them: Top to Null in
  // the order of their kinds, then UninitializedThis.
  if (type.kind() <= VType::Kind::Null) return static_cast<TypeId>(type.kind());
  if (type.is(VType::Kind::UninitializedThis)) return kFirstWithPayload - 1;
  // A copy of a type this table holds shares its payload: known by address, without hashing.
  const void* payload = payload_of(type);
  Recent& recent = recent_[(reinterpret_cast<std::uintptr_t>(payload) >> 4) & (kRecent - 1)];
  if (recent.payload == payload && types_[recent.id].kind() == type.kind() &&
      types_[recent.id].site() == type.site()) {
    return recent.id;
  }
  const TypeId id = intern_by_value(type);
  recent = {payload_of(types_[id]), id};
  return id;
}

TypeId TypeTable::intern_by_value(const VType& type) {
  if (index_.empty()) index_.assign(kFirstIndex, kTop);
  std::size_t mask = index_.size() - 1;
  std::size_t cell = hash_of_type(type) & mask;
  for (; index_[cell] != kTop; cell = (cell + 1) & mask) {
    if (types_[index_[cell]] == type) return index_[cell];
  }
  const auto id = static_cast<TypeId>(types_.size());
  types_.push_back(type);
  index_[cell] = id;
  if (types_.size() * 2 > index_.size()) {
    std::vector<TypeId> grown(index_.size() * 2, kTop);
    mask = grown.size() - 1;
    for (TypeId t = kFirstWithPayload; t < types_.size(); ++t) {
      std::size_t at = hash_of_type(types_[t]) & mask;
      while (grown[at] != kTop) at = (at + 1) & mask;
      grown[at] = t;
    }
    index_ = std::move(grown);
  }
  return id;
}

bool TypeTable::is_uninitialized(TypeId id) const {
  const VType& type = types_[id];
  return type.is(VType::Kind::UninitializedThis) || type.is(VType::Kind::Uninitialized);
}

TypeId TypeTable::join(TypeId existing, TypeId incoming) {
  if (existing == incoming) return existing;
  // Top against anything is Top, whichever side it stands on.
  if (existing == kTop || incoming == kTop) return kTop;
  if (const TypeId* known = joins_.find(existing, incoming)) return *known;
  const TypeId id = intern(merge_vtypes(types_[existing], types_[incoming], resolver_));
  joins_.put(existing, incoming, id);
  return id;
}

// ---- RecordTable -----------------------------------------------------------------------------

template <std::size_t Width>
RecordTable<Width>::RecordTable() : records_(1) {}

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
    for (std::size_t i = 0; i < Width; ++i) differ |= record.fields[i] ^ fields[i];
    if (differ == 0) return index_[cell].id;
  }
  std::uint32_t id;
  if (!free_.empty()) {
    id = free_.back();
    free_.pop_back();
  } else {
    id = static_cast<std::uint32_t>(records_.size());
    records_.emplace_back();
  }
  records_[id] = {fields, kind, static_cast<std::uint8_t>(flag)};
  ++made_;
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
bool RecordTable<Width>::wants_collection() const {
  return made_ > std::max(live_, kCollectAfter);
}

template <std::size_t Width>
void RecordTable<Width>::begin_collection() {
  marks_.assign(records_.size(), 0);
}

template <std::size_t Width>
bool RecordTable<Width>::mark(std::uint32_t id) {
  if (id == 0 || marks_[id] != 0) return false;
  marks_[id] = 1;
  ++work_;
  return true;
}

template <std::size_t Width>
void RecordTable<Width>::end_collection() {
  std::fill(index_.begin(), index_.end(), IndexCell{});
  indexed_ = 0;
  free_.clear();
  live_ = 0;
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

template class RecordTable<2>;
template class RecordTable<16>;

// ---- SlotTrees -------------------------------------------------------------------------------

NodeId SlotTrees::make(std::uint8_t level, const Children& children) {
  std::uint32_t any = 0;
  for (const std::uint32_t c : children) any |= c;
  if (any == 0) return 0;
  bool uninitialized = false;
  for (const std::uint32_t c : children) {
    if (c != 0 && (level == 0 ? types_.is_uninitialized(c) : nodes_.flag(c))) {
      uninitialized = true;
      break;
    }
  }
  return nodes_.intern(children, level, uninitialized);
}

NodeId SlotTrees::lift(NodeId root, std::size_t from_height, std::size_t to_height) {
  for (; from_height < to_height; ++from_height) {
    Children children{};
    children[0] = root;
    root = make(static_cast<std::uint8_t>(from_height), children);
  }
  return root;
}

NodeId SlotTrees::write(NodeId root, std::size_t height, std::size_t index, TypeId value) {
  std::array<NodeId, 8> path{};
  NodeId at = root;
  for (std::size_t level = height; level-- > 0;) {
    path[level] = at;
    at = at != 0 ? nodes_.fields(at)[digit(index, level)] : 0;
  }
  if (at == value) return root;
  NodeId built = value;
  for (std::size_t level = 0; level < height; ++level) {
    Children children = path[level] != 0 ? nodes_.fields(path[level]) : Children{};
    children[digit(index, level)] = built;
    built = make(static_cast<std::uint8_t>(level), children);
  }
  return built;
}

TypeId SlotTrees::get(Slots slots, std::size_t index) const {
  if (index >= slots.size) return TypeTable::kTop;
  NodeId at = slots.root;
  for (std::size_t level = height_of(slots.size); level-- > 0 && at != 0;) {
    at = nodes_.fields(at)[digit(index, level)];
  }
  return at;
}

Slots SlotTrees::set(Slots slots, std::size_t index, TypeId value) {
  const std::size_t size = std::max<std::size_t>(slots.size, index + 1);
  const std::size_t height = height_of(size);
  NodeId root = lift(slots.root, height_of(slots.size), height);
  root = write(root, height, index, value);
  return {root, static_cast<std::uint32_t>(size)};
}

NodeId SlotTrees::join_nodes(NodeId existing, NodeId incoming, std::uint8_t level) {
  if (existing == incoming) return existing;
  if (existing == 0 || incoming == 0) return 0;  // Top joins to Top
  nodes_.count(1);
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
  joins_.put(existing, incoming, result);
  return result;
}

Slots SlotTrees::join(Slots existing, Slots incoming) {
  const std::size_t size = std::max(existing.size, incoming.size);
  const std::size_t height = height_of(size);
  const NodeId x = lift(existing.root, height_of(existing.size), height);
  const NodeId y = lift(incoming.root, height_of(incoming.size), height);
  return {join_nodes(x, y, static_cast<std::uint8_t>(height - 1)),
          static_cast<std::uint32_t>(size)};
}

NodeId SlotTrees::replace_node(NodeId node, std::uint8_t level, TypeId from, TypeId to) {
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
    if (!nodes_.mark(id) || nodes_.kind(id) == 0) continue;
    for (const std::uint32_t child : nodes_.fields(id)) {
      if (child != 0) pending.push_back(child);
    }
  }
}

void SlotTrees::end_collection() {
  nodes_.end_collection();
  joins_.clear();
}

// ---- StackCells ------------------------------------------------------------------------------

Stack StackCells::push(Stack stack, TypeId value) {
  const bool uninitialized = types_.is_uninitialized(value) || cells_.flag(stack.top);
  return {cells_.intern({value, stack.top}, 0, uninitialized), stack.size + 1};
}

Stack StackCells::pop(Stack stack, std::size_t count) const {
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
  for (; x != y; x = cells_.fields(x)[1], y = cells_.fields(y)[1]) {
    pairs_.push_back({cells_.fields(x)[0], cells_.fields(y)[0]});
  }
  cells_.count(pairs_.size());
  bool changed = false;
  for (auto& [value, other] : pairs_) {
    other = types_.join(value, other);
    changed |= other != value;
  }
  if (!changed) return existing;
  Stack joined{x, existing.size - static_cast<std::uint32_t>(pairs_.size())};
  for (std::size_t i = pairs_.size(); i-- > 0;) joined = push(joined, pairs_[i][1]);
  return joined;
}

Stack StackCells::replace(Stack stack, TypeId from, TypeId to) {
  pairs_.clear();
  Stack rest = stack;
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
  for (std::size_t i = stack.size; i-- > 0; stack.top = cells_.fields(stack.top)[1]) {
    out[i] = cells_.fields(stack.top)[0];
  }
}

void StackCells::mark(Stack stack) {
  for (CellId cell = stack.top; cells_.mark(cell);) cell = cells_.fields(cell)[1];
}

// ---- SharedFrame -----------------------------------------------------------------------------

void SharedFrame::push_slot(const VType& value) {
  state_.stack = cells_.push(state_.stack, types_.intern(value));
}

AnalysisResult<void> SharedFrame::pop(std::size_t count) {
  if (count > state_.stack.size) return stack_underflow(count, state_.stack.size);
  state_.stack = cells_.pop(state_.stack, count);
  return {};
}

VType SharedFrame::peek(std::size_t depth) const {
  return types_.type(cells_.peek(state_.stack, depth));
}

AnalysisResult<VType> SharedFrame::get_local(std::size_t slot) const {
  if (slot >= state_.locals.size) return invalid_local(slot, kSlotOutOfRange);
  const TypeId id = trees_.get(state_.locals, slot);
  if (id == TypeTable::kTop) return invalid_local(slot, kSlotNotInitialized);
  return types_.type(id);
}

void SharedFrame::set_local(std::size_t slot, const VType& value) {
  const TypeId id = types_.intern(value);
  Slots& locals = state_.locals;
  // Overwriting the second half of a long or double leaves its first half unusable.
  if (slot > 0 && types_.is_wide(trees_.get(locals, slot - 1))) {
    locals = trees_.set(locals, slot - 1, TypeTable::kTop);
  }
  locals = trees_.set(locals, slot, id);
  if (types_.is_wide(id)) locals = trees_.set(locals, slot + 1, TypeTable::kTop);
}

void SharedFrame::initialize(const VType& receiver, const VType& replacement) {
  const TypeId from = types_.intern(receiver);
  if (!types_.is_uninitialized(from)) return;
  const TypeId to = types_.intern(replacement);
  state_.stack = cells_.replace(state_.stack, from, to);
  state_.locals = trees_.replace(state_.locals, from, to);
}

}  // namespace quorvane::engine::analysis
