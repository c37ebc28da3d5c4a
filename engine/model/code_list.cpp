/*
 * Implements the packed code list: texts interned into a storage's own hash table, CodeItem values
 * packed into 16-byte items plus side parts, items read back in place through ItemView, and items
 * compared across storages. Every write goes through storage_for_writing, which copies a storage
 * that another list also reads before handing it out. pack_item then interns texts and appends
 * side parts into that same storage, so a packed item's handles and indices resolve only against
 * the storage it was packed into. Equality runs item by item through packed_equal, which compares
 * texts by content, so lists whose texts sit in different tables can still be equal.
 */
#include "engine/model/code_list.hpp"

#include <algorithm>
#include <bit>
#include <new>
#include <string>
#include <utility>
#include <variant>

#include "engine/base/overloaded.hpp"
#include "engine/model/pool_key.hpp"

namespace quorvane::engine::model {

namespace {

using Tag = CodeItemTag;

using packed::is_inline_shape;
using packed::tag_byte;

// Size of the text table after its first grow. It is a power of two, and doubling keeps it one, so
// masking a hash with size minus one picks a bucket.
constexpr std::size_t kMinTextBuckets = 16;

// Texts hash with the pool's seeded hash: callers' texts cannot aim at one bucket.
std::uint32_t hash_of(std::string_view text) {
  // The view's bytes go to the hash unsigned and with their size, so no terminator is needed.
  return utf8_key_hash({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

std::optional<std::string> name_of(const CodeStorage& s, TextHandle handle) {
  // An absent name becomes nullopt, which keeps it distinct from a name that is present but empty.
  if (handle == kNoText) return std::nullopt;
  return std::string(s.text(handle));
}

// Rebuilds the labels of Label and Branch items and of switch targets.
Label label_of(const CodeStorage& s, TextHandle name, std::uint64_t id) {
  return Label{name_of(s, name), id};
}

// Packs a CodeItem's texts and side parts into one storage.
class Packer {
 public:
  explicit Packer(CodeStorage& s) : s_(s) {}

  // Interns into the storage's own table, so equal texts packed twice get the same handle.
  TextHandle text(std::string_view t) { return own_text_handle(s_.own.intern(t)); }
  TextHandle name(const std::optional<std::string>& n) { return n ? text(*n) : kNoText; }
  // The key defaults to 0, which is what default targets and tableswitch targets carry; only
  // lookupswitch pairs pass their match value.
  SwitchTarget target(const Label& label, std::int32_t key = 0) {
    return {label.id, name(label.name), key};
  }

  // One overload per CodeItem alternative; std::visit in pack_item picks the overload that
  // matches.
  PackedItem operator()(const item::Label& v) { return packed::label(v.id, name(v.name)); }
  PackedItem operator()(const item::Raw& v) { return pack_raw(s_, v); }
  PackedItem operator()(const item::Field& v) {
    return packed::member(Tag::Field, v.opcode, false, text(v.owner), text(v.name),
                          text(v.descriptor));
  }
  PackedItem operator()(const item::Method& v) {
    return packed::member(Tag::Method, v.opcode, v.is_interface, text(v.owner), text(v.name),
                          text(v.descriptor));
  }
  PackedItem operator()(const item::InterfaceMethod& v) {
    // The opcode is stored as 0 and is_interface as false; item() rebuilds an InterfaceMethod
    // without either.
    return packed::member(Tag::InterfaceMethod, 0, false, text(v.owner), text(v.name),
                          text(v.descriptor));
  }
  PackedItem operator()(const item::Type& v) { return packed::type(v.opcode, text(v.descriptor)); }
  PackedItem operator()(const item::Var& v) { return packed::var(v.opcode, v.slot); }
  PackedItem operator()(const item::IInc& v) { return packed::iinc(v.slot, v.value); }
  PackedItem operator()(const item::Ldc& v) {
    return std::visit(
        Overloaded{
            [](const ldc::Int& c) {
              // The cast keeps the 32-bit pattern and widens it with zero high bits. For example,
              // -1 is stored as b = 0xFFFFFFFF and c = 0, and ldc_value's cast back to int32
              // restores -1.
              return packed::ldc_bits(LdcKind::Int, static_cast<std::uint32_t>(c.value));
            },
            [](const ldc::FloatBits& c) { return packed::ldc_bits(LdcKind::FloatBits, c.bits); },
            [](const ldc::Long& c) {
              // The 64-bit pattern is split: with_wide puts the low half in b and the high half in
              // c.
              return packed::ldc_bits(LdcKind::Long, static_cast<std::uint64_t>(c.value));
            },
            [](const ldc::DoubleBits& c) { return packed::ldc_bits(LdcKind::DoubleBits, c.bits); },
            [&](const ldc::String& c) { return packed::ldc_text(LdcKind::String, text(c.value)); },
            [&](const ldc::Class& c) { return packed::ldc_text(LdcKind::Class, text(c.name)); },
            [&](const ldc::MethodType& c) {
              return packed::ldc_text(LdcKind::MethodType, text(c.descriptor));
            },
            [&](const ldc::MethodHandle& c) {
              return packed::ldc_method_handle(c.reference_kind, c.is_interface, text(c.owner),
                                               text(c.name), text(c.descriptor));
            },
            [&](const ldc::Dynamic& c) {
              return packed::ldc_dynamic(c.bootstrap_method_attr_index, text(c.name),
                                         text(c.descriptor));
            },
        },
        static_cast<const LdcValueVariant&>(v.value));
  }
  PackedItem operator()(const item::InvokeDynamic& v) {
    return packed::invoke_dynamic(v.bootstrap_method_attr_index, text(v.name), text(v.descriptor));
  }
  PackedItem operator()(const item::MultiANewArray& v) {
    return packed::multi_new_array(v.dimensions, text(v.descriptor));
  }
  PackedItem operator()(const item::Branch& v) {
    // The 64-bit target id is split into b and c, just as a Label's id is, so equal ids compare as
    // equal b and c.
    return packed::branch(v.opcode, v.target.id, name(v.target.name));
  }
  PackedItem operator()(const item::LookupSwitch& v) {
    // begin_switch records only the first index and the count. The case targets therefore have to
    // be pushed right after the default, with nothing interleaved. Interning a name inside
    // target() touches only the own texts, not the targets vector.
    const std::uint32_t head = s_.begin_switch(target(v.default_target), v.pairs.size(), 0, 0);
    for (const LookupSwitchPair& pair : v.pairs) {
      s_.side_for_writing().targets.push_back(target(pair.target, pair.match_value));
    }
    return packed::switch_of(Tag::LookupSwitch, head);
  }
  PackedItem operator()(const item::TableSwitch& v) {
    const std::uint32_t head =
        s_.begin_switch(target(v.default_target), v.targets.size(), v.low, v.high);
    // Tableswitch cases take key 0, so same_targets can skip keys for them.
    for (const Label& t : v.targets) s_.side_for_writing().targets.push_back(target(t));
    return packed::switch_of(Tag::TableSwitch, head);
  }

 private:
  CodeStorage& s_;
};

// Which of a, b and c hold texts, by tag: bit 0 for a, 1 for b, 2 for c.
std::uint8_t text_fields(const PackedItem& p) {
  // Example: InvokeDynamic returns 6, which marks name in b and descriptor in c. Its a is then
  // compared as an integer, and packed_equal has already cleared it as the anchor.
  switch (static_cast<Tag>(p.tag)) {
    case Tag::Field:
    case Tag::Method:
    case Tag::InterfaceMethod:
      return 7;
    case Tag::Type:
    case Tag::MultiANewArray:
      return 4;
    case Tag::InvokeDynamic:
      return 6;
    case Tag::Ldc:
      switch (static_cast<LdcKind>(p.op)) {
        case LdcKind::String:
        case LdcKind::Class:
        case LdcKind::MethodType:
          return 4;
        case LdcKind::MethodHandle:
          return 7;
        case LdcKind::Dynamic:
          return 6;
        default:
          // Numeric Ldc kinds hold bits, not handles, so b and c are compared as integers.
          return 0;
      }
    default:
      return 0;
  }
}

// Everything of `from` but its items.
void copy_side_parts(const CodeStorage& from, CodeStorage& to) {
  // The side parts are copied deeply, the own texts are copied and the lifted table is shared.
  // Side indices and handles taken from `from` then resolve identically in `to`.
  to.sides = from.sides ? std::make_unique<SideParts>(*from.sides) : nullptr;
  to.own = from.own;
  to.texts = from.texts;
}

bool same_text(const CodeStorage& a, TextHandle x, const CodeStorage& b, TextHandle y) {
  // Identical handles in one storage short-circuit; any other case compares content, so the same
  // text in two tables counts as equal.
  return (&a == &b && x == y) || a.text(x) == b.text(y);
}

bool same_targets(const CodeStorage& a, const SwitchHead& x, const CodeStorage& b,
                  const SwitchHead& y, bool keys) {
  // The loop runs count + 1 times because the default target sits at `first` ahead of the cases.
  // Names take no part, and keys count only for lookupswitch.
  if (x.count != y.count || x.low != y.low || x.high != y.high) return false;
  for (std::uint32_t i = 0; i <= x.count; ++i) {
    const SwitchTarget& s = a.side().targets[x.first + i];
    const SwitchTarget& t = b.side().targets[y.first + i];
    if (s.id != t.id || (keys && s.key != t.key)) return false;
  }
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// OwnTexts

std::uint32_t OwnTexts::intern(std::string_view text) {
  // The store is created on the first intern, so a list without texts of its own allocates nothing
  // for them.
  if (!store_) store_ = std::make_unique<Store>();
  auto& [bytes, spans, table] = *store_;
  // This keeps the table at most half full, so probing always finds an empty slot. Example: an
  // empty table gives (0+1)*2 > 0, which grows it to 16; with 8 texts stored, 18 > 16 grows it to
  // 32.
  if ((spans.size() + 1) * 2 > table.size()) grow();
  const std::size_t mask = table.size() - 1;
  // Linear probing. Slots hold index + 1, so 0 marks an empty slot.
  for (std::size_t i = hash_of(text) & mask;; i = (i + 1) & mask) {
    if (table[i] == 0) {
      const auto index = static_cast<std::uint32_t>(spans.size());
      spans.push_back(
          {static_cast<std::uint32_t>(bytes.size()), static_cast<std::uint32_t>(text.size())});
      bytes.append(text);
      table[i] = index + 1;
      return index;
    }
    // A text already present returns its existing index; no duplicate is stored.
    if (this->text(table[i] - 1) == text) return table[i] - 1;
  }
}

void OwnTexts::grow() {
  auto& [bytes, spans, table] = *store_;
  // Every text is rehashed from its bytes, because a larger mask sends hashes to new buckets.
  const std::size_t buckets = std::max(kMinTextBuckets, table.size() * 2);
  table.assign(buckets, 0);
  const std::size_t mask = buckets - 1;
  for (std::uint32_t index = 0; index < spans.size(); ++index) {
    std::size_t i = hash_of(text(index)) & mask;
    while (table[i] != 0) i = (i + 1) & mask;
    table[i] = index + 1;
  }
}

// ---------------------------------------------------------------------------------------------
// ItemView

raw::Instruction ItemView::raw() const {
  const PackedItem& p = *item_;
  // The four inline shapes are rebuilt from op, a and b; every other shape is a copy from the side
  // part at index c.
  switch (raw_shape()) {
    case raw::InsnShape::Simple:
      return raw::insn::Simple{p.op, p.a};
    case raw::InsnShape::Byte:
      // b holds the sign-extended byte as a 16-bit pattern. For example, -3 is stored as 0xFFFD,
      // and the casts through int16 and then int8 give back -3.
      return raw::insn::Byte{p.op, p.a, static_cast<std::int8_t>(static_cast<std::int16_t>(p.b))};
    case raw::InsnShape::Short:
      return raw::insn::Short{p.op, p.a, static_cast<std::int16_t>(p.b)};
    case raw::InsnShape::NewArray:
      return raw::insn::NewArrayInsn{p.a, static_cast<std::uint8_t>(p.b)};
    default:
      return storage_->side().raws[p.c];
  }
}

LdcView ItemView::ldc() const {
  const PackedItem& p = *item_;
  LdcView v;
  v.kind = static_cast<LdcKind>(p.op);
  switch (v.kind) {
    case LdcKind::Int:
    case LdcKind::FloatBits:
      // Int and FloatBits hold only the low 32 bits, in b.
      v.bits = p.b;
      break;
    case LdcKind::Long:
    case LdcKind::DoubleBits:
      // id() joins c and b back into the 64-bit pattern.
      v.bits = id();
      break;
    case LdcKind::String:
    case LdcKind::Class:
    case LdcKind::MethodType:
      v.text = descriptor();
      break;
    case LdcKind::MethodHandle:
      // Bits 0 to 7 of half hold the reference kind and bit 8 holds is_interface. This kind
      // carries no anchor, so no other bits are in use.
      v.reference_kind = static_cast<std::uint8_t>(p.half);
      v.is_interface = (p.half & 0x100) != 0;
      v.owner = owner();
      v.name = name();
      v.descriptor = descriptor();
      break;
    default:
      // Only Dynamic reaches this branch; its half is the bootstrap index.
      v.bootstrap_method_attr_index = p.half;
      v.name = name();
      v.descriptor = descriptor();
      break;
  }
  return v;
}

SwitchView ItemView::switch_targets() const {
  const SideParts& side = storage_->side();
  // a indexes switches; head.first is the default target and the cases follow it.
  const SwitchHead& head = side.switches[item_->a];
  const SwitchTarget* first = side.targets.data() + head.first;
  return SwitchView{*first, {first + 1, head.count}, head.low, head.high};
}

namespace {

LdcValue ldc_value(const LdcView& v) {
  switch (v.kind) {
    case LdcKind::Int:
      // Narrowing to int32 restores the sign carried in the low 32 bits.
      return ldc::Int{static_cast<std::int32_t>(v.bits)};
    case LdcKind::FloatBits:
      return ldc::FloatBits{static_cast<std::uint32_t>(v.bits)};
    case LdcKind::Long:
      return ldc::Long{static_cast<std::int64_t>(v.bits)};
    case LdcKind::DoubleBits:
      return ldc::DoubleBits{v.bits};
    case LdcKind::String:
      return ldc::String{std::string(v.text)};
    case LdcKind::Class:
      return ldc::Class{std::string(v.text)};
    case LdcKind::MethodType:
      return ldc::MethodType{std::string(v.text)};
    case LdcKind::MethodHandle:
      return ldc::MethodHandle{v.reference_kind, std::string(v.owner), std::string(v.name),
                               std::string(v.descriptor), v.is_interface};
    default:
      return ldc::Dynamic{v.bootstrap_method_attr_index, std::string(v.name),
                          std::string(v.descriptor)};
  }
}

}  // namespace

// Every text is copied into a std::string, so the returned item outlives the list and any later
// change to it.
CodeItem ItemView::item() const {
  const PackedItem& p = *item_;
  const CodeStorage& s = *storage_;
  switch (tag()) {
    case Tag::Label:
      return label_of(s, p.a, id());
    case Tag::Raw:
      return CodeItem(std::in_place_type<item::Raw>, raw());
    case Tag::Field:
      return item::Field{std::string(owner()), std::string(name()), std::string(descriptor()),
                         p.op};
    case Tag::Method:
      return item::Method{std::string(owner()), std::string(name()), std::string(descriptor()),
                          p.op, is_interface()};
    case Tag::InterfaceMethod:
      return item::InterfaceMethod{std::string(owner()), std::string(name()),
                                   std::string(descriptor())};
    case Tag::Type:
      return item::Type{p.op, std::string(descriptor())};
    case Tag::Var:
      return item::Var{p.op, p.half};
    case Tag::IInc:
      // a holds the increment's 16-bit pattern, for example 0xFFFF for -1, and increment() casts
      // it back.
      return item::IInc{p.half, increment()};
    case Tag::Ldc:
      return item::Ldc{ldc_value(ldc())};
    case Tag::InvokeDynamic:
      return item::InvokeDynamic{p.half, std::string(name()), std::string(descriptor())};
    case Tag::MultiANewArray:
      return item::MultiANewArray{std::string(descriptor()), p.op};
    case Tag::Branch:
      return item::Branch{p.op, label_of(s, p.a, id())};
    case Tag::LookupSwitch: {
      const SwitchView v = switch_targets();
      item::LookupSwitch out;
      out.default_target = label_of(s, v.default_target.name, v.default_target.id);
      out.pairs.reserve(v.cases.size());
      for (const SwitchTarget& t : v.cases) out.pairs.push_back({t.key, label_of(s, t.name, t.id)});
      return out;
    }
    case Tag::TableSwitch:
    // TableSwitch and any tag not listed above are read as a table switch.
    default: {
      const SwitchView v = switch_targets();
      item::TableSwitch out;
      out.default_target = label_of(s, v.default_target.name, v.default_target.id);
      out.low = v.low;
      out.high = v.high;
      out.targets.reserve(v.cases.size());
      for (const SwitchTarget& t : v.cases) out.targets.push_back(label_of(s, t.name, t.id));
      return out;
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Packing and comparing

PackedItem pack_raw(CodeStorage& storage, const raw::Instruction& insn) {
  std::uint32_t operand = 0;
  // Byte and Short values are stored as their 16-bit patterns and NewArray as its type byte. Every
  // other shape leaves the operand at 0.
  if (const auto* b = std::get_if<raw::insn::Byte>(&insn)) {
    operand = static_cast<std::uint16_t>(std::int16_t{b->value});
  } else if (const auto* s = std::get_if<raw::insn::Short>(&insn)) {
    operand = static_cast<std::uint16_t>(s->value);
  } else if (const auto* n = std::get_if<raw::insn::NewArrayInsn>(&insn)) {
    operand = n->atype;
  }
  PackedItem p = packed::raw_inline(insn.opcode(), insn.shape(), insn.offset(), operand);
  // A shape that is not inline goes to the side raws, and c records its index there.
  if (!is_inline_shape(insn.shape())) {
    std::vector<raw::Instruction>& raws = storage.side_for_writing().raws;
    p.c = static_cast<std::uint32_t>(raws.size());
    raws.push_back(insn);
  }
  return p;
}

PackedItem pack_item(CodeStorage& storage, const CodeItem& item) {
  return std::visit(Packer(storage), static_cast<const CodeItemVariant&>(item));
}

bool packed_equal(const CodeStorage& a, const PackedItem& anchored_x, const CodeStorage& b,
                  const PackedItem& anchored_y) {
  // Both anchors are cleared on copies, so equality ignores them. An Ldc of a MethodHandle has no
  // anchor and stays as it is.
  const PackedItem x = packed::with_anchor(anchored_x, 0);
  const PackedItem y = packed::with_anchor(anchored_y, 0);
  // half carries the shape, slot, is_interface bit or bootstrap index, so these are checked before
  // any tag-specific comparison.
  if (x.tag != y.tag || x.op != y.op || x.half != y.half) return false;
  switch (static_cast<Tag>(x.tag)) {
    case Tag::Label:
    case Tag::Branch:  // the label's name takes no part
      return x.b == y.b && x.c == y.c;
    case Tag::Raw:
      if (!is_inline_shape(static_cast<raw::InsnShape>(x.half))) {
        // Compared as whole raw::Instruction values taken from each storage's own side part.
        return a.side().raws[x.c] == b.side().raws[y.c];
      }
      // For inline shapes a is the offset and b the operand; c held the anchor, which was cleared
      // above.
      return x.a == y.a && x.b == y.b;
    case Tag::LookupSwitch:
    case Tag::TableSwitch:
      return same_targets(a, a.side().switches[x.a], b, b.side().switches[y.a],
                          x.tag == tag_byte(Tag::LookupSwitch));
    default:
      break;
  }
  // Fields flagged by text_fields are compared as text, and all other fields as integers.
  const std::uint8_t texts = text_fields(x);
  const auto field_equal = [&](std::uint8_t bit, std::uint32_t u, std::uint32_t v) {
    return (texts & bit) != 0 ? same_text(a, u, b, v) : u == v;
  };
  return field_equal(1, x.a, y.a) && field_equal(2, x.b, y.b) && field_equal(4, x.c, y.c);
}

// ---------------------------------------------------------------------------------------------
// CodeList

CodeList::CodeList(std::initializer_list<CodeItem> items) {
  *this = items;
}

CodeList::CodeList(const std::vector<CodeItem>& items) {
  *this = items;
}

CodeList& CodeList::operator=(std::initializer_list<CodeItem> items) {
  clear();
  // clear() drops the storage, and insert_items then gets a fresh one through storage_for_writing.
  insert_items(0, std::span<const CodeItem>(items.begin(), items.size()));
  return *this;
}

CodeList& CodeList::operator=(const std::vector<CodeItem>& items) {
  clear();
  insert_items(0, items);
  return *this;
}

CodeList::Shared* CodeList::Shared::make(std::size_t room) {
  // The items start right after Shared in the same block, so its size must keep them aligned.
  static_assert(sizeof(Shared) % alignof(PackedItem) == 0);
  // The header and the item room share one allocation. use_room leaves the owned flag clear, so
  // ItemArray never frees that room; destroy releases the whole block instead.
  void* memory = ::operator new(sizeof(Shared) + room * sizeof(PackedItem));
  auto* shared = new (memory) Shared{};
  shared->storage.items.use_room(reinterpret_cast<PackedItem*>(shared + 1), room);
  return shared;
}

void CodeList::Shared::destroy(Shared* shared) {
  // The object was built with placement new, so it is destroyed explicitly before its raw memory
  // is freed.
  shared->~Shared();
  ::operator delete(shared);
}

CodeList CodeList::with_texts(std::shared_ptr<const TextTable> texts, std::size_t reserve) {
  CodeList list;
  // `reserve` becomes room inside the same allocation, so a body sized correctly needs no further
  // allocation for its items.
  list.shared_ = CountedRef(Shared::make(reserve));
  list.shared_->storage.texts = std::move(texts);
  return list;
}

ItemView CodeList::scratch_view(const CodeItem& item) {
  // Emptied, not replaced, so its vectors keep their room; its own texts start over once they
  // outgrow what a few items need.
  constexpr std::size_t kMaxScratchTexts = 64;
  // One scratch list per thread, so views made on different threads never overwrite each other.
  thread_local CodeList scratch;
  CodeStorage& s = scratch.storage_for_writing();
  s.items.clear();
  if (s.sides) {
    s.sides->switches.clear();
    s.sides->targets.clear();
    s.sides->raws.clear();
  }
  // Dropping the own texts invalidates older handles, but only the latest view is promised to stay
  // valid.
  if (s.own.size() > kMaxScratchTexts) s.own = OwnTexts{};
  s.items.push_back(pack_item(s, item));
  return scratch.view(0);
}

CodeStorage& CodeList::storage_for_writing() {
  if (!shared_) {
    shared_ = CountedRef(Shared::make(0));
  } else if (shared_.shared()) {
    const CodeStorage& from = shared_->storage;
    // The copy's room is sized to the current item count, so it stays one allocation until it
    // grows.
    CountedRef copy(Shared::make(from.items.size()));
    copy_side_parts(from, copy->storage);
    // Items are copied bitwise; their handles and side indices stay valid because the texts and
    // side parts were copied just above.
    copy->storage.items.insert(copy->storage.items.end(), from.items.begin(), from.items.end());
    shared_ = std::move(copy);
  }
  return shared_->storage;
}

void CodeList::reserve(std::size_t count) {
  // Reserving never shrinks, and a count within the size does not copy a shared storage.
  if (count > size()) storage_for_writing().items.reserve(count);
}

void CodeList::clear() {
  // A new storage rather than an emptied one: any copy keeps what it shared.
  shared_.reset();
}

void CodeList::set(std::size_t index, const CodeItem& item) {
  CodeStorage& s = storage_for_writing();
  // The item is packed into this list's own storage, so its handles resolve here. The index is not
  // checked.
  s.items[index] = pack_item(s, item);
}

void CodeList::push_back(const CodeItem& item) {
  CodeStorage& s = storage_for_writing();
  s.items.push_back(pack_item(s, item));
}

CodeList::iterator CodeList::insert(const_iterator at, const CodeItem& item) {
  return insert_items(at.index(), std::span<const CodeItem>(&item, 1));
}

CodeList::iterator CodeList::insert(const_iterator at, std::size_t count, const CodeItem& item) {
  CodeStorage& s = storage_for_writing();
  // The copies may share a switch's or a raw instruction's side part: side parts never change.
  const PackedItem packed = pack_item(s, item);
  s.items.insert(s.items.begin() + static_cast<std::ptrdiff_t>(at.index()), count, packed);
  return {this, at.index()};
}

CodeList::iterator CodeList::insert(const_iterator at, std::initializer_list<CodeItem> items) {
  return insert_items(at.index(), std::span<const CodeItem>(items.begin(), items.size()));
}

CodeList::iterator CodeList::insert_items(std::size_t at, std::span<const CodeItem> items) {
  CodeStorage& s = storage_for_writing();
  std::vector<PackedItem> packed;
  packed.reserve(items.size());
  // All items are packed first, so the array opens its gap once for the whole span.
  for (const CodeItem& item : items) packed.push_back(pack_item(s, item));
  s.items.insert(s.items.begin() + static_cast<std::ptrdiff_t>(at), packed.begin(), packed.end());
  return {this, at};
}

CodeList::iterator CodeList::erase(const_iterator at) {
  return erase(at, at + 1);
}

CodeList::iterator CodeList::erase(const_iterator first, const_iterator last) {
  CodeStorage& s = storage_for_writing();
  // Only the items move; interned texts and side parts stay in the storage.
  s.items.erase(s.items.begin() + static_cast<std::ptrdiff_t>(first.index()),
                s.items.begin() + static_cast<std::ptrdiff_t>(last.index()));
  return {this, first.index()};
}

void CodeList::assign(std::size_t count, const CodeItem& item) {
  clear();
  // insert at begin() of the list just cleared creates the fresh storage.
  insert(begin(), count, item);
}

CodeList CodeList::emptied() const {
  CodeList out;
  // A fresh storage is made even when this list has none, so rebuild can always write into it.
  // Side parts and texts are copied when present, so items moved over from this list resolve
  // unchanged.
  out.shared_ = CountedRef(Shared::make(0));
  if (shared_) copy_side_parts(shared_->storage, out.shared_->storage);
  return out;
}

bool operator==(const CodeList& a, const CodeList& b) {
  if (a.size() != b.size()) return false;
  // Empty lists are equal, as are lists that read one storage, without a look at any item.
  if (a.empty() || a.shares_storage_with(b)) return true;
  // Both lists are non-empty at this point and of equal size, so both hold a storage.
  const CodeStorage& s = a.shared_->storage;
  const CodeStorage& t = b.shared_->storage;
  for (std::size_t i = 0; i < s.items.size(); ++i) {
    if (!packed_equal(s, s.items[i], t, t.items[i])) return false;
  }
  return true;
}

}  // namespace quorvane::engine::model
