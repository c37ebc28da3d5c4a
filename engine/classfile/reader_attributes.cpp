// The attribute reader: attribute names, the nested envelope, and every payload layout.
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <type_traits>
#include <utility>

#include "engine/base/limits.hpp"
#include "engine/base/modified_utf8.hpp"
#include "engine/classfile/annotations.hpp"
#include "engine/classfile/reader.hpp"

namespace quorvane::engine {

namespace {

using namespace raw;

constexpr std::string_view kIncomplete = "attribute parser did not consume the full payload";
constexpr std::string_view kNestedIncomplete =
    "nested attribute parser did not consume the full payload";

// ---- attribute names ----

// The known names bucketed by length: at most three share a length, the longest has 36 bytes.
// Dispatch then costs one indexed load and a memcmp or two, with no allocation.
constexpr std::size_t kLongestName = 36;
constexpr std::uint8_t kNoVariant = 0xFF;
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

std::size_t attribute_variant(std::string_view name) {
  if (name.size() > kLongestName) return kUnknownAttributeIndex;
  for (std::uint8_t v : kNamesByLength[name.size()]) {
    if (v == kNoVariant) break;
    if (std::memcmp(kAttributeVariantNames[v].data(), name.data(), name.size()) == 0) return v;
  }
  return kUnknownAttributeIndex;
}

// Bytes 0x01..0x7F are their own modified UTF-8 encoding, so such a name is its own text.
bool is_plain_ascii(Bytes bytes) {
  for (std::uint8_t b : bytes) {
    if (b == 0 || b > 0x7F) return false;
  }
  return true;
}

// ---- lists ----

// `count` records of `Fields` u2 fields each, built by `make` from the fields in file order. One
// bounds check covers the table; when it fails, the short read is that of the first field that
// does not fit, as reading field by field would meet it.
template <class T, std::size_t Fields, class Make>
Result<std::vector<T>> read_u2_records(ByteReader& r, std::size_t count, Make&& make) {
  constexpr std::size_t kWidth = 2 * Fields;
  const std::size_t remaining = r.remaining();
  if (remaining / kWidth < count) {
    const std::size_t whole = remaining / 2 * 2;
    return unexpected_end(r.position() + whole, 2, remaining - whole);
  }
  const Bytes table = QV_TRY(r.read_bytes(count * kWidth));
  std::vector<T> items;
  items.reserve(count);
  for (const std::uint8_t* p = table.data(); p != table.data() + table.size(); p += kWidth) {
    std::array<std::uint16_t, Fields> f;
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

Result<std::vector<VerificationTypeInfo>> read_verification_types(ByteReader& r, std::size_t count,
                                                                  std::size_t error_offset) {
  return read_items<VerificationTypeInfo>(r, count, 1,
                                          [&] { return read_verification_type(r, error_offset); });
}

Result<StackMapFrameInfo> read_frame(ByteReader& r, std::size_t error_offset) {
  const std::uint8_t type = QV_TRY(r.read_u1());
  if (type <= 63) return StackMapFrameInfo{frame::Same{type}};
  if (type <= 127) {
    return StackMapFrameInfo{
        frame::SameLocals1StackItem{type, QV_TRY(read_verification_type(r, error_offset))}};
  }
  if (type <= 246) {
    return invalid_attribute(error_offset, fmt::format("unknown stack map frame type: {}", type));
  }
  const std::uint16_t delta = QV_TRY(r.read_u2());
  if (type == 247) {
    return StackMapFrameInfo{frame::SameLocals1StackItemExtended{
        type, delta, QV_TRY(read_verification_type(r, error_offset))}};
  }
  if (type <= 250) return StackMapFrameInfo{frame::Chop{type, delta}};
  if (type == 251) return StackMapFrameInfo{frame::SameExtended{type, delta}};
  if (type <= 254) {
    return StackMapFrameInfo{
        frame::Append{type, delta, QV_TRY(read_verification_types(r, type - 251u, error_offset))}};
  }
  frame::Full full{type, delta, {}, {}};
  const std::uint16_t locals = QV_TRY(r.read_u2());
  full.locals = QV_TRY(read_verification_types(r, locals, error_offset));
  const std::uint16_t stack = QV_TRY(r.read_u2());
  full.stack = QV_TRY(read_verification_types(r, stack, error_offset));
  return StackMapFrameInfo{std::move(full)};
}

// ---- tables ----

[[gnu::cold, gnu::noinline]] Failure code_too_long(std::size_t at, std::uint32_t code_length) {
  return invalid_attribute(
      at, fmt::format("code_length {} exceeds JVMS maximum of {}", code_length, kMaxCodeLength));
}

Result<std::vector<ExceptionHandler>> read_exception_table(ByteReader& r) {
  return read_u2_table<ExceptionHandler, 4>(
      r, [](const auto& f) { return ExceptionHandler{f[0], f[1], f[2], ClassIndex(f[3])}; });
}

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

// ---- one read function per attribute record ----

}  // namespace

// What the read function of an attribute's payload works with: `r` walks the payload, which it
// must consume exactly; content errors are reported at `error_offset`, the end of the
// attribute; `depth` is its nesting level, shared with the annotations in it. Code and Record
// nest attributes: their readers return false on failure and leave the error with the class
// reader, so that no error value sits in the frames of the nested path.
struct AttributePayload {
  ClassReader& reader;
  ByteReader& r;
  std::size_t error_offset;
  std::size_t depth;
  const SharedText& name;  // an Unknown attribute's name

  bool u2(std::uint16_t& v) { return r.try_read_u2(v) || reader.fail_short(r, 2); }
  // A u2 count, then that many attributes one level deeper.
  bool nested(std::vector<AttributeInfo>& out) {
    return reader.read_nested_attributes(r, depth + 1, out);
  }
  // Hands the error of a reader that returns a Result over to the class reader.
  bool done(Result<void>&& result) {
    return result.has_value() || reader.fail(std::move(result).error());
  }
};

namespace {

Result<void> read_payload(ConstantValueAttribute& a, AttributePayload& in) {
  a.constantvalue_index = CpIndex(QV_TRY(in.r.read_u2()));
  return {};
}
Result<void> read_payload(SignatureAttribute& a, AttributePayload& in) {
  a.signature_index = Utf8Index(QV_TRY(in.r.read_u2()));
  return {};
}
Result<void> read_payload(SourceFileAttribute& a, AttributePayload& in) {
  a.sourcefile_index = Utf8Index(QV_TRY(in.r.read_u2()));
  return {};
}
Result<void> read_payload(SourceDebugExtensionAttribute& a, AttributePayload& in) {
  const Bytes all = QV_TRY(in.r.read_bytes(in.r.remaining()));
  a.debug_extension.assign(all.begin(), all.end());
  return {};
}
Result<void> read_payload(SyntheticAttribute&, AttributePayload&) {
  return {};
}
Result<void> read_payload(DeprecatedAttribute&, AttributePayload&) {
  return {};
}
Result<void> read_payload(StackMapTableAttribute& a, AttributePayload& in) {
  a.entries = QV_TRY(
      read_list<StackMapFrameInfo>(in.r, 1, [&] { return read_frame(in.r, in.error_offset); }));
  return {};
}
Result<void> read_payload(ExceptionsAttribute& a, AttributePayload& in) {
  a.exception_index_table = QV_TRY(read_index_list<ClassIndex>(in.r));
  return {};
}
Result<void> read_payload(InnerClassesAttribute& a, AttributePayload& in) {
  a.classes = QV_TRY(read_u2_table<InnerClassInfo, 4>(in.r, [](const auto& f) {
    return InnerClassInfo{ClassIndex(f[0]), ClassIndex(f[1]), Utf8Index(f[2]),
                          NestedClassAccessFlag(f[3])};
  }));
  return {};
}
Result<void> read_payload(EnclosingMethodAttribute& a, AttributePayload& in) {
  a.class_index = ClassIndex(QV_TRY(in.r.read_u2()));
  a.method_index = NameAndTypeIndex(QV_TRY(in.r.read_u2()));
  return {};
}
// Everything of Code before its nested attributes, kept out of the nested path's frames.
[[gnu::noinline]] Result<void> read_code_body(ByteReader& r, CodeAttribute& a) {
  a.max_stack = QV_TRY(r.read_u2());
  a.max_locals = QV_TRY(r.read_u2());
  a.code_length = QV_TRY(r.read_u4());
  if (a.code_length > kMaxCodeLength) return code_too_long(r.position(), a.code_length);
  const Bytes code_array = QV_TRY(r.read_bytes(a.code_length));
  a.code = QV_TRY(parse_instructions(code_array));
  a.exception_table = QV_TRY(read_exception_table(r));
  return {};
}
[[gnu::noinline]] bool read_code_body(AttributePayload& in, CodeAttribute& a) {
  return in.done(read_code_body(in.r, a));
}
bool read_payload(CodeAttribute& a, AttributePayload& in) {
  return read_code_body(in, a) && in.nested(a.attributes);
}
Result<void> read_payload(LineNumberTableAttribute& a, AttributePayload& in) {
  a.line_number_table = QV_TRY(read_u2_table<LineNumberInfo, 2>(
      in.r, [](const auto& f) { return LineNumberInfo{f[0], f[1]}; }));
  return {};
}
Result<void> read_payload(LocalVariableTableAttribute& a, AttributePayload& in) {
  a.local_variable_table = QV_TRY(read_u2_table<LocalVariableInfo, 5>(in.r, [](const auto& f) {
    return LocalVariableInfo{f[0], f[1], Utf8Index(f[2]), Utf8Index(f[3]), f[4]};
  }));
  return {};
}
Result<void> read_payload(LocalVariableTypeTableAttribute& a, AttributePayload& in) {
  a.local_variable_type_table =
      QV_TRY(read_u2_table<LocalVariableTypeInfo, 5>(in.r, [](const auto& f) {
        return LocalVariableTypeInfo{f[0], f[1], Utf8Index(f[2]), Utf8Index(f[3]), f[4]};
      }));
  return {};
}
Result<void> read_payload(MethodParametersAttribute& a, AttributePayload& in) {
  const std::uint8_t count = QV_TRY(in.r.read_u1());
  a.parameters = QV_TRY(read_u2_records<MethodParameterInfo, 2>(in.r, count, [](const auto& f) {
    return MethodParameterInfo{Utf8Index(f[0]), MethodParameterAccessFlag(f[1])};
  }));
  return {};
}
Result<void> read_payload(NestHostAttribute& a, AttributePayload& in) {
  a.host_class_index = ClassIndex(QV_TRY(in.r.read_u2()));
  return {};
}
Result<void> read_payload(NestMembersAttribute& a, AttributePayload& in) {
  a.classes = QV_TRY(read_index_list<ClassIndex>(in.r));
  return {};
}

// The visible and the invisible attribute of each annotation kind share their layout.
template <class Record>
  requires std::is_same_v<Record, RuntimeVisibleAnnotationsAttribute> ||
           std::is_same_v<Record, RuntimeInvisibleAnnotationsAttribute>
Result<void> read_payload(Record& a, AttributePayload& in) {
  a.annotations = QV_TRY(read_list<AnnotationInfo>(
      in.r, 4, [&] { return read_annotation_info(in.r, in.error_offset, in.depth); }));
  return {};
}
template <class Record>
  requires std::is_same_v<Record, RuntimeVisibleParameterAnnotationsAttribute> ||
           std::is_same_v<Record, RuntimeInvisibleParameterAnnotationsAttribute>
Result<void> read_payload(Record& a, AttributePayload& in) {
  const std::uint8_t count = QV_TRY(in.r.read_u1());
  a.parameter_annotations = QV_TRY(read_items<ParameterAnnotationInfo>(in.r, count, 2, [&] {
    return read_parameter_annotation_info(in.r, in.error_offset, in.depth);
  }));
  return {};
}
template <class Record>
  requires std::is_same_v<Record, RuntimeVisibleTypeAnnotationsAttribute> ||
           std::is_same_v<Record, RuntimeInvisibleTypeAnnotationsAttribute>
Result<void> read_payload(Record& a, AttributePayload& in) {
  a.annotations = QV_TRY(read_list<TypeAnnotationInfo>(
      in.r, 6, [&] { return read_type_annotation_info(in.r, in.error_offset, in.depth); }));
  return {};
}
Result<void> read_payload(AnnotationDefaultAttribute& a, AttributePayload& in) {
  a.default_value = QV_TRY(read_element_value_info(in.r, in.error_offset, in.depth));
  return {};
}
Result<void> read_payload(BootstrapMethodsAttribute& a, AttributePayload& in) {
  a.bootstrap_methods =
      QV_TRY(read_list<BootstrapMethodInfo>(in.r, 4, [&] { return read_bootstrap_method(in.r); }));
  return {};
}
Result<void> read_payload(ModuleAttribute& a, AttributePayload& in) {
  a.module = QV_TRY(read_module(in.r));
  return {};
}
Result<void> read_payload(ModulePackagesAttribute& a, AttributePayload& in) {
  a.package_index = QV_TRY(read_index_list<PackageIndex>(in.r));
  return {};
}
Result<void> read_payload(ModuleMainClassAttribute& a, AttributePayload& in) {
  a.main_class_index = ClassIndex(QV_TRY(in.r.read_u2()));
  return {};
}
bool read_payload(RecordAttribute& a, AttributePayload& in) {
  std::uint16_t count = 0;
  if (!in.u2(count)) return false;
  in.r.reserve_for(a.components, count, 6);
  for (std::size_t i = 0; i < count; ++i) {
    RecordComponentInfo& c = a.components.emplace_back();
    std::uint16_t name = 0, descriptor = 0;
    if (!in.u2(name) || !in.u2(descriptor)) return false;
    c.name_index = Utf8Index(name);
    c.descriptor_index = Utf8Index(descriptor);
    if (!in.nested(c.attributes)) return false;
  }
  return true;
}
Result<void> read_payload(PermittedSubclassesAttribute& a, AttributePayload& in) {
  a.classes = QV_TRY(read_index_list<ClassIndex>(in.r));
  return {};
}
// Any other attribute is kept whole under its name.
Result<void> read_payload(UnknownAttribute& a, AttributePayload& in) {
  a.name = in.name;
  const Bytes all = QV_TRY(in.r.read_bytes(in.r.remaining()));
  a.info.assign(all.begin(), all.end());
  return {};
}

// The read function of each record by variant index: it makes `out` that record, with the
// name index and length read for it, and reads its payload into it in place.
using ReadPayload = bool (*)(AttributeInfo&, Utf8Index, std::uint32_t, AttributePayload&);

template <class Record>
bool read_into(AttributeInfo& out, Utf8Index name_index, std::uint32_t length,
               AttributePayload& in) {
  Record& record = out.emplace<Record>();
  record.attribute_name_index = name_index;
  record.attribute_length = length;
  if constexpr (std::is_same_v<decltype(read_payload(record, in)), bool>) {
    return read_payload(record, in);
  } else {
    return in.done(read_payload(record, in));
  }
}

constexpr auto kReadPayload = []<std::size_t... I>(std::index_sequence<I...>) {
  return std::array<ReadPayload, sizeof...(I)>{
      &read_into<std::variant_alternative_t<I, AttributeInfoVariant>>...};
}(std::make_index_sequence<std::variant_size_v<AttributeInfoVariant>>{});

}  // namespace

bool ClassReader::fail(EngineError error) {
  error_ = std::move(error);
  return false;
}

bool ClassReader::fail_short(const ByteReader& r, std::size_t needed) {
  return fail(r.short_read(needed).error());
}

bool ClassReader::fail_too_deep(std::size_t error_offset) {
  return fail(invalid_attribute(error_offset, fmt::format("attribute nesting exceeds {} levels",
                                                          kMaxNestingDepth))
                  .error());
}

bool ClassReader::fail_left_over(std::size_t error_offset, std::size_t depth) {
  return fail(
      invalid_attribute(error_offset, std::string(depth == 0 ? kIncomplete : kNestedIncomplete))
          .error());
}

bool ClassReader::attribute_name(std::uint16_t name_index, std::size_t slot_error_offset,
                                 AttributeName& out) {
  KnownName& known = known_names_[name_index % known_names_.size()];
  if (known.name_index == name_index && name_index != 0) {
    out = AttributeName{known.variant, {}};
    return true;
  }
  const cp::Utf8* utf8 = nullptr;
  if (name_index < pool_.size() && pool_[name_index]) {
    utf8 = std::get_if<cp::Utf8>(&*pool_[name_index]);
  }
  if (utf8 == nullptr) {
    return fail(
        fail_numeric(EngineErrorKind::InvalidConstantPoolSlot, slot_error_offset, name_index)
            .error());
  }
  const SmallBytes& bytes = utf8->str_bytes;
  const std::string_view stored(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  // Bytes that match a known name are plain ASCII, which is its own modified UTF-8 encoding.
  if (const std::size_t variant = attribute_variant(stored); variant != kUnknownAttributeIndex) {
    known = KnownName{name_index, static_cast<std::uint8_t>(variant)};
    out = AttributeName{variant, {}};
    return true;
  }
  // Any other name is decoded once per name index, and the text of an unknown one is shared
  // by every attribute under it.
  if (decoded_names_.empty()) decoded_names_.resize(pool_.size());
  DecodedName& slot = decoded_names_[name_index];
  if (!slot.decoded) {
    if (is_plain_ascii(bytes)) {
      slot.text = SharedText(stored);
    } else {
      Result<std::string> text = decode_modified_utf8(bytes);
      if (!text) return fail(std::move(text).error());
      // A decoded name may still be a known one, spelt with other byte forms.
      slot.variant = static_cast<std::uint8_t>(attribute_variant(*text));
      if (slot.variant == kUnknownAttributeIndex) slot.text = SharedText(std::move(*text));
    }
    slot.decoded = true;
  }
  out = AttributeName{slot.variant, slot.text};
  return true;
}

Result<void> ClassReader::read_attribute(AttributeInfo& out) {
  const std::uint16_t name_index = QV_TRY(in_.read_u2());
  const std::uint32_t length = QV_TRY(in_.read_u4());
  const Bytes payload = QV_TRY(in_.read_bytes(length));
  const std::size_t end = in_.position();
  AttributeName name;
  if (!attribute_name(name_index, end, name) ||
      !parse_attribute_payload(name_index, length, name, payload, end, 0, out)) {
    return std::unexpected(std::move(error_));
  }
  return {};
}

// Inlined into read_nested_attributes, its only caller, so that a nesting level costs one
// frame of the class reader.
[[gnu::always_inline]] inline bool ClassReader::read_attribute_from_payload(ByteReader& payload,
                                                                            std::size_t depth,
                                                                            AttributeInfo& out) {
  std::uint16_t name_index = 0;
  std::uint32_t length = 0;
  Bytes nested;
  if (!payload.try_read_u2(name_index)) return fail_short(payload, 2);
  if (!payload.try_read_u4(length)) return fail_short(payload, 4);
  if (!payload.try_read_bytes(length, nested)) return fail_short(payload, length);
  // A bad name slot is reported at the class reader's position: the end of the top-level
  // attribute that holds this one.
  AttributeName name;
  if (!attribute_name(name_index, in_.position(), name)) return false;
  return parse_attribute_payload(name_index, length, name, nested, payload.position(), depth, out);
}

[[gnu::always_inline]] inline bool ClassReader::parse_attribute_payload(
    std::uint16_t name_index, std::uint32_t attribute_length, AttributeName& name, Bytes payload,
    std::size_t error_offset, std::size_t depth, AttributeInfo& out) {
  if (depth > kMaxNestingDepth) return fail_too_deep(error_offset);
  ByteReader r(payload);
  AttributePayload in{*this, r, error_offset, depth, name.text};
  if (!kReadPayload[name.variant](out, Utf8Index(name_index), attribute_length, in)) return false;
  if (r.remaining() != 0) return fail_left_over(error_offset, depth);
  return true;
}

namespace {
// Out of line, so that the vector's growth adds nothing to the frames of the nested path.
[[gnu::noinline]] void reserve_attributes(const ByteReader& r, std::vector<AttributeInfo>& out,
                                          std::size_t count) {
  r.reserve_for(out, count, 6);
}
[[gnu::noinline]] AttributeInfo& append_attribute(std::vector<AttributeInfo>& out) {
  return out.emplace_back();
}
}  // namespace

bool ClassReader::read_nested_attributes(ByteReader& r, std::size_t depth,
                                         std::vector<AttributeInfo>& out) {
  std::uint16_t count = 0;
  if (!r.try_read_u2(count)) return fail_short(r, 2);
  reserve_attributes(r, out, count);
  for (std::size_t i = 0; i < count; ++i) {
    if (!read_attribute_from_payload(r, depth, append_attribute(out))) return false;
  }
  return true;
}

}  // namespace quorvane::engine
