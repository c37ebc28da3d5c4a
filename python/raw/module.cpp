/*
 * Registers every class of the raw class-file API on a Python module: the pool entry classes, the
 * code and attribute classes, the member classes, then ClassFile, ClassReader and ClassWriter.
 */
#include "python/raw/module.hpp"

#include "python/attributes/code.hpp"
#include "python/attributes/wrap_attribute.hpp"
#include "python/binding/module.hpp"
#include "python/raw/classfile.hpp"
#include "python/raw/constant_pool.hpp"
#include "python/raw/members.hpp"

namespace quorvane::py::raw {

binding::Result<void> register_module(PyObject* module) {
  using namespace attributes;
  // The order of this type list is the order in which the classes are added to `module`.
  return binding::add_classes<
      PyUtf8Info, PyIntegerInfo, PyFloatInfo, PyLongInfo, PyDoubleInfo, PyConstantPoolClassInfo,
      PyStringInfo, PyFieldrefInfo, PyMethodrefInfo, PyInterfaceMethodrefInfo, PyNameAndTypeInfo,
      PyMethodHandleInfo, PyMethodTypeInfo, PyDynamicInfo, PyInvokeDynamicInfo, PyModuleInfo,
      PyPackageInfo, PyMatchOffsetPair, PyInsnInfo, PyExceptionInfo, PyConstantValueAttr,
      PySignatureAttr, PySourceFileAttr, PySourceDebugExtensionAttr, PyExceptionsAttr, PyCodeAttr,
      PyUnimplementedAttr, PyFieldInfo, PyMethodInfo, PyClassFile, PyClassReader, PyClassWriter>(
      module);
}

}  // namespace quorvane::py::raw
