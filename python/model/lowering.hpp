// Lowering from Python: the option parsers shared by every caller that lowers (the ClassModel
// methods, the batch functions, the archive functions), the per-model steps, and the two
// batch functions of the module.
#pragma once

#include <optional>
#include <string_view>

#include "engine/analysis/hierarchy.hpp"
#include "engine/lower/lower.hpp"
#include "engine/raw/info.hpp"
#include "python/binding/arguments.hpp"
#include "python/binding/error.hpp"
#include "python/binding/owned.hpp"
#include "python/model/cell.hpp"

namespace quorvane::py::model {

// None (or nothing) is preserve; otherwise the object's `value` must be "preserve" or
// "recompute": TypeError "frame_mode must be a quorvane.archive.FrameComputationMode" when the
// object has no `value` (AttributeError) or it is not a str, ValueError "invalid frame mode:
// {value:?}, expected \"preserve\" or \"recompute\"" for another text, a lone surrogate in
// it included. Any other exception raised while reading `value` passes unchanged.
binding::Result<em::FrameComputationMode> parse_frame_computation_mode(PyObject* value);

// "preserve" or "strip", else ValueError "invalid debug info policy: {value:?}, expected
// \"preserve\" or \"strip\"".
binding::Result<em::DebugInfoPolicy> parse_debug_info_policy(std::string_view text);

// The three options of one lowering call.
struct LowerOptions {
  em::FrameComputationMode frame_mode = em::FrameComputationMode::Preserve;
  em::DebugInfoPolicy debug_info = em::DebugInfoPolicy::Preserve;
  // Borrowed from the Python resolver object, which the caller's arguments keep alive.
  const engine::analysis::ClassResolver* resolver = nullptr;
};

// Reads `frame_mode`, `resolver` and `debug_info` at positions `first`, `first + 1` and
// `first + 2` of `args`: the resolver's class, the debug text's type, then debug_info parsed
// before frame_mode.
binding::Result<LowerOptions> lower_options(const binding::Arguments& args, std::size_t first);

// The model in `cell` lowered (read access, live check); engine errors as
// MalformedClassException. The model and the counters are left as they were.
binding::Result<engine::raw::ClassFile> lower_class_model(SharedClassModel& cell,
                                                          const LowerOptions& options);
// The same, written out to class-file bytes.
binding::Result<binding::Owned> lower_class_model_bytes(SharedClassModel& cell,
                                                        const LowerOptions& options);

// A new Python ClassFile holding `record`.
binding::Result<binding::Owned> classfile_object(engine::raw::ClassFile record);

// Adds native_lower_classmodels and native_lower_classmodels_to_bytes, in that order.
binding::Result<void> add_lowering_functions(PyObject* module);

}  // namespace quorvane::py::model
