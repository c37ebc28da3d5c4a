/*
 * Creates the module's exception class once per process and maps engine, analysis and archive
 * errors onto Python exceptions. An engine error keeps only its text; the class and the exception
 * are made at raise time, through a callback that gives the class or restores the creation failure
 * as the raised exception.
 */
#include "python/common/errors.hpp"

#include <variant>

#include "python/binding/once.hpp"

namespace quorvane::py {

namespace {

binding::Result<binding::Owned> create_malformed_class_exception() {
  PyObject* created = PyErr_NewExceptionWithDoc("quorvane.MalformedClassException", nullptr,
                                                PyExc_Exception, nullptr);
  if (created != nullptr) return binding::Owned::steal(created);
  // The pending refusal is fetched before system_error builds another exception; SetCause steals
  // the released cause, and if either conversion is empty the SystemError goes out without a
  // cause.
  binding::Owned cause = binding::Error::fetch().into_exception();
  binding::Owned error =
      binding::system_error("Failed to initialize new exception type.").into_exception();
  if (error && cause) PyException_SetCause(error.get(), cause.release());  // steals the cause
  return binding::fail(binding::Error::from_exception(std::move(error)));
}

// For a deferred error: the class, or null with the failure raised.
PyObject* malformed_class_exception_or_null() {
  binding::Result<PyObject*> type = malformed_class_exception();
  if (type) return *type;
  std::move(type).error().restore();
  return nullptr;
}

}  // namespace

binding::Result<PyObject*> malformed_class_exception() {
  static binding::ProcessObject type;
  return type.get(create_malformed_class_exception);
}

std::string bounded_message_detail(std::string text) {
  if (text.size() <= kMaxMessageDetail) return text;
  std::size_t cut = kMaxMessageDetail;
  // Back up over UTF-8 continuation bytes to the start of the character being cut.
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  text.resize(cut);
  text += "\u2026";
  return text;
}

binding::Error engine_error_to_py(engine::EngineError error) {
  return binding::Error::deferred(malformed_class_exception_or_null, error.text());
}

binding::Error analysis_error_to_py(engine::analysis::AnalysisError error) {
  return binding::runtime_error(error.text());
}

binding::Error archive_error_to_py(engine::archive::ArchiveError error) {
  namespace ea = engine::archive;
  if (auto* engine_error = std::get_if<engine::EngineError>(&error.value)) {
    return engine_error_to_py(std::move(*engine_error));
  }
  const bool os_error = std::holds_alternative<ea::ArchiveError::Io>(error.value) ||
                        std::holds_alternative<ea::ZipError>(error.value);
  return binding::Error::of(os_error ? PyExc_OSError : PyExc_ValueError, error.text());
}

}  // namespace quorvane::py
