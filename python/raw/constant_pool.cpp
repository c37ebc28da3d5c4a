/*
 * Turns a class's constant pool into a Python list of entry objects. A compile-time table maps
 * each engine entry type to its Python class. std::visit picks that class for each entry and fills
 * in the slot number. The record pointer aliases the owner, so each entry object keeps the whole
 * tree or slot list alive.
 */
#include "python/raw/constant_pool.hpp"

#include <type_traits>
#include <variant>

#include "python/binding/class.hpp"

namespace quorvane::py::raw {

namespace cp = engine::raw::cp;
using binding::Owned;
using binding::Result;

namespace {

// The entry class of each variant alternative.
template <class Entry>
struct EntryClass;
// Each engine entry type needs a specialization here; an entry type without one fails to compile
// in entry_object.
#define QV_ENTRY_CLASS(Entry, Native) \
  template <>                         \
  struct EntryClass<cp::Entry> {      \
    using type = Native;              \
  };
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

Result<Owned> entry_object(const Owner& owner, std::size_t index,
                           const engine::raw::ConstantPoolEntry& entry) {
  return std::visit(
      [&owner, index](const auto& alternative) -> Result<Owned> {
        using Alternative = std::remove_cvref_t<decltype(alternative)>;
        typename EntryClass<Alternative>::type object;
        object.index = index;
        // The aliasing shared_ptr shares the owner's ownership but points at this alternative, so
        // no entry is copied.
        object.record = std::shared_ptr<const Alternative>(owner, &alternative);
        return binding::make_instance(std::move(object));
      },
      entry);
}

}  // namespace

Result<Owned> constant_pool_to_list(
    const Owner& owner, const std::vector<std::optional<engine::raw::ConstantPoolEntry>>& pool) {
  std::size_t index = 0;
  return binding::to_list(pool, [&](const std::optional<engine::raw::ConstantPoolEntry>& slot) {
    // Empty slots advance the count too, so for slots [None, Utf8, Integer] the two objects get
    // index 1 and 2.
    std::size_t slot_number = index++;
    if (!slot) return Result<Owned>(binding::none());
    return entry_object(owner, slot_number, *slot);
  });
}

Result<Owned> constant_pool_to_list(const engine::raw::ConstantPool& pool) {
  // The new PoolSlots becomes the owner, so the entry objects keep this list alive rather than the
  // ConstantPool passed in.
  auto entries = std::make_shared<const engine::raw::PoolSlots>(pool.entries());
  return constant_pool_to_list(entries, *entries);
}

}  // namespace quorvane::py::raw
