// A method body's code list in packed form: 16-byte items, texts as handles, the variable parts
// (switch targets, raw instructions of the rarer shapes) in side parts of the list.
//
//   CodeList        the list: a vector-like API over CodeItem values (copies in and out), and
//                   view(i) for passes that read the packed items in place
//   ItemView        one packed item read in place: its tag, opcode, operands, texts as views
//   CodeStorage     what a list holds; shared copy-on-write between copies of a list
//   ItemArray       the packed items of a storage, whose first room shares its allocation
//
// Copying a list copies a pointer; the first write through a list whose storage is shared
// copies the storage, so a list lifted and kept as the original stays as it was. Equality is
// CodeItem's, item by item (labels by id, texts by content), whatever tables the texts are in.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <new>
#include <span>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "engine/base/index_iterator.hpp"
#include "engine/model/counted_ref.hpp"
#include "engine/model/labels.hpp"
#include "engine/model/operands.hpp"
#include "engine/model/text_table.hpp"
#include "engine/raw/instructions.hpp"

namespace quorvane::engine::model {

// One code item. The fields by tag (owner, name and descriptor are always a, b and c):
//
//   tag              op                 half                      a          b      c
//   Label            -                  -                         name       id low, high
//   Raw              opcode()           shape                     offset     operand or raws index
//   Field            opcode             -                         owner      name   descriptor
//   Method           opcode             is_interface              owner      name   descriptor
//   InterfaceMethod  -                  -                         owner      name   descriptor
//   Type             opcode             -                         -          -      descriptor
//   Var              opcode             slot                      -          -      -
//   IInc             -                  slot                      value      -      -
//   Ldc              LdcKind            see LdcView               ...
//   InvokeDynamic    -                  bootstrap index           -          name   descriptor
//   MultiANewArray   dimensions         -                         -          -      descriptor
//   Branch           opcode             -                         target name  target id low, high
//   LookupSwitch,
//   TableSwitch      -                  -                         switches index
//
// A Raw item of shape Simple, Byte, Short or NewArray is held inline (b: the Byte or Short value
// as its 16-bit pattern, or newarray's type byte); any other shape is c, an index into
// `side().raws`. Unused fields are 0, so that fields compare as integers, but for an anchor
// (below), which equality ignores.
struct PackedItem {
  std::uint8_t tag = 0;
  std::uint8_t op = 0;
  std::uint16_t half = 0;
  std::uint32_t a = 0;
  std::uint32_t b = 0;
  std::uint32_t c = 0;
};
static_assert(sizeof(PackedItem) == 16);

// The packed item of each kind, as the table above lays it out; the one place that writes it.
namespace packed {

constexpr std::uint8_t tag_byte(CodeItemTag tag) {
  return static_cast<std::uint8_t>(tag);
}
// The shapes a Raw item holds inline.
constexpr bool is_inline_shape(raw::InsnShape shape) {
  return shape == raw::InsnShape::Simple || shape == raw::InsnShape::Byte ||
         shape == raw::InsnShape::Short || shape == raw::InsnShape::NewArray;
}
constexpr PackedItem with_wide(PackedItem item, std::uint64_t value) {
  item.b = static_cast<std::uint32_t>(value);
  item.c = static_cast<std::uint32_t>(value >> 32);
  return item;
}
constexpr PackedItem label(std::uint64_t id, TextHandle name) {
  return with_wide({.tag = tag_byte(CodeItemTag::Label), .a = name}, id);
}
constexpr PackedItem branch(std::uint8_t opcode, std::uint64_t target, TextHandle name) {
  return with_wide({.tag = tag_byte(CodeItemTag::Branch), .op = opcode, .a = name}, target);
}
// Field, Method (is_interface kept) or InterfaceMethod.
constexpr PackedItem member(CodeItemTag tag, std::uint8_t opcode, bool is_interface,
                            TextHandle owner, TextHandle name, TextHandle descriptor) {
  return {tag_byte(tag), opcode, static_cast<std::uint16_t>(is_interface ? 1 : 0),
          owner,         name,   descriptor};
}
constexpr PackedItem type(std::uint8_t opcode, TextHandle descriptor) {
  return {.tag = tag_byte(CodeItemTag::Type), .op = opcode, .c = descriptor};
}
constexpr PackedItem var(std::uint8_t opcode, std::uint16_t slot) {
  return {.tag = tag_byte(CodeItemTag::Var), .op = opcode, .half = slot};
}
constexpr PackedItem iinc(std::uint16_t slot, std::int16_t value) {
  return {.tag = tag_byte(CodeItemTag::IInc), .half = slot, .a = static_cast<std::uint16_t>(value)};
}
constexpr PackedItem invoke_dynamic(std::uint16_t bootstrap, TextHandle name,
                                    TextHandle descriptor) {
  return {
      .tag = tag_byte(CodeItemTag::InvokeDynamic), .half = bootstrap, .b = name, .c = descriptor};
}
constexpr PackedItem multi_new_array(std::uint8_t dimensions, TextHandle descriptor) {
  return {.tag = tag_byte(CodeItemTag::MultiANewArray), .op = dimensions, .c = descriptor};
}
// A Raw item of a shape held inline: Simple, Byte, Short or NewArray, with `operand` as above.
constexpr PackedItem raw_inline(std::uint8_t opcode, raw::InsnShape shape, std::uint32_t offset,
                                std::uint32_t operand) {
  return {.tag = tag_byte(CodeItemTag::Raw),
          .op = opcode,
          .half = static_cast<std::uint16_t>(shape),
          .a = offset,
          .b = operand};
}
// A switch whose targets start at storage.side().switches[head].
constexpr PackedItem switch_of(CodeItemTag tag, std::uint32_t head) {
  return {.tag = tag_byte(tag), .a = head};
}
// Ldc of Int and FloatBits (32-bit patterns), Long and DoubleBits.
constexpr PackedItem ldc_bits(LdcKind kind, std::uint64_t bits) {
  return with_wide({.tag = tag_byte(CodeItemTag::Ldc), .op = static_cast<std::uint8_t>(kind)},
                   bits);
}
// Ldc of String, Class or MethodType.
constexpr PackedItem ldc_text(LdcKind kind, TextHandle text) {
  return {.tag = tag_byte(CodeItemTag::Ldc), .op = static_cast<std::uint8_t>(kind), .c = text};
}
constexpr PackedItem ldc_method_handle(std::uint8_t reference_kind, bool is_interface,
                                       TextHandle owner, TextHandle name, TextHandle descriptor) {
  return {tag_byte(CodeItemTag::Ldc),
          static_cast<std::uint8_t>(LdcKind::MethodHandle),
          static_cast<std::uint16_t>(reference_kind | (is_interface ? 0x100 : 0)),
          owner,
          name,
          descriptor};
}
constexpr PackedItem ldc_dynamic(std::uint16_t bootstrap, TextHandle name, TextHandle descriptor) {
  return {tag_byte(CodeItemTag::Ldc),
          static_cast<std::uint8_t>(LdcKind::Dynamic),
          bootstrap,
          0,
          name,
          descriptor};
}

// Anchors. Lifting numbers each instruction that a type annotation of its body names by offset
// (1 to kMaxAnchor; 0 is none), in a field its kind leaves unused, so that lowering finds where
// the instruction went (OriginalCodeShape::anchors). The number travels with the packed item
// wherever a list moves it; an item packed from a CodeItem value has none, so a replaced item
// loses it. Equality ignores it, and an Ldc of a MethodHandle has no room for one.
//
//   Field, Method, InterfaceMethod, Branch, switches     half, above Method's is_interface bit
//   Type, Var, Ldc, InvokeDynamic, MultiANewArray        a
//   IInc, a Raw item held in the side part               b
//   a Raw item held inline                               c
inline constexpr std::uint16_t kMaxAnchor = 0x7FFF;

enum class AnchorField : std::uint8_t { None, Half, A, B, C };

constexpr AnchorField anchor_field(const PackedItem& p) {
  switch (static_cast<CodeItemTag>(p.tag)) {
    case CodeItemTag::Field:
    case CodeItemTag::Method:
    case CodeItemTag::InterfaceMethod:
    case CodeItemTag::Branch:
    case CodeItemTag::LookupSwitch:
    case CodeItemTag::TableSwitch:
      return AnchorField::Half;
    case CodeItemTag::Ldc:
      if (static_cast<LdcKind>(p.op) == LdcKind::MethodHandle) return AnchorField::None;
      return AnchorField::A;
    case CodeItemTag::Type:
    case CodeItemTag::Var:
    case CodeItemTag::InvokeDynamic:
    case CodeItemTag::MultiANewArray:
      return AnchorField::A;
    case CodeItemTag::IInc:
      return AnchorField::B;
    case CodeItemTag::Raw:
      return is_inline_shape(static_cast<raw::InsnShape>(p.half)) ? AnchorField::C : AnchorField::B;
    default:
      return AnchorField::None;
  }
}

constexpr std::uint16_t anchor_of(const PackedItem& p) {
  switch (anchor_field(p)) {
    case AnchorField::Half:
      return static_cast<std::uint16_t>(p.half >> 1);
    case AnchorField::A:
      return static_cast<std::uint16_t>(p.a);
    case AnchorField::B:
      return static_cast<std::uint16_t>(p.b);
    case AnchorField::C:
      return static_cast<std::uint16_t>(p.c);
    default:
      return 0;
  }
}

// `p` with `anchor` (at most kMaxAnchor; 0 takes it away); as it is where its kind has no room.
constexpr PackedItem with_anchor(PackedItem p, std::uint16_t anchor) {
  switch (anchor_field(p)) {
    case AnchorField::Half:
      p.half = static_cast<std::uint16_t>((p.half & 1) | (anchor << 1));
      break;
    case AnchorField::A:
      p.a = anchor;
      break;
    case AnchorField::B:
      p.b = anchor;
      break;
    case AnchorField::C:
      p.c = anchor;
      break;
    default:
      break;
  }
  return p;
}

}  // namespace packed

// A switch target: its label's id and name; `key` is a lookupswitch case's match value.
struct SwitchTarget {
  std::uint64_t id = 0;
  TextHandle name = kNoText;
  std::int32_t key = 0;
};

// A switch: targets[first] is the default target, the `count` cases follow it.
struct SwitchHead {
  std::uint32_t first = 0;
  std::uint32_t count = 0;
  std::int32_t low = 0;  // tableswitch only
  std::int32_t high = 0;
};

// The parts few bodies have: switches with their targets, and the raw instructions of the rarer
// shapes. A storage holds them behind one pointer, set on the first write.
struct SideParts {
  std::vector<SwitchHead> switches;
  std::vector<SwitchTarget> targets;
  std::vector<raw::Instruction> raws;
};

// Packed items with a vector's API. A list's storage allocates the room its items are sized to
// (lifting sizes a body once) together with itself, and the items move to a buffer of their own
// only when they outgrow it: a lifted body is one allocation. Copies own their buffer.
class ItemArray {
 public:
  using value_type = PackedItem;
  using size_type = std::size_t;
  using iterator = PackedItem*;
  using const_iterator = const PackedItem*;

  ItemArray() = default;
  ItemArray(const ItemArray& other) { insert(end(), other.begin(), other.end()); }
  // Items in their storage's room are copied: the room stays with that storage.
  ItemArray(ItemArray&& other) { *this = std::move(other); }
  ItemArray& operator=(const ItemArray& other) {
    if (this != &other) {
      clear();
      insert(end(), other.begin(), other.end());
    }
    return *this;
  }
  ItemArray& operator=(ItemArray&& other) {
    if (this == &other) return *this;
    if (!other.owned()) return *this = static_cast<const ItemArray&>(other);
    release();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
    return *this;
  }
  ~ItemArray() { release(); }

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  std::size_t capacity() const { return capacity_ & ~kOwned; }
  PackedItem* data() { return data_; }
  const PackedItem* data() const { return data_; }
  iterator begin() { return data_; }
  iterator end() { return data_ + size_; }
  const_iterator begin() const { return data_; }
  const_iterator end() const { return data_ + size_; }
  PackedItem& operator[](std::size_t index) { return data_[index]; }
  const PackedItem& operator[](std::size_t index) const { return data_[index]; }

  void reserve(std::size_t count) {
    if (count > capacity()) move_to(count);
  }
  void resize(std::size_t count) {
    reserve(count);
    if (count > size_) std::fill(data_ + size_, data_ + count, PackedItem{});
    size_ = static_cast<std::uint32_t>(count);
  }
  void clear() { size_ = 0; }
  // Items are taken by value: one of the array's own stays valid while it grows.
  void push_back(PackedItem item) {
    if (size_ == capacity()) move_to(grown(size_ + 1));
    data_[size_++] = item;
  }
  // Inserts take no range from the array itself.
  iterator insert(const_iterator at, std::size_t count, PackedItem item) {
    PackedItem* gap = open(at, count);
    std::fill(gap, gap + count, item);
    return gap;
  }
  template <class It>
  iterator insert(const_iterator at, It first, It last) {
    PackedItem* gap = open(at, static_cast<std::size_t>(std::distance(first, last)));
    std::copy(first, last, gap);
    return gap;
  }
  iterator erase(const_iterator first, const_iterator last) {
    PackedItem* from = begin() + (first - begin());
    std::copy(last, const_iterator(end()), from);
    size_ -= static_cast<std::uint32_t>(last - first);
    return from;
  }

  // For the storage that allocated `room` beside it: an empty array's first room.
  void use_room(PackedItem* room, std::size_t count) {
    release();
    data_ = room;
    capacity_ = static_cast<std::uint32_t>(count);
  }

 private:
  static constexpr std::uint32_t kOwned = std::uint32_t{1} << 31;

  bool owned() const { return (capacity_ & kOwned) != 0; }
  std::size_t grown(std::size_t needed) const { return std::max(needed, 2 * capacity()); }
  void move_to(std::size_t count) {
    // The count shares its word with the owned flag: a larger array is refused as memory is.
    if (count >= kOwned) throw std::bad_alloc();
    auto* buffer = static_cast<PackedItem*>(::operator new(count * sizeof(PackedItem)));
    if (size_ != 0) std::memcpy(buffer, data_, size_ * sizeof(PackedItem));
    const std::uint32_t size = size_;
    release();
    data_ = buffer;
    size_ = size;
    capacity_ = static_cast<std::uint32_t>(count) | kOwned;
  }
  // Room for `count` items at `at`, the items from there on moved up.
  PackedItem* open(const_iterator at, std::size_t count) {
    const auto index = static_cast<std::size_t>(at - data_);
    if (size_ + count > capacity()) move_to(grown(size_ + count));
    PackedItem* gap = data_ + index;
    // Nothing to move may mean no buffer at all, and memmove takes no null pointer.
    if (index != size_) std::memmove(gap + count, gap, (size_ - index) * sizeof(PackedItem));
    size_ += static_cast<std::uint32_t>(count);
    return gap;
  }
  void release() {
    if (owned()) ::operator delete(data_);
    data_ = nullptr;
    size_ = 0;
    capacity_ = 0;
  }

  PackedItem* data_ = nullptr;
  std::uint32_t size_ = 0;
  std::uint32_t capacity_ = 0;  // kOwned set when data_ is a buffer of the array's own
};
static_assert(std::is_trivially_copyable_v<PackedItem>);

struct CodeStorage {
  ItemArray items;
  OwnTexts own;
  std::shared_ptr<const TextTable> texts;  // null when no item came from a lifted class
  std::unique_ptr<SideParts> sides;        // null until the first is written

  const SideParts& side() const {
    static const SideParts kNone;
    return sides ? *sides : kNone;
  }
  SideParts& side_for_writing() {
    if (!sides) sides = std::make_unique<SideParts>();
    return *sides;
  }

  // A new switch of `count` cases whose default target is pushed: the cases are to be pushed
  // onto side().targets next. Its index in side().switches.
  std::uint32_t begin_switch(const SwitchTarget& default_target, std::size_t count,
                             std::int32_t low, std::int32_t high) {
    SideParts& side = side_for_writing();
    const auto head = static_cast<std::uint32_t>(side.switches.size());
    side.switches.push_back({static_cast<std::uint32_t>(side.targets.size()),
                             static_cast<std::uint32_t>(count), low, high});
    side.targets.push_back(default_target);
    return head;
  }

  std::string_view text(TextHandle handle) const { return handle_text(handle, own, texts.get()); }
};

// The constant of an Ldc item. `bits` holds Int (its 32-bit pattern), FloatBits, Long (its
// 64-bit pattern) and DoubleBits; `text` the value of String, the name of Class and the
// descriptor of MethodType; owner, name and descriptor those of MethodHandle and (name and
// descriptor) Dynamic.
struct LdcView {
  LdcKind kind = LdcKind::Int;
  std::uint64_t bits = 0;
  std::string_view text{};
  std::string_view owner{};
  std::string_view name{};
  std::string_view descriptor{};
  std::uint8_t reference_kind = 0;
  bool is_interface = false;
  std::uint16_t bootstrap_method_attr_index = 0;

  // As LdcValue::is_wide.
  bool is_wide() const {
    return kind == LdcKind::Long || kind == LdcKind::DoubleBits ||
           (kind == LdcKind::Dynamic && (descriptor == "J" || descriptor == "D"));
  }
};

// The targets of a switch item: the default, then the cases in order.
struct SwitchView {
  const SwitchTarget& default_target;
  std::span<const SwitchTarget> cases;
  std::int32_t low = 0;
  std::int32_t high = 0;
};

// One item of a list, read in place. The accessors read the fields of the item's kind (see
// PackedItem); the list must outlive the view and not change while it is used.
class ItemView {
 public:
  ItemView(const CodeStorage& storage, std::size_t index)
      : storage_(&storage), item_(&storage.items[index]) {}

  CodeItemTag tag() const { return static_cast<CodeItemTag>(item_->tag); }
  bool is_label() const { return item_->tag == 0; }
  // A Label's id; a Branch's target id.
  std::uint64_t id() const { return (std::uint64_t{item_->c} << 32) | item_->b; }
  // The stored opcode: Raw (the instruction's opcode()), Field, Method, Type, Var, Branch.
  std::uint8_t opcode() const { return item_->op; }
  std::string_view owner() const { return storage_->text(item_->a); }
  std::string_view name() const { return storage_->text(item_->b); }
  std::string_view descriptor() const { return storage_->text(item_->c); }
  bool is_interface() const { return (item_->half & 1) != 0; }                    // Method
  std::uint16_t slot() const { return item_->half; }                              // Var, IInc
  std::int16_t increment() const { return static_cast<std::int16_t>(item_->a); }  // IInc
  std::uint8_t dimensions() const { return item_->op; }                           // MultiANewArray
  std::uint16_t bootstrap_method_attr_index() const { return item_->half; }       // InvokeDynamic
  std::uint16_t anchor() const { return packed::anchor_of(*item_); }              // 0: none
  raw::InsnShape raw_shape() const { return static_cast<raw::InsnShape>(item_->half); }
  // The Raw item's instruction (a copy; the rarer shapes copy their lists).
  raw::Instruction raw() const;
  // The newarray type byte of a Raw item of shape NewArray.
  std::uint8_t raw_atype() const { return static_cast<std::uint8_t>(item_->b); }
  LdcView ldc() const;
  SwitchView switch_targets() const;
  // The whole item as an owned value.
  CodeItem item() const;

  const PackedItem& packed() const { return *item_; }
  const CodeStorage& storage() const { return *storage_; }

 private:
  const CodeStorage* storage_;
  const PackedItem* item_;
};

// A random-access iterator over a list that hands its elements out by value (list[index]).
template <class List, class Value>
using ValueIterator = IndexIterator<const List, const Value, Value>;

class CodeList {
 public:
  // Iterates the items as CodeItem values.
  using const_iterator = ValueIterator<CodeList, CodeItem>;
  using iterator = const_iterator;
  using value_type = CodeItem;
  using size_type = std::size_t;

  CodeList() = default;
  // Lists of owned items, so that code built by hand reads like a vector of them.
  CodeList(std::initializer_list<CodeItem> items);
  CodeList(const std::vector<CodeItem>& items);  // NOLINT: implicit on purpose
  CodeList& operator=(std::initializer_list<CodeItem> items);
  CodeList& operator=(const std::vector<CodeItem>& items);
  // A list to be filled in packed form (lifting): empty, its texts in `texts`.
  static CodeList with_texts(std::shared_ptr<const TextTable> texts, std::size_t reserve);
  // `item` packed into a list the calling thread keeps for the purpose, read in place; valid
  // until the thread's next call. Single items are matched and simulated this way without the
  // allocations of a list of their own.
  static ItemView scratch_view(const CodeItem& item);

  std::size_t size() const { return shared_ ? shared_->storage.items.size() : 0; }
  bool empty() const { return size() == 0; }
  void reserve(std::size_t count);
  void clear();

  // The item at `index`, which must be below size() (at as well: nothing here throws).
  const CodeItem operator[](std::size_t index) const { return view(index).item(); }
  const CodeItem at(std::size_t index) const { return (*this)[index]; }
  const CodeItem front() const { return (*this)[0]; }
  const CodeItem back() const { return (*this)[size() - 1]; }
  const_iterator begin() const { return {this, 0}; }
  const_iterator end() const { return {this, size()}; }

  void set(std::size_t index, const CodeItem& item);
  void push_back(const CodeItem& item);
  iterator insert(const_iterator at, const CodeItem& item);
  iterator insert(const_iterator at, std::size_t count, const CodeItem& item);
  iterator insert(const_iterator at, std::initializer_list<CodeItem> items);
  template <class It>
  iterator insert(const_iterator at, It first, It last) {
    std::vector<CodeItem> items(first, last);
    return insert_items(at.index(), items);
  }
  iterator erase(const_iterator at);
  iterator erase(const_iterator first, const_iterator last);
  void assign(std::size_t count, const CodeItem& item);
  template <class It>
  void assign(It first, It last) {
    *this = std::vector<CodeItem>(first, last);
  }

  // The packed items, read in place.
  ItemView view(std::size_t index) const { return ItemView(shared_->storage, index); }
  // Only for a non-empty list, or one made by with_texts.
  const CodeStorage& storage() const { return shared_->storage; }
  // Whether both lists read the same storage: then they are equal without a look at an item.
  bool shares_storage_with(const CodeList& other) const {
    return shared_ && shared_ == other.shared_;
  }

  // For writers of packed items (lifting, the code edits): the storage, no longer shared.
  CodeStorage& storage_for_writing();
  // An empty list whose storage has this list's side arrays and texts, so that this list's
  // packed items can be appended to it as they are.
  CodeList emptied() const;

  friend bool operator==(const CodeList& a, const CodeList& b);

 private:
  // A storage and the count of the lists that read it; `room` items follow it in its
  // allocation.
  struct Shared {
    std::atomic<std::uint32_t> refs{1};
    CodeStorage storage;

    static Shared* make(std::size_t room);
    static void destroy(Shared* shared);
  };

  iterator insert_items(std::size_t at, std::span<const CodeItem> items);

  CountedRef<Shared> shared_;
};

// `item` packed into `storage`, its texts interned in the storage's own table.
PackedItem pack_item(CodeStorage& storage, const CodeItem& item);
// A Raw item packed into `storage`, as pack_item packs it.
PackedItem pack_raw(CodeStorage& storage, const raw::Instruction& insn);
// Whether two packed items, each read with its storage, are equal CodeItems (anchors aside).
bool packed_equal(const CodeStorage& a, const PackedItem& x, const CodeStorage& b,
                  const PackedItem& y);

}  // namespace quorvane::engine::model
