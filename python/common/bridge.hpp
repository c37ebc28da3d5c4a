// Objects of the package's pure-Python layer: enum members and attribute records. The layer's
// modules are imported anew for every object, so nothing of it is kept between calls.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string_view>
#include <utility>

#include "python/binding/error.hpp"
#include "python/binding/owned.hpp"

namespace quorvane::py {

inline constexpr const char* kClassfileModule = "quorvane.classfile";
inline constexpr const char* kConstantsModule = "quorvane.classfile.constants";
inline constexpr const char* kAttributesModule = "quorvane.classfile.attributes";

// `module_name.class_name(value)`; the call's result is returned unchecked.
binding::Result<binding::Owned> python_enum(const char* module_name, const char* class_name,
                                            std::uint64_t value);

// `quorvane.classfile.attributes.<class_name>(*args)`.
binding::Result<binding::Owned> make_layer_object(const char* class_name,
                                                  std::initializer_list<PyObject*> args);

// `quorvane.classfile.attributes.<class_name>(**kwargs)`, keywords in the given order.
binding::Result<binding::Owned> make_layer_object_kw(
    const char* class_name, std::initializer_list<std::pair<const char*, PyObject*>> kwargs);

// `module_name.class_name.member_name`.
binding::Result<binding::Owned> layer_member(const char* module_name, const char* class_name,
                                             const char* member_name);

}  // namespace quorvane::py
