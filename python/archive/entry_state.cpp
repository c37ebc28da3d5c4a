/*
 * Converts archive entries between the Python-visible _ArchiveEntryState and the engine's JarInfo
 * record. The constructor reads its positional and keyword arguments through Extractor
 * specializations for byte sequences and six-field date tuples. Each failed argument is rewrapped
 * with that argument's name. Getters turn the stored fields back into Python ints, optionals,
 * bytes and a date tuple. entry_state_of builds a state from a record read from an archive, and
 * jar_info_of builds a record to write from a state; both refuse compression methods other than
 * stored and deflated, and jar_info_of also checks the timestamp and the name before it returns.
 */
#include "python/archive/entry_state.hpp"

#include <fmt/format.h>

#include <optional>
#include <utility>
#include <vector>

#include "engine/archive/read_entries.hpp"
#include "python/binding/arguments.hpp"
#include "python/binding/class.hpp"
#include "python/binding/extract.hpp"
#include "python/binding/sequence.hpp"
#include "python/binding/to_python.hpp"
#include "python/common/errors.hpp"

namespace quorvane::py {

namespace archive {
namespace {
// A byte sequence argument: bytes, bytearray, or any other sequence of ints 0-255 but a str.
struct ByteSequence {
  engine::ByteVector bytes;
};
}  // namespace
}  // namespace archive

namespace binding {

template <>
struct Extractor<archive::ByteSequence> {
  // Bytes and bytearray are read from their buffers directly; anything else is treated as a
  // sequence whose items are converted one by one.
  static Result<archive::ByteSequence> extract(PyObject* object) {
    // Copies the buffer into a new vector, so the result does not depend on the Python object
    // staying alive or unchanged.
    const auto copy = [](const char* data, Py_ssize_t size) {
      const auto* begin = reinterpret_cast<const std::uint8_t*>(data);
      return archive::ByteSequence{engine::ByteVector(begin, begin + size)};
    };
    if (PyBytes_Check(object)) {
      char* data = nullptr;
      Py_ssize_t size = 0;
      // PyBytes_AsStringAndSize reports failure by status, which status_or_error turns into the
      // Python error; data and size are only used after success.
      QV_PY_TRY(status_or_error(PyBytes_AsStringAndSize(object, &data, &size)));
      return copy(data, size);
    }
    if (PyByteArray_Check(object)) {
      return copy(PyByteArray_AsString(object), PyByteArray_Size(object));
    }
    // Every item must convert to a uint8_t, so a sequence such as [1, 2, 300] fails at its third
    // item and no partial vector is returned.
    std::vector<Owned> items = QV_PY_TRY(sequence_items(object));
    archive::ByteSequence out;
    // The item count is known, so the vector is sized once before the per-item pushes.
    out.bytes.reserve(items.size());
    for (const Owned& item : items) {
      out.bytes.push_back(QV_PY_TRY(Extractor<std::uint8_t>::extract(item.get())));
    }
    return out;
  }
};

// A tuple (or subclass) of exactly six ints: a 16-bit year, then five 8-bit fields.
template <>
struct Extractor<archive::DateTime> {
  // Only a tuple or a tuple subclass is accepted; a list of six ints is refused with a
  // not-instance error naming tuple.
  static Result<archive::DateTime> extract(PyObject* object) {
    if (!PyTuple_Check(object)) return fail(not_instance_error(object, "tuple"));
    const Py_ssize_t size = PyTuple_Size(object);
    if (size != 6) {
      return fail(type_error(fmt::format("expected a tuple of 6 items, got {}", size)));
    }
    const auto field = [object](Py_ssize_t i) { return PyTuple_GetItem(object, i); };
    archive::DateTime out;
    out.year = QV_PY_TRY(Extractor<std::uint16_t>::extract(field(0)));
    // Pointers to the five 8-bit fields, in tuple order, let one loop fill them: item 1 goes to
    // month and item 5 to second.
    std::uint8_t* rest[] = {&out.month, &out.day, &out.hour, &out.minute, &out.second};
    for (Py_ssize_t i = 0; i < 5; ++i) {
      *rest[i] = QV_PY_TRY(Extractor<std::uint8_t>::extract(field(i + 1)));
    }
    return out;
  }
};

}  // namespace binding

namespace archive {

namespace {

using binding::Arguments;
using binding::Owned;
using binding::Result;

// Host-system codes above the last that ZIP names are written as unspecified.
constexpr std::uint8_t kFirstUnknownSystem = 20;

// The constructor's argument errors name the argument, an integer out of range too.
template <class T>
Result<T> named(const Arguments& args, std::size_t i, Result<T> value) {
  // Only failures are rewrapped, so that a range error from the extractor also names the argument
  // it came from.
  if (!value)
    return binding::fail(binding::range_argument_error(args.name(i), std::move(value).error()));
  return value;
}

template <class T>
Result<T> get(const Arguments& args, std::size_t i) {
  return named(args, i, args.get<T>(i));
}

template <class T>
Result<std::optional<T>> get_optional(const Arguments& args, std::size_t i) {
  return named(args, i, args.get_optional<T>(i));
}

// An optional keyword argument, None counting as not given.
template <class T>
Result<std::optional<T>> unless_none(const Arguments& args, std::size_t i) {
  // Neither an absent argument nor an explicit None reaches the extractor; both give an empty
  // optional.
  if (!args.given(i) || args[i] == Py_None) return std::optional<T>();
  return get_optional<T>(args, i);
}

// Argument indices follow the order of the constructor signature given in define, filename at 0
// through original_index at 9.
Result<PyArchiveEntryState> construct(const Arguments& args) {
  PyArchiveEntryState state;
  state.filename = QV_PY_TRY(get<std::string>(args, 0));
  state.data = QV_PY_TRY(get<ByteSequence>(args, 1)).bytes;
  state.compression_method = QV_PY_TRY(get<std::uint16_t>(args, 2));
  state.date_time = QV_PY_TRY(get<DateTime>(args, 3));
  // When system is not given, the field keeps its default, kUnspecifiedSystem.
  state.system = QV_PY_TRY(get_optional<std::uint8_t>(args, 4)).value_or(state.system);
  state.unix_mode = QV_PY_TRY(unless_none<std::uint32_t>(args, 5));
  state.is_dir = QV_PY_TRY(get_optional<bool>(args, 6)).value_or(false);
  // When comment is absent or None, the field stays an empty byte vector.
  if (auto comment = QV_PY_TRY(unless_none<ByteSequence>(args, 7))) {
    state.comment = std::move(comment->bytes);
  }
  if (auto extra = QV_PY_TRY(unless_none<ByteSequence>(args, 8))) {
    state.extra_data = std::move(extra->bytes);
  }
  state.original_index = QV_PY_TRY(unless_none<std::uint64_t>(args, 9));
  return state;
}

// Py_BuildValue's "i" code reads int arguments, so each narrow field is widened to int first.
Result<Owned> date_time_tuple(const PyArchiveEntryState& self) {
  const DateTime& t = self.date_time;
  return binding::owned_or_error(Py_BuildValue("(iiiiii)", int{t.year}, int{t.month}, int{t.day},
                                               int{t.hour}, int{t.minute}, int{t.second}));
}

// Field is a pointer to a member of the state, and self.*Field reads that member for the generic
// Python conversion.
template <auto Field>
Result<Owned> field(const PyArchiveEntryState& self) {
  return binding::to_python(self.*Field);
}

// Same as field, but the byte vector is handed to Python as bytes rather than as a sequence of
// ints.
template <auto Field>
Result<Owned> bytes_field(const PyArchiveEntryState& self) {
  return binding::to_bytes(self.*Field);
}

}  // namespace

void PyArchiveEntryState::define(binding::ClassBuilder<PyArchiveEntryState>& c) {
  using S = PyArchiveEntryState;
  c.constructor<
       "_ArchiveEntryState(filename, data, compression_method, date_time, *, "
       "system=255, unix_mode=None, is_dir=False, comment=None, extra_data=None, "
       "original_index=None)",
       &construct>()
      .getter<"filename", &field<&S::filename>>()
      .getter<"data", &bytes_field<&S::data>>()
      .getter<"compression_method", &field<&S::compression_method>>()
      .getter<"date_time", &date_time_tuple>()
      .getter<"system", &field<&S::system>>()
      .getter<"unix_mode", &field<&S::unix_mode>>()
      .getter<"is_dir", &field<&S::is_dir>>()
      .getter<"comment", &bytes_field<&S::comment>>()
      .getter<"extra_data", &bytes_field<&S::extra_data>>()
      .getter<"original_index", &field<&S::original_index>>();
}

// info is taken by value, so its filename, data, comment and extra data can be moved into the
// state instead of copied.
Result<PyArchiveEntryState> entry_state_of(engine::archive::JarInfo info) {
  using engine::archive::CompressionMethod;
  const CompressionMethod method = info.metadata.compression_method;
  if (method != CompressionMethod::Stored && method != CompressionMethod::Deflated) {
    return binding::fail(binding::value_error(
        fmt::format("unsupported ZIP compression method for archive read: Unsupported({})",
                    static_cast<std::uint16_t>(method))));
  }
  PyArchiveEntryState state;
  state.filename = std::move(info.filename);
  state.data = std::move(info.data);
  state.compression_method = static_cast<std::uint16_t>(method);
  state.date_time =
      engine::archive::calendar_time_of({info.metadata.dos_date, info.metadata.dos_time});
  // The host system read from the archive is not carried over; every state built here reports
  // kUnspecifiedSystem.
  state.system = engine::archive::kUnspecifiedSystem;
  state.unix_mode = info.metadata.unix_mode;
  state.is_dir = info.metadata.is_dir;
  state.comment = std::move(info.metadata.comment);
  state.extra_data = std::move(info.metadata.extra_data);
  state.original_index = info.original_index;
  return state;
}

Result<engine::archive::JarInfo> jar_info_of(const PyArchiveEntryState& state) {
  namespace ea = engine::archive;
  ea::JarInfo info;
  ea::JarEntryMetadata& m = info.metadata;
  // The stored code is an arbitrary uint16_t, so it is checked before the cast to
  // CompressionMethod.
  if (state.compression_method != static_cast<std::uint16_t>(ea::CompressionMethod::Stored) &&
      state.compression_method != static_cast<std::uint16_t>(ea::CompressionMethod::Deflated)) {
    return binding::fail(binding::value_error(
        fmt::format("unsupported ZIP compression method for archive entry state: {}",
                    state.compression_method)));
  }
  m.compression_method = static_cast<ea::CompressionMethod>(state.compression_method);
  // An empty result means the calendar time has no DOS encoding, and the entry is refused by its
  // filename.
  const std::optional<ea::DosTimestamp> stamp = ea::dos_timestamp_of(state.date_time);
  if (!stamp) {
    return binding::fail(
        binding::value_error("archive entry timestamp is out of ZIP range: " + state.filename));
  }
  m.dos_date = stamp->date;
  m.dos_time = stamp->time;
  // Codes below kFirstUnknownSystem pass through unchanged; the others are written as
  // kUnspecifiedSystem.
  m.system = state.system < kFirstUnknownSystem ? state.system : ea::kUnspecifiedSystem;
  // Whoever extracts the archive must not be sent outside their directory, and the read-back
  // would refuse such a name only after the whole archive was written.
  QV_PY_TRY(from_engine(ea::normalize_filename(state.filename, state.is_dir)));
  // Copies, not moves: the state is const and stays usable after the call.
  info.filename = state.filename;
  m.unix_mode = state.unix_mode;
  m.is_dir = state.is_dir;
  m.comment = state.comment;
  m.extra_data = state.extra_data;
  info.original_index = state.original_index;
  return info;
}

}  // namespace archive

}  // namespace quorvane::py
