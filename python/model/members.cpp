#include "python/model/members.hpp"

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/classfile/reader.hpp"
#include "engine/transform/matcher_spec.hpp"
#include "python/binding/class.hpp"
#include "python/binding/extract.hpp"
#include "python/binding/to_python.hpp"
#include "python/common/errors.hpp"
#include "python/matchers/matchers.hpp"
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
      std::is_same_v<List, FieldList> ? engine::kFieldAccessMask : engine::kMethodAccessMask;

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
  em::FieldModel field{static_cast<std::uint16_t>(flags & engine::kFieldAccessMask),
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
      em::MethodModel::make(static_cast<std::uint16_t>(flags & engine::kMethodAccessMask),
                            std::move(name), std::move(descriptor), std::nullopt, {});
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

// Each marker by its text; the engine stores no other values, so anything else is skipped
// rather than shown as something it is not.
Result<Owned> nested_attribute_layout(const PyCodeModel& self) {
  std::vector<std::string_view> texts = QV_PY_TRY(with_code(self, [](const em::CodeModel& code) {
    std::vector<std::string_view> out;
    out.reserve(code.nested_attribute_layout.size());
    for (std::uint8_t marker : code.nested_attribute_layout) {
      if (auto text = em::nested_attribute_marker_text(marker)) out.push_back(*text);
    }
    return Result<std::vector<std::string_view>>(std::move(out));
  }));
  return binding::to_list(texts, [](std::string_view t) { return binding::to_python(t); });
}

// The views run the checks on every use; the getters copy the handle's form only.
template <CodeList List>
Result<Owned> code_view(const PyCodeModel& self) {
  return binding::make_instance(PyCodeListView{self.form, List});
}

// ---------------------------------------------------------------------------------------------
// Searches. The matchers are compiled at every call, before the handle is checked; each test
// runs under the read access and calls no Python code.

using engine::transform::CompiledInsnMatcher;

Result<CompiledInsnMatcher> matcher_argument(const Arguments& args, std::size_t i) {
  matchers::PyInsnMatcher* matcher = QV_PY_TRY(args.get<matchers::PyInsnMatcher*>(i));
  return from_engine(CompiledInsnMatcher::from_spec(matcher->spec));
}

Result<Owned> positions_to_py(const std::vector<std::size_t>& positions) {
  return binding::to_list(positions, [](std::size_t p) { return binding::to_python(p); });
}

Result<Owned> find_insns(const PyCodeModel& self, const Arguments& args) {
  CompiledInsnMatcher matcher = QV_PY_TRY(matcher_argument(args, 0));
  std::vector<std::size_t> found = QV_PY_TRY(with_code(self, [&](const em::CodeModel& code) {
    std::vector<std::size_t> out;
    for (std::size_t i = 0; i < code.instructions.size(); ++i) {
      if (matcher.matches(code.instructions[i])) out.push_back(i);
    }
    return Result<std::vector<std::size_t>>(std::move(out));
  }));
  return positions_to_py(found);
}

Result<Owned> find_insn(const PyCodeModel& self, const Arguments& args) {
  CompiledInsnMatcher matcher = QV_PY_TRY(matcher_argument(args, 0));
  std::uint64_t start = QV_PY_TRY(args.get_optional<std::uint64_t>(1)).value_or(0);
  std::optional<std::size_t> found = QV_PY_TRY(with_code(self, [&](const em::CodeModel& code) {
    for (std::uint64_t i = start; i < code.instructions.size(); ++i) {
      if (matcher.matches(code.instructions[i])) {
        return Result<std::optional<std::size_t>>(static_cast<std::size_t>(i));
      }
    }
    return Result<std::optional<std::size_t>>(std::nullopt);
  }));
  return binding::to_python(found);
}

Result<Owned> count_insns(const PyCodeModel& self, const Arguments& args) {
  CompiledInsnMatcher matcher = QV_PY_TRY(matcher_argument(args, 0));
  return with_code(self, [&](const em::CodeModel& code) {
    std::size_t count = 0;
    for (const em::CodeItem& item : code.instructions) count += matcher.matches(item) ? 1 : 0;
    return binding::to_python(count);
  });
}

Result<Owned> contains_insn(const PyCodeModel& self, const Arguments& args) {
  CompiledInsnMatcher matcher = QV_PY_TRY(matcher_argument(args, 0));
  return with_code(self, [&](const em::CodeModel& code) {
    for (const em::CodeItem& item : code.instructions) {
      if (matcher.matches(item)) return binding::to_python(true);
    }
    return binding::to_python(false);
  });
}

Result<std::vector<CompiledInsnMatcher>> matchers_argument(PyObject* value) {
  std::vector<Owned> items = QV_PY_TRY(sequence_items(value));
  std::vector<CompiledInsnMatcher> matchers;
  matchers.reserve(items.size());
  for (const Owned& item : items) {
    matchers::PyInsnMatcher* matcher =
        QV_PY_TRY(binding::instance_of<matchers::PyInsnMatcher>(item.get()));
    matchers.push_back(QV_PY_TRY(from_engine(CompiledInsnMatcher::from_spec(matcher->spec))));
  }
  return matchers;
}

// Every start of a window matched one-to-one, overlaps included; a window stops at its first
// miss.
Result<Owned> find_sequences(const PyCodeModel& self, const Arguments& args) {
  auto converted = matchers_argument(args[0]);
  if (!converted) {
    return binding::fail(binding::argument_error(args.name(0), std::move(converted).error()));
  }
  const std::vector<CompiledInsnMatcher>& matchers = *converted;
  std::vector<std::size_t> found = QV_PY_TRY(with_code(self, [&](const em::CodeModel& code) {
    std::vector<std::size_t> out;
    const std::size_t n = code.instructions.size(), k = matchers.size();
    if (k == 0 || k > n) return Result<std::vector<std::size_t>>(std::move(out));
    for (std::size_t p = 0; p + k <= n; ++p) {
      std::size_t j = 0;
      while (j < k && matchers[j].matches(code.instructions[p + j])) ++j;
      if (j == k) out.push_back(p);
    }
    return Result<std::vector<std::size_t>>(std::move(out));
  }));
  return positions_to_py(found);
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
      .getter<"nested_attribute_layout", &nested_attribute_layout>()
      .getter<"instructions", &code_view<CodeList::Instructions>>()
      .getter<"exception_handlers", &code_view<CodeList::ExceptionHandlers>>()
      .getter<"line_numbers", &code_view<CodeList::LineNumbers>>()
      .getter<"local_variables", &code_view<CodeList::LocalVariables>>()
      .getter<"local_variable_types", &code_view<CodeList::LocalVariableTypes>>()
      .getter<"attributes", &code_attributes>()
      .method<"find_insns($self, matcher)", &find_insns>()
      .method<"find_insn($self, matcher, start=0)", &find_insn>()
      .method<"count_insns($self, matcher)", &count_insns>()
      .method<"contains_insn($self, matcher)", &contains_insn>()
      .method<"find_sequences($self, matchers)", &find_sequences>();
}

}  // namespace quorvane::py::model
