// _convert_probe: a test-only extension that converts hand-built record trees, which the reader
// would never produce (deeper than its nesting bound). Built with the tests, never installed.
#include <cstdint>
#include <string>
#include <utility>

#include "engine/raw/attributes.hpp"
#include "python/attributes/convert.hpp"
#include "python/attributes/convert_annotations.hpp"
#include "python/binding/module.hpp"
#include "tests/probes/probe_module.hpp"

namespace quorvane::py::probe {

using binding::Arguments;
using binding::Owned;
using binding::Result;
namespace raw = engine::raw;

// An element value `depth` levels deep: arrays of one element, or annotations whose one pair
// holds the next level, around an int constant.
Result<Owned> nested_value(const Arguments& args) {
  const std::string kind = QV_PY_TRY(args.get<std::string>(0));
  const std::uint32_t depth = QV_PY_TRY(args.get<std::uint32_t>(1));
  raw::ElementValueInfo value{
      raw::ElementValueInfo::Const{raw::ElementValueTag::Int, engine::CpIndex(1)}};
  for (std::uint32_t level = 0; level < depth; ++level) {
    if (kind == "array") {
      raw::ElementValueInfo::Array array;
      array.values.push_back(std::move(value));
      value = raw::ElementValueInfo{std::move(array)};
    } else {
      raw::AnnotationInfo annotation{engine::Utf8Index(2), {}};
      annotation.element_value_pairs.push_back({engine::Utf8Index(3), std::move(value)});
      value = raw::ElementValueInfo{raw::ElementValueInfo::Annotation{std::move(annotation)}};
    }
  }
  return attributes::wrap_element_value_info(value);
}

// A Record attribute whose one component carries a chain of `depth` Code attributes, each
// nested in the one before.
Result<Owned> nested_record(const Arguments& args) {
  const std::uint32_t depth = QV_PY_TRY(args.get<std::uint32_t>(0));
  raw::AttributeInfo nested{raw::SyntheticAttribute{engine::Utf8Index(5), 0}};
  for (std::uint32_t level = 0; level < depth; ++level) {
    raw::CodeAttribute code;
    code.attribute_name_index = engine::Utf8Index(4);
    code.attributes.push_back(std::move(nested));
    nested = raw::AttributeInfo{std::move(code)};
  }
  raw::RecordComponentInfo component{engine::Utf8Index(6), engine::Utf8Index(7), {}};
  component.attributes.push_back(std::move(nested));
  raw::RecordAttribute record{engine::Utf8Index(8), 0, {}};
  record.components.push_back(std::move(component));
  return attributes::wrap_layer_attribute(raw::AttributeInfo{std::move(record)});
}

Result<void> fill(PyObject* module) {
  using binding::add_function;
  QV_PY_TRY((add_function<"nested_value(kind, depth)", &nested_value>(module)));
  QV_PY_TRY((add_function<"nested_record(depth)", &nested_record>(module)));
  return {};
}

}  // namespace quorvane::py::probe

QV_PROBE_MODULE(_convert_probe, quorvane::py::probe::fill)
