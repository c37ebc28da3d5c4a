// Class lowering: names to pool slots in a fixed order, members and attributes in their
// recorded order, each body through code lowering. One walk serves both outputs: a raw tree
// (TreeOutput) and the class's bytes written as lowering goes (BytesOutput).
#include <fmt/format.h>

#include <algorithm>
#include <utility>
#include <variant>

#include "engine/base/constants.hpp"
#include "engine/base/counts.hpp"
#include "engine/base/descriptors.hpp"
#include "engine/classfile/writer.hpp"
#include "engine/lower/lower.hpp"
#include "engine/model/attribute_pool.hpp"
#include "engine/model/error.hpp"

namespace quorvane::engine::lower {

namespace {

using raw::AttributeInfo;
using Place = model::AttributePlace::Kind;

// The attributes about to be written, each checked against the first `checked` slots of
// `pool`; none when `checked` is 0.
template <class Attributes>
Result<void> check_carried(const Attributes& attributes, const model::AttributePlace& place,
                           model::PoolBinding binding, const model::ConstantPoolBuilder& pool,
                           std::size_t checked) {
  // A zero count means lower_class found every carried reference already holds, so no attribute is
  // walked at all.
  if (checked == 0) return {};
  for (const AttributeInfo& attribute : attributes) {
    // QV_TRY returns on the first attribute that fails, so later attributes in the list go
    // unchecked.
    QV_TRY(model::check_pool_refs(attribute, place, pool, checked, binding));
  }
  return {};
}

// Both outputs' attributes() and the class-level check loop in lower_class use this one test, so
// the attributes checked are exactly those written.
bool is_source_debug_attribute(const AttributeInfo& attribute) {
  return std::holds_alternative<raw::SourceFileAttribute>(attribute) ||
         std::holds_alternative<raw::SourceDebugExtensionAttribute>(attribute);
}

// A caller's Code payload, written as it is under the name it was given.
struct PrebuiltCode {
  // The pool slot of the "Code" Utf8. It is cached in the context's names, so every method of the
  // class shares one slot.
  std::uint16_t name_index = 0;
  Bytes payload{};
};
using LoweredBody = std::variant<std::monostate, PrebuiltCode, LoweredCode>;

// Prebuilt bytes win over a code model when a method has both. With neither, the result is
// monostate, and the outputs then write no Code attribute for the method.
Result<LoweredBody> lower_body(const model::MethodModel& method, const LowerContext& context,
                               model::ConstantPoolBuilder& pool) {
  if (method.prebuilt_code) {
    // Written as it is: it may name nothing a cut changed.
    if (context.checked_slots != 0 && model::body_may_name_cut_slots(method, pool)) {
      QV_TRY(model::check_prebuilt_code_refs(method, pool, context.checked_slots,
                                             method.code_binding));
    }
    // Runs after the reference check, so a refused body adds nothing to the pool. Dereferencing
    // context.names relies on lower_class always passing its own names table.
    const std::uint16_t name = QV_TRY(add_attribute_name(pool, "Code", &context.names->code));
    return LoweredBody{PrebuiltCode{name, *method.prebuilt_code}};
  }
  if (method.code) return LoweredBody{QV_TRY(lower_code(*method.code, method, context, pool))};
  return LoweredBody{};
}

// The method's attributes by its layout markers, then the ones no marker placed, then Code:
// `attribute(a)` for each of the method's own, `code()` where Code stands when there is one.
template <class Attribute, class Code>
void for_each_method_attribute(const model::MethodModel& method, bool has_code,
                               Attribute&& attribute, Code&& code) {
  // `cursor` walks method.attributes, and each attribute marker takes the next one. With layout
  // {attr, code, attr}, two attributes and a body, the order is a0, Code, a1. Attribute markers
  // past the end of the list are ignored.
  std::size_t cursor = 0;
  for (const std::uint8_t marker : method.attribute_layout) {
    // Any marker other than the attribute marker stands for Code. Only the first one places it,
    // because has_code is then cleared and later ones do nothing.
    if (marker != model::kAttributeMarker) {
      if (has_code) {
        code();
        has_code = false;
      }
    } else if (cursor < method.attributes.size()) {
      attribute(method.attributes[cursor++]);
    }
  }
  // Attributes no marker reached keep their list order. Code comes after them if its marker never
  // appeared.
  for (; cursor < method.attributes.size(); ++cursor) attribute(method.attributes[cursor]);
  if (has_code) code();
}

// Builds the raw tree.
class TreeOutput {
 public:
  void header(const model::ClassModel& model, std::uint16_t this_class, std::uint16_t super_class) {
    // version.first is the major version and version.second the minor one, matching
    // BytesOutput::finish.
    out_.major_version = model.version.first;
    out_.minor_version = model.version.second;
    out_.access_flags = model.access_flags;
    out_.this_class = this_class;
    out_.super_class = super_class;
    // Only reserves room. The indexes arrive through interface() calls made after header().
    out_.interfaces.reserve(model.interfaces.size());
  }
  void interface(std::uint16_t index) { out_.interfaces.push_back(index); }
  void fields(std::size_t count) { out_.fields.reserve(count); }
  void methods(std::size_t count) { out_.methods.reserve(count); }
  void field(const model::FieldModel& field, std::uint16_t name, std::uint16_t descriptor) {
    raw::FieldInfo& info = out_.fields.emplace_back();
    info.access_flags = field.access_flags;
    info.name_index = name;
    info.descriptor_index = descriptor;
    info.attributes.assign(field.attributes.begin(), field.attributes.end());
  }
  void method(const model::MethodModel& method, std::uint16_t name, std::uint16_t descriptor,
              LoweredBody body) {
    raw::MethodInfo& info = out_.methods.emplace_back();
    info.access_flags = method.access_flags;
    info.name_index = name;
    info.descriptor_index = descriptor;
    // The extra slot is for Code, which for_each_method_attribute adds at most once.
    info.attributes.reserve(method.attributes.size() + 1);
    const bool has_code = !std::holds_alternative<std::monostate>(body);
    for_each_method_attribute(
        method, has_code, [&](const AttributeInfo& a) { info.attributes.push_back(a); },
        [&] { info.attributes.push_back(code_attribute(std::move(body))); });
  }
  void attributes(const model::ClassModel& model, bool drop_source) {
    out_.attributes.reserve(model.attributes.size());
    for (const AttributeInfo& attribute : model.attributes) {
      if (drop_source && is_source_debug_attribute(attribute)) continue;
      out_.attributes.push_back(attribute);
    }
  }
  // Rvalue-qualified, and called only after lower_class returns, when every pool add has happened.
  raw::ClassFile finish(model::ConstantPoolBuilder&& pool) && {
    out_.constant_pool = std::move(pool).take_slots();
    return std::move(out_);
  }

 private:
  static AttributeInfo code_attribute(LoweredBody&& body) {
    // A prebuilt payload becomes an UnknownAttribute named "Code", with its length taken from the
    // payload size and the bytes copied as its info.
    if (auto* prebuilt = std::get_if<PrebuiltCode>(&body)) {
      raw::UnknownAttribute code;
      code.attribute_name_index = Utf8Index{prebuilt->name_index};
      code.attribute_length = static_cast<std::uint32_t>(prebuilt->payload.size());
      code.name = "Code";
      code.info.assign(prebuilt->payload.begin(), prebuilt->payload.end());
      return AttributeInfo{std::move(code)};
    }
    // take_attribute assembles the nested attributes in the order lowering recorded.
    return AttributeInfo{std::get<LoweredCode>(std::move(body)).take_attribute()};
  }

  raw::ClassFile out_;
};

// Writes everything after the pool as lowering goes, and the header and pool at the end, when
// the pool is complete. The writer's first failure is kept and reported only once lowering has
// succeeded, so the first error is the one lowering then writing the tree would meet.
class BytesOutput {
 public:
  void header(const model::ClassModel& model, std::uint16_t this_class, std::uint16_t super_class) {
    // Kept for finish, which reads the version from it. header() must therefore run before
    // finish().
    model_ = &model;
    // Room for the class as read, which an unchanged model writes again.
    body_.reserve(std::max<std::size_t>(model.original_byte_len, 1024));
    // body_ starts at access_flags. Magic, version and pool go before it only in finish.
    body_.write_u2(model.access_flags);
    body_.write_u2(this_class);
    body_.write_u2(super_class);
    // The count goes through write(), so any failure it reports is stored in written_ instead of
    // stopping lowering.
    write([&] { return write_count_u2(body_, model.interfaces.size(), "interfaces"); });
  }
  // Plain u2 writes bypass write(): they happen even after an earlier failure, whose result is
  // discarded anyway.
  void interface(std::uint16_t index) { body_.write_u2(index); }
  void fields(std::size_t count) {
    write([&] { return write_count_u2(body_, count, "fields"); });
  }
  void methods(std::size_t count) {
    write([&] { return write_count_u2(body_, count, "methods"); });
  }
  void field(const model::FieldModel& field, std::uint16_t name, std::uint16_t descriptor) {
    member(field.access_flags, name, descriptor);
    write([&] { return classfile::write_attributes(body_, field.attributes); });
  }
  void method(const model::MethodModel& method, std::uint16_t name, std::uint16_t descriptor,
              const LoweredBody& body) {
    member(method.access_flags, name, descriptor);
    const bool has_code = !std::holds_alternative<std::monostate>(body);
    write([&] {
      // The count adds one for Code exactly when has_code is set, matching the one Code entry
      // for_each_method_attribute emits.
      return write_count_u2(body_, method.attributes.size() + (has_code ? 1 : 0), "attributes");
    });
    for_each_method_attribute(
        method, has_code,
        [&](const AttributeInfo& a) {
          write([&] { return classfile::write_attribute(body_, a); });
        },
        [&] { write([&] { return write_body(body); }); });
  }
  void attributes(const model::ClassModel& model, bool drop_source) {
    const auto kept = [drop_source](const AttributeInfo& a) {
      return !drop_source || !is_source_debug_attribute(a);
    };
    // The count is taken with the same predicate as the loop below, so it equals the number of
    // attributes written.
    const auto count = static_cast<std::size_t>(std::ranges::count_if(model.attributes, kept));
    write([&] { return write_count_u2(body_, count, "attributes"); });
    for (const AttributeInfo& attribute : model.attributes) {
      if (kept(attribute)) write([&] { return classfile::write_attribute(body_, attribute); });
    }
  }
  Result<ByteVector> finish(model::ConstantPoolBuilder&& pool) && {
    // Taken only now, so the pool includes every entry added while methods were lowered.
    const raw::ConstantPool slots = std::move(pool).take_slots();
    ByteWriter w(10);
    w.write_u4(kClassMagic);
    // The class file stores the minor version before the major one.
    w.write_u2(model_->version.second);
    w.write_u2(model_->version.first);
    // A pool failure is returned before any stored writer failure, since a tree would have its
    // pool written first.
    QV_TRY(classfile::write_constant_pool(w, slots, body_.size()));
    // Moving written_ out is allowed because finish consumes the output.
    QV_TRY(std::move(written_));
    w.write_bytes(body_.bytes());
    return std::move(w).take();
  }

 private:
  // Runs one step of writing unless an earlier one failed.
  template <class Step>
  void write(Step&& step) {
    // Once written_ holds an error every later step is skipped, so it keeps the first failure.
    if (written_) written_ = step();
  }
  void member(std::uint16_t access_flags, std::uint16_t name, std::uint16_t descriptor) {
    body_.write_u2(access_flags);
    body_.write_u2(name);
    body_.write_u2(descriptor);
  }
  Result<void> write_body(const LoweredBody& body) {
    if (const auto* prebuilt = std::get_if<PrebuiltCode>(&body)) {
      // The payload bytes go in unchanged, under the name slot recorded for the prebuilt body.
      return classfile::write_attribute_with(body_, prebuilt->name_index,
                                             [&](ByteWriter& w) -> Result<void> {
                                               w.write_bytes(prebuilt->payload);
                                               return {};
                                             });
    }
    return write_code(body_, std::get<LoweredCode>(body));
  }

  const model::ClassModel* model_ = nullptr;
  ByteWriter body_;
  // Starts as success. Only write() replaces it.
  Result<void> written_{};
};

// The walk both outputs share: every pool add in the order that decides the output's pool.
template <class Output>
Result<void> lower_class(const model::ClassModel& model, model::DebugInfoPolicy debug_info,
                         model::FrameComputationMode frame_mode,
                         const analysis::ClassResolver* resolver, CopyThrough copy,
                         model::ConstantPoolBuilder& pool, Output& out) {
  // Lowering only appends: the model's own slots stay where they are, and are all that the
  // attributes it carries may name.
  const std::size_t checked = model::pool_refs_hold(pool) ? 0 : pool.slot_count();
  // Pool adds start here: this class, then super, then interfaces, then each field's name and
  // descriptor. The methods' adds follow.
  const std::uint16_t this_class = QV_TRY(pool.add_class_hinted(model.name, model.read_slots.name));
  // Stays 0 when the model has no super name, which is the class file's value for no superclass.
  std::uint16_t super_class = 0;
  if (model.super_name) {
    super_class = QV_TRY(pool.add_class_hinted(*model.super_name, model.read_slots.descriptor));
  }
  // Called before any interface(), because TreeOutput reserves there and BytesOutput writes the
  // interface count there.
  out.header(model, this_class, super_class);
  for (const std::string& name : model.interfaces) out.interface(QV_TRY(pool.add_class(name)));

  out.fields(model.fields.size());
  for (const model::FieldModel& field : model.fields) {
    // One bad descriptor fails the whole class, and neither output is finished.
    if (!is_valid_field_descriptor(field.descriptor)) {
      return model::invalid_model(fmt::format("invalid field descriptor {}", field.descriptor));
    }
    QV_TRY(
        check_carried(field.attributes, {Place::Field, field.name}, field.binding, pool, checked));
    // The hint passes the slot the field's name was read from.
    const std::uint16_t name = QV_TRY(pool.add_utf8_hinted(field.name, field.read_slots.name));
    const std::uint16_t descriptor =
        QV_TRY(pool.add_utf8_hinted(field.descriptor, field.read_slots.descriptor));
    out.field(field, name, descriptor);
  }

  std::optional<analysis::ClassFrames> frames;
  // One ClassFrames is shared by all methods only when recomputing. lower_code builds its own when
  // given none.
  if (frame_mode == model::FrameComputationMode::Recompute) frames.emplace(model.name, resolver);
  // Starts with every name slot 0, so each attribute name enters the pool on its first use only.
  AttributeNameSlots names;
  const LowerContext context{.class_name = model.name,
                             .major_version = model.version.first,
                             .debug_info = debug_info,
                             .frame_mode = frame_mode,
                             .resolver = resolver,
                             .frames = frames ? &*frames : nullptr,
                             .names = &names,
                             .checked_slots = checked,
                             .copy_through = copy,
                             .bootstrap_methods = model::bootstrap_methods(model.attributes),
                             .moved_bootstrap_methods = &model.moved_bootstrap_methods};
  out.methods(model.methods.size());
  for (const model::MethodModel& method : model.methods) {
    if (!is_valid_method_descriptor(method.descriptor)) {
      return model::invalid_model(fmt::format("invalid method descriptor {}", method.descriptor));
    }
    QV_TRY(check_carried(method.attributes, {Place::Method, method.name, method.descriptor},
                         method.binding, pool, checked));
    // The body is lowered before the method's name and descriptor are added, so its pool entries
    // come earlier in the pool.
    LoweredBody body = QV_TRY(lower_body(method, context, pool));
    const std::uint16_t name = QV_TRY(pool.add_utf8_hinted(method.name, method.read_slots.name));
    const std::uint16_t descriptor =
        QV_TRY(pool.add_utf8_hinted(method.descriptor, method.read_slots.descriptor));
    out.method(method, name, descriptor, std::move(body));
  }

  // Computed once and passed to out.attributes, so the class-level checks below skip the same
  // attributes the output drops.
  const bool drop_source = debug_info == model::DebugInfoPolicy::Strip ||
                           model.debug_info_state == model::DebugInfoState::Stale;
  for (const AttributeInfo& attribute : model.attributes) {
    // `checked` does not change inside the loop, so a zero ends it before any attribute.
    if (checked == 0) break;
    if (drop_source && is_source_debug_attribute(attribute)) continue;
    // Moves extend the BootstrapMethods, binding it anew; the rest is bound at lifting.
    const model::PoolBinding binding =
        std::holds_alternative<raw::BootstrapMethodsAttribute>(attribute) ? model.bootstrap_binding
                                                                          : model::PoolBinding{};
    QV_TRY(model::check_pool_refs(attribute, {Place::Class, model.name}, pool, checked, binding));
  }
  // Whatever names them (code given as bytes, another entry, nothing at all), the dynamic
  // entries written name bootstrap methods the class holds.
  QV_TRY(model::check_bootstrap_entries(model, pool));
  // Class attributes go last, after the bootstrap check, so a refused entry leaves neither output
  // with attributes.
  out.attributes(model, drop_source);
  return {};
}

}  // namespace

Result<raw::ClassFile> lower_class_tree(const model::ClassModel& model,
                                        model::DebugInfoPolicy debug_info,
                                        model::FrameComputationMode frame_mode,
                                        const analysis::ClassResolver* resolver, CopyThrough copy) {
  // Lowering works on a copy of the model's pool, so the const model stays unchanged and it can be
  // lowered again.
  model::ConstantPoolBuilder pool = model.constant_pool;
  TreeOutput out;
  QV_TRY(lower_class(model, debug_info, frame_mode, resolver, copy, pool, out));
  // The pool is moved into finish only after lower_class has succeeded.
  return std::move(out).finish(std::move(pool));
}

Result<ByteVector> lower_class_bytes(const model::ClassModel& model,
                                     model::DebugInfoPolicy debug_info,
                                     model::FrameComputationMode frame_mode,
                                     const analysis::ClassResolver* resolver) {
  model::ConstantPoolBuilder pool = model.constant_pool;
  BytesOutput out;
  // The byte path always allows copy-through. Only the tree path takes the caller's choice.
  QV_TRY(lower_class(model, debug_info, frame_mode, resolver, CopyThrough::Allowed, pool, out));
  return std::move(out).finish(std::move(pool));
}

}  // namespace quorvane::engine::lower

namespace quorvane::engine::model {

Result<raw::ClassFile> ClassModel::to_classfile_with_options(
    DebugInfoPolicy debug_info, FrameComputationMode frame_mode,
    const analysis::ClassResolver* resolver) const {
  // The public tree path also always allows copy-through.
  return lower::lower_class_tree(*this, debug_info, frame_mode, resolver,
                                 lower::CopyThrough::Allowed);
}

}  // namespace quorvane::engine::model
