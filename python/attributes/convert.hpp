// Conversion of raw attributes into the Python objects the raw class-file API hands out.
//
// Objects of quorvane.classfile.attributes are made fresh at every call: the layer's module is
// imported anew for every object, children are made before their parent in list order, and
// the first failure ends the whole conversion with that Python exception, unchanged, nothing
// partial being returned. All of these must be called with the interpreter lock held.
#pragma once

#include <cstddef>
#include <vector>

#include "engine/raw/annotations.hpp"
#include "engine/raw/attributes.hpp"
#include "python/binding/error.hpp"
#include "python/binding/owned.hpp"

namespace quorvane::py::attributes {

// The twenty-four kinds that become objects of quorvane.classfile.attributes (class
// "<name>Attr"). The seven kinds with classes of this module (wrap_attribute) give
// SystemError: they are not layer objects.
binding::Result<binding::Owned> wrap_layer_attribute(const engine::raw::AttributeInfo& attribute);

// --- record components ---

// A layer RecordComponentInfo with its nested attributes converted by
// wrap_record_component_attribute.
binding::Result<binding::Owned> wrap_record_component_info(
    const engine::raw::RecordComponentInfo& component);

// An attribute nested in a record component: Signature, Synthetic, Deprecated, the four
// annotation kinds and unknown attributes become layer objects (SignatureAttr and
// UnimplementedAttr too, unlike at the top level). Any other kind is refused with OSError
// "Unsupported nested record attribute for native bridge: {debug text of the attribute}", or
// with ValueError "attribute nesting exceeds 64 levels" when that attribute nests deeper than
// the reader accepts.
binding::Result<binding::Owned> wrap_record_component_attribute(
    const engine::raw::AttributeInfo& attribute);

}  // namespace quorvane::py::attributes
