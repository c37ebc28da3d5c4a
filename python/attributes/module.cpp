#include "python/attributes/module.hpp"

#include <type_traits>

#include "python/attributes/classes.hpp"
#include "python/binding/module.hpp"

namespace quorvane::py::attributes {

namespace {

template <class... Classes>
Result<void> add_all(PyObject* module, ClassList<Classes...>) {
  // wrap_native finds a class by its record type, so no two classes may hold the same type.
  static_assert((std::is_same_v<ClassOf<typename Classes::Record>, Classes> && ...));
  return binding::add_classes<Classes...>(module);
}

}  // namespace

Result<void> register_module(PyObject* module) {
  return add_all(module, AttributeClasses{});
}

}  // namespace quorvane::py::attributes
