/*
 * Applies, prints and measures code and class transform specs, which are trees whose Sequence
 * nodes hold children run in order. walk visits a tree with an explicit stack, and for_each_leaf
 * and write_tree are built on it; the tree::expanded_size measures use the same children. Applying
 * first compiles every instruction matcher of the code transforms it reaches into
 * CompiledMatchers, keyed by leaf address, and only then changes the model, so a pattern that
 * fails to compile leaves the model untouched. Text forms are written through TextSink, while
 * LengthSink and measure_text count the same text without building it.
 */
#include "engine/transform/transform_spec.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstddef>
#include <span>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <utility>

#include "engine/base/constants.hpp"
#include "engine/base/overloaded.hpp"
#include "engine/base/quote.hpp"

namespace quorvane::engine::transform {
namespace {

using model::CodeItemTag;
using model::CodeStorage;
using model::PackedItem;
using model::TextHandle;

// ---- walks over a sequence tree ----------------------------------------------------------
// Sequences nest to any depth, so every walk keeps its own stack.

template <class Spec>
const std::vector<Child<Spec>>* sequence_children(const Spec& node) {
  // Returns null for any node that is not a sequence, which is how every walk tells leaves from
  // sequences.
  const auto* sequence = std::get_if<typename Spec::Sequence>(&node);
  return sequence != nullptr ? &sequence->transforms : nullptr;
}

template <class Spec>
void release_sequences(typename Spec::Variant& root) {
  // Gives tree::release_unshared each sequence's children through take; other nodes offer none.
  // Both destructors use this on their own tree.
  tree::release_unshared<Spec>(root, [](typename Spec::Variant& node, auto take) {
    if (auto* sequence = std::get_if<typename Spec::Sequence>(&node)) {
      for (Child<Spec>& child : sequence->transforms) take(child);
    }
  });
}

// Visits the tree in order: leaf(node) for every node that is not a sequence, and for each
// sequence punctuate("sequence("), punctuate(", ") between two children, punctuate(")"). A leaf
// that answers false ends the walk, which then answers false.
template <class Spec, class Leaf, class Punctuate>
bool walk(const Spec& root, Leaf leaf, Punctuate punctuate) {
  // One frame per open sequence: its children and the index of the next child to visit.
  struct Frame {
    const std::vector<Child<Spec>>* children;
    std::size_t next;
  };
  std::vector<Frame> stack;
  const Spec* node = &root;
  for (;;) {
    // A sequence opens its frame before any child is visited, so an empty one yields "sequence("
    // and then ")" straight away.
    if (const auto* children = sequence_children(*node)) {
      punctuate("sequence(");
      stack.push_back({children, 0});
    } else if (!leaf(*node)) {
      return false;
    }
    node = nullptr;
    // Climbs until some frame still has an unvisited child, closing each finished sequence on the
    // way. For sequence(a, sequence(b)) the calls are "sequence(", a, ", ", "sequence(", b, ")",
    // ")".
    while (node == nullptr && !stack.empty()) {
      Frame& top = stack.back();
      if (top.next < top.children->size()) {
        if (top.next != 0) punctuate(", ");
        node = (*top.children)[top.next++].ptr.get();
      } else {
        punctuate(")");
        stack.pop_back();
      }
    }
    // The stack has emptied with no node left, so the whole tree has been visited.
    if (node == nullptr) return true;
  }
}

// Calls leaf(node) on every node that is not a sequence, in application order; the first
// error ends the walk.
template <class Spec, class Leaf>
Result<void> for_each_leaf(const Spec& root, Leaf leaf) {
  Result<void> result;
  walk(
      root,
      [&](const Spec& node) {
        // The leaf's result is kept, so the error that stopped the walk is the one returned.
        result = leaf(node);
        return result.has_value();
      },
      [](std::string_view) {});
  return result;
}

// The text form: "sequence(", the children joined by ", ", ")" for a sequence, and
// sink.leaf(node) for any other node. Sink is TextSink (appends) or LengthSink (counts).
template <class Spec, class Sink>
void write_tree(Sink& sink, const Spec& root) {
  walk(
      root,
      [&](const Spec& node) {
        sink.leaf(node);
        return true;
      },
      [&](std::string_view text) { sink.text(text); });
}

// ---- text forms ----------------------------------------------------------------------------

struct TextSink {
  std::string& out;
  void text(std::string_view s) { out += s; }
  // Quoting is left to write_quoted, so LengthSink measures a quote by running write_quoted into
  // its scratch buffer.
  void quoted(std::string_view s) { write_quoted(out, s); }
  void matcher(const InsnMatcherSpec& m) { out += to_text(m); }
  // A code transform nested in a class transform is written as its full tree through this same
  // sink.
  void code(const CodeTransformSpec& spec) { write_tree(*this, spec); }
  template <class Spec>
  void leaf(const Spec& node);
};

// Counts what TextSink would append, saturating.
struct LengthSink {
  std::uint64_t length = 0;
  // Reused by every quoted call, so measuring a quote does not build a new string each time.
  std::string scratch{};
  // Saturating, so an enormous text length stops at the maximum rather than wrapping around.
  void add(std::uint64_t n) { length = tree::saturating_add(length, n); }
  void text(std::string_view s) { add(s.size()); }
  void quoted(std::string_view s) {
    scratch.clear();
    write_quoted(scratch, s);
    add(scratch.size());
  }
  void matcher(const InsnMatcherSpec& m) { add(text_length(m)); }
  void code(const CodeTransformSpec& spec);
  template <class Spec>
  void leaf(const Spec& node);
};

// The arguments of a text form: texts quoted, optional texts as None or Some(quoted), flags
// as 0x and four uppercase hexadecimal digits.
struct Flags {
  std::uint16_t value;
};

template <class Sink>
void argument(Sink& sink, const std::string& text) {
  sink.quoted(text);
}
template <class Sink>
void argument(Sink& sink, const std::optional<std::string>& text) {
  // An absent text prints as None; a present one prints as Some with the quoted text in
  // parentheses.
  if (!text) return sink.text("None");
  sink.text("Some(");
  sink.quoted(*text);
  sink.text(")");
}
template <class Sink>
void argument(Sink& sink, Flags flags) {
  // Always at least four uppercase hex digits: flags 33 print as 0x0021.
  sink.text(fmt::format("0x{:04X}", flags.value));
}

// "(a, b, ...)".
template <class Sink, class... Args>
void arguments(Sink& sink, const Args&... args) {
  sink.text("(");
  bool first = true;
  ((first ? void(first = false) : sink.text(", "), argument(sink, args)), ...);
  sink.text(")");
}

// "name(a, b, ...)".
template <class Sink, class... Args>
void call(Sink& sink, std::string_view name, const Args&... args) {
  sink.text(name);
  arguments(sink, args...);
}

// "name((from...) -> (to...))".
template <class Sink, class... From, class... To>
void redirect(Sink& sink, std::string_view name, const std::tuple<const From&...>& from,
              const std::tuple<const To&...>& to) {
  sink.text(name);
  sink.text("(");
  // Each side is printed as its own parenthesized list, e.g. redirect_field_access((owner, name)
  // -> (owner, name)) with the texts quoted.
  std::apply([&](const auto&... a) { arguments(sink, a...); }, from);
  sink.text(" -> ");
  std::apply([&](const auto&... a) { arguments(sink, a...); }, to);
  sink.text(")");
}

// Writes the name, "(" and the matcher's text, then rest, which must carry the closing
// parenthesis.
template <class Sink>
void matcher_call(Sink& sink, std::string_view name, const InsnMatcherSpec& matcher,
                  std::string_view rest) {
  sink.text(name);
  sink.text("(");
  sink.matcher(matcher);
  sink.text(rest);
}

template <class Sink>
void write_code_leaf(Sink& sink, const CodeTransformSpec& node) {
  namespace t = code_transform;
  // Closes a form with its item count, e.g. replace_insn(matcher, 3 items).
  const auto items = [](std::size_t n) { return fmt::format(", {} items)", n); };
  std::visit(Overloaded{
                 [&](const t::ReplaceInsn& v) {
                   matcher_call(sink, "replace_insn", v.matcher, items(v.replacement.size()));
                 },
                 [&](const t::ReplaceSequence& v) {
                   // Sequence patterns print only their counts, never their matchers.
                   sink.text(fmt::format("replace_sequence({} matchers, {} items)",
                                         v.pattern.size(), v.replacement.size()));
                 },
                 [&](const t::RemoveInsn& v) { matcher_call(sink, "remove_insn", v.matcher, ")"); },
                 [&](const t::RemoveSequence& v) {
                   sink.text(fmt::format("remove_sequence({} matchers)", v.pattern.size()));
                 },
                 [&](const t::InsertBefore& v) {
                   matcher_call(sink, "insert_before", v.matcher, items(v.items.size()));
                 },
                 [&](const t::InsertAfter& v) {
                   matcher_call(sink, "insert_after", v.matcher, items(v.items.size()));
                 },
                 [&](const t::RedirectMethodCall& v) {
                   redirect(sink, "redirect_method_call",
                            std::tie(v.from_owner, v.from_name, v.from_descriptor),
                            std::tie(v.to_owner, v.to_name, v.to_descriptor));
                 },
                 [&](const t::RedirectFieldAccess& v) {
                   redirect(sink, "redirect_field_access", std::tie(v.from_owner, v.from_name),
                            std::tie(v.to_owner, v.to_name));
                 },
                 [&](const t::ReplaceString& v) {
                   call(sink, "replace_string", v.from_value, v.to_value);
                 },
                 [](const t::Sequence&) {},  // walked by write_tree
             },
             static_cast<const CodeTransformSpec::Variant&>(node));
}

template <class Sink>
void write_class_leaf(Sink& sink, const ClassTransformSpec& node) {
  namespace t = class_transform;
  std::visit(
      Overloaded{
          [&](const t::RenameClass& v) { call(sink, "rename_class", v.name); },
          [&](const t::SetAccessFlags& v) { call(sink, "set_access_flags", Flags{v.flags}); },
          [&](const t::AddAccessFlags& v) { call(sink, "add_access_flags", Flags{v.flags}); },
          [&](const t::RemoveAccessFlags& v) { call(sink, "remove_access_flags", Flags{v.flags}); },
          [&](const t::SetSuperClass& v) { call(sink, "set_super_class", v.name); },
          [&](const t::AddInterface& v) { call(sink, "add_interface", v.name); },
          [&](const t::RemoveInterface& v) { call(sink, "remove_interface", v.name); },
          [&](const t::RemoveMethod& v) { call(sink, "remove_method", v.name, v.descriptor); },
          [&](const t::RemoveField& v) { call(sink, "remove_field", v.name, v.descriptor); },
          [&](const t::RenameMethod& v) { call(sink, "rename_method", v.from, v.to); },
          [&](const t::RenameField& v) { call(sink, "rename_field", v.from, v.to); },
          [&](const t::SetMethodAccessFlags& v) {
            call(sink, "set_method_access_flags", v.name, Flags{v.flags});
          },
          [&](const t::SetFieldAccessFlags& v) {
            call(sink, "set_field_access_flags", v.name, Flags{v.flags});
          },
          [&](const t::CodeTransform& v) {
            // An absent name or descriptor prints as None, and the nested code transform follows
            // as its full text form.
            sink.text("code_transform(method_name=");
            argument(sink, v.method_name);
            sink.text(", method_descriptor=");
            argument(sink, v.method_descriptor);
            sink.text(", ");
            sink.code(v.transform);
            sink.text(")");
          },
          [](const t::Sequence&) {},  // walked by write_tree
      },
      static_cast<const ClassTransformSpec::Variant&>(node));
}

template <class Sink>
void write_leaf(Sink& sink, const CodeTransformSpec& node) {
  write_code_leaf(sink, node);
}
template <class Sink>
void write_leaf(Sink& sink, const ClassTransformSpec& node) {
  write_class_leaf(sink, node);
}

template <class Spec>
void TextSink::leaf(const Spec& node) {
  write_leaf(*this, node);
}

template <class Spec>
void LengthSink::leaf(const Spec& node) {
  write_leaf(*this, node);
}

// The nested code tree is measured through its own text_length rather than walked in this sink.
void LengthSink::code(const CodeTransformSpec& spec) {
  add(text_length(spec));
}

// A sequence's children for a measure over shared nodes (tree::expanded_size); none for any
// other node.
template <class Spec>
std::span<const Child<Spec>> measured_children(const Spec& node) {
  // The span views the sequence's own vector, so it stays valid only while the node lives.
  if (const auto* children = sequence_children(node)) return *children;
  return {};
}

// The length of a spec's text: "sequence(", the children joined by ", ", ")" for a sequence.
template <class Spec>
std::uint64_t measure_text(const Spec& root) {
  LengthSink leaves;
  return tree::expanded_size(root, [&](const Spec& node) -> tree::Shape<Spec> {
    if (sequence_children(node) != nullptr) {
      // A sequence contributes 10 for "sequence(" and ")" and 2, the length of the ", " separator,
      // and hands its children to expanded_size.
      return {std::string_view("sequence()").size(), 2, measured_children(node)};
    }
    // The one LengthSink is reset before each leaf, so its length is that leaf's text alone.
    leaves.length = 0;
    leaves.leaf(node);
    return {leaves.length, 0, {}};
  });
}

// ---- code transforms -------------------------------------------------------------------------

// The compiled matchers of a code transform's leaves, by leaf: compiled once before the first
// change, so that a pattern that does not compile changes nothing.
class CompiledMatchers {
 public:
  // Walks every leaf and compiles the matchers of those that have any: one for a
  // single-instruction leaf, the whole pattern for a sequence leaf. The first failure returns its
  // error, and leaves compiled before it stay in the map.
  Result<void> add(const CodeTransformSpec& spec) {
    return for_each_leaf(spec, [&](const CodeTransformSpec& node) -> Result<void> {
      namespace t = code_transform;
      // A leaf already compiled, whether reached through a shared node or through a code spec
      // added twice, is not compiled again.
      if (by_leaf_.contains(&node)) return {};
      std::vector<model::Matcher> compiled;
      if (const auto* matcher = single_matcher(node)) {
        compiled.push_back(QV_TRY(CodeTransformSpec::compile_matcher(*matcher)));
      } else if (const auto* v = std::get_if<t::ReplaceSequence>(&node)) {
        compiled = QV_TRY(CodeTransformSpec::compile_pattern(v->pattern));
      } else if (const auto* w = std::get_if<t::RemoveSequence>(&node)) {
        compiled = QV_TRY(CodeTransformSpec::compile_pattern(w->pattern));
      } else {
        // Redirects and string replacements compare item fields directly and get no entry, so of
        // must never be asked for them.
        return {};
      }
      by_leaf_.emplace(&node, std::move(compiled));
      return {};
    });
  }

  // The leaf must already have been added with a matcher. The key is the node's address, so the
  // spec must outlive every lookup.
  const std::vector<model::Matcher>& of(const CodeTransformSpec& leaf) const {
    return by_leaf_.find(&leaf)->second;
  }

 private:
  static const InsnMatcherSpec* single_matcher(const CodeTransformSpec& node) {
    namespace t = code_transform;
    if (const auto* v = std::get_if<t::ReplaceInsn>(&node)) return &v->matcher;
    if (const auto* v = std::get_if<t::RemoveInsn>(&node)) return &v->matcher;
    if (const auto* v = std::get_if<t::InsertBefore>(&node)) return &v->matcher;
    if (const auto* v = std::get_if<t::InsertAfter>(&node)) return &v->matcher;
    return nullptr;
  }

  // Keyed by address, not value, so two equal leaves in different places each get their own entry.
  std::unordered_map<const CodeTransformSpec*, std::vector<model::Matcher>> by_leaf_;
};

// Rewrites in place every item that `matches(view)` accepts through `rewrite(storage, item)`,
// scanning read-only until the first match: a list nothing matches is never written to.
template <class Matches, class Rewrite>
void rewrite_items(model::CodeList& list, Matches matches, Rewrite rewrite) {
  const std::size_t n = list.size();
  std::size_t i = 0;
  while (i < n && !matches(list.view(i))) ++i;
  // The read-only scan has found no match, so storage_for_writing is never requested.
  if (i == n) return;
  CodeStorage& storage = list.storage_for_writing();
  for (; i < n; ++i) {
    // Items are tested again on the writable storage, the first match included, since the scan
    // above only located it.
    if (matches(model::ItemView(storage, i))) rewrite(storage, storage.items[i]);
  }
}

TextHandle own_text(CodeStorage& storage, std::string_view text) {
  return model::own_text_handle(storage.own.intern(text));
}

void redirect_method_calls(model::CodeList& list, const code_transform::RedirectMethodCall& v) {
  std::optional<TextHandle> owner, name, descriptor;
  rewrite_items(
      list,
      [&](const model::ItemView& item) {
        const CodeItemTag tag = item.tag();
        // Both plain and interface method references match, but name, owner and descriptor must
        // all equal the source's.
        return (tag == CodeItemTag::Method || tag == CodeItemTag::InterfaceMethod) &&
               item.name() == v.from_name && item.owner() == v.from_owner &&
               item.descriptor() == v.from_descriptor;
      },
      [&](CodeStorage& storage, PackedItem& item) {
        // The replacement texts are interned once, on the first rewrite, and every later match
        // reuses the same handles.
        if (!owner) {
          owner = own_text(storage, v.to_owner);
          name = own_text(storage, v.to_name);
          if (v.to_descriptor) descriptor = own_text(storage, *v.to_descriptor);
        }
        item.a = *owner;
        item.b = *name;
        // Without a target descriptor the call keeps its own descriptor, and only owner and name
        // change.
        if (descriptor) item.c = *descriptor;
      });
}

void redirect_field_accesses(model::CodeList& list, const code_transform::RedirectFieldAccess& v) {
  std::optional<TextHandle> owner, name;
  rewrite_items(
      list,
      [&](const model::ItemView& item) {
        // Field accesses match on name and owner only; the descriptor is never compared.
        return item.tag() == CodeItemTag::Field && item.name() == v.from_name &&
               item.owner() == v.from_owner;
      },
      [&](CodeStorage& storage, PackedItem& item) {
        if (!owner) {
          owner = own_text(storage, v.to_owner);
          name = own_text(storage, v.to_name);
        }
        item.a = *owner;
        item.b = *name;
      });
}

void replace_strings(model::CodeList& list, const code_transform::ReplaceString& v) {
  std::optional<TextHandle> value;
  rewrite_items(
      list,
      [&](const model::ItemView& item) {
        // Only string constants are replaced; other ldc kinds with equal text are left alone.
        if (item.tag() != CodeItemTag::Ldc) return false;
        const model::LdcView constant = item.ldc();
        return constant.kind == model::LdcKind::String && constant.text == v.from_value;
      },
      [&](CodeStorage& storage, PackedItem& item) {
        if (!value) value = own_text(storage, v.to_value);
        // The whole item is replaced by a fresh string constant rather than edited field by field.
        item = model::packed::ldc_text(model::LdcKind::String, *value);
      });
}

// Every accepted item removed in one pass over the list, each item tested once.
void remove_items(model::CodeList& list, const model::Matcher& matcher) {
  // For [a, B, c, D, e] with B and D accepted, first is 1; c moves to slot 1, D is skipped, e
  // moves to slot 2, and the list is cut to [a, c, e].
  const std::size_t n = list.size();
  std::size_t first = 0;
  while (first < n && !matcher(list.view(first))) ++first;
  if (first == n) return;
  CodeStorage& storage = list.storage_for_writing();
  std::size_t kept = first;
  for (std::size_t i = first + 1; i < n; ++i) {
    // The first accepted item is overwritten without being tested again. kept never passes i, so
    // reading index i always sees an item that has not yet been moved.
    if (!matcher(model::ItemView(storage, i))) storage.items[kept++] = storage.items[i];
  }
  storage.items.resize(kept);
}

void apply_code_leaf(const CodeTransformSpec& node, const CompiledMatchers& compiled,
                     model::CodeModel& code) {
  namespace t = code_transform;
  std::visit(
      Overloaded{
          [&](const t::ReplaceInsn& v) { code.replace_insns(compiled.of(node)[0], v.replacement); },
          [&](const t::ReplaceSequence& v) {
            code.replace_sequences(compiled.of(node), v.replacement);
          },
          [&](const t::RemoveInsn&) { remove_items(code.instructions, compiled.of(node)[0]); },
          [&](const t::RemoveSequence&) { code.replace_sequences(compiled.of(node), {}); },
          [&](const t::InsertBefore& v) { code.insert_before(compiled.of(node)[0], v.items); },
          [&](const t::InsertAfter& v) { code.insert_after(compiled.of(node)[0], v.items); },
          [&](const t::RedirectMethodCall& v) { redirect_method_calls(code.instructions, v); },
          [&](const t::RedirectFieldAccess& v) { redirect_field_accesses(code.instructions, v); },
          [&](const t::ReplaceString& v) { replace_strings(code.instructions, v); },
          [](const t::Sequence&) {},  // walked by for_each_leaf
      },
      static_cast<const CodeTransformSpec::Variant&>(node));
}

void apply_code(const CodeTransformSpec& spec, const CompiledMatchers& compiled,
                model::CodeModel& code) {
  // No leaf here can fail, because every matcher was compiled beforehand, so the walk's result is
  // discarded.
  static_cast<void>(for_each_leaf(spec, [&](const CodeTransformSpec& node) -> Result<void> {
    apply_code_leaf(node, compiled, code);
    return {};
  }));
}

// ---- class transforms ------------------------------------------------------------------------

template <class Member>
void remove_members(std::vector<Member>& members, const std::string& name,
                    const std::optional<std::string>& descriptor) {
  std::erase_if(members, [&](const Member& m) {
    // An absent descriptor removes every member with the name, whatever its descriptor.
    return m.name == name && (!descriptor || m.descriptor == *descriptor);
  });
}

template <class Member>
void rename_members(std::vector<Member>& members, const std::string& from, const std::string& to) {
  for (Member& m : members) {
    // Every member with the old name is renamed, so overloads with different descriptors all
    // change.
    if (m.name == from) m.name = to;
  }
}

template <class Member>
void set_member_flags(std::vector<Member>& members, const std::string& name, std::uint16_t flags) {
  for (Member& m : members) {
    // The flags, already masked by the caller, go to each member with the name across all
    // descriptors.
    if (m.name == name) m.access_flags = flags;
  }
}

void apply_code_transform(const class_transform::CodeTransform& v, const CompiledMatchers& compiled,
                          model::ClassModel& model) {
  for (model::MethodModel& method : model.methods) {
    // An absent name or descriptor accepts any method; methods without code or with prebuilt code
    // are then skipped.
    if (v.method_name && method.name != *v.method_name) continue;
    if (v.method_descriptor && method.descriptor != *v.method_descriptor) continue;
    if (!method.code || method.prebuilt_code) continue;
    apply_code(v.transform, compiled, *method.code);
  }
}

void apply_class_leaf(const ClassTransformSpec& node, const CompiledMatchers& compiled,
                      model::ClassModel& model) {
  namespace t = class_transform;
  // Drops every bit outside kClassAccessMask before the flags are stored.
  const auto masked = [](std::uint32_t flags) {
    return static_cast<std::uint16_t>(flags & kClassAccessMask);
  };
  std::visit(
      Overloaded{
          [&](const t::RenameClass& v) { model.name = v.name; },
          [&](const t::SetAccessFlags& v) { model.access_flags = masked(v.flags); },
          [&](const t::AddAccessFlags& v) {
            model.access_flags = static_cast<std::uint16_t>(model.access_flags | masked(v.flags));
          },
          [&](const t::RemoveAccessFlags& v) {
            // The removed bits are cleared and the result is then masked, so bits outside the mask
            // also leave the class.
            model.access_flags = masked(model.access_flags & ~std::uint32_t{v.flags});
          },
          [&](const t::SetSuperClass& v) { model.super_name = v.name; },
          [&](const t::AddInterface& v) {
            // Adding an interface that is already listed changes nothing, while removing one
            // erases every copy.
            if (std::ranges::find(model.interfaces, v.name) == model.interfaces.end()) {
              model.interfaces.push_back(v.name);
            }
          },
          [&](const t::RemoveInterface& v) { std::erase(model.interfaces, v.name); },
          [&](const t::RemoveMethod& v) { remove_members(model.methods, v.name, v.descriptor); },
          [&](const t::RemoveField& v) { remove_members(model.fields, v.name, v.descriptor); },
          [&](const t::RenameMethod& v) { rename_members(model.methods, v.from, v.to); },
          [&](const t::RenameField& v) { rename_members(model.fields, v.from, v.to); },
          [&](const t::SetMethodAccessFlags& v) {
            set_member_flags(model.methods, v.name,
                             static_cast<std::uint16_t>(v.flags & kMethodAccessMask));
          },
          [&](const t::SetFieldAccessFlags& v) {
            set_member_flags(model.fields, v.name,
                             static_cast<std::uint16_t>(v.flags & kFieldAccessMask));
          },
          [&](const t::CodeTransform& v) { apply_code_transform(v, compiled, model); },
          [](const t::Sequence&) {},  // walked by for_each_leaf
      },
      static_cast<const ClassTransformSpec::Variant&>(node));
}

}  // namespace

CodeTransformSpec::~CodeTransformSpec() {
  // Frees the tree through release_sequences before the members are destroyed.
  release_sequences<CodeTransformSpec>(*this);
}

ClassTransformSpec::~ClassTransformSpec() {
  release_sequences<ClassTransformSpec>(*this);
}

Result<void> CodeTransformSpec::apply(model::CodeModel& code) const {
  // A fresh CompiledMatchers for each call: matchers are compiled on every application, and a
  // failure returns before the code changes.
  CompiledMatchers compiled;
  QV_TRY(compiled.add(*this));
  apply_code(*this, compiled, code);
  return {};
}

Result<model::Matcher> CodeTransformSpec::compile_matcher(const InsnMatcherSpec& spec) {
  return compile_insn_matcher(spec);
}

Result<std::vector<model::Matcher>> CodeTransformSpec::compile_pattern(
    const std::vector<InsnMatcherSpec>& pattern) {
  std::vector<model::Matcher> out;
  out.reserve(pattern.size());
  // The first failing matcher returns its error, and the partial list is dropped.
  for (const InsnMatcherSpec& spec : pattern) out.push_back(QV_TRY(compile_matcher(spec)));
  return out;
}

Result<void> ClassTransformSpec::apply(model::ClassModel& model) const {
  // Every code transform's matchers first, once for all the methods they reach.
  CompiledMatchers compiled;
  // First pass compiles every nested code transform's matchers, so a bad pattern fails before any
  // edit is made.
  QV_TRY(for_each_leaf(*this, [&](const ClassTransformSpec& node) -> Result<void> {
    if (const auto* v = std::get_if<CodeTransform>(&node)) QV_TRY(compiled.add(v->transform));
    return {};
  }));
  // Second pass applies the leaves in order; none can fail, so the walk always completes.
  return for_each_leaf(*this, [&](const ClassTransformSpec& node) -> Result<void> {
    apply_class_leaf(node, compiled, model);
    return {};
  });
}

std::string to_text(const CodeTransformSpec& spec) {
  std::string out;
  TextSink sink{out};
  write_tree(sink, spec);
  return out;
}

std::string to_text(const ClassTransformSpec& spec) {
  std::string out;
  TextSink sink{out};
  write_tree(sink, spec);
  return out;
}

std::uint64_t text_length(const CodeTransformSpec& spec) {
  return measure_text(spec);
}

std::uint64_t text_length(const ClassTransformSpec& spec) {
  return measure_text(spec);
}

std::uint64_t application_size(const CodeTransformSpec& spec) {
  // Every node counts one, sequences included, plus its children, so sequence(a, b) counts 3.
  return tree::expanded_size(spec, [](const CodeTransformSpec& node) {
    return tree::Shape<CodeTransformSpec>{1, 0, measured_children(node)};
  });
}

std::uint64_t application_size(const ClassTransformSpec& spec) {
  return tree::expanded_size(spec, [](const ClassTransformSpec& node) {
    // A class-level code transform counts one plus its nested code tree's size, and since that
    // count already covers the nested tree it offers no children.
    if (const auto* v = std::get_if<ClassTransformSpec::CodeTransform>(&node)) {
      return tree::Shape<ClassTransformSpec>{
          tree::saturating_add(1, application_size(v->transform))};
    }
    return tree::Shape<ClassTransformSpec>{1, 0, measured_children(node)};
  });
}

}  // namespace quorvane::engine::transform
