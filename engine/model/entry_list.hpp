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

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/model/code_list.hpp"
#include "engine/model/labels.hpp"
#include "engine/model/text_table.hpp"

namespace quorvane::engine::model {

// The texts of one list: handles into the shared table or into texts of its own.
class ListTexts {
 public:
  ListTexts() = default;
  explicit ListTexts(std::shared_ptr<const TextTable> shared) : shared_(std::move(shared)) {}
  ListTexts(const ListTexts& other)
      : shared_(other.shared_),
        own_(other.own_ ? std::make_unique<OwnTexts>(*other.own_) : nullptr) {}
  ListTexts(ListTexts&&) noexcept = default;
  ListTexts& operator=(const ListTexts& other) {
    if (this != &other) *this = ListTexts(other);
    return *this;
  }
  ListTexts& operator=(ListTexts&&) noexcept = default;

  std::string_view text(TextHandle handle) const {
    return (handle & kOwnText) != 0 ? own_->text(handle & ~kOwnText) : shared_->text(handle);
  }
  std::optional<std::string> name(TextHandle handle) const {
    if (handle == kNoText) return std::nullopt;
    return std::string(text(handle));
  }
  Label label(std::uint64_t id, TextHandle name_handle) const {
    return Label{name(name_handle), id};
  }
  // The table the handles without kOwnText read (null when there is none).
  const TextTable* shared() const { return shared_.get(); }
  // A text a caller gave, stored once.
  TextHandle own(std::string_view text) {
    if (!own_) own_ = std::make_unique<OwnTexts>();
    return kOwnText | own_->intern(text);
  }
  TextHandle own_name(const std::optional<std::string>& text) {
    return text ? own(*text) : kNoText;
  }
  // Whether handle `x` of `a` and handle `y` of `b` name equal texts (or are both none).
  static bool same(const ListTexts& a, TextHandle x, const ListTexts& b, TextHandle y) {
    if (x == kNoText || y == kNoText) return x == y;
    const bool one_table = (x & kOwnText) != 0 ? &a == &b : a.shared_ == b.shared_;
    return (x == y && one_table) || a.text(x) == b.text(y);
  }

 private:
  std::shared_ptr<const TextTable> shared_;
  std::unique_ptr<OwnTexts> own_;  // made on the first text a caller gives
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
  static Packed pack(const Entry& e, ListTexts& t) {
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
};

struct LineNumberKind {
  using Entry = LineNumberEntry;
  struct Packed {
    std::uint64_t label = 0;
    TextHandle label_name = kNoText;
    std::uint16_t line_number = 0;
  };
  static Packed pack(const Entry& e, ListTexts& t) {
    return {e.label.id, t.own_name(e.label.name), e.line_number};
  }
  static Entry unpack(const Packed& p, const ListTexts& t) {
    return {t.label(p.label, p.label_name), p.line_number};
  }
  static bool equal(const Packed& x, const ListTexts&, const Packed& y, const ListTexts&) {
    return x.label == y.label && x.line_number == y.line_number;
  }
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
  static Packed pack(const Entry& e, ListTexts& t) {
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
  EntryList& operator=(std::initializer_list<Entry> entries) {
    assign(entries.begin(), entries.end());
    return *this;
  }
  EntryList& operator=(const std::vector<Entry>& entries) {
    assign(entries.begin(), entries.end());
    return *this;
  }
  // An empty list whose lifted entries name texts of `texts`.
  static EntryList with_texts(std::shared_ptr<const TextTable> texts) {
    EntryList list;
    list.texts_ = ListTexts(std::move(texts));
    return list;
  }

  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  void reserve(std::size_t count) { entries_.reserve(count); }
  void clear() { entries_.clear(); }

  const Entry operator[](std::size_t index) const { return Kind::unpack(entries_[index], texts_); }
  const Entry front() const { return (*this)[0]; }
  const Entry back() const { return (*this)[size() - 1]; }
  const_iterator begin() const { return {this, 0}; }
  const_iterator end() const { return {this, size()}; }

  void set(std::size_t index, const Entry& entry) { entries_[index] = Kind::pack(entry, texts_); }
  void push_back(const Entry& entry) { entries_.push_back(Kind::pack(entry, texts_)); }
  iterator insert(const_iterator at, const Entry& entry) {
    entries_.insert(entries_.begin() + static_cast<std::ptrdiff_t>(at.index()),
                    Kind::pack(entry, texts_));
    return {this, at.index()};
  }
  iterator erase(const_iterator at) {
    entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(at.index()));
    return {this, at.index()};
  }
  template <class It>
  void assign(It first, It last) {
    entries_.clear();
    for (; first != last; ++first) push_back(*first);
  }

  // The entries read in place.
  const Packed& packed(std::size_t index) const { return entries_[index]; }
  std::string_view text(TextHandle handle) const { return texts_.text(handle); }
  const ListTexts& texts() const { return texts_; }
  // For lifting: an entry whose handles name this list's texts.
  void push_packed(const Packed& entry) { entries_.push_back(entry); }

  friend bool operator==(const EntryList& a, const EntryList& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (!Kind::equal(a.entries_[i], a.texts_, b.entries_[i], b.texts_)) return false;
    }
    return true;
  }

 private:
  std::vector<Packed> entries_;
  ListTexts texts_;
};

using HandlerList = EntryList<HandlerKind>;
using LineNumberList = EntryList<LineNumberKind>;
using LocalVariableList = EntryList<LocalVariableKind>;

}  // namespace quorvane::engine::model
