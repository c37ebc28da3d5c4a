// Boxed records (switch instructions, the Module attribute) stay usable after being moved
// from: they read, size, write and print as a default value instead of dereferencing null.
#include <gtest/gtest.h>

#include <span>
#include <utility>
#include <vector>

#include "engine/classfile/writer.hpp"
#include "engine/raw/attributes.hpp"
#include "engine/raw/debug.hpp"
#include "engine/raw/instructions.hpp"

using namespace quorvane::engine;
using namespace quorvane::engine::raw;

namespace {

ByteVector code_bytes(const std::vector<Instruction>& code) {
  ByteWriter w;
  classfile::write_instructions(w, code);
  return std::move(w).take();
}

TEST(Box, MovedFromSwitchInstructionsActAsDefaultSwitches) {
  const std::vector<Instruction> sources = {
      Box(insn::LookupSwitchInsn{0, 40, {{1, 8}, {5, 12}}}),
      Box(insn::TableSwitchInsn{0, 20, 1, 3, {4, 8, 12}}),
  };
  const std::vector<Instruction> defaults = {Box(insn::LookupSwitchInsn{}),
                                             Box(insn::TableSwitchInsn{})};
  for (std::size_t i = 0; i < sources.size(); ++i) {
    Instruction source = sources[i];
    const Instruction moved = std::move(source);
    EXPECT_EQ(moved, sources[i]);
    // `source` is moved from: every use sees a default switch.
    EXPECT_EQ(source, defaults[i]);
    EXPECT_EQ(debug_text(source), debug_text(defaults[i]));
    EXPECT_EQ(code_bytes({source}), code_bytes({defaults[i]}));
    const Instruction copy = source;
    EXPECT_EQ(copy, defaults[i]);
    // Assigning to it makes it whole again.
    source = moved;
    EXPECT_EQ(source, sources[i]);
  }
}

TEST(Box, MovedFromModuleAttributeWritesAsAnEmptyModule) {
  ModuleAttribute module{Utf8Index(3), 0, {}};
  module.module->module_name_index = ModuleIndex(4);
  module.module->uses_index = {ClassIndex(5), ClassIndex(6)};
  ModuleAttribute taken = std::move(module);
  EXPECT_EQ(taken.module->uses_index.size(), 2u);

  const ModuleAttribute empty{Utf8Index(3), 0, {}};
  EXPECT_EQ(module, empty);
  const std::vector<AttributeInfo> moved_list = {AttributeInfo(module)};
  const std::vector<AttributeInfo> empty_list = {AttributeInfo(empty)};
  EXPECT_EQ(debug_text(moved_list), debug_text(empty_list));
  ByteWriter moved_out, empty_out;
  ASSERT_TRUE(classfile::write_attributes(moved_out, moved_list).has_value());
  ASSERT_TRUE(classfile::write_attributes(empty_out, empty_list).has_value());
  EXPECT_EQ(moved_out.bytes(), empty_out.bytes());
  // Writing through the moved-from Box gives it a value of its own.
  module.module->uses_index.push_back(ClassIndex(7));
  EXPECT_EQ(module.module->uses_index.size(), 1u);
  EXPECT_EQ(taken.module->uses_index.size(), 2u);
}

}  // namespace
