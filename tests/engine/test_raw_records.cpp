// The raw record tree: debug texts, tags, deep copies.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "engine/raw/attributes.hpp"
#include "engine/raw/constant_pool.hpp"
#include "engine/raw/debug.hpp"
#include "engine/raw/info.hpp"
#include "engine/raw/instructions.hpp"

using namespace quorvane::engine;
using namespace quorvane::engine::raw;

namespace {

// Each case renders a value with debug_text and compares it with the expected text. The texts fix
// the printer's rules. Flags print by name, so NestedClassAccessFlag(0x0009) reads PUBLIC |
// STATIC. A NewArray atype of 10 prints as Int. Utf8 bytes print as a raw number list, so 0xC0
// 0x80 stays [192, 128]. An Unknown name is quoted with its quote and newline escaped. Some
// alternatives, such as Branch, NewArray, Wide or Synthetic, print wrapped in an outer name, while
// Simple, IInc and the frame and verification shapes print bare.
TEST(RawRecords, DebugTextOfEachRecordShape) {
  struct Case {
    std::string text, expected;
  };
  const Case cases[] = {
      {debug_text(InnerClassInfo{ClassIndex(3), ClassIndex(0), Utf8Index(9),
                                 NestedClassAccessFlag(0x0009)}),
       "InnerClassInfo { inner_class_info_index: ClassIndex(3), outer_class_info_index: "
       "ClassIndex(0), inner_name_index: Utf8Index(9), inner_class_access_flags: "
       "NestedClassAccessFlag(PUBLIC | STATIC) }"},
      {debug_text(AttributeInfo(SyntheticAttribute{Utf8Index(12), 0})),
       "Synthetic(SyntheticAttribute { attribute_name_index: Utf8Index(12), attribute_length: 0 "
       "})"},
      {debug_text(StackMapFrameInfo(frame::Same{3})), "Same { frame_type: 3 }"},
      {debug_text(VerificationTypeInfo(vtype::Object{ClassIndex(4)})),
       "Object { cpool_index: ClassIndex(4) }"},
      {debug_text(VerificationTypeInfo(vtype::Top{})), "Top"},
      {debug_text(AttributeInfo(
           EnclosingMethodAttribute{Utf8Index(5), 4, ClassIndex(2), NameAndTypeIndex(0)})),
       "EnclosingMethod(EnclosingMethodAttribute { attribute_name_index: Utf8Index(5), "
       "attribute_length: 4, class_index: ClassIndex(2), method_index: NameAndTypeIndex(0) })"},
      {debug_text(Instruction(insn::Simple{177, 12})), "Simple { opcode: 177, offset: 12 }"},
      {debug_text(Instruction(insn::IInc{4, 1, -1})), "IInc { offset: 4, index: 1, value: -1 }"},
      {debug_text(Instruction(insn::Branch{167, 9, -9})),
       "Branch(Branch { opcode: 167, offset: 9, branch_offset: -9 })"},
      {debug_text(Instruction(insn::NewArrayInsn{5, 10})),
       "NewArray(NewArrayInsn { offset: 5, atype: Int })"},
      {debug_text(Instruction(insn::WideInstruction{0, 21, 300, std::nullopt})),
       "Wide(WideInstruction { offset: 0, opcode: 21, index: 300, value: None })"},
      // The other shapes of the same texts.
      {debug_text(
           StackMapFrameInfo(frame::Full{255, 7, {vtype::Integer{}}, {vtype::Uninitialized{3}}})),
       "Full { frame_type: 255, offset_delta: 7, locals: [Integer], stack: [Uninitialized { "
       "offset: 3 }] }"},
      {debug_text(ConstantPoolEntry(cp::Utf8{{0x41, 0xC0, 0x80}})),
       "Utf8 { str_bytes: [65, 192, 128] }"},
      {debug_text(ConstantPoolEntry(cp::MethodHandle{6, 12})),
       "MethodHandle { reference_kind: 6, reference_index: 12 }"},
      {debug_text(AttributeInfo(UnknownAttribute{Utf8Index(8), 2, "Fo\"o\n", {1, 2}})),
       "Unknown(UnknownAttribute { attribute_name_index: Utf8Index(8), attribute_length: 2, "
       "name: \"Fo\\\"o\\n\", info: [1, 2] })"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.text, c.expected);
}

// The body is filled through its lists before it is wrapped, and fields left out keep their
// defaults, which print as Utf8Index(0) and empty lists. Flags print their named bits and the
// leftover bits in hex: 0x0021 prints OPEN | 0x1, 0x8000 prints MANDATED and 0 prints 0x0.
TEST(RawRecords, ModuleAttributeDebugText) {
  ModuleAttributeModuleInfo body{.module_name_index = ModuleIndex(1),
                                 .module_flags = ModuleAccessFlag(0x0021)};
  body.requires_.push_back({ModuleIndex(2), ModuleRequiresAccessFlag(0x8000), Utf8Index(0)});
  body.exports.push_back({PackageIndex(3), ModuleExportsAccessFlag(0), {ModuleIndex(4)}});
  body.provides.push_back({ClassIndex(5), {ClassIndex(6), ClassIndex(7)}});
  // The copy test below reaches the body through module->, yet the debug text prints it inline
  // under module:.
  const AttributeInfo attribute = ModuleAttribute{Utf8Index(9), 40, body};
  EXPECT_EQ(debug_text(attribute),
            "Module(ModuleAttribute { attribute_name_index: Utf8Index(9), attribute_length: 40, "
            "module: ModuleAttributeModuleInfo { module_name_index: ModuleIndex(1), module_flags: "
            "ModuleAccessFlag(OPEN | 0x1), module_version_index: Utf8Index(0), requires: "
            "[RequiresInfo { requires_index: ModuleIndex(2), requires_flags: "
            "ModuleRequiresAccessFlag(MANDATED), requires_version_index: Utf8Index(0) }], "
            "exports: [ExportInfo { exports_index: PackageIndex(3), exports_flags: "
            "ModuleExportsAccessFlag(0x0), exports_to_index: [ModuleIndex(4)] }], opens: [], "
            "uses_index: [], provides: [ProvidesInfo { provides_index: ClassIndex(5), "
            "provides_with_index: [ClassIndex(6), ClassIndex(7)] }] } })");
}

TEST(RawRecords, ClassFileDebugTextAndPoolSlots) {
  // count 4 with a Long at 1 and a Class at 3: empty, Long, empty, Class.
  ClassFile cf;
  // Only the version, the pool and the interfaces are set, so the text shows every other field at
  // its default, including magic 3405691582, the class-file 0xCAFEBABE.
  cf.major_version = 52;
  // The pool is indexed by slot. Slot 0 is unused by the format, and a Long takes two slots, so
  // slot 2 is the empty slot after the Long at 1 and the Class sits at 3; each slot prints as None
  // or Some(...).
  cf.constant_pool = {std::nullopt, cp::Long{0, 1}, std::nullopt, cp::Class{2}};
  cf.interfaces = {3};
  EXPECT_EQ(debug_text(cf),
            "ClassFile { magic: 3405691582, minor_version: 0, major_version: 52, constant_pool: "
            "[None, Some(Long { high_bytes: 0, low_bytes: 1 }), None, Some(Class { name_index: 2 "
            "})], access_flags: 0, this_class: 0, super_class: 0, interfaces: [3], fields: [], "
            "methods: [], attributes: [] }");
}

TEST(ConstantPoolEntry, TagsAndSlots) {
  // One entry of each alternative, listed in the variant's own order so that index() equals the
  // position in the array.
  const ConstantPoolEntry entries[] = {cp::Utf8{},
                                       cp::Integer{0xFFFFFFFF},
                                       cp::Float{0x7FC00001},
                                       cp::Long{},
                                       cp::Double{},
                                       cp::Class{},
                                       cp::String{},
                                       cp::Fieldref{},
                                       cp::Methodref{},
                                       cp::InterfaceMethodref{},
                                       cp::NameAndType{},
                                       cp::MethodHandle{},
                                       cp::MethodType{},
                                       cp::Dynamic{},
                                       cp::InvokeDynamic{},
                                       cp::Module{},
                                       cp::Package{}};
  // Tags follow the class-file format: 2, 13 and 14 do not exist, so this parallel array skips
  // them, and position 1 (Integer) carries tag 3.
  const std::uint8_t tags[] = {1, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 15, 16, 17, 18, 19, 20};
  for (std::size_t i = 0; i < std::size(entries); ++i) {
    EXPECT_EQ(entries[i].index(), i);
    EXPECT_EQ(entries[i].tag(), tags[i]);
    // Only Long at position 3 and Double at position 4 fill two pool slots.
    EXPECT_EQ(entries[i].takes_two_slots(), i == 3 || i == 4) << i;
  }
  // Integer and Float keep their four raw bytes as an unsigned number: 0xFFFFFFFF stays 4294967295
  // rather than -1, and the Float bits are not converted.
  EXPECT_EQ(std::get<cp::Integer>(entries[1]).value_bytes, 4294967295u);
  EXPECT_EQ(std::get<cp::Float>(entries[2]).value_bytes, 0x7FC00001u);
}

TEST(RawRecords, FramesAttributeNamesAndAccessors) {
  // offset_delta is derived per shape. A Same frame's delta is its frame_type (17),
  // SameLocals1StackItem subtracts 64 (70 gives 6), and Chop carries its own field (300).
  EXPECT_EQ(StackMapFrameInfo(frame::Same{17}).offset_delta(), 17);
  EXPECT_EQ(StackMapFrameInfo(frame::SameLocals1StackItem{70, vtype::Null{}}).offset_delta(), 6);
  EXPECT_EQ(StackMapFrameInfo(frame::Chop{249, 300}).offset_delta(), 300);
  EXPECT_EQ(StackMapFrameInfo(frame::Append{253, 2, {vtype::Long{}, vtype::Float{}}}).frame_type(),
            253);
  EXPECT_EQ(VerificationTypeInfo(vtype::Uninitialized{}).tag(), 8);

  const AttributeInfo unknown = UnknownAttribute{Utf8Index(7), 3, "Foo", {1, 2, 3}};
  // An Unknown attribute's name comes from its stored string, while known alternatives such as
  // PermittedSubclasses and Code report a fixed name from their type.
  EXPECT_EQ(unknown.name(), "Foo");
  EXPECT_EQ(unknown.attribute_name_index(), Utf8Index(7));
  EXPECT_EQ(unknown.attribute_length(), 3u);
  EXPECT_EQ(AttributeInfo(PermittedSubclassesAttribute{}).name(), "PermittedSubclasses");
  EXPECT_EQ(AttributeInfo(CodeAttribute{}).name(), "Code");
}

// Builds a Code attribute whose instruction offsets agree with each other: aload_0 (0x2A) at 0, a
// TableSwitch at 1 whose offsets list holds 4, and return (0xB1) at 8, matching code_length 9. One
// handler covers 0 to 8, and one StackMapTable frame is nested. The TableSwitch sits behind a Box,
// reached with -> in the copy test.
CodeAttribute sample_code() {
  CodeAttribute code{.attribute_name_index = Utf8Index(10),
                     .attribute_length = 30,
                     .max_stack = 2,
                     .max_locals = 1,
                     .code_length = 9,
                     .attributes = {StackMapTableAttribute{Utf8Index(11), 3, {frame::Same{8}}}}};
  code.code = {insn::Simple{0x2A, 0}, insn::TableSwitchInsn{1, 8, 0, 0, {4}},
               insn::Simple{0xB1, 8}};
  code.exception_table = {{0, 8, 8, ClassIndex(0)}};
  return code;
}

// Edits a copy at three depths: its instruction list, the list inside a boxed TableSwitch, and a
// frame inside a nested attribute. The original must stay unchanged at each place, which holds
// only if copying a MethodInfo copies every nested list and each Box's target instead of sharing
// them.
TEST(RawRecords, DeepCopiesShareNothing) {
  MethodInfo method{0x0001, 4, 5, {sample_code()}};
  const MethodInfo original = method;
  MethodInfo copy = method;
  ASSERT_EQ(copy, original);

  auto& code = std::get<CodeAttribute>(copy.attributes[0]);
  // Erasing the first instruction moves the TableSwitch from index 1 to 0, so code[0] below is the
  // boxed switch.
  code.code.erase(code.code.begin());
  std::get<Box<insn::TableSwitchInsn>>(code.code[0])->offsets.push_back(12);
  std::get<StackMapTableAttribute>(code.attributes[0]).entries[0] = frame::SameExtended{251, 8};
  EXPECT_NE(copy, original);
  EXPECT_EQ(method, original);
  const auto& kept = std::get<CodeAttribute>(method.attributes[0]);
  // The source still has three instructions, its switch at index 1 with offsets {4}, and its frame
  // still Same{8}.
  EXPECT_EQ(kept.code.size(), 3u);
  EXPECT_EQ(std::get<Box<insn::TableSwitchInsn>>(kept.code[1])->offsets,
            std::vector<std::int32_t>{4});
  EXPECT_EQ(std::get<StackMapTableAttribute>(kept.attributes[0]).entries[0],
            StackMapFrameInfo(frame::Same{8}));
  // The stored lengths stay as they were: only the writer recomputes them.
  EXPECT_EQ(code.code_length, 9u);
  EXPECT_EQ(code.attribute_length, 30u);

  // A record component may carry a Code attribute; its copy owns that code too.
  RecordAttribute record{Utf8Index(20), 0, {{Utf8Index(21), Utf8Index(22), {sample_code()}}}};
  // Copying a RecordAttribute must also copy the Code held in a component's attribute list:
  // clearing the copy's code leaves the original's three instructions.
  RecordAttribute record_copy = record;
  std::get<CodeAttribute>(record_copy.components[0].attributes[0]).code.clear();
  EXPECT_EQ(std::get<CodeAttribute>(record.components[0].attributes[0]).code.size(), 3u);
  // The debug text walks from the record through the component's attributes into the boxed
  // instruction, printing it wrapped as TableSwitch(...).
  EXPECT_NE(debug_text(AttributeInfo(record)).find("TableSwitch(TableSwitchInsn { offset: 1"),
            std::string::npos);

  ModuleAttribute module{Utf8Index(1), 0,
                         ModuleAttributeModuleInfo{.module_name_index = ModuleIndex(2)}};
  // The body is reached through ->. Growing the copy's uses_index leaves the original empty, and
  // equality compares the bodies' contents, so the two attributes now differ.
  ModuleAttribute module_copy = module;
  module_copy.module->uses_index.push_back(ClassIndex(3));
  EXPECT_TRUE(module.module->uses_index.empty());
  EXPECT_NE(module_copy, module);
}

}  // namespace
