/*
 * Turns raw attributes into Python objects. Seven kinds go to snapshot classes of this module that
 * share the owner's tree, and every other kind goes to the layer conversion.
 */
#include "python/attributes/wrap_attribute.hpp"

#include <variant>

#include "engine/base/overloaded.hpp"
#include "python/attributes/code.hpp"
#include "python/attributes/convert.hpp"
#include "python/binding/class.hpp"

namespace quorvane::py::attributes {

using binding::Owned;
using binding::Result;

Result<Owned> wrap_attribute(const Owner& owner, const engine::raw::AttributeInfo& attribute) {
  namespace r = engine::raw;
  // Exact-type lambdas win overload resolution over the generic one, so the catch-all never
  // receives the seven kinds that wrap_layer_attribute refuses with SystemError; a kind given a
  // snapshot class here also leaves the layer path.
  return std::visit(
      engine::Overloaded{
          [&owner](const r::ConstantValueAttribute& a) {
            return make_snapshot<PyConstantValueAttr>(owner, a);
          },
          [&owner](const r::SignatureAttribute& a) {
            return make_snapshot<PySignatureAttr>(owner, a);
          },
          [&owner](const r::SourceFileAttribute& a) {
            return make_snapshot<PySourceFileAttr>(owner, a);
          },
          [&owner](const r::SourceDebugExtensionAttribute& a) {
            return make_snapshot<PySourceDebugExtensionAttr>(owner, a);
          },
          [&owner](const r::ExceptionsAttribute& a) {
            return make_snapshot<PyExceptionsAttr>(owner, a);
          },
          [&owner](const r::CodeAttribute& a) { return make_snapshot<PyCodeAttr>(owner, a); },
          [&owner](const r::UnknownAttribute& a) {
            return make_snapshot<PyUnimplementedAttr>(owner, a);
          },
          [&attribute](const auto&) { return wrap_layer_attribute(attribute); },
      },
      static_cast<const r::AttributeInfoVariant&>(attribute));
}

Result<Owned> attributes_to_list(const Owner& owner,
                                 std::span<const engine::raw::AttributeInfo> attributes) {
  // Every element is wrapped with the same owner, so all the wrapped attributes keep one tree
  // alive.
  return binding::to_list(attributes, [&owner](const engine::raw::AttributeInfo& a) {
    return wrap_attribute(owner, a);
  });
}

}  // namespace quorvane::py::attributes
