// A body's exception handlers and debug-table entries in packed form: fixed-size entries whose
// labels are ids (names as text handles) and whose texts are handles into the class's
// TextTable or the list's own OwnTexts (text_table.hpp), as in a CodeList.
//
//   HandlerList        CodeModel::exception_handlers       40-byte entries
//   LineNumberList     CodeModel::line_numbers             16-byte entries
//   LocalVariableList  CodeModel::local_variables, ...types 40-byte entries
//
// The API is a vector's by value: the owned records of labels.hpp go in (push_back, insert,
// set, assignment from a vector or a braced list) and come out (operator[], front, back,
// iteration); passes that read the lists in place use packed(i) and text(handle). A copy is
// deep. Equality is the records': labels by id, texts by content.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "engine/model/code_list.hpp"
#include "engine/model/labels.hpp"
#include "engine/model/text_table.hpp"

namespace quorvane::engine::model {

// The texts one list's entries read: handles into the shared table or into texts of the
// list's own. A view, valid while the list is not changed.
class ListTexts {
 public:
  ListTexts(const TextTable* shared, OwnTexts* own) : shared_(shared), own_(own) {}

  std::string_view text(TextHandle handle) const { return handle_text(handle, *own_, shared_); }
  std::optional<std::string> name(TextHandle handle) const {
    if (handle == kNoText) return std::nullopt;
    return std::string(text(handle));
  }
  Label label(std::uint64_t id, TextHandle name_handle) const {
    return Label{name(name_handle), id};
  }
  // The table the handles without kOwnText read (null when there is none).
  const TextTable* shared() const { return shared_; }
  // A text a caller gave, stored once.
  TextHandle own(std::string_view text) { return own_text_handle(own_->intern(text)); }
  TextHandle own_name(const std::optional<std::string>& text) {
    return text ? own(*text) : kNoText;
  }
  // Whether handle `x` of `a` and handle `y` of `b` name equal texts (or are both none).
  static bool same(const ListTexts& a, TextHandle x, const ListTexts& b, TextHandle y) {
    if (x == kNoText || y == kNoText) return x == y;
    const bool one_table = is_own_text(x) ? a.own_ == b.own_ : a.shared_ == b.shared_;
    return (x == y && one_table) || a.text(x) == b.text(y);
  }

 private:
  const TextTable* shared_;
  OwnTexts* own_;
};

// The three kinds of entry: the owned record, its packed form, and how one becomes the other.
struct HandlerKind {
  using Entry = ExceptionHandler;
  struct Packed {
    std::uint64_t start = 0;
    std::uint64_t end = 0;
    std::uint64_t handler = 0;
    TextHandle start_name = kNoText;
    TextHandle end_name = kNoText;
    TextHandle handler_name = kNoText;
    TextHandle catch_type = kNoText;  // kNoText: catches everything
  };
  static Packed pack(const Entry& e, ListTexts t) {
    return {e.start.id,
            e.end.id,
            e.handler.id,
            t.own_name(e.start.name),
            t.own_name(e.end.name),
            t.own_name(e.handler.name),
            t.own_name(e.catch_type)};
  }
  static Entry unpack(const Packed& p, const ListTexts& t) {
    return {t.label(p.start, p.start_name), t.label(p.end, p.end_name),
            t.label(p.handler, p.handler_name), t.name(p.catch_type)};
  }
  static bool equal(const Packed& x, const ListTexts& a, const Packed& y, const ListTexts& b) {
    return x.start == y.start && x.end == y.end && x.handler == y.handler &&
           ListTexts::same(a, x.catch_type, b, y.catch_type);
  }
  static constexpr bool kNamesTableTexts = true;
};

struct LineNumberKind {
  using Entry = LineNumberEntry;
  struct Packed {
    std::uint64_t label = 0;
    TextHandle label_name = kNoText;
    std::uint16_t line_number = 0;
  };
  static Packed pack(const Entry& e, ListTexts t) {
    return {e.label.id, t.own_name(e.label.name), e.line_number};
  }
  static Entry unpack(const Packed& p, const ListTexts& t) {
    return {t.label(p.label, p.label_name), p.line_number};
  }
  static bool equal(const Packed& x, const ListTexts&, const Packed& y, const ListTexts&) {
    return x.label == y.label && x.line_number == y.line_number;
  }
  // Lifted line entries name no text, so a line list never refers to the class's table.
  static constexpr bool kNamesTableTexts = false;
};

struct LocalVariableKind {
  using Entry = LocalVariableEntry;
  struct Packed {
    std::uint64_t start = 0;
    std::uint64_t end = 0;
    TextHandle start_name = kNoText;
    TextHandle end_name = kNoText;
    TextHandle name = kNoText;
    TextHandle descriptor = kNoText;
    std::uint16_t index = 0;
  };
  static Packed pack(const Entry& e, ListTexts t) {
    return {e.start.id,
            e.end.id,
            t.own_name(e.start.name),
            t.own_name(e.end.name),
            t.own(e.name),
            t.own(e.descriptor),
            e.index};
  }
  static Entry unpack(const Packed& p, const ListTexts& t) {
    return {t.label(p.start, p.start_name), t.label(p.end, p.end_name), std::string(t.text(p.name)),
            std::string(t.text(p.descriptor)), p.index};
  }
  static bool equal(const Packed& x, const ListTexts& a, const Packed& y, const ListTexts& b) {
    return x.start == y.start && x.end == y.end && x.index == y.index &&
           ListTexts::same(a, x.name, b, y.name) &&
           ListTexts::same(a, x.descriptor, b, y.descriptor);
  }
  static constexpr bool kNamesTableTexts = true;
};

template <class Kind>
class EntryList {
 public:
  using Entry = typename Kind::Entry;
  using Packed = typename Kind::Packed;
  using value_type = Entry;
  using size_type = std::size_t;
  using const_iterator = ValueIterator<EntryList, Entry>;
  using iterator = const_iterator;

  EntryList() = default;
  // Lists of owned entries, so that code built by hand reads like a vector of them.
  EntryList(std::initializer_list<Entry> entries) { assign(entries.begin(), entries.end()); }
  EntryList(const std::vector<Entry>& entries) {  // NOLINT: implicit on purpose
    assign(entries.begin(), entries.end());
  }
  EntryList(const EntryList& other) {
    if (other.size() == 0) return;
    block_ = make_block(other.size());
    block_->size = other.block_->size;
    block_->shared = other.block_->shared;
    block_->own = other.block_->own;
    std::memcpy(block_->entries(), other.block_->entries(), other.size() * sizeof(Packed));
  }
  EntryList(EntryList&& other) noexcept : block_(std::exchange(other.block_, nullptr)) {}
  EntryList& operator=(const EntryList& other) {
    if (this != &other) *this = EntryList(other);
    return *this;
  }
  EntryList& operator=(EntryList&& other) noexcept {
    if (this != &other) {
      free_block(block_);
      block_ = std::exchange(other.block_, nullptr);
    }
    return *this;
  }
  EntryList& operator=(std::initializer_list<Entry> entries) {
    assign(entries.begin(), entries.end());
    return *this;
  }
  EntryList& operator=(const std::vector<Entry>& entries) {
    assign(entries.begin(), entries.end());
    return *this;
  }
  ~EntryList() { free_block(block_); }

  std::size_t size() const { return block_ ? block_->size : 0; }
  bool empty() const { return size() == 0; }
  void reserve(std::size_t count) {
    if (count > capacity()) grow_to(count);
  }
  void clear() {
    if (block_) block_->size = 0;
  }

  const Entry operator[](std::size_t index) const { return Kind::unpack(packed(index), texts()); }
  const Entry front() const { return (*this)[0]; }
  const Entry back() const { return (*this)[size() - 1]; }
  const_iterator begin() const { return {this, 0}; }
  const_iterator end() const { return {this, size()}; }

  void set(std::size_t index, const Entry& entry) {
    block_->entries()[index] = Kind::pack(entry, writable_texts());
  }
  void push_back(const Entry& entry) {
    make_room();
    block_->entries()[block_->size] = Kind::pack(entry, writable_texts());
    ++block_->size;
  }
  iterator insert(const_iterator at, const Entry& entry) {
    make_room();
    const Packed packed = Kind::pack(entry, writable_texts());
    Packed* first = block_->entries() + at.index();
    std::memmove(first + 1, first, (block_->size - at.index()) * sizeof(Packed));
    *first = packed;
    ++block_->size;
    return {this, at.index()};
  }
  iterator erase(const_iterator at) {
    Packed* first = block_->entries() + at.index();
    std::memmove(first, first + 1, (block_->size - at.index() - 1) * sizeof(Packed));
    --block_->size;
    return {this, at.index()};
  }
  template <class It>
  void assign(It first, It last) {
    clear();
    for (; first != last; ++first) push_back(*first);
  }

  // The entries read in place.
  const Packed& packed(std::size_t index) const { return block_->entries()[index]; }
  std::string_view text(TextHandle handle) const { return texts().text(handle); }
  ListTexts texts() const {
    return block_ ? ListTexts(block_->shared.get(), &block_->own) : ListTexts(nullptr, nullptr);
  }
  // For lifting: the entries to change in place.
  std::span<Packed> packed_for_writing() {
    return block_ ? std::span<Packed>(block_->entries(), block_->size) : std::span<Packed>();
  }
  // For lifting: an entry that names no text (a lifted line entry), which needs no table.
  void push_packed(const Packed& entry) {
    make_room();
    block_->entries()[block_->size++] = entry;
  }
  // For lifting: an entry whose handles name texts of `shared`, the table of every lifted
  // entry of the list.
  template <class SharedTable>
  void push_packed(const Packed& entry, const std::shared_ptr<SharedTable>& shared) {
    make_room();
    if (!block_->shared) block_->shared = shared;
    block_->entries()[block_->size++] = entry;
  }

  friend bool operator==(const EntryList& a, const EntryList& b) {
    if (a.size() != b.size()) return false;
    const ListTexts x = a.texts();
    const ListTexts y = b.texts();
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (!Kind::equal(a.packed(i), x, b.packed(i), y)) return false;
    }
    return true;
  }

 private:
  // Stands for the table in the lists of a kind whose lifted entries name none of its texts.
  struct NoTable {
    const TextTable* get() const { return nullptr; }
  };
  using Table =
      std::conditional_t<Kind::kNamesTableTexts, std::shared_ptr<const TextTable>, NoTable>;

  // The entries, the table lifted ones name and the texts callers gave, in one allocation made
  // on the first entry: most lists of a body stay empty, and an empty list is one pointer.
  struct Block {
    std::uint32_t size = 0;
    std::uint32_t capacity = 0;
    OwnTexts own;
    [[no_unique_address]] Table shared;
    Packed* entries() { return reinterpret_cast<Packed*>(this + 1); }
  };
  static_assert(Kind::kNamesTableTexts || sizeof(Block) == 2 * sizeof(std::uint64_t));
  static_assert(std::is_trivially_copyable_v<Packed>);
  static_assert(sizeof(Block) % alignof(Packed) == 0);

  static Block* make_block(std::size_t capacity) {
    void* memory = ::operator new(sizeof(Block) + capacity * sizeof(Packed));
    Block* block = new (memory) Block{};
    block->capacity = static_cast<std::uint32_t>(capacity);
    return block;
  }
  static void free_block(Block* block) {
    if (block == nullptr) return;
    block->~Block();
    ::operator delete(block);
  }
  std::size_t capacity() const { return block_ ? block_->capacity : 0; }
  void grow_to(std::size_t capacity) {
    Block* block = make_block(capacity);
    if (block_) {
      block->size = block_->size;
      block->shared = std::move(block_->shared);
      block->own = std::move(block_->own);
      std::memcpy(block->entries(), block_->entries(), block_->size * sizeof(Packed));
      free_block(block_);
    }
    block_ = block;
  }
  void make_room() {
    if (size() == capacity()) grow_to(std::max<std::size_t>(4, capacity() * 2));
  }
  ListTexts writable_texts() { return ListTexts(block_->shared.get(), &block_->own); }

  Block* block_ = nullptr;
};

using HandlerList = EntryList<HandlerKind>;
using LineNumberList = EntryList<LineNumberKind>;
using LocalVariableList = EntryList<LocalVariableKind>;

}  // namespace quorvane::engine::model
