/*
 * Exposes the raw reader and writer to Python. ClassReader's constructor and its from_bytes class
 * method parse bytes. from_file reads the whole file first, then parses it. Each reader holds the
 * parsed tree through a shared pointer to a const ClassFile, and class_info hands that same
 * pointer to each new ClassFile object. ClassWriter.write and ClassFile.to_bytes both go through
 * class_getters::to_bytes, so the two always give the same bytes or the same error.
 */
#include "python/raw/classfile.hpp"

#include <fmt/format.h>

#include <memory>
#include <string>
#include <utility>

#include "engine/base/files.hpp"
#include "engine/classfile/reader.hpp"
#include "engine/classfile/writer.hpp"
#include "python/binding/arguments.hpp"
#include "python/binding/class.hpp"
#include "python/binding/extract.hpp"
#include "python/common/bridge.hpp"
#include "python/common/errors.hpp"

namespace quorvane::py::raw {

using binding::Arguments;
using binding::ClassBuilder;
using binding::Owned;
using binding::Result;

namespace {

// ---------------------------------------------------------------------------------------------
// Reading a whole file.

// The file's bytes; OSError "{system text} (os error {n})" when the system refuses. A signal
// during a blocking read runs its Python handler, and what that raises ends the read.
Result<engine::ByteVector> read_whole_file(const std::string& path) {
  bool handler_raised = false;
  // The callback runs when a blocking read is interrupted; returning false stops the read as soon
  // as a Python signal handler has raised.
  auto data = engine::platform::read_file(path, [&handler_raised] {
    handler_raised = PyErr_CheckSignals() < 0;
    return !handler_raised;
  });
  if (data) return std::move(*data);
  // The handler's exception is already pending in Python, so it is fetched and passed on unchanged
  // rather than replaced by an OSError.
  if (handler_raised) return binding::fail(binding::Error::fetch());
  // Any other failure becomes an OSError carrying the platform error's message.
  return binding::fail(binding::Error::of(PyExc_OSError, std::move(data).error().message));
}

// ---------------------------------------------------------------------------------------------
// ClassReader.

// The reader of a class read, or what the read met as a Python exception.
Result<PyClassReader> parse(engine::Result<engine::raw::ClassFile> parsed) {
  if (!parsed) return binding::fail(engine_error_to_py(std::move(parsed).error()));
  // The parsed tree is moved into a shared const object so that every ClassFile, member and pool
  // object made from this reader can share it without copying.
  return PyClassReader{std::make_shared<const engine::raw::ClassFile>(std::move(*parsed))};
}

Result<PyClassReader> new_reader(const Arguments& args) {
  binding::BytesView bytes = QV_PY_TRY(args.get<binding::BytesView>(0));
  return parse(engine::classfile::ClassReader(bytes.data).read_class());
}

Result<Owned> reader_from_bytes(const Arguments& args) {
  PyClassReader reader = QV_PY_TRY(new_reader(args));
  return binding::make_instance(std::move(reader));
}

Result<Owned> reader_from_file(const Arguments& args) {
  binding::FsPath path = QV_PY_TRY(args.get<binding::FsPath>(0));
  // The path is taken in its encoded form, so str, bytes and path-like arguments all reach the
  // platform read the same way.
  engine::ByteVector data = QV_PY_TRY(read_whole_file(path.encoded));
  // The tree keeps the file's bytes as they are, uncopied.
  PyClassReader reader = QV_PY_TRY(parse(
      engine::classfile::read_class(std::make_shared<const engine::ByteVector>(std::move(data)))));
  return binding::make_instance(std::move(reader));
}

Result<Owned> reader_class_info(const PyClassReader& self) {
  // Each access makes a new ClassFile object that shares the reader's tree as its owner, so the
  // tree lives as long as any object made from it.
  return make_snapshot<PyClassFile>(self.record, *self.record);
}

// ---------------------------------------------------------------------------------------------
// ClassFile and ClassWriter.

Result<Owned> writer_write(const Arguments& args) {
  PyClassFile* classfile = QV_PY_TRY(args.get<PyClassFile*>(0));
  // Writes the record the given ClassFile object shares; a malformed record surfaces here as a
  // Python exception, not as partial bytes.
  return class_getters::to_bytes(*classfile->record);
}

}  // namespace

Result<Owned> class_getters::to_bytes(const engine::raw::ClassFile& record) {
  engine::Result<engine::ByteVector> bytes = engine::classfile::write_class(record);
  // Engine write errors are translated into their Python exception before returning.
  if (!bytes) return binding::fail(engine_error_to_py(std::move(bytes).error()));
  return binding::to_bytes(*bytes);
}

std::string class_getters::repr(const engine::raw::ClassFile& record) {
  // For example, a record with major 52, minor 0, three methods and one field gives
  // "ClassFile(major_version=52, minor_version=0, methods=3, fields=1)".
  return fmt::format("ClassFile(major_version={}, minor_version={}, methods={}, fields={})",
                     record.major_version, record.minor_version, record.methods.size(),
                     record.fields.size());
}

void PyClassReader::define(ClassBuilder<PyClassReader>& c) {
  c.constructor<"ClassReader(bytes_or_bytearray)", &new_reader>()
      .class_method<"from_bytes($cls, bytes_or_bytearray)", &reader_from_bytes>()
      .class_method<"from_file($cls, path)", &reader_from_file>()
      .getter<"class_info", &reader_class_info>()
      .repr<[](const PyClassReader& s) {
        return fmt::format("ClassReader(major_version={}, minor_version={})",
                           s.record->major_version, s.record->minor_version);
      }>();
}

void PyClassWriter::define(ClassBuilder<PyClassWriter>& c) {
  c.static_method<"write(classfile)", &writer_write>();
}

}  // namespace quorvane::py::raw
