// ClassReader, ClassFile and ClassWriter: parsing bytes or a file into a shared, immutable raw
// record, viewing it, and writing it back.
#include <fmt/format.h>

#include <memory>
#include <string>
#include <utility>

#include "engine/platform/files.hpp"
#include "engine/reader.hpp"
#include "engine/writer.hpp"
#include "python/binding/arguments.hpp"
#include "python/binding/class.hpp"
#include "python/binding/extract.hpp"
#include "python/bridge.hpp"
#include "python/errors.hpp"
#include "python/raw_api.hpp"

namespace quorvane::py {

namespace raw = engine::raw;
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
  // The callback passed to read_file runs the Python signal handlers; it returns false, ending the
  // read, once a handler has raised.
  bool handler_raised = false;
  auto data = engine::platform::read_file(path, [&handler_raised] {
    handler_raised = PyErr_CheckSignals() < 0;
    return !handler_raised;
  });
  if (data) return std::move(*data);
  // This check must come before the OSError case: a raised handler has already set the Python
  // exception, which fetch takes over instead of making a new one.
  if (handler_raised) return binding::fail(binding::Error::fetch());
  // Any other failure becomes an OSError carrying the message the engine made.
  return binding::fail(binding::Error::of(PyExc_OSError, std::move(data).error().message));
}

// ---------------------------------------------------------------------------------------------
// ClassReader.

// Runs the engine's class reader over the whole buffer.
Result<PyClassReader> parse(engine::Bytes data) {
  // The reader runs over the whole buffer; an engine error is turned into the matching Python
  // exception.
  engine::Result<raw::ClassFile> parsed = engine::ClassReader(data).read_class();
  if (!parsed) return binding::fail(engine_error_to_py(std::move(parsed).error()));
  // The parsed record is made const and shared, so a reader and every ClassFile view from it read
  // one record without copying it.
  return PyClassReader{std::make_shared<const raw::ClassFile>(std::move(*parsed))};
}

Result<PyClassReader> new_reader(const Arguments& args) {
  // Both bytes and bytearray are taken as a byte view; any other type fails here, before parsing.
  binding::BytesView bytes = QV_PY_TRY(args.get<binding::BytesView>(0));
  return parse(bytes.data);
}

Result<Owned> reader_from_bytes(const Arguments& args) {
  // from_bytes reuses the constructor's argument handling and then wraps the reader as a new
  // Python instance.
  PyClassReader reader = QV_PY_TRY(new_reader(args));
  return binding::make_instance(std::move(reader));
}

Result<Owned> reader_from_file(const Arguments& args) {
  binding::FsPath path = QV_PY_TRY(args.get<binding::FsPath>(0));
  // Each step returns its error at once, so a read failure never reaches the parser.
  engine::ByteVector data = QV_PY_TRY(read_whole_file(path.encoded));
  PyClassReader reader = QV_PY_TRY(parse(data));
  return binding::make_instance(std::move(reader));
}

Result<Owned> reader_class_info(const PyClassReader& self) {
  // Each access makes a new ClassFile object, but all of them share the reader's record.
  return PyClassFile::into_pyobject(self.record);
}

// ---------------------------------------------------------------------------------------------
// ClassFile and ClassWriter.

Result<Owned> write(const raw::ClassFile& record) {
  // Serialisation is shared by ClassFile.to_bytes and ClassWriter.write; an engine error becomes
  // the matching Python exception.
  engine::Result<engine::ByteVector> bytes = engine::write_class(record);
  if (!bytes) return binding::fail(engine_error_to_py(std::move(bytes).error()));
  return binding::to_bytes(*bytes);
}

Result<Owned> class_access_flags(const PyClassFile& self) {
  // The raw flags become the ClassAccessFlag enum of the constants module.
  return python_enum(kConstantsModule, "ClassAccessFlag", self.record->access_flags);
}

Result<Owned> class_constant_pool(const PyClassFile& self) {
  // Empty pool slots become None in the list; see constant_pool_to_list.
  return constant_pool_to_list(self.record->constant_pool);
}

Result<Owned> class_interfaces(const PyClassFile& self) {
  // The interfaces come back as plain integers, not as entry objects.
  return binding::to_list(self.record->interfaces,
                 [](std::uint16_t index) { return binding::to_python(index); });
}

Result<Owned> class_fields(const PyClassFile& self) {
  return binding::to_list(self.record->fields, [](const raw::FieldInfo& field) {
    // Each field becomes a new FieldInfo object on every access to the getter.
    return binding::make_instance(PyFieldInfo{field});
  });
}

Result<Owned> class_methods(const PyClassFile& self) {
  return binding::to_list(self.record->methods, [](const raw::MethodInfo& method) {
    return binding::make_instance(PyMethodInfo{method});
  });
}

Result<Owned> class_attributes(const PyClassFile& self) {
  return attributes_to_list(self.record->attributes);
}

Result<Owned> class_to_bytes(const PyClassFile& self) {
  // The record is serialised anew on every call, so the result always reflects the shared record.
  return write(*self.record);
}

Result<Owned> writer_write(const Arguments& args) {
  // The argument must be a ClassFile instance; any other object fails before anything is written.
  PyClassFile* classfile = QV_PY_TRY(args.get<PyClassFile*>(0));
  return write(*classfile->record);
}

}  // namespace

void PyClassReader::define(ClassBuilder<PyClassReader>& c) {
  // The constructor and from_bytes take the same argument; from_file reads a path first.
  c.constructor<"ClassReader(bytes_or_bytearray)", &new_reader>()
      .class_method<"from_bytes($cls, bytes_or_bytearray)", &reader_from_bytes>()
      .class_method<"from_file($cls, path)", &reader_from_file>()
      .getter<"class_info", &reader_class_info>()
      .repr<[](const PyClassReader& s) {
        return fmt::format("ClassReader(major_version={}, minor_version={})",
                           s.record->major_version, s.record->minor_version);
      }>();
}

Result<Owned> PyClassFile::into_pyobject(SharedClassFile record) {
  // The shared pointer is moved into the new object, so the view keeps the record alive on its
  // own.
  return binding::make_instance(PyClassFile{std::move(record)});
}

void PyClassFile::define(ClassBuilder<PyClassFile>& c) {
  c.getter<"magic", [](const PyClassFile& s) { return s.record->magic; }>()
      .getter<"minor_version", [](const PyClassFile& s) { return s.record->minor_version; }>()
      .getter<"major_version", [](const PyClassFile& s) { return s.record->major_version; }>()
      .getter<"constant_pool_count",
              [](const PyClassFile& s) { return s.record->constant_pool.size(); }>()
      .getter<"constant_pool", &class_constant_pool>()
      .getter<"access_flags", &class_access_flags>()
      .getter<"this_class", [](const PyClassFile& s) { return s.record->this_class; }>()
      .getter<"super_class", [](const PyClassFile& s) { return s.record->super_class; }>()
      .getter<"interfaces_count",
              [](const PyClassFile& s) { return s.record->interfaces.size(); }>()
      .getter<"interface_count", [](const PyClassFile& s) { return s.record->interfaces.size(); }>()
      .getter<"interfaces", &class_interfaces>()
      .getter<"fields_count", [](const PyClassFile& s) { return s.record->fields.size(); }>()
      .getter<"field_count", [](const PyClassFile& s) { return s.record->fields.size(); }>()
      .getter<"fields", &class_fields>()
      .getter<"methods_count", [](const PyClassFile& s) { return s.record->methods.size(); }>()
      .getter<"method_count", [](const PyClassFile& s) { return s.record->methods.size(); }>()
      .getter<"methods", &class_methods>()
      .getter<"attributes_count",
              [](const PyClassFile& s) { return s.record->attributes.size(); }>()
      .getter<"attribute_count", [](const PyClassFile& s) { return s.record->attributes.size(); }>()
      .getter<"attributes", &class_attributes>()
      .method<"to_bytes($self)", &class_to_bytes>()
      .repr<[](const PyClassFile& s) {
        return fmt::format("ClassFile(major_version={}, minor_version={}, methods={}, fields={})",
                           s.record->major_version, s.record->minor_version,
                           s.record->methods.size(), s.record->fields.size());
      }>();
}

void PyClassWriter::define(ClassBuilder<PyClassWriter>& c) {
  // ClassWriter has no state: write serialises the given ClassFile's record.
  c.static_method<"write(classfile)", &writer_write>();
}

}  // namespace quorvane::py
