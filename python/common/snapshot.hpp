// How the module's read-only classes are declared: each is a snapshot of one engine record,
// described by its record type and a list of members, one line each, mostly getters of a kind
// below with their Python name and the field they read:
//
//   QV_SNAPSHOT_CLASS(PyLineNumberInfo, raw::LineNumberInfo,
//                     Int<"start_pc", &Record::start_pc>,
//                     Int<"line_number", &Record::line_number>);
//
// A field is a member pointer of the record or a function of it. Irregular members go through
// Custom (a getter given the record or the whole object), Method and Repr.
//
// An object holds its record as `record`, a shared pointer into the tree it was cut from
// (made with the aliasing constructor), so the objects made for a part of a class never copy
// it and keep the whole tree alive. The tree never changes; every getter builds new Python
// values at each call and nothing is cached.
#pragma once

#include <concepts>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <type_traits>
#include <utility>

#include "engine/base/constants.hpp"
#include "engine/base/indexes.hpp"
#include "python/binding/arguments.hpp"
#include "python/binding/class.hpp"
#include "python/binding/error.hpp"
#include "python/binding/fixed_string.hpp"
#include "python/binding/owned.hpp"
#include "python/binding/to_python.hpp"
#include "python/common/bridge.hpp"

namespace quorvane::py {

namespace snapshot_detail {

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
template <std::unsigned_integral U>
U enum_value(U value) {
  return value;
}
template <class E>
  requires std::is_enum_v<E>
auto enum_value(E value) {
  return std::to_underlying(value);
}

template <auto Field, class Self>
decltype(auto) field(const Self& self) {
  return std::invoke(Field, *self.record);
}

template <class Self, class Getter>
binding::Result<binding::Owned> read_getter(const Self& self) {
  return Getter::get(self);
}

// A getter kind has `name` and `get(self)`; any other member adds itself.
template <class Self, class Member>
void add_member(binding::ClassBuilder<Self>& c) {
  if constexpr (requires { Member::template add<Self>(c); }) {
    Member::template add<Self>(c);
  } else {
    c.template getter<Member::name, &read_getter<Self, Member>>();
  }
}

}  // namespace snapshot_detail

using binding::FixedString;

// What keeps a record tree alive: the objects made for its parts share it.
using Owner = std::shared_ptr<const void>;

// A new object of `Class` showing `part`, which lives in the tree that `owner` keeps alive.
template <class Class, class TreeOwner, class Part>
binding::Result<binding::Owned> make_snapshot(const TreeOwner& owner, const Part& part) {
  Class object;
  object.record = std::shared_ptr<const Part>(owner, &part);
  return binding::make_instance(std::move(object));
}

// The `Make` of Object and Objects that gives an object of `Class`.
template <class Class>
inline constexpr auto as =
    [](const auto& owner, const auto& part) { return make_snapshot<Class>(owner, part); };

// int: the field's unsigned value (an integer or a pool index).
template <FixedString Name, auto Field>
struct Int {
  static constexpr binding::FixedString name = Name;
  template <class Self>
  static binding::Result<binding::Owned> get(const Self& self) {
    return binding::to_python(snapshot_detail::unsigned_value(snapshot_detail::field<Field>(self)));
  }
};

// count: the length of the list field.
template <FixedString Name, auto Field>
struct Count {
  static constexpr binding::FixedString name = Name;
  template <class Self>
  static binding::Result<binding::Owned> get(const Self& self) {
    return binding::to_python(snapshot_detail::field<Field>(self).size());
  }
};

// int list: a new list of the unsigned values of the list field.
template <FixedString Name, auto Field>
struct IntList {
  static constexpr binding::FixedString name = Name;
  template <class Self>
  static binding::Result<binding::Owned> get(const Self& self) {
    return binding::to_list(snapshot_detail::field<Field>(self),
                            [](const auto& item) { return snapshot_detail::unsigned_value(item); });
  }
};

// flags(E) and enum members: the member of the layer's enum `EnumClass` (module
// quorvane.classfile.constants) for the field's value.
template <FixedString Name, auto Field, FixedString EnumClass>
struct Enum {
  static constexpr binding::FixedString name = Name;
  template <class Self>
  static binding::Result<binding::Owned> get(const Self& self) {
    return python_enum(kConstantsModule, EnumClass.c_str(),
                       snapshot_detail::enum_value(snapshot_detail::field<Field>(self)));
  }
};

// object(C): a new object made by `Make(owner, part)` from the field, sharing the tree.
template <FixedString Name, auto Field, auto Make>
struct Object {
  static constexpr binding::FixedString name = Name;
  template <class Self>
  static binding::Result<binding::Owned> get(const Self& self) {
    return Make(self.record, snapshot_detail::field<Field>(self));
  }
};

// objects(C): a new list of one new object per item of the list field, made by `Make`.
template <FixedString Name, auto Field, auto Make>
struct Objects {
  static constexpr binding::FixedString name = Name;
  template <class Self>
  static binding::Result<binding::Owned> get(const Self& self) {
    const auto& owner = self.record;
    return binding::to_list(snapshot_detail::field<Field>(self),
                            [&owner](const auto& item) { return Make(owner, item); });
  }
};

// Whatever `Get` gives for the record, or for the whole object when it takes that: for the
// getters that fit no kind.
template <FixedString Name, auto Get>
struct Custom {
  static constexpr binding::FixedString name = Name;
  template <class Self>
  static binding::Result<binding::Owned> get(const Self& self) {
    if constexpr (std::is_invocable_v<decltype(Get), const Self&>) {
      return binding::into_result(std::invoke(Get, self));
    } else {
      return binding::into_result(std::invoke(Get, *self.record));
    }
  }
};

// A method, `F(self)` or `F(self, arguments)` (see class_builder.hpp).
template <FixedString Signature, auto F>
struct Method {
  template <class Self>
  static void add(binding::ClassBuilder<Self>& c) {
    c.template method<Signature, F>();
  }
};

// The object's repr: `F(record)`, or `F(self)` when it takes the whole object.
template <auto F>
struct Repr {
  template <class Self>
  static auto text(const Self& self) {
    if constexpr (std::is_invocable_v<decltype(F), const Self&>) {
      return std::invoke(F, self);
    } else {
      return std::invoke(F, *self.record);
    }
  }
  template <class Self>
  static void add(binding::ClassBuilder<Self>& c) {
    c.template repr<&text<Self>>();
  }
};

template <class... Members>
struct MemberList {};

// Adds the members to the class, in order.
template <class Self, class... Members>
void add_members(binding::ClassBuilder<Self>& c, MemberList<Members...>) {
  (snapshot_detail::add_member<Self, Members>(c), ...);
}

struct NoExtra {};

// The base of every snapshot class: the held record, what `Extra` adds to it (the slot number
// of a pool entry), and the class definition from Self::Members. No constructor, so Python
// cannot make objects of the class.
template <class Self, class RecordType, class Extra = NoExtra>
struct Snapshot : Extra {
  using Record = RecordType;

  static void define(binding::ClassBuilder<Self>& c) { add_members(c, typename Self::Members{}); }

  std::shared_ptr<const Record> record;
};

// ---------------------------------------------------------------------------------------------
// Value classes: small immutable objects that own their record outright (a code item, a label,
// a debug-table entry) instead of sharing a tree. They are declared the same way, and their
// getters read `*self.record` just as a snapshot's do:
//
//   QV_VALUE_CLASS(PyVarInsn, em::item::Var,
//                  Constructor<"VarInsn(opcode, slot)", &make_var>,
//                  Plain<"opcode", &Record::opcode>, Plain<"slot", &Record::slot>,
//                  Const<"kind", "var">);

// The record held in the object itself, read through `*`.
template <class Record>
struct Inline {
  Record value;
  const Record& operator*() const { return value; }
  const Record* operator->() const { return &value; }
};

// The field as Python sees it: int (signed or not), bool, str, or None for an absent text.
template <FixedString Name, auto Field>
struct Plain {
  static constexpr binding::FixedString name = Name;
  template <class Self>
  static binding::Result<binding::Owned> get(const Self& self) {
    return binding::to_python(snapshot_detail::field<Field>(self));
  }
};

// A constant str, the same for every object of the class.
template <FixedString Name, FixedString Text>
struct Const {
  static constexpr binding::FixedString name = Name;
  template <class Self>
  static binding::Result<binding::Owned> get(const Self&) {
    return binding::to_python(Text.view());
  }
};

// A new value object of class `Self` holding `record`.
template <class Self>
Self value_of(typename Self::Record record) {
  Self self;
  self.record.value = std::move(record);
  return self;
}

namespace snapshot_detail {
template <class Self, auto F>
binding::Result<Self> construct_value(const binding::Arguments& arguments) {
  auto made = F(arguments);
  if (!made) return binding::fail(std::move(made).error());
  return value_of<Self>(std::move(*made));
}
}  // namespace snapshot_detail

// The class's constructor: `F(arguments)` gives, as a Result, the new object's record, or the
// new object itself.
template <FixedString Signature, auto F>
struct Constructor {
  template <class Self>
  static void add(binding::ClassBuilder<Self>& c) {
    using Made = std::invoke_result_t<decltype(F), const binding::Arguments&>;
    if constexpr (std::is_same_v<Made, binding::Result<Self>>) {
      c.template constructor<Signature, F>();
    } else {
      c.template constructor<Signature, &snapshot_detail::construct_value<Self, F>>();
    }
  }
};

// A static method, `F(arguments)`.
template <FixedString Signature, auto F>
struct StaticMethod {
  template <class Self>
  static void add(binding::ClassBuilder<Self>& c) {
    c.template static_method<Signature, F>();
  }
};

// The object's hash: `F(record)`, an integer (-1 becomes -2).
template <auto F>
struct Hash {
  template <class Self>
  static auto of(const Self& self) {
    return std::invoke(F, *self.record);
  }
  template <class Self>
  static void add(binding::ClassBuilder<Self>& c) {
    c.template hash<&of<Self>>();
  }
};

// The object's comparisons: `F(record, other, op)` (see class_builder.hpp's rich_compare).
template <auto F>
struct Compare {
  template <class Self>
  static auto with(const Self& self, PyObject* other, int op) {
    return std::invoke(F, *self.record, other, op);
  }
  template <class Self>
  static void add(binding::ClassBuilder<Self>& c) {
    c.template rich_compare<&with<Self>>();
  }
};

// The base of every value class: the held record and the class definition from Self::Members.
template <class Self, class RecordType>
struct ValueObject {
  using Record = RecordType;

  static void define(binding::ClassBuilder<Self>& c) { add_members(c, typename Self::Members{}); }

  Inline<Record> record;
};

}  // namespace quorvane::py

// Declares the value class `Type` (Python name `Type` without "Py", or the one given), holding
// a `RecordType` and offering the members listed, in order.
#define QV_VALUE_CLASS(Type, RecordType, ...) \
  QV_VALUE_CLASS_NAMED(Type, std::string_view(#Type).substr(2), RecordType, __VA_ARGS__)
#define QV_VALUE_CLASS_NAMED(Type, PythonName, RecordType, ...) \
  struct Type : ::quorvane::py::ValueObject<Type, RecordType> { \
    static_assert(std::string_view(#Type).starts_with("Py"));   \
    static constexpr std::string_view python_name = PythonName; \
    using Members = ::quorvane::py::MemberList<__VA_ARGS__>;    \
  }

// Declares the snapshot class `Type`, whose Python name is `Type` without its "Py" prefix,
// holding a `RecordType` and offering the members listed, in order. `Record` names the record
// type inside the list. The _WITH form adds the fields of `Extra` to the object.
#define QV_SNAPSHOT_CLASS(Type, RecordType, ...) \
  QV_SNAPSHOT_CLASS_WITH(Type, RecordType, ::quorvane::py::NoExtra, __VA_ARGS__)
#define QV_SNAPSHOT_CLASS_WITH(Type, RecordType, Extra, ...) \
  QV_SNAPSHOT_CLASS_NAMED(Type, std::string_view(#Type).substr(2), RecordType, Extra, __VA_ARGS__)
// The Python name is the native name without "Py", unless given here.
#define QV_SNAPSHOT_CLASS_NAMED(Type, PythonName, RecordType, Extra, ...) \
  struct Type : ::quorvane::py::Snapshot<Type, RecordType, Extra> {       \
    static_assert(std::string_view(#Type).starts_with("Py"));             \
    static constexpr std::string_view python_name = PythonName;           \
    using Members = ::quorvane::py::MemberList<__VA_ARGS__>;              \
  }
