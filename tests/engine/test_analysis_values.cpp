// Analysis values: the error texts, verification types and their join, and the frame state's
// slot rules (long and double take two slots).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/analysis/error.hpp"
#include "engine/analysis/hierarchy.hpp"
#include "engine/analysis/shared_state.hpp"
#include "engine/analysis/vtype.hpp"
#include "engine/base/descriptors.hpp"

using namespace quorvane::engine;
using namespace quorvane::engine::analysis;

namespace {

// Joins the debug texts with ", ", so an empty vector gives an empty string.
std::string texts(const std::vector<VType>& values) {
  std::string out;
  for (const auto& v : values) {
    if (!out.empty()) out += ", ";
    out += v.debug_text();
  }
  return out;
}

// Opcodes print as two lowercase hex digits, with 5 padded to 0x05. A hierarchy cycle prints its
// names as quoted, escaped strings inside brackets, and an empty list prints as [].
TEST(AnalysisError, DisplayTexts) {
  struct Row {
    AnalysisError error;
    const char* text;
  };
  const Row rows[] = {
      {invalid_control_flow("duplicate resolved class name").error(),
       "invalid control flow: duplicate resolved class name"},
      {unsupported_opcode(200).error(), "unsupported instruction opcode 0xc8"},
      {unsupported_opcode(5).error(), "unsupported instruction opcode 0x05"},
      {stack_underflow(3, 2).error(), "stack underflow: needed 3 slots but only 2 available"},
      {invalid_local(4, kSlotNotInitialized).error(),
       "invalid local slot 4: slot is not initialized"},
      {type_merge("stack depths differ at join point: 1 vs 2").error(),
       "type merge error: stack depths differ at join point: 1 vs 2"},
      {unresolved_class("p/Missing").error(), "unresolved class p/Missing"},
      {hierarchy_cycle({"a", "b"}).error(), R"(hierarchy cycle detected: ["a", "b"])"},
      {hierarchy_cycle({}).error(), "hierarchy cycle detected: []"},
      {hierarchy_cycle({"q\"x\\y\n"}).error(), R"(hierarchy cycle detected: ["q\"x\\y\n"])"},
  };
  for (const auto& row : rows) EXPECT_EQ(row.error.text(), row.text);
}

// The join of references that cannot be related more closely.
const VType kObjectT = VType::object("java/lang/Object");

// Arguments come in existing-then-incoming order. Null joins with any reference, including
// uninitialized values and UninitializedThis, but with a primitive or a return address it gives
// Top. Uninitialized values are equal only if both class and site match. Return-address sets join
// as a sorted union: {4, 2} with {3, 4} gives {2, 3, 4}.
TEST(MergeVTypes, JoinTable) {
  struct Row {
    const char* name;
    VType existing;
    VType incoming;
    VType expected;
  };
  const VType string_t = VType::object("java/lang/String");
  const VType uninit_a = VType::uninitialized("p/C", 3);
  const Row rows[] = {
      {"equal primitives", VType::integer(), VType::integer(), VType::integer()},
      {"two primitives", VType::integer(), VType::float_(), VType::top()},
      {"long and double", VType::long_(), VType::double_(), VType::top()},
      {"primitive and reference", VType::integer(), string_t, VType::top()},
      {"null then object", VType::null(), string_t, string_t},
      {"object then null", string_t, VType::null(), string_t},
      {"null and null", VType::null(), VType::null(), VType::null()},
      {"null then this", VType::null(), VType::uninitialized_this(), VType::uninitialized_this()},
      {"uninit then null", uninit_a, VType::null(), uninit_a},
      {"null then integer", VType::null(), VType::integer(), VType::top()},
      {"integer then null", VType::integer(), VType::null(), VType::top()},
      {"null then return address", VType::null(), VType::return_address({1}), VType::top()},
      {"two classes without resolver", string_t, VType::object("java/lang/Integer"), kObjectT},
      {"same uninit", uninit_a, VType::uninitialized("p/C", 3), uninit_a},
      {"uninit other site", uninit_a, VType::uninitialized("p/C", 4), VType::top()},
      {"uninit other class", uninit_a, VType::uninitialized("p/D", 3), VType::top()},
      {"this and object", VType::uninitialized_this(), string_t, VType::top()},
      {"return addresses", VType::return_address({4, 2}), VType::return_address({3, 4}),
       VType::return_address({2, 3, 4})},
      {"return address and integer", VType::return_address({4}), VType::integer(), VType::top()},
      // Arrays of references join component by component.
      {"string and integer arrays", VType::object("[Ljava/lang/String;"),
       VType::object("[Ljava/lang/Integer;"), VType::object("[Ljava/lang/Object;")},
      {"two-level arrays", VType::object("[[Ljava/lang/String;"),
       VType::object("[[Ljava/lang/Integer;"), VType::object("[[Ljava/lang/Object;")},
      {"array depths differ", VType::object("[Ljava/lang/String;"),
       VType::object("[[Ljava/lang/String;"), VType::object("[Ljava/lang/Object;")},
      {"int matrix and string array", VType::object("[[I"), VType::object("[Ljava/lang/String;"),
       VType::object("[Ljava/lang/Object;")},
      {"primitive arrays differ", VType::object("[I"), VType::object("[J"), kObjectT},
      {"primitive matrices differ", VType::object("[[I"), VType::object("[[J"),
       VType::object("[Ljava/lang/Object;")},
      {"int array and int matrix", VType::object("[I"), VType::object("[[I"), kObjectT},
      {"array and class", VType::object("[Ljava/lang/String;"), string_t, kObjectT},
      {"class and array", string_t, VType::object("[I"), kObjectT},
      {"malformed array texts", VType::object("["), VType::object("[["), kObjectT},
  };
  // Both debug texts go into the message, because VType equality alone would not show what was
  // produced.
  for (const auto& row : rows) {
    const VType got = merge_vtypes(row.existing, row.incoming, nullptr);
    EXPECT_EQ(got, row.expected) << row.name << ": got " << got.debug_text() << ", expected "
                                 << row.expected.debug_text();
  }
}

// p/C and p/D both name p/B as their superclass, so the resolver answers p/B for them. Array
// components of equal depth are resolved the same way and rewrapped to that depth.
TEST(MergeVTypes, ResolverAnswersClassesAndArrayComponents) {
  auto resolver = *MappingClassResolver::from_summaries({
      {"p/B", "java/lang/Object", {}, 0x21, {}},
      {"p/C", "p/B", {}, 0x21, {}},
      {"p/D", "p/B", {}, 0x21, {}},
  });
  EXPECT_EQ(merge_vtypes(VType::object("p/C"), VType::object("p/D"), &resolver),
            VType::object("p/B"));
  EXPECT_EQ(merge_vtypes(VType::object("[[Lp/C;"), VType::object("[[Lp/D;"), &resolver),
            VType::object("[[Lp/B;"));
  // A failing query gives java/lang/Object.
  EXPECT_EQ(merge_vtypes(VType::object("p/C"), VType::object("p/Unknown"), &resolver), kObjectT);
}

// Pushing a long pushes two slots. Popping counts slots, not values, so pop(1) leaves a bare Long.
// pop returns the new state together with the removed slots.
TEST(FrameState, LongAndDoubleTakeTwoSlots) {
  const FrameState empty;
  const FrameState with_long = empty.push(VType::long_());
  EXPECT_EQ(texts(with_long.stack), "Long, Top");
  EXPECT_TRUE(empty.stack.empty()) << "push leaves its state alone";

  auto popped = with_long.pop(1);
  ASSERT_TRUE(popped);
  EXPECT_EQ(texts(popped->first.stack), "Long");
  EXPECT_EQ(texts(popped->second), "Top");

  auto both = with_long.push(VType::integer()).pop(3);
  ASSERT_TRUE(both);
  EXPECT_EQ(texts(both->second), "Integer, Top, Long") << "removed slots come top first";

  // Popping zero slots returns an equal state and removes nothing.
  auto none = with_long.pop(0);
  ASSERT_TRUE(none);
  EXPECT_EQ(none->first, with_long);
  EXPECT_TRUE(none->second.empty());

  // The long plus nothing is 2 slots, so asking for 3 fails instead of popping what is there.
  auto under = with_long.pop(3);
  ASSERT_FALSE(under);
  EXPECT_EQ(under.error().text(), "stack underflow: needed 3 slots but only 2 available");
}

// set_local grows the locals with Top up to the slot. A two-slot value also writes Top into the
// next slot. Writing into either half of a long or double clears its other half to Top. For
// example, a long at slot 2 over {I, D, T} turns the Double at slot 1 into Top and grows the
// locals to 4 slots.
TEST(FrameState, SetLocalTable) {
  struct Row {
    const char* name;
    std::vector<VType> before;
    std::size_t slot;
    VType value;
    const char* after;
  };
  const Row rows[] = {
      {"double into empty locals", {}, 3, VType::double_(), "Top, Top, Top, Double, Top"},
      {"int over a long's first half",
       {VType::long_(), VType::top()},
       0,
       VType::integer(),
       "Integer, Top"},
      {"int over a long's second half",
       {VType::long_(), VType::top()},
       1,
       VType::integer(),
       "Top, Integer"},
      {"long over a double's second half",
       {VType::integer(), VType::double_(), VType::top()},
       2,
       VType::long_(),
       "Integer, Top, Long, Top"},
      {"reference beside an int", {VType::integer()}, 1, VType::null(), "Integer, Null"},
      {"long inside longer locals",
       {VType::integer(), VType::integer(), VType::integer()},
       0,
       VType::long_(),
       "Long, Top, Integer"},
  };
  // Checks both the result and that the original state's locals are unchanged.
  for (const auto& row : rows) {
    const FrameState before{{}, row.before};
    const FrameState after = before.set_local(row.slot, row.value);
    EXPECT_EQ(texts(after.locals), row.after) << row.name;
    EXPECT_EQ(before.locals, row.before) << row.name << ": set_local leaves its state alone";
  }
}

// Slot 5 is past the end and is out of range, while a Top slot is not initialized. That includes
// slot 2, the second half of the long.
TEST(FrameState, GetLocalRefusesMissingAndTopSlots) {
  const FrameState state{
      {}, {VType::integer(), VType::long_(), VType::top(), VType::null(), VType::top()}};
  EXPECT_EQ(state.get_local(0), VType::integer());
  EXPECT_EQ(state.get_local(3), VType::null());
  EXPECT_EQ(state.get_local(5).error().text(), "invalid local slot 5: slot is out of range");
  EXPECT_EQ(state.get_local(2).error().text(), "invalid local slot 2: slot is not initialized");
  EXPECT_EQ(state.get_local(4).error().text(), "invalid local slot 4: slot is not initialized");
}

// Boolean, byte, char, short and int all become Integer. Class and array descriptors become Object
// types: class names lose their L and ;, arrays keep the full spelling. descriptor_component turns
// each parsed descriptor back into its text.
TEST(VTypeFromDescriptor, Table) {
  struct Row {
    const char* descriptor;
    VType expected;
  };
  const Row rows[] = {
      {"Z", VType::integer()},
      {"B", VType::integer()},
      {"C", VType::integer()},
      {"S", VType::integer()},
      {"I", VType::integer()},
      {"J", VType::long_()},
      {"F", VType::float_()},
      {"D", VType::double_()},
      {"Ljava/lang/String;", VType::object("java/lang/String")},
      {"[[J", VType::object("[[J")},
      {"[Ljava/lang/String;", VType::object("[Ljava/lang/String;")},
  };
  for (const auto& row : rows) {
    auto parsed = parse_field_descriptor(row.descriptor);
    ASSERT_TRUE(parsed) << row.descriptor;
    EXPECT_EQ(vtype_from_descriptor(*parsed), row.expected) << row.descriptor;
    EXPECT_EQ(descriptor_component(*parsed), row.descriptor);
  }
}

// atype codes 4 to 11 map to the eight primitive arrays, and codes outside that range (12 and 0)
// give [Z. aaload_type strips one array level from reference arrays ([L; gives an empty name).
// Primitive arrays, non-arrays, malformed texts, Integer and uninitialized values all give Object,
// and Null stays Null.
TEST(VTypeFromDescriptor, NewArrayAndAaloadTypes) {
  const std::pair<int, const char*> atypes[] = {{4, "[Z"},  {5, "[C"}, {6, "[F"},  {7, "[D"},
                                                {8, "[B"},  {9, "[S"}, {10, "[I"}, {11, "[J"},
                                                {12, "[Z"}, {0, "[Z"}};
  for (auto [atype, text] : atypes) {
    EXPECT_EQ(newarray_descriptor(static_cast<std::uint8_t>(atype)), text) << atype;
  }
  const std::pair<VType, VType> loads[] = {
      {VType::object("[[I"), VType::object("[I")},
      {VType::object("[Ljava/lang/String;"), VType::object("java/lang/String")},
      {VType::object("[L;"), VType::object("")},
      {VType::object("[I"), kObjectT},
      {VType::object("java/lang/String"), kObjectT},
      {VType::object("["), kObjectT},
      {VType::object("[L"), kObjectT},
      {VType::null(), VType::null()},
      {VType::integer(), kObjectT},
      {VType::uninitialized("[Ljava/lang/String;", 3), kObjectT},
  };
  // The simulation's type table gives the same, over its numbers.
  TypeTable types(nullptr);
  // Interning, taking the component and reading the type back must match aaload_type for every
  // input.
  for (const auto& [array, element] : loads) {
    EXPECT_EQ(aaload_type(array), element) << array.debug_text();
    EXPECT_EQ(types.type(types.component(types.intern(array))), element) << array.debug_text();
  }
}

// Descriptors from outside may spell many thousands of array levels: making, copying,
// comparing and joining their types must not recurse per level.
TEST(VTypeFromDescriptor, DeepArraysNeverRecurse) {
  // Every operation below runs at 200000 array levels.
  constexpr std::size_t kDepth = 200000;
  const std::string ints = std::string(kDepth, '[') + "I";
  const std::string strings = std::string(kDepth, '[') + "Ljava/lang/String;";
  const std::string integers = std::string(kDepth, '[') + "Ljava/lang/Integer;";
  auto parsed = parse_field_descriptor(ints);
  ASSERT_TRUE(parsed);
  const VType deep = vtype_from_descriptor(*parsed);
  // The name keeps the whole descriptor, one [ per level.
  EXPECT_EQ(deep.name(), ints);
  const VType copy = deep;
  EXPECT_EQ(copy, VType::object(ints));
  // The descriptors differ only in their last character, so the comparison must reach the
  // innermost level.
  EXPECT_NE(copy, VType::object(std::string(kDepth, '[') + "J"));
  EXPECT_EQ(merge_vtypes(VType::object(strings), VType::object(integers), nullptr),
            VType::object(std::string(kDepth, '[') + "Ljava/lang/Object;"));
  EXPECT_EQ(merge_vtypes(deep, VType::object(std::string(kDepth, '[') + "J"), nullptr),
            VType::object(std::string(kDepth - 1, '[') + "Ljava/lang/Object;"));
  EXPECT_EQ(aaload_type(deep).name().size(), kDepth);
}

}  // namespace
