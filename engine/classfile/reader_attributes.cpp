// The attribute reader: attribute names and the envelope of every attribute, nested or not. The
// payloads are read through the codec table (attribute_codec.cpp).
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

#include "engine/base/limits.hpp"
#include "engine/base/modified_utf8.hpp"
#include "engine/classfile/attribute_codec.hpp"
#include "engine/classfile/reader.hpp"

namespace quorvane::engine::classfile {

namespace {

using namespace raw;

constexpr std::string_view kIncomplete = "attribute parser did not consume the full payload";
constexpr std::string_view kNestedIncomplete =
    "nested attribute parser did not consume the full payload";

// ---- attribute names ----

// The known names bucketed by length: at most three share a length. Dispatch then costs one
// indexed load and a memcmp or two, with no allocation.
constexpr std::size_t kLongestName = [] {
  std::size_t longest = 0;
  for (std::size_t v = 0; v < kUnknownAttributeIndex; ++v) {
    longest = std::max(longest, kAttributeKinds[v].name.size());
  }
  return longest;
}();
constexpr std::uint8_t kNoVariant = 0xFF;
constexpr auto kNamesByLength = [] {
  std::array<std::array<std::uint8_t, 3>, kLongestName + 1> buckets{};
  for (auto& bucket : buckets) bucket.fill(kNoVariant);
  for (std::size_t v = 0; v < kUnknownAttributeIndex; ++v) {
    auto& bucket = buckets[kAttributeKinds[v].name.size()];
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
    if (std::memcmp(kAttributeKinds[v].name.data(), name.data(), name.size()) == 0) return v;
  }
  return kUnknownAttributeIndex;
}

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
  if (name_index >= pool_.size() || !pool_[name_index].holds<cp::Utf8>()) {
    return fail(
        fail_numeric(EngineErrorKind::InvalidConstantPoolSlot, slot_error_offset, name_index)
            .error());
  }
  const raw::StoredSlot& utf8 = pool_[name_index];
  const std::span<const std::uint8_t> bytes(source_->data() + utf8.word, utf8.size);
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
  if (!kAttributeCodecs[name.variant].read(out, Utf8Index(name_index), attribute_length, in)) {
    return false;
  }
  if (r.remaining() != 0) return fail_left_over(error_offset, depth);
  return true;
}

namespace {
// Out of line, so that the vector's growth adds nothing to the frames of the nested path.
[[gnu::noinline]] void reserve_attributes(const ByteReader& r, List<AttributeInfo>& out,
                                          std::size_t count) {
  r.reserve_for(out, count, 6);
}
[[gnu::noinline]] AttributeInfo& append_attribute(List<AttributeInfo>& out) {
  return out.emplace_back();
}
}  // namespace

bool ClassReader::read_nested_attributes(ByteReader& r, std::size_t depth,
                                         List<AttributeInfo>& out) {
  std::uint16_t count = 0;
  if (!r.try_read_u2(count)) return fail_short(r, 2);
  reserve_attributes(r, out, count);
  for (std::size_t i = 0; i < count; ++i) {
    if (!read_attribute_from_payload(r, depth, append_attribute(out))) return false;
  }
  return true;
}

}  // namespace quorvane::engine::classfile
