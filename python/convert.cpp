/*
 * Attribute kinds routed here are not converted: each fails with NotImplementedError naming the
 * attribute, so no object is built.
 */
#include <fmt/format.h>

#include "python/convert.hpp"

namespace quorvane::py {

binding::Result<binding::Owned> wrap_layer_attribute(const engine::raw::AttributeInfo& attribute) {
  return binding::fail(binding::Error::of(
      PyExc_NotImplementedError,
      fmt::format("conversion of {} attributes is not implemented yet", attribute.name())));
}

}  // namespace quorvane::py
