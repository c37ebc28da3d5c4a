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
// "<name>Attr"). The seven kinds with classes of this module (raw::wrap_attribute) give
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

// --- annotations ---
//
// `depth` is the nesting level of the item handed over, counted as the reader counts it: 0 for
// an item directly in an attribute, one more for each element value below an annotation or an
// array, a nested annotation at the level of its element value. An item deeper than
// kMaxNestingDepth gives ValueError "annotation nesting exceeds 64 levels" before anything of
// it is made, so a hand-built tree cannot exhaust the native stack.

binding::Result<binding::Owned> wrap_annotation_info(const engine::raw::AnnotationInfo& annotation,
                                                     std::size_t depth = 0);
// `depth` is the level of the pair's value.
binding::Result<binding::Owned> wrap_element_value_pair_info(
    const engine::raw::ElementValuePairInfo& pair, std::size_t depth = 1);
binding::Result<binding::Owned> wrap_element_value_info(const engine::raw::ElementValueInfo& value,
                                                        std::size_t depth = 0);
binding::Result<binding::Owned> wrap_type_annotation_info(
    const engine::raw::TypeAnnotationInfo& annotation, std::size_t depth = 0);
// A layer ParameterAnnotationInfo from the annotations of one parameter.
binding::Result<binding::Owned> wrap_parameter_annotation_info(
    const std::vector<engine::raw::AnnotationInfo>& annotations, std::size_t depth = 0);

// --- stack-map frames ---

binding::Result<binding::Owned> wrap_stack_map_frame_info(
    const engine::raw::StackMapFrameInfo& frame);
binding::Result<binding::Owned> wrap_verification_type_info(
    const engine::raw::VerificationTypeInfo& type);

}  // namespace quorvane::py::attributes
