// FieldModel, MethodModel and CodeModel (their types are in handles.hpp): handles on one field
// or method of a class model (attached, from the class's list views) or objects owning one in a
// private cell (detached, from their constructors), and a handle on a method's code, made by
// MethodModel.code.
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "engine/base/constants.hpp"
#include "engine/classfile/reader.hpp"
#include "engine/transform/matcher_spec.hpp"
#include "python/binding/class.hpp"
#include "python/binding/extract.hpp"
#include "python/binding/sequence.hpp"
#include "python/binding/to_python.hpp"
#include "python/common/errors.hpp"
#include "python/matchers/matchers.hpp"
#include "python/model/convert.hpp"
#include "python/model/handles.hpp"
#include "python/model/live_class.hpp"
#include "python/model/views.hpp"

namespace quorvane::py::model {

using binding::Arguments;
using binding::ClassBuilder;
using binding::Owned;
using binding::Result;

namespace {

// ---------------------------------------------------------------------------------------------
// FieldModel.

Result<PyFieldModel> new_field(const Arguments& args) {
  // The arguments are read in order: name, descriptor, then access_flags, which must fit in 16
  // bits.
  std::string name = QV_PY_TRY(args.get<binding::JvmText>(0));
  std::string descriptor = QV_PY_TRY(args.get<binding::JvmText>(1));
  std::uint16_t flags = QV_PY_TRY(args.get<std::uint16_t>(2));
  // Flag bits outside kFieldAccessMask are dropped without error, so flags set there never reach
  // the model. The last member starts empty.
  em::FieldModel field{static_cast<std::uint16_t>(flags & engine::kFieldAccessMask),
                       std::move(name),
                       std::move(descriptor),
                       {}};
  // A new FieldModel is detached: it owns its field in a private cell, which no class shares.
  return PyFieldModel{std::make_shared<PrivateCell<em::FieldModel>>(std::move(field))};
}

// No checks here: the view runs them on every use, with the handle's captured generation.
Result<Owned> field_attributes(const PyFieldModel& self) {
  // An attached handle gives a view that runs the live and generation checks through the class
  // cell. A detached one gives a view over the private cell.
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
  std::string name = QV_PY_TRY(args.get<binding::JvmText>(0));
  std::string descriptor = QV_PY_TRY(args.get<binding::JvmText>(1));
  std::uint16_t flags = QV_PY_TRY(args.get<std::uint16_t>(2));
  // The method starts with no code (nullopt) and an empty last argument. Its flags are masked with
  // kMethodAccessMask, as a field's are with kFieldAccessMask.
  em::MethodModel method =
      em::MethodModel::make(static_cast<std::uint16_t>(flags & engine::kMethodAccessMask),
                            std::move(name), std::move(descriptor), std::nullopt, {});
  return PyMethodModel{std::make_shared<PrivateCell<em::MethodModel>>(std::move(method))};
}

// This works like field_attributes: the view's source follows the handle's form.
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

// None without code; otherwise a handle on the code in the handle's own form: attached at the
// generation just checked, which is the current one, or sharing the private cell.
Result<Owned> method_code(const PyMethodModel& self) {
  // Only whether code exists is read under the access. The CodeModel made below holds no copy of
  // that code.
  bool has_code = QV_PY_TRY(with_element<false>(
      self, [](const em::MethodModel& method) { return method.code.has_value(); }));
  if (!has_code) return binding::none();
  // The CodeModel shares this handle's form. It follows the method as it is at each later use, and
  // it fails there if the method loses its code.
  return binding::make_instance(PyCodeModel{self.form});
}

// How many cuts the pool of the method's class has seen, which a body given now is bound at; 0
// for a detached method, whose body is bound when a class takes it.
Result<std::uint32_t> pool_cuts(const PyMethodModel& self) {
  // A detached method has no class pool, so it reports 0 cuts.
  const auto* attached = std::get_if<AttachedRef>(&self.form);
  if (attached == nullptr) return 0u;
  // The cuts count is read under its own read access on the class cell, before any write access is
  // taken.
  const Live<false> live = QV_PY_TRY(read_live(*attached->cell));
  return live.model->constant_pool.cuts();
}

// RuntimeError "{kind text} at byte offset {offset}" when the bytes do not decode; decoding
// comes before any look at the method, so a dead or stale handle reports it too.
Result<void> set_raw_code(PyMethodModel& self, const Arguments& args) {
  // The arguments are read and the bytes decoded before the handle is looked at. A bad argument or
  // a bad body fails even on a handle that would pass its checks.
  std::uint16_t max_stack = QV_PY_TRY(args.get<std::uint16_t>(0));
  std::uint16_t max_locals = QV_PY_TRY(args.get<std::uint16_t>(1));
  binding::BytesView bytes = QV_PY_TRY(args.get<binding::BytesView>(2));
  auto decoded = engine::classfile::parse_instructions(bytes.data);
  // The engine's decode error text becomes a RuntimeError. The method is left unchanged.
  if (!decoded) return binding::fail(binding::runtime_error(decoded.error().text()));
  em::CodeModel code;
  code.max_stack = max_stack;
  code.max_locals = max_locals;
  code.instructions.reserve(decoded->size());
  // Each decoded instruction becomes a Raw code item, in byte order.
  for (engine::raw::Instruction& instruction : *decoded) {
    code.instructions.push_back(
        em::CodeItem(std::in_place_type<em::item::Raw>, std::move(instruction)));
  }
  // The cuts are read before write access is opened. The new body is bound at the pool state seen
  // now, and it is 0 for a detached method.
  const std::uint32_t cuts = QV_PY_TRY(pool_cuts(self));
  return with_element<true>(self, [&](em::MethodModel& method) {
    method.code = std::move(code);
    // code_binding records which pool state this body belongs to.
    method.code_binding = {cuts};
    // Lowering prefers prebuilt bytes; keeping older ones would silently drop this edit.
    method.prebuilt_code.reset();
  });
}

Result<void> set_prebuilt_code(PyMethodModel& self, const Arguments& args) {
  binding::BytesView bytes = QV_PY_TRY(args.get<binding::BytesView>(0));
  // The bytes are copied into an owned vector before any Python-visible step, so the body no
  // longer depends on the caller's buffer.
  std::vector<std::uint8_t> body(bytes.data.begin(), bytes.data.end());
  const std::uint32_t cuts = QV_PY_TRY(pool_cuts(self));
  return with_element<true>(self, [&](em::MethodModel& method) {
    // Only the prebuilt bytes and the binding are set here. set_prebuilt_code_bytes decides what
    // that does to existing code.
    method.set_prebuilt_code_bytes(std::move(body));
    method.code_binding = {cuts};
  });
}

// ---------------------------------------------------------------------------------------------
// CodeModel.

Result<Owned> code_attributes(const PyCodeModel& self) {
  // This works like field_attributes, but over the method's code.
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
  // Markers are read under the read access. Conversion to Python strings happens after it ends, so
  // no Python code runs while access is held.
  std::vector<std::string_view> texts =
      QV_PY_TRY(with_element<false>(self, [](const em::CodeModel& code) {
        std::vector<std::string_view> out;
        out.reserve(code.nested_attribute_layout.size());
        for (std::uint8_t marker : code.nested_attribute_layout) {
          if (auto text = em::nested_attribute_marker_text(marker)) out.push_back(*text);
        }
        return Result<std::vector<std::string_view>>(std::move(out));
      }));
  // Each kept marker text becomes a Python str, in layout order.
  return binding::to_list(texts, [](std::string_view t) { return binding::to_python(t); });
}

// The views run the checks on every use; the getters copy the handle's form only.
template <CodeList List>
Result<Owned> code_view(const PyCodeModel& self) {
  // The view stores only the form and which code list it shows. Each use of the view reads the
  // current code.
  return binding::make_instance(PyCodeListView{self.form, List});
}

// ---------------------------------------------------------------------------------------------
// Searches. The matchers are compiled at every call, before the handle is checked; each test
// runs under the read access and calls no Python code.

using engine::transform::CompiledInsnMatcher;

// The matcher's spec is compiled on each call. A spec the engine refuses is reported through
// from_engine.
Result<CompiledInsnMatcher> matcher_argument(const Arguments& args, std::size_t i) {
  matchers::PyInsnMatcher* matcher = QV_PY_TRY(args.get<matchers::PyInsnMatcher*>(i));
  return from_engine(CompiledInsnMatcher::from_spec(matcher->spec));
}

Result<Owned> positions_to_py(const std::vector<std::size_t>& positions) {
  return binding::to_list(positions, [](std::size_t p) { return binding::to_python(p); });
}

Result<Owned> find_insns(const PyCodeModel& self, const Arguments& args) {
  // The matcher is compiled before the handle is checked. A bad matcher is reported even on a dead
  // handle.
  CompiledInsnMatcher matcher = QV_PY_TRY(matcher_argument(args, 0));
  std::vector<std::size_t> found =
      QV_PY_TRY(with_element<false>(self, [&](const em::CodeModel& code) {
        std::vector<std::size_t> out;
        // Positions are indices into code.instructions, in increasing order.
        for (std::size_t i = 0; i < code.instructions.size(); ++i) {
          if (matcher.matches(code.instructions.view(i))) out.push_back(i);
        }
        return Result<std::vector<std::size_t>>(std::move(out));
      }));
  return positions_to_py(found);
}

Result<Owned> find_insn(const PyCodeModel& self, const Arguments& args) {
  CompiledInsnMatcher matcher = QV_PY_TRY(matcher_argument(args, 0));
  // start defaults to 0 and is read as unsigned 64-bit. A start at or past the end returns None
  // without testing anything.
  std::uint64_t start = QV_PY_TRY(args.get_optional<std::uint64_t>(1)).value_or(0);
  std::optional<std::size_t> found =
      QV_PY_TRY(with_element<false>(self, [&](const em::CodeModel& code) {
        for (std::uint64_t i = start; i < code.instructions.size(); ++i) {
          if (matcher.matches(code.instructions.view(i))) {
            return Result<std::optional<std::size_t>>(static_cast<std::size_t>(i));
          }
        }
        return Result<std::optional<std::size_t>>(std::nullopt);
      }));
  // The result is None when nothing matches from `start` on. Otherwise it is the first matching
  // index.
  return binding::to_python(found);
}

Result<Owned> count_insns(const PyCodeModel& self, const Arguments& args) {
  CompiledInsnMatcher matcher = QV_PY_TRY(matcher_argument(args, 0));
  // Every instruction is tested, and the count covers all matches.
  return with_element<false>(self, [&](const em::CodeModel& code) {
    std::size_t count = 0;
    for (std::size_t i = 0; i < code.instructions.size(); ++i) {
      count += matcher.matches(code.instructions.view(i)) ? 1 : 0;
    }
    return binding::to_python(count);
  });
}

Result<Owned> contains_insn(const PyCodeModel& self, const Arguments& args) {
  // The scan stops at the first match. It returns False for empty code.
  CompiledInsnMatcher matcher = QV_PY_TRY(matcher_argument(args, 0));
  return with_element<false>(self, [&](const em::CodeModel& code) {
    for (std::size_t i = 0; i < code.instructions.size(); ++i) {
      if (matcher.matches(code.instructions.view(i))) return binding::to_python(true);
    }
    return binding::to_python(false);
  });
}

// Each item must be an InsnMatcher and is compiled in turn. The first wrong type or refused spec
// ends the conversion.
Result<std::vector<CompiledInsnMatcher>> matchers_argument(PyObject* value) {
  std::vector<Owned> items = QV_PY_TRY(binding::sequence_items(value));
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
  // matchers_argument is not run through QV_PY_TRY. Its failure is rewrapped as an argument error
  // that names the parameter at position 0.
  auto converted = matchers_argument(args[0]);
  if (!converted) {
    return binding::fail(binding::argument_error(args.name(0), std::move(converted).error()));
  }
  const std::vector<CompiledInsnMatcher>& matchers = *converted;
  std::vector<std::size_t> found =
      QV_PY_TRY(with_element<false>(self, [&](const em::CodeModel& code) {
        std::vector<std::size_t> out;
        const std::size_t n = code.instructions.size(), k = matchers.size();
        // An empty matcher list gives no positions. A list longer than the code also gives none.
        if (k == 0 || k > n) return Result<std::vector<std::size_t>>(std::move(out));
        // The window start runs from 0 to n - k. With n = 5 and k = 2, p takes 0 through 3, and
        // windows at 0 and 1 may both match.
        for (std::size_t p = 0; p + k <= n; ++p) {
          std::size_t j = 0;
          while (j < k && matchers[j].matches(code.instructions.view(p + j))) ++j;
          if (j == k) out.push_back(p);
        }
        return Result<std::vector<std::size_t>>(std::move(out));
      }));
  return positions_to_py(found);
}

}  // namespace

// name and descriptor are converted as JvmText, and access_flags is masked with kFieldAccessMask.
// Every getter and setter runs the handle's checks.
void PyFieldModel::define(ClassBuilder<PyFieldModel>& c) {
  add_members(c, MemberList<Constructor<"FieldModel(name, descriptor, access_flags)", &new_field>,
                            Property<"name", &em::FieldModel::name>,
                            Property<"descriptor", &em::FieldModel::descriptor>,
                            Property<"access_flags", &em::FieldModel::access_flags,
                                     &flags_value<engine::kFieldAccessMask>>,
                            Custom<"attributes", &field_attributes>>{});
}

// The same properties as FieldModel, masked with kMethodAccessMask. The code can be read through
// `code` and replaced only by the two set methods.
void PyMethodModel::define(ClassBuilder<PyMethodModel>& c) {
  add_members(
      c, MemberList<Constructor<"MethodModel(name, descriptor, access_flags)", &new_method>,
                    Property<"name", &em::MethodModel::name>,
                    Property<"descriptor", &em::MethodModel::descriptor>,
                    Property<"access_flags", &em::MethodModel::access_flags,
                             &flags_value<engine::kMethodAccessMask>>,
                    Custom<"attributes", &method_attributes>, Custom<"code", &method_code>,
                    Method<"set_raw_code($self, max_stack, max_locals, code_bytes)", &set_raw_code>,
                    Method<"set_prebuilt_code($self, code_body_bytes)", &set_prebuilt_code>>{});
}

// A CodeModel is read-only: its getters and list views read the method's current code, and there
// are no setters.
void PyCodeModel::define(ClassBuilder<PyCodeModel>& c) {
  add_members(c,
              MemberList<Getter<"max_stack", &em::CodeModel::max_stack>,
                         Getter<"max_locals", &em::CodeModel::max_locals>,
                         Getter<"debug_info_state", debug_info_text>,
                         Custom<"nested_attribute_layout", &nested_attribute_layout>,
                         Custom<"instructions", &code_view<CodeList::Instructions>>,
                         Custom<"exception_handlers", &code_view<CodeList::ExceptionHandlers>>,
                         Custom<"line_numbers", &code_view<CodeList::LineNumbers>>,
                         Custom<"local_variables", &code_view<CodeList::LocalVariables>>,
                         Custom<"local_variable_types", &code_view<CodeList::LocalVariableTypes>>,
                         Custom<"attributes", &code_attributes>,
                         Method<"find_insns($self, matcher)", &find_insns>,
                         Method<"find_insn($self, matcher, start=0)", &find_insn>,
                         Method<"count_insns($self, matcher)", &count_insns>,
                         Method<"contains_insn($self, matcher)", &contains_insn>,
                         Method<"find_sequences($self, matchers)", &find_sequences>>{});
}

}  // namespace quorvane::py::model
