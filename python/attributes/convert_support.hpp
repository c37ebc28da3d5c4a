// What the conversion units share: calling a layer class with arguments made from plain
// engine values, and lists of converted children.
#pragma once

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "engine/base/indexes.hpp"
#include "python/binding/error.hpp"
#include "python/binding/owned.hpp"
#include "python/binding/to_python.hpp"
#include "python/common/bridge.hpp"

namespace quorvane::py::attributes::convert {

// One positional argument of a layer call: an object already made, an unsigned field as an
// int, a pool index as the int of its value.
inline binding::Result<binding::Owned> argument(binding::Owned object) {
  return object;
}
template <std::unsigned_integral Int>
binding::Result<binding::Owned> argument(Int value) {
  return binding::to_python(value);
}
template <class Tag>
binding::Result<binding::Owned> argument(engine::PoolIndex<Tag> index) {
  return binding::to_python(index.get());
}

namespace detail {
template <std::size_t... Is>
binding::Result<binding::Owned> call_layer(const char* class_name,
                                           const std::array<binding::Owned, sizeof...(Is)>& args,
                                           std::index_sequence<Is...>) {
  return make_layer_object(class_name, {args[Is].get()...});
}
}  // namespace detail

// `quorvane.classfile.attributes.<class_name>(*args)`. Objects among `args` must already be
// made: every child exists before its parent's module is imported.
template <class... Args>
binding::Result<binding::Owned> layer_object(const char* class_name, Args&&... args) {
  std::array<binding::Owned, sizeof...(Args)> made;
  std::size_t next = 0;
  binding::Result<void> status;
  [[maybe_unused]] auto add = [&](auto&& arg) {
    if (!status) return;
    auto object = argument(std::forward<decltype(arg)>(arg));
    if (object) {
      made[next++] = std::move(*object);
    } else {
      status = binding::fail(std::move(object).error());
    }
  };
  (add(std::forward<Args>(args)), ...);
  QV_PY_TRY(std::move(status));
  return detail::call_layer(class_name, made, std::index_sequence_for<Args...>{});
}

// A list of the ints of pool indexes or unsigned fields.
template <class Range>
binding::Result<binding::Owned> int_list(const Range& values) {
  return binding::to_list(values, [](const auto& value) { return argument(value); });
}

// `module_name.class_name(value)` for a flag set: every bit, named or not.
template <class Flags>
binding::Result<binding::Owned> flags_member(const char* class_name, Flags flags) {
  return python_enum(kConstantsModule, class_name, flags.bits());
}

}  // namespace quorvane::py::attributes::convert
