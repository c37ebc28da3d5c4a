// The seventeen constant-pool entry classes and the conversion of a pool into a list.
#include <fmt/format.h>

#include <cstdint>
#include <optional>
#include <variant>

#include "python/binding/class.hpp"
#include "python/raw_api.hpp"

namespace quorvane::py {

namespace cp = engine::raw::cp;
using binding::ClassBuilder;
using binding::Owned;
using binding::Result;

namespace {

template <class T>
std::size_t index_of(const T& self) {
  // The index is the entry's slot position in the pool, set by entry_object.
  return self.index;
}
template <class T>
std::nullopt_t no_offset(const T&) {
  // offset exists only for interface parity and is always None.
  return std::nullopt;
}

// Each entry class's getters begin with index, offset (always None) and tag, in that order.
template <class T>
ClassBuilder<T>& entry_getters(ClassBuilder<T>& c) {
  return c.template getter<"index", &index_of<T>>()
      .template getter<"offset", &no_offset<T>>()
      .template getter<"tag", [](const T&) { return engine::raw::tag_of<decltype(T::entry)>; }>();
}

// The entry class of each variant alternative.
template <class Entry>
struct EntryClass;
// Each specialisation maps one variant alternative to its Python class. EntryClass is only
// declared, so an alternative without a mapping fails to compile in entry_object instead of
// failing at run time.
#define QV_ENTRY_CLASS(Entry, Native) \
  template <>                         \
  struct EntryClass<cp::Entry> {      \
    using type = Native;              \
  };
// One mapping per alternative: seventeen in all, each alternative having its own class.
QV_ENTRY_CLASS(Utf8, PyUtf8Info)
QV_ENTRY_CLASS(Integer, PyIntegerInfo)
QV_ENTRY_CLASS(Float, PyFloatInfo)
QV_ENTRY_CLASS(Long, PyLongInfo)
QV_ENTRY_CLASS(Double, PyDoubleInfo)
QV_ENTRY_CLASS(Class, PyConstantPoolClassInfo)
QV_ENTRY_CLASS(String, PyStringInfo)
QV_ENTRY_CLASS(Fieldref, PyFieldrefInfo)
QV_ENTRY_CLASS(Methodref, PyMethodrefInfo)
QV_ENTRY_CLASS(InterfaceMethodref, PyInterfaceMethodrefInfo)
QV_ENTRY_CLASS(NameAndType, PyNameAndTypeInfo)
QV_ENTRY_CLASS(MethodHandle, PyMethodHandleInfo)
QV_ENTRY_CLASS(MethodType, PyMethodTypeInfo)
QV_ENTRY_CLASS(Dynamic, PyDynamicInfo)
QV_ENTRY_CLASS(InvokeDynamic, PyInvokeDynamicInfo)
QV_ENTRY_CLASS(Module, PyModuleInfo)
QV_ENTRY_CLASS(Package, PyPackageInfo)
#undef QV_ENTRY_CLASS

Result<Owned> entry_object(std::size_t index, const engine::raw::ConstantPoolEntry& entry) {
  // std::visit picks the alternative held; its Python class is found through EntryClass.
  return std::visit(
      [index](const auto& alternative) -> Result<Owned> {
        using Native = typename EntryClass<std::remove_cvref_t<decltype(alternative)>>::type;
        // The object is default-made, then given the slot index and a copy of the alternative.
        Native object;
        object.index = index;
        object.entry = alternative;
        return binding::make_instance(std::move(object));
      },
      entry);
}

Result<Owned> utf8_bytes(const PyUtf8Info& self) {
  // The stored bytes are returned as Python bytes, without decoding.
  return binding::to_bytes(self.entry.str_bytes);
}

}  // namespace

void PyUtf8Info::define(ClassBuilder<PyUtf8Info>& c) {
  entry_getters(c)
      .getter<"length", [](const PyUtf8Info& self) { return self.entry.str_bytes.size(); }>()
      .getter<"str_bytes", &utf8_bytes>()
      .repr<[](const PyUtf8Info& self) {
        return fmt::format("Utf8Info(index={}, length={})", self.index,
                           self.entry.str_bytes.size());
      }>();
}

void PyIntegerInfo::define(ClassBuilder<PyIntegerInfo>& c) {
  entry_getters(c)
      .getter<"value_bytes", [](const PyIntegerInfo& s) { return s.entry.value_bytes; }>();
}

void PyFloatInfo::define(ClassBuilder<PyFloatInfo>& c) {
  entry_getters(c)
      .getter<"value_bytes", [](const PyFloatInfo& s) { return s.entry.value_bytes; }>();
}

void PyLongInfo::define(ClassBuilder<PyLongInfo>& c) {
  // Long and Double keep their two halves as stored, each with its own getter.
  entry_getters(c)
      .getter<"high_bytes", [](const PyLongInfo& s) { return s.entry.high_bytes; }>()
      .getter<"low_bytes", [](const PyLongInfo& s) { return s.entry.low_bytes; }>();
}

void PyDoubleInfo::define(ClassBuilder<PyDoubleInfo>& c) {
  entry_getters(c)
      .getter<"high_bytes", [](const PyDoubleInfo& s) { return s.entry.high_bytes; }>()
      .getter<"low_bytes", [](const PyDoubleInfo& s) { return s.entry.low_bytes; }>();
}

void PyConstantPoolClassInfo::define(ClassBuilder<PyConstantPoolClassInfo>& c) {
  entry_getters(c)
      .getter<"name_index", [](const PyConstantPoolClassInfo& s) { return s.entry.name_index; }>();
}

void PyStringInfo::define(ClassBuilder<PyStringInfo>& c) {
  entry_getters(c)
      .getter<"string_index", [](const PyStringInfo& s) { return s.entry.string_index; }>();
}

// Fieldref, Methodref and InterfaceMethodref have the same two getters.
template <class T>
void define_member_ref(ClassBuilder<T>& c) {
  // The template keyword is needed because the builder's type depends on T.
  entry_getters(c)
      .template getter<"class_index", [](const T& s) { return s.entry.class_index; }>()
      .template getter<"name_and_type_index",
                       [](const T& s) { return s.entry.name_and_type_index; }>();
}

void PyFieldrefInfo::define(ClassBuilder<PyFieldrefInfo>& c) {
  define_member_ref(c);
}

void PyMethodrefInfo::define(ClassBuilder<PyMethodrefInfo>& c) {
  define_member_ref(c);
}

void PyInterfaceMethodrefInfo::define(ClassBuilder<PyInterfaceMethodrefInfo>& c) {
  define_member_ref(c);
}

void PyNameAndTypeInfo::define(ClassBuilder<PyNameAndTypeInfo>& c) {
  entry_getters(c)
      .getter<"name_index", [](const PyNameAndTypeInfo& s) { return s.entry.name_index; }>()
      .getter<"descriptor_index",
              [](const PyNameAndTypeInfo& s) { return s.entry.descriptor_index; }>();
}

void PyMethodHandleInfo::define(ClassBuilder<PyMethodHandleInfo>& c) {
  // Both method-handle fields are given as stored, with no lookup of what they refer to.
  entry_getters(c)
      .getter<"reference_kind",
              [](const PyMethodHandleInfo& s) { return s.entry.reference_kind; }>()
      .getter<"reference_index",
              [](const PyMethodHandleInfo& s) { return s.entry.reference_index; }>();
}

void PyMethodTypeInfo::define(ClassBuilder<PyMethodTypeInfo>& c) {
  entry_getters(c).getter<"descriptor_index", [](const PyMethodTypeInfo& s) {
    return s.entry.descriptor_index;
  }>();
}

// Dynamic and InvokeDynamic have the same two getters.
template <class T>
void define_dynamic(ClassBuilder<T>& c) {
  // Shared by Dynamic and InvokeDynamic, which differ only in their tag.
  entry_getters(c)
      .template getter<"bootstrap_method_attr_index",
                       [](const T& s) { return s.entry.bootstrap_method_attr_index; }>()
      .template getter<"name_and_type_index",
                       [](const T& s) { return s.entry.name_and_type_index; }>();
}

void PyDynamicInfo::define(ClassBuilder<PyDynamicInfo>& c) {
  define_dynamic(c);
}

void PyInvokeDynamicInfo::define(ClassBuilder<PyInvokeDynamicInfo>& c) {
  define_dynamic(c);
}

void PyModuleInfo::define(ClassBuilder<PyModuleInfo>& c) {
  entry_getters(c).getter<"name_index", [](const PyModuleInfo& s) { return s.entry.name_index; }>();
}

void PyPackageInfo::define(ClassBuilder<PyPackageInfo>& c) {
  entry_getters(c)
      .getter<"name_index", [](const PyPackageInfo& s) { return s.entry.name_index; }>();
}

// Gives one list item per slot, so each entry's position in the list equals its index.
Result<Owned> constant_pool_to_list(
    const std::vector<std::optional<engine::raw::ConstantPoolEntry>>& pool) {
  // The counter advances for every slot, empty ones included, and relies on to_list calling the
  // lambda in order.
  std::size_t index = 0;
  return binding::to_list(pool, [&index](const std::optional<engine::raw::ConstantPoolEntry>& slot) {
    std::size_t slot_number = index++;
    // An empty slot gives None. For example, slots [empty, Class, Long, empty] give [None,
    // ClassInfo(index=1), LongInfo(index=2), None].
    if (!slot) return Result<Owned>(binding::none());
    return entry_object(slot_number, *slot);
  });
}

}  // namespace quorvane::py
