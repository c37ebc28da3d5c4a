// The shape that the four matcher families share: a tree of leaf tests under And, Or and Not,
// with the walks over it written once. Matcher trees can be built to any depth (from Python, a
// loop of `m = ~m`), so nothing here recurses per level: copies are shallow, destruction,
// printing, compilation and evaluation keep their own stacks.
//
// Children are shared and immutable. A tree is still a value: nothing can change a node that
// another tree holds, so copying a node (what combining matchers does at every step) costs its
// own width, not the size of the tree below it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "engine/base/error.hpp"

namespace quorvane::engine::transform {

template <class U, class Variant>
struct IsAlternative;
template <class U, class... Ts>
struct IsAlternative<U, std::variant<Ts...>> : std::bool_constant<(std::is_same_v<U, Ts> || ...)> {
};

// One child of a composite: a shared, immutable tree. Never empty but while its parent is being
// destroyed.
template <class T>
struct Child {
  // From a tree, or from one of its alternatives (a leaf, a composite).
  template <class U>
    requires(std::is_same_v<std::remove_cvref_t<U>, T> ||
             IsAlternative<std::remove_cvref_t<U>, typename T::Variant>::value)
  Child(U&& value)  // NOLINT(google-explicit-constructor)
      : ptr(std::make_shared<T>(std::forward<U>(value))) {}
  explicit Child(std::shared_ptr<const T> shared) : ptr(std::move(shared)) {}

  const T& operator*() const { return *ptr; }
  const T* operator->() const { return ptr.get(); }
  const T& get() const { return *ptr; }

  std::shared_ptr<const T> ptr;
};

// The three composites, the last three variants of every family.
template <class T>
struct AllOf {  // And: true when no child is false
  std::vector<Child<T>> children{};
};
template <class T>
struct AnyOf {  // Or: true when some child is true
  std::vector<Child<T>> children{};
};
template <class T>
struct Negation {  // Not
  Child<T> child;
};

namespace tree {

// Destroys what dies with `root` without recursion. ForEachChild(node, take) calls take(child)
// on each child slot of `node` whose subtree may be deep; a child no other tree shares is
// moved onto a stack of its own, so that no destructor below runs with a subtree still
// attached. A child another tree shares only loses a count.
template <class Self, class Node, class ForEachChild>
void release_unshared(Node& root, ForEachChild for_each_child) {
  std::vector<std::shared_ptr<const Self>> dying;
  const auto take = [&](Child<Self>& child) {
    if (child.ptr && child.ptr.use_count() == 1) dying.push_back(std::move(child.ptr));
  };
  for_each_child(root, take);
  while (!dying.empty()) {
    std::shared_ptr<const Self> node = std::move(dying.back());
    dying.pop_back();
    // Sole owner: no other thread can reach the node, and it was made mutable.
    if (node.use_count() == 1) for_each_child(const_cast<Self&>(*node), take);
  }
}

}  // namespace tree

// The base of a family's tree type Self: a variant of the family's leaves, then And, Or, Not.
template <class Self, class... Leaves>
struct MatcherTree : std::variant<Leaves..., AllOf<Self>, AnyOf<Self>, Negation<Self>> {
  using Variant = std::variant<Leaves..., AllOf<Self>, AnyOf<Self>, Negation<Self>>;
  using And = AllOf<Self>;
  using Or = AnyOf<Self>;
  using Not = Negation<Self>;
  static constexpr std::size_t kAndIndex = sizeof...(Leaves);
  static constexpr std::size_t kOrIndex = kAndIndex + 1;
  static constexpr std::size_t kNotIndex = kAndIndex + 2;

  using Variant::Variant;
  MatcherTree() = default;
  MatcherTree(const MatcherTree&) = default;
  MatcherTree(MatcherTree&&) noexcept = default;
  MatcherTree& operator=(const MatcherTree&) = default;
  MatcherTree& operator=(MatcherTree&&) noexcept = default;
  ~MatcherTree() { release_children(*this); }

  bool is_composite() const { return this->index() >= kAndIndex; }

 private:
  static void release_children(Variant& root) {
    tree::release_unshared<Self>(root, [](Variant& node, auto take) {
      const auto offer = [&](Child<Self>& c) {
        if (c.ptr && c.ptr->is_composite()) take(c);
      };
      if (auto* all = std::get_if<kAndIndex>(&node)) {
        for (Child<Self>& c : all->children) offer(c);
      } else if (auto* any = std::get_if<kOrIndex>(&node)) {
        for (Child<Self>& c : any->children) offer(c);
      } else if (auto* negation = std::get_if<kNotIndex>(&node)) {
        offer(negation->child);
      }
    });
  }
};

namespace tree {

// The children of an And or Or node, or nothing.
template <class Self>
const std::vector<Child<Self>>* list_children(const Self& node) {
  if (const auto* all = std::get_if<Self::kAndIndex>(&node)) return &all->children;
  if (const auto* any = std::get_if<Self::kOrIndex>(&node)) return &any->children;
  return nullptr;
}

// Calls f(leaf) when the node is a leaf; a composite is left to the caller.
template <class Self, class F>
void visit_leaf(const Self& node, F&& f) {
  std::visit(
      [&](const auto& leaf) {
        using Leaf = std::remove_cvref_t<decltype(leaf)>;
        if constexpr (!std::is_same_v<Leaf, AllOf<Self>> && !std::is_same_v<Leaf, AnyOf<Self>> &&
                      !std::is_same_v<Leaf, Negation<Self>>) {
          f(leaf);
        }
      },
      static_cast<const typename Self::Variant&>(node));
}

// Appends the text form: leaves through WriteLeaf(out, leaf); "(", children joined by " & " or
// " | ", ")" for And and Or; "~" and the child for Not.
template <class Self, class WriteLeaf>
void write_text(std::string& out, const Self& root, WriteLeaf write_leaf) {
  struct Frame {
    const Self* node;
    std::size_t next;
  };
  std::vector<Frame> stack;
  const Self* node = &root;
  for (;;) {
    while (const auto* negation = std::get_if<Self::kNotIndex>(node)) {
      out += '~';
      node = negation->child.ptr.get();
    }
    if (const auto* children = list_children(*node)) {
      if (!children->empty()) {
        out += '(';
        stack.push_back({node, 0});
        node = (*children)[0].ptr.get();
        continue;
      }
      out += "()";
    } else {
      visit_leaf(*node, [&](const auto& leaf) { write_leaf(out, leaf); });
    }
    for (;;) {
      if (stack.empty()) return;
      Frame& top = stack.back();
      const auto& children = *list_children(*top.node);
      if (++top.next < children.size()) {
        out += top.node->index() == Self::kAndIndex ? " & " : " | ";
        node = children[top.next].ptr.get();
        break;
      }
      out += ')';
      stack.pop_back();
    }
  }
}

// What one node adds to a measure of its tree (expanded_size): its own share, a share between
// two consecutive children, and the children whose measures add to it.
// a + b, or UINT64_MAX when that overflows.
inline std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  return a > kMax - b ? kMax : a + b;
}

template <class Self>
struct Shape {
  std::uint64_t own = 0;
  std::uint64_t between = 0;
  std::span<const Child<Self>> children{};
};

// The sum of the nodes' shares over the tree written out in full, every shared child counted at
// each place that reaches it, in time linear in the distinct nodes: a node that several parents
// share is measured once, so a tree built by doubling measures at once however large it
// expands. ShapeOf(node) gives a node's Shape. Saturates at UINT64_MAX.
template <class Self, class ShapeOf>
std::uint64_t expanded_size(const Self& root, ShapeOf shape_of) {
  struct Frame {
    const Self* node;  // a node with children
    std::span<const Child<Self>> children;
    std::uint64_t between;
    std::size_t next;  // the child being measured
    std::uint64_t size;
    bool shared;  // reached through a shared child: remember its size
  };
  std::unordered_map<const Self*, std::uint64_t> known;  // shared nodes only
  std::vector<Frame> stack;
  const Self* node = &root;
  bool shared = false;
  const auto enter = [&](const Child<Self>& child) {
    node = child.ptr.get();
    shared = child.ptr.use_count() > 1;
  };
  for (;;) {
    std::uint64_t size = 0;
    if (auto it = shared ? known.find(node) : known.end(); it != known.end()) {
      size = it->second;
    } else if (const Shape<Self> shape = shape_of(*node); !shape.children.empty()) {
      // A node with one child that nothing else reaches, below a node with one child, joins
      // its parent's frame: a run of Nots costs one frame.
      if (!shared && shape.children.size() == 1 && !stack.empty() &&
          stack.back().children.size() == 1) {
        stack.back().size = saturating_add(stack.back().size, shape.own);
        stack.back().children = shape.children;
      } else {
        stack.push_back({node, shape.children, shape.between, 0, shape.own, shared});
      }
      enter(shape.children.front());
      continue;
    } else {
      size = shape.own;
      if (shared) known.emplace(node, size);
    }
    // Climb, adding each finished node to its parent, until a parent has a child left.
    for (;;) {
      if (stack.empty()) return size;
      Frame& top = stack.back();
      top.size = saturating_add(top.size, size);
      if (++top.next < top.children.size()) {
        top.size = saturating_add(top.size, top.between);
        enter(top.children[top.next]);
        break;
      }
      size = top.size;
      if (top.shared) known.emplace(top.node, size);
      stack.pop_back();
    }
  }
}

// The length of what write_text appends, measured over shared nodes (expanded_size).
// LeafLength(leaf) gives a leaf's length.
template <class Self, class LeafLength>
std::uint64_t text_length(const Self& root, LeafLength leaf_length) {
  return expanded_size(root, [&](const Self& node) -> Shape<Self> {
    if (const auto* negation = std::get_if<Self::kNotIndex>(&node)) {
      return {1, 0, {&negation->child, 1}};  // "~"
    }
    if (const auto* children = list_children(node)) return {2, 3, *children};  // "(", " & ", ")"
    std::uint64_t length = 0;
    visit_leaf(node, [&](const auto& leaf) { length = leaf_length(leaf); });
    return {length, 0, {}};
  });
}

}  // namespace tree

// A compiled matcher: the nodes of the tree in one flat array, children named by index. The
// leaf variants come first, in the family's order, then And, Or and Not. Node 0 is the root. A
// subtree that the source tree shares is compiled once and shared here too.
struct FlatAnd {
  std::uint32_t first = 0;  // into child_ids
  std::uint32_t count = 0;
};
struct FlatOr {
  std::uint32_t first = 0;
  std::uint32_t count = 0;
};
struct FlatNot {
  std::uint32_t child = 0;
};

// The answers of shared nodes during one evaluation. The slots belong to the thread and outlive
// the evaluation, each stamped with the evaluation that wrote it, so starting one clears
// nothing: an evaluation costs the nodes it visits, not the size of the matcher.
class SharedAnswers {
 public:
  explicit SharedAnswers(std::size_t nodes) : state_(thread_state()) {
    if (state_.slots.size() < nodes) state_.slots.resize(nodes);
    stamp_ = (++state_.evaluations) << 1;
  }

  std::optional<bool> find(std::uint32_t id) const {
    const std::uint64_t slot = state_.slots[id];
    if ((slot & ~std::uint64_t{1}) != stamp_) return std::nullopt;
    return (slot & 1) != 0;
  }
  void remember(std::uint32_t id, bool answer) { state_.slots[id] = stamp_ | answer; }

 private:
  struct State {
    std::vector<std::uint64_t> slots;  // stamp << 1 | answer; 0 was never written
    std::uint64_t evaluations = 0;
  };
  static State& thread_state() {
    thread_local State state;
    return state;
  }

  State& state_;  // indexed anew on every access: a nested evaluation may grow the slots
  std::uint64_t stamp_;
};

template <class... Leaves>
struct FlatMatcher {
  using Node = std::variant<Leaves..., FlatAnd, FlatOr, FlatNot>;
  static constexpr std::size_t kAndIndex = sizeof...(Leaves);
  static constexpr std::size_t kOrIndex = kAndIndex + 1;
  static constexpr std::size_t kNotIndex = kAndIndex + 2;

  std::vector<Node> nodes{};
  std::vector<std::uint32_t> child_ids{};
  // Some node is reached along two paths: evaluation then remembers answers per node, so that
  // a heavily shared tree costs its number of nodes, not its expanded size.
  bool shared_nodes = false;

  const Node& root() const { return nodes.front(); }

  // Compiles a matcher tree; CompileLeaf(leaf) gives the compiled leaf of each leaf, or the
  // error that fails the whole tree.
  template <class Self, class CompileLeaf>
  static Result<FlatMatcher> compile(const Self& spec, CompileLeaf compile_leaf) {
    FlatMatcher out;
    std::unordered_map<const Self*, std::uint32_t> seen;  // shared nodes only
    std::vector<std::pair<const Self*, std::uint32_t>> work;
    const auto id_of = [&](const Child<Self>& child) -> std::uint32_t {
      const Self* node = child.ptr.get();
      const bool maybe_shared = child.ptr.use_count() > 1;
      if (maybe_shared) {
        if (auto it = seen.find(node); it != seen.end()) {
          out.shared_nodes = true;
          return it->second;
        }
      }
      const auto id = static_cast<std::uint32_t>(out.nodes.size());
      out.nodes.emplace_back();
      work.emplace_back(node, id);
      if (maybe_shared) seen.emplace(node, id);
      return id;
    };
    out.nodes.emplace_back();
    work.emplace_back(&spec, 0);
    while (!work.empty()) {
      const auto [node, id] = work.back();
      work.pop_back();
      if (const auto* children = tree::list_children(*node)) {
        const auto first = static_cast<std::uint32_t>(out.child_ids.size());
        const auto count = static_cast<std::uint32_t>(children->size());
        out.child_ids.resize(out.child_ids.size() + count);
        for (std::uint32_t i = 0; i < count; ++i) out.child_ids[first + i] = id_of((*children)[i]);
        if (node->index() == Self::kAndIndex) {
          out.nodes[id].template emplace<kAndIndex>(FlatAnd{first, count});
        } else {
          out.nodes[id].template emplace<kOrIndex>(FlatOr{first, count});
        }
      } else if (const auto* negation = std::get_if<Self::kNotIndex>(node)) {
        const std::uint32_t child = id_of(negation->child);
        out.nodes[id].template emplace<kNotIndex>(FlatNot{child});
      } else {
        QV_TRY(std::visit(
            [&](const auto& leaf) -> Result<void> {
              using Leaf = std::remove_cvref_t<decltype(leaf)>;
              if constexpr (!std::is_same_v<Leaf, AllOf<Self>> &&
                            !std::is_same_v<Leaf, AnyOf<Self>> &&
                            !std::is_same_v<Leaf, Negation<Self>>) {
                out.nodes[id] = QV_TRY(compile_leaf(leaf));
              }
              return {};
            },
            static_cast<const typename Self::Variant&>(*node)));
      }
    }
    return out;
  }

  // Evaluates against a target: LeafMatches(leaf, target) answers each leaf. Not chains are
  // peeled into one inversion flag; And and Or go left to right and stop at the first child
  // that decides.
  template <class Target, class LeafMatches>
  bool evaluate(const Target& target, LeafMatches leaf_matches) const {
    struct Frame {
      std::uint32_t node;
      std::uint32_t next;
      bool invert;
    };
    constexpr std::size_t kInline = 16;
    Frame inline_frames[kInline];
    std::vector<Frame> spilled;  // past kInline levels of And and Or
    std::size_t depth = 0;
    const auto push = [&](Frame f) {
      if (depth < kInline) {
        inline_frames[depth] = f;
      } else {
        spilled.push_back(f);
      }
      ++depth;
    };
    const auto top = [&]() -> Frame& {
      return depth <= kInline ? inline_frames[depth - 1] : spilled.back();
    };
    const auto pop = [&] {
      if (depth > kInline) spilled.pop_back();
      --depth;
    };
    std::optional<SharedAnswers> memo;
    if (shared_nodes) memo.emplace(nodes.size());

    std::uint32_t id = 0;
    bool result = false;
    for (;;) {
      bool invert = false;
      while (const auto* negation = std::get_if<kNotIndex>(&nodes[id])) {
        invert = !invert;
        id = negation->child;
      }
      const Node& node = nodes[id];
      if (const auto known = memo ? memo->find(id) : std::nullopt) {
        result = *known != invert;
      } else if (const auto* all = std::get_if<kAndIndex>(&node); all && all->count != 0) {
        push({id, 0, invert});
        id = child_ids[all->first];
        continue;
      } else if (const auto* any = std::get_if<kOrIndex>(&node); any && any->count != 0) {
        push({id, 0, invert});
        id = child_ids[any->first];
        continue;
      } else {
        bool own;
        if (node.index() == kAndIndex) {
          own = true;
        } else if (node.index() == kOrIndex) {
          own = false;
        } else {
          own = std::visit(
              [&](const auto& leaf) {
                using Leaf = std::remove_cvref_t<decltype(leaf)>;
                if constexpr (std::is_same_v<Leaf, FlatAnd> || std::is_same_v<Leaf, FlatOr> ||
                              std::is_same_v<Leaf, FlatNot>) {
                  return false;
                } else {
                  return static_cast<bool>(leaf_matches(leaf, target));
                }
              },
              node);
        }
        if (memo) memo->remember(id, own);
        result = own != invert;
      }
      // Climb while the answer decides the composite above or it has no child left.
      bool descended = false;
      while (depth != 0) {
        Frame& frame = top();
        const Node& parent = nodes[frame.node];
        const bool is_and = parent.index() == kAndIndex;
        const std::uint32_t first =
            is_and ? std::get<kAndIndex>(parent).first : std::get<kOrIndex>(parent).first;
        const std::uint32_t count =
            is_and ? std::get<kAndIndex>(parent).count : std::get<kOrIndex>(parent).count;
        const bool decided = is_and ? !result : result;
        if (!decided && ++frame.next < count) {
          id = child_ids[first + frame.next];
          descended = true;
          break;
        }
        if (memo) memo->remember(frame.node, result);
        result = result != frame.invert;
        pop();
      }
      if (!descended) return result;
    }
  }
};

}  // namespace quorvane::engine::transform
