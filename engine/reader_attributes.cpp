// The attribute reader: attribute names, the nested envelope, and every payload layout.
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <type_traits>
#include <utility>

#include "engine/annotations.hpp"
#include "engine/limits.hpp"
#include "engine/modified_utf8.hpp"
#include "engine/reader.hpp"

namespace quorvane::engine {

namespace {

using namespace raw;

// Top-level attributes use this message; attributes nested in Code or Record use the next one, and
// depth picks between them.
constexpr std::string_view kIncomplete = "attribute parser did not consume the full payload";
constexpr std::string_view kNestedIncomplete =
    "nested attribute parser did not consume the full payload";

// ---- attribute names ----

template <class T, class... Ts>
constexpr std::size_t index_in(const std::variant<Ts...>*) {
  // The type is searched at compile time. A type that is not an alternative yields the alternative
  // count, which no real variant index equals.
  constexpr std::array<bool, sizeof...(Ts)> same = {std::is_same_v<T, Ts>...};
  for (std::size_t i = 0; i < same.size(); ++i) {
    if (same[i]) return i;
  }
  return same.size();
}

// The variant index of an attribute record, usable as a case label.
template <class Record>
constexpr std::size_t kVariant =
    index_in<Record>(static_cast<const AttributeInfoVariant*>(nullptr));

// The known names bucketed by length: at most three share a length, the longest has 36 bytes.
// Dispatch then costs one indexed load and a memcmp or two, with no allocation.
constexpr std::size_t kLongestName = 36;
// This marks an unused place in a bucket, so every variant index must stay below 0xFF.
constexpr std::uint8_t kNoVariant = 0xFF;
// Each named variant goes into the first free place of the bucket for its name's length. A fourth
// name of one length, or a name longer than kLongestName, would index past an array, which stops
// constant evaluation.
constexpr auto kNamesByLength = [] {
  std::array<std::array<std::uint8_t, 3>, kLongestName + 1> buckets{};
  for (auto& bucket : buckets) bucket.fill(kNoVariant);
  for (std::size_t v = 0; v < kUnknownAttributeIndex; ++v) {
    auto& bucket = buckets[kAttributeVariantNames[v].size()];
    std::size_t k = 0;
    while (bucket[k] != kNoVariant) ++k;
    bucket[k] = static_cast<std::uint8_t>(v);
  }
  return buckets;
}();

// The lookup costs one bucket load plus at most three memcmp calls of name.size() bytes. For a
// 4-byte name, only the variants whose names are 4 bytes long are compared.
std::size_t attribute_variant(std::string_view name) {
  // A longer name can match nothing and would index past the buckets.
  if (name.size() > kLongestName) return kUnknownAttributeIndex;
  for (std::uint8_t v : kNamesByLength[name.size()]) {
    // Buckets are filled front to back, so the first empty place means no more candidates.
    if (v == kNoVariant) break;
    if (std::memcmp(kAttributeVariantNames[v].data(), name.data(), name.size()) == 0) return v;
  }
  return kUnknownAttributeIndex;
}

// Bytes 0x01..0x7F are their own modified UTF-8 encoding, so such a name is its own text.
bool is_plain_ascii(Bytes bytes) {
  for (std::uint8_t b : bytes) {
    // Zero is excluded because modified UTF-8 writes NUL as two bytes, and bytes above 0x7F begin
    // multibyte sequences.
    if (b == 0 || b > 0x7F) return false;
  }
  return true;
}

// ---- lists ----

// Items under a count read from the input. The reservation is capped by what the remaining
// bytes can hold, so a forged count fails on its short read without reserving for the count.
template <class T, class ReadOne>
Result<std::vector<T>> read_items(ByteReader& r, std::size_t count, std::size_t min_item_size,
                                  ReadOne&& read_one) {
  std::vector<T> items;
  // For example, a count of 1000 with 12 bytes left and 4-byte items reserves 3 items. The loop
  // still attempts all 1000 and stops at the first short read.
  items.reserve(std::min(count, r.remaining() / min_item_size));
  for (std::size_t i = 0; i < count; ++i) items.push_back(QV_TRY(read_one()));
  return items;
}

// A u2 count, then that many items.
template <class T, class ReadOne>
Result<std::vector<T>> read_list(ByteReader& r, std::size_t min_item_size, ReadOne&& read_one) {
  const std::uint16_t count = QV_TRY(r.read_u2());
  return read_items<T>(r, count, min_item_size, read_one);
}


// `count` records of `Fields` u2 fields each, built by `make` from the fields in file order. One
// bounds check covers the table; when it fails, the short read is that of the first field that
// does not fit, as reading field by field would meet it.
template <class T, std::size_t Fields, class Make>
Result<std::vector<T>> read_u2_records(ByteReader& r, std::size_t count, Make&& make) {
  constexpr std::size_t kWidth = 2 * Fields;
  const std::size_t remaining = r.remaining();
  // Dividing instead of multiplying keeps count times kWidth from overflowing.
  if (remaining / kWidth < count) {
    // whole is the remaining byte count rounded down to complete u2 fields. With two fields, a
    // count of 3 and 9 bytes left: 9/4 = 2 < 3, whole = 8, and the error is at position+8, needing
    // 2 bytes with 1 available.
    const std::size_t whole = remaining / 2 * 2;
    return unexpected_end(r.position() + whole, 2, remaining - whole);
  }
  // The check above guarantees this read fits.
  const Bytes table = QV_TRY(r.read_bytes(count * kWidth));
  std::vector<T> items;
  items.reserve(count);
  for (const std::uint8_t* p = table.data(); p != table.data() + table.size(); p += kWidth) {
    std::array<std::uint16_t, Fields> f;
    // Field k of a record starts at byte 2k.
    for (std::size_t k = 0; k < Fields; ++k) f[k] = ByteReader::load_u2(p + 2 * k);
    items.push_back(make(f));
  }
  return items;
}

// A u2 count, then that many records.
template <class T, std::size_t Fields, class Make>
Result<std::vector<T>> read_u2_table(ByteReader& r, Make&& make) {
  const std::uint16_t count = QV_TRY(r.read_u2());
  return read_u2_records<T, Fields>(r, count, make);
}

// A u2 count, then that many u2 indexes.
template <class Index>
Result<std::vector<Index>> read_index_list(ByteReader& r) {
  return read_u2_table<Index, 1>(r, [](const auto& f) { return Index(f[0]); });
}

// ---- stack-map frames ----

Result<VerificationTypeInfo> read_verification_type(ByteReader& r, std::size_t error_offset) {
  // Tags 0 to 8 are known. Only 7 and 8 carry a following u2.
  const std::uint8_t tag = QV_TRY(r.read_u1());
  switch (tag) {
    case 0: return VerificationTypeInfo{vtype::Top{}};
    case 1: return VerificationTypeInfo{vtype::Integer{}};
    case 2: return VerificationTypeInfo{vtype::Float{}};
    case 3: return VerificationTypeInfo{vtype::Double{}};
    case 4: return VerificationTypeInfo{vtype::Long{}};
    case 5: return VerificationTypeInfo{vtype::Null{}};
    case 6: return VerificationTypeInfo{vtype::UninitializedThis{}};
    case 7: return VerificationTypeInfo{vtype::Object{ClassIndex(QV_TRY(r.read_u2()))}};
    case 8: return VerificationTypeInfo{vtype::Uninitialized{QV_TRY(r.read_u2())}};
    default:
      // The error is placed at the enclosing attribute's offset, not at the tag byte.
      return invalid_attribute(error_offset, fmt::format("unknown verification type tag: {}", tag));
  }
}

Result<std::vector<VerificationTypeInfo>> read_verification_types(ByteReader& r, std::size_t count,
                                                                  std::size_t error_offset) {
  // A verification type takes at least its 1-byte tag.
  return read_items<VerificationTypeInfo>(
      r, count, 1, [&] { return read_verification_type(r, error_offset); });
}

Result<StackMapFrameInfo> read_frame(ByteReader& r, std::size_t error_offset) {
  const std::uint8_t type = QV_TRY(r.read_u1());
  // In the ranges handled here and below, the frame type is kept as read, because for these forms
  // it also encodes the offset delta.
  if (type <= 63) return StackMapFrameInfo{frame::Same{type}};
  if (type <= 127) {
    return StackMapFrameInfo{
        frame::SameLocals1StackItem{type, QV_TRY(read_verification_type(r, error_offset))}};
  }
  // Types 128 to 246 are rejected.
  if (type <= 246) {
    return invalid_attribute(error_offset, fmt::format("unknown stack map frame type: {}", type));
  }
  // Every form from 247 to 255 carries an explicit u2 offset delta, so it is read before the type
  // is narrowed further.
  const std::uint16_t delta = QV_TRY(r.read_u2());
  if (type == 247) {
    return StackMapFrameInfo{frame::SameLocals1StackItemExtended{
        type, delta, QV_TRY(read_verification_type(r, error_offset))}};
  }
  if (type <= 250) return StackMapFrameInfo{frame::Chop{type, delta}};
  if (type == 251) return StackMapFrameInfo{frame::SameExtended{type, delta}};
  if (type <= 254) {
    // The number of locals is type minus 251: 252 gives 1, 253 gives 2, 254 gives 3.
    return StackMapFrameInfo{
        frame::Append{type, delta, QV_TRY(read_verification_types(r, type - 251u, error_offset))}};
  }
  // Only type 255 remains here: a u2 count of locals and the locals, then a u2 count of stack
  // items and the stack items.
  frame::Full full{type, delta, {}, {}};
  const std::uint16_t locals = QV_TRY(r.read_u2());
  full.locals = QV_TRY(read_verification_types(r, locals, error_offset));
  const std::uint16_t stack = QV_TRY(r.read_u2());
  full.stack = QV_TRY(read_verification_types(r, stack, error_offset));
  return StackMapFrameInfo{std::move(full)};
}

// ---- tables ----

Result<std::vector<ExceptionHandler>> read_exception_table(ByteReader& r) {
  // Each handler is four u2 fields in file order; the last one is kept as a class index.
  return read_u2_table<ExceptionHandler, 4>(r, [](const auto& f) {
    return ExceptionHandler{f[0], f[1], f[2], ClassIndex(f[3])};
  });
}

// The method handle index comes first, then a u2 count of argument indexes.
Result<BootstrapMethodInfo> read_bootstrap_method(ByteReader& r) {
  BootstrapMethodInfo b;
  b.bootstrap_method_ref = CpIndex(QV_TRY(r.read_u2()));
  b.bootstrap_arguments = QV_TRY(read_index_list<CpIndex>(r));
  return b;
}

// ---- Module ----

Result<ExportInfo> read_exports(ByteReader& r) {
  ExportInfo e;
  e.exports_index = PackageIndex(QV_TRY(r.read_u2()));
  e.exports_flags = ModuleExportsAccessFlag(QV_TRY(r.read_u2()));
  e.exports_to_index = QV_TRY(read_index_list<ModuleIndex>(r));
  return e;
}

Result<OpensInfo> read_opens(ByteReader& r) {
  OpensInfo o;
  o.opens_index = PackageIndex(QV_TRY(r.read_u2()));
  o.opens_flags = ModuleOpensAccessFlag(QV_TRY(r.read_u2()));
  o.opens_to_index = QV_TRY(read_index_list<ModuleIndex>(r));
  return o;
}

Result<ProvidesInfo> read_provides(ByteReader& r) {
  ProvidesInfo p;
  p.provides_index = ClassIndex(QV_TRY(r.read_u2()));
  p.provides_with_index = QV_TRY(read_index_list<ClassIndex>(r));
  return p;
}

// The fields are read in file order: name, flags, version, then requires, exports, opens, uses and
// provides. The minimum sizes 6, 6 and 4 count each item's fixed u2 fields.
Result<ModuleAttributeModuleInfo> read_module(ByteReader& r) {
  ModuleAttributeModuleInfo m;
  m.module_name_index = ModuleIndex(QV_TRY(r.read_u2()));
  m.module_flags = ModuleAccessFlag(QV_TRY(r.read_u2()));
  m.module_version_index = Utf8Index(QV_TRY(r.read_u2()));
  m.requires_ = QV_TRY(read_u2_table<RequiresInfo, 3>(r, [](const auto& f) {
    return RequiresInfo{ModuleIndex(f[0]), ModuleRequiresAccessFlag(f[1]), Utf8Index(f[2])};
  }));
  m.exports = QV_TRY(read_list<ExportInfo>(r, 6, [&] { return read_exports(r); }));
  m.opens = QV_TRY(read_list<OpensInfo>(r, 6, [&] { return read_opens(r); }));
  m.uses_index = QV_TRY(read_index_list<ClassIndex>(r));
  m.provides = QV_TRY(read_list<ProvidesInfo>(r, 4, [&] { return read_provides(r); }));
  return m;
}

// ---- the payloads that need no reader state ----

// The two fields every attribute record begins with, as the envelope read them.
struct Head {
  // This is the name slot of the attribute as read from the envelope.
  Utf8Index name_index;
  // This is the declared payload length, stored as read; the payload reader's bounds, not this
  // value, limit reading.
  std::uint32_t length;
};

// Only the two header fields are set here; every other field keeps its default until the caller
// fills it.
template <class Record>
Record with_head(Head head) {
  Record record;
  record.attribute_name_index = head.name_index;
  record.attribute_length = head.length;
  return record;
}

// The visible or the invisible one of two attributes with the same layout, by `variant`.
template <class Visible, class Invisible, class List>
AttributeInfo visible_or_invisible(std::size_t variant, Head head, List&& list) {
  // Both records share a layout, so only the variant decides which one receives the moved list.
  if (variant == kVariant<Visible>) return Visible{head.name_index, head.length, std::move(list)};
  return Invisible{head.name_index, head.length, std::move(list)};
}

// The record of attribute `variant` (Unknown for `name`), read from `r`, which walks the payload.
// `depth` is the attribute's nesting level; annotations share its bound. Code and Record nest
// attributes and are read by the class reader.
Result<AttributeInfo> read_payload(std::size_t variant, Head head, std::string_view name,
                                   ByteReader& r, std::size_t error_offset, std::size_t depth) {
  // Each case reads only its own fields. Leftover payload bytes are caught afterwards by
  // parse_attribute_payload, not here.
  switch (variant) {
    case kVariant<ConstantValueAttribute>: {
      auto a = with_head<ConstantValueAttribute>(head);
      a.constantvalue_index = CpIndex(QV_TRY(r.read_u2()));
      return a;
    }
    case kVariant<SignatureAttribute>: {
      auto a = with_head<SignatureAttribute>(head);
      a.signature_index = Utf8Index(QV_TRY(r.read_u2()));
      return a;
    }
    case kVariant<SourceFileAttribute>: {
      auto a = with_head<SourceFileAttribute>(head);
      a.sourcefile_index = Utf8Index(QV_TRY(r.read_u2()));
      return a;
    }
    case kVariant<SourceDebugExtensionAttribute>: {
      auto a = with_head<SourceDebugExtensionAttribute>(head);
      // Taking every remaining byte means this attribute can never leave the payload incomplete.
      const Bytes all = QV_TRY(r.read_bytes(r.remaining()));
      a.debug_extension.assign(all.begin(), all.end());
      return a;
    }
    // These records have no body, so a payload with any bytes in it fails the completeness check
    // that follows.
    case kVariant<SyntheticAttribute>:
      return with_head<SyntheticAttribute>(head);
    case kVariant<DeprecatedAttribute>:
      return with_head<DeprecatedAttribute>(head);
    case kVariant<StackMapTableAttribute>: {
      auto a = with_head<StackMapTableAttribute>(head);
      // A frame takes at least its 1-byte type.
      a.entries = QV_TRY(
          read_list<StackMapFrameInfo>(r, 1, [&] { return read_frame(r, error_offset); }));
      return a;
    }
    case kVariant<ExceptionsAttribute>: {
      auto a = with_head<ExceptionsAttribute>(head);
      a.exception_index_table = QV_TRY(read_index_list<ClassIndex>(r));
      return a;
    }
    case kVariant<InnerClassesAttribute>: {
      auto a = with_head<InnerClassesAttribute>(head);
      a.classes = QV_TRY(read_u2_table<InnerClassInfo, 4>(r, [](const auto& f) {
        return InnerClassInfo{ClassIndex(f[0]), ClassIndex(f[1]), Utf8Index(f[2]),
                              NestedClassAccessFlag(f[3])};
      }));
      return a;
    }
    case kVariant<EnclosingMethodAttribute>: {
      auto a = with_head<EnclosingMethodAttribute>(head);
      a.class_index = ClassIndex(QV_TRY(r.read_u2()));
      a.method_index = NameAndTypeIndex(QV_TRY(r.read_u2()));
      return a;
    }
    case kVariant<LineNumberTableAttribute>: {
      auto a = with_head<LineNumberTableAttribute>(head);
      a.line_number_table = QV_TRY(read_u2_table<LineNumberInfo, 2>(
          r, [](const auto& f) { return LineNumberInfo{f[0], f[1]}; }));
      return a;
    }
    case kVariant<LocalVariableTableAttribute>: {
      auto a = with_head<LocalVariableTableAttribute>(head);
      a.local_variable_table = QV_TRY(read_u2_table<LocalVariableInfo, 5>(r, [](const auto& f) {
        return LocalVariableInfo{f[0], f[1], Utf8Index(f[2]), Utf8Index(f[3]), f[4]};
      }));
      return a;
    }
    case kVariant<LocalVariableTypeTableAttribute>: {
      auto a = with_head<LocalVariableTypeTableAttribute>(head);
      a.local_variable_type_table =
          QV_TRY(read_u2_table<LocalVariableTypeInfo, 5>(r, [](const auto& f) {
            return LocalVariableTypeInfo{f[0], f[1], Utf8Index(f[2]), Utf8Index(f[3]), f[4]};
          }));
      return a;
    }
    case kVariant<MethodParametersAttribute>: {
      auto a = with_head<MethodParametersAttribute>(head);
      // The count here is a u1, unlike most tables in this file, so at most 255 parameters are
      // read.
      const std::uint8_t count = QV_TRY(r.read_u1());
      a.parameters = QV_TRY(read_u2_records<MethodParameterInfo, 2>(r, count, [](const auto& f) {
        return MethodParameterInfo{Utf8Index(f[0]), MethodParameterAccessFlag(f[1])};
      }));
      return a;
    }
    case kVariant<NestHostAttribute>: {
      auto a = with_head<NestHostAttribute>(head);
      a.host_class_index = ClassIndex(QV_TRY(r.read_u2()));
      return a;
    }
    case kVariant<NestMembersAttribute>: {
      auto a = with_head<NestMembersAttribute>(head);
      a.classes = QV_TRY(read_index_list<ClassIndex>(r));
      return a;
    }
    case kVariant<RuntimeVisibleAnnotationsAttribute>:
    case kVariant<RuntimeInvisibleAnnotationsAttribute>: {
      // An annotation takes at least 4 bytes: a type index and a pair count.
      auto annotations = QV_TRY(read_list<AnnotationInfo>(
          r, 4, [&] { return read_annotation_info(r, error_offset, depth); }));
      return visible_or_invisible<RuntimeVisibleAnnotationsAttribute,
                                  RuntimeInvisibleAnnotationsAttribute>(
          variant, head, std::move(annotations));
    }
    case kVariant<RuntimeVisibleParameterAnnotationsAttribute>:
    case kVariant<RuntimeInvisibleParameterAnnotationsAttribute>: {
      // The parameter count is a u1, and each parameter needs at least its 2-byte annotation
      // count.
      const std::uint8_t count = QV_TRY(r.read_u1());
      auto parameters = QV_TRY(read_items<ParameterAnnotationInfo>(
          r, count, 2, [&] { return read_parameter_annotation_info(r, error_offset, depth); }));
      return visible_or_invisible<RuntimeVisibleParameterAnnotationsAttribute,
                                  RuntimeInvisibleParameterAnnotationsAttribute>(
          variant, head, std::move(parameters));
    }
    case kVariant<RuntimeVisibleTypeAnnotationsAttribute>:
    case kVariant<RuntimeInvisibleTypeAnnotationsAttribute>: {
      auto annotations = QV_TRY(read_list<TypeAnnotationInfo>(
          r, 6, [&] { return read_type_annotation_info(r, error_offset, depth); }));
      return visible_or_invisible<RuntimeVisibleTypeAnnotationsAttribute,
                                  RuntimeInvisibleTypeAnnotationsAttribute>(
          variant, head, std::move(annotations));
    }
    case kVariant<AnnotationDefaultAttribute>: {
      auto a = with_head<AnnotationDefaultAttribute>(head);
      a.default_value = QV_TRY(read_element_value_info(r, error_offset, depth));
      return a;
    }
    case kVariant<BootstrapMethodsAttribute>: {
      auto a = with_head<BootstrapMethodsAttribute>(head);
      a.bootstrap_methods =
          QV_TRY(read_list<BootstrapMethodInfo>(r, 4, [&] { return read_bootstrap_method(r); }));
      return a;
    }
    case kVariant<ModuleAttribute>: {
      auto a = with_head<ModuleAttribute>(head);
      a.module = QV_TRY(read_module(r));
      return a;
    }
    case kVariant<ModulePackagesAttribute>: {
      auto a = with_head<ModulePackagesAttribute>(head);
      a.package_index = QV_TRY(read_index_list<PackageIndex>(r));
      return a;
    }
    case kVariant<ModuleMainClassAttribute>: {
      auto a = with_head<ModuleMainClassAttribute>(head);
      a.main_class_index = ClassIndex(QV_TRY(r.read_u2()));
      return a;
    }
    case kVariant<PermittedSubclassesAttribute>: {
      auto a = with_head<PermittedSubclassesAttribute>(head);
      a.classes = QV_TRY(read_index_list<ClassIndex>(r));
      return a;
    }
    // This covers every variant without a case, including kUnknownAttributeIndex. The name is
    // copied because it may refer to scratch text that ends with the envelope reader's call.
    default: {  // the rest: kept whole under their name
      auto a = with_head<UnknownAttribute>(head);
      a.name.assign(name);
      const Bytes all = QV_TRY(r.read_bytes(r.remaining()));
      a.info.assign(all.begin(), all.end());
      return a;
    }
  }
}

}  // namespace

// The index must be inside the pool and name a filled Utf8 slot. Index 0, the empty slot after a
// Long or Double, and any other kind all fail here.
Result<ClassReader::AttributeName> ClassReader::attribute_name(std::uint16_t name_index,
                                                              std::size_t slot_error_offset,
                                                              std::string& scratch) const {
  const cp::Utf8* utf8 = nullptr;
  if (name_index < pool_.size() && pool_[name_index]) {
    utf8 = std::get_if<cp::Utf8>(&*pool_[name_index]);
  }
  if (utf8 == nullptr) {
    return fail_numeric(EngineErrorKind::InvalidConstantPoolSlot, slot_error_offset, name_index);
  }
  const SmallBytes& bytes = utf8->str_bytes;
  // This view refers into the pool entry and stays valid only while pool_ is left unchanged.
  const std::string_view stored(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  // Bytes that match a known name are plain ASCII, which is its own modified UTF-8 encoding.
  if (const std::size_t variant = attribute_variant(stored); variant != kUnknownAttributeIndex) {
    return AttributeName{variant, stored};
  }
  // An ASCII name that matched nothing above can be unknown without being decoded.
  if (is_plain_ascii(bytes)) return AttributeName{kUnknownAttributeIndex, stored};
  // A decoding failure is returned as is. On success the view refers to scratch, so the caller's
  // scratch must outlive the returned name.
  scratch = QV_TRY(decode_modified_utf8(bytes));
  // The decoded text is looked up again, because stored bytes that are not plain ASCII never
  // matched a known name directly.
  return AttributeName{attribute_variant(scratch), scratch};
}

Result<AttributeInfo> ClassReader::read_attribute_from_payload(ByteReader& payload,
                                                               std::size_t depth) {
  const std::uint16_t name_index = QV_TRY(payload.read_u2());
  const std::uint32_t length = QV_TRY(payload.read_u4());
  const Bytes nested = QV_TRY(payload.read_bytes(length));
  // The payload reader's position becomes the error offset, so errors inside a nested attribute
  // are reported relative to the enclosing payload.
  const std::size_t end = payload.position();
  std::string scratch;
  // A bad name slot is reported at the class reader's position: the end of the top-level
  // attribute that holds this one.
  const AttributeName name = QV_TRY(attribute_name(name_index, in_.position(), scratch));
  return parse_attribute_payload(name_index, length, name, nested, end, depth);
}

Result<AttributeInfo> ClassReader::parse_attribute_payload(std::uint16_t name_index,
                                                           std::uint32_t attribute_length,
                                                           AttributeName name, Bytes payload,
                                                           std::size_t error_offset,
                                                           std::size_t depth) {
  // Depth 0 is a top-level attribute. Each Code or Record adds one level for the attributes it
  // holds, which bounds the recursion through read_nested_attributes.
  if (depth > kMaxNestingDepth) {
    return invalid_attribute(error_offset,
                             fmt::format("attribute nesting exceeds {} levels", kMaxNestingDepth));
  }
  // This separate reader spans exactly the payload, so no layout can read past the declared
  // length.
  ByteReader r(payload);
  const Head head{Utf8Index(name_index), attribute_length};
  const std::size_t variant = name.variant;
  // Code and Record are read by member functions because their nested attributes call back into
  // the class reader.
  Result<AttributeInfo> attribute =
      variant == kVariant<CodeAttribute>     ? read_code(r, head.name_index, head.length, depth)
      : variant == kVariant<RecordAttribute> ? read_record(r, head.name_index, head.length, depth)
                                             : read_payload(variant, head, name.text, r,
                                                            error_offset, depth);
  // A read error is returned before the completeness check, so it is never hidden by that check.
  if (!attribute) return attribute;
  if (r.remaining() != 0) {
    return invalid_attribute(error_offset,
                             std::string(depth == 0 ? kIncomplete : kNestedIncomplete));
  }
  return attribute;
}

Result<AttributeInfo> ClassReader::read_code(ByteReader& r, Utf8Index name_index,
                                             std::uint32_t attribute_length, std::size_t depth) {
  auto code = with_head<CodeAttribute>({name_index, attribute_length});
  code.max_stack = QV_TRY(r.read_u2());
  code.max_locals = QV_TRY(r.read_u2());
  code.code_length = QV_TRY(r.read_u4());
  // The limit is checked before the code bytes are taken. The error is reported at the payload
  // reader's position, just past code_length.
  if (code.code_length > 65535) {
    return invalid_attribute(
        r.position(),
        fmt::format("code_length {} exceeds JVMS maximum of 65535", code.code_length));
  }
  const Bytes code_array = QV_TRY(r.read_bytes(code.code_length));
  // Instruction errors keep offsets relative to the code array.
  code.code = QV_TRY(parse_instructions(code_array));
  code.exception_table = QV_TRY(read_exception_table(r));
  // The Code attribute's own attributes are read one level deeper, which is what bounds repeated
  // nesting.
  code.attributes = QV_TRY(read_nested_attributes(r, depth + 1));
  return code;
}

Result<AttributeInfo> ClassReader::read_record(ByteReader& r, Utf8Index name_index,
                                               std::uint32_t attribute_length, std::size_t depth) {
  auto record = with_head<RecordAttribute>({name_index, attribute_length});
  // A component takes at least 6 bytes: name, descriptor and attribute count.
  record.components =
      QV_TRY(read_list<RecordComponentInfo>(r, 6, [&]() -> Result<RecordComponentInfo> {
        RecordComponentInfo c;
        c.name_index = Utf8Index(QV_TRY(r.read_u2()));
        c.descriptor_index = Utf8Index(QV_TRY(r.read_u2()));
        c.attributes = QV_TRY(read_nested_attributes(r, depth + 1));
        return c;
      }));
  return record;
}

Result<std::vector<AttributeInfo>> ClassReader::read_nested_attributes(ByteReader& r,
                                                                       std::size_t depth) {
  // Each nested attribute is read from the same payload reader r, so together they must use up the
  // remaining payload, or the caller's completeness check fails.
  return read_list<AttributeInfo>(r, 6,
                                  [&] { return read_attribute_from_payload(r, depth); });
}

}  // namespace quorvane::engine
