// How the module's own attribute classes are declared: each is a read-only snapshot of one
// engine record, described by its record type and a list of getters, each getter a kind below
// with its Python name and the field it reads:
//
//   QV_SNAPSHOT_CLASS(PyLineNumberInfo, raw::LineNumberInfo,
//                     Int<"start_pc", &Record::start_pc>,
//                     Int<"line_number", &Record::line_number>);
//
// A field is a member pointer of the record or a function of it. Every getter builds new Python
// values at each call; nothing is cached and the held record never changes.
#pragma once

#include <concepts>
#include <cstdint>
#include <functional>
#include <string_view>
#include <type_traits>
#include <utility>

#include "engine/constants.hpp"
#include "engine/indexes.hpp"
#include "engine/raw/attributes.hpp"
#include "python/binding/class.hpp"
#include "python/binding/error.hpp"
#include "python/binding/fixed_string.hpp"
#include "python/binding/owned.hpp"
#include "python/binding/to_python.hpp"
#include "python/bridge.hpp"

namespace quorvane::py::attributes {

namespace raw = engine::raw;
using binding::FixedString;
using binding::Owned;
using binding::Result;

// A new object of the class that shows `record`, holding a copy of it. A variant record
// (frame, verification type, type-annotation target, element value's value) gives the class
// of the alternative it holds. Defined with the classes (attributes_classes.hpp).
template <class Record>
Result<Owned> wrap_native(const Record& record);

namespace detail {

template <std::unsigned_integral U>
U unsigned_value(U value) {
  return value;
}
template <class Tag>
std::uint16_t unsigned_value(engine::PoolIndex<Tag> index) {
  return index.value;
}

template <class Traits>
std::uint16_t enum_value(engine::FlagSet<Traits> flags) {
  return flags.bits();
}
template <class E>
requires std::is_enum_v<E> auto enum_value(E value) {
  return std::to_underlying(value);
}

template <auto Field, class Record>
decltype(auto) field(const Record& record) {
  return std::invoke(Field, record);
}

inline constexpr auto native = [](const auto& record) { return wrap_native(record); };

}  // namespace detail

// int: the field's unsigned value (an integer or a pool index).
template <FixedString Name, auto Field>
struct Int {
  static constexpr FixedString name = Name;
  template <class Record>
  static Result<Owned> get(const Record& record) {
    return binding::to_python(detail::unsigned_value(detail::field<Field>(record)));
  }
};

// count: the length of the list field.
template <FixedString Name, auto Field>
struct Count {
  static constexpr FixedString name = Name;
  template <class Record>
  static Result<Owned> get(const Record& record) {
    return binding::to_python(detail::field<Field>(record).size());
  }
};

// int list: a new list of the unsigned values of the list field.
template <FixedString Name, auto Field>
struct IntList {
  static constexpr FixedString name = Name;
  template <class Record>
  static Result<Owned> get(const Record& record) {
    return binding::to_list(detail::field<Field>(record),
                            [](const auto& item) { return detail::unsigned_value(item); });
  }
};

// flags(E) and enum members: the member of the layer's enum `EnumClass` (module
// quorvane.classfile.constants) for the field's value.
template <FixedString Name, auto Field, FixedString EnumClass>
struct Enum {
  static constexpr FixedString name = Name;
  template <class Record>
  static Result<Owned> get(const Record& record) {
    return python_enum(kConstantsModule, EnumClass.c_str(),
                       detail::enum_value(detail::field<Field>(record)));
  }
};

// tag: the layer's VerificationType member of the verification type the class stands for.
template <FixedString Name>
struct Tag {
  static constexpr FixedString name = Name;
  template <class Record>
  static Result<Owned> get(const Record& record) {
    return python_enum(kConstantsModule, "VerificationType",
                       raw::VerificationTypeInfo(record).tag());
  }
};

// object(C): a new object made from the field by `Make`, by default its class of this set.
template <FixedString Name, auto Field, auto Make = detail::native>
struct Object {
  static constexpr FixedString name = Name;
  template <class Record>
  static Result<Owned> get(const Record& record) {
    return Make(detail::field<Field>(record));
  }
};

// objects(C): a new list of one new object per item of the list field, made by `Make`.
template <FixedString Name, auto Field, auto Make = detail::native>
struct Objects {
  static constexpr FixedString name = Name;
  template <class Record>
  static Result<Owned> get(const Record& record) {
    return binding::to_list(detail::field<Field>(record), Make);
  }
};

// Whatever `Get(record)` gives, for the few getters that fit no kind.
template <FixedString Name, auto Get>
struct Custom {
  static constexpr FixedString name = Name;
  template <class Record>
  static Result<Owned> get(const Record& record) {
    return binding::into_result(Get(record));
  }
};

template <class... Getters>
struct GetterList {};

template <class Self, class Getter>
Result<Owned> read_getter(const Self& self) {
  return Getter::get(self.value);
}

// The base of every class of the set: the held record and the class definition from
// Self::Getters. No constructor, so Python cannot make objects of the class.
template <class Self, class RecordType>
struct Snapshot {
  using Record = RecordType;

  static void define(binding::ClassBuilder<Self>& c) {
    [&c]<class... Getters>(GetterList<Getters...>) {
      (c.template getter<Getters::name, &read_getter<Self, Getters>>(), ...);
    }(typename Self::Getters{});
  }

  Record value;
};

}  // namespace quorvane::py::attributes

// Declares the class `Type` of the set, whose Python name is `Type` without its "Py" prefix,
// holding a `RecordType` and offering the getters listed, in order. `Record` names the record
// type inside the list.
#define QV_SNAPSHOT_CLASS(Type, RecordType, ...)                                           \
  struct Type : ::quorvane::py::attributes::Snapshot<Type, RecordType> {                   \
    static_assert(std::string_view(#Type).starts_with("Py"));                              \
    static constexpr std::string_view python_name = std::string_view(#Type).substr(2);     \
    using Getters = ::quorvane::py::attributes::GetterList<__VA_ARGS__>;                   \
  }
