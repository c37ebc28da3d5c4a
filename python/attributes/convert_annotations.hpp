// Annotations, element values and type annotations as objects of quorvane.classfile.attributes,
// made as the attribute conversion makes them (convert.hpp).
#pragma once

#include <cstddef>
#include <vector>

#include "engine/raw/annotations.hpp"
#include "engine/raw/attributes.hpp"
#include "python/binding/error.hpp"
#include "python/binding/owned.hpp"

namespace quorvane::py::attributes {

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

}  // namespace quorvane::py::attributes
