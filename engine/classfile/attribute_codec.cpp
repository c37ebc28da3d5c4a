// Every attribute payload, read and written side by side, kind by kind; the table that pairs the
// two for each kind; and the writer's attribute lists. Attributes are written straight into the
// enclosing output, with their u4 length (and a Code attribute's code_length) reserved and
// patched once the payload is in place, so no attribute needs a buffer of its own.
#include "engine/classfile/attribute_codec.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "engine/base/counts.hpp"
#include "engine/base/limits.hpp"
#include "engine/classfile/annotations.hpp"
#include "engine/classfile/writer.hpp"

namespace quorvane::engine::classfile {

namespace {

using namespace raw;

// The refusal for attribute nesting past kMaxNestingDepth, shared by write_attribute,
// write_attributes, see_pool_refs and map_pool_refs. It is a writer invariant with no position,
// even on the seeing and mapping walks.
Failure too_deep() {
  return writer_invariant(fmt::format("attribute nesting exceeds {} levels", kMaxNestingDepth));
}

// ---- runs of u2 fields ----

// A u2 field as stored: a plain number, an index or a flag set.
template <class Field>
void assign_u2(Field& field, std::uint16_t v) {
  // A functional cast from the raw u2. For std::uint16_t it is the number itself; an index or
  // flag-set type needs a constructor taking the u2.
  field = Field(v);
}
template <class Field>
std::uint16_t u2_of(const Field& field) {
  // This is the inverse of assign_u2, chosen at compile time. A plain u2 is returned as is, an
  // index type through get() and any other field through bits(). A field type with none of these
  // fails to compile at the bits() call.
  if constexpr (std::is_same_v<Field, std::uint16_t>) {
    return field;
  } else if constexpr (requires { field.get(); }) {
    return field.get();
  } else {
    return field.bits();
  }
}

// A record whose form in the file is a run of u2 fields, named in file order: both directions
// take the layout from here.
template <auto... Members>
struct U2Fields {
  // Two bytes per member, so EnclosingMethod's two fields give 4. An empty list gives 0, the width
  // of the Synthetic and Deprecated payloads.
  static constexpr std::size_t kWidth = 2 * sizeof...(Members);
  // The comma fold runs left to right, so fields are loaded in the order the members are listed,
  // with p moving 2 bytes per field. The caller must have made kWidth bytes available at p.
  // [[maybe_unused]] covers the empty pack, which touches neither argument.
  template <class T>
  static void load([[maybe_unused]] const std::uint8_t* p, [[maybe_unused]] T& out) {
    ((assign_u2(out.*Members, ByteReader::load_u2(p)), p += 2), ...);
  }
  // Mirrors load in the same member order. The caller supplies kWidth writable bytes, as from
  // w.append(kWidth).
  template <class T>
  static void store([[maybe_unused]] std::uint8_t* p, [[maybe_unused]] const T& in) {
    ((ByteWriter::store_u2(p, u2_of(in.*Members)), p += 2), ...);
  }
};

// A list entry that is a bare u2 index.
struct U2Index {
  // The default layout of a table whose entries are bare indexes: one u2 each.
  static constexpr std::size_t kWidth = 2;
  template <class Index>
  static void load(const std::uint8_t* p, Index& out) {
    assign_u2(out, ByteReader::load_u2(p));
  }
  template <class Index>
  static void store(std::uint8_t* p, const Index& in) {
    ByteWriter::store_u2(p, u2_of(in));
  }
};

// The short read of a run of u2 fields that does not fit: that of the first field that does
// not, as reading field by field would meet it.
[[gnu::cold]] Failure short_u2_run(const ByteReader& r) {
  // Example: with 5 bytes left, whole is 4, so the failure is at position + 4, wanting 2 bytes
  // with 1 present. With 0 bytes left it is at the current position with nothing present.
  const std::size_t remaining = r.remaining();
  const std::size_t whole = remaining / 2 * 2;
  return unexpected_end(r.position() + whole, 2, remaining - whole);
}

// One record of Layout, with one bounds check.
template <class Layout, class T>
Result<void> read_fields(ByteReader& r, T& out) {
  // The width is checked once, before any field is loaded, so load itself reads kWidth bytes with
  // no check of its own.
  if (r.remaining() < Layout::kWidth) return short_u2_run(r);
  Layout::load(QV_TRY(r.read_bytes(Layout::kWidth)).data(), out);
  return {};
}

// `count` records of Layout, with one bounds check for the table.
template <class Items, class Layout>
Result<Items> read_records(ByteReader& r, std::size_t count) {
  // Dividing rather than multiplying keeps the test free of overflow. Example: 10 bytes left with
  // kWidth 4 holds 2 records, so a count of 3 is refused through short_u2_run.
  if (r.remaining() / Layout::kWidth < count) return short_u2_run(r);
  // The whole table is taken in one read and then strided by kWidth. A count of 0 takes no bytes
  // and returns an empty list.
  const Bytes table = QV_TRY(r.read_bytes(count * Layout::kWidth));
  Items items;
  items.reserve(count);
  for (const std::uint8_t* p = table.data(); p != table.data() + table.size();
       p += Layout::kWidth) {
    // Each record is default-constructed in place and then filled from its bytes.
    Layout::load(p, items.emplace_back());
  }
  return items;
}

template <class Layout, class Items>
void store_records(std::uint8_t* p, const Items& items) {
  // p must point at items.size() * kWidth bytes already appended. Records are stored back to back,
  // in list order.
  for (const auto& item : items) {
    Layout::store(p, item);
    p += Layout::kWidth;
  }
}

// A u2 count, then that many records.
template <class Items, class Layout = U2Index>
Result<Items> read_table(ByteReader& r) {
  // The count is a u2, so a table holds at most 65535 records.
  const std::uint16_t count = QV_TRY(r.read_u2());
  return read_records<Items, Layout>(r, count);
}
template <class Layout = U2Index, class Items>
Result<void> write_table(ByteWriter& w, const Items& items, std::string_view what) {
  // The pointer returned is where the records go, items.size() * kWidth bytes past the count.
  // `what` names the table when its size does not fit the u2 count.
  store_records<Layout>(QV_TRY(append_counted_u2(w, items.size(), Layout::kWidth, what)), items);
  return {};
}

// An entry of u2 fields, then a u2 count and that many indexes (`Indexes`, a list member of the
// entry): a bootstrap method, and the exports, opens and provides of a module.
template <class Head, auto Indexes>
struct IndexedEntry {
  // The least bytes an entry can take: its head plus the u2 count of an empty index list. Example:
  // an exports entry has a 4-byte head, so 6. read_list is given it as the per-entry minimum.
  static constexpr std::size_t kMinWidth = Head::kWidth + 2;
  template <class T>
  static Result<T> read(ByteReader& r) {
    T entry;
    QV_TRY(read_fields<Head>(r, entry));
    // The list type is taken from the member itself, so read_table fills it with the default
    // U2Index layout.
    entry.*Indexes = QV_TRY(read_table<std::remove_cvref_t<decltype(entry.*Indexes)>>(r));
    return entry;
  }
  template <class T>
  static Result<void> write(ByteWriter& w, const T& entry, std::string_view what) {
    // The head is stored straight into the appended bytes, then the index list goes out with its
    // own count.
    Head::store(w.append(Head::kWidth), entry);
    return write_table(w, entry.*Indexes, what);
  }
};

// A u2 count, then that many entries of Entry.
template <class T, class Entry>
Result<std::vector<T>> read_entries(ByteReader& r) {
  // `template` is needed because read is a member template of a dependent type. Each call reads
  // one whole entry from `r`.
  return read_list<T>(r, Entry::kMinWidth, [&r] { return Entry::template read<T>(r); });
}
// `what` names the entries, `indexes_what` the index list of each.
template <class Entry, class T>
Result<void> write_entries(ByteWriter& w, const std::vector<T>& entries, std::string_view what,
                           std::string_view indexes_what) {
  // The count goes out first. A refusal from any entry's index list stops the loop, leaving the
  // entries before it in `w`.
  QV_TRY(write_count_u2(w, entries.size(), what));
  for (const T& entry : entries) QV_TRY(Entry::write(w, entry, indexes_what));
  return {};
}

// ---- the kinds whose payload is one record of u2 fields ----

template <class Record>
struct FixedPayload {};
template <>
struct FixedPayload<ConstantValueAttribute>
    : U2Fields<&ConstantValueAttribute::constantvalue_index> {};
template <>
struct FixedPayload<SignatureAttribute> : U2Fields<&SignatureAttribute::signature_index> {};
template <>
struct FixedPayload<SourceFileAttribute> : U2Fields<&SourceFileAttribute::sourcefile_index> {};
template <>
struct FixedPayload<SyntheticAttribute> : U2Fields<> {};
template <>
struct FixedPayload<DeprecatedAttribute> : U2Fields<> {};
template <>
struct FixedPayload<EnclosingMethodAttribute>
    : U2Fields<&EnclosingMethodAttribute::class_index, &EnclosingMethodAttribute::method_index> {};
template <>
struct FixedPayload<NestHostAttribute> : U2Fields<&NestHostAttribute::host_class_index> {};
template <>
struct FixedPayload<ModuleMainClassAttribute>
    : U2Fields<&ModuleMainClassAttribute::main_class_index> {};

// Only the presence of kWidth is tested, so the zero-width Synthetic and Deprecated payloads still
// qualify.
template <class Record>
concept FixedRecord = requires { FixedPayload<Record>::kWidth; };

template <FixedRecord Record>
Result<void> read_payload(Record& a, AttributePayload& in) {
  // A zero-width record reads nothing and succeeds.
  return read_fields<FixedPayload<Record>>(in.r, a);
}
template <FixedRecord Record>
Result<void> write_payload(ByteWriter& w, const Record& a, std::size_t) {
  // The depth goes unused because a fixed payload holds no nested attributes.
  FixedPayload<Record>::store(w.append(FixedPayload<Record>::kWidth), a);
  return {};
}

// ---- the kinds whose payload is a u2 table of records or indexes ----

using ExceptionHandlerFields =
    U2Fields<&ExceptionHandler::start_pc, &ExceptionHandler::end_pc, &ExceptionHandler::handler_pc,
             &ExceptionHandler::catch_type>;
using InnerClassFields =
    U2Fields<&InnerClassInfo::inner_class_info_index, &InnerClassInfo::outer_class_info_index,
             &InnerClassInfo::inner_name_index, &InnerClassInfo::inner_class_access_flags>;
using LineNumberFields = U2Fields<&LineNumberInfo::start_pc, &LineNumberInfo::line_number>;
using LocalVariableFields =
    U2Fields<&LocalVariableInfo::start_pc, &LocalVariableInfo::length,
             &LocalVariableInfo::name_index, &LocalVariableInfo::descriptor_index,
             &LocalVariableInfo::index>;
using LocalVariableTypeFields =
    U2Fields<&LocalVariableTypeInfo::start_pc, &LocalVariableTypeInfo::length,
             &LocalVariableTypeInfo::name_index, &LocalVariableTypeInfo::signature_index,
             &LocalVariableTypeInfo::index>;
using MethodParameterFields =
    U2Fields<&MethodParameterInfo::name_index, &MethodParameterInfo::access_flags>;
using RequiresFields = U2Fields<&RequiresInfo::requires_index, &RequiresInfo::requires_flags,
                                &RequiresInfo::requires_version_index>;

// Each with the member that holds the table, the layout of an entry, and the table's name in
// the writer's refusal of a count too large.
template <class Record>
struct TablePayload {};
// kList is the member pointer to the table. Layout defaults to U2Index for tables of bare indexes.
template <auto List, class Entry = U2Index>
struct TableOf {
  static constexpr auto kList = List;
  using Layout = Entry;
};
template <>
struct TablePayload<ExceptionsAttribute> : TableOf<&ExceptionsAttribute::exception_index_table> {
  static constexpr std::string_view kWhat = "exception index table";
};
template <>
struct TablePayload<InnerClassesAttribute>
    : TableOf<&InnerClassesAttribute::classes, InnerClassFields> {
  static constexpr std::string_view kWhat = "inner classes";
};
template <>
struct TablePayload<LineNumberTableAttribute>
    : TableOf<&LineNumberTableAttribute::line_number_table, LineNumberFields> {
  static constexpr std::string_view kWhat = "line number table";
};
template <>
struct TablePayload<LocalVariableTableAttribute>
    : TableOf<&LocalVariableTableAttribute::local_variable_table, LocalVariableFields> {
  static constexpr std::string_view kWhat = "local variable table";
};
template <>
struct TablePayload<LocalVariableTypeTableAttribute>
    : TableOf<&LocalVariableTypeTableAttribute::local_variable_type_table,
              LocalVariableTypeFields> {
  static constexpr std::string_view kWhat = "local variable type table";
};
template <>
struct TablePayload<NestMembersAttribute> : TableOf<&NestMembersAttribute::classes> {
  static constexpr std::string_view kWhat = "nest members";
};
template <>
struct TablePayload<ModulePackagesAttribute> : TableOf<&ModulePackagesAttribute::package_index> {
  static constexpr std::string_view kWhat = "module packages";
};
template <>
struct TablePayload<PermittedSubclassesAttribute>
    : TableOf<&PermittedSubclassesAttribute::classes> {
  static constexpr std::string_view kWhat = "permitted subclasses";
};

// Kinds are told apart by kWhat, which only the TablePayload specialisations declare.
template <class Record>
concept TableRecord = requires { TablePayload<Record>::kWhat; };

template <TableRecord Record>
Result<void> read_payload(Record& a, AttributePayload& in) {
  using Payload = TablePayload<Record>;
  using Items = std::remove_cvref_t<decltype(a.*Payload::kList)>;
  // The list type comes from the member, and the layout from the kind's TableOf.
  a.*Payload::kList = QV_TRY(read_table<Items, typename Payload::Layout>(in.r));
  return {};
}
template <TableRecord Record>
Result<void> write_payload(ByteWriter& w, const Record& a, std::size_t) {
  using Payload = TablePayload<Record>;
  return write_table<typename Payload::Layout>(w, a.*Payload::kList, Payload::kWhat);
}

// The one table counted in a byte.
Result<void> read_payload(MethodParametersAttribute& a, AttributePayload& in) {
  // A one-byte count, so at most 255 parameters. It goes through read_records with the same single
  // bounds check as the u2 tables.
  const std::uint8_t count = QV_TRY(in.r.read_u1());
  a.parameters = QV_TRY(read_records<decltype(a.parameters), MethodParameterFields>(in.r, count));
  return {};
}
Result<void> write_payload(ByteWriter& w, const MethodParametersAttribute& a, std::size_t) {
  // The count is checked against its single byte first. The records are then stored into bytes
  // appended right after it, sized parameters.size() times the record width.
  QV_TRY(write_count_u1(w, a.parameters.size(), "method parameters"));
  store_records<MethodParameterFields>(
      w.append(a.parameters.size() * MethodParameterFields::kWidth), a.parameters);
  return {};
}

// ---- the kinds kept as their bytes ----

Result<void> read_payload(SourceDebugExtensionAttribute& a, AttributePayload& in) {
  // All bytes left in the payload are kept, so an empty payload gives an empty debug_extension.
  const Bytes all = QV_TRY(in.r.read_bytes(in.r.remaining()));
  a.debug_extension.assign(all.begin(), all.end());
  return {};
}
Result<void> write_payload(ByteWriter& w, const SourceDebugExtensionAttribute& a, std::size_t) {
  w.write_bytes(a.debug_extension);
  return {};
}

// Any other attribute is kept whole under its name.
Result<void> read_payload(UnknownAttribute& a, AttributePayload& in) {
  // The name the attribute was read under is kept with its bytes. The payload itself is not
  // interpreted.
  a.name = in.name;
  const Bytes all = QV_TRY(in.r.read_bytes(in.r.remaining()));
  a.info.assign(all.begin(), all.end());
  return {};
}
Result<void> write_payload(ByteWriter& w, const UnknownAttribute& a, std::size_t) {
  // The bytes go back out unchanged, as they were read.
  w.write_bytes(a.info);
  return {};
}

// ---- StackMapTable ----

// The tag, then the index of Object or the offset of Uninitialized.
Result<VerificationTypeInfo> read_verification_type(ByteReader& r, std::size_t error_offset) {
  // Tags 0 to 8 are known. Only Object (7) and Uninitialized (8) are followed by a u2. Any other
  // tag is refused at error_offset, the end of the attribute, rather than at the tag's own
  // position.
  const std::uint8_t tag = QV_TRY(r.read_u1());
  switch (tag) {
    case 0:
      return VerificationTypeInfo{vtype::Top{}};
    case 1:
      return VerificationTypeInfo{vtype::Integer{}};
    case 2:
      return VerificationTypeInfo{vtype::Float{}};
    case 3:
      return VerificationTypeInfo{vtype::Double{}};
    case 4:
      return VerificationTypeInfo{vtype::Long{}};
    case 5:
      return VerificationTypeInfo{vtype::Null{}};
    case 6:
      return VerificationTypeInfo{vtype::UninitializedThis{}};
    case 7:
      return VerificationTypeInfo{vtype::Object{ClassIndex(QV_TRY(r.read_u2()))}};
    case 8:
      return VerificationTypeInfo{vtype::Uninitialized{QV_TRY(r.read_u2())}};
    default:
      return invalid_attribute(error_offset, fmt::format("unknown verification type tag: {}", tag));
  }
}
// The layout must match read_verification_type: 3 bytes, the tag and a u2, for Object and
// Uninitialized, and 1 byte, the tag alone, for the rest.
void write_type(ByteWriter& w, const VerificationTypeInfo& type) {
  const bool operand = std::holds_alternative<vtype::Object>(type) ||
                       std::holds_alternative<vtype::Uninitialized>(type);
  std::uint8_t* p = w.append(operand ? 3 : 1);
  p[0] = type.tag();
  if (const auto* o = std::get_if<vtype::Object>(&type)) {
    ByteWriter::store_u2(p + 1, o->cpool_index.get());
  } else if (const auto* u = std::get_if<vtype::Uninitialized>(&type)) {
    ByteWriter::store_u2(p + 1, u->offset);
  }
}

// What a frame read shows of its types: the class index of each Object type, in file order.
// Reading that keeps nothing but the frames shows them nowhere.
struct NoClassesSeen {
  // A seer that accepts every index. It is the default for reads that want only the checks, or the
  // frames themselves.
  Result<void> operator()(std::uint16_t) const { return {}; }
};

// One type, its class index shown to `seen` when it is an Object.
template <class Seen>
Result<VerificationTypeInfo> read_seen_type(ByteReader& r, std::size_t error_offset, Seen& seen) {
  const VerificationTypeInfo type = QV_TRY(read_verification_type(r, error_offset));
  // A failure returned by `seen` stops the read there, as a read error would.
  if (const auto* o = std::get_if<vtype::Object>(&type)) QV_TRY(seen(o->cpool_index.get()));
  return type;
}

// `count` types, kept in `out` unless it is null.
template <class Seen>
Result<void> read_verification_types(ByteReader& r, std::size_t count, std::size_t error_offset,
                                     std::vector<VerificationTypeInfo>* out, Seen& seen) {
  // Space is reserved only when the types are kept, with 1 byte as the least each type can take.
  if (out != nullptr) r.reserve_for(*out, count, 1);
  for (std::size_t i = 0; i < count; ++i) {
    const VerificationTypeInfo type = QV_TRY(read_seen_type(r, error_offset, seen));
    if (out != nullptr) out->push_back(type);
  }
  return {};
}
Result<void> write_types(ByteWriter& w, const std::vector<VerificationTypeInfo>& types,
                         std::string_view what) {
  // The count is written and checked before any type, so a refused list writes no types.
  QV_TRY(write_count_u2(w, types.size(), what));
  for (const auto& type : types) write_type(w, type);
  return {};
}

// The forms in frame_type order; every frame_type but 128 to 246 has one. The frame goes to
// `out`, or nowhere when it is null, and its Object types' class indexes to `seen`: checking a
// table at read time, decoding it later and seeing its pool indexes walk the same bytes with
// the same checks.
template <class Seen = NoClassesSeen>
Result<void> read_frame(ByteReader& r, std::size_t error_offset, StackMapFrameInfo* out,
                        Seen&& seen = {}) {
  // The tests below go up through the frame_type ranges. Once Same and SameLocals1StackItem have
  // been tried, any type below the extended form's first value must fall in the gap 128 to 246,
  // which is refused.
  const std::uint8_t type = QV_TRY(r.read_u1());
  // `put` stores the frame only when there is an `out`, so a checking pass builds nothing.
  const auto put = [out](auto&& frame) {
    if (out != nullptr) *out = std::forward<decltype(frame)>(frame);
  };
  if (frame::Same::kTypes.contains(type)) {
    put(frame::Same{type});
    return {};
  }
  if (frame::SameLocals1StackItem::kTypes.contains(type)) {
    put(frame::SameLocals1StackItem{type, QV_TRY(read_seen_type(r, error_offset, seen))});
    return {};
  }
  if (type < frame::SameLocals1StackItemExtended::kTypes.first) {
    return invalid_attribute(error_offset, fmt::format("unknown stack map frame type: {}", type));
  }
  // Every form from the extended one upward starts with a u2 offset_delta, so it is read once,
  // before the form is chosen.
  const std::uint16_t delta = QV_TRY(r.read_u2());
  if (frame::SameLocals1StackItemExtended::kTypes.contains(type)) {
    put(frame::SameLocals1StackItemExtended{type, delta,
                                            QV_TRY(read_seen_type(r, error_offset, seen))});
    return {};
  }
  if (frame::Chop::kTypes.contains(type)) {
    put(frame::Chop{type, delta});
    return {};
  }
  if (frame::SameExtended::kTypes.contains(type)) {
    put(frame::SameExtended{type, delta});
    return {};
  }
  if (frame::Append::kTypes.contains(type)) {
    // The Append frame is placed in `out` first, so its locals are read straight into it. How many
    // locals there are comes from the frame type, not from a count field.
    frame::Append* append = nullptr;
    if (out != nullptr)
      append = &out->template emplace<frame::Append>(frame::Append{type, delta, {}});
    return read_verification_types(r, frame::Append::locals_of(type), error_offset,
                                   append != nullptr ? &append->locals : nullptr, seen);
  }
  // Whatever type is left here is a full frame. It has a u2 count of locals with their types, then
  // a u2 count of stack items with theirs.
  frame::Full* full = nullptr;
  if (out != nullptr) full = &out->template emplace<frame::Full>(frame::Full{type, delta, {}, {}});
  const std::uint16_t locals = QV_TRY(r.read_u2());
  QV_TRY(read_verification_types(r, locals, error_offset, full != nullptr ? &full->locals : nullptr,
                                 seen));
  const std::uint16_t stack = QV_TRY(r.read_u2());
  return read_verification_types(r, stack, error_offset, full != nullptr ? &full->stack : nullptr,
                                 seen);
}

// Decodes a table that read_payload has checked.
void decode_frames(Bytes table, std::vector<StackMapFrameInfo>& out) {
  // The table is read from its own start, count included, with error offset 0. Each frame is
  // placed in `out` before it is read, so an early return leaves the frames read so far plus that
  // last slot.
  ByteReader r(table);
  std::uint16_t count = 0;
  // The count is read without a Result. An empty span leaves `out` empty.
  if (!r.try_read_u2(count)) return;
  out.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    if (!read_frame(r, 0, &out.emplace_back())) return;
  }
}

// The writer refuses a stored frame_type that the frame's form cannot carry.
template <class Frame>
Result<void> check_frame_type(const Frame& f) {
  // The error text depends on the range. A form with a single allowed value reports "requires
  // frame_type N"; a form with a range reports the inclusive range it accepts.
  constexpr frame::TypeRange kTypes = Frame::kTypes;
  if (kTypes.contains(f.frame_type)) return {};
  if (kTypes.first == kTypes.last) {
    return writer_invariant(
        fmt::format("{} requires frame_type {}, got {}", kTypes.form, kTypes.first, f.frame_type));
  }
  return writer_invariant(fmt::format("{} requires frame_type in {}..={}, got {}", kTypes.form,
                                      kTypes.first, kTypes.last, f.frame_type));
}

// Each write_frame mirrors read_frame's layout for its form: the frame_type byte, then
// offset_delta where the form has one, then its types. Each checks the stored frame_type first.
Result<void> write_frame(ByteWriter& w, const frame::Same& f) {
  QV_TRY(check_frame_type(f));
  w.write_u1(f.frame_type);
  return {};
}

Result<void> write_frame(ByteWriter& w, const frame::SameLocals1StackItem& f) {
  QV_TRY(check_frame_type(f));
  w.write_u1(f.frame_type);
  write_type(w, f.stack);
  return {};
}

Result<void> write_frame(ByteWriter& w, const frame::SameLocals1StackItemExtended& f) {
  QV_TRY(check_frame_type(f));
  w.write_u1(f.frame_type);
  w.write_u2(f.offset_delta);
  write_type(w, f.stack);
  return {};
}

Result<void> write_frame(ByteWriter& w, const frame::Chop& f) {
  QV_TRY(check_frame_type(f));
  w.write_u1(f.frame_type);
  w.write_u2(f.offset_delta);
  return {};
}

Result<void> write_frame(ByteWriter& w, const frame::SameExtended& f) {
  QV_TRY(check_frame_type(f));
  w.write_u1(f.frame_type);
  w.write_u2(f.offset_delta);
  return {};
}

// Beyond the range check, the locals list must be exactly as long as this frame_type implies.
Result<void> write_frame(ByteWriter& w, const frame::Append& f) {
  QV_TRY(check_frame_type(f));
  // The frame type is the only count of the locals.
  if (f.locals.size() != frame::Append::locals_of(f.frame_type)) {
    return writer_invariant(
        fmt::format("append_frame locals length {} does not match frame_type {}", f.locals.size(),
                    f.frame_type));
  }
  w.write_u1(f.frame_type);
  w.write_u2(f.offset_delta);
  for (const auto& type : f.locals) write_type(w, type);
  return {};
}

Result<void> write_frame(ByteWriter& w, const frame::Full& f) {
  QV_TRY(check_frame_type(f));
  w.write_u1(f.frame_type);
  w.write_u2(f.offset_delta);
  // Unlike Append, a full frame writes a u2 count before both its locals and its stack. Each count
  // is checked against its field.
  QV_TRY(write_types(w, f.locals, "full_frame locals"));
  return write_types(w, f.stack, "full_frame stack");
}

// The table is checked in full here, so that its errors stand where they always did, and kept
// as its bytes: decoded on first use, copied through by the writer while untouched.
Result<void> read_payload(StackMapTableAttribute& a, AttributePayload& in) {
  // `start` sits before the count, so the kept bytes hold the count and all the frames. That is
  // what decode_frames and read_table_refs expect to read.
  const std::size_t start = in.r.position();
  const std::uint16_t count = QV_TRY(in.r.read_u2());
  // With a null `out`, each frame is only checked. Errors surface here at read time, though
  // decoding waits.
  for (std::size_t i = 0; i < count; ++i) QV_TRY(read_frame(in.r, in.error_offset, nullptr));
  const Bytes table = in.r.input().subspan(start, in.r.position() - start);
  // The checked bytes are kept with the frame count, and decode_frames is given as the decoder for
  // first use.
  a.entries = FrameList::read(in.keep(table), count, &decode_frames);
  return {};
}
Result<void> write_payload(ByteWriter& w, const StackMapTableAttribute& a, std::size_t) {
  // source() holds bytes only while the list is untouched since it was read. Those bytes already
  // carry the count, so they are copied as they are.
  if (const std::optional<Bytes> read = a.entries.source()) {
    w.write_bytes(*read);
    return {};
  }
  QV_TRY(write_count_u2(w, a.entries.size(), "stack map frame"));
  for (const auto& entry : a.entries) {
    // Each entry is visited as its variant base, so the write_frame overload for its form is the
    // one chosen.
    QV_TRY(std::visit([&w](const auto& f) { return write_frame(w, f); },
                      static_cast<const StackMapFrameInfoVariant&>(entry)));
  }
  return {};
}

// ---- Code ----

[[gnu::cold, gnu::noinline]] Failure code_too_long(std::size_t at, std::uint32_t code_length) {
  // Called with the reader's position just past code_length. Unlike the content errors, which use
  // error_offset, this failure stands at that point in the payload.
  return invalid_attribute(
      at, fmt::format("code_length {} exceeds JVMS maximum of {}", code_length, kMaxCodeLength));
}

// Everything of Code before its nested attributes, kept out of the nested path's frames.
// The code array is validated here, so that its errors stand where decoding would meet them,
// and decoded on first use. Non-zero switch padding, which the writer normalises, is decoded at
// once so that the writer never copies it.
[[gnu::noinline]] Result<void> read_code_fields(AttributePayload& in, CodeAttribute& a) {
  ByteReader& r = in.r;
  a.max_stack = QV_TRY(r.read_u2());
  a.max_locals = QV_TRY(r.read_u2());
  a.code_length = QV_TRY(r.read_u4());
  // The bound is checked before read_bytes, so an oversize code_length is refused as too long
  // rather than as a short read.
  if (a.code_length > kMaxCodeLength) return code_too_long(r.position(), a.code_length);
  const Bytes code_array = QV_TRY(r.read_bytes(a.code_length));
  // The scan validates the whole array and reports the instruction count and whether any switch
  // padding is non-zero.
  const CodeScan scan = QV_TRY(scan_instructions(code_array));
  if (scan.padding_not_zero) {
    // A decoded list has no kept bytes, so the writer re-encodes it with zero padding instead of
    // copying the bytes read.
    a.code = QV_TRY(parse_instructions(code_array));
  } else {
    // The untouched case keeps the bytes and the count from the scan, with
    // decode_scanned_instructions as the decoder for first use.
    a.code = InstructionList::read(in.keep(code_array), scan.count, &decode_scanned_instructions);
  }
  // The exception table follows the code array, as a u2 count and 8-byte handler records.
  a.exception_table = QV_TRY(read_table<decltype(a.exception_table), ExceptionHandlerFields>(r));
  return {};
}
[[gnu::noinline]] bool read_code_body(AttributePayload& in, CodeAttribute& a) {
  // in.done turns the fields' Result into the bool this path runs on.
  return in.done(read_code_fields(in, a));
}
bool read_payload(CodeAttribute& a, AttributePayload& in) {
  // The && keeps nested attributes from being read once the fields have failed. The bool return
  // tells read_into that this kind reports its own errors.
  return read_code_body(in, a) && in.nested(a.attributes);
}

Result<void> write_payload(ByteWriter& w, const CodeAttribute& a, std::size_t depth) {
  // The max fields, the code and the exception table go out through write_code_head. The nested
  // attributes then sit one level deeper.
  QV_TRY(write_code_head(w, a.max_stack, a.max_locals, a.code, a.exception_table));
  return write_attributes(w, a.attributes, depth + 1);
}

// ---- annotations ----

// The visible and the invisible attribute of each annotation kind share their layout.
template <class Record>
concept AnnotationsRecord = std::is_same_v<Record, RuntimeVisibleAnnotationsAttribute> ||
                            std::is_same_v<Record, RuntimeInvisibleAnnotationsAttribute>;
template <class Record>
concept ParameterAnnotationsRecord =
    std::is_same_v<Record, RuntimeVisibleParameterAnnotationsAttribute> ||
    std::is_same_v<Record, RuntimeInvisibleParameterAnnotationsAttribute>;
template <class Record>
concept TypeAnnotationsRecord = std::is_same_v<Record, RuntimeVisibleTypeAnnotationsAttribute> ||
                                std::is_same_v<Record, RuntimeInvisibleTypeAnnotationsAttribute>;

template <AnnotationsRecord Record>
Result<void> read_payload(Record& a, AttributePayload& in) {
  // 4 is the least bytes an annotation can take, given to read_list as the per-item minimum. Each
  // annotation is read at the attribute's own depth.
  a.annotations = QV_TRY(read_list<AnnotationInfo>(
      in.r, 4, [&] { return read_annotation_info(in.r, in.error_offset, in.depth); }));
  return {};
}
template <AnnotationsRecord Record>
Result<void> write_payload(ByteWriter& w, const Record& a, std::size_t depth) {
  // The count is checked against its u2 first, then each annotation is written at the attribute's
  // depth.
  QV_TRY(write_count_u2(w, a.annotations.size(), "annotation"));
  for (const auto& annotation : a.annotations) QV_TRY(write_annotation_info(w, annotation, depth));
  return {};
}

template <ParameterAnnotationsRecord Record>
Result<void> read_payload(Record& a, AttributePayload& in) {
  // The parameter count is a single byte. Each parameter takes at least its 2-byte annotation
  // count.
  const std::uint8_t count = QV_TRY(in.r.read_u1());
  a.parameter_annotations = QV_TRY(read_items<ParameterAnnotationInfo>(in.r, count, 2, [&] {
    return read_parameter_annotation_info(in.r, in.error_offset, in.depth);
  }));
  return {};
}
template <ParameterAnnotationsRecord Record>
Result<void> write_payload(ByteWriter& w, const Record& a, std::size_t depth) {
  // The writer puts the u1 parameter count out itself, so nothing is written here before it.
  return write_parameter_annotations(w, a.parameter_annotations, depth);
}

template <TypeAnnotationsRecord Record>
Result<void> read_payload(Record& a, AttributePayload& in) {
  // 6 is the per-item minimum given to read_list for a type annotation.
  a.annotations = QV_TRY(read_list<TypeAnnotationInfo>(
      in.r, 6, [&] { return read_type_annotation_info(in.r, in.error_offset, in.depth); }));
  return {};
}
template <TypeAnnotationsRecord Record>
Result<void> write_payload(ByteWriter& w, const Record& a, std::size_t depth) {
  return write_type_annotations(w, a.annotations, depth);
}

Result<void> read_payload(AnnotationDefaultAttribute& a, AttributePayload& in) {
  // The default value is read at the attribute's depth, with its own nesting counted from there.
  a.default_value = QV_TRY(read_element_value_info(in.r, in.error_offset, in.depth));
  return {};
}
Result<void> write_payload(ByteWriter& w, const AnnotationDefaultAttribute& a, std::size_t depth) {
  return write_element_value_info(w, a.default_value, depth);
}

// ---- BootstrapMethods ----

using BootstrapMethodEntry = IndexedEntry<U2Fields<&BootstrapMethodInfo::bootstrap_method_ref>,
                                          &BootstrapMethodInfo::bootstrap_arguments>;

Result<void> read_payload(BootstrapMethodsAttribute& a, AttributePayload& in) {
  // Each entry is a method handle index, then a u2-counted list of argument indexes.
  a.bootstrap_methods = QV_TRY(read_entries<BootstrapMethodInfo, BootstrapMethodEntry>(in.r));
  return {};
}
Result<void> write_payload(ByteWriter& w, const BootstrapMethodsAttribute& a, std::size_t) {
  // The first name is for the count of bootstrap methods, and the second for each method's
  // argument list.
  return write_entries<BootstrapMethodEntry>(w, a.bootstrap_methods, "bootstrap methods",
                                             "bootstrap arguments");
}

// ---- Module ----

using ModuleFields = U2Fields<&ModuleAttributeModuleInfo::module_name_index,
                              &ModuleAttributeModuleInfo::module_flags,
                              &ModuleAttributeModuleInfo::module_version_index>;
using ExportsEntry = IndexedEntry<U2Fields<&ExportInfo::exports_index, &ExportInfo::exports_flags>,
                                  &ExportInfo::exports_to_index>;
using OpensEntry = IndexedEntry<U2Fields<&OpensInfo::opens_index, &OpensInfo::opens_flags>,
                                &OpensInfo::opens_to_index>;
using ProvidesEntry =
    IndexedEntry<U2Fields<&ProvidesInfo::provides_index>, &ProvidesInfo::provides_with_index>;

Result<void> read_payload(ModuleAttribute& a, AttributePayload& in) {
  ByteReader& r = in.r;
  // The module record is held behind a pointer and must be present for both reading and writing.
  ModuleAttributeModuleInfo& m = *a.module;
  // The parts are read in file order: the three header fields, requires, exports, opens, uses,
  // then provides. The writer keeps the same order.
  QV_TRY(read_fields<ModuleFields>(r, m));
  m.requires_ = QV_TRY(read_table<decltype(m.requires_), RequiresFields>(r));
  m.exports = QV_TRY(read_entries<ExportInfo, ExportsEntry>(r));
  m.opens = QV_TRY(read_entries<OpensInfo, OpensEntry>(r));
  m.uses_index = QV_TRY(read_table<decltype(m.uses_index)>(r));
  m.provides = QV_TRY(read_entries<ProvidesInfo, ProvidesEntry>(r));
  return {};
}
Result<void> write_payload(ByteWriter& w, const ModuleAttribute& a, std::size_t) {
  const ModuleAttributeModuleInfo& m = *a.module;
  // The three header fields are stored straight into appended bytes, with no count before them.
  ModuleFields::store(w.append(ModuleFields::kWidth), m);
  QV_TRY(write_table<RequiresFields>(w, m.requires_, "requires"));
  QV_TRY(write_entries<ExportsEntry>(w, m.exports, "exports", "exports_to"));
  QV_TRY(write_entries<OpensEntry>(w, m.opens, "opens", "opens_to"));
  QV_TRY(write_table(w, m.uses_index, "uses"));
  return write_entries<ProvidesEntry>(w, m.provides, "provides", "provides_with");
}

// ---- Record ----

bool read_payload(RecordAttribute& a, AttributePayload& in) {
  // in.u2 reports a short read as false, and the Record path carries that bool throughout.
  std::uint16_t count = 0;
  if (!in.u2(count)) return false;
  // 6 bytes is the least a component takes: its name, its descriptor and an empty attribute count.
  in.r.reserve_for(a.components, count, 6);
  for (std::size_t i = 0; i < count; ++i) {
    // The component is added before its fields are read, so a failed read leaves a partly filled
    // last component.
    RecordComponentInfo& c = a.components.emplace_back();
    std::uint16_t name = 0, descriptor = 0;
    if (!in.u2(name) || !in.u2(descriptor)) return false;
    c.name_index = Utf8Index(name);
    c.descriptor_index = Utf8Index(descriptor);
    // The component's own attributes are read through the nested path, which carries depth and
    // errors itself.
    if (!in.nested(c.attributes)) return false;
  }
  return true;
}
Result<void> write_payload(ByteWriter& w, const RecordAttribute& a, std::size_t depth) {
  // Each component is its two indexes followed by its attributes, one level deeper.
  QV_TRY(write_count_u2(w, a.components.size(), "record components"));
  for (const auto& component : a.components) {
    w.write_u2(component.name_index.get());
    w.write_u2(component.descriptor_index.get());
    QV_TRY(write_attributes(w, component.attributes, depth + 1));
  }
  return {};
}

// ---- pool references ----
//
// One description per kind serves both walks: `v(field, ref)` for each field holding a pool
// index, `v.nested(list, depth)` for nested attributes, `v.frames(list)` and `v.code(list)` for
// the lists a read tree keeps as bytes. The record is const when seeing, so `v` is given each
// field const, and mutable when mapping.

namespace refs = raw::pool_ref;

// Stripping const lets one refs_of overload serve both the const record seen and the mutable
// record mapped.
template <class A, class Record>
concept Is = std::is_same_v<std::remove_const_t<A>, Record>;

// `t` as its variant base, const when `t` is.
template <class Base, class T>
auto& as_variant(T& t) {
  // The cast keeps the constness of `t`, so std::visit and std::get_if get a const or a mutable
  // variant to match.
  return static_cast<std::conditional_t<std::is_const_v<T>, const Base&, Base&>>(t);
}

template <class V, class Types>
Result<void> type_refs(V& v, Types& types) {
  // A single type is handled here: only an Object carries a pool index, which names a class. Any
  // other argument is treated as a list and walked type by type.
  if constexpr (Is<Types, VerificationTypeInfo>) {
    if (auto* object =
            std::get_if<vtype::Object>(&as_variant<VerificationTypeInfoVariant>(types))) {
      return v(object->cpool_index, refs::kClass);
    }
    return {};
  } else {
    for (auto& type : types) QV_TRY(type_refs(v, type));
    return {};
  }
}

template <class V, class Frame>
Result<void> frame_refs(V& v, Frame& frame) {
  // Locals come before the stack, the order they take in the file. Forms with neither field
  // contribute nothing.
  return std::visit(
      [&v](auto& form) -> Result<void> {
        if constexpr (requires { form.locals; }) QV_TRY(type_refs(v, form.locals));
        if constexpr (requires { form.stack; }) QV_TRY(type_refs(v, form.stack));
        return {};
      },
      as_variant<StackMapFrameInfoVariant>(frame));
}

// f(index) for the class index of each Object type in a table as the reader checked it, walked
// without decoding it.
template <class F>
Result<void> read_table_refs(Bytes table, F&& f) {
  // The table was checked when it was read, so this walk reads it again with a null `out` and `f`
  // as the seer. `f` sees each Object's class index in file order, with nothing decoded.
  ByteReader r(table);
  std::uint16_t count = 0;
  if (!r.try_read_u2(count)) return {};
  for (std::size_t i = 0; i < count; ++i) QV_TRY(read_frame(r, 0, nullptr, f));
  return {};
}

// What the operand of an instruction of the wide pool-index shape names.
PoolRef wide_operand_ref(std::uint8_t opcode) {
  // ldc2_w names a wide loadable constant, and the other Ldc opcodes a plain loadable one. Any
  // opcode outside the four kinds gets a PoolRef built here, whose text names the operand of its
  // opcode.
  switch (opcode_kind(opcode)) {
    case OpcodeKind::Ldc:
      return opcode == kOpLdc2W ? refs::kLoadableWide : refs::kLoadable;
    case OpcodeKind::Field:
      return refs::kFieldref;
    case OpcodeKind::Invoke:
      return refs::kAnyMethodref;
    case OpcodeKind::Type:
      return refs::kClass;
    default:
      return PoolRef{0, false, "the operand of its opcode"};
  }
}

template <class V, class Insn>
Result<void> instruction_refs(V& v, Insn& instruction) {
  return std::visit(
      [&v](auto& i) -> Result<void> {
        using I = std::remove_cvref_t<decltype(i)>;
        // Each instruction form with a pool operand gets the reference kind it names. Every other
        // form carries no index and contributes nothing.
        if constexpr (std::is_same_v<I, insn::ConstantPoolIndex1>) {
          return v(i.index, refs::kLoadable);
        } else if constexpr (std::is_same_v<I, insn::ConstantPoolIndexWide>) {
          return v(i.index, wide_operand_ref(i.opcode));
        } else if constexpr (std::is_same_v<I, insn::InvokeDynamicInsn>) {
          return v(i.index, refs::kInvokeDynamic);
        } else if constexpr (std::is_same_v<I, insn::InvokeInterfaceInsn>) {
          return v(i.index, refs::kInterfaceMethodref);
        } else if constexpr (std::is_same_v<I, insn::MultiANewArray>) {
          return v(i.index, refs::kClass);
        } else {
          return {};
        }
      },
      as_variant<InstructionVariant>(instruction));
}

// Byte, Char, Int, Short and Boolean constants all name an Integer entry, and a String constant
// names a Utf8 entry. Any other tag gets a fallback PoolRef whose text names a constant of its
// tag.
PoolRef const_value_ref(ElementValueTag tag) {
  switch (tag) {
    case ElementValueTag::Byte:
    case ElementValueTag::Char:
    case ElementValueTag::Int:
    case ElementValueTag::Short:
    case ElementValueTag::Boolean:
      return refs::kInteger;
    case ElementValueTag::Double:
      return refs::kDouble;
    case ElementValueTag::Float:
      return refs::kFloat;
    case ElementValueTag::Long:
      return refs::kLong;
    case ElementValueTag::String:
      return refs::kUtf8;
    default:
      return PoolRef{0, false, "a constant of its tag"};
  }
}

// Nesting as the writer counts it (writer_annotations.cpp), with the writer's refusal.
Failure annotation_too_deep() {
  // The same text and bound as the reader and writer refusals, so seeing and mapping give up at
  // the same depth the writer does.
  return writer_invariant(fmt::format(kAnnotationTooDeep, kMaxNestingDepth));
}

// Declared ahead because element_value_refs and pair_refs call each other.
template <class V, class Pairs>
Result<void> pair_refs(V& v, Pairs& pairs, std::size_t depth);

template <class V, class Value>
Result<void> element_value_refs(V& v, Value& value, std::size_t depth) {
  // Example: a top-level annotation is at depth 0 and its pair values at 1. An annotation nested
  // in such a value keeps depth 1, so its own pair values are at 2. A value at kMaxNestingDepth +
  // 1 is refused.
  if (depth > kMaxNestingDepth) return annotation_too_deep();
  return std::visit(
      [&](auto& e) -> Result<void> {
        using E = std::remove_cvref_t<decltype(e)>;
        if constexpr (std::is_same_v<E, ElementValueInfo::Const>) {
          return v(e.const_value_index, const_value_ref(e.tag));
        } else if constexpr (std::is_same_v<E, ElementValueInfo::Enum>) {
          QV_TRY(v(e.type_name_index, refs::kUtf8));
          return v(e.const_name_index, refs::kUtf8);
        } else if constexpr (std::is_same_v<E, ElementValueInfo::Class>) {
          return v(e.class_info_index, refs::kUtf8);
        } else if constexpr (std::is_same_v<E, ElementValueInfo::Annotation>) {
          QV_TRY(v(e.annotation.type_index, refs::kUtf8));
          // The nested annotation's pairs are walked at this value's depth, so their values land
          // one level below it.
          return pair_refs(v, e.annotation.element_value_pairs, depth);
        } else {
          // The last branch is the array form, whose elements each sit one level below the array.
          for (auto& element : e.values) QV_TRY(element_value_refs(v, element, depth + 1));
          return {};
        }
      },
      value.value);
}

template <class V, class Pairs>
Result<void> pair_refs(V& v, Pairs& pairs, std::size_t depth) {
  for (auto& pair : pairs) {
    // Each pair's name is a Utf8 index. Its value sits one level below the annotation.
    QV_TRY(v(pair.element_name_index, refs::kUtf8));
    QV_TRY(element_value_refs(v, pair.element_value, depth + 1));
  }
  return {};
}

template <class V, class Annotations>
Result<void> annotation_refs(V& v, Annotations& annotations, std::size_t depth) {
  // The bound is checked at the list's depth before any annotation is walked, so even an empty
  // list that is too deep is refused.
  if (depth > kMaxNestingDepth) return annotation_too_deep();
  for (auto& annotation : annotations) {
    QV_TRY(v(annotation.type_index, refs::kUtf8));
    QV_TRY(pair_refs(v, annotation.element_value_pairs, depth));
  }
  return {};
}

template <class V, class Indexes>
Result<void> each_ref(V& v, Indexes& indexes, const PoolRef& ref) {
  for (auto& index : indexes) QV_TRY(v(index, ref));
  return {};
}

// The kinds without an index of their own.
template <class V, class A>
  requires(Is<A, SourceDebugExtensionAttribute> || Is<A, SyntheticAttribute> ||
           Is<A, DeprecatedAttribute> || Is<A, LineNumberTableAttribute> || Is<A, UnknownAttribute>)
Result<void> refs_of(V&, A&, std::size_t) {
  return {};
}

template <class V, Is<ConstantValueAttribute> A>
Result<void> refs_of(V& v, A& a, std::size_t) {
  // The constant value index has the field-constant reference kind.
  return v(a.constantvalue_index, refs::kFieldConstant);
}
template <class V, Is<SignatureAttribute> A>
Result<void> refs_of(V& v, A& a, std::size_t) {
  return v(a.signature_index, refs::kUtf8);
}
template <class V, Is<SourceFileAttribute> A>
Result<void> refs_of(V& v, A& a, std::size_t) {
  return v(a.sourcefile_index, refs::kUtf8);
}
template <class V, Is<StackMapTableAttribute> A>
Result<void> refs_of(V& v, A& a, std::size_t) {
  // The frames are handed to the visitor whole, because a read table may still be only bytes.
  return v.frames(a.entries);
}
template <class V, Is<ExceptionsAttribute> A>
Result<void> refs_of(V& v, A& a, std::size_t) {
  return each_ref(v, a.exception_index_table, refs::kClass);
}
template <class V, Is<InnerClassesAttribute> A>
Result<void> refs_of(V& v, A& a, std::size_t) {
  for (auto& c : a.classes) {
    QV_TRY(v(c.inner_class_info_index, refs::kClass));
    // The inner class takes a plain class reference, while the outer class and the inner name take
    // the or_none forms of theirs.
    QV_TRY(v(c.outer_class_info_index, refs::kClass.or_none()));
    QV_TRY(v(c.inner_name_index, refs::kUtf8.or_none()));
  }
  return {};
}
template <class V, Is<EnclosingMethodAttribute> A>
Result<void> refs_of(V& v, A& a, std::size_t) {
  QV_TRY(v(a.class_index, refs::kClass));
  return v(a.method_index, refs::kNameAndType.or_none());
}
template <class V, Is<CodeAttribute> A>
Result<void> refs_of(V& v, A& a, std::size_t depth) {
  // The walk goes instructions first, then each handler's catch_type, then the nested attributes
  // one level deeper.
  QV_TRY(v.code(a.code));
  for (auto& handler : a.exception_table) QV_TRY(v(handler.catch_type, refs::kClass.or_none()));
  return v.nested(a.attributes, depth + 1);
}
template <class V, Is<LocalVariableTableAttribute> A>
Result<void> refs_of(V& v, A& a, std::size_t) {
  for (auto& entry : a.local_variable_table) {
    QV_TRY(v(entry.name_index, refs::kUtf8));
    QV_TRY(v(entry.descriptor_index, refs::kUtf8));
  }
  return {};
}
template <class V, Is<LocalVariableTypeTableAttribute> A>
Result<void> refs_of(V& v, A& a, std::size_t) {
  for (auto& entry : a.local_variable_type_table) {
    QV_TRY(v(entry.name_index, refs::kUtf8));
    QV_TRY(v(entry.signature_index, refs::kUtf8));
  }
  return {};
}
template <class V, Is<MethodParametersAttribute> A>
Result<void> refs_of(V& v, A& a, std::size_t) {
  for (auto& parameter : a.parameters) QV_TRY(v(parameter.name_index, refs::kUtf8.or_none()));
  return {};
}
template <class V, Is<NestHostAttribute> A>
Result<void> refs_of(V& v, A& a, std::size_t) {
  return v(a.host_class_index, refs::kClass);
}
template <class V, class A>
  requires(Is<A, NestMembersAttribute> || Is<A, PermittedSubclassesAttribute>)
Result<void> refs_of(V& v, A& a, std::size_t) {
  return each_ref(v, a.classes, refs::kClass);
}
template <class V, class A>
  requires AnnotationsRecord<std::remove_const_t<A>>
Result<void> refs_of(V& v, A& a, std::size_t depth) {
  return annotation_refs(v, a.annotations, depth);
}
template <class V, class A>
  requires ParameterAnnotationsRecord<std::remove_const_t<A>>
Result<void> refs_of(V& v, A& a, std::size_t depth) {
  for (auto& parameter : a.parameter_annotations) {
    QV_TRY(annotation_refs(v, parameter.annotations, depth));
  }
  return {};
}
template <class V, class A>
  requires TypeAnnotationsRecord<std::remove_const_t<A>>
Result<void> refs_of(V& v, A& a, std::size_t depth) {
  return annotation_refs(v, a.annotations, depth);
}
template <class V, Is<AnnotationDefaultAttribute> A>
Result<void> refs_of(V& v, A& a, std::size_t depth) {
  return element_value_refs(v, a.default_value, depth);
}
template <class V, Is<BootstrapMethodsAttribute> A>
Result<void> refs_of(V& v, A& a, std::size_t) {
  for (auto& method : a.bootstrap_methods) {
    // The method reference is a method handle, and each argument is checked as a bootstrap
    // argument.
    QV_TRY(v(method.bootstrap_method_ref, refs::kMethodHandle));
    QV_TRY(each_ref(v, method.bootstrap_arguments, refs::kBootstrapArgument));
  }
  return {};
}
template <class V, Is<ModuleAttribute> A>
Result<void> refs_of(V& v, A& a, std::size_t) {
  auto& m = *a.module;
  // The module's name is a module entry and its version a Utf8 entry or none. Each requires entry
  // follows the same pattern.
  QV_TRY(v(m.module_name_index, refs::kModule));
  QV_TRY(v(m.module_version_index, refs::kUtf8.or_none()));
  for (auto& r : m.requires_) {
    QV_TRY(v(r.requires_index, refs::kModule));
    QV_TRY(v(r.requires_version_index, refs::kUtf8.or_none()));
  }
  for (auto& e : m.exports) {
    QV_TRY(v(e.exports_index, refs::kPackage));
    QV_TRY(each_ref(v, e.exports_to_index, refs::kModule));
  }
  for (auto& o : m.opens) {
    QV_TRY(v(o.opens_index, refs::kPackage));
    QV_TRY(each_ref(v, o.opens_to_index, refs::kModule));
  }
  QV_TRY(each_ref(v, m.uses_index, refs::kClass));
  for (auto& p : m.provides) {
    QV_TRY(v(p.provides_index, refs::kClass));
    QV_TRY(each_ref(v, p.provides_with_index, refs::kClass));
  }
  return {};
}
template <class V, Is<ModulePackagesAttribute> A>
Result<void> refs_of(V& v, A& a, std::size_t) {
  return each_ref(v, a.package_index, refs::kPackage);
}
template <class V, Is<ModuleMainClassAttribute> A>
Result<void> refs_of(V& v, A& a, std::size_t) {
  return v(a.main_class_index, refs::kClass);
}
template <class V, Is<RecordAttribute> A>
Result<void> refs_of(V& v, A& a, std::size_t depth) {
  for (auto& component : a.components) {
    QV_TRY(v(component.name_index, refs::kUtf8));
    QV_TRY(v(component.descriptor_index, refs::kUtf8));
    QV_TRY(v.nested(component.attributes, depth + 1));
  }
  return {};
}

// Seeing: each index as it is.
struct SeeRefs {
  // The seer is held by reference, so every call reports into the one object given by the caller.
  PoolRefSeer& seer;

  template <class Field>
  Result<void> operator()(const Field& field, const PoolRef& ref) {
    // A one-byte field is passed through widened. Every other field is turned into its raw u2
    // first.
    if constexpr (std::is_same_v<Field, std::uint8_t>) {
      return seer.see(field, ref);
    } else {
      return seer.see(u2_of(field), ref);
    }
  }
  Result<void> nested(const List<AttributeInfo>& attributes, std::size_t depth) {
    // Each nested attribute goes back through see_pool_refs, which checks the depth and reports
    // the name before the payload.
    for (const AttributeInfo& attribute : attributes) QV_TRY(see_pool_refs(attribute, seer, depth));
    return {};
  }
  Result<void> frames(const FrameList& frames) {
    // Kept bytes are walked without decoding, and each Object class index is reported as a class
    // reference in file order.
    if (const std::optional<Bytes> read = frames.source()) {
      return read_table_refs(*read,
                             [this](std::uint16_t index) { return seer.see(index, refs::kClass); });
    }
    // A decoded or edited list is walked frame by frame, through the same frame_refs that MapRefs
    // uses.
    for (const StackMapFrameInfo& frame : frames) QV_TRY(frame_refs(*this, frame));
    return {};
  }
  Result<void> code(const InstructionList& code) {
    for (const Instruction& instruction : code) QV_TRY(instruction_refs(*this, instruction));
    return {};
  }
};

// Mapping: each index replaced by the mapper's answer. The lists kept as bytes are first only
// looked at, and edited (which drops their bytes) only when an index changes.
struct MapRefs {
  // The mapper is held by reference, and every answer it gives is written into the record in
  // place.
  PoolRefMapper& mapper;

  template <class Field>
  Result<void> operator()(Field& field, const PoolRef& ref) {
    if constexpr (std::is_same_v<Field, std::uint8_t>) {
      const std::uint16_t to = QV_TRY(mapper.map(field, ref));
      // A one-byte operand cannot name a slot above 255. Example: an answer of 256 is refused at
      // offset 0 and the field keeps its old value.
      if (to > 0xFF) {
        return fail_message(EngineErrorKind::InvalidSymbolicModel, 0,
                            fmt::format("ldc cannot name constant-pool slot {}", to));
      }
      field = static_cast<std::uint8_t>(to);
    } else {
      // The answer is rebuilt into the field's own type, whether a plain number, an index or
      // flags.
      assign_u2(field, QV_TRY(mapper.map(u2_of(field), ref)));
    }
    return {};
  }
  Result<void> nested(List<AttributeInfo>& attributes, std::size_t depth) {
    // Each nested attribute goes back through map_pool_refs, so its name index is mapped as well
    // as its payload.
    for (AttributeInfo& attribute : attributes) QV_TRY(map_pool_refs(attribute, mapper, depth));
    return {};
  }
  // Whether mapping would change any index of `list`, as seeing it shows them.
  template <class List>
  Result<bool> changes(const List& list) {
    // A seer that only asks the mapper and records whether any answer differs from the index it
    // was given. Attribute names are ignored.
    struct Probe final : PoolRefSeer {
      PoolRefMapper& mapper;
      bool changed = false;
      explicit Probe(PoolRefMapper& m) : mapper(m) {}
      Result<void> name(std::uint16_t, std::string_view) override { return {}; }
      Result<void> see(std::uint16_t index, const PoolRef& ref) override {
        // Seeing goes on past the first change, so the mapper is asked about every index. When a
        // change is found it is asked again for each index during the edit, so its answers must be
        // the same both times.
        changed |= QV_TRY(mapper.map(index, ref)) != index;
        return {};
      }
    } probe(mapper);
    SeeRefs see{probe};
    if constexpr (std::is_same_v<List, FrameList>) {
      // Seeing takes the same path as SeeRefs: kept bytes are walked raw and an edited list frame
      // by frame.
      QV_TRY(see.frames(list));
    } else {
      QV_TRY(see.code(list));
    }
    return probe.changed;
  }
  Result<void> frames(FrameList& frames) {
    // std::as_const keeps the probe on the read-only path. When no index changes, the kept bytes
    // stay and the writer still copies them through.
    if (!QV_TRY(changes(std::as_const(frames)))) return {};
    for (StackMapFrameInfo& frame : frames.edit()) QV_TRY(frame_refs(*this, frame));
    return {};
  }
  Result<void> code(InstructionList& code) {
    if (!QV_TRY(changes(std::as_const(code)))) return {};
    for (Instruction& instruction : code.edit()) QV_TRY(instruction_refs(*this, instruction));
    return {};
  }
};

template <class Record>
Result<void> see_refs_from(const AttributeInfo& attribute, PoolRefSeer& seer, std::size_t depth) {
  SeeRefs v{seer};
  // The row for this kind is chosen by attribute.index(), so the variant holds Record and get_if's
  // pointer is never null here.
  return refs_of(v, *std::get_if<Record>(&attribute), depth);
}

template <class Record>
Result<void> map_refs_from(AttributeInfo& attribute, PoolRefMapper& mapper, std::size_t depth) {
  MapRefs v{mapper};
  return refs_of(v, *std::get_if<Record>(&attribute), depth);
}

// ---- the table ----

template <class Record>
bool read_into(AttributeInfo& out, Utf8Index name_index, std::uint32_t length,
               AttributePayload& in) {
  // The record is placed in `out` first, then given the name index and length from the attribute
  // header.
  Record& record = out.emplace<Record>();
  record.attribute_name_index = name_index;
  record.attribute_length = length;
  // The Code and Record kinds return bool because their nested path reports its own errors. Every
  // other kind's Result is handed to in.done.
  if constexpr (std::is_same_v<decltype(read_payload(record, in)), bool>) {
    return read_payload(record, in);
  } else {
    return in.done(read_payload(record, in));
  }
}

template <class Record>
Result<void> write_from(ByteWriter& w, const AttributeInfo& attribute, std::size_t depth) {
  return write_payload(w, *std::get_if<Record>(&attribute), depth);
}

template <std::size_t... I>
constexpr std::array<AttributeCodec, sizeof...(I)> codec_rows(std::index_sequence<I...>) {
  // One row per alternative of AttributeInfoVariant, in variant order, so row i holds kind i's
  // read, write, see and map functions.
  return {AttributeCodec{&read_into<std::variant_alternative_t<I, AttributeInfoVariant>>,
                         &write_from<std::variant_alternative_t<I, AttributeInfoVariant>>,
                         &see_refs_from<std::variant_alternative_t<I, AttributeInfoVariant>>,
                         &map_refs_from<std::variant_alternative_t<I, AttributeInfoVariant>>}...};
}

}  // namespace

// Built during compilation, so no table setup runs at start-up. A count past the variant's
// alternatives would not compile.
constinit const std::array<AttributeCodec, kAttributeKindCount> kAttributeCodecs =
    codec_rows(std::make_index_sequence<kAttributeKindCount>{});

Result<void> write_code_head(ByteWriter& w, std::uint16_t max_stack, std::uint16_t max_locals,
                             const raw::InstructionList& code,
                             std::span<const raw::ExceptionHandler> exception_table) {
  w.write_u2(max_stack);
  w.write_u2(max_locals);
  // A zero placeholder is written for code_length and patched once the code is in place.
  const std::size_t length_at = w.size();
  w.write_u4(0);
  // Code untouched since it was read is copied as its bytes. Any other code is encoded instruction
  // by instruction.
  if (const std::optional<Bytes> read = code.source()) {
    w.write_bytes(*read);
  } else {
    write_instructions(w, code);
  }
  // The 4 bytes of the length field itself are excluded. Example: a field at 10 and a size of 114
  // after the code gives 114 - 10 - 4 = 100.
  const std::size_t code_length = w.size() - length_at - 4;
  // A refusal here leaves `w` holding the code with a zero code_length.
  if (code_length > kMaxCodeLength) {
    return writer_invariant(
        fmt::format("code length {} exceeds {} bytes", code_length, kMaxCodeLength));
  }
  w.patch_u4(length_at, static_cast<std::uint32_t>(code_length));
  return write_table<ExceptionHandlerFields>(w, exception_table, "exception table");
}

Result<void> patch_attribute_length(ByteWriter& w, std::size_t length_at) {
  // length_at must be where a u4 placeholder was written. Everything after that placeholder is
  // counted as payload.
  const std::size_t length = w.size() - length_at - 4;
  if (length > UINT32_MAX) {
    return writer_invariant(fmt::format("attribute payload length {} exceeds u32::MAX", length));
  }
  w.patch_u4(length_at, static_cast<std::uint32_t>(length));
  return {};
}

Result<void> write_attribute(ByteWriter& w, const AttributeInfo& attribute, std::size_t depth) {
  // The depth is checked before anything is written. write_attribute_with gets the name index and
  // a callback that writes the payload through the kind's row.
  if (depth > kMaxNestingDepth) return too_deep();
  return write_attribute_with(
      w, attribute.attribute_name_index().get(), [&](ByteWriter& out) -> Result<void> {
        return kAttributeCodecs[attribute.index()].write(out, attribute, depth);
      });
}

Result<void> see_pool_refs(const AttributeInfo& attribute, PoolRefSeer& seer, std::size_t depth) {
  if (depth > kMaxNestingDepth) return too_deep();
  // The seer is told the name index and the name before any payload index is seen.
  QV_TRY(seer.name(attribute.attribute_name_index().get(), attribute.name()));
  return kAttributeCodecs[attribute.index()].see_refs(attribute, seer, depth);
}

Result<void> map_pool_refs(AttributeInfo& attribute, PoolRefMapper& mapper, std::size_t depth) {
  if (depth > kMaxNestingDepth) return too_deep();
  // The name is mapped first, and the new index is set on whichever record the attribute holds
  // before its payload is mapped.
  const std::uint16_t name =
      QV_TRY(mapper.name(attribute.attribute_name_index().get(), attribute.name()));
  std::visit([name](auto& record) { record.attribute_name_index = Utf8Index{name}; }, attribute);
  return kAttributeCodecs[attribute.index()].map_refs(attribute, mapper, depth);
}

Result<void> see_instruction_pool_refs(const Instruction& instruction, PoolRefSeer& seer) {
  // A single instruction is seen by the same visitor that serves whole code arrays.
  SeeRefs v{seer};
  return instruction_refs(v, instruction);
}

Result<void> map_instruction_pool_refs(Instruction& instruction, PoolRefMapper& mapper) {
  // A single instruction is mapped in place by the same visitor, including the 255 bound on
  // one-byte operands.
  MapRefs v{mapper};
  return instruction_refs(v, instruction);
}

Result<void> write_attributes(ByteWriter& w, std::span<const AttributeInfo> attributes,
                              std::size_t depth) {
  // The bound is on attributes, not lists: an empty list one level too deep is still written,
  // as the reader accepts it.
  if (depth > kMaxNestingDepth && !attributes.empty()) return too_deep();
  // The count is written and checked before any attribute. A refused attribute stops the loop,
  // leaving `w` holding the attributes before it.
  QV_TRY(write_count_u2(w, attributes.size(), "attributes"));
  for (const AttributeInfo& attribute : attributes) QV_TRY(write_attribute(w, attribute, depth));
  return {};
}

}  // namespace quorvane::engine::classfile
