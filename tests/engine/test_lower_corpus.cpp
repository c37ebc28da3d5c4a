// Real class files lift and lower back to themselves: for every class of java.base and every
// javac fixture, lowering the lifted model in frame mode "preserve" adds no pool entry and
// writes the bytes that the raw round trip (read, write) writes, straight or through a raw tree.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "engine/base/overloaded.hpp"
#include "engine/classfile/reader.hpp"
#include "engine/classfile/writer.hpp"
#include "engine/lower/lower.hpp"
#include "engine/model/model.hpp"
#include "tests/support/corpus.hpp"

using namespace quorvane::engine;
using namespace quorvane::engine::model;
using quorvane::test::ClassFileBytes;

namespace {

// Lowering writes a debug table only for a non-empty list, so a Code attribute's empty
// LineNumberTable, LocalVariableTable or LocalVariableTypeTable (javac writes an empty
// LocalVariableTable for a body without locals, such as a switch map's initializer) is not
// written back. True if the tree held one.
bool drop_empty_debug_tables(raw::ClassFile& tree) {
  bool dropped = false;
  auto empty_table = [](const raw::AttributeInfo& a) {
    if (const auto* t = std::get_if<raw::LineNumberTableAttribute>(&a))
      return t->line_number_table.empty();
    if (const auto* t = std::get_if<raw::LocalVariableTableAttribute>(&a))
      return t->local_variable_table.empty();
    if (const auto* t = std::get_if<raw::LocalVariableTypeTableAttribute>(&a))
      return t->local_variable_type_table.empty();
    return false;
  };
  for (raw::MethodInfo& method : tree.methods) {
    for (raw::AttributeInfo& attribute : method.attributes) {
      auto* code = std::get_if<raw::CodeAttribute>(&attribute);
      if (code == nullptr) continue;
      dropped |= std::erase_if(code->attributes, empty_table) != 0;
    }
  }
  return dropped;
}

// What strip leaves out: the class's SourceFile and SourceDebugExtension, and every body's
// line-number and local-variable tables.
void strip_debug_attributes(raw::ClassFile& tree) {
  std::erase_if(tree.attributes, [](const raw::AttributeInfo& a) {
    return std::holds_alternative<raw::SourceFileAttribute>(a) ||
           std::holds_alternative<raw::SourceDebugExtensionAttribute>(a);
  });
  for (raw::MethodInfo& method : tree.methods) {
    for (raw::AttributeInfo& attribute : method.attributes) {
      auto* code = std::get_if<raw::CodeAttribute>(&attribute);
      if (code == nullptr) continue;
      std::erase_if(code->attributes, [](const raw::AttributeInfo& a) {
        return std::holds_alternative<raw::LineNumberTableAttribute>(a) ||
               std::holds_alternative<raw::LocalVariableTableAttribute>(a) ||
               std::holds_alternative<raw::LocalVariableTypeTableAttribute>(a);
      });
    }
  }
}

using Pool = raw::ConstantPool;

// An entry with every index it holds replaced by what that index names: equal for duplicates.
std::string deep_text(const Pool& pool, std::uint16_t index, int depth = 0) {
  if (index == 0 || index >= pool.size() || !pool[index] || depth > 4) {
    return std::string("#").append(std::to_string(index));
  }
  namespace cp = raw::cp;
  auto d = [&](std::uint16_t i) { return deep_text(pool, i, depth + 1); };
  const raw::ConstantPoolEntry e = *pool[index];
  std::string body = std::visit(
      Overloaded{
          [](const cp::Utf8& v) { return std::string(v.str_bytes.begin(), v.str_bytes.end()); },
          [](const cp::Integer& v) { return std::to_string(v.value_bytes); },
          [](const cp::Float& v) { return std::to_string(v.value_bytes); },
          [](const cp::Long& v) {
            return std::to_string(v.high_bytes) + "," + std::to_string(v.low_bytes);
          },
          [](const cp::Double& v) {
            return std::to_string(v.high_bytes) + "," + std::to_string(v.low_bytes);
          },
          [&](const cp::Class& v) { return d(v.name_index); },
          [&](const cp::String& v) { return d(v.string_index); },
          [&](const cp::Fieldref& v) { return d(v.class_index) + "." + d(v.name_and_type_index); },
          [&](const cp::Methodref& v) { return d(v.class_index) + "." + d(v.name_and_type_index); },
          [&](const cp::InterfaceMethodref& v) {
            return d(v.class_index) + "." + d(v.name_and_type_index);
          },
          [&](const cp::NameAndType& v) { return d(v.name_index) + ":" + d(v.descriptor_index); },
          [&](const cp::MethodHandle& v) {
            return std::to_string(v.reference_kind) + "," + d(v.reference_index);
          },
          [&](const cp::MethodType& v) { return d(v.descriptor_index); },
          [&](const cp::Dynamic& v) {
            return std::to_string(v.bootstrap_method_attr_index) + "," + d(v.name_and_type_index);
          },
          [&](const cp::InvokeDynamic& v) {
            return std::to_string(v.bootstrap_method_attr_index) + "," + d(v.name_and_type_index);
          },
          [&](const cp::Module& v) { return d(v.name_index); },
          [&](const cp::Package& v) { return d(v.name_index); },
      },
      static_cast<const raw::ConstantPoolEntryVariant&>(e));
  return std::to_string(e.index()) + "(" + body + ")";
}

std::uint16_t* pool_operand(raw::Instruction& insn) {
  namespace insn_ = raw::insn;
  if (auto* i = std::get_if<insn_::ConstantPoolIndexWide>(&insn)) return &i->index.value;
  if (auto* i = std::get_if<insn_::InvokeDynamicInsn>(&insn)) return &i->index.value;
  if (auto* i = std::get_if<insn_::InvokeInterfaceInsn>(&insn)) return &i->index.value;
  if (auto* i = std::get_if<insn_::MultiANewArray>(&insn)) return &i->index.value;
  return nullptr;
}

// A pool holding equal entries twice (javac does so for signature-polymorphic calls) lifts to
// one name; lowering then asks the pool for that name and gets the first of the equal entries.
// Points the lowered code back at the entries the original named where the two are equal;
// true if any instruction was pointed back.
bool point_back_at_duplicates(raw::ClassFile& lowered, const raw::ClassFile& original) {
  bool changed = false;
  for (std::size_t m = 0; m < lowered.methods.size() && m < original.methods.size(); ++m) {
    auto& attributes = lowered.methods[m].attributes;
    const auto& original_attributes = original.methods[m].attributes;
    for (std::size_t a = 0; a < attributes.size() && a < original_attributes.size(); ++a) {
      auto* code = std::get_if<raw::CodeAttribute>(&attributes[a]);
      const auto* was = std::get_if<raw::CodeAttribute>(&original_attributes[a]);
      if (code == nullptr || was == nullptr || code->code.size() != was->code.size()) continue;
      for (std::size_t i = 0; i < code->code.size(); ++i) {
        std::uint16_t* now = pool_operand(code->code[i]);
        raw::Instruction copy = was->code[i];
        const std::uint16_t* then = pool_operand(copy);
        if (now == nullptr || then == nullptr || *now == *then) continue;
        if (deep_text(lowered.constant_pool, *now) != deep_text(original.constant_pool, *then)) {
          continue;
        }
        *now = *then;
        changed = true;
      }
    }
  }
  return changed;
}

struct RoundTrip {
  std::vector<std::string> differences;  // "name: what"
  std::size_t lowered = 0;
  std::vector<std::string> empty_tables_dropped;
  std::vector<std::string> duplicates_merged;
};

RoundTrip lower_all(const std::vector<ClassFileBytes>& classes, DebugInfoPolicy debug) {
  RoundTrip out;
  for (const auto& c : classes) {
    auto tree = classfile::read_class(c.bytes);
    if (!tree) {
      out.differences.push_back(c.name + ": " + tree.error().text());
      continue;
    }
    const auto model = ClassModel::from_bytes(c.bytes);
    if (!model) {
      out.differences.push_back(c.name + ": lifting: " + model.error().text());
      continue;
    }
    const auto lowered = model->to_classfile_with_options(debug, FrameComputationMode::Preserve);
    if (!lowered) {
      out.differences.push_back(c.name + ": lowering: " + lowered.error().text());
      continue;
    }
    ++out.lowered;
    const auto direct = lower::lower_class_bytes(*model, debug, FrameComputationMode::Preserve);
    const auto through_tree = classfile::write_class(*lowered);
    if (!direct || !through_tree || *direct != *through_tree) {
      out.differences.push_back(c.name + ": lowering to bytes differs from writing the tree");
    }
    if (lowered->constant_pool.size() != model->constant_pool.slot_count()) {
      out.differences.push_back(c.name + ": pool grew");
    }
    if (debug == DebugInfoPolicy::Strip) strip_debug_attributes(*tree);
    if (drop_empty_debug_tables(*tree)) out.empty_tables_dropped.push_back(c.name);
    const auto expected = classfile::write_class(*tree);
    raw::ClassFile pointed_back = *lowered;
    if (point_back_at_duplicates(pointed_back, *tree)) out.duplicates_merged.push_back(c.name);
    const auto written = classfile::write_class(pointed_back);
    if (!written) {
      out.differences.push_back(c.name + ": writing: " + written.error().text());
    } else if (*written != *expected) {
      out.differences.push_back(c.name + ": bytes differ");
    }
  }
  return out;
}

std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (std::size_t i = 0; i < lines.size() && i < 20; ++i) out += lines[i] + "\n";
  return out;
}

TEST(LowerCorpus, JavaBaseLowersToItsOwnBytes) {
  QV_REQUIRE_JDK();
  const auto& classes = quorvane::test::java_base_classes();
  ASSERT_FALSE(classes.empty());
  const RoundTrip result = lower_all(classes, DebugInfoPolicy::Preserve);
  EXPECT_EQ(joined(result.differences), "");
  EXPECT_EQ(result.lowered, classes.size());
  std::printf(
      "%zu classes lowered, %zu without their empty debug tables, %zu naming the first of "
      "duplicated pool entries\n",
      result.lowered, result.empty_tables_dropped.size(), result.duplicates_merged.size());
  if (std::getenv("QV_LIST_DIFFERENCES") != nullptr) {
    for (const auto& name : result.empty_tables_dropped) std::printf("  empty: %s\n", name.c_str());
    for (const auto& name : result.duplicates_merged) std::printf("  merged: %s\n", name.c_str());
  }
}

TEST(LowerCorpus, FixturesLowerToTheirOwnBytes) {
  QV_REQUIRE_JDK();
  const auto& classes = quorvane::test::fixture_classes();
  ASSERT_FALSE(classes.empty());
  const RoundTrip result = lower_all(classes, DebugInfoPolicy::Preserve);
  EXPECT_EQ(joined(result.differences), "");
  EXPECT_EQ(result.lowered, classes.size());
}

// Strip leaves out exactly the debug attributes, and adds nothing to the pool.
TEST(LowerCorpus, JavaBaseStripsOnlyDebugAttributes) {
  QV_REQUIRE_JDK();
  const auto& classes = quorvane::test::java_base_classes();
  const RoundTrip result = lower_all(classes, DebugInfoPolicy::Strip);
  EXPECT_EQ(joined(result.differences), "");
}

}  // namespace
