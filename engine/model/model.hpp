// The editable model of a class: names instead of pool indexes, code as a flat list of labels
// and symbolic instructions, the attributes it does not interpret kept raw, and the class's
// constant pool in a ConstantPoolBuilder. Records are plain owned values: a copy is deep, no
// record points into another, and equality is field by field (labels by id, floating-point
// constants by bits).
#pragma once

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/base/bytes.hpp"
#include "engine/base/error.hpp"
#include "engine/model/code_list.hpp"
#include "engine/model/constant_pool_builder.hpp"
#include "engine/model/entry_list.hpp"
#include "engine/model/labels.hpp"
#include "engine/model/matcher.hpp"
#include "engine/model/operands.hpp"
#include "engine/model/text_table.hpp"
#include "engine/raw/attributes.hpp"
#include "engine/raw/info.hpp"

namespace quorvane::engine::analysis {
class ClassResolver;
}

namespace quorvane::engine::model {

// Whether a class's or a body's debug information still matches its code. Lowering drops the
// debug attributes of a Stale class or body.
enum class DebugInfoState : std::uint8_t {
  Fresh = 0,
  Stale = 1,
};

// "fresh" or "stale".
std::string_view text_of(DebugInfoState state);

// The markers of CodeModel::nested_attribute_layout: one per nested attribute of the lifted
// Code attribute, in file order. Other and StackMapTable both stand for the next element of
// CodeModel::attributes.
enum class NestedAttributeMarker : std::uint8_t {
  Other = 0,
  LineNumbers = 1,
  LocalVariables = 2,
  LocalVariableTypes = 3,
  StackMapTable = 4,
};

// "other", "line_numbers", "local_variables", "local_variable_types", "stack_map_table";
// nullopt for a byte outside 0..4.
std::optional<std::string_view> nested_attribute_marker_text(std::uint8_t marker);

// The markers of MethodModel::attribute_layout: 0 for the next element of
// MethodModel::attributes, anything else for the Code attribute (lifting writes 1).
inline constexpr std::uint8_t kAttributeMarker = 0;
inline constexpr std::uint8_t kCodeMarker = 1;

// The markers of a layout (MethodModel::attribute_layout, CodeModel::nested_attribute_layout):
// a vector of bytes in one word, which keeps up to seven in place, as nearly every member and
// body has, and goes to the heap only past them. Equality is by content.
class MarkerList {
 public:
  using value_type = std::uint8_t;
  using size_type = std::size_t;
  using iterator = std::uint8_t*;
  using const_iterator = const std::uint8_t*;

  MarkerList() = default;
  MarkerList(std::initializer_list<std::uint8_t> markers) {
    assign(markers.begin(), markers.end());
  }
  MarkerList(const std::vector<std::uint8_t>& markers) {  // NOLINT: implicit on purpose
    assign(markers.begin(), markers.end());
  }
  MarkerList(const MarkerList& other) { assign(other.begin(), other.end()); }
  MarkerList(MarkerList&& other) noexcept : word_(std::exchange(other.word_, kEmpty)) {}
  MarkerList& operator=(const MarkerList& other) {
    if (this != &other) assign(other.begin(), other.end());
    return *this;
  }
  MarkerList& operator=(MarkerList&& other) noexcept {
    if (this != &other) {
      release();
      word_ = std::exchange(other.word_, kEmpty);
    }
    return *this;
  }
  MarkerList& operator=(std::initializer_list<std::uint8_t> markers) {
    assign(markers.begin(), markers.end());
    return *this;
  }
  MarkerList& operator=(const std::vector<std::uint8_t>& markers) {
    assign(markers.begin(), markers.end());
    return *this;
  }
  ~MarkerList() { release(); }

  std::size_t size() const { return in_place() ? (word_ & 0xFF) >> 1 : heap()->size; }
  bool empty() const { return size() == 0; }
  std::uint8_t* data() {
    return in_place() ? reinterpret_cast<std::uint8_t*>(&word_) + kFirstInPlace : heap()->markers();
  }
  const std::uint8_t* data() const { return const_cast<MarkerList*>(this)->data(); }
  iterator begin() { return data(); }
  iterator end() { return data() + size(); }
  const_iterator begin() const { return data(); }
  const_iterator end() const { return data() + size(); }
  std::uint8_t& operator[](std::size_t index) { return data()[index]; }
  std::uint8_t operator[](std::size_t index) const { return data()[index]; }

  void reserve(std::size_t count) {
    if (count > capacity()) grow(count);
  }
  void push_back(std::uint8_t marker) {
    const std::size_t at = size();
    if (at == capacity()) grow(at * 2);
    data()[at] = marker;
    set_size(at + 1);
  }
  void clear() { set_size(0); }
  template <class It>
  void assign(It first, It last) {
    clear();
    reserve(static_cast<std::size_t>(std::distance(first, last)));
    for (; first != last; ++first) push_back(*first);
  }

  friend bool operator==(const MarkerList& a, const MarkerList& b) {
    return std::ranges::equal(a, b);
  }

 private:
  // In place, the word's low byte holds the size shifted left by one with the low bit set,
  // and its other seven bytes the markers; on the heap, the word is the address of a Heap,
  // whose alignment leaves the low bit clear.
  struct Heap {
    std::uint32_t size = 0;
    std::uint32_t capacity = 0;
    std::uint8_t* markers() { return reinterpret_cast<std::uint8_t*>(this + 1); }
  };
  static constexpr std::size_t kInPlace = sizeof(std::uintptr_t) - 1;
  static constexpr std::uintptr_t kEmpty = 1;
  static constexpr std::size_t kFirstInPlace = std::endian::native == std::endian::little ? 1 : 0;

  bool in_place() const { return (word_ & 1) != 0; }
  Heap* heap() const { return reinterpret_cast<Heap*>(word_); }
  std::size_t capacity() const { return in_place() ? kInPlace : heap()->capacity; }
  void set_size(std::size_t count) {
    if (in_place()) {
      word_ = (word_ & ~std::uintptr_t{0xFF}) | (count << 1) | 1;
    } else {
      heap()->size = static_cast<std::uint32_t>(count);
    }
  }
  void grow(std::size_t count) {
    void* memory = ::operator new(sizeof(Heap) + count);
    Heap* bigger =
        new (memory) Heap{static_cast<std::uint32_t>(size()), static_cast<std::uint32_t>(count)};
    std::copy_n(data(), size(), bigger->markers());
    release();
    word_ = reinterpret_cast<std::uintptr_t>(bigger);
  }
  void release() {
    if (!in_place()) ::operator delete(heap());
    word_ = kEmpty;
  }

  std::uintptr_t word_ = kEmpty;
};
static_assert(sizeof(MarkerList) == sizeof(std::uintptr_t));

// A run of bytes inside a buffer that copies share; equality is by content.
struct SharedBytes {
  std::shared_ptr<const ByteVector> buffer{};
  std::uint32_t begin = 0;
  std::uint32_t length = 0;

  Bytes bytes() const { return buffer ? Bytes(*buffer).subspan(begin, length) : Bytes(); }
  bool empty() const { return length == 0; }
  friend bool operator==(const SharedBytes& a, const SharedBytes& b) {
    return std::ranges::equal(a.bytes(), b.bytes());
  }
};

// Byte offsets filled once: one pointer, empty or to the count followed by the offsets.
// Copies are deep; equality is by content.
class OffsetList {
 public:
  OffsetList() = default;
  OffsetList(std::initializer_list<std::uint32_t> offsets) {
    assign(offsets.begin(), offsets.end());
  }
  OffsetList(const std::vector<std::uint32_t>& offsets) {  // NOLINT: implicit on purpose
    assign(offsets.begin(), offsets.end());
  }
  OffsetList(const OffsetList& other) { assign(other.begin(), other.end()); }
  OffsetList(OffsetList&&) noexcept = default;
  OffsetList& operator=(const OffsetList& other) {
    if (this != &other) assign(other.begin(), other.end());
    return *this;
  }
  OffsetList& operator=(OffsetList&&) noexcept = default;
  ~OffsetList() = default;

  std::size_t size() const { return held_ ? held_[0] : 0; }
  bool empty() const { return size() == 0; }
  const std::uint32_t* begin() const { return held_ ? held_.get() + 1 : nullptr; }
  const std::uint32_t* end() const { return begin() + size(); }
  std::uint32_t operator[](std::size_t index) const { return begin()[index]; }
  void clear() { held_.reset(); }

  friend bool operator==(const OffsetList& a, const OffsetList& b) {
    return std::ranges::equal(a, b);
  }

 private:
  template <class It>
  void assign(It first, It last) {
    const auto count = static_cast<std::size_t>(std::distance(first, last));
    held_.reset();
    if (count == 0) return;
    held_ = std::make_unique_for_overwrite<std::uint32_t[]>(count + 1);
    held_[0] = static_cast<std::uint32_t>(count);
    std::copy(first, last, held_.get() + 1);
  }

  std::unique_ptr<std::uint32_t[]> held_;
};

// An optional value held on the heap: a rare, large member costs one pointer where it is
// absent. Copies are deep; equality is std::optional's.
template <class T>
class HeapOptional {
 public:
  HeapOptional() = default;
  HeapOptional(std::nullopt_t) {}                                          // NOLINT
  HeapOptional(T value) : held_(std::make_unique<T>(std::move(value))) {}  // NOLINT
  HeapOptional(const HeapOptional& other)
      : held_(other.held_ ? std::make_unique<T>(*other.held_) : nullptr) {}
  HeapOptional(HeapOptional&&) noexcept = default;
  HeapOptional& operator=(const HeapOptional& other) {
    if (this != &other) held_ = other.held_ ? std::make_unique<T>(*other.held_) : nullptr;
    return *this;
  }
  HeapOptional& operator=(HeapOptional&&) noexcept = default;
  ~HeapOptional() = default;

  bool has_value() const { return held_ != nullptr; }
  explicit operator bool() const { return has_value(); }
  T& operator*() { return *held_; }
  const T& operator*() const { return *held_; }
  T* operator->() { return held_.get(); }
  const T* operator->() const { return held_.get(); }
  void reset() { held_.reset(); }

  friend bool operator==(const HeapOptional& a, const HeapOptional& b) {
    return a.has_value() ? b.has_value() && *a == *b : !b.has_value();
  }
  friend bool operator==(const HeapOptional& a, const T& b) { return a.has_value() && *a == b; }

 private:
  std::unique_ptr<T> held_;
};

// Where the type annotations of a lifted body's code point, so that lowering can move them along
// with the code: they name instructions and ranges by offset and handlers by index.
struct CodeAnchors {
  struct RangeLabel {
    std::uint32_t offset = 0;
    std::uint64_t id = 0;
    bool operator==(const RangeLabel&) const = default;
  };
  // The offset of the instruction each anchor number was given to (code_list.hpp): anchor k
  // at instructions[k - 1]; ascending.
  OffsetList instructions{};
  // The label placed at each offset where a local-variable target's range starts or ends;
  // ascending by offset.
  std::vector<RangeLabel> range_labels{};

  bool operator==(const CodeAnchors&) const = default;
};

// The code list and handlers as lifted; lowering in frame mode "preserve" compares the
// current lists with it to decide whether a carried StackMapTable still fits. The list shares
// the lifted list's storage, so while the body is not written to, the two are one pointer.
struct OriginalCodeShape {
  CodeList instructions{};
  HandlerList exception_handlers{};
  // The byte offset each element of `instructions` was read at (a label: the offset it stands
  // for), so that carried stack maps can follow an unchanged body into its new encoding;
  // empty when not known. Lifting keeps them for a body with a stack map and no `code`.
  OffsetList offsets{};
  // The code array as lifted, kept when encoding the unchanged list again gives these bytes
  // whatever the pool holds (shortest forms, no goto_w); lowering copies it through while the
  // list and the pool's lifted slots stay as they were. Empty otherwise.
  SharedBytes code{};
  // Set when the body's code carried type annotations.
  HeapOptional<CodeAnchors> anchors{};

  // `offsets`, or when lifting kept `code` instead, the offsets read again from it; empty when
  // neither is known.
  std::vector<std::uint32_t> item_offsets() const;

  bool operator==(const OriginalCodeShape&) const = default;
};

// An immutable value that copies share (optional: it may hold none); equality is the value's.
// The value and its count are one allocation: every lifted body holds one.
template <class T>
class SharedValue {
 public:
  SharedValue() = default;
  SharedValue(T value) : held_(new Held{1, std::move(value)}) {}  // NOLINT

  bool has_value() const { return static_cast<bool>(held_); }
  explicit operator bool() const { return has_value(); }
  const T& operator*() const { return held_->value; }
  const T* operator->() const { return &held_->value; }
  void reset() { held_.reset(); }

  friend bool operator==(const SharedValue& a, const SharedValue& b) {
    return a.held_ == b.held_ || (a.held_ && b.held_ && a.held_->value == b.held_->value);
  }

 private:
  struct Held {
    std::atomic<std::uint32_t> refs;
    const T value;

    static void destroy(Held* held) { delete held; }
  };

  CountedRef<Held> held_;
};

struct CodeModel {
  std::uint16_t max_stack = 0;
  std::uint16_t max_locals = 0;
  DebugInfoState debug_info_state = DebugInfoState::Fresh;
  CodeList instructions{};
  HandlerList exception_handlers{};
  LineNumberList line_numbers{};
  LocalVariableList local_variables{};
  // Entries of the LocalVariableTypeTable: `descriptor` holds the signature.
  LocalVariableList local_variable_types{};
  // The nested attributes the model does not absorb, raw, in file order (stack maps included).
  std::vector<raw::AttributeInfo> attributes{};
  // NestedAttributeMarker values; may be empty for a body that was not lifted.
  MarkerList nested_attribute_layout{};
  // Set by lifting; a move into another class that re-points the body's bootstrap indexes
  // keeps it in step (attribute_pool.hpp). No edit updates it.
  SharedValue<OriginalCodeShape> original_shape{};

  // Code edits (code_edits.cpp). Only `instructions` changes; handlers and debug entries name
  // labels, which move with the list. Positions are taken on the list as it was before the
  // edit, so inserted items are never offered to a predicate. Each place gets its own copies.
  //
  // The positions of every item the matcher accepts, ascending; labels are offered too.
  std::vector<std::size_t> find_insns(const Matcher& matcher) const;
  // Copies of `items` before / after every matching item; the number of matches. Empty
  // `items` return 0 without calling the matcher.
  std::size_t insert_before(const Matcher& matcher, const std::vector<CodeItem>& items);
  std::size_t insert_after(const Matcher& matcher, const std::vector<CodeItem>& items);
  // Every matching item replaced by copies of `items` (removed when empty); the number of
  // matches.
  std::size_t replace_insns(const Matcher& matcher, const std::vector<CodeItem>& items);
  // Every window of consecutive items accepted by `matchers` in order, scanned from the left
  // without overlap, replaced by copies of `items`; the number of windows. No matchers, or
  // fewer items than matchers, change nothing and call no matcher.
  std::size_t replace_sequences(const std::vector<Matcher>& matchers,
                                const std::vector<CodeItem>& items);

  bool operator==(const CodeModel&) const = default;
};

// The pool slots lifting read a record's texts from (0: none), which lowering answers with,
// without hashing, while a slot still holds the text and an add of it would answer that slot
// anyway. They take no part in equality.
struct ReadSlots {
  std::uint16_t name = 0;        // a Utf8 (a member's name) or a Class (a class's own)
  std::uint16_t descriptor = 0;  // a Utf8 (a member's descriptor) or a Class (the super class)
  bool operator==(const ReadSlots&) const { return true; }
};

// How many cuts the class's pool had seen (ConstantPoolBuilder::cuts) when a record's carried
// attributes were bound to its slots: 0 for those lifted, the count then for those a move
// re-pointed. A slot that changed at a later cut is no longer what they named. It takes no
// part in equality.
struct PoolBinding {
  std::uint32_t cuts = 0;
  bool operator==(const PoolBinding&) const { return true; }
};

// What each move into a class appended to its BootstrapMethods, oldest first: the table's size
// before it, whether the move made the table, and the highest pool slot its appended entries
// name; so that cutting the pool back below that slot takes what the move appended along
// (truncate_pool). An entry appended where a cut dropped one holds another bootstrap method
// than what was bound to that index before: by index, the pool's cut count when it was
// appended (`changed_at`, as the pool keeps its slots'), kept only below the largest size the
// table had before a cut dropped entries (`dropped_below`). It takes no part in equality.
struct MovedBootstrapMethods {
  struct Move {
    std::size_t table_size = 0;
    bool made_table = false;
    std::uint16_t highest_slot = 0;
  };
  std::vector<Move> moves{};
  std::size_t dropped_below = 0;
  std::vector<std::uint32_t> changed_at{};

  // The cut count at which bootstrap method `index` took its place; 0 for one never refilled.
  std::uint32_t changed_at_of(std::size_t index) const {
    return index < changed_at.size() ? changed_at[index] : 0;
  }
  bool operator==(const MovedBootstrapMethods&) const { return true; }
};

struct FieldModel {
  std::uint16_t access_flags = 0;
  std::string name{};
  std::string descriptor{};  // not checked until lowering
  std::vector<raw::AttributeInfo> attributes{};
  ReadSlots read_slots{};
  PoolBinding binding{};  // of `attributes`

  bool operator==(const FieldModel&) const = default;
};

struct MethodModel {
  std::uint16_t access_flags = 0;
  ReadSlots read_slots{};  // beside the flags, in what would be padding
  std::string name{};
  std::string descriptor{};
  // Every attribute but Code, raw, in file order.
  std::vector<raw::AttributeInfo> attributes{};
  // Where Code stood among the attributes: kAttributeMarker for the next element of
  // `attributes`, nonzero for Code.
  MarkerList attribute_layout{};
  std::optional<CodeModel> code{};
  // A complete Code attribute payload (everything after its length field) supplied by a
  // caller; when present, lowering writes it unchanged and ignores `code`.
  HeapOptional<std::vector<std::uint8_t>> prebuilt_code{};
  PoolBinding binding{};  // of `attributes`
  // Of the body: its carried attributes, the pool indexes its raw items hold, its prebuilt
  // bytes, and the bootstrap methods its items name. A body given in raw form through an
  // attached handle is bound when it is given.
  PoolBinding code_binding{};

  // A method with the given parts; the layout is [kCodeMarker] with code and empty without
  // (it holds no marker for `attributes`).
  static MethodModel make(std::uint16_t access_flags, std::string name, std::string descriptor,
                          std::optional<CodeModel> code,
                          std::vector<raw::AttributeInfo> attributes);

  // Gives the method a caller-built body: clears `code`, replaces any earlier bytes, and
  // appends a Code marker to the layout unless it has one.
  void set_prebuilt_code_bytes(std::vector<std::uint8_t> bytes);

  bool operator==(const MethodModel&) const = default;
};

// Lowering options (lower.hpp).
enum class FrameComputationMode : std::uint8_t {
  Preserve = 0,   // keep the lifted stack maps; refuse a body whose shape changed under them
  Recompute = 1,  // new limits and StackMapTable for every body
};
enum class DebugInfoPolicy : std::uint8_t {
  Preserve = 0,
  Strip = 1,  // no SourceFile, SourceDebugExtension, line-number or local-variable tables
};

// "preserve" / "recompute" and "preserve" / "strip".
std::string_view text_of(FrameComputationMode mode);
std::string_view text_of(DebugInfoPolicy policy);

// The texts a lifting decoded, which the class's code lists share. They take no part in
// equality: the records that name them compare by text.
struct LiftedTexts {
  std::shared_ptr<const TextTable> table{};
  bool operator==(const LiftedTexts&) const { return true; }
};

// A default-constructed ClassModel is the empty model: empty names, no super name, empty
// lists, a new pool (one empty slot), version (0, 0), flags 0, Fresh. It also stands in for a
// model while the model is lent out.
struct ClassModel {
  std::string entry_name{};
  // The length of the bytes ClassModel::from_bytes lifted it from; 0 otherwise.
  std::uint64_t original_byte_len = 0;
  std::string name{};
  std::optional<std::string> super_name{};  // absent when super_class is 0
  std::vector<std::string> interfaces{};
  std::vector<FieldModel> fields{};
  std::vector<MethodModel> methods{};
  // Every class attribute, raw, in file order.
  std::vector<raw::AttributeInfo> attributes{};
  ConstantPoolBuilder constant_pool{};
  LiftedTexts texts{};
  std::pair<std::uint16_t, std::uint16_t> version{};  // (major, minor)
  std::uint16_t access_flags = 0;
  DebugInfoState debug_info_state = DebugInfoState::Fresh;
  ReadSlots read_slots{};  // this_class and super_class
  // Of the BootstrapMethods attribute, which members moved in extend; every other class
  // attribute is bound at lifting.
  PoolBinding bootstrap_binding{};
  MovedBootstrapMethods moved_bootstrap_methods{};

  // Lifting (lift.hpp): a class file's bytes, or its raw tree, into a model.
  [[nodiscard]] static Result<ClassModel> from_bytes(Bytes bytes);
  [[nodiscard]] static Result<ClassModel> from_classfile(const raw::ClassFile& class_file);
  // Lowering (lower.hpp): the raw class of the model, which is left unchanged. A failure
  // leaves nothing behind.
  [[nodiscard]] Result<raw::ClassFile> to_classfile_with_options(
      DebugInfoPolicy debug_info, FrameComputationMode frame_mode,
      const analysis::ClassResolver* resolver = nullptr) const;

  bool operator==(const ClassModel&) const = default;
};

}  // namespace quorvane::engine::model
