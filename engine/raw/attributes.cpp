/*
 * Computes a stack-map frame's offset delta from its variant and an attribute's name from its
 * stored text or its row in kAttributeKinds.
 */
#include "engine/raw/attributes.hpp"

#include "engine/raw/attribute_kinds.hpp"

namespace quorvane::engine::raw {

std::uint16_t StackMapFrameInfo::offset_delta() const {
  if (const auto* f = std::get_if<frame::Same>(this)) return f->frame_type;
  if (const auto* f = std::get_if<frame::SameLocals1StackItem>(this)) {
    // The delta lives in frame_type here: frame_type 70 gives 70 - 64 = 6.
    return static_cast<std::uint16_t>(f->frame_type - frame::SameLocals1StackItem::kTypes.first);
  }
  return std::visit(
      [](const auto& f) -> std::uint16_t {
        if constexpr (requires { f.offset_delta; }) {
          return f.offset_delta;
        } else {
          return 0;  // handled above
        }
      },
      *this);
}

std::string_view AttributeInfo::name() const {
  // Unknown is the only variant whose name varies; every other variant's name is its kind row's
  // name.
  if (const auto* u = std::get_if<UnknownAttribute>(this)) return u->name;
  return attribute_kind(*this).name;
}

}  // namespace quorvane::engine::raw
