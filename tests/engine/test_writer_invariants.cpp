// Every refusal of the class writer, one row each. A row builds a class with `n` of something;
// at `limit` the class is written (and sized exactly), one past it the writer refuses it
// with the row's text. The refusals without a size (frame types, element value tags, target
// kinds) live with the attribute and annotation tests.
//
// Not in the table: an attribute payload longer than u32::MAX ("attribute payload length {}
// exceeds u32::MAX"), which would take 4 GiB to build.
#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/base/limits.hpp"
#include "engine/classfile/writer.hpp"

using namespace quorvane::engine;
using namespace quorvane::engine::raw;

namespace {

// Checks each size limit of the class writer. Every table row builds a minimal class holding
// exactly the limit of one kind of item, then one more. It asserts that classfile::write_class
// accepts the first and refuses the second with a WriterInvariant error, the row's exact text and
// offset 0. with_pool, with_attribute, many and the nested_* builders assemble these classes from
// default-built parts, so each row varies one count and keeps everything else small. A second
// table holds classes the format cannot represent at all, each refused with an expected error kind
// that is compared whole; kU2 and kU1 are the largest two-byte and one-byte counts.
constexpr std::size_t kU2 = 65535;
constexpr std::size_t kU1 = 255;

// Builds a version-61 class whose constant pool has `slots` slots, counting slot 0, which stays
// empty. Slots 1 to slots-1 each hold a one-slot Integer equal to its index, so no Long or Double
// gap is needed. with_pool(3) gives {empty, Integer 1, Integer 2}, while with_pool(0) has no slot
// 0 at all, which the second test relies on.
ClassFile with_pool(std::size_t slots) {
  ClassFile c;
  c.major_version = 61;
  c.constant_pool.resize(slots);
  for (std::size_t i = 1; i < slots; ++i)
    c.constant_pool[i] = cp::Integer{static_cast<std::uint32_t>(i)};
  return c;
}

// Puts one attribute in the class's own list on a pool of only slot 0. The rows still write at
// their limit even though the Utf8Index(1) they use names no entry, so each row exercises its
// count alone.
ClassFile with_attribute(AttributeInfo attribute) {
  ClassFile c = with_pool(1);
  c.attributes.push_back(std::move(attribute));
  return c;
}

// Returns n value-initialized items in Items, which is std::vector<T> unless a row names another
// list type such as List<T>. The items' contents never matter, only how many there are.
template <class T, class Items = std::vector<T>>
Items many(std::size_t n) {
  return Items(n);
}

// Builds a Code attribute of n instructions with opcode 0x00, the second value counting up with i.
// The code-length row accepts 65535 of them and refuses 65536, so each takes one byte of code.
AttributeInfo code_with(std::size_t n_nops) {
  CodeAttribute code;
  for (std::size_t i = 0; i < n_nops; ++i) {
    code.code.push_back(insn::Simple{0x00, static_cast<std::uint32_t>(i)});
  }
  return AttributeInfo{std::move(code)};
}

// An attribute at nesting level `level` (the class's own list is level 0), reached through Code
// or Record attributes; the deepest one holds an empty list.
AttributeInfo nested_code(std::size_t level) {
  // With level 0 the result is a bare empty Code attribute. Each pass makes the current attribute
  // the only entry of a new Code attribute's list, so nested_code(2) is Code{[Code{[Code{}]}]}.
  AttributeInfo a{CodeAttribute{}};
  for (std::size_t i = 0; i < level; ++i) {
    CodeAttribute outer;
    outer.attributes.push_back(std::move(a));
    a = AttributeInfo{std::move(outer)};
  }
  return a;
}

// Same layering through records. The innermost Record has one component with an empty attribute
// list, and each pass puts the current Record into the attribute list of the single component of a
// new Record.
AttributeInfo nested_record(std::size_t level) {
  AttributeInfo a{RecordAttribute{Utf8Index(1), 0, {RecordComponentInfo{}}}};
  for (std::size_t i = 0; i < level; ++i) {
    RecordComponentInfo component;
    component.attributes.push_back(std::move(a));
    a = AttributeInfo{RecordAttribute{Utf8Index(1), 0, {std::move(component)}}};
  }
  return a;
}

// levels 0 gives a bare Int constant at CpIndex(1). Each pass wraps the value as the only element
// of an array value, so nested_array(2) is [[Int]].
ElementValueInfo nested_array(std::size_t levels) {
  ElementValueInfo v{ElementValueInfo::Const{ElementValueTag::Int, CpIndex(1)}};
  for (std::size_t i = 0; i < levels; ++i) {
    v = ElementValueInfo{ElementValueInfo::Array{{std::move(v)}}};
  }
  return v;
}

// Default-builds the module info, lets `edit` fill the one list a row counts, and wraps it in a
// Module attribute, so each module row states only its own field.
AttributeInfo module_with(const std::function<void(ModuleAttributeModuleInfo&)>& edit) {
  ModuleAttributeModuleInfo m;
  edit(m);
  return AttributeInfo{ModuleAttribute{Utf8Index(1), 0, std::move(m)}};
}

// Wraps the given element-value pairs in a single annotation with type Utf8Index(2), inside a
// visible-annotations attribute.
AttributeInfo annotations_with(std::vector<ElementValuePairInfo> pairs) {
  return AttributeInfo{RuntimeVisibleAnnotationsAttribute{
      Utf8Index(1), 0, {AnnotationInfo{Utf8Index(2), std::move(pairs)}}}};
}

// Starts from a local-variable target whose target_info already has the matching Localvar kind. A
// row that only resizes another list therefore stays consistent and fails only on its count. The
// second test swaps in an Offset target_info to get the mismatch refusal instead.
AttributeInfo type_annotation_with(const std::function<void(TypeAnnotationInfo&)>& edit) {
  TypeAnnotationInfo a;
  a.target_type = TargetType::TypeLocalVariable;
  a.target_info.value = TargetInfo::Localvar{};
  edit(a);
  return AttributeInfo{RuntimeInvisibleTypeAnnotationsAttribute{Utf8Index(1), 0, {std::move(a)}}};
}

// One row of the size table: make(n) builds a class holding n of the counted item, and limit is
// the largest n the writer must accept.
struct Refusal {
  const char* text;  // the message for limit + 1
  std::size_t limit;
  std::function<ClassFile(std::size_t)> make;
};

// Function-local static, so the table and its closures are built once on the first call and the
// returned reference stays valid for every later call.
const std::vector<Refusal>& refusals() {
  static const std::vector<Refusal> rows = {
      // The class structure.
      {"constant pool count 65536 exceeds u16::MAX", kU2, with_pool},
      {"constant pool slot 1 Utf8 length 65536 exceeds u16::MAX", kU2,
       [](std::size_t n) {
         // Slot 1 is appended after the empty slot 0 and holds n bytes of 'a'. The pool count
         // stays 2, and only the Utf8 length reaches the limit.
         ClassFile c = with_pool(1);
         c.constant_pool.emplace_back(cp::Utf8{ByteVector(n, 'a')});
         return c;
       }},
      {"interfaces count 65536 exceeds u16::MAX", kU2,
       [](std::size_t n) {
         ClassFile c = with_pool(1);
         c.interfaces.resize(n);
         return c;
       }},
      {"fields count 65536 exceeds u16::MAX", kU2,
       [](std::size_t n) {
         ClassFile c = with_pool(1);
         c.fields.resize(n);
         return c;
       }},
      {"methods count 65536 exceeds u16::MAX", kU2,
       [](std::size_t n) {
         ClassFile c = with_pool(1);
         c.methods.resize(n);
         return c;
       }},
      {"attributes count 65536 exceeds u16::MAX", kU2,
       [](std::size_t n) {
         ClassFile c = with_pool(1);
         // A Synthetic attribute has an empty body in the class format, so the list's count is the
         // only thing that grows.
         c.attributes.assign(n, AttributeInfo{SyntheticAttribute{}});
         return c;
       }},
      // Nesting: an attribute at level 64 is written, with its empty list, one at 65 refused.
      {"attribute nesting exceeds 64 levels", kMaxNestingDepth,
       [](std::size_t n) { return with_attribute(nested_code(n)); }},
      {"attribute nesting exceeds 64 levels", kMaxNestingDepth,
       [](std::size_t n) { return with_attribute(nested_record(n)); }},
      {"annotation nesting exceeds 64 levels", kMaxNestingDepth,
       [](std::size_t n) {
         // The AnnotationDefault sits in the class's list and holds an array value nested n deep,
         // so element-value levels alone reach the bound.
         return with_attribute(
             AttributeInfo{AnnotationDefaultAttribute{Utf8Index(1), 0, nested_array(n)}});
       }},
      // Annotations share the bound with the attribute that holds them.
      {"annotation nesting exceeds 64 levels", kMaxNestingDepth,
       [](std::size_t n) {
         // The enclosing Code attribute takes one level, so nested_array(n - 1) keeps the total
         // the same as in the previous row. At n = limit the array is limit - 1 deep and is
         // written; at limit + 1 it is refused with the annotation text. make is only called with
         // limit and limit + 1, so n - 1 cannot wrap.
         CodeAttribute code;
         code.attributes.push_back(
             AttributeInfo{AnnotationDefaultAttribute{Utf8Index(1), 0, nested_array(n - 1)}});
         return with_attribute(AttributeInfo{std::move(code)});
       }},
      // Code.
      {"code length 65536 exceeds 65535 bytes", kU2,
       [](std::size_t n) { return with_attribute(code_with(n)); }},
      {"exception table count 65536 exceeds u16::MAX", kU2,
       [](std::size_t n) {
         CodeAttribute code;
         code.exception_table.resize(n);
         return with_attribute(AttributeInfo{std::move(code)});
       }},
      {"line number table count 65536 exceeds u16::MAX", kU2,
       [](std::size_t n) {
         // LineNumberTable and the two local-variable tables hold a List rather than a
         // std::vector, hence many's second template argument.
         return with_attribute(AttributeInfo{LineNumberTableAttribute{
             Utf8Index(1), 0, many<LineNumberInfo, List<LineNumberInfo>>(n)}});
       }},
      {"local variable table count 65536 exceeds u16::MAX", kU2,
       [](std::size_t n) {
         return with_attribute(AttributeInfo{LocalVariableTableAttribute{
             Utf8Index(1), 0, many<LocalVariableInfo, List<LocalVariableInfo>>(n)}});
       }},
      {"local variable type table count 65536 exceeds u16::MAX", kU2,
       [](std::size_t n) {
         return with_attribute(AttributeInfo{LocalVariableTypeTableAttribute{
             Utf8Index(1), 0, many<LocalVariableTypeInfo, List<LocalVariableTypeInfo>>(n)}});
       }},
      {"stack map frame count 65536 exceeds u16::MAX", kU2,
       [](std::size_t n) {
         return with_attribute(
             AttributeInfo{StackMapTableAttribute{Utf8Index(1), 0, many<StackMapFrameInfo>(n)}});
       }},
      {"full_frame locals count 65536 exceeds u16::MAX", kU2,
       [](std::size_t n) {
         // A full_frame of frame type 255 with n locals and an empty stack. The next row swaps the
         // two, so each count is checked on its own.
         return with_attribute(AttributeInfo{StackMapTableAttribute{
             Utf8Index(1), 0, {frame::Full{255, 0, many<VerificationTypeInfo>(n), {}}}}});
       }},
      {"full_frame stack count 65536 exceeds u16::MAX", kU2,
       [](std::size_t n) {
         return with_attribute(AttributeInfo{StackMapTableAttribute{
             Utf8Index(1), 0, {frame::Full{255, 0, {}, many<VerificationTypeInfo>(n)}}}});
       }},
      // Class and member attributes.
      {"exception index table count 65536 exceeds u16::MAX", kU2,
       [](std::size_t n) {
         return with_attribute(
             AttributeInfo{ExceptionsAttribute{Utf8Index(1), 0, many<ClassIndex>(n)}});
       }},
      {"inner classes count 65536 exceeds u16::MAX", kU2,
       [](std::size_t n) {
         return with_attribute(
             AttributeInfo{InnerClassesAttribute{Utf8Index(1), 0, many<InnerClassInfo>(n)}});
       }},
      {"method parameters count 256 exceeds u8::MAX", kU1,
       [](std::size_t n) {
         // Method parameters are counted in one byte, so this row's limit is kU1 and the refusal
         // names u8.
         return with_attribute(AttributeInfo{
             MethodParametersAttribute{Utf8Index(1), 0, many<MethodParameterInfo>(n)}});
       }},
      {"nest members count 65536 exceeds u16::MAX", kU2,
       [](std::size_t n) {
         return with_attribute(
             AttributeInfo{NestMembersAttribute{Utf8Index(1), 0, many<ClassIndex>(n)}});
       }},
      {"permitted subclasses count 65536 exceeds u16::MAX", kU2,
       [](std::size_t n) {
         return with_attribute(
             AttributeInfo{PermittedSubclassesAttribute{Utf8Index(1), 0, many<ClassIndex>(n)}});
       }},
      {"record components count 65536 exceeds u16::MAX", kU2,
       [](std::size_t n) {
         return with_attribute(
             AttributeInfo{RecordAttribute{Utf8Index(1), 0, many<RecordComponentInfo>(n)}});
       }},
      {"bootstrap methods count 65536 exceeds u16::MAX", kU2,
       [](std::size_t n) {
         return with_attribute(AttributeInfo{
             BootstrapMethodsAttribute{Utf8Index(1), 0, many<BootstrapMethodInfo>(n)}});
       }},
      {"bootstrap arguments count 65536 exceeds u16::MAX", kU2,
       [](std::size_t n) {
         return with_attribute(AttributeInfo{BootstrapMethodsAttribute{
             Utf8Index(1), 0, {BootstrapMethodInfo{CpIndex(1), many<CpIndex>(n)}}}});
       }},
      // Module.
      {"module packages count 65536 exceeds u16::MAX", kU2,
       [](std::size_t n) {
         return with_attribute(
             AttributeInfo{ModulePackagesAttribute{Utf8Index(1), 0, many<PackageIndex>(n)}});
       }},
      {"requires count 65536 exceeds u16::MAX", kU2,
       [](std::size_t n) {
         // requires_ is resized in place. The other module rows do the same for their own list and
         // leave the rest empty.
         return with_attribute(module_with([n](auto& m) { m.requires_.resize(n); }));
       }},
      {"exports count 65536 exceeds u16::MAX", kU2,
       [](std::size_t n) {
         return with_attribute(module_with([n](auto& m) { m.exports.resize(n); }));
       }},
      {"exports_to count 65536 exceeds u16::MAX", kU2,
       [](std::size_t n) {
         // One export whose list of target modules has n entries, so this inner count is checked
         // apart from the exports count.
         return with_attribute(
             module_with([n](auto& m) { m.exports = {ExportInfo{{}, {}, many<ModuleIndex>(n)}}; }));
       }},
      {"opens count 65536 exceeds u16::MAX", kU2,
       [](std::size_t n) {
         return with_attribute(module_with([n](auto& m) { m.opens.resize(n); }));
       }},
      {"opens_to count 65536 exceeds u16::MAX", kU2,
       [](std::size_t n) {
         return with_attribute(
             module_with([n](auto& m) { m.opens = {OpensInfo{{}, {}, many<ModuleIndex>(n)}}; }));
       }},
      {"uses count 65536 exceeds u16::MAX", kU2,
       [](std::size_t n) {
         return with_attribute(module_with([n](auto& m) { m.uses_index.resize(n); }));
       }},
      {"provides count 65536 exceeds u16::MAX", kU2,
       [](std::size_t n) {
         return with_attribute(module_with([n](auto& m) { m.provides.resize(n); }));
       }},
      {"provides_with count 65536 exceeds u16::MAX", kU2,
       [](std::size_t n) {
         return with_attribute(
             module_with([n](auto& m) { m.provides = {ProvidesInfo{{}, many<ClassIndex>(n)}}; }));
       }},
      // Annotations.
      {"annotation count 65536 exceeds u16::MAX", kU2,
       [](std::size_t n) {
         return with_attribute(AttributeInfo{
             RuntimeVisibleAnnotationsAttribute{Utf8Index(1), 0, many<AnnotationInfo>(n)}});
       }},
      {"parameter count 256 exceeds u8::MAX", kU1,
       [](std::size_t n) {
         // The parameter count is one byte (limit 255), while the annotations of one parameter
         // take a two-byte count, as the next row shows.
         return with_attribute(AttributeInfo{RuntimeVisibleParameterAnnotationsAttribute{
             Utf8Index(1), 0, many<ParameterAnnotationInfo>(n)}});
       }},
      {"parameter annotation count 65536 exceeds u16::MAX", kU2,
       [](std::size_t n) {
         return with_attribute(AttributeInfo{RuntimeInvisibleParameterAnnotationsAttribute{
             Utf8Index(1), 0, {ParameterAnnotationInfo{many<AnnotationInfo>(n)}}}});
       }},
      {"element value pair count 65536 exceeds u16::MAX", kU2,
       [](std::size_t n) {
         return with_attribute(annotations_with(many<ElementValuePairInfo>(n)));
       }},
      {"array element value count 65536 exceeds u16::MAX", kU2,
       [](std::size_t n) {
         // An array value of n default elements is the only pair's value, so the array's own count
         // is the one that overflows.
         ElementValueInfo array{ElementValueInfo::Array{many<ElementValueInfo>(n)}};
         return with_attribute(
             annotations_with({ElementValuePairInfo{Utf8Index(3), std::move(array)}}));
       }},
      {"type annotation count 65536 exceeds u16::MAX", kU2,
       [](std::size_t n) {
         TypeAnnotationInfo a;  // a type parameter target, the default
         // n copies of the same default annotation; only their number matters.
         return with_attribute(AttributeInfo{RuntimeVisibleTypeAnnotationsAttribute{
             Utf8Index(1), 0, std::vector<TypeAnnotationInfo>(n, a)}});
       }},
      {"localvar table entry count 65536 exceeds u16::MAX", kU2,
       [](std::size_t n) {
         // Replaces the Localvar target with one holding n table entries, keeping the target kind
         // that type_annotation_with chose.
         return with_attribute(type_annotation_with(
             [n](auto& a) { a.target_info.value = TargetInfo::Localvar{many<TableInfo>(n)}; }));
       }},
      {"type path entry count 256 exceeds u8::MAX", kU1,
       [](std::size_t n) {
         // The type path length is a one-byte count, so 255 path entries are written and 256
         // refused.
         return with_attribute(
             type_annotation_with([n](auto& a) { a.target_path.path.resize(n); }));
       }},
  };
  return rows;
}

TEST(WriterInvariants, EveryLimitIsWrittenAndOnePastItRefused) {
  // An ASSERT_* inside the loop ends the whole test at the first failing row, and SCOPED_TRACE
  // names that row in the failure output.
  for (const Refusal& row : refusals()) {
    SCOPED_TRACE(row.text);
    // At the limit the class must write; if it does not, the writer's own error text is printed.
    const ClassFile at_limit = row.make(row.limit);
    auto written = classfile::write_class(at_limit);
    ASSERT_TRUE(written) << written.error().text();

    // limit + 1 builds a fresh class one item past the bound. Every refusal must carry the
    // WriterInvariant code, the row's exact text and offset 0.
    auto refused = classfile::write_class(row.make(row.limit + 1));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind.code, EngineErrorKind::WriterInvariant);
    EXPECT_EQ(refused.error().kind.message, row.text);
    EXPECT_EQ(refused.error().offset, 0u);
  }
}

// The refusals without a size, one row each; the frame texts are tested with the frames.
TEST(WriterInvariants, RecordsTheFormatCannotHold) {
  // Each row carries a class the writer must refuse and the whole expected error kind, compared
  // with ==. Any numbers in it must match too, such as 2, the slot after a Long.
  const struct {
    const char* name;
    ClassFile c;
    EngineErrorKind kind;
  } rows[] = {
      {"magic",
       [] {
         // The immediately invoked lambdas let each row edit a with_pool class while the array
         // stays const.
         ClassFile c = with_pool(0);
         // The magic is off by one, on a class that also lacks slot 0. Because InvalidMagic is
         // expected rather than the slot-0 refusal, the magic must be checked before the pool.
         c.magic = 0xCAFEBABF;
         return c;
       }(),
       {EngineErrorKind::InvalidMagic, 0xCAFEBABF, 0xCAFEBABE, {}}},
      {"no slot 0",
       with_pool(0),
       {EngineErrorKind::WriterInvariant, 0, 0, "constant pool must include slot 0"}},
      {"entry in slot 0",
       [] {
         ClassFile c = with_pool(1);
         c.constant_pool[0] = cp::Integer{};
         return c;
       }(),
       {EngineErrorKind::WriterInvariant, 0, 0, "constant pool slot 0 must be empty"}},
      {"empty slot",
       [] {
         // Three slots with slot 1 reset to empty; slot 0 is the only slot allowed to be empty.
         ClassFile c = with_pool(3);
         c.constant_pool[1].reset();
         return c;
       }(),
       {EngineErrorKind::WriterInvariant, 0, 0, "constant pool slot 1 is unexpectedly empty"}},
      {"entry after a long",
       [] {
         // A Long takes two slots, so at slot 1 it needs slot 2 empty. Slot 2 still holds Integer
         // 2, hence GapSlotNotEmpty for slot 2.
         ClassFile c = with_pool(3);
         c.constant_pool[1] = cp::Long{};
         return c;
       }(),
       {EngineErrorKind::GapSlotNotEmpty, 2, 0, {}}},
      {"long in the last slot",
       [] {
         // A Long in slot 2, the last of three, has no slot left for its second half, hence
         // MissingGapSlot.
         ClassFile c = with_pool(3);
         c.constant_pool[2] = cp::Long{};
         return c;
       }(),
       {EngineErrorKind::MissingGapSlot, 0, 0, {}}},
      {"constant element value with an array tag",
       with_attribute(annotations_with({ElementValuePairInfo{
           Utf8Index(3),
           ElementValueInfo{ElementValueInfo::Const{ElementValueTag::Array, CpIndex(1)}}}})),
       {EngineErrorKind::WriterInvariant, 0, 0, "const element value cannot use tag Array"}},
      {"target_info of another kind",
       with_attribute(
           type_annotation_with([](auto& a) { a.target_info.value = TargetInfo::Offset{}; })),
       {EngineErrorKind::WriterInvariant, 0, 0,
        "type annotation target_info Offset does not match target_type TypeLocalVariable"}},
  };
  // Each class is written once and must fail, and every refusal here also reports offset 0.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto out = classfile::write_class(row.c);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().kind, row.kind);
    EXPECT_EQ(out.error().offset, 0u);
  }
}

}  // namespace
