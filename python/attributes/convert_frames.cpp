/*
 * Converts stack-map frames and verification types into objects of quorvane.classfile.attributes.
 * std::visit sends a frame to one overload per frame kind. That overload first converts the
 * verification types it holds, then calls the frame's layer class. A verification type takes its
 * class name from a table indexed by its tag.
 */
#include "python/attributes/convert_frames.hpp"

#include <array>
#include <variant>

#include "python/attributes/convert.hpp"
#include "python/attributes/convert_support.hpp"

namespace quorvane::py::attributes {

using binding::Owned;
using binding::Result;
using convert::layer_object;
namespace raw = engine::raw;
namespace frame = engine::raw::frame;

namespace {

// Layer classes of the verification types, by tag.
constexpr std::array<const char*, 9> kVerificationTypeClasses = {
    "TopVariableInfo",
    "IntegerVariableInfo",
    "FloatVariableInfo",
    "DoubleVariableInfo",
    "LongVariableInfo",
    "NullVariableInfo",
    "UninitializedThisVariableInfo",
    "ObjectVariableInfo",
    "UninitializedVariableInfo",
};
// The table is indexed by tag() in wrap_verification_type_info, so its order must follow the tag
// numbering; this assertion checks only that there is one name per variant alternative.
static_assert(kVerificationTypeClasses.size() ==
              std::variant_size_v<raw::VerificationTypeInfoVariant>);

Result<Owned> type_list(const std::vector<raw::VerificationTypeInfo>& types) {
  return binding::to_list(types,
                          [](const auto& type) { return wrap_verification_type_info(type); });
}

Result<Owned> frame_object(const frame::Same& f) {
  return layer_object("SameFrameInfo", f.frame_type);
}
Result<Owned> frame_object(const frame::SameLocals1StackItem& f) {
  Owned stack = QV_PY_TRY(wrap_verification_type_info(f.stack));
  return layer_object("SameLocals1StackItemFrameInfo", f.frame_type, std::move(stack));
}
Result<Owned> frame_object(const frame::SameLocals1StackItemExtended& f) {
  Owned stack = QV_PY_TRY(wrap_verification_type_info(f.stack));
  return layer_object("SameLocals1StackItemFrameExtendedInfo", f.frame_type, f.offset_delta,
                      std::move(stack));
}
Result<Owned> frame_object(const frame::Chop& f) {
  return layer_object("ChopFrameInfo", f.frame_type, f.offset_delta);
}
Result<Owned> frame_object(const frame::SameExtended& f) {
  return layer_object("SameFrameExtendedInfo", f.frame_type, f.offset_delta);
}
Result<Owned> frame_object(const frame::Append& f) {
  Owned locals = QV_PY_TRY(type_list(f.locals));
  return layer_object("AppendFrameInfo", f.frame_type, f.offset_delta, std::move(locals));
}
Result<Owned> frame_object(const frame::Full& f) {
  Owned locals = QV_PY_TRY(type_list(f.locals));
  Owned stack = QV_PY_TRY(type_list(f.stack));
  // Full frames pass each list's size as its count, so the counts given to the layer always agree
  // with the lists.
  return layer_object("FullFrameInfo", f.frame_type, f.offset_delta, f.locals.size(),
                      std::move(locals), f.stack.size(), std::move(stack));
}

}  // namespace

Result<Owned> wrap_verification_type_info(const raw::VerificationTypeInfo& type) {
  // The VerificationType member is made before any other argument, so a failing enum lookup ends
  // the conversion before the class is called.
  Owned tag = QV_PY_TRY(python_enum(kConstantsModule, "VerificationType", type.tag()));
  const char* class_name = kVerificationTypeClasses[type.tag()];
  // Only Object and Uninitialized carry a payload (a pool index or a bytecode offset); every other
  // tag passes the enum member alone.
  if (const auto* object = std::get_if<raw::vtype::Object>(&type)) {
    return layer_object(class_name, std::move(tag), object->cpool_index);
  }
  if (const auto* uninitialized = std::get_if<raw::vtype::Uninitialized>(&type)) {
    return layer_object(class_name, std::move(tag), uninitialized->offset);
  }
  return layer_object(class_name, std::move(tag));
}

Result<Owned> wrap_stack_map_frame_info(const raw::StackMapFrameInfo& frame) {
  // The cast exposes the variant base of the frame record so that std::visit can dispatch on it.
  return std::visit([](const auto& f) { return frame_object(f); },
                    static_cast<const raw::StackMapFrameInfoVariant&>(frame));
}

}  // namespace quorvane::py::attributes
