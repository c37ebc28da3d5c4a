// Class lowering: names to pool slots in a fixed order, members and attributes in their
// recorded order, each body through code lowering.
#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "engine/base/descriptors.hpp"
#include "engine/lower/lower.hpp"
#include "engine/model/error.hpp"

namespace quorvane::engine::model {

namespace {

using raw::AttributeInfo;

bool is_source_debug_attribute(const AttributeInfo& attribute) {
  return std::holds_alternative<raw::SourceFileAttribute>(attribute) ||
         std::holds_alternative<raw::SourceDebugExtensionAttribute>(attribute);
}

Result<std::optional<AttributeInfo>> lower_body(const MethodModel& method,
                                                const LowerContext& context,
                                                ConstantPoolBuilder& pool) {
  if (method.prebuilt_code) {
    const std::uint16_t name = QV_TRY(pool.add_utf8("Code"));
    raw::UnknownAttribute code;
    code.attribute_name_index = Utf8Index{name};
    code.attribute_length = static_cast<std::uint32_t>(method.prebuilt_code->size());
    code.name = "Code";
    code.info.assign(method.prebuilt_code->begin(), method.prebuilt_code->end());
    return AttributeInfo{std::move(code)};
  }
  if (method.code) {
    raw::CodeAttribute code = QV_TRY(lower_code_model(*method.code, method, context, pool));
    return AttributeInfo{std::move(code)};
  }
  return std::optional<AttributeInfo>{};
}

// The method's attributes by its layout markers, then the ones no marker placed, then Code.
std::vector<AttributeInfo> order_method_attributes(const MethodModel& method,
                                                   std::optional<AttributeInfo> code) {
  std::vector<AttributeInfo> out;
  out.reserve(method.attributes.size() + 1);
  std::size_t cursor = 0;
  for (const std::uint8_t marker : method.attribute_layout) {
    if (marker != kAttributeMarker) {
      if (code) {
        out.push_back(std::move(*code));
        code.reset();
      }
    } else if (cursor < method.attributes.size()) {
      out.push_back(method.attributes[cursor++]);
    }
  }
  for (; cursor < method.attributes.size(); ++cursor) out.push_back(method.attributes[cursor]);
  if (code) out.push_back(std::move(*code));
  return out;
}

Result<raw::MethodInfo> lower_method(const MethodModel& method, const LowerContext& context,
                                     ConstantPoolBuilder& pool) {
  if (!is_valid_method_descriptor(method.descriptor)) {
    return invalid_model(fmt::format("invalid method descriptor {}", method.descriptor));
  }
  std::optional<AttributeInfo> code = QV_TRY(lower_body(method, context, pool));
  raw::MethodInfo info;
  info.access_flags = method.access_flags;
  info.attributes = order_method_attributes(method, std::move(code));
  info.name_index = QV_TRY(pool.add_utf8(method.name));
  info.descriptor_index = QV_TRY(pool.add_utf8(method.descriptor));
  return info;
}

}  // namespace

Result<raw::ClassFile> ClassModel::to_classfile_with_options(
    DebugInfoPolicy debug_info, FrameComputationMode frame_mode,
    const analysis::ClassResolver* resolver) const {
  const ClassModel& model = *this;
  ConstantPoolBuilder pool = model.constant_pool;
  raw::ClassFile out;
  out.major_version = model.version.first;
  out.minor_version = model.version.second;
  out.access_flags = model.access_flags;
  out.this_class = QV_TRY(pool.add_class(model.name));
  if (model.super_name) out.super_class = QV_TRY(pool.add_class(*model.super_name));
  out.interfaces.reserve(model.interfaces.size());
  for (const std::string& name : model.interfaces) {
    out.interfaces.push_back(QV_TRY(pool.add_class(name)));
  }

  out.fields.reserve(model.fields.size());
  for (const FieldModel& field : model.fields) {
    if (!is_valid_field_descriptor(field.descriptor)) {
      return invalid_model(fmt::format("invalid field descriptor {}", field.descriptor));
    }
    raw::FieldInfo info;
    info.access_flags = field.access_flags;
    info.name_index = QV_TRY(pool.add_utf8(field.name));
    info.descriptor_index = QV_TRY(pool.add_utf8(field.descriptor));
    info.attributes = field.attributes;
    out.fields.push_back(std::move(info));
  }

  std::optional<analysis::ClassFrames> frames;
  if (frame_mode == FrameComputationMode::Recompute) frames.emplace(model.name, resolver);
  const LowerContext context{model.name, model.version.first,        debug_info, frame_mode,
                             resolver,   frames ? &*frames : nullptr};
  out.methods.reserve(model.methods.size());
  for (const MethodModel& method : model.methods) {
    out.methods.push_back(QV_TRY(lower_method(method, context, pool)));
  }

  const bool drop_source =
      debug_info == DebugInfoPolicy::Strip || model.debug_info_state == DebugInfoState::Stale;
  out.attributes.reserve(model.attributes.size());
  for (const AttributeInfo& attribute : model.attributes) {
    if (drop_source && is_source_debug_attribute(attribute)) continue;
    out.attributes.push_back(attribute);
  }
  out.constant_pool = std::move(pool).take_slots();
  return out;
}

}  // namespace quorvane::engine::model
