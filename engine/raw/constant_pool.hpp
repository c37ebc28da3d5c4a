// The seventeen kinds of constant-pool entry, index for index as stored in the
// class file: every reference is a plain u16 pool index, every value its raw bit pattern.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "engine/base/bytes.hpp"
#include "engine/base/index_iterator.hpp"
#include "engine/base/shared_bytes.hpp"
#include "engine/base/small_bytes.hpp"

namespace quorvane::engine::raw {

// The variant alternatives, named after the variants; their debug text is a record under the
// variant's name (Utf8 { str_bytes: [..] }).
namespace cp {

// The entry's bytes exactly as stored: modified UTF-8, neither decoded nor validated.
struct Utf8 {
  SmallBytes str_bytes{};
  bool operator==(const Utf8&) const = default;
};
// The int's bit pattern as an unsigned big-endian value.
struct Integer {
  std::uint32_t value_bytes = 0;
  bool operator==(const Integer&) const = default;
};
// The IEEE 754 single-precision bit pattern (NaNs keep their exact bits).
struct Float {
  std::uint32_t value_bytes = 0;
  bool operator==(const Float&) const = default;
};
struct Long {
  std::uint32_t high_bytes = 0;
  std::uint32_t low_bytes = 0;
  bool operator==(const Long&) const = default;
};
struct Double {
  std::uint32_t high_bytes = 0;
  std::uint32_t low_bytes = 0;
  bool operator==(const Double&) const = default;
};
struct Class {
  std::uint16_t name_index = 0;
  bool operator==(const Class&) const = default;
};
struct String {
  std::uint16_t string_index = 0;
  bool operator==(const String&) const = default;
};
struct Fieldref {
  std::uint16_t class_index = 0;
  std::uint16_t name_and_type_index = 0;
  bool operator==(const Fieldref&) const = default;
};
struct Methodref {
  std::uint16_t class_index = 0;
  std::uint16_t name_and_type_index = 0;
  bool operator==(const Methodref&) const = default;
};
struct InterfaceMethodref {
  std::uint16_t class_index = 0;
  std::uint16_t name_and_type_index = 0;
  bool operator==(const InterfaceMethodref&) const = default;
};
struct NameAndType {
  std::uint16_t name_index = 0;
  std::uint16_t descriptor_index = 0;
  bool operator==(const NameAndType&) const = default;
};
struct MethodHandle {
  std::uint8_t reference_kind = 0;
  std::uint16_t reference_index = 0;
  bool operator==(const MethodHandle&) const = default;
};
struct MethodType {
  std::uint16_t descriptor_index = 0;
  bool operator==(const MethodType&) const = default;
};
// bootstrap_method_attr_index indexes the BootstrapMethods attribute's list, not the pool.
struct Dynamic {
  std::uint16_t bootstrap_method_attr_index = 0;
  std::uint16_t name_and_type_index = 0;
  bool operator==(const Dynamic&) const = default;
};
struct InvokeDynamic {
  std::uint16_t bootstrap_method_attr_index = 0;
  std::uint16_t name_and_type_index = 0;
  bool operator==(const InvokeDynamic&) const = default;
};
struct Module {
  std::uint16_t name_index = 0;
  bool operator==(const Module&) const = default;
};
struct Package {
  std::uint16_t name_index = 0;
  bool operator==(const Package&) const = default;
};

}  // namespace cp

// The JVM tags of the pool entry kinds.
enum class PoolTag : std::uint8_t {
  Utf8 = 1,
  Integer = 3,
  Float = 4,
  Long = 5,
  Double = 6,
  Class = 7,
  String = 8,
  Fieldref = 9,
  Methodref = 10,
  InterfaceMethodref = 11,
  NameAndType = 12,
  MethodHandle = 15,
  MethodType = 16,
  Dynamic = 17,
  InvokeDynamic = 18,
  Module = 19,
  Package = 20,
};

// The one description of each entry kind: its tag, its fields after the tag in file order, and
// for each field whether it names another pool slot (pool_index). An integer field is stored
// big-endian in as many bytes as its type has; Utf8's one field is a u2 length and that many
// bytes. The reader, the writer, the sizes and anything that hashes, compares or renumbers
// entries by their fields (for_each_field, for_each_pool_index) derive from these rows.
template <class Entry>
struct PoolKind;

// clang-format off
template <> struct PoolKind<cp::Utf8> {
  static constexpr PoolTag tag = PoolTag::Utf8;
  static constexpr std::tuple fields{&cp::Utf8::str_bytes};
  static constexpr std::array pool_index{false};
};
template <> struct PoolKind<cp::Integer> {
  static constexpr PoolTag tag = PoolTag::Integer;
  static constexpr std::tuple fields{&cp::Integer::value_bytes};
  static constexpr std::array pool_index{false};
};
template <> struct PoolKind<cp::Float> {
  static constexpr PoolTag tag = PoolTag::Float;
  static constexpr std::tuple fields{&cp::Float::value_bytes};
  static constexpr std::array pool_index{false};
};
template <> struct PoolKind<cp::Long> {
  static constexpr PoolTag tag = PoolTag::Long;
  static constexpr std::tuple fields{&cp::Long::high_bytes, &cp::Long::low_bytes};
  static constexpr std::array pool_index{false, false};
};
template <> struct PoolKind<cp::Double> {
  static constexpr PoolTag tag = PoolTag::Double;
  static constexpr std::tuple fields{&cp::Double::high_bytes, &cp::Double::low_bytes};
  static constexpr std::array pool_index{false, false};
};
template <> struct PoolKind<cp::Class> {
  static constexpr PoolTag tag = PoolTag::Class;
  static constexpr std::tuple fields{&cp::Class::name_index};
  static constexpr std::array pool_index{true};
};
template <> struct PoolKind<cp::String> {
  static constexpr PoolTag tag = PoolTag::String;
  static constexpr std::tuple fields{&cp::String::string_index};
  static constexpr std::array pool_index{true};
};
template <> struct PoolKind<cp::Fieldref> {
  static constexpr PoolTag tag = PoolTag::Fieldref;
  static constexpr std::tuple fields{&cp::Fieldref::class_index,
                                     &cp::Fieldref::name_and_type_index};
  static constexpr std::array pool_index{true, true};
};
template <> struct PoolKind<cp::Methodref> {
  static constexpr PoolTag tag = PoolTag::Methodref;
  static constexpr std::tuple fields{&cp::Methodref::class_index,
                                     &cp::Methodref::name_and_type_index};
  static constexpr std::array pool_index{true, true};
};
template <> struct PoolKind<cp::InterfaceMethodref> {
  static constexpr PoolTag tag = PoolTag::InterfaceMethodref;
  static constexpr std::tuple fields{&cp::InterfaceMethodref::class_index,
                                     &cp::InterfaceMethodref::name_and_type_index};
  static constexpr std::array pool_index{true, true};
};
template <> struct PoolKind<cp::NameAndType> {
  static constexpr PoolTag tag = PoolTag::NameAndType;
  static constexpr std::tuple fields{&cp::NameAndType::name_index,
                                     &cp::NameAndType::descriptor_index};
  static constexpr std::array pool_index{true, true};
};
template <> struct PoolKind<cp::MethodHandle> {
  static constexpr PoolTag tag = PoolTag::MethodHandle;
  static constexpr std::tuple fields{&cp::MethodHandle::reference_kind,
                                     &cp::MethodHandle::reference_index};
  static constexpr std::array pool_index{false, true};
};
template <> struct PoolKind<cp::MethodType> {
  static constexpr PoolTag tag = PoolTag::MethodType;
  static constexpr std::tuple fields{&cp::MethodType::descriptor_index};
  static constexpr std::array pool_index{true};
};
template <> struct PoolKind<cp::Dynamic> {
  static constexpr PoolTag tag = PoolTag::Dynamic;
  static constexpr std::tuple fields{&cp::Dynamic::bootstrap_method_attr_index,
                                     &cp::Dynamic::name_and_type_index};
  static constexpr std::array pool_index{false, true};
};
template <> struct PoolKind<cp::InvokeDynamic> {
  static constexpr PoolTag tag = PoolTag::InvokeDynamic;
  static constexpr std::tuple fields{&cp::InvokeDynamic::bootstrap_method_attr_index,
                                     &cp::InvokeDynamic::name_and_type_index};
  static constexpr std::array pool_index{false, true};
};
template <> struct PoolKind<cp::Module> {
  static constexpr PoolTag tag = PoolTag::Module;
  static constexpr std::tuple fields{&cp::Module::name_index};
  static constexpr std::array pool_index{true};
};
template <> struct PoolKind<cp::Package> {
  static constexpr PoolTag tag = PoolTag::Package;
  static constexpr std::tuple fields{&cp::Package::name_index};
  static constexpr std::array pool_index{true};
};
// clang-format on

using ConstantPoolEntryVariant =
    std::variant<cp::Utf8, cp::Integer, cp::Float, cp::Long, cp::Double, cp::Class, cp::String,
                 cp::Fieldref, cp::Methodref, cp::InterfaceMethodref, cp::NameAndType,
                 cp::MethodHandle, cp::MethodType, cp::Dynamic, cp::InvokeDynamic, cp::Module,
                 cp::Package>;

inline constexpr std::size_t kPoolKindCount = std::variant_size_v<ConstantPoolEntryVariant>;

// Calls f(value) for each field of the entry, in file order.
template <class Entry, class F>
constexpr void for_each_field(const Entry& entry, F&& f) {
  std::apply([&](auto... member) { (f(entry.*member), ...); }, PoolKind<Entry>::fields);
}

// Calls f(field) for each field of the entry that names another pool slot, in file order, as a
// reference into the entry (mutable when the entry is).
template <class Entry, class F>
constexpr void for_each_pool_index(Entry& entry, F&& f) {
  using Kind = PoolKind<std::remove_const_t<Entry>>;
  static_assert(Kind::pool_index.size() == std::tuple_size_v<decltype(Kind::fields)>);
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    const auto one = [&]<std::size_t J>(std::integral_constant<std::size_t, J>) {
      if constexpr (Kind::pool_index[J]) f(entry.*std::get<J>(Kind::fields));
    };
    (one(std::integral_constant<std::size_t, I>{}), ...);
  }(std::make_index_sequence<Kind::pool_index.size()>{});
}

// The bytes an entry of a fixed-size kind takes after its tag (Utf8 adds its bytes to 2).
template <class Entry>
inline constexpr std::size_t kPayloadSize = [] {
  if constexpr (std::is_same_v<Entry, cp::Utf8>) {
    return std::size_t{2};
  } else {
    return std::apply([](auto... member) { return (sizeof(Entry{}.*member) + ... + 0); },
                      PoolKind<Entry>::fields);
  }
}();

// The widths of the fields after the tag, in file order, for reporting which one a short
// read met; Utf8's is its u2 length.
template <class Entry>
inline constexpr auto kFieldWidths = [] {
  if constexpr (std::is_same_v<Entry, cp::Utf8>) {
    return std::array<std::uint8_t, 1>{2};
  } else {
    return std::apply(
        [](auto... member) {
          return std::array<std::uint8_t, sizeof...(member)>{
              static_cast<std::uint8_t>(sizeof(Entry{}.*member))...};
        },
        PoolKind<Entry>::fields);
  }
}();

// The JVM tag of one entry kind, known at compile time.
template <class Entry>
inline constexpr std::uint8_t tag_of = static_cast<std::uint8_t>(PoolKind<Entry>::tag);

// The JVM tag of each variant, by variant index.
inline constexpr auto kConstantPoolTags = []<std::size_t... I>(std::index_sequence<I...>) {
  return std::array<std::uint8_t, kPoolKindCount>{
      tag_of<std::variant_alternative_t<I, ConstantPoolEntryVariant>>...};
}(std::make_index_sequence<kPoolKindCount>{});

// The largest tag, and the variant index of each tag (kNoPoolKind for a tag no kind has).
inline constexpr std::size_t kMaxPoolTag = 20;
inline constexpr std::uint8_t kNoPoolKind = 0xFF;
inline constexpr auto kPoolKindOfTag = [] {
  std::array<std::uint8_t, kMaxPoolTag + 1> kinds{};
  kinds.fill(kNoPoolKind);
  for (std::size_t i = 0; i < kPoolKindCount; ++i) {
    kinds[kConstantPoolTags[i]] = static_cast<std::uint8_t>(i);
  }
  return kinds;
}();

// One constant-pool entry. A std::variant (get, get_if, visit and holds_alternative apply)
// with the entry's tag helpers.
struct ConstantPoolEntry : ConstantPoolEntryVariant {
  using ConstantPoolEntryVariant::ConstantPoolEntryVariant;
  using ConstantPoolEntryVariant::operator=;

  // The JVM tag that the writer writes for this entry (and the reader maps to it).
  constexpr std::uint8_t tag() const { return kConstantPoolTags[index()]; }
  constexpr PoolTag pool_tag() const { return static_cast<PoolTag>(tag()); }
  // Long and Double entries take two pool indexes (i and i + 1); every other entry one.
  constexpr bool takes_two_slots() const {
    return std::holds_alternative<cp::Long>(*this) || std::holds_alternative<cp::Double>(*this);
  }
  // The bytes the entry takes in a class file, tag included.
  constexpr std::size_t encoded_size() const;

  bool operator==(const ConstantPoolEntry&) const = default;
};

// The encoded size of each kind by variant index, tag included; a Utf8 entry adds its bytes.
inline constexpr auto kEncodedEntrySizes = []<std::size_t... I>(std::index_sequence<I...>) {
  return std::array<std::uint8_t, kPoolKindCount>{static_cast<std::uint8_t>(
      1 + kPayloadSize<std::variant_alternative_t<I, ConstantPoolEntryVariant>>)...};
}(std::make_index_sequence<kPoolKindCount>{});

constexpr std::size_t ConstantPoolEntry::encoded_size() const {
  std::size_t size = kEncodedEntrySizes[index()];
  if (const auto* utf8 = std::get_if<cp::Utf8>(this)) size += utf8->str_bytes.size();
  return size;
}

// Calls f(tag) and then f(value) for each field: what identifies an entry, for hashing and
// comparing entries of any kind alike.
template <class F>
constexpr void visit_tag_and_fields(const ConstantPoolEntry& entry, F&& f) {
  std::visit(
      [&]<class Entry>(const Entry& e) {
        f(PoolKind<Entry>::tag);
        for_each_field(e, f);
      },
      static_cast<const ConstantPoolEntryVariant&>(entry));
}

// The slots of a pool as a list of entries, index for index: slot i holds the entry of pool
// index i. How pools are built by hand and handed over; ConstantPool stores them compactly.
using PoolSlots = std::vector<std::optional<ConstantPoolEntry>>;

// The fields of an entry of a kind other than Utf8 packed without loss, the first field
// highest: the fields of every kind take at most 64 bits together.
template <class Entry>
constexpr std::uint64_t pack_fields(const Entry& entry) {
  std::uint64_t packed = 0;
  for_each_field(entry, [&packed]<class V>(const V& value) {
    if constexpr (std::is_unsigned_v<V>) packed = (packed << (8 * sizeof(V))) | value;
  });
  return packed;
}

// The entry whose packed fields are `packed`.
template <class Entry>
constexpr Entry unpack_fields(std::uint64_t packed) {
  Entry entry{};
  std::apply(
      [&](auto... member) {
        std::size_t shift = (0 + ... + (8 * sizeof(entry.*member)));
        ((shift -= 8 * sizeof(entry.*member),
          entry.*member =
              static_cast<std::remove_cvref_t<decltype(entry.*member)>>(packed >> shift)),
         ...);
      },
      PoolKind<Entry>::fields);
  return entry;
}

// Whether an entry of this kind keeps its value where its bytes lie rather than in its slot: a
// Utf8's bytes, and a Long's or Double's eight bytes of value.
template <class Entry>
inline constexpr bool kHeldInBytes =
    std::is_same_v<Entry, cp::Utf8> || std::is_same_v<Entry, cp::Long> ||
    std::is_same_v<Entry, cp::Double>;

// One slot as a pool stores it, in 8 bytes: the kind, and either the packed fields (every kind
// held in its slot packs into 32 bits) or where the bytes of a Utf8, Long or Double lie.
struct StoredSlot {
  static constexpr std::uint8_t kEmpty = 0;
  // Where the bytes of a kind held in bytes lie.
  static constexpr std::uint8_t kInBytesRead = 0;  // the bytes the pool was read from
  static constexpr std::uint8_t kInOwn = 1;        // the pool's own buffer
  // The pool's own buffer, a Utf8 too long for `size` (only built by hand, never writable):
  // its length as a native u32 comes first, then its bytes.
  static constexpr std::uint8_t kInOwnSized = 2;

  std::uint8_t kind = kEmpty;         // the variant index plus one
  std::uint8_t where = kInBytesRead;  // Utf8, Long, Double: where its bytes lie
  std::uint16_t size = 0;             // Utf8: how many bytes it has
  std::uint32_t word = 0;  // the packed fields; Utf8, Long, Double: where its bytes begin

  bool empty() const { return kind == kEmpty; }
  std::size_t variant_index() const { return kind - 1u; }
  PoolTag pool_tag() const { return static_cast<PoolTag>(kConstantPoolTags[variant_index()]); }
  bool takes_two_slots() const {
    return kind == 1 + variant_index_of<cp::Long>() || kind == 1 + variant_index_of<cp::Double>();
  }
  template <class Entry>
  bool holds() const {
    return kind == 1 + variant_index_of<Entry>();
  }

  template <class Entry>
  static constexpr std::size_t variant_index_of() {
    return kPoolKindOfTag[tag_of<Entry>];
  }
  // The slot of an entry of a kind held in its slot.
  template <class Entry>
    requires(!kHeldInBytes<Entry>)
  static StoredSlot of(const Entry& entry) {
    return StoredSlot{static_cast<std::uint8_t>(1 + variant_index_of<Entry>()), kInBytesRead, 0,
                      static_cast<std::uint32_t>(pack_fields(entry))};
  }
  // The slot of a Utf8 of `size` bytes (at most 65535), or of a Long or Double, whose bytes
  // begin `at` bytes into where they lie.
  template <class Entry>
    requires kHeldInBytes<Entry>
  static StoredSlot in_bytes(std::uint8_t where, std::uint32_t at, std::uint16_t size = 0) {
    return StoredSlot{static_cast<std::uint8_t>(1 + variant_index_of<Entry>()), where, size, at};
  }
};
static_assert(sizeof(StoredSlot) == 8);
static_assert([]<std::size_t... I>(std::index_sequence<I...>) {
  // What a slot holds in place fits its word.
  return ((kHeldInBytes<std::variant_alternative_t<I, ConstantPoolEntryVariant>> ||
           kPayloadSize<std::variant_alternative_t<I, ConstantPoolEntryVariant>> <= 4) &&
          ...);
}(std::make_index_sequence<kPoolKindCount>{}));

class ConstantPool;

// A slot of a pool that may be changed through it (what indexing a pool that is not const
// gives): reads as the slot's entry, and assigning to it stores a new one.
class PoolSlotRef {
 public:
  using value_type = std::optional<ConstantPoolEntry>;
  PoolSlotRef(ConstantPool& pool, std::size_t index) : pool_(&pool), index_(index) {}
  PoolSlotRef(const PoolSlotRef&) = default;

  value_type get() const;
  operator value_type() const { return get(); }  // NOLINT(google-explicit-constructor)
  bool has_value() const;
  explicit operator bool() const { return has_value(); }
  ConstantPoolEntry operator*() const { return *get(); }
  value_type operator->() const { return get(); }  // (*ref).member, for ref->member
  value_type value() const { return get(); }

  PoolSlotRef& operator=(const PoolSlotRef& other) { return *this = other.get(); }
  PoolSlotRef& operator=(value_type entry);
  template <class Entry>
    requires std::is_constructible_v<ConstantPoolEntry, Entry&&>
  PoolSlotRef& operator=(Entry&& entry) {
    return *this = value_type(ConstantPoolEntry(std::forward<Entry>(entry)));
  }
  PoolSlotRef& operator=(std::nullopt_t) { return *this = value_type(); }
  void reset() { *this = value_type(); }
  template <class... Args>
  ConstantPoolEntry emplace(Args&&... args) {
    *this = value_type(std::in_place, std::forward<Args>(args)...);
    return *get();
  }

  friend bool operator==(const PoolSlotRef& a, const PoolSlotRef& b) { return a.get() == b.get(); }
  friend bool operator==(const PoolSlotRef& a, const value_type& b) { return a.get() == b; }

 private:
  ConstantPool* pool_;
  std::size_t index_;
};

// A class's constant pool, with the interface of a vector of slots whose elements are
// std::optional<ConstantPoolEntry> values: indexing a const pool gives a copy of the slot's
// entry, indexing one that is not const a PoolSlotRef. The slots are stored 8 bytes each
// (StoredSlot); the bytes of a Utf8 and the value of a Long or Double stay where they were
// read, in the bytes the pool shares with its tree, or in the pool's own buffer when set after
// reading. Hot readers use the typed accessors (slot, get, utf8), which copy nothing.
//
// A pool the reader made also offers the bytes its entries were read from, while nothing may
// have changed it, so that the writer can copy them through; any access that may change the
// pool (the non-const members) first withdraws the offer, so edits always win over the bytes
// read.
class ConstantPool {
 public:
  using value_type = std::optional<ConstantPoolEntry>;
  using size_type = std::size_t;
  using difference_type = std::ptrdiff_t;
  using reference = PoolSlotRef;
  using const_reference = value_type;
  using iterator = IndexIterator<ConstantPool, PoolSlotRef, value_type>;
  using const_iterator = IndexIterator<const ConstantPool, value_type>;

  ConstantPool() = default;
  ConstantPool(const PoolSlots& slots) {  // NOLINT(google-explicit-constructor)
    assign(slots.begin(), slots.end());
  }
  ConstantPool(std::initializer_list<value_type> slots) { assign(slots.begin(), slots.end()); }
  // The pool of slots the reader stored, whose Utf8, Long and Double bytes lie in `texts` (at
  // offsets counted from its start) and whose entries were read from `entries` (every slot's
  // bytes, in order; no owner when they may not be copied through).
  ConstantPool(std::vector<StoredSlot> slots, SharedBytes texts, SharedBytes entries)
      : slots_(std::move(slots)), texts_(std::move(texts)), source_(std::move(entries)) {}

  std::size_t size() const { return slots_.size(); }
  bool empty() const { return slots_.empty(); }
  value_type operator[](std::size_t i) const { return entry(slots_[i]); }
  value_type at(std::size_t i) const { return entry(slots_.at(i)); }
  value_type front() const { return (*this)[0]; }
  value_type back() const { return (*this)[size() - 1]; }
  const_iterator begin() const { return {this, 0}; }
  const_iterator end() const { return {this, size()}; }
  const_iterator cbegin() const { return begin(); }
  const_iterator cend() const { return end(); }
  // Every slot's entry, as a list.
  PoolSlots entries() const { return {begin(), end()}; }

  // The stored slots, and the typed reads that copy nothing: the slot's kind (nullopt when it
  // is empty or past the end), its entry when it holds a `Entry` (not Utf8), and a Utf8's bytes
  // (valid until the pool changes or is dropped).
  const std::vector<StoredSlot>& stored() const { return slots_; }
  const StoredSlot* slot(std::size_t i) const {
    return i < slots_.size() && !slots_[i].empty() ? &slots_[i] : nullptr;
  }
  template <class Entry>
  std::optional<Entry> get(std::size_t i) const {
    static_assert(!std::is_same_v<Entry, cp::Utf8>, "a Utf8 is read with utf8()");
    const StoredSlot* s = slot(i);
    if (s == nullptr || !s->holds<Entry>()) return std::nullopt;
    if constexpr (kHeldInBytes<Entry>) {
      return unpack_fields<Entry>(packed(*s));
    } else {
      return unpack_fields<Entry>(s->word);
    }
  }
  std::optional<std::span<const std::uint8_t>> utf8(std::size_t i) const {
    const StoredSlot* s = slot(i);
    if (s == nullptr || !s->holds<cp::Utf8>()) return std::nullopt;
    return utf8_bytes(*s);
  }
  std::span<const std::uint8_t> utf8_bytes(const StoredSlot& s) const {
    const std::uint8_t* at = bytes_at(s);
    if (s.where != StoredSlot::kInOwnSized) [[likely]]
      return {at, s.size};
    std::uint32_t size;
    std::memcpy(&size, at, sizeof size);
    return {at + sizeof size, size};
  }
  // The packed fields of a slot of any kind but Utf8; a Long's or Double's are its eight bytes
  // of value, read from where they lie.
  std::uint64_t packed(const StoredSlot& s) const {
    if (!s.takes_two_slots()) return s.word;
    const std::uint8_t* at = bytes_at(s);
    return (std::uint64_t{ByteReader::load_u4(at)} << 32) | ByteReader::load_u4(at + 4);
  }
  // The entry a stored slot holds.
  value_type entry(const StoredSlot& s) const;

  // The same pool, which then may be changed in place (withdrawing the offer of bytes).
  ConstantPool& edit() {
    source_.drop();
    return *this;
  }
  PoolSlotRef operator[](std::size_t i) { return {edit(), i}; }
  PoolSlotRef at(std::size_t i) {
    (void)slots_.at(i);
    return {edit(), i};
  }
  PoolSlotRef front() { return (*this)[0]; }
  PoolSlotRef back() { return (*this)[size() - 1]; }
  iterator begin() { return {&edit(), 0}; }
  iterator end() { return {&edit(), size()}; }
  // Stores an entry in slot i.
  void set(std::size_t i, const value_type& slot) {
    edit();
    slots_[i] = store(slot);
  }
  void push_back(const value_type& slot) {
    edit();
    slots_.push_back(store(slot));
  }
  template <class... Args>
  PoolSlotRef emplace_back(Args&&... args) {
    push_back(value_type(std::forward<Args>(args)...));
    return back();
  }
  void pop_back() { edit().slots_.pop_back(); }
  void clear() {
    edit().slots_.clear();
    own_.clear();
  }
  void reserve(std::size_t n) { slots_.reserve(n); }
  void resize(std::size_t n);

  // The bytes of the entries as read (after the count), while nothing may have changed the pool.
  std::optional<Bytes> source() const { return source_.get(); }
  // The buffer the read Utf8 entries lie in (null for a pool built in memory).
  const std::shared_ptr<const ByteVector>& read_texts_owner() const { return texts_.owner; }

  friend bool operator==(const ConstantPool& a, const ConstantPool& b);

 private:
  template <class It>
  void assign(It first, It last) {
    for (; first != last; ++first) slots_.push_back(store(*first));
  }
  // The stored form of an entry; the bytes of a Utf8, Long or Double go into own_.
  StoredSlot store(const value_type& slot);
  const std::uint8_t* bytes_at(const StoredSlot& s) const {
    return (s.where == StoredSlot::kInBytesRead ? texts_.view.data() : own_.data()) + s.word;
  }

  std::vector<StoredSlot> slots_{};
  SharedBytes texts_{};  // the bytes read, where the read Utf8, Long and Double entries lie
  ByteVector own_{};     // the bytes of those stored after reading
  KeptBytes source_{};
};

inline PoolSlotRef::value_type PoolSlotRef::get() const {
  return std::as_const(*pool_)[index_];
}
inline bool PoolSlotRef::has_value() const {
  return !pool_->stored()[index_].empty();
}
inline PoolSlotRef& PoolSlotRef::operator=(value_type entry) {
  pool_->set(index_, entry);
  return *this;
}

}  // namespace quorvane::engine::raw
