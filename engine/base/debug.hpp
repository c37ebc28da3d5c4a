// Compact debug text of engine values: records, variants, lists, optionals, numbers, texts.
// A record describes its fields once with QV_DEBUG_RECORD; everything else follows from the types.
#pragma once

#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace quorvane::engine {

void debug_write(std::string& out, bool v);
void debug_write(std::string& out, std::int64_t v);
void debug_write(std::string& out, std::uint64_t v);
// Every integral type but bool widens to the 64-bit writer of its signedness, so two out-of-line
// overloads serve short, int, size_t and char alike; a char therefore prints as a number ('A'
// writes 65), never as a letter.
template <std::integral T>
  requires(!std::same_as<T, bool>)
void debug_write(std::string& out, T v) {
  if constexpr (std::is_signed_v<T>) {
    debug_write(out, static_cast<std::int64_t>(v));
  } else {
    debug_write(out, static_cast<std::uint64_t>(v));
  }
}
// A text: quoted, with the escapes of Rust's string Debug form.
void debug_write(std::string& out, std::string_view v);
inline void debug_write(std::string& out, const std::string& v) {
  debug_write(out, std::string_view(v));
}
void debug_write_float(std::string& out, double v);
// A float is widened to double first and printed as that double, so 0.1f writes
// 0.10000000149011612 rather than 0.1.
inline void debug_write(std::string& out, float v) {
  debug_write_float(out, v);
}
inline void debug_write(std::string& out, double v) {
  debug_write_float(out, v);
}

// Declared ahead of all definitions because argument-dependent lookup for std containers searches
// only namespace std; a vector of optionals finds the optional overload only if it is already
// visible where the vector template is defined.
template <class T, class A>
void debug_write(std::string& out, const std::vector<T, A>& v);
template <class T>
void debug_write(std::string& out, const std::optional<T>& v);
template <class... Ts>
void debug_write(std::string& out, const std::variant<Ts...>& v);

template <class T, class A>
void debug_write(std::string& out, const std::vector<T, A>& v) {
  out += '[';
  // The flag puts ", " before every element but the first: {1, 2} writes "[1, 2]" and an empty
  // vector writes "[]".
  bool first = true;
  for (const auto& e : v) {
    if (!first) out += ", ";
    first = false;
    debug_write(out, e);
  }
  out += ']';
}

template <class T>
void debug_write(std::string& out, const std::optional<T>& v) {
  // The Rust Option form: an empty optional writes None, one holding 3 writes Some(3).
  if (!v) {
    out += "None";
    return;
  }
  out += "Some(";
  debug_write(out, *v);
  out += ')';
}

// Each alternative writes its own variant name (see QV_DEBUG_RECORD / _TUPLE / _UNIT).
template <class... Ts>
void debug_write(std::string& out, const std::variant<Ts...>& v) {
  // std::visit calls the overload of the alternative currently held; a variant left valueless by
  // an exception makes it throw std::bad_variant_access.
  std::visit([&out](const auto& alt) { debug_write(out, alt); }, v);
}

// Convenience wrapper: the debug text of any value that has a debug_write overload, in a fresh
// string.
template <class T>
std::string debug_text(const T& v) {
  std::string out;
  debug_write(out, v);
  return out;
}

namespace detail {
// Writes the separator and name for each field: the first call opens with " { ", later ones write
// ", ", so two fields give " { a: 1, b: 2" and the record macro closes with " }".
struct FieldSep {
  std::string& out;
  bool first = true;
  void next(const char* name) {
    out += first ? " { " : ", ";
    first = false;
    out += name;
    out += ": ";
  }
};
}  // namespace detail

}  // namespace quorvane::engine

// Picks its 33rd argument, so a record names at most 32 fields.
#define QV_DEBUG_NTH_(_1, _2, _3, _4, _5, _6, _7, _8, _9, _10, _11, _12, _13, _14, _15, _16, _17, \
                      _18, _19, _20, _21, _22, _23, _24, _25, _26, _27, _28, _29, _30, _31, _32,  \
                      N, ...)                                                                     \
  N
// The count list shifts right by one per field: QV_DEBUG_COUNT_(a, b) puts 2 in the 33rd position.
#define QV_DEBUG_COUNT_(...)                                                                     \
  QV_DEBUG_NTH_(__VA_ARGS__, 32, 31, 30, 29, 28, 27, 26, 25, 24, 23, 22, 21, 20, 19, 18, 17, 16, \
                15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1)
// Pasting goes through a second macro so that QV_DEBUG_COUNT_ expands to its number first; pasting
// directly would glue its unexpanded name.
#define QV_DEBUG_CAT_(a, b) QV_DEBUG_CAT2_(a, b)
#define QV_DEBUG_CAT2_(a, b) a##b
// Each F_n applies m to its first field and hands the rest to F_(n-1), ending at F1_ with the last
// field.
#define QV_DEBUG_F1_(m, f) m(f)
#define QV_DEBUG_F2_(m, f, ...) m(f) QV_DEBUG_F1_(m, __VA_ARGS__)
#define QV_DEBUG_F3_(m, f, ...) m(f) QV_DEBUG_F2_(m, __VA_ARGS__)
#define QV_DEBUG_F4_(m, f, ...) m(f) QV_DEBUG_F3_(m, __VA_ARGS__)
#define QV_DEBUG_F5_(m, f, ...) m(f) QV_DEBUG_F4_(m, __VA_ARGS__)
#define QV_DEBUG_F6_(m, f, ...) m(f) QV_DEBUG_F5_(m, __VA_ARGS__)
#define QV_DEBUG_F7_(m, f, ...) m(f) QV_DEBUG_F6_(m, __VA_ARGS__)
#define QV_DEBUG_F8_(m, f, ...) m(f) QV_DEBUG_F7_(m, __VA_ARGS__)
#define QV_DEBUG_F9_(m, f, ...) m(f) QV_DEBUG_F8_(m, __VA_ARGS__)
#define QV_DEBUG_F10_(m, f, ...) m(f) QV_DEBUG_F9_(m, __VA_ARGS__)
#define QV_DEBUG_F11_(m, f, ...) m(f) QV_DEBUG_F10_(m, __VA_ARGS__)
#define QV_DEBUG_F12_(m, f, ...) m(f) QV_DEBUG_F11_(m, __VA_ARGS__)
#define QV_DEBUG_F13_(m, f, ...) m(f) QV_DEBUG_F12_(m, __VA_ARGS__)
#define QV_DEBUG_F14_(m, f, ...) m(f) QV_DEBUG_F13_(m, __VA_ARGS__)
#define QV_DEBUG_F15_(m, f, ...) m(f) QV_DEBUG_F14_(m, __VA_ARGS__)
#define QV_DEBUG_F16_(m, f, ...) m(f) QV_DEBUG_F15_(m, __VA_ARGS__)
#define QV_DEBUG_F17_(m, f, ...) m(f) QV_DEBUG_F16_(m, __VA_ARGS__)
#define QV_DEBUG_F18_(m, f, ...) m(f) QV_DEBUG_F17_(m, __VA_ARGS__)
#define QV_DEBUG_F19_(m, f, ...) m(f) QV_DEBUG_F18_(m, __VA_ARGS__)
#define QV_DEBUG_F20_(m, f, ...) m(f) QV_DEBUG_F19_(m, __VA_ARGS__)
#define QV_DEBUG_F21_(m, f, ...) m(f) QV_DEBUG_F20_(m, __VA_ARGS__)
#define QV_DEBUG_F22_(m, f, ...) m(f) QV_DEBUG_F21_(m, __VA_ARGS__)
#define QV_DEBUG_F23_(m, f, ...) m(f) QV_DEBUG_F22_(m, __VA_ARGS__)
#define QV_DEBUG_F24_(m, f, ...) m(f) QV_DEBUG_F23_(m, __VA_ARGS__)
#define QV_DEBUG_F25_(m, f, ...) m(f) QV_DEBUG_F24_(m, __VA_ARGS__)
#define QV_DEBUG_F26_(m, f, ...) m(f) QV_DEBUG_F25_(m, __VA_ARGS__)
#define QV_DEBUG_F27_(m, f, ...) m(f) QV_DEBUG_F26_(m, __VA_ARGS__)
#define QV_DEBUG_F28_(m, f, ...) m(f) QV_DEBUG_F27_(m, __VA_ARGS__)
#define QV_DEBUG_F29_(m, f, ...) m(f) QV_DEBUG_F28_(m, __VA_ARGS__)
#define QV_DEBUG_F30_(m, f, ...) m(f) QV_DEBUG_F29_(m, __VA_ARGS__)
#define QV_DEBUG_F31_(m, f, ...) m(f) QV_DEBUG_F30_(m, __VA_ARGS__)
#define QV_DEBUG_F32_(m, f, ...) m(f) QV_DEBUG_F31_(m, __VA_ARGS__)
// Selects the unrolled macro by field count, e.g. three fields call QV_DEBUG_F3_.
#define QV_DEBUG_FOR_EACH_(m, ...) \
  QV_DEBUG_CAT_(QV_DEBUG_F, QV_DEBUG_CAT_(QV_DEBUG_COUNT_(__VA_ARGS__), _))(m, __VA_ARGS__)
// Stringizes the field for its label, then writes v's member through whichever debug_write
// overload fits its type.
#define QV_DEBUG_FIELD_(f) \
  sep.next(#f);            \
  debug_write(out, v.f);

// Name { a: .., b: .. } for a record (or a variant alternative with named fields).
#define QV_DEBUG_RECORD_NAMED(Type, Name, ...)               \
  inline void debug_write(std::string& out, const Type& v) { \
    using ::quorvane::engine::debug_write;                   \
    out += Name;                                             \
    ::quorvane::engine::detail::FieldSep sep{out};           \
    QV_DEBUG_FOR_EACH_(QV_DEBUG_FIELD_, __VA_ARGS__)         \
    out += " }";                                             \
  }
// The name defaults to the type's spelling: QV_DEBUG_RECORD(MethodDescriptor, parameters,
// return_type) writes "MethodDescriptor { parameters: [...], return_type: ... }".
#define QV_DEBUG_RECORD(Type, ...) QV_DEBUG_RECORD_NAMED(Type, #Type, __VA_ARGS__)

// Name(value) for a variant alternative that carries one value.
#define QV_DEBUG_TUPLE(Type, Name, field)                    \
  inline void debug_write(std::string& out, const Type& v) { \
    using ::quorvane::engine::debug_write;                   \
    out += Name "(";                                         \
    debug_write(out, v.field);                               \
    out += ')';                                              \
  }

// Name alone, for a record without fields or a variant without payload.
#define QV_DEBUG_UNIT(Type, Name)                          \
  inline void debug_write(std::string& out, const Type&) { \
    out += Name;                                           \
  }
