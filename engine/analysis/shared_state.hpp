// Frame states for the simulation, shared until written. Each distinct verification type of a
// run gets a small number (TypeTable); the locals are a tree of sixteen-way nodes over those
// numbers (SlotTrees), the operand stack a list of cells, each a value over the cell below it
// (StackCells). Nodes and cells are made once each, so equal vectors are equal numbers: a
// state is four numbers, copying one copies nothing, comparing two compares numbers, a write
// builds one path, a push one cell, and a join walks only where its two sides differ. What a
// run no longer holds is collected once it outgrows what was live.
//
//   TypeTable types(resolver);  SlotTrees trees(types);  StackCells cells(types);
//   Slots locals = trees.set({}, 3, TypeTable::kInteger);  // 4 slots, slot 3 Integer
//   Stack stack = cells.push({}, types.object("java/lang/String"));
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/analysis/error.hpp"
#include "engine/analysis/vtype.hpp"
#include "engine/base/descriptors.hpp"
#include "engine/model/code_list.hpp"

namespace quorvane::engine::analysis {

class ClassResolver;

// A verification type's number in its TypeTable.
using TypeId = std::uint32_t;

// Answers remembered by an ordered pair of different numbers, in a direct-mapped table that
// starts small and grows while it keeps missing: a short body pays for a few cells only.
class PairMemo {
 public:
  PairMemo();
  // The answer kept for (a, b), or nullptr.
  const std::uint32_t* find(std::uint32_t a, std::uint32_t b) const;
  void put(std::uint32_t a, std::uint32_t b, std::uint32_t answer);
  void clear();
  // As made, the storage kept: a reused memo answers as a new one would.
  void reset();

 private:
  struct Cell {
    std::uint32_t a = 0, b = 0, answer = 0;  // a == b: empty
  };
  std::size_t cell(std::uint32_t a, std::uint32_t b) const;
  std::vector<Cell> cells_;
  std::size_t puts_ = 0;
};

// A text a code item names, by its list and handle: read only where it is needed.
struct ItemText {
  const model::CodeStorage* storage = nullptr;
  model::TextHandle handle = model::kNoText;
  std::string_view text() const { return storage->text(handle); }
};

// What a field or method descriptor stands for in the transfer function.
struct FieldEffect {
  TypeId value = 0;
  std::uint8_t width = 1;  // slots
};
struct MethodEffect {
  std::uint32_t argument_slots = 0;
  TypeId returned = 0;  // kTop for void
  bool returns = false;
};

// The verification types met while a class's bodies are simulated, each once, their joins,
// each pair asked once, and the descriptors met, each parsed once. A type is its number: its
// kind, text and site are read from the table, so copying, comparing and hashing one touches
// neither a counter nor a text. Texts are copied into the table once, so its numbers outlive
// the bodies they came from.
class TypeTable {
 public:
  static constexpr TypeId kTop = 0;
  static constexpr TypeId kInteger = 1;
  static constexpr TypeId kFloat = 2;
  static constexpr TypeId kLong = 3;
  static constexpr TypeId kDouble = 4;
  static constexpr TypeId kNull = 5;
  static constexpr TypeId kUninitializedThis = 6;

  explicit TypeTable(const ClassResolver* resolver);
  TypeTable(const TypeTable&) = delete;
  TypeTable& operator=(const TypeTable&) = delete;
  ~TypeTable();
  // For a class whose joins `resolver` answers: the joins asked so far are forgotten, the types
  // and descriptors kept unless they have grown many (numbers depend on nothing else).
  void begin_class(const ClassResolver* resolver);

  TypeId intern(const VType& type);
  // An Object: a class name or an array descriptor.
  TypeId object(std::string_view name);
  TypeId uninitialized(std::string_view class_name, std::size_t site);
  // `nodes` ascending, without duplicates.
  TypeId return_address(std::span<const std::size_t> nodes);
  // The array anewarray makes of `element`, a class name or an array descriptor.
  TypeId array_of(std::string_view element);
  // What aaload loads from `array` (aaload_type).
  TypeId component(TypeId array);

  // The number as a VType, made on first asking.
  const VType& type(TypeId id) const {
    return id < kUninitializedThis ? kPlainTypes[id] : made(id);
  }
  VType::Kind kind(TypeId id) const { return kinds_[id]; }
  // The class name or descriptor of an Object, the class name of an Uninitialized; else empty.
  std::string_view name(TypeId id) const { return entries_[id].text; }
  // The nodes of a ReturnAddress; else empty. Valid until the next return address is made.
  std::span<const std::size_t> return_addresses(TypeId id) const;
  bool is_wide(TypeId id) const { return id == kLong || id == kDouble; }
  // UninitializedThis or Uninitialized: what a constructor call may replace.
  bool is_uninitialized(TypeId id) const {
    return kind(id) == VType::Kind::Uninitialized || id == kUninitializedThis;
  }
  // merge_vtypes(type(existing), type(incoming), resolver).
  TypeId join(TypeId existing, TypeId incoming);

  // What a field descriptor loads, and what a method descriptor pops and pushes; a text that
  // does not parse fails with InvalidControlFlow and the parser's text.
  [[nodiscard]] AnalysisResult<FieldEffect> field(std::string_view descriptor);
  [[nodiscard]] AnalysisResult<MethodEffect> method(std::string_view descriptor);
  // The parameter types of a method descriptor, one per parameter. Valid until the next
  // descriptor is parsed.
  [[nodiscard]] AnalysisResult<std::span<const TypeId>> parameters(std::string_view descriptor);

  // The same by the handle an item names the text with: a handle of a lifted class's text
  // table is looked up by its text once while that table is the one met last.
  TypeId object(const ItemText& name);
  [[nodiscard]] AnalysisResult<FieldEffect> field(const ItemText& descriptor);
  [[nodiscard]] AnalysisResult<MethodEffect> method(const ItemText& descriptor);

 private:
  struct Entry {
    VType::Kind kind = VType::Kind::Top;
    std::string_view text{};  // in the table's own storage
    std::size_t site = 0;     // an Uninitialized's; a ReturnAddress's first node in nodes_
    std::size_t count = 0;    // a ReturnAddress's nodes
    std::uint64_t hash = 0;
  };
  struct Descriptor {
    std::string_view text{};
    std::uint64_t hash = 0;
    bool is_method = false;
    FieldEffect field{};
    MethodEffect method{};
    std::uint32_t parameters_begin = 0;  // in parameters_
    std::uint32_t parameters_count = 0;
  };

  // The types without a payload, by number; made before main.
  static const std::array<VType, kUninitializedThis> kPlainTypes;
  const VType& made(TypeId id) const;
  std::string_view keep(std::string_view text);
  TypeId find_or_add(const Entry& entry);
  TypeId merge(TypeId existing, TypeId incoming);
  const Descriptor* find_descriptor(std::string_view text, std::uint64_t hash) const;
  [[nodiscard]] AnalysisResult<const Descriptor*> descriptor(std::string_view text, bool is_method);
  TypeId from_descriptor(const FieldDescriptor& descriptor);
  // What a handle of `text`'s table stood for; nullptr for a text its list owns.
  struct Known {
    std::uint32_t field = 0;   // descriptor number + 1; 0 while not looked up
    std::uint32_t method = 0;  // the same
    TypeId object = 0;         // the Object type; kTop while not looked up
  };
  Known* known(const ItemText& text);
  [[nodiscard]] AnalysisResult<const Descriptor*> descriptor(const ItemText& text, bool is_method);
  void forget_texts();

  std::vector<Entry> entries_;
  std::vector<VType::Kind> kinds_;  // by number, apart from the rest: the walk reads them most
  std::vector<TypeId> index_;  // open addressing over the entries' hashes; kTop marks a free cell
  std::vector<std::size_t> nodes_;
  std::vector<std::unique_ptr<char[]>> texts_;  // blocks that never move
  char* text_at_ = nullptr;                     // the free part of the last block
  std::size_t text_room_ = 0;
  std::size_t text_bytes_ = 0;  // in all blocks
  mutable std::vector<std::unique_ptr<VType>> made_;
  std::vector<Descriptor> descriptors_;
  std::vector<std::uint32_t> descriptor_index_;  // descriptor number + 1; 0 marks a free cell
  std::vector<TypeId> parameters_;
  std::vector<std::size_t> merged_;  // the nodes of a return address being made
  std::string spelled_;              // an array descriptor being made
  PairMemo joins_;
  const ClassResolver* resolver_;
  // The table whose handles are known: its owner is watched, so that a table made later at
  // the same address is not taken for it, and the table itself is not kept alive.
  std::weak_ptr<const model::TextTable> known_owner_;
  const model::TextTable* known_table_ = nullptr;
  std::vector<Known> known_;  // by handle
};

// Records of `Width` numbers, each made once, so that equal records have one id; id 0 is
// never made. A record's `kind` belongs to its identity; its `flag` is derived from the rest and
// only kept. Collection: mark what is still held, then sweep the rest for reuse.
template <std::size_t Width>
class RecordTable {
 public:
  using Fields = std::array<std::uint32_t, Width>;
  // A collection is due once the records made since the last one pass this many, or what was
  // live.
  static constexpr std::size_t kCollectAfter = 1 << 14;

  RecordTable();
  // As made, the storage kept: ids, work and collections go as in a new table.
  void reset();
  std::uint32_t intern(const Fields& fields, std::uint8_t kind, bool flag);
  const Fields& fields(std::uint32_t id) const { return records_[id].fields; }
  std::uint8_t kind(std::uint32_t id) const { return records_[id].kind; }
  bool flag(std::uint32_t id) const { return records_[id].flag != 0; }

  // Records made, and visits counted by the owner: the run's work, for its limit.
  std::uint64_t work() const { return work_; }
  void count(std::uint64_t visits) { work_ += visits; }

  // Once the records made since the last collection outgrow what it left live.
  bool wants_collection() const { return made_ > std::max(live_, kCollectAfter); }
  void begin_collection();
  // False for 0 and for a record marked already.
  bool mark(std::uint32_t id);
  void end_collection();

 private:
  struct Record {
    Fields fields{};
    std::uint8_t kind = 0;
    std::uint8_t flag = 0;
  };
  struct IndexCell {
    std::uint32_t id = 0;   // 0: a free cell
    std::uint32_t tag = 0;  // the hash's high half, to pass over most other records unread
  };
  static std::uint64_t hash_of(const Fields& fields, std::uint8_t kind);
  void insert(std::uint32_t id, std::uint64_t hash);

  std::vector<Record> records_;  // by id; records_[0] unused
  std::vector<std::uint32_t> free_;
  std::vector<IndexCell> index_;  // open addressing over the hashes of the records
  std::size_t indexed_ = 0;
  std::vector<std::uint8_t> marks_;
  std::size_t live_ = 0;  // after the last collection
  std::size_t made_ = 0;  // since the last collection
  std::uint64_t work_ = 0;
};

// A node of the locals' trees; 0 is a subtree whose slots are all Top.
using NodeId = std::uint32_t;

// A vector of type numbers: the root of its tree and its length. Every slot past the length is
// Top, and the tree is as high as the length needs, so equal vectors are equal Slots.
struct Slots {
  NodeId root = 0;
  std::uint32_t size = 0;
  bool operator==(const Slots&) const = default;
};

// A cell of the stacks: a value over the cell below it; 0 is the empty stack.
using CellId = std::uint32_t;

// An operand stack: its top cell and its depth in slots.
struct Stack {
  CellId top = 0;
  std::uint32_t size = 0;
  bool operator==(const Stack&) const = default;
};

// A frame state, shared.
struct SharedState {
  Stack stack{};
  Slots locals{};
  bool operator==(const SharedState&) const = default;
};

class SlotTrees {
 public:
  explicit SlotTrees(TypeTable& types) : types_(types) {}
  // No trees, the storage kept for the next run.
  void reset();
  // No trees and no storage: what a large run grew is given back.
  void release();

  TypeId get(Slots slots, std::size_t index) const;
  // `index` set to `value`; the vector grows to index + 1 when shorter.
  Slots set(Slots slots, std::size_t index, TypeId value);
  // TypeTable::join slot by slot, a slot only one side has meeting Top; as long as the
  // longer side.
  Slots join(Slots existing, Slots incoming);
  // Every `from` replaced by `to`; `from` must be uninitialised (only such subtrees are walked).
  Slots replace(Slots slots, TypeId from, TypeId to);
  // The slots in order.
  void read(Slots slots, std::vector<TypeId>& out) const;

  std::uint64_t work() const { return nodes_.work(); }
  bool wants_collection() const { return nodes_.wants_collection(); }
  void begin_collection() { nodes_.begin_collection(); }
  void mark(Slots slots);
  void end_collection();

 private:
  static constexpr std::size_t kFanout = 16;
  using Children = RecordTable<kFanout>::Fields;  // the kind of a node is its level

  NodeId make(std::uint8_t level, const Children& children);
  // make() for `children`, those of `old` (0 for none) with one replaced by `child`.
  NodeId make_changed(std::uint8_t level, NodeId old, const Children& children,
                      std::uint32_t child);
  NodeId lift(NodeId root, std::size_t from_height, std::size_t to_height);
  NodeId write(NodeId root, std::size_t height, std::size_t index, TypeId value);
  NodeId join_nodes(NodeId existing, NodeId incoming, std::uint8_t level);
  NodeId replace_node(NodeId node, std::uint8_t level, TypeId from, TypeId to);

  TypeTable& types_;
  RecordTable<kFanout> nodes_;  // flagged: some slot below holds an uninitialised type
  PairMemo joins_;              // emptied by a collection, which frees ids for reuse
  std::vector<NodeId> pending_marks_;
};

class StackCells {
 public:
  explicit StackCells(TypeTable& types) : types_(types) {}
  // No cells, the storage kept for the next run.
  void reset() { cells_.reset(); }
  // No cells and no storage.
  void release() {
    cells_ = RecordTable<2>();
    pairs_ = {};
  }

  Stack push(Stack stack, TypeId value);
  // `count` must not pass the depth.
  Stack pop(Stack stack, std::size_t count) const;
  // The value `depth` below the top (0 the top), which must be there.
  TypeId peek(Stack stack, std::size_t depth) const;
  // TypeTable::join value by value, of two stacks of one depth.
  Stack join(Stack existing, Stack incoming);
  // Every `from` replaced by `to`; `from` must be uninitialised (only cells over one are walked).
  Stack replace(Stack stack, TypeId from, TypeId to);
  // The values, bottom first.
  void read(Stack stack, std::vector<TypeId>& out) const;
  bool same(Stack a, Stack b) const { return a == b; }

  std::uint64_t work() const { return cells_.work(); }
  bool wants_collection() const { return cells_.wants_collection(); }
  void begin_collection() { cells_.begin_collection(); }
  void mark(Stack stack);
  void end_collection() { cells_.end_collection(); }

 private:
  // The cell's value and the cell below it.
  using Fields = RecordTable<2>::Fields;

  TypeTable& types_;
  RecordTable<2> cells_;  // flagged: some value from here down is uninitialised
  std::vector<std::array<TypeId, 2>> pairs_;
};

// Stacks as arrays in one store, each a range [top, top + size) never written again, so that
// popping keeps a prefix and pushing onto the newest array writes in place. Comparing two is
// comparing their values. Each operation counts the work StackCells would count for it, which
// holds while StackCells would have made no more cells than it collects at the earliest
// (`exact`); a caller goes back to StackCells once that no longer holds.
class FlatStacks {
 public:
  explicit FlatStacks(TypeTable& types) : types_(types) {}
  // No stacks, the storage kept for the next run.
  void reset();
  // No stacks and no storage.
  void release() {
    store_ = {};
    joined_ = {};
    work_ = 0;
    pushes_ = 0;
  }

  Stack push(Stack stack, TypeId value) {
    ++work_;
    ++pushes_;
    if (stack.top + stack.size == store_.size()) {
      store_.push_back(value);
      return {stack.top, stack.size + 1};
    }
    return make(stack, stack.size, &value, 1);
  }
  Stack pop(Stack stack, std::size_t count) const {
    return {stack.top, stack.size - static_cast<std::uint32_t>(count)};
  }
  TypeId peek(Stack stack, std::size_t depth) const {
    return store_[stack.top + stack.size - 1 - depth];
  }
  Stack join(Stack existing, Stack incoming);
  Stack replace(Stack stack, TypeId from, TypeId to);
  void read(Stack stack, std::vector<TypeId>& out) const {
    out.assign(store_.begin() + stack.top, store_.begin() + stack.top + stack.size);
  }
  bool same(Stack a, Stack b) const;

  std::uint64_t work() const { return work_; }
  // Whether the counted work is still StackCells' own: it collects once it has made more
  // cells than RecordTable::kCollectAfter, and it makes at most one per push.
  bool exact() const {
    return pushes_ <= RecordTable<2>::kCollectAfter && store_.size() <= kMaxStore;
  }

 private:
  // Beyond this many values a body's stacks are left to StackCells, which shares them.
  static constexpr std::size_t kMaxStore = 1 << 20;
  // `values`, the top last, over the first `keep` values of `below`.
  Stack make(Stack below, std::size_t keep, const TypeId* values, std::size_t count);

  TypeTable& types_;
  std::vector<TypeId> store_;
  std::vector<TypeId> joined_;
  std::uint64_t work_ = 0;
  std::uint64_t pushes_ = 0;
};

// The transfer function's view of a SharedState (see transfer.hpp): values are type numbers,
// the stack held by `Stacks` (StackCells or FlatStacks).
template <class Stacks>
class BasicSharedFrame {
 public:
  using Value = TypeId;

  BasicSharedFrame(SlotTrees& trees, Stacks& cells, TypeTable& types, SharedState& state)
      : trees_(trees), cells_(cells), types_(types), state_(state) {}

  // Values, as the transfer function makes and reads them.
  TypeId plain(VType::Kind kind) const {
    return kind == VType::Kind::UninitializedThis ? TypeTable::kUninitializedThis
                                                  : static_cast<TypeId>(kind);
  }
  TypeId object(std::string_view name) { return types_.object(name); }
  TypeId object(const ItemText& name) { return types_.object(name); }
  TypeId array_of(std::string_view element) { return types_.array_of(element); }
  TypeId uninitialized(std::string_view class_name, std::size_t site) {
    return types_.uninitialized(class_name, site);
  }
  TypeId return_address(std::size_t node) { return types_.return_address({&node, 1}); }
  TypeId component(TypeId array) { return types_.component(array); }
  VType::Kind kind(TypeId value) const { return types_.kind(value); }
  bool is_wide(TypeId value) const { return types_.is_wide(value); }
  bool holds_return_address(TypeId value) const { return !types_.return_addresses(value).empty(); }
  [[nodiscard]] AnalysisResult<FieldEffect> field(std::string_view descriptor) {
    return types_.field(descriptor);
  }
  [[nodiscard]] AnalysisResult<MethodEffect> method(std::string_view descriptor) {
    return types_.method(descriptor);
  }
  [[nodiscard]] AnalysisResult<FieldEffect> field(const ItemText& descriptor) {
    return types_.field(descriptor);
  }
  [[nodiscard]] AnalysisResult<MethodEffect> method(const ItemText& descriptor) {
    return types_.method(descriptor);
  }

  std::size_t stack_size() const { return state_.stack.size; }
  // One slot, as it is: a Long's second slot is pushed by the caller.
  void push_slot(TypeId value) { state_.stack = cells_.push(state_.stack, value); }
  [[nodiscard]] AnalysisResult<void> pop(std::size_t count) {
    if (count > state_.stack.size) return stack_underflow(count, state_.stack.size);
    state_.stack = cells_.pop(state_.stack, count);
    return {};
  }
  // The slot `depth` below the top (0 the top); the caller checks the depth.
  TypeId peek(std::size_t depth) const { return cells_.peek(state_.stack, depth); }
  [[nodiscard]] AnalysisResult<TypeId> get_local(std::size_t slot) const;
  void set_local(std::size_t slot, TypeId value);
  // Every copy of an uninitialised `receiver` becomes `replacement`.
  void initialize(TypeId receiver, TypeId replacement);

 private:
  SlotTrees& trees_;
  Stacks& cells_;
  TypeTable& types_;
  SharedState& state_;
};

using SharedFrame = BasicSharedFrame<StackCells>;
using FlatSharedFrame = BasicSharedFrame<FlatStacks>;

}  // namespace quorvane::engine::analysis
