// Type annotations inside code follow the instructions, ranges and handlers they name through
// the list's own edits (insertion and removal by index, replacement) into the lowered code; one
// whose target is gone is left out, and an attribute left empty goes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/lower/lower.hpp"
#include "engine/model/model.hpp"
#include "engine/raw/debug.hpp"
#include "tests/support/assembler.hpp"

using namespace quorvane::engine;
using namespace quorvane::engine::model;

namespace {

using Annotations = std::vector<raw::TypeAnnotationInfo>;
using Target = raw::TargetInfo;

constexpr std::uint8_t kNop = 0x00;
constexpr std::uint8_t kInstanceOf = 0xc1;

// Every annotation here is of type A, whose descriptor stands in slot 7 of the class below.
raw::TypeAnnotationInfo annotation(TargetType type, Target target) {
  return {type, std::move(target), {}, Utf8Index{7}, {}};
}

Annotations annotations(std::optional<std::uint16_t> instance_of, std::optional<std::uint16_t> cast,
                        std::optional<raw::TableInfo> local) {
  Annotations out;
  if (instance_of)
    out.push_back(annotation(TargetType::TypeInstanceOf, {Target::Offset{*instance_of}}));
  if (cast) out.push_back(annotation(TargetType::TypeCast, {Target::TypeArgument{*cast, 0}}));
  if (local) out.push_back(annotation(TargetType::TypeLocalVariable, {Target::Localvar{{*local}}}));
  return out;
}

// static void f(Object o) { Object a = (String) o; } with an instanceof before the cast:
//   0 aload_0  1 instanceof  4 pop  5 aload_0  6 checkcast  9 astore_1  10 return
// and type annotations on the instanceof, the cast and local 1 (offsets 9 to 11).
ByteVector annotated_class() {
  quorvane::test::Assembler a("Annotated");
  const std::uint16_t string = a.class_entry("java/lang/String");
  EXPECT_EQ(a.utf8("LA;"), 7);
  const std::uint16_t name = a.utf8("RuntimeVisibleTypeAnnotations");
  a.method(0x0009, "f", "(Ljava/lang/Object;)V")
      .code()
      .op(0x2a)
      .pool_op(kInstanceOf, string)
      .op(0x57)
      .op(0x2a)
      .pool_op(0xc0, string)
      .op(0x4c)
      .op(0xb1)
      .attribute(raw::RuntimeVisibleTypeAnnotationsAttribute{
          Utf8Index{name}, 0, annotations(1, 6, raw::TableInfo{9, 2, 1})})
      .end(1, 2);
  return a.bytes();
}

std::size_t position_of(const CodeList& items, std::uint8_t opcode) {
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (!items.view(i).is_label() && items.view(i).opcode() == opcode) return i;
  }
  ADD_FAILURE() << "no opcode " << int{opcode};
  return 0;
}

// The type annotations of the lowered body, nullopt without the attribute, or the error text.
std::optional<Annotations> lowered_annotations(const ClassModel& model, lower::CopyThrough copy) {
  const auto lowered = lower::lower_class_tree(model, DebugInfoPolicy::Preserve,
                                               FrameComputationMode::Preserve, nullptr, copy);
  EXPECT_TRUE(lowered) << lowered.error().text();
  if (!lowered) return std::nullopt;
  const auto& code = std::get<raw::CodeAttribute>(lowered->methods.at(0).attributes.at(0));
  for (const raw::AttributeInfo& attribute : code.attributes) {
    if (const auto* t = std::get_if<raw::RuntimeVisibleTypeAnnotationsAttribute>(&attribute)) {
      return t->annotations;
    }
  }
  return std::nullopt;
}

}  // namespace

TEST(LowerTypeAnnotations, FollowTheirTargetsThroughEditsByIndex) {
  const auto lifted = ClassModel::from_bytes(annotated_class());
  ASSERT_TRUE(lifted) << lifted.error().text();
  const CodeItem nop{raw::Instruction{raw::insn::Simple{kNop, 0}}};
  struct Row {
    const char* edit;
    std::function<void(CodeList&)> change;
    std::optional<Annotations> expected;  // nullopt: the attribute is gone
  };
  const std::vector<Row> rows = {
      {"none", [](CodeList&) {}, annotations(1, 6, raw::TableInfo{9, 2, 1})},
      {"nop inserted before the instanceof",
       [&](CodeList& l) { l.insert(l.begin() + position_of(l, kInstanceOf), nop); },
       annotations(2, 7, raw::TableInfo{10, 2, 1})},
      {"nop inserted after the instanceof",
       [&](CodeList& l) { l.insert(l.begin() + position_of(l, kInstanceOf) + 1, nop); },
       annotations(1, 7, raw::TableInfo{10, 2, 1})},
      {"nop inserted at the start of the range, behind its label",
       [&](CodeList& l) { l.insert(l.begin() + position_of(l, 0x3a), nop); },
       annotations(1, 6, raw::TableInfo{9, 3, 1})},
      {"instanceof erased", [](CodeList& l) { l.erase(l.begin() + position_of(l, kInstanceOf)); },
       annotations(std::nullopt, 3, raw::TableInfo{6, 2, 1})},
      {"instanceof replaced by an equal item",
       [](CodeList& l) {
         const std::size_t at = position_of(l, kInstanceOf);
         l.set(at, l[at]);
       },
       annotations(std::nullopt, 6, raw::TableInfo{9, 2, 1})},
      {"label at the start of the range erased",
       [](CodeList& l) { l.erase(l.begin() + position_of(l, 0x3a) - 1); },
       annotations(1, 6, std::nullopt)},
      {"every target erased",
       [](CodeList& l) {
         l.erase(l.begin() + position_of(l, 0x3a) - 1);
         l.erase(l.begin() + position_of(l, 0xc0));
         l.erase(l.begin() + position_of(l, kInstanceOf));
       },
       std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.edit);
    ClassModel model = *lifted;
    CodeModel& code = *model.methods.at(0).code;
    row.change(code.instructions);
    // By their debug texts, which name every field.
    const std::string expected = debug_text(row.expected);
    EXPECT_EQ(debug_text(lowered_annotations(model, lower::CopyThrough::Allowed)), expected);
    EXPECT_EQ(debug_text(lowered_annotations(model, lower::CopyThrough::Off)), expected);
  }

  // Anchors take no part in equality: an item replaced by an equal one equals the one lifted.
  const CodeList& items = lifted->methods.at(0).code->instructions;
  CodeList replaced = items;
  const std::size_t at = position_of(replaced, kInstanceOf);
  replaced.set(at, replaced[at]);
  EXPECT_EQ(replaced, items);
}
