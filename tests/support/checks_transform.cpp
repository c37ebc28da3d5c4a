#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "engine/transform/pipeline_spec.hpp"
#include "engine/transform/transform_spec.hpp"
#include "tests/support/check_parts.hpp"
#include "tests/support/checks.hpp"
#include "tests/support/corpus.hpp"

namespace quorvane::test {

using namespace engine;
using namespace engine::model;
using namespace engine::transform;

namespace {

template <class T>
struct IsNegation : std::false_type {};
template <class S>
struct IsNegation<Negation<S>> : std::true_type {
  using Spec = S;
};

template <class T>
struct IsChildList : std::false_type {};
template <class S>
struct IsChildList<std::vector<Child<S>>> : std::true_type {
  using Spec = S;
};

// The variants of a spec that hold no further spec of the same family come first: matcher
// leaves before And, Or and Not, transforms before their sequence.
template <class Spec>
constexpr std::size_t leaf_count() {
  constexpr std::size_t all = std::variant_size_v<typename Spec::Variant>;
  if constexpr (requires { Spec::kAndIndex; }) {
    return Spec::kAndIndex;
  } else if constexpr (std::is_same_v<Spec, PipelineStep>) {
    return all;
  } else {
    return all - 1;
  }
}

// Specs of every family from the input, each field from a few bytes. Texts come mostly from
// the class the spec is applied to, so that matchers match and transforms change something.
class SpecDecoder {
 public:
  static constexpr int kMaxDepth = 4;
  // Transforms that add code items: each can multiply a body's length.
  static constexpr int kMaxGrowing = 3;

  SpecDecoder(Decoder& d, const ClassModel& model) : d_(d) {
    names_ = {"",  "java/lang/Object", "<init>", "<clinit>",          "a/B", "[I", "()V", "I", ".*",
              "(", "java/lang/.*",     "\xff",   "Ljava/lang/String;"};
    names_.push_back(model.name);
    if (model.super_name) names_.push_back(*model.super_name);
    for (const std::string& i : model.interfaces) names_.push_back(i);
    for (const FieldModel& f : model.fields) {
      names_.push_back(f.name);
      names_.push_back(f.descriptor);
    }
    for (const MethodModel& m : model.methods) {
      names_.push_back(m.name);
      names_.push_back(m.descriptor);
    }
    for (int i = 0; i < 2; ++i) labels_.push_back(Label::fresh());
  }

  template <class Spec>
  Spec tree(int depth) {
    constexpr std::size_t all = std::variant_size_v<typename Spec::Variant>;
    std::size_t k = d_.u1() % all;
    if (depth >= kMaxDepth) k %= leaf_count<Spec>();
    return alternative<Spec>(k, depth);
  }

 private:
  template <class Spec, std::size_t I = 0>
  Spec alternative(std::size_t k, int depth) {
    using V = typename Spec::Variant;
    if constexpr (I + 1 < std::variant_size_v<V>) {
      if (k != I) return alternative<Spec, I + 1>(k, depth);
    }
    return Spec(make<std::variant_alternative_t<I, V>>(depth));
  }

#define QV_FILL(field) \
  if constexpr (requires { v.field; }) set(v.field, depth)

  template <class T>
  T make(int depth) {
    if constexpr (IsNegation<T>::value) {
      using S = typename IsNegation<T>::Spec;
      return T{Child<S>(tree<S>(depth + 1))};
    } else {
      T v{};
      QV_FILL(name);
      QV_FILL(pattern);
      QV_FILL(flags);
      QV_FILL(major);
      QV_FILL(descriptor);
      QV_FILL(owner);
      QV_FILL(opcode);
      QV_FILL(opcodes);
      QV_FILL(slot);
      QV_FILL(value);
      QV_FILL(from);
      QV_FILL(to);
      QV_FILL(from_owner);
      QV_FILL(from_name);
      QV_FILL(from_descriptor);
      QV_FILL(to_owner);
      QV_FILL(to_name);
      QV_FILL(to_descriptor);
      QV_FILL(from_value);
      QV_FILL(to_value);
      QV_FILL(method_name);
      QV_FILL(method_descriptor);
      QV_FILL(matcher);
      QV_FILL(owner_matcher);
      QV_FILL(field_matcher);
      QV_FILL(method_matcher);
      QV_FILL(replacement);
      QV_FILL(items);
      QV_FILL(transform);
      QV_FILL(transforms);
      QV_FILL(children);
      QV_FILL(action);
      return v;
    }
  }

#undef QV_FILL

  void set(std::string& s, int) {
    const std::uint8_t k = d_.u1();
    if (k < 0xE0) {
      s = names_[k % names_.size()];
    } else {
      const Bytes raw = d_.bytes(k % 32);
      s.assign(raw.begin(), raw.end());
    }
  }
  void set(std::optional<std::string>& s, int depth) {
    if (d_.u1() & 1) set(s.emplace(), depth);
  }
  void set(std::uint16_t& n, int) { n = d_.u2(); }
  void set(std::uint8_t& n, int) { n = d_.u1(); }
  void set(std::vector<std::uint8_t>& bytes, int) {
    const Bytes raw = d_.bytes(d_.u1() % 5);
    bytes.assign(raw.begin(), raw.end());
  }
  void set(std::vector<CodeItem>& items, int) {
    if (growing_ == kMaxGrowing) return;
    ++growing_;
    // A label among the items: placed once per match, more than once when several match.
    for (std::size_t n = d_.u1() % 4; n > 0; --n) {
      const std::uint8_t op = d_.u1();
      if (op == 0xF0) {
        items.push_back(labels_[d_.u1() % labels_.size()]);
      } else if (auto item = decode_insn(op, d_, labels_)) {
        items.push_back(std::move(*item));
      }
    }
  }
  void set(std::vector<InsnMatcherSpec>& pattern, int depth) {
    for (std::size_t n = d_.u1() % 4; n > 0; --n)
      pattern.push_back(tree<InsnMatcherSpec>(depth + 1));
  }
  template <class T>
    requires IsChildList<T>::value
  void set(T& children, int depth) {
    if (depth >= kMaxDepth) return;
    using S = typename IsChildList<T>::Spec;
    for (std::size_t n = d_.u1() % 4; n > 0; --n) children.emplace_back(tree<S>(depth + 1));
  }
  template <class Spec>
    requires requires { typename Spec::Variant; }
  void set(Spec& spec, int depth) {
    spec = tree<Spec>(depth + 1);
  }
  void set(TransformAction& action, int depth) {
    if (d_.u1() % 8 != 0) {
      action = TransformAction::Transform{tree<ClassTransformSpec>(depth + 1)};
      return;
    }
    // A callback the engine cannot see into: here one that edits what matchers look at.
    const std::uint16_t flip = d_.u2();
    action = TransformAction::Custom{std::make_shared<const ClassCallback>(
        [flip](ClassModel& model) { model.access_flags ^= flip; })};
  }

  Decoder& d_;
  std::vector<std::string> names_;
  std::vector<Label> labels_;
  int growing_ = 0;
};

void touch(const EngineError& error) {
  (void)error.text();
}

}  // namespace

std::string check_class_transform(Bytes input) {
  const auto& classes = fixture_classes();
  if (classes.empty() || input.size() < 3) return {};
  Decoder d(input);
  const std::uint8_t flags = d.u1();
  const ClassFileBytes& source = classes[d.u2() % classes.size()];
  auto model = ClassModel::from_bytes(source.bytes);
  if (!model) return source.name + " does not lift: " + model.error().text();
  SpecDecoder specs(d, *model);

  Result<void> applied;
  if (flags & 1) {
    PipelineSpec pipeline;
    for (std::size_t n = d.u1() % 4 + 1; n > 0; --n) {
      pipeline.steps.push_back(specs.tree<PipelineStep>(0));
    }
    auto compiled = pipeline.compile();
    if (!compiled) {
      touch(compiled.error());
      return {};
    }
    if (compiled->size() != pipeline.steps.size()) return "compiling lost or added a step";
    applied = compiled->apply(*model);
  } else {
    const auto spec = specs.tree<ClassTransformSpec>(0);
    if (const std::uint64_t length = text_length(spec); length < (1u << 20)) {
      if (to_text(spec).size() != length) return "a transform's text is not as long as measured";
    }
    applied = spec.apply(*model);
  }
  // A failed step leaves the edits before it, which must lower as well as any model.
  if (!applied) touch(applied.error());
  if (auto broke = lower_round_trip(*model, FrameComputationMode::Preserve); !broke.empty()) {
    return broke;
  }
  if (flags & 2) return lower_round_trip(*model, FrameComputationMode::Recompute);
  return {};
}

ByteVector class_transform_input(std::uint8_t flags, std::size_t fixture, std::uint8_t variant) {
  const auto high = static_cast<std::uint8_t>(fixture >> 8);
  const auto low = static_cast<std::uint8_t>(fixture);
  ByteVector input = {flags, high, low, variant};
  // After the variant, bytes that pick variants, texts and counts (most texts the class's own
  // names): enough for a few nested specs, so that the fuzzer starts from inputs of that length.
  for (std::uint8_t i = 0; i < 64; ++i) input.push_back(static_cast<std::uint8_t>(i * 37 + 13));
  return input;
}

}  // namespace quorvane::test
