#include "python/model/members.hpp"

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/reader.hpp"
#include "python/binding/class.hpp"
#include "python/binding/extract.hpp"
#include "python/binding/to_python.hpp"
#include "python/model/convert.hpp"
#include "python/model/views.hpp"

namespace quorvane::py::model {

using binding::Arguments;
using binding::ClassBuilder;
using binding::Owned;
using binding::Result;

namespace {

// f(element) for a field or method handle in either form, `label` naming an attached one.
template <class List, bool Write, class Form, class F>
auto with_member(const Form& form, std::string_view label, F&& f) {
  return std::visit(
      [&](const auto& held) {
        if constexpr (std::is_same_v<std::decay_t<decltype(held)>, AttachedRef>) {
          return with_attached<List, Write>(held, label, std::forward<F>(f));
        } else {
          return with_private<Write>(*held, std::forward<F>(f));
        }
      },
      form);
}

// Getters and setters shared by FieldModel (List = FieldList) and MethodModel (MethodList).
template <class List, class Self>
struct Member {
  static constexpr std::string_view label =
      std::is_same_v<List, FieldList> ? kFieldRef : kMethodRef;
  static constexpr std::uint16_t mask =
      std::is_same_v<List, FieldList> ? kFieldFlagMask : kMethodFlagMask;

  static Result<Owned> name(const Self& self) {
    return with_member<List, false>(self.form, label,
                                    [](const auto& e) { return binding::to_python(e.name); });
  }
  static Result<void> set_name(Self& self, PyObject* value) {
    std::string text = QV_PY_TRY(setter_value<std::string>(value));
    return with_member<List, true>(self.form, label, [&](auto& e) { e.name = std::move(text); });
  }
  static Result<Owned> descriptor(const Self& self) {
    return with_member<List, false>(self.form, label,
                                    [](const auto& e) { return binding::to_python(e.descriptor); });
  }
  static Result<void> set_descriptor(Self& self, PyObject* value) {
    std::string text = QV_PY_TRY(setter_value<std::string>(value));
    return with_member<List, true>(self.form, label,
                                   [&](auto& e) { e.descriptor = std::move(text); });
  }
  static Result<Owned> access_flags(const Self& self) {
    return with_member<List, false>(
        self.form, label, [](const auto& e) { return binding::to_python(e.access_flags); });
  }
  static Result<void> set_access_flags(Self& self, PyObject* value) {
    std::uint16_t flags = QV_PY_TRY(setter_value<std::uint16_t>(value));
    return with_member<List, true>(self.form, label,
                                   [&](auto& e) { e.access_flags = flags & mask; });
  }

  static void define_common(ClassBuilder<Self>& c) {
    c.template property<"name", &name, &set_name>()
        .template property<"descriptor", &descriptor, &set_descriptor>()
        .template property<"access_flags", &access_flags, &set_access_flags>();
  }
};

// ---------------------------------------------------------------------------------------------
// FieldModel.

Result<PyFieldModel> new_field(const Arguments& args) {
  std::string name = QV_PY_TRY(args.get<std::string>(0));
  std::string descriptor = QV_PY_TRY(args.get<std::string>(1));
  std::uint16_t flags = QV_PY_TRY(args.get<std::uint16_t>(2));
  em::FieldModel field{static_cast<std::uint16_t>(flags & kFieldFlagMask),
                       std::move(name),
                       std::move(descriptor),
                       {}};
  return PyFieldModel{std::make_shared<PrivateCell<em::FieldModel>>(std::move(field))};
}

// No checks here: the view runs them on every use, with the handle's captured generation.
Result<Owned> field_attributes(const PyFieldModel& self) {
  return std::visit(
      [](const auto& held) {
        if constexpr (std::is_same_v<std::decay_t<decltype(held)>, AttachedRef>) {
          return binding::make_instance(PyAttributeListView{attribute_source::Field{held}});
        } else {
          return binding::make_instance(PyAttributeListView{attribute_source::DetachedField{held}});
        }
      },
      self.form);
}

// ---------------------------------------------------------------------------------------------
// MethodModel.

Result<PyMethodModel> new_method(const Arguments& args) {
  std::string name = QV_PY_TRY(args.get<std::string>(0));
  std::string descriptor = QV_PY_TRY(args.get<std::string>(1));
  std::uint16_t flags = QV_PY_TRY(args.get<std::uint16_t>(2));
  em::MethodModel method =
      em::MethodModel::make(static_cast<std::uint16_t>(flags & kMethodFlagMask), std::move(name),
                            std::move(descriptor), std::nullopt, {});
  return PyMethodModel{std::make_shared<PrivateCell<em::MethodModel>>(std::move(method))};
}

Result<Owned> method_attributes(const PyMethodModel& self) {
  return std::visit(
      [](const auto& held) {
        if constexpr (std::is_same_v<std::decay_t<decltype(held)>, AttachedRef>) {
          return binding::make_instance(PyAttributeListView{attribute_source::Method{held}});
        } else {
          return binding::make_instance(
              PyAttributeListView{attribute_source::DetachedMethod{held}});
        }
      },
      self.form);
}

// None without code; otherwise a handle on the code, attached at the current generation (equal
// to this handle's, which was just checked) or sharing the private cell.
Result<Owned> method_code(const PyMethodModel& self) {
  using Form = std::variant<AttachedRef, PrivateRef<em::MethodModel>>;
  std::optional<Form> code_form = QV_PY_TRY(std::visit(
      [](const auto& held) -> Result<std::optional<Form>> {
        if constexpr (std::is_same_v<std::decay_t<decltype(held)>, AttachedRef>) {
          Live<false> live = QV_PY_TRY(read_live(*held.cell));
          QV_PY_TRY(check_generation(held.generation, live.cell().methods_generation, kMethodRef));
          const em::MethodModel* method =
              QV_PY_TRY(element_at(live.model->methods, held.index, kMethodRef));
          if (!method->code) return std::nullopt;
          return Form(AttachedRef{held.cell, held.index, live.cell().methods_generation});
        } else {
          bool has_code = QV_PY_TRY(with_private<false>(
              *held, [](const em::MethodModel& m) { return m.code.has_value(); }));
          if (!has_code) return std::nullopt;
          return Form(held);
        }
      },
      self.form));
  if (!code_form) return binding::none();
  return binding::make_instance(PyCodeModel{std::move(*code_form)});
}

// RuntimeError "{kind text} at byte offset {offset}" when the bytes do not decode; decoding
// comes before any look at the method, so a dead or stale handle reports it too.
Result<void> set_raw_code(PyMethodModel& self, const Arguments& args) {
  std::uint16_t max_stack = QV_PY_TRY(args.get<std::uint16_t>(0));
  std::uint16_t max_locals = QV_PY_TRY(args.get<std::uint16_t>(1));
  binding::BytesView bytes = QV_PY_TRY(args.get<binding::BytesView>(2));
  auto decoded = engine::parse_instructions(bytes.data);
  if (!decoded) return binding::fail(binding::runtime_error(decoded.error().text()));
  em::CodeModel code;
  code.max_stack = max_stack;
  code.max_locals = max_locals;
  code.instructions.reserve(decoded->size());
  for (engine::raw::Instruction& instruction : *decoded) {
    code.instructions.emplace_back(std::in_place_type<em::item::Raw>, std::move(instruction));
  }
  return with_member<MethodList, true>(self.form, kMethodRef, [&](em::MethodModel& method) {
    method.code = std::move(code);
    // Lowering prefers prebuilt bytes; keeping older ones would silently drop this edit.
    method.prebuilt_code.reset();
  });
}

Result<void> set_prebuilt_code(PyMethodModel& self, const Arguments& args) {
  binding::BytesView bytes = QV_PY_TRY(args.get<binding::BytesView>(0));
  std::vector<std::uint8_t> body(bytes.data.begin(), bytes.data.end());
  return with_member<MethodList, true>(self.form, kMethodRef, [&](em::MethodModel& method) {
    method.set_prebuilt_code_bytes(std::move(body));
  });
}

// ---------------------------------------------------------------------------------------------
// CodeModel.

Result<Owned> code_attributes(const PyCodeModel& self) {
  return std::visit(
      [](const auto& held) {
        if constexpr (std::is_same_v<std::decay_t<decltype(held)>, AttachedRef>) {
          return binding::make_instance(PyAttributeListView{attribute_source::Code{held}});
        } else {
          return binding::make_instance(PyAttributeListView{attribute_source::DetachedCode{held}});
        }
      },
      self.form);
}

}  // namespace

Result<em::FieldModel> copy_element(const PyFieldModel& handle) {
  return with_member<FieldList, false>(handle.form, kFieldRef,
                                       [](const em::FieldModel& e) { return e; });
}

Result<em::MethodModel> copy_element(const PyMethodModel& handle) {
  return with_member<MethodList, false>(handle.form, kMethodRef,
                                        [](const em::MethodModel& e) { return e; });
}

void PyFieldModel::define(ClassBuilder<PyFieldModel>& c) {
  c.constructor<"FieldModel(name, descriptor, access_flags)", &new_field>();
  Member<FieldList, PyFieldModel>::define_common(c);
  c.getter<"attributes", &field_attributes>();
}

void PyMethodModel::define(ClassBuilder<PyMethodModel>& c) {
  c.constructor<"MethodModel(name, descriptor, access_flags)", &new_method>();
  Member<MethodList, PyMethodModel>::define_common(c);
  c.getter<"attributes", &method_attributes>()
      .getter<"code", &method_code>()
      .method<"set_raw_code($self, max_stack, max_locals, code_bytes)", &set_raw_code>()
      .method<"set_prebuilt_code($self, code_body_bytes)", &set_prebuilt_code>();
}

// The code lists, their views and the searches join this class with the code-item classes.
void PyCodeModel::define(ClassBuilder<PyCodeModel>& c) {
  c.getter<"max_stack",
           [](const PyCodeModel& s) {
             return with_code(
                 s, [](const em::CodeModel& code) { return binding::to_python(code.max_stack); });
           }>()
      .getter<"max_locals",
              [](const PyCodeModel& s) {
                return with_code(s, [](const em::CodeModel& code) {
                  return binding::to_python(code.max_locals);
                });
              }>()
      .getter<"debug_info_state",
              [](const PyCodeModel& s) {
                return with_code(s, [](const em::CodeModel& code) {
                  return binding::to_python(em::text_of(code.debug_info_state));
                });
              }>()
      .getter<"attributes", &code_attributes>();
}

}  // namespace quorvane::py::model
