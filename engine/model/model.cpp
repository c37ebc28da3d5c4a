/*
 * Out-of-line parts of the model: the text forms of the option and state enums, the marker-name
 * lookup, the offsets of a lifted code list, and building a method and giving it a prebuilt body.
 * item_offsets walks the lifted list against the instructions decoded again from the kept code
 * array.
 */
#include "engine/model/model.hpp"

#include <algorithm>
#include <array>

#include "engine/classfile/reader.hpp"

namespace quorvane::engine::model {

std::string_view text_of(FrameComputationMode mode) {
  return mode == FrameComputationMode::Recompute ? "recompute" : "preserve";
}

std::string_view text_of(DebugInfoPolicy policy) {
  return policy == DebugInfoPolicy::Strip ? "strip" : "preserve";
}

std::string_view text_of(DebugInfoState state) {
  return state == DebugInfoState::Stale ? "stale" : "fresh";
}

std::optional<std::string_view> nested_attribute_marker_text(std::uint8_t marker) {
  static constexpr std::array<std::string_view, 5> kTexts = {
      "other", "line_numbers", "local_variables", "local_variable_types", "stack_map_table"};
  if (marker >= kTexts.size()) return std::nullopt;
  return kTexts[marker];
}

std::vector<std::uint32_t> OriginalCodeShape::item_offsets() const {
  // Stored offsets win; with none stored and no kept code, this returns the empty list.
  if (!offsets.empty() || code.empty()) return {offsets.begin(), offsets.end()};
  const auto decoded = classfile::parse_instructions(code.bytes());
  if (!decoded) return {};
  // A label stands where the next instruction starts, or at the end of the code.
  std::vector<std::uint32_t> out;
  out.reserve(instructions.size());
  std::size_t next = 0;
  for (std::size_t i = 0; i < instructions.size(); ++i) {
    // Items are matched to decoded instructions in order, labels taking the next instruction's
    // offset. For example, list [label, insn, insn, label] over decoded offsets 0, 3 and code
    // length 5 gives 0, 0, 3, 5.
    if (next > decoded->size()) return {};
    const std::uint32_t at = next < decoded->size() ? (*decoded)[next].offset() : code.length;
    if (!instructions.view(i).is_label()) ++next;
    out.push_back(at);
  }
  // Any count mismatch between non-label items and decoded instructions gives no offsets rather
  // than wrong ones.
  if (next != decoded->size()) return {};
  return out;
}

MethodModel MethodModel::make(std::uint16_t access_flags, std::string name, std::string descriptor,
                              std::optional<CodeModel> code,
                              std::vector<raw::AttributeInfo> attributes) {
  MethodModel method;
  method.access_flags = access_flags;
  method.name = std::move(name);
  method.descriptor = std::move(descriptor);
  method.attributes = std::move(attributes);
  // Without code the layout stays empty.
  if (code) method.attribute_layout.push_back(kCodeMarker);
  method.code = std::move(code);
  return method;
}

void MethodModel::set_prebuilt_code_bytes(std::vector<std::uint8_t> bytes) {
  code.reset();
  prebuilt_code = std::move(bytes);
  // Any nonzero marker counts as Code, so this appends one only when the layout has none.
  const bool has_code_marker = std::ranges::any_of(
      attribute_layout, [](std::uint8_t marker) { return marker != kAttributeMarker; });
  if (!has_code_marker) attribute_layout.push_back(kCodeMarker);
}

}  // namespace quorvane::engine::model
