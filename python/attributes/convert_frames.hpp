// Stack-map frames and verification types as objects of quorvane.classfile.attributes, made as
// the attribute conversion makes them (convert.hpp).
#pragma once

#include <cstddef>
#include <vector>

#include "engine/raw/annotations.hpp"
#include "engine/raw/attributes.hpp"
#include "python/binding/error.hpp"
#include "python/binding/owned.hpp"

namespace quorvane::py::attributes {

binding::Result<binding::Owned> wrap_stack_map_frame_info(
    const engine::raw::StackMapFrameInfo& frame);
binding::Result<binding::Owned> wrap_verification_type_info(
    const engine::raw::VerificationTypeInfo& type);

}  // namespace quorvane::py::attributes
