/*
 * Builds class summaries from models or raw class files, answers them by name through a resolver,
 * and walks the hierarchy they describe. Every query goes through a ClassResolver. iter_supertypes
 * and is_subtype copy each summary through resolve_class and visit supertypes breadth first.
 * iter_superclasses and common_superclass borrow summaries through SuperclassWalk, which follows
 * only super-class links and holds any summary the resolver had to make until the query ends.
 * find_overridden_methods builds on iter_supertypes and filters each supertype's matching method
 * by its access flags and package.
 */
#include "engine/analysis/hierarchy.hpp"

#include <fmt/format.h>

#include <deque>
#include <unordered_set>
#include <utility>
#include <variant>

#include "engine/base/constants.hpp"
#include "engine/base/modified_utf8.hpp"
#include "engine/model/error.hpp"

namespace quorvane::engine::analysis {

namespace {

using Pool = raw::ConstantPool;

// An index with no slot fails with offset 0 and the index as the error's number, matching the
// header's note that these errors carry offset 0.
Result<const raw::StoredSlot*> pool_slot(const Pool& pool, std::uint16_t index) {
  const raw::StoredSlot* slot = pool.slot(index);
  if (slot == nullptr) return fail_numeric(EngineErrorKind::InvalidConstantPoolSlot, 0, index);
  return slot;
}

Result<std::string> read_utf8(const Pool& pool, std::uint16_t index) {
  const raw::StoredSlot* entry = QV_TRY(pool_slot(pool, index));
  // A slot of any other kind fails as an invalid model, not as a bad slot.
  if (!entry->holds<raw::cp::Utf8>()) {
    return model::invalid_model(fmt::format("constant-pool entry {} is not Utf8", index));
  }
  // The texts lifting gives, so that a summary read here equals one made from the model.
  return decode_modified_utf8_generalized(pool.utf8_bytes(*entry));
}

Result<std::string> read_class_name(const Pool& pool, std::uint16_t index) {
  // Checked first so that an index with no slot reports InvalidConstantPoolSlot rather than "is
  // not Class".
  QV_TRY(pool_slot(pool, index));
  const auto cls = pool.get<raw::cp::Class>(index);
  if (!cls) {
    return model::invalid_model(fmt::format("constant-pool entry {} is not Class", index));
  }
  return read_utf8(pool, cls->name_index);
}

// Keeps the text before the last slash: "a/b/C" gives "a/b", and a name with no slash gives an
// empty package, so two such names share one package.
std::string_view package_of(std::string_view name) {
  const auto slash = name.rfind('/');
  return slash == std::string_view::npos ? std::string_view{} : name.substr(0, slash);
}

// Resolves a name the walk needs; unknown is UnresolvedClass.
AnalysisResult<ResolvedClass> require(const ClassResolver& resolver, std::string_view name) {
  auto found = resolver.resolve_class(name);
  if (!found) return unresolved_class(std::string(name));
  return std::move(*found);
}

// Super-class chains read from the resolver's own summaries where it holds them; the ones it
// makes are kept here while the walk lives.
class SuperclassWalk {
 public:
  explicit SuperclassWalk(const ClassResolver& resolver) : resolver_(resolver) {}

  // What iter_superclasses answers, borrowed.
  AnalysisResult<std::vector<const ResolvedClass*>> chain(std::string_view class_name) {
    const ResolvedClass* current = QV_TRY(require(class_name));
    // Names in the order met; the set only answers "seen before".
    std::vector<std::string> met;
    // The views in `seen` point into summaries held by the resolver or by kept_, both of which
    // stay put while this walk lives.
    std::unordered_set<std::string_view> seen;
    std::vector<const ResolvedClass*> out;
    // Example: with A extending B and B extending A, chain("A") meets B, then A, then B again, and
    // fails with the names [B, A]; A enters `out` once before the repeat is seen.
    while (current->super_name) {
      const std::string_view super_name = *current->super_name;
      if (!seen.insert(super_name).second) return hierarchy_cycle(std::move(met));
      met.emplace_back(super_name);
      current = QV_TRY(require(super_name));
      out.push_back(current);
    }
    // Object is appended when the chain stopped at another class with no super class and Object
    // was not met on the way; for java/lang/Object itself the chain stays empty.
    if (current->name != kJavaLangObject && seen.insert(kJavaLangObject).second) {
      out.push_back(QV_TRY(require(kJavaLangObject)));
    }
    return out;
  }

 private:
  // A summary the resolver made goes into kept_ behind a unique_ptr, so its address, and the views
  // taken from its names, survive kept_ growing.
  AnalysisResult<const ResolvedClass*> require(std::string_view name) {
    std::optional<ResolvedClass> made;
    const ResolvedClass* found = resolver_.lookup_class(name, made);
    if (!found) return unresolved_class(std::string(name));
    if (made) {
      kept_.push_back(std::make_unique<ResolvedClass>(std::move(*made)));
      return kept_.back().get();
    }
    return found;
  }

  const ClassResolver& resolver_;
  std::vector<std::unique_ptr<ResolvedClass>> kept_;
};

// Super class first, then interfaces in declared order; this gives iter_supertypes its
// breadth-first order.
void enqueue_supertypes(std::deque<std::string>& queue, const ResolvedClass& cls) {
  if (cls.super_name) queue.push_back(*cls.super_name);
  for (const auto& name : cls.interfaces) queue.push_back(name);
}

}  // namespace

ResolvedClass ResolvedClass::from_model(const model::ClassModel& model) {
  ResolvedClass out{model.name, model.super_name, model.interfaces, model.access_flags, {}};
  out.methods.reserve(model.methods.size());
  for (const auto& method : model.methods) {
    out.methods.push_back({method.name, method.descriptor, method.access_flags});
  }
  return out;
}

Result<ResolvedClass> ResolvedClass::from_classfile(const raw::ClassFile& file) {
  const Pool& pool = file.constant_pool;
  ResolvedClass out;
  out.name = QV_TRY(read_class_name(pool, file.this_class));
  // A super_class index of 0 leaves super_name empty instead of reading slot 0.
  if (file.super_class != 0) out.super_name = QV_TRY(read_class_name(pool, file.super_class));
  out.interfaces.reserve(file.interfaces.size());
  for (std::uint16_t index : file.interfaces) {
    out.interfaces.push_back(QV_TRY(read_class_name(pool, index)));
  }
  out.methods.reserve(file.methods.size());
  for (const auto& method : file.methods) {
    std::string name = QV_TRY(read_utf8(pool, method.name_index));
    std::string descriptor = QV_TRY(read_utf8(pool, method.descriptor_index));
    out.methods.push_back({std::move(name), std::move(descriptor), method.access_flags});
  }
  out.access_flags = file.access_flags;
  return out;
}

ResolvedClass builtin_object_summary() {
  return ResolvedClass{std::string(kJavaLangObject), std::nullopt, {}, kAccPublic | kAccSuper, {}};
}

AnalysisResult<MappingClassResolver> MappingClassResolver::from_models(
    std::vector<model::ClassModel> models) {
  std::vector<ResolvedClass> classes;
  classes.reserve(models.size());
  for (auto& model : models) {
    classes.push_back(ResolvedClass::from_model(model));
    // Each model is emptied once summarized, so its contents are dropped during the loop rather
    // than when the whole vector goes.
    model = model::ClassModel{};
  }
  return from_summaries(std::move(classes));
}

AnalysisResult<MappingClassResolver> MappingClassResolver::from_summaries(
    std::vector<ResolvedClass> classes) {
  MappingClassResolver out;
  out.classes_.reserve(classes.size());
  for (auto& cls : classes) {
    // The key is copied out before the summary is moved. emplace leaves an existing entry alone,
    // so a second summary with the same name fails the whole construction.
    std::string key = cls.name;
    if (!out.classes_.emplace(std::move(key), std::move(cls)).second) {
      return invalid_control_flow("duplicate resolved class name");
    }
  }
  return out;
}

const ResolvedClass* ClassResolver::lookup_class(std::string_view name,
                                                 std::optional<ResolvedClass>& kept) const {
  // The returned pointer points into `kept` and is valid only until the caller reassigns or
  // destroys it.
  kept = resolve_class(name);
  return kept ? &*kept : nullptr;
}

std::optional<ResolvedClass> MappingClassResolver::resolve_class(std::string_view name) const {
  std::optional<ResolvedClass> kept;
  // Goes through lookup_class so that java/lang/Object gets the built-in summary here too; the
  // caller receives a copy.
  const ResolvedClass* found = lookup_class(name, kept);
  if (!found) return std::nullopt;
  return *found;
}

const ResolvedClass* MappingClassResolver::lookup_class(std::string_view name,
                                                        std::optional<ResolvedClass>&) const {
  // Checked before the map, so a summary named java/lang/Object in classes_ is never answered.
  // Every pointer returned points into the map or this static, so `kept` is never written.
  if (name == kJavaLangObject) {
    static const ResolvedClass object = builtin_object_summary();
    return &object;
  }
  const auto it = classes_.find(name);
  return it == classes_.end() ? nullptr : &it->second;
}

AnalysisResult<bool> is_subtype(const ClassResolver& resolver, std::string_view class_name,
                                std::string_view super_name) {
  // Equal names answer true even for a class the resolver does not know. Any other pair needs the
  // whole hierarchy of class_name to resolve, interfaces included.
  if (class_name == super_name) return true;
  auto supertypes = QV_TRY(iter_supertypes(resolver, class_name));
  for (const auto& cls : supertypes) {
    if (cls.name == super_name) return true;
  }
  return false;
}

AnalysisResult<std::vector<ResolvedClass>> iter_supertypes(const ClassResolver& resolver,
                                                           std::string_view class_name) {
  const ResolvedClass self = QV_TRY(require(resolver, class_name));
  std::deque<std::string> queue;
  enqueue_supertypes(queue, self);
  std::unordered_set<std::string> taken;
  std::vector<ResolvedClass> out;
  while (!queue.empty()) {
    std::string name = std::move(queue.front());
    queue.pop_front();
    // A name already taken is skipped, so a shared interface is listed once and a cycle ends
    // instead of looping.
    if (!taken.insert(name).second) continue;
    // One unresolved supertype fails the whole query.
    ResolvedClass cls = QV_TRY(require(resolver, name));
    enqueue_supertypes(queue, cls);
    out.push_back(std::move(cls));
  }
  return out;
}

AnalysisResult<std::vector<ResolvedClass>> iter_superclasses(const ClassResolver& resolver,
                                                             std::string_view class_name) {
  SuperclassWalk walk(resolver);
  const auto chain = QV_TRY(walk.chain(class_name));
  std::vector<ResolvedClass> out;
  out.reserve(chain.size());
  // The chain borrows from `walk`, which is destroyed when this function returns, so each summary
  // is copied out first.
  for (const ResolvedClass* cls : chain) out.push_back(*cls);
  return out;
}

AnalysisResult<std::string> common_superclass(const ClassResolver& resolver, std::string_view left,
                                              std::string_view right) {
  if (left == right) return std::string(left);
  // Array descriptors are never resolved.
  if (left.starts_with('[') || right.starts_with('[')) return std::string(kJavaLangObject);
  SuperclassWalk walk(resolver);
  const auto left_supers = QV_TRY(walk.chain(left));
  const auto right_supers = QV_TRY(walk.chain(right));
  // The set holds views into `right` and into summaries owned by the resolver or by `walk`, which
  // is declared earlier and so outlives the set.
  std::unordered_set<std::string_view> right_chain;
  // `right` itself is in the set, so when left is a super class of right, left is returned.
  // Example: for Integer and Long, neither is in the other's chain, and the first of Integer's
  // chain [Number, Object] found in {Long, Number, Object} is Number.
  right_chain.insert(right);
  for (const ResolvedClass* cls : right_supers) right_chain.insert(cls->name);
  if (right_chain.contains(left)) return std::string(left);
  for (const ResolvedClass* cls : left_supers) {
    if (right_chain.contains(cls->name)) return cls->name;
  }
  return std::string(kJavaLangObject);
}

AnalysisResult<std::vector<InheritedMethod>> find_overridden_methods(const ClassResolver& resolver,
                                                                     std::string_view class_name,
                                                                     const ResolvedMethod& method) {
  std::vector<InheritedMethod> out;
  // Constructors, static initializers and private or static methods override nothing, so they get
  // an empty list.
  if (method.name == "<init>" || method.name == "<clinit>" ||
      (method.access_flags & (kAccPrivate | kAccStatic)) != 0) {
    return out;
  }
  const std::string_view package = package_of(class_name);
  const auto supertypes = QV_TRY(iter_supertypes(resolver, class_name));
  for (const auto& cls : supertypes) {
    for (const auto& candidate : cls.methods) {
      // Only the first method of each supertype with the same name and descriptor is weighed; kept
      // or not, the break at its end moves on to the next supertype.
      if (candidate.name != method.name || candidate.descriptor != method.descriptor) continue;
      const std::uint16_t flags = candidate.access_flags;
      // A private, static or final candidate is left out. So is a package-private one whose class
      // lies in another package, with packages compared through package_of.
      const bool hidden =
          (flags & (kAccPrivate | kAccStatic | kAccFinal)) != 0 ||
          ((flags & (kAccPublic | kAccProtected)) == 0 && package_of(cls.name) != package);
      if (!hidden) out.push_back({cls.name, candidate.name, candidate.descriptor, flags});
      break;
    }
  }
  return out;
}

}  // namespace quorvane::engine::analysis
