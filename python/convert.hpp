// Conversion of raw attributes into the Python objects the raw class-file API hands out.
#pragma once

#include "engine/raw/attributes.hpp"
#include "python/binding/error.hpp"
#include "python/binding/owned.hpp"

namespace quorvane::py {

// Any attribute: the seven kinds with classes of this module (ConstantValue, Signature,
// SourceFile, SourceDebugExtension, Exceptions, Code, unknown attributes) become objects of
// those classes; every other kind goes through wrap_layer_attribute.
binding::Result<binding::Owned> wrap_attribute(const engine::raw::AttributeInfo& attribute);

// The twenty-four kinds that become objects of quorvane.classfile.attributes.
binding::Result<binding::Owned> wrap_layer_attribute(const engine::raw::AttributeInfo& attribute);

}  // namespace quorvane::py
