/*
 * Converts raw attribute records into objects of the pure-Python layer. It calls each layer class,
 * named after its attribute kind, with positional arguments: the name index and length first, then
 * the kind's fields in constructor order. Module is the exception and is built with keywords.
 * wrap_layer_attribute dispatches on the attribute variant and refuses the kinds in
 * kModuleClassKind with a SystemError. Record components take a narrower path: shared kinds,
 * Signature and unknown attributes convert, and any other kind raises after a bounded depth check.
 * Every fallible step goes through QV_PY_TRY, so the first failure returns before any enclosing
 * object is built.
 */
#include "python/attributes/convert.hpp"

#include <fmt/format.h>

#include <span>
#include <string>
#include <type_traits>
#include <variant>

#include "engine/base/debug.hpp"
#include "engine/base/limits.hpp"
#include "engine/raw/attribute_kinds.hpp"
#include "engine/raw/debug.hpp"
#include "python/attributes/convert_annotations.hpp"
#include "python/attributes/convert_frames.hpp"
#include "python/attributes/convert_support.hpp"
#include "python/common/errors.hpp"

namespace quorvane::py::attributes {

using binding::Owned;
using binding::Result;
using convert::flags_member;
using convert::int_list;
using convert::layer_object;
namespace raw = engine::raw;

namespace {

// The layer names its attribute classes after the attribute: "<name>Attr".
std::string layer_class_name(const raw::AttributeInfo& attribute) {
  // For example, an attribute kind named "LineNumberTable" gives the class "LineNumberTableAttr".
  return fmt::format("{}Attr", raw::attribute_kind(attribute).name);
}

// NI, LEN and `rest` for the attribute's own class.
template <class Record, class... Rest>
Result<Owned> attribute_object(const std::string& class_name, const Record& a, Rest&&... rest) {
  // The extra arguments follow the name index and length in the order given, so their order must
  // match the layer constructor.
  return layer_object(class_name.c_str(), a.attribute_name_index, a.attribute_length,
                      std::forward<Rest>(rest)...);
}

// NI, LEN, count, list: every entry is made first, then the attribute.
template <class Record, class Entries, class Make>
Result<Owned> table_attribute(const std::string& class_name, const Record& a,
                              const Entries& entries, Make&& make) {
  // The entry list is built first, so a failing entry returns before the attribute object exists.
  // Passing entries.size() as the count keeps the count equal to the list length.
  Owned list = QV_PY_TRY(binding::to_list(entries, std::forward<Make>(make)));
  return attribute_object(class_name, a, entries.size(), std::move(list));
}

template <class Record>
Result<Owned> int_list_attribute(const std::string& class_name, const Record& a,
                                 const auto& values) {
  // This has the same shape as table_attribute, for attributes whose table is a list of plain
  // ints.
  Owned list = QV_PY_TRY(int_list(values));
  return attribute_object(class_name, a, values.size(), std::move(list));
}

// --- table entries ---

Result<Owned> entry_object(const raw::InnerClassInfo& e) {
  // The flags become an enum member before the call, because a failed flag lookup must return
  // early. Here the flags take the fourth constructor position.
  Owned flags = QV_PY_TRY(flags_member("NestedClassAccessFlag", e.inner_class_access_flags));
  return layer_object("InnerClassInfo", e.inner_class_info_index, e.outer_class_info_index,
                      e.inner_name_index, std::move(flags));
}
Result<Owned> entry_object(const raw::LineNumberInfo& e) {
  // Every entry_object overload passes fields positionally, so each field order mirrors its layer
  // class's constructor.
  return layer_object("LineNumberInfo", e.start_pc, e.line_number);
}
Result<Owned> entry_object(const raw::LocalVariableInfo& e) {
  return layer_object("LocalVariableInfo", e.start_pc, e.length, e.name_index, e.descriptor_index,
                      e.index);
}
Result<Owned> entry_object(const raw::LocalVariableTypeInfo& e) {
  return layer_object("LocalVariableTypeInfo", e.start_pc, e.length, e.name_index,
                      e.signature_index, e.index);
}
Result<Owned> entry_object(const raw::MethodParameterInfo& e) {
  Owned flags = QV_PY_TRY(flags_member("MethodParameterAccessFlag", e.access_flags));
  return layer_object("MethodParameterInfo", e.name_index, std::move(flags));
}
Result<Owned> entry_object(const raw::BootstrapMethodInfo& e) {
  // The count of bootstrap arguments precedes the list of their indices, matching the other
  // count-then-list shapes.
  return layer_object("BootstrapMethodInfo", e.bootstrap_method_ref, e.bootstrap_arguments.size(),
                      QV_PY_TRY(int_list(e.bootstrap_arguments)));
}
Result<Owned> entry_object(const raw::RequiresInfo& e) {
  Owned flags = QV_PY_TRY(flags_member("ModuleRequiresAccessFlag", e.requires_flags));
  // In RequiresInfo, the flags sit between the requires index and the version index.
  return layer_object("RequiresInfo", e.requires_index, std::move(flags), e.requires_version_index);
}
Result<Owned> entry_object(const raw::ExportInfo& e) {
  Owned flags = QV_PY_TRY(flags_member("ModuleExportsAccessFlag", e.exports_flags));
  // ExportInfo and OpensInfo share one layout: the index, the flags, then the count and list of
  // target indices.
  return layer_object("ExportInfo", e.exports_index, std::move(flags), e.exports_to_index.size(),
                      QV_PY_TRY(int_list(e.exports_to_index)));
}
Result<Owned> entry_object(const raw::OpensInfo& e) {
  Owned flags = QV_PY_TRY(flags_member("ModuleOpensAccessFlag", e.opens_flags));
  return layer_object("OpensInfo", e.opens_index, std::move(flags), e.opens_to_index.size(),
                      QV_PY_TRY(int_list(e.opens_to_index)));
}
Result<Owned> entry_object(const raw::ProvidesInfo& e) {
  return layer_object("ProvidesInfo", e.provides_index, e.provides_with_index.size(),
                      QV_PY_TRY(int_list(e.provides_with_index)));
}

template <class Entry>
Result<Owned> entry_list(const std::vector<Entry>& entries) {
  // Overload resolution on Entry picks the matching entry_object, so any vector whose element type
  // has an overload can be passed.
  return binding::to_list(entries, [](const Entry& e) { return entry_object(e); });
}

// --- the module attribute: keywords, each list converted completely before the next ---

Result<Owned> module_attribute(const raw::ModuleAttribute& a) {
  const raw::ModuleAttributeModuleInfo& m = *a.module;
  // The flags and the four entry lists are converted first, each completely before the next, so an
  // error in an earlier list stops the later ones.
  Owned flags = QV_PY_TRY(flags_member("ModuleAccessFlag", m.module_flags));
  Owned requires_list = QV_PY_TRY(entry_list(m.requires_));
  Owned exports = QV_PY_TRY(entry_list(m.exports));
  Owned opens = QV_PY_TRY(entry_list(m.opens));
  Owned provides = QV_PY_TRY(entry_list(m.provides));
  // The scalars go through convert::argument one by one, since keyword calls need each value as a
  // Python object.
  auto to_int = [](const auto& value) { return convert::argument(value); };
  Owned ni = QV_PY_TRY(to_int(a.attribute_name_index));
  Owned len = QV_PY_TRY(to_int(a.attribute_length));
  Owned name = QV_PY_TRY(to_int(m.module_name_index));
  Owned version = QV_PY_TRY(to_int(m.module_version_index));
  Owned requires_count = QV_PY_TRY(to_int(m.requires_.size()));
  Owned exports_count = QV_PY_TRY(to_int(m.exports.size()));
  Owned opens_count = QV_PY_TRY(to_int(m.opens.size()));
  Owned uses_count = QV_PY_TRY(to_int(m.uses_index.size()));
  // uses_index is a list of plain ints, not entry objects.
  Owned uses = QV_PY_TRY(int_list(m.uses_index));
  Owned provides_count = QV_PY_TRY(to_int(m.provides.size()));
  // The keyword names must match the ModuleAttr constructor's parameters. The .get() pointers are
  // borrowed from the Owned locals above, which live until this call returns.
  return make_layer_object_kw("ModuleAttr", {
                                                {"attribute_name_index", ni.get()},
                                                {"attribute_length", len.get()},
                                                {"module_name_index", name.get()},
                                                {"module_flags", flags.get()},
                                                {"module_version_index", version.get()},
                                                {"requires_count", requires_count.get()},
                                                {"requires", requires_list.get()},
                                                {"exports_count", exports_count.get()},
                                                {"exports", exports.get()},
                                                {"opens_count", opens_count.get()},
                                                {"opens", opens.get()},
                                                {"uses_count", uses_count.get()},
                                                {"uses_index", uses.get()},
                                                {"provides_count", provides_count.get()},
                                                {"provides", provides.get()},
                                            });
}

// --- the twenty-four layer kinds, by record ---

template <class Record>
inline constexpr bool kModuleClassKind =
    std::is_same_v<Record, raw::ConstantValueAttribute> ||
    std::is_same_v<Record, raw::SignatureAttribute> ||
    std::is_same_v<Record, raw::SourceFileAttribute> ||
    std::is_same_v<Record, raw::SourceDebugExtensionAttribute> ||
    std::is_same_v<Record, raw::ExceptionsAttribute> ||
    std::is_same_v<Record, raw::CodeAttribute> || std::is_same_v<Record, raw::UnknownAttribute>;

// Entry conversions of the annotation kinds, as lambdas: the conversions' default depth
// argument keeps them from being passed as plain functions.
auto annotation_entry = [](const raw::AnnotationInfo& a) { return wrap_annotation_info(a); };
// Type annotation entries have their own conversion, separate from annotation_entry.
auto type_annotation_entry = [](const raw::TypeAnnotationInfo& a) {
  return wrap_type_annotation_info(a);
};
auto parameter_entry = [](const raw::ParameterAnnotationInfo& p) {
  // Only the annotation list of each parameter is converted; its count is not passed separately.
  return wrap_parameter_annotation_info(p.annotations);
};

// The layer object of a kind that converts the same at the top level and in a record
// component.
template <class Record>
Result<Owned> shared_kind(const std::string& name, const Record& a) {
  // Synthetic and Deprecated carry nothing beyond the name index and length.
  if constexpr (std::is_same_v<Record, raw::SyntheticAttribute> ||
                std::is_same_v<Record, raw::DeprecatedAttribute>) {
    return attribute_object(name, a);
  } else if constexpr (std::is_same_v<Record, raw::RuntimeVisibleAnnotationsAttribute> ||
                       std::is_same_v<Record, raw::RuntimeInvisibleAnnotationsAttribute>) {
    return table_attribute(name, a, a.annotations, annotation_entry);
  } else {
    // Because of this assertion, a kind routed here but not listed fails to compile instead of
    // being converted as a type annotation table.
    static_assert(std::is_same_v<Record, raw::RuntimeVisibleTypeAnnotationsAttribute> ||
                  std::is_same_v<Record, raw::RuntimeInvisibleTypeAnnotationsAttribute>);
    return table_attribute(name, a, a.annotations, type_annotation_entry);
  }
}

// kSharedKind must list exactly the kinds shared_kind handles. Both layer_kind and the record
// component path rely on it to route those kinds there.
template <class Record>
inline constexpr bool kSharedKind =
    std::is_same_v<Record, raw::SyntheticAttribute> ||
    std::is_same_v<Record, raw::DeprecatedAttribute> ||
    std::is_same_v<Record, raw::RuntimeVisibleAnnotationsAttribute> ||
    std::is_same_v<Record, raw::RuntimeInvisibleAnnotationsAttribute> ||
    std::is_same_v<Record, raw::RuntimeVisibleTypeAnnotationsAttribute> ||
    std::is_same_v<Record, raw::RuntimeInvisibleTypeAnnotationsAttribute>;

template <class Record>
Result<Owned> layer_kind(const std::string& name, const Record& a) {
  // There is one branch per kind. The final static_assert means a kind that is neither covered
  // here nor in kModuleClassKind fails to compile when wrap_layer_attribute instantiates it.
  if constexpr (kSharedKind<Record>) {
    return shared_kind(name, a);
  } else if constexpr (std::is_same_v<Record, raw::StackMapTableAttribute>) {
    // Each stack map frame is converted by wrap_stack_map_frame_info.
    return table_attribute(name, a, a.entries,
                           [](const auto& f) { return wrap_stack_map_frame_info(f); });
  } else if constexpr (std::is_same_v<Record, raw::InnerClassesAttribute>) {
    return table_attribute(name, a, a.classes, [](const auto& e) { return entry_object(e); });
  } else if constexpr (std::is_same_v<Record, raw::EnclosingMethodAttribute>) {
    return attribute_object(name, a, a.class_index, a.method_index);
  } else if constexpr (std::is_same_v<Record, raw::LineNumberTableAttribute>) {
    return table_attribute(name, a, a.line_number_table,
                           [](const auto& e) { return entry_object(e); });
  } else if constexpr (std::is_same_v<Record, raw::LocalVariableTableAttribute>) {
    return table_attribute(name, a, a.local_variable_table,
                           [](const auto& e) { return entry_object(e); });
  } else if constexpr (std::is_same_v<Record, raw::LocalVariableTypeTableAttribute>) {
    return table_attribute(name, a, a.local_variable_type_table,
                           [](const auto& e) { return entry_object(e); });
  } else if constexpr (std::is_same_v<Record, raw::MethodParametersAttribute>) {
    return table_attribute(name, a, a.parameters, [](const auto& e) { return entry_object(e); });
  } else if constexpr (std::is_same_v<Record, raw::NestHostAttribute>) {
    return attribute_object(name, a, a.host_class_index);
  } else if constexpr (std::is_same_v<Record, raw::NestMembersAttribute> ||
                       std::is_same_v<Record, raw::PermittedSubclassesAttribute>) {
    // NestMembers and PermittedSubclasses both hold class indices, so they share the int-list
    // shape.
    return int_list_attribute(name, a, a.classes);
  } else if constexpr (std::is_same_v<Record, raw::RuntimeVisibleParameterAnnotationsAttribute> ||
                       std::is_same_v<Record, raw::RuntimeInvisibleParameterAnnotationsAttribute>) {
    return table_attribute(name, a, a.parameter_annotations, parameter_entry);
  } else if constexpr (std::is_same_v<Record, raw::AnnotationDefaultAttribute>) {
    // The default element value is converted before the attribute, so a failure there returns
    // early.
    Owned value = QV_PY_TRY(wrap_element_value_info(a.default_value));
    return attribute_object(name, a, std::move(value));
  } else if constexpr (std::is_same_v<Record, raw::BootstrapMethodsAttribute>) {
    return table_attribute(name, a, a.bootstrap_methods,
                           [](const auto& e) { return entry_object(e); });
  } else if constexpr (std::is_same_v<Record, raw::ModuleAttribute>) {
    // The computed name is ignored here, since module_attribute names "ModuleAttr" itself.
    return module_attribute(a);
  } else if constexpr (std::is_same_v<Record, raw::ModulePackagesAttribute>) {
    return int_list_attribute(name, a, a.package_index);
  } else if constexpr (std::is_same_v<Record, raw::ModuleMainClassAttribute>) {
    return attribute_object(name, a, a.main_class_index);
  } else {
    static_assert(std::is_same_v<Record, raw::RecordAttribute>);
    // Each record component is converted by wrap_record_component_info, which in turn converts the
    // component's own attributes.
    return table_attribute(name, a, a.components,
                           [](const auto& c) { return wrap_record_component_info(c); });
  }
}

// --- nested in a record component ---

// Whether an attribute list or annotation content below `attribute` nests deeper than the
// reader accepts. Both walks stop at the bound, so they stay shallow on any input.
bool value_too_deep(const raw::ElementValueInfo& value, std::size_t depth);

bool pairs_too_deep(const std::vector<raw::ElementValuePairInfo>& pairs, std::size_t depth) {
  // Each element value lies one level below the annotation that owns the pairs.
  for (const auto& pair : pairs) {
    if (value_too_deep(pair.element_value, depth + 1)) return true;
  }
  return false;
}

bool value_too_deep(const raw::ElementValueInfo& value, std::size_t depth) {
  // The walk stops once depth exceeds kMaxNestingDepth. A nested annotation checks its pairs at
  // its own depth, because pairs_too_deep adds one. Array elements add one level each. Tracing
  // from annotations_too_deep, a top-level pair value is at 1, a value inside a nested annotation
  // is at 2, and an array inside an array puts its inner elements at 3.
  if (depth > engine::kMaxNestingDepth) return true;
  if (const auto* nested = std::get_if<raw::ElementValueInfo::Annotation>(&value.value)) {
    return pairs_too_deep(nested->annotation.element_value_pairs, depth);
  }
  if (const auto* array = std::get_if<raw::ElementValueInfo::Array>(&value.value)) {
    for (const auto& element : array->values) {
      if (value_too_deep(element, depth + 1)) return true;
    }
  }
  return false;
}

bool attribute_too_deep(const raw::AttributeInfo& attribute, std::size_t level) {
  // `level` counts attribute-list nesting, while the annotation walks below restart at depth 0, so
  // the two bounds are separate.
  if (level > engine::kMaxNestingDepth) return true;
  // Each attribute in a nested list sits one level deeper than its container.
  auto list_too_deep = [level](std::span<const raw::AttributeInfo> list) {
    for (const auto& nested : list) {
      if (attribute_too_deep(nested, level + 1)) return true;
    }
    return false;
  };
  auto annotations_too_deep = [](const auto& annotations) {
    for (const auto& annotation : annotations) {
      if (pairs_too_deep(annotation.element_value_pairs, 0)) return true;
    }
    return false;
  };
  // Code attributes and record components recurse into their attribute lists. Any record with a
  // parameter_annotations or annotations member is checked through its annotations, and
  // AnnotationDefault through its value. Every other kind is never too deep.
  return std::visit(
      [&](const auto& a) {
        using Record = std::decay_t<decltype(a)>;
        if constexpr (std::is_same_v<Record, raw::CodeAttribute>) {
          return list_too_deep(a.attributes);
        } else if constexpr (std::is_same_v<Record, raw::RecordAttribute>) {
          for (const auto& component : a.components) {
            if (list_too_deep(component.attributes)) return true;
          }
          return false;
        } else if constexpr (requires { a.parameter_annotations; }) {
          for (const auto& parameter : a.parameter_annotations) {
            if (annotations_too_deep(parameter.annotations)) return true;
          }
          return false;
        } else if constexpr (requires { a.annotations; }) {
          return annotations_too_deep(a.annotations);
        } else if constexpr (std::is_same_v<Record, raw::AnnotationDefaultAttribute>) {
          return value_too_deep(a.default_value, 0);
        } else {
          return false;
        }
      },
      static_cast<const raw::AttributeInfoVariant&>(attribute));
}

// This always fails. It raises a ValueError when the nesting bound is exceeded and an OSError
// naming the attribute otherwise, with the detail trimmed by bounded_message_detail.
Result<Owned> refuse_nested(const raw::AttributeInfo& attribute) {
  // Its debug text walks the whole attribute, nested attribute lists included.
  if (attribute_too_deep(attribute, 1)) {
    return binding::fail(binding::value_error(
        fmt::format("attribute nesting exceeds {} levels", engine::kMaxNestingDepth)));
  }
  return binding::fail(binding::Error::of(
      PyExc_OSError, fmt::format("Unsupported nested record attribute for "
                                 "native bridge: {}",
                                 bounded_message_detail(engine::debug_text(attribute)))));
}

Result<Owned> unimplemented_attribute(const raw::UnknownAttribute& a) {
  // The enum member is looked up first, and it goes last in the constructor, after the raw info
  // bytes.
  Owned kind = QV_PY_TRY(layer_member(kAttributesModule, "AttributeInfoType", "UNIMPLEMENTED"));
  Owned info = QV_PY_TRY(binding::to_bytes(a.info));
  return layer_object("UnimplementedAttr", a.attribute_name_index, a.attribute_length,
                      std::move(info), std::move(kind));
}

}  // namespace

Result<Owned> wrap_layer_attribute(const raw::AttributeInfo& attribute) {
  // The name is computed once, even for the kinds that are then refused.
  const std::string name = layer_class_name(attribute);
  return std::visit(
      [&](const auto& a) -> Result<Owned> {
        using Record = std::decay_t<decltype(a)>;
        // Kinds in kModuleClassKind are refused at run time with a SystemError rather than
        // converted.
        if constexpr (kModuleClassKind<Record>) {
          return binding::fail(binding::system_error(
              fmt::format("internal error: {} attributes are not objects of the pure-Python layer",
                          raw::attribute_kind(attribute).name)));
        } else {
          return layer_kind(name, a);
        }
      },
      static_cast<const raw::AttributeInfoVariant&>(attribute));
}

Result<Owned> wrap_record_component_info(const raw::RecordComponentInfo& component) {
  // Component attributes are converted through the record-component path, not
  // wrap_layer_attribute, so nested kinds beyond that path's few are refused.
  Owned attributes = QV_PY_TRY(binding::to_list(
      component.attributes, [](const auto& a) { return wrap_record_component_attribute(a); }));
  return layer_object("RecordComponentInfo", component.name_index, component.descriptor_index,
                      component.attributes.size(), std::move(attributes));
}

Result<Owned> wrap_record_component_attribute(const raw::AttributeInfo& attribute) {
  return std::visit(
      [&](const auto& a) -> Result<Owned> {
        using Record = std::decay_t<decltype(a)>;
        // Unlike the top-level path, this one converts Signature and unknown attributes, which
        // kModuleClassKind refuses there. The class name is computed only in the branches that use
        // it.
        if constexpr (kSharedKind<Record>) {
          return shared_kind(layer_class_name(attribute), a);
        } else if constexpr (std::is_same_v<Record, raw::SignatureAttribute>) {
          return attribute_object(layer_class_name(attribute), a, a.signature_index);
        } else if constexpr (std::is_same_v<Record, raw::UnknownAttribute>) {
          return unimplemented_attribute(a);
        } else {
          // Every other kind nested in a component raises through refuse_nested.
          return refuse_nested(attribute);
        }
      },
      static_cast<const raw::AttributeInfoVariant&>(attribute));
}

}  // namespace quorvane::py::attributes
