/*
 * Parses the options of a lowering call and lowers the class model held in a shared cell, either
 * to a ClassFile record or to class-file bytes. lower_options reads the resolver, then debug_info,
 * then frame_mode. Each per-model step holds read access on the cell only for the engine call.
 * lower_batch parses the options once, then lowers each list item in order with one of those
 * steps, collecting the results into a new list.
 */
#include "python/model/lowering.hpp"

#include <fmt/format.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/base/debug.hpp"
#include "engine/base/quote.hpp"
#include "python/binding/class.hpp"
#include "python/binding/extract.hpp"
#include "python/binding/module.hpp"
#include "python/binding/sequence.hpp"
#include "python/binding/to_python.hpp"
#include "python/common/errors.hpp"
#include "python/model/class_model.hpp"
#include "python/model/handles.hpp"
#include "python/model/resolver.hpp"
#include "python/raw/classfile.hpp"

namespace quorvane::py::model {

using binding::Arguments;
using binding::Owned;
using binding::Result;

namespace {

binding::Error frame_mode_type_error() {
  return binding::type_error("frame_mode must be a quorvane.archive.FrameComputationMode");
}

}  // namespace

Result<em::FrameComputationMode> parse_frame_computation_mode(PyObject* value) {
  // A null pointer (the argument was not given) and None both mean Preserve, so omitting
  // frame_mode and passing None behave the same.
  if (value == nullptr || value == Py_None) return em::FrameComputationMode::Preserve;
  // Reading `value` may run Python code: only a missing attribute means "not a frame mode",
  // anything else it raises is passed on.
  Owned mode = QV_PY_TRY(binding::optional_attribute(value, "value"));
  // An empty result means the attribute is absent. That case and a non-str `value` both give the
  // same TypeError.
  if (!mode || !PyUnicode_Check(mode.get())) return binding::fail(frame_mode_type_error());
  // A lone surrogate has no UTF-8 form; kept as its own sequence, it is quoted as \u{d800}.
  Owned encoded = QV_PY_TRY(
      binding::owned_or_error(PyUnicode_AsEncodedString(mode.get(), "utf-8", "surrogatepass")));
  char* data = nullptr;
  Py_ssize_t size = 0;
  // If the bytes cannot be viewed, that error is passed on. Otherwise `data` points into
  // `encoded`, which stays alive until this function returns.
  QV_PY_TRY(binding::status_or_error(PyBytes_AsStringAndSize(encoded.get(), &data, &size)));
  std::string_view text(data, static_cast<std::size_t>(size));
  // The comparison is exact and case-sensitive: "Preserve" or " preserve" falls through to the
  // ValueError.
  if (text == "preserve") return em::FrameComputationMode::Preserve;
  if (text == "recompute") return em::FrameComputationMode::Recompute;
  return binding::fail(binding::value_error(fmt::format(
      "invalid frame mode: {}, expected \"preserve\" or \"recompute\"", engine::quoted(text))));
}

// Only the exact texts are accepted. Any other text, including an empty one, gives the ValueError.
Result<em::DebugInfoPolicy> parse_debug_info_policy(std::string_view text) {
  if (text == "preserve") return em::DebugInfoPolicy::Preserve;
  if (text == "strip") return em::DebugInfoPolicy::Strip;
  return binding::fail(binding::value_error(fmt::format(
      "invalid debug info policy: {}, expected \"preserve\" or \"strip\"", engine::quoted(text))));
}

Result<LowerOptions> lower_options(const Arguments& args, std::size_t first) {
  LowerOptions options;
  // The three options sit at consecutive positions from `first`. lower_batch passes 1 because
  // position 0 holds the model list.
  const std::size_t frame_mode = first, resolver = first + 1, debug_info = first + 2;
  // When the resolver is omitted or None, options.resolver stays null, and the engine lowers
  // without one.
  if (args.given(resolver) && args[resolver] != Py_None) {
    // The stored pointer refers into the Python resolver object. It stays valid only while the
    // caller's arguments keep that object alive.
    PyMappingClassResolver* held = QV_PY_TRY(args.get<PyMappingClassResolver*>(resolver));
    options.resolver = &held->resolver;
  }
  std::string debug_text = "preserve";
  // debug_info is read and parsed before frame_mode. With both options bad, the debug_info error
  // is the one reported.
  if (args.given(debug_info)) debug_text = QV_PY_TRY(args.get<std::string>(debug_info));
  options.debug_info = QV_PY_TRY(parse_debug_info_policy(debug_text));
  options.frame_mode = QV_PY_TRY(parse_frame_computation_mode(args[frame_mode]));
  return options;
}

Result<engine::raw::ClassFile> lower_class_model(SharedClassModel& cell,
                                                 const LowerOptions& options) {
  // Read access is held for the whole engine call. Engine errors become MalformedClassException
  // through from_engine.
  Live<false> live = QV_PY_TRY(read_live(cell));
  return from_engine(live.model->to_classfile_with_options(options.debug_info, options.frame_mode,
                                                           options.resolver));
}

Result<Owned> lower_class_model_bytes(SharedClassModel& cell, const LowerOptions& options) {
  engine::ByteVector bytes;
  {
    Live<false> live = QV_PY_TRY(read_live(cell));
    bytes = QV_PY_TRY(from_engine(engine::lower::lower_class_bytes(
        *live.model, options.debug_info, options.frame_mode, options.resolver)));
  }
  return binding::to_bytes(bytes);
}

Result<Owned> classfile_object(engine::raw::ClassFile record) {
  raw::PyClassFile object;
  // The record is moved into a const shared object. The Python ClassFile can share it but cannot
  // change it.
  object.record = std::make_shared<const engine::raw::ClassFile>(std::move(record));
  return binding::make_instance(std::move(object));
}

namespace {

// The batch rule: `models` a list, the options read and parsed once (also for an empty list),
// then each item, in order, lowered as its own method would; the first failure ends the call.
template <bool ToBytes>
Result<Owned> lower_batch(const Arguments& args) {
  // `models` must be a list or a list subclass. A tuple is refused with an argument error naming
  // `models`.
  PyObject* models = QV_PY_TRY(args.get<PyObject*>(0));
  if (!PyList_Check(models)) {
    return binding::fail(
        binding::argument_error("models", binding::not_instance_error(models, "list")));
  }
  LowerOptions options = QV_PY_TRY(lower_options(args, 1));
  // Taken after the options, whose parsing may run Python code that changes the list.
  std::vector<Owned> items = QV_PY_TRY(binding::sequence_items(models));
  Owned results = QV_PY_TRY(binding::owned_or_error(PyList_New(0)));
  for (const Owned& item : items) {
    // Each item must be a ClassModel. A bad item ends the call, and the results already lowered
    // are discarded with it.
    PyClassModel* model = QV_PY_TRY(binding::instance_of<PyClassModel>(item.get()));
    QV_PY_TRY(check_model_argument(*model));
    Owned lowered;
    // The choice is made at compile time: one instantiation writes bytes, the other wraps each
    // record in a new ClassFile object.
    if constexpr (ToBytes) {
      lowered = QV_PY_TRY(lower_class_model_bytes(*model->cell, options));
    } else {
      engine::raw::ClassFile record = QV_PY_TRY(lower_class_model(*model->cell, options));
      lowered = QV_PY_TRY(classfile_object(std::move(record)));
    }
    QV_PY_TRY(binding::status_or_error(PyList_Append(results.get(), lowered.get())));
  }
  return results;
}

}  // namespace

// The bytes function is added only if adding native_lower_classmodels succeeded.
Result<void> add_lowering_functions(PyObject* module) {
  QV_PY_TRY((binding::add_function<"native_lower_classmodels(models, frame_mode=None, "
                                   "resolver=None, debug_info=\"preserve\")",
                                   &lower_batch<false>>(module)));
  return binding::add_function<
      "native_lower_classmodels_to_bytes(models, frame_mode=None, "
      "resolver=None, debug_info=\"preserve\")",
      &lower_batch<true>>(module);
}

}  // namespace quorvane::py::model
