// The engine's simulation against the plain reference of tests/support over random bodies:
// valid or not, every state, frame, limit and the first error met must be the reference's.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "engine/analysis/frames.hpp"
#include "engine/analysis/hierarchy.hpp"
#include "tests/support/reference_frames.hpp"

using namespace quorvane::engine;
using namespace quorvane::engine::model;
using namespace quorvane::engine::analysis;
using quorvane::test::compare_with_reference;

namespace {

CodeItem op(std::uint8_t opcode) {
  return item::Raw{raw::insn::Simple{opcode, 0}};
}

// What the makers below share: a seeded choice, the labels of the body being made, and the
// list it is made in.
class CodeMaker {
 protected:
  explicit CodeMaker(std::uint64_t seed) : random_(seed) {}

  std::size_t pick(std::size_t low, std::size_t high) {
    return std::uniform_int_distribution<std::size_t>(low, high)(random_);
  }
  const Label& label() { return labels_[pick(0, labels_.size() - 1)]; }
  void add(CodeItem item) { items_->push_back(std::move(item)); }

  std::mt19937_64 random_;
  std::vector<Label> labels_;
  CodeList* items_ = nullptr;
};

// Bodies of a few dozen items over five locals and a handful of labels. Most are statements
// that leave the stack as they found it, so that many bodies are valid and their states meet
// with different types; now and then a single instruction anywhere makes them invalid in ways
// that disagree at joins.
class BodyMaker : CodeMaker {
 public:
  explicit BodyMaker(std::uint64_t seed) : CodeMaker(seed) {}

  struct Body {
    CodeModel code;
    std::string name, descriptor;
    std::uint16_t flags = 0;
  };

  // A body of `low` to `high` statements.
  Body make(std::size_t low = 2, std::size_t high = 14) {
    Body body;
    labels_.clear();
    const std::size_t label_count = pick(2, 6);
    for (std::size_t i = 0; i < label_count; ++i) labels_.push_back(Label::fresh());
    items_ = &body.code.instructions;
    // Every local set first, mostly, so that loads find something.
    for (std::uint16_t local = 0; local < 5; ++local) {
      if (pick(0, 5) != 0) add(item::Var{value(false), local});
    }
    const std::size_t statements = pick(low, high);
    std::size_t placed = 0;
    for (std::size_t i = 0; i < statements; ++i) {
      if (placed < labels_.size() && pick(0, 1) == 0) add(labels_[placed++]);
      statement();
    }
    if (pick(0, 1)) add(op(0xb1));
    // The labels left over at random places: inside statements, or after the last item.
    for (; placed < labels_.size(); ++placed) {
      const std::size_t at = pick(0, items_->size());
      items_->insert(items_->begin() + static_cast<std::ptrdiff_t>(at), labels_[placed]);
    }
    const std::size_t handlers = pick(0, 2);
    for (std::size_t i = 0; i < handlers; ++i) {
      std::optional<std::string> type;
      if (pick(0, 1) != 0) type = pick(0, 1) ? "java/lang/Exception" : "p/A";
      body.code.exception_handlers.push_back({label(), label(), label(), type});
    }
    static constexpr const char* kDescriptors[] = {"()V", "(I)I", "(Ljava/lang/Object;J)V",
                                                   "(Lp/A;I)Lp/A;", "([Lp/A;)V"};
    body.descriptor = kDescriptors[pick(0, 4)];
    body.flags = pick(0, 1) ? 0x0008 : 0x0001;
    body.name = body.flags == 0x0001 && pick(0, 3) == 0 ? "<init>" : "m";
    return body;
  }

 private:
  std::uint16_t slot() { return static_cast<std::uint16_t>(pick(0, 4)); }
  void var(std::uint8_t opcode) { add(item::Var{opcode, slot()}); }
  void call(std::string owner, std::string name, std::string descriptor, std::uint8_t opcode) {
    add(item::Method{std::move(owner), std::move(name), std::move(descriptor), opcode, false});
  }

  // A value on the stack, and the store that takes it; one read from a local or not.
  std::uint8_t value(bool loads = true) {
    static constexpr const char* kClasses[] = {"p/A", "p/B"};
    // iconst_0, lconst_0, fconst_0 and aconst_null with their stores.
    static constexpr std::uint8_t kConstants[][2] = {
        {0x03, 0x36}, {0x09, 0x37}, {0x0b, 0x38}, {0x01, 0x3a}};
    const std::size_t choice = pick(0, loads ? 9 : 5);
    if (choice < std::size(kConstants)) {
      add(op(kConstants[choice][0]));
      return kConstants[choice][1];
    }
    switch (choice) {
      case 4:
        add(item::Ldc{ldc::String{"s"}});
        return 0x3a;
      case 5: {
        const std::string name = kClasses[pick(0, 1)];
        add(item::Type{0xbb, name});
        add(op(0x59));
        call(name, "<init>", "()V", 0xb7);
        return 0x3a;
      }
      case 6:
        var(0x19);
        add(item::Type{0xc0, kClasses[pick(0, 1)]});
        return 0x3a;
      case 7:
        add(op(0x04));
        add(item::Type{0xbd, kClasses[pick(0, 1)]});
        return 0x3a;
      case 8:
        var(0x19);
        add(op(0x03));
        add(op(0x32));
        return 0x3a;
      default:
        var(0x19);
        return 0x3a;
    }
  }

  void statement() {
    switch (pick(0, 22)) {
      case 21:
      case 22:
        constructor_across_a_join();
        return;
      case 0:
      case 1:
      case 2:
      case 3:
      case 13:
      case 14:
      case 15:
      case 16:
        add(item::Var{value(), slot()});
        return;
      case 4:
        var(0x15);
        add(item::Branch{pick(0, 1) ? std::uint8_t{0x99} : std::uint8_t{0x9a}, label()});
        return;
      case 5:
        var(0x19);
        add(item::Branch{pick(0, 1) ? std::uint8_t{0xc6} : std::uint8_t{0xc7}, label()});
        return;
      case 6:
        add(item::Branch{0xa7, label()});
        return;
      case 7:
        add(item::IInc{slot(), 1});
        return;
      case 8:
        var(0x19);
        call("p/A", "f", "(Ljava/lang/Object;)I", 0xb8);
        add(op(0x57));
        return;
      case 9:
        var(0x15);
        add(item::TableSwitch{label(), 0, 1, {label(), label()}});
        return;
      case 10:
        add(pick(0, 1) ? op(0xb1) : op(0xbf));
        return;
      case 11: {
        // An object left uninitialised in a local, initialised on one path only.
        add(item::Type{0xbb, "p/A"});
        add(op(0x59));
        var(0x3a);
        if (pick(0, 1)) call("p/A", "<init>", "()V", 0xb7);
        return;
      }
      case 12:
        add(pick(0, 1) ? CodeItem{item::Branch{0xa8, label()}} : CodeItem{item::Var{0x3a, slot()}});
        if (pick(0, 1)) var(0xa9);
        return;
      default: {
        // Anything at all, once in a while.
        static constexpr std::uint8_t kPlain[] = {0x00, 0x01, 0x03, 0x09, 0x32, 0x57, 0x58,
                                                  0x59, 0x5a, 0x5c, 0x5f, 0x60, 0x85, 0xbf};
        if (pick(0, 1)) {
          add(op(kPlain[pick(0, std::size(kPlain) - 1)]));
        } else {
          static constexpr std::uint8_t kAny[] = {0x15, 0x16, 0x19, 0x36, 0x37, 0x3a};
          var(kAny[pick(0, std::size(kAny) - 1)]);
        }
        return;
      }
    }
  }

  // An object made before a branch and initialised after the join, its copies stored on one
  // arm, and another value on the stack on the other arm now and then: the constructor call
  // then initialises on one visit and not on the next.
  void constructor_across_a_join() {
    const Label other = Label::fresh(), join = Label::fresh();
    const std::uint16_t local = slot();
    add(item::Type{0xbb, "p/A"});
    var(0x15);
    add(item::Branch{0x99, other});
    if (pick(0, 1)) {
      add(op(0x59));
      add(item::Var{0x3a, local});
    }
    add(item::Branch{0xa7, join});
    add(other);
    switch (pick(0, 2)) {
      case 0:
        add(item::Var{0x3a, local});
        (void)value();
        break;
      case 1:
        add(op(0x57));
        (void)value();
        break;
      default:
        break;
    }
    for (std::size_t nops = pick(0, 10); nops > 0; --nops) add(op(0x00));
    add(join);
    call("p/A", "<init>", "()V", 0xb7);
    add(item::Var{0x19, local});
    add(op(0x57));
  }
};

// Long bodies that stay well typed: two int locals and three reference locals, each always
// given its own kind, statements that leave the stack empty, loops back and forth, and
// handlers whose code only an exception reaches. Their walks run to the end and join often.
class WellTypedBodyMaker : CodeMaker {
 public:
  explicit WellTypedBodyMaker(std::uint64_t seed) : CodeMaker(seed) {}

  CodeModel make(std::size_t statements) {
    CodeModel code;
    items_ = &code.instructions;
    labels_.clear();
    for (std::size_t i = 0; i < statements / 8 + 2; ++i) labels_.push_back(Label::fresh());
    for (std::uint16_t slot = 0; slot < 2; ++slot) int_store(slot);
    for (std::uint16_t slot = 2; slot < 5; ++slot) {
      add(op(0x01));
      add(item::Var{0x3a, slot});
    }
    std::size_t placed = 0;
    for (std::size_t i = 0; i < statements; ++i) {
      if (placed < labels_.size() && pick(0, 7) == 0) add(labels_[placed++]);
      statement();
    }
    for (; placed < labels_.size(); ++placed) add(labels_[placed]);
    add(op(0xb1));
    // Handlers over random stretches, their code past the return.
    for (std::size_t i = 0; i < 4; ++i) {
      const Label handler = Label::fresh();
      code.exception_handlers.push_back({label(), label(), handler, std::nullopt});
      add(handler);
      add(item::Var{0x3a, reference()});
      add(item::Branch{0xa7, label()});
    }
    return code;
  }

 private:
  std::uint16_t integer() { return static_cast<std::uint16_t>(pick(0, 1)); }
  std::uint16_t reference() { return static_cast<std::uint16_t>(pick(2, 4)); }

  void int_store(std::uint16_t slot) {
    add(pick(0, 1) ? op(0x03) : CodeItem{item::Var{0x15, integer()}});
    add(item::Var{0x36, slot});
  }

  void reference_store() {
    static constexpr const char* kClasses[] = {"p/A", "p/B", "p/Base"};
    switch (pick(0, 5)) {
      case 0:
        add(op(0x01));
        break;
      case 1:
        add(item::Ldc{ldc::String{"s"}});
        break;
      case 2: {
        const std::string name = kClasses[pick(0, 1)];
        add(item::Type{0xbb, name});
        add(op(0x59));
        add(item::Method{name, "<init>", "()V", 0xb7, false});
        break;
      }
      case 3:
        add(item::Var{0x19, reference()});
        add(item::Type{0xc0, kClasses[pick(0, 2)]});
        break;
      case 4:
        add(op(0x04));
        add(item::Type{0xbd, kClasses[pick(0, 2)]});
        break;
      default:
        add(item::Var{0x19, reference()});
        break;
    }
    add(item::Var{0x3a, reference()});
  }

  void statement() {
    switch (pick(0, 9)) {
      case 0:
      case 1:
        int_store(integer());
        return;
      case 2:
      case 3:
        reference_store();
        return;
      case 4:
        add(item::IInc{integer(), 1});
        return;
      case 5:
        add(item::Var{0x15, integer()});
        add(item::Branch{0x99, label()});
        return;
      case 6:
        add(item::Var{0x19, reference()});
        add(item::Branch{0xc6, label()});
        return;
      case 7:
        add(item::Var{0x15, integer()});
        add(item::TableSwitch{label(), 0, 1, {label(), label()}});
        return;
      case 8:
        add(item::Var{0x19, reference()});
        add(item::Method{"p/A", "f", "(Ljava/lang/Object;)I", 0xb8, false});
        add(item::Var{0x36, integer()});
        return;
      default:
        if (pick(0, 3) == 0) add(item::Branch{0xa7, label()});
        return;
    }
  }
};

// p/A and p/B under p/Base: joins of the two have a common superclass other than Object.
const MappingClassResolver& small_hierarchy() {
  static const MappingClassResolver resolver = [] {
    const std::string object(kJavaLangObject);
    std::vector<ResolvedClass> classes{{"p/Base", object, {}, 0x0021, {}},
                                       {"p/A", "p/Base", {}, 0x0021, {}},
                                       {"p/B", "p/Base", {}, 0x0021, {}}};
    return *MappingClassResolver::from_summaries(std::move(classes));
  }();
  return resolver;
}

TEST(FramesReference, RandomBodiesMatchTheReference) {
  BodyMaker maker(20240611);
  std::size_t valid = 0, invalid = 0;
  for (int i = 0; i < 30000; ++i) {
    const BodyMaker::Body body = maker.make();
    const ClassResolver* resolver = i % 2 ? &small_hierarchy() : nullptr;
    const std::string broke =
        compare_with_reference(body.code, "p/C", body.name, body.descriptor, body.flags, resolver);
    ASSERT_EQ(broke, "") << "body " << i;
    if (simulate(body.code, "p/C", body.name, body.descriptor, body.flags, resolver)) {
      ++valid;
    } else {
      ++invalid;
    }
  }
  // Both kinds in numbers, or the comparison says little.
  EXPECT_GT(valid, 3000u);
  EXPECT_GT(invalid, 3000u);
}

// Whether two results are the same success or the same first error, and `same` holds of two
// successes.
template <class T, class Same>
bool same_result(const AnalysisResult<T>& a, const AnalysisResult<T>& b, Same same) {
  if (a.has_value() != b.has_value()) return false;
  return a ? same(*a, *b) : a.error() == b.error();
}

// One ClassFrames over a run of bodies, as lowering and model verification use it, with
// types, descriptors and joins shared between them: each body gives what the free functions
// give it alone, whatever the bodies before it left behind.
TEST(FramesReference, BodiesOfOneClassShareAWalk) {
  BodyMaker maker(314159);
  for (const ClassResolver* resolver : {static_cast<const ClassResolver*>(&small_hierarchy()),
                                        static_cast<const ClassResolver*>(nullptr)}) {
    ClassFrames frames("p/C", resolver);
    std::size_t valid = 0;
    for (int i = 0; i < 4000; ++i) {
      const BodyMaker::Body body = maker.make();
      const auto simulated = frames.simulate(body.code, body.name, body.descriptor, body.flags);
      ASSERT_TRUE(same_result(
          simulated, simulate(body.code, "p/C", body.name, body.descriptor, body.flags, resolver),
          [](const SimulationResult& x, const SimulationResult& y) {
            return x.states == y.states && x.max_stack == y.max_stack &&
                   x.max_locals == y.max_locals;
          }))
          << "body " << i;
      ASSERT_TRUE(same_result(
          frames.recompute(body.code, body.name, body.descriptor, body.flags),
          recompute_frames(body.code, "p/C", body.name, body.descriptor, body.flags, resolver),
          [](const FrameComputationResult& x, const FrameComputationResult& y) {
            return x.frames == y.frames && x.unreachable == y.unreachable &&
                   x.max_stack == y.max_stack && x.max_locals == y.max_locals;
          }))
          << "body " << i;
      const auto graph = frames.build_graph(body.code);
      const auto alone = build_cfg(body.code);
      ASSERT_EQ(graph.has_value(), alone.has_value()) << "body " << i;
      if (!graph) continue;
      const auto checked = frames.check(body.code, **graph, body.name, body.descriptor, body.flags);
      const auto checked_alone =
          check_frames(body.code, *alone, "p/C", body.name, body.descriptor, body.flags, resolver);
      ASSERT_EQ(checked.has_value(), checked_alone.has_value()) << "body " << i;
      if (!checked) {
        ASSERT_EQ(checked.error(), checked_alone.error()) << "body " << i;
      }
      valid += simulated.has_value();
    }
    EXPECT_GT(valid, 400u);
  }
}

// Long well-typed bodies make enough tree nodes and cells for the simulation to collect what no
// state holds any more, several times over.
TEST(FramesReference, LongBodiesMatchTheReference) {
  WellTypedBodyMaker maker(7);
  for (int i = 0; i < 12; ++i) {
    const CodeModel code = maker.make(20000);
    const ClassResolver* resolver = i % 2 ? &small_hierarchy() : nullptr;
    ASSERT_EQ(compare_with_reference(code, "p/C", "m", "()V", 0x0008, resolver), "")
        << "body " << i;
    ASSERT_TRUE(simulate(code, "p/C", "m", "()V", 0x0008, resolver)) << "body " << i;
  }
}

}  // namespace
