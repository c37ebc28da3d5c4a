// Rewriting an archive through a Python transform: a ClassTransform, a Pipeline or a
// CompiledPipeline (or a bound method of one, which stands for it), or any callable, each
// behind the engine's ApplyClassTransform, with a Python error raised inside the rewrite
// carried out to the caller.
#pragma once

#include <optional>
#include <string>

#include "engine/archive/jar_file.hpp"
#include "python/binding/error.hpp"
#include "python/binding/python.hpp"

namespace quorvane::py::archive {

// Rewrites `jar` to `output` (absent: its own path) with `transform` applied to every class
// entry, and returns the path written. A transform of no accepted kind is refused with
// TypeError before any file is touched. A callable gets each class as a ClassModel lent for
// one call and must return None. The first Python error stops the rewrite at its class and is
// raised as it was, with a note naming the class's entry (as an engine error that a class
// raises gets): the temporary file is removed and the output is untouched. Once the output is
// replaced nothing raises. The transform object
// is held for the whole rewrite; the interpreter lock is held throughout, and the Python code
// runs inside the rewrite, one class at a time.
binding::Result<std::string> rewrite_with_transform(engine::archive::JarFile& jar,
                                                    PyObject* transform,
                                                    const std::optional<std::string>& output,
                                                    const engine::archive::RewriteOptions& options);

// The same without a transform.
binding::Result<std::string> rewrite_without_transform(
    engine::archive::JarFile& jar, const std::optional<std::string>& output,
    const engine::archive::RewriteOptions& options);

}  // namespace quorvane::py::archive
