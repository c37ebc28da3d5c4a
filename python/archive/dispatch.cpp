#include "python/archive/dispatch.hpp"

#include <string_view>
#include <utility>
#include <variant>

#include "engine/transform/apply_class_transform.hpp"
#include "python/archive/signals.hpp"
#include "python/binding/class.hpp"
#include "python/common/errors.hpp"
#include "python/model/cell.hpp"
#include "python/transforms/callback_bridge.hpp"
#include "python/transforms/pipelines.hpp"
#include "python/transforms/transform_classes.hpp"

namespace quorvane::py::archive {

namespace {

namespace ea = engine::archive;
namespace em = engine::model;
namespace et = engine::transform;
using binding::Owned;
using binding::Result;
using transforms::PyCompiledPipeline;
using transforms::PyPipeline;

constexpr std::string_view kNotATransform =
    "rewrite_archive_with_native_transform() expected a callable, ClassTransform, Pipeline, "
    "CompiledPipeline, or bound .apply method";
constexpr std::string_view kReturnedValue =
    "JarFile.rewrite() Python transforms must mutate ClassModel in place and return None";

// Whether the rewrite stopped for a Python error, which then waits in the rewrite's slot;
// a class that fails to lower is a malformed class.
bool is_stopped(const ea::ArchiveError& error) {
  return std::holds_alternative<ea::ArchiveError::Stopped>(error.value);
}

// The first Python error of one rewrite, kept for the call that waits for the rewrite.
class CallbackErrorSlot {
 public:
  void store(binding::Error error) {
    if (!error_) error_ = std::move(error);
  }
  std::optional<binding::Error> take() { return std::exchange(error_, std::nullopt); }
  // Success, or the rewrite stopped with `result`'s error stored.
  et::ApplyResult stop_on_error(Result<void> result) {
    if (result) return {};
    store(std::move(result).error());
    return std::unexpected(et::StopRewrite{});
  }

 private:
  std::optional<binding::Error> error_;
};

// ---- adapters: borrowed objects, held by the dispatch for the whole rewrite ------------------

class ClassTransformArchiveTransform final : public et::ApplyClassTransform {
 public:
  explicit ClassTransformArchiveTransform(const et::ClassTransformSpec& spec) : spec_(spec) {}
  et::ApplyResult apply(em::ClassModel& model) const override { return spec_.apply(model); }

 private:
  const et::ClassTransformSpec& spec_;
};

class CompiledPipelineArchiveTransform final : public et::ApplyClassTransform {
 public:
  explicit CompiledPipelineArchiveTransform(const et::CompiledPipeline& compiled)
      : compiled_(compiled) {}
  et::ApplyResult apply(em::ClassModel& model) const override { return compiled_.apply(model); }

 private:
  const et::CompiledPipeline& compiled_;
};

class CallbackCompiledPipelineArchiveTransform final : public et::ApplyClassTransform {
 public:
  CallbackCompiledPipelineArchiveTransform(const PyCompiledPipeline& pipeline,
                                           CallbackErrorSlot& slot)
      : pipeline_(pipeline), slot_(slot) {}

  et::ApplyResult apply(em::ClassModel& model) const override {
    return slot_.stop_on_error(PyCompiledPipeline::apply_to_engine_model(pipeline_, model));
  }

 private:
  const PyCompiledPipeline& pipeline_;
  CallbackErrorSlot& slot_;
};

class PythonCallableArchiveTransform final : public et::ApplyClassTransform {
 public:
  PythonCallableArchiveTransform(PyObject* callable, CallbackErrorSlot& slot)
      : callable_(callable), slot_(slot) {}

  et::ApplyResult apply(em::ClassModel& model) const override {
    return slot_.stop_on_error([&]() -> Result<void> {
      const Owned returned = QV_PY_TRY(transforms::lend_to_callable(model, callable_));
      if (returned.get() != Py_None) {
        return binding::fail(binding::type_error(std::string(kReturnedValue)));
      }
      return {};
    }());
  }

 private:
  PyObject* callable_;
  CallbackErrorSlot& slot_;
};

// ---- running a rewrite ----------------------------------------------------------------------

// `error` with a note naming the archive entry whose class failed, when there is one; the
// exception's own text stays as it is. A note that cannot be added is left out.
binding::Error with_entry_note(binding::Error error, const std::string& entry) {
  if (entry.empty()) return error;
  Owned exception = std::move(error).into_exception();
  const std::string text = "while rewriting the archive entry " + entry;
  const Owned note = Owned::steal(
      PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace"));
  const Owned added =
      exception && note
          ? Owned::steal(PyObject_CallMethod(exception.get(), "add_note", "O", note.get()))
          : Owned();
  if (!added) PyErr_Clear();
  return binding::Error::from_exception(std::move(exception));
}

// What a signal handler raised, or the rewrite's result, its error noted with its entry.
Result<std::string> rewrite_result(const SignalCheck& signals,
                                   ea::ArchiveResult<std::string> written) {
  if (written || signals.handler_raised) return signals.result(std::move(written));
  std::string entry = written.error().entry;
  return binding::fail(with_entry_note(archive_error_to_py(std::move(written).error()), entry));
}

Result<std::string> run_rewrite(ea::JarFile& jar, const std::optional<std::string>& output,
                                const et::ApplyClassTransform* transform,
                                const ea::RewriteOptions& options) {
  SignalCheck signals;
  return rewrite_result(signals, jar.rewrite(output, transform, options, signals.keep_going()));
}

// A rewrite whose transform runs Python code: its first error, stored in `slot`, is raised,
// noted with its entry, when the rewrite stopped for it. A rewrite that replaced its output
// raises nothing.
Result<std::string> run_rewrite_with_callbacks(ea::JarFile& jar,
                                               const std::optional<std::string>& output,
                                               const et::ApplyClassTransform& transform,
                                               CallbackErrorSlot& slot,
                                               const ea::RewriteOptions& options) {
  SignalCheck signals;
  ea::ArchiveResult<std::string> written =
      jar.rewrite(output, &transform, options, signals.keep_going());
  std::optional<binding::Error> raised = slot.take();
  if (raised && !signals.handler_raised && !written && is_stopped(written.error())) {
    return binding::fail(with_entry_note(std::move(*raised), written.error().entry));
  }
  return rewrite_result(signals, std::move(written));
}

Result<std::string> rewrite_with_compiled_pipeline(ea::JarFile& jar,
                                                   const PyCompiledPipeline& pipeline,
                                                   const std::optional<std::string>& output,
                                                   const ea::RewriteOptions& options) {
  QV_PY_TRY(transforms::check_application_size(pipeline.compiled.application_size()));
  if (pipeline.has_python_callbacks) {
    CallbackErrorSlot slot;
    const CallbackCompiledPipelineArchiveTransform transform(pipeline, slot);
    return run_rewrite_with_callbacks(jar, output, transform, slot, options);
  }
  const CompiledPipelineArchiveTransform transform(pipeline.compiled);
  return run_rewrite(jar, output, &transform, options);
}

// Compiled for this rewrite; the pipeline stays held, so its builders refuse to add steps
// until the rewrite ends.
Result<std::string> rewrite_with_pipeline(ea::JarFile& jar, PyPipeline& pipeline,
                                          const std::optional<std::string>& output,
                                          const ea::RewriteOptions& options) {
  const model::Hold<false> hold = QV_PY_TRY(model::Hold<false>::take(pipeline.hold));
  const PyCompiledPipeline compiled{QV_PY_TRY(from_engine(pipeline.steps.compile())),
                                    pipeline.steps.has_custom_actions()};
  return rewrite_with_compiled_pipeline(jar, compiled, output, options);
}

// The value inside `object` when it is an object of T's class (neither pipeline class is bound
// to a thread), else null.
template <class T>
T* value_if(PyObject* object) {
  const Result<PyTypeObject*> type = binding::type_object<T>();
  if (!type || Py_TYPE(object) != *type) return nullptr;
  return &reinterpret_cast<binding::Instance<T>*>(object)->value;
}

// The rewrite through `object` when it is a pipeline or a compiled pipeline, else nothing.
std::optional<Result<std::string>> rewrite_if_pipeline(ea::JarFile& jar, PyObject* object,
                                                       const std::optional<std::string>& output,
                                                       const ea::RewriteOptions& options) {
  if (PyPipeline* pipeline = value_if<PyPipeline>(object)) {
    return rewrite_with_pipeline(jar, *pipeline, output, options);
  }
  if (const PyCompiledPipeline* compiled = value_if<PyCompiledPipeline>(object)) {
    return rewrite_with_compiled_pipeline(jar, *compiled, output, options);
  }
  return std::nullopt;
}

// What a bound method is bound to, or nothing; a failing lookup counts as nothing.
Owned bound_self(PyObject* transform) {
  PyObject* self = PyObject_GetAttrString(transform, "__self__");
  if (self == nullptr) PyErr_Clear();
  return Owned::steal(self);
}

}  // namespace

Result<std::string> rewrite_with_transform(ea::JarFile& jar, PyObject* transform,
                                           const std::optional<std::string>& output,
                                           const ea::RewriteOptions& options) {
  // A pipeline's bound method stands for the pipeline, and is never called.
  if (const Owned self = bound_self(transform)) {
    if (auto done = rewrite_if_pipeline(jar, self.get(), output, options)) return std::move(*done);
  }
  if (auto done = rewrite_if_pipeline(jar, transform, output, options)) return std::move(*done);
  if (const et::ClassTransformSpec* spec = transforms::class_transform_spec(transform)) {
    QV_PY_TRY(transforms::check_application_size(et::application_size(*spec)));
    const ClassTransformArchiveTransform adapter(*spec);
    return run_rewrite(jar, output, &adapter, options);
  }
  if (PyCallable_Check(transform)) {
    CallbackErrorSlot slot;
    const PythonCallableArchiveTransform adapter(transform, slot);
    return run_rewrite_with_callbacks(jar, output, adapter, slot, options);
  }
  return binding::fail(binding::type_error(std::string(kNotATransform)));
}

Result<std::string> rewrite_without_transform(ea::JarFile& jar,
                                              const std::optional<std::string>& output,
                                              const ea::RewriteOptions& options) {
  return run_rewrite(jar, output, nullptr, options);
}

}  // namespace quorvane::py::archive
