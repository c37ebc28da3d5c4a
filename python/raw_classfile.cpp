// ClassReader, ClassFile and ClassWriter: parsing bytes or a file into a shared, immutable raw
// record, viewing it, and writing it back.
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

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

// OSError (the class itself, one argument) "{system text} (os error {n})".
binding::Error os_error(int number) {
  char buffer[256];
  const char* text = strerror_r(number, buffer, sizeof buffer);  // the GNU variant
  return binding::Error::of(PyExc_OSError, fmt::format("{} (os error {})", text, number));
}

// Closes the descriptor when it goes.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

Result<engine::ByteVector> read_whole_file(const std::string& path) {
  if (path.find('\0') != std::string::npos) {
    return binding::fail(
        binding::Error::of(PyExc_OSError, "file name contained an unexpected NUL byte"));
  }
  FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) return binding::fail(os_error(errno));
  // Sized from the file's size (plus one byte to see the end at once), grown if it grows.
  struct stat status{};
  std::size_t size = 8192;
  if (::fstat(file.get(), &status) == 0 && status.st_size > 0) {
    size = static_cast<std::size_t>(status.st_size) + 1;
  }
  engine::ByteVector data(size);
  std::size_t filled = 0;
  for (;;) {
    if (filled == data.size()) data.resize(data.size() * 2);
    ssize_t got = ::read(file.get(), data.data() + filled, data.size() - filled);
    if (got < 0) {
      if (errno == EINTR) continue;
      return binding::fail(os_error(errno));
    }
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
  }
  data.resize(filled);
  return data;
}

// ---------------------------------------------------------------------------------------------
// ClassReader.

// Runs the engine's class reader over the whole buffer.
Result<PyClassReader> parse(engine::Bytes data) {
  engine::Result<raw::ClassFile> parsed = engine::ClassReader(data).read_class();
  if (!parsed) return binding::fail(engine_error_to_py(std::move(parsed).error()));
  return PyClassReader{std::make_shared<const raw::ClassFile>(std::move(*parsed))};
}

Result<PyClassReader> new_reader(const Arguments& args) {
  binding::BytesView bytes = QV_PY_TRY(args.get<binding::BytesView>(0));
  return parse(bytes.data);
}

Result<Owned> reader_from_bytes(const Arguments& args) {
  PyClassReader reader = QV_PY_TRY(new_reader(args));
  return binding::make_instance(std::move(reader));
}

Result<Owned> reader_from_file(const Arguments& args) {
  binding::FsPath path = QV_PY_TRY(args.get<binding::FsPath>(0));
  engine::ByteVector data = QV_PY_TRY(read_whole_file(path.encoded));
  PyClassReader reader = QV_PY_TRY(parse(data));
  return binding::make_instance(std::move(reader));
}

Result<Owned> reader_class_info(const PyClassReader& self) {
  return PyClassFile::into_pyobject(self.record);
}

// ---------------------------------------------------------------------------------------------
// ClassFile and ClassWriter.

Result<Owned> write(const raw::ClassFile& record) {
  engine::Result<engine::ByteVector> bytes = engine::write_class(record);
  if (!bytes) return binding::fail(engine_error_to_py(std::move(bytes).error()));
  return binding::to_bytes(*bytes);
}

Result<Owned> class_access_flags(const PyClassFile& self) {
  return python_enum(kConstantsModule, "ClassAccessFlag", self.record->access_flags);
}

Result<Owned> class_constant_pool(const PyClassFile& self) {
  return constant_pool_to_list(self.record->constant_pool);
}

Result<Owned> class_interfaces(const PyClassFile& self) {
  return binding::to_list(self.record->interfaces,
                 [](std::uint16_t index) { return binding::to_python(index); });
}

Result<Owned> class_fields(const PyClassFile& self) {
  return binding::to_list(self.record->fields, [](const raw::FieldInfo& field) {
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
  return write(*self.record);
}

Result<Owned> writer_write(const Arguments& args) {
  PyClassFile* classfile = QV_PY_TRY(args.get<PyClassFile*>(0));
  return write(*classfile->record);
}

}  // namespace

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

Result<Owned> PyClassFile::into_pyobject(SharedClassFile record) {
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
  c.static_method<"write(classfile)", &writer_write>();
}

}  // namespace quorvane::py
