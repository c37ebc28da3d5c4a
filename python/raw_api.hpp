// The raw class-file API: ClassReader, ClassWriter and ClassFile over a shared, immutable raw
// record tree; the member, code, exception-table and instruction classes; the seventeen
// constant-pool entry classes; and the six top-level attribute classes that wrap_attribute
// makes. Every object is a snapshot: it owns (or shares, immutably) the records it shows, and
// every getter builds new Python values.
#pragma once

#include <cstddef>
#include <iterator>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "engine/raw/attributes.hpp"
#include "engine/raw/constant_pool.hpp"
#include "engine/raw/info.hpp"
#include "engine/raw/instructions.hpp"
#include "python/binding/class_builder.hpp"
#include "python/binding/error.hpp"
#include "python/binding/owned.hpp"
#include "python/binding/python.hpp"

namespace quorvane::py {

using SharedClassFile = std::shared_ptr<const engine::raw::ClassFile>;

// ---------------------------------------------------------------------------------------------
// Reader, writer and class view (raw_classfile.cpp).

struct PyClassReader {
  static constexpr std::string_view python_name = "ClassReader";
  static void define(binding::ClassBuilder<PyClassReader>& c);

  SharedClassFile record;
};

struct PyClassFile {
  static constexpr std::string_view python_name = "ClassFile";
  static void define(binding::ClassBuilder<PyClassFile>& c);

  // The one producer of ClassFile objects: a new object sharing `record`.
  static binding::Result<binding::Owned> into_pyobject(SharedClassFile record);

  SharedClassFile record;
};

struct PyClassWriter {
  static constexpr std::string_view python_name = "ClassWriter";
  static void define(binding::ClassBuilder<PyClassWriter>& c);
};

// ---------------------------------------------------------------------------------------------
// Members, code and instructions (raw_members.cpp).

struct PyFieldInfo {
  static constexpr std::string_view python_name = "FieldInfo";
  static void define(binding::ClassBuilder<PyFieldInfo>& c);

  engine::raw::FieldInfo record;
};

struct PyMethodInfo {
  static constexpr std::string_view python_name = "MethodInfo";
  static void define(binding::ClassBuilder<PyMethodInfo>& c);

  engine::raw::MethodInfo record;
};

struct PyCodeAttr {
  static constexpr std::string_view python_name = "CodeAttr";
  static void define(binding::ClassBuilder<PyCodeAttr>& c);

  engine::raw::CodeAttribute record;
};

struct PyExceptionInfo {
  static constexpr std::string_view python_name = "ExceptionInfo";
  static void define(binding::ClassBuilder<PyExceptionInfo>& c);

  engine::raw::ExceptionHandler record;
};

struct PyInsnInfo {
  static constexpr std::string_view python_name = "InsnInfo";
  static void define(binding::ClassBuilder<PyInsnInfo>& c);

  engine::raw::Instruction record;
};

struct PyMatchOffsetPair {
  static constexpr std::string_view python_name = "MatchOffsetPair";
  static void define(binding::ClassBuilder<PyMatchOffsetPair>& c);

  engine::raw::insn::MatchOffsetPair record;
};

// ---------------------------------------------------------------------------------------------
// Constant-pool entries (raw_constant_pool.cpp): the slot number and a copy of the entry.

template <class Entry>
struct PoolEntryObject {
  std::size_t index = 0;
  Entry entry;
};

#define QV_POOL_ENTRY_CLASS(Native, PythonName, Entry)          \
  struct Native : PoolEntryObject<engine::raw::cp::Entry> {     \
    static constexpr std::string_view python_name = PythonName; \
    static void define(binding::ClassBuilder<Native>& c);       \
  };

QV_POOL_ENTRY_CLASS(PyUtf8Info, "Utf8Info", Utf8)
QV_POOL_ENTRY_CLASS(PyIntegerInfo, "IntegerInfo", Integer)
QV_POOL_ENTRY_CLASS(PyFloatInfo, "FloatInfo", Float)
QV_POOL_ENTRY_CLASS(PyLongInfo, "LongInfo", Long)
QV_POOL_ENTRY_CLASS(PyDoubleInfo, "DoubleInfo", Double)
QV_POOL_ENTRY_CLASS(PyConstantPoolClassInfo, "ClassInfo", Class)
QV_POOL_ENTRY_CLASS(PyStringInfo, "StringInfo", String)
QV_POOL_ENTRY_CLASS(PyFieldrefInfo, "FieldrefInfo", Fieldref)
QV_POOL_ENTRY_CLASS(PyMethodrefInfo, "MethodrefInfo", Methodref)
QV_POOL_ENTRY_CLASS(PyInterfaceMethodrefInfo, "InterfaceMethodrefInfo", InterfaceMethodref)
QV_POOL_ENTRY_CLASS(PyNameAndTypeInfo, "NameAndTypeInfo", NameAndType)
QV_POOL_ENTRY_CLASS(PyMethodHandleInfo, "MethodHandleInfo", MethodHandle)
QV_POOL_ENTRY_CLASS(PyMethodTypeInfo, "MethodTypeInfo", MethodType)
QV_POOL_ENTRY_CLASS(PyDynamicInfo, "DynamicInfo", Dynamic)
QV_POOL_ENTRY_CLASS(PyInvokeDynamicInfo, "InvokeDynamicInfo", InvokeDynamic)
QV_POOL_ENTRY_CLASS(PyModuleInfo, "ModuleInfo", Module)
QV_POOL_ENTRY_CLASS(PyPackageInfo, "PackageInfo", Package)

#undef QV_POOL_ENTRY_CLASS

// A new list with one item per slot of `pool`: None for an empty slot, else a new entry object
// whose `index` is the slot number.
binding::Result<binding::Owned> constant_pool_to_list(
    const std::vector<std::optional<engine::raw::ConstantPoolEntry>>& pool);

// ---------------------------------------------------------------------------------------------
// The six top-level attribute classes of this module besides CodeAttr (wrap_attribute.cpp).

struct PyConstantValueAttr {
  static constexpr std::string_view python_name = "ConstantValueAttr";
  static void define(binding::ClassBuilder<PyConstantValueAttr>& c);

  engine::raw::ConstantValueAttribute record;
};

struct PySignatureAttr {
  static constexpr std::string_view python_name = "SignatureAttr";
  static void define(binding::ClassBuilder<PySignatureAttr>& c);

  engine::raw::SignatureAttribute record;
};

struct PySourceFileAttr {
  static constexpr std::string_view python_name = "SourceFileAttr";
  static void define(binding::ClassBuilder<PySourceFileAttr>& c);

  engine::raw::SourceFileAttribute record;
};

struct PySourceDebugExtensionAttr {
  static constexpr std::string_view python_name = "SourceDebugExtensionAttr";
  static void define(binding::ClassBuilder<PySourceDebugExtensionAttr>& c);

  engine::raw::SourceDebugExtensionAttribute record;
};

struct PyExceptionsAttr {
  static constexpr std::string_view python_name = "ExceptionsAttr";
  static void define(binding::ClassBuilder<PyExceptionsAttr>& c);

  engine::raw::ExceptionsAttribute record;
};

struct PyUnimplementedAttr {
  static constexpr std::string_view python_name = "UnimplementedAttr";
  static void define(binding::ClassBuilder<PyUnimplementedAttr>& c);

  engine::raw::UnknownAttribute record;
};

// ---------------------------------------------------------------------------------------------

// A new list with one wrap_attribute object per attribute, in order; the first failure ends it.
binding::Result<binding::Owned> attributes_to_list(
    const std::vector<engine::raw::AttributeInfo>& attributes);

}  // namespace quorvane::py
