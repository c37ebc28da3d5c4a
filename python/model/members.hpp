// FieldModel, MethodModel and CodeModel (their types are in handles.hpp): handles on one field
// or method of a class model (attached, from the class's list views) or objects owning one in a
// private cell (detached, from their constructors), and a handle on a method's code, made by
// MethodModel.code.
#pragma once

#include <cstdint>

namespace quorvane::py::model {

// The flags the JVM defines for fields and methods; setters and constructors store only these.
inline constexpr std::uint16_t kFieldFlagMask = 0x50DF;
inline constexpr std::uint16_t kMethodFlagMask = 0x1DFF;

}  // namespace quorvane::py::model
