// The pool indexes carried attributes hold: the codec names every index of every layout with
// what it must name, lowering refuses an attribute whose indexes the model's pool does not hold
// as they must be, and members moved into another class have theirs re-pointed into its pool,
// meaning there what they meant where they were read.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "engine/classfile/attribute_codec.hpp"
#include "engine/classfile/reader.hpp"
#include "engine/classfile/writer.hpp"
#include "engine/lower/lower.hpp"
#include "engine/model/attribute_pool.hpp"
#include "engine/model/model.hpp"
#include "tests/engine/support/error_text.hpp"
#include "tests/support/assembler.hpp"
#include "tests/support/corpus.hpp"

using namespace quorvane::engine;
using namespace quorvane::engine::model;
using quorvane::test::error_text;
using quorvane::test::symbolic_text;
namespace insn = raw::insn;
namespace frame = raw::frame;
using raw::AttributeInfo;

namespace {

// Every index an attribute shows, in order: "9=Name" for a name index, "3:Utf8" for an index
// into the payload ("?" after one that may be 0).
class Recorder final : public classfile::PoolRefSeer {
 public:
  // Filled in the order the codec calls back. Tests compare the whole vector, so both the order
  // and the count of indexes matter.
  std::vector<std::string> seen;

  // A name index is logged as "index=attribute". The empty success lets the walk go on.
  Result<void> name(std::uint16_t index, std::string_view attribute) override {
    seen.push_back(fmt::format("{}={}", index, attribute));
    return {};
  }
  // The optional flag shows whatever the index holds: an exception entry catching Class 10 logs
  // "10:Class?" just as a catch-all at 0 logs "0:Class?".
  Result<void> see(std::uint16_t index, const raw::PoolRef& ref) override {
    seen.push_back(fmt::format("{}:{}{}", index, ref.what, ref.optional ? "?" : ""));
    return {};
  }
};

// A walk that fails is a non-fatal test failure. The indexes logged before the failure are still
// returned, so the comparison that follows shows how far the walk got.
std::vector<std::string> refs_of(const AttributeInfo& attribute) {
  Recorder recorder;
  EXPECT_TRUE(classfile::see_pool_refs(attribute, recorder));
  return recorder.seen;
}

// Moves every index but a 0 by 100.
class Shift final : public classfile::PoolRefMapper {
 public:
  // Name indexes are never optional, so each one moves: "1=Code" becomes "101=Code".
  Result<std::uint16_t> name(std::uint16_t index, std::string_view) override {
    return static_cast<std::uint16_t>(index + 100);
  }
  Result<std::uint16_t> map(std::uint16_t index, const raw::PoolRef& ref) override {
    // Only an optional reference that holds 0 keeps its value. A required reference at 0 would
    // still move to 100, which the expected lists would catch.
    if (ref.optional && index == 0) return index;
    return static_cast<std::uint16_t>(index + 100);
  }
};

// Builds the expected list after a Shift from the list logged before it, so each case needs only
// one literal list.
std::vector<std::string> shifted(std::vector<std::string> refs) {
  for (std::string& ref : refs) {
    // The index is the leading number, up to the first '=' (name) or ':' (payload).
    const std::size_t end = ref.find_first_of("=:");
    const int index = std::stoi(ref.substr(0, end));
    // This mirrors Shift::map. "3:Class" becomes "103:Class" and "1=Code" becomes "101=Code", but
    // "0:Utf8?" stays as it is because it is an optional zero.
    if (index != 0 || ref.back() != '?') ref = std::to_string(index + 100) + ref.substr(end);
  }
  return refs;
}

// A verification type of kind Object, naming a Class slot.
raw::VerificationTypeInfo object(std::uint16_t index) {
  return raw::vtype::Object{ClassIndex{index}};
}

// An element value of constant kind, whose tag picks the pool kind the codec expects at `index`.
raw::ElementValueInfo constant(raw::ElementValueTag tag, std::uint16_t index) {
  return {raw::ElementValueInfo::Const{tag, CpIndex{index}}};
}

// Each case uses distinct index numbers, so the logged list pins down both the kind asked at each
// position and the order of the walk.
TEST(AttributePool, CodecNamesEveryIndexOfEachLayout) {
  using T = raw::ElementValueTag;
  // The indexes 30 to 32 come back twice: nested under element 29 of `annotation`, and alone as
  // the only parameter annotation of the invisible-parameter case.
  raw::AnnotationInfo inner{Utf8Index{30}, {{Utf8Index{31}, constant(T::Long, 32)}}};
  // This covers each element-value kind: const, enum (type then constant name), array holding a
  // class and a string const, and a nested annotation. The expected list is 20 to 32 in
  // depth-first order.
  raw::AnnotationInfo annotation{
      Utf8Index{20},
      {{Utf8Index{21}, constant(T::Int, 22)},
       {Utf8Index{23}, {raw::ElementValueInfo::Enum{Utf8Index{24}, Utf8Index{25}}}},
       {Utf8Index{26},
        {raw::ElementValueInfo::Array{
            {{raw::ElementValueInfo::Class{Utf8Index{27}}}, constant(T::String, 28)}}}},
       {Utf8Index{29}, {raw::ElementValueInfo::Annotation{inner}}}}};
  raw::ModuleAttributeModuleInfo module;
  module.module_name_index = ModuleIndex{2};
  // The requires version index 0 is logged as "0:Utf8?", because the version is optional.
  module.requires_ = {{ModuleIndex{3}, {}, Utf8Index{0}}};
  module.exports = {{PackageIndex{4}, {}, {ModuleIndex{5}}}};
  // With an empty opens_to list, only the package index 6 is logged.
  module.opens = {{PackageIndex{6}, {}, {}}};
  module.uses_index = {ClassIndex{7}};
  // One provided service with one implementation gives "8:Class" then "9:Class".
  module.provides = {{ClassIndex{8}, {ClassIndex{9}}}};
  raw::CodeAttribute code;
  code.attribute_name_index = Utf8Index{1};
  // The opcodes are the JVM's ldc, ldc2_w, getfield, invokestatic, new and return, plus
  // invokeinterface, invokedynamic and multianewarray. Offsets follow each instruction's length
  // (ldc 2 bytes, ldc2_w 3, invokeinterface 5, and so on). Each opcode asks a different kind, e.g.
  // getfield gives "4:FieldRef", and the closing return logs nothing.
  code.code = {insn::ConstantPoolIndex1{0x12, 0, 2},
               insn::ConstantPoolIndexWide{0x14, 2, CpIndex{3}},
               insn::ConstantPoolIndexWide{0xb4, 5, CpIndex{4}},
               insn::ConstantPoolIndexWide{0xb8, 8, CpIndex{5}},
               insn::ConstantPoolIndexWide{0xbb, 11, CpIndex{6}},
               insn::InvokeInterfaceInsn{14, CpIndex{7}, 1, 0},
               insn::InvokeDynamicInsn{19, CpIndex{8}, 0},
               insn::MultiANewArray{24, ClassIndex{9}, 2},
               insn::Simple{0xb1, 28}};
  // Both catch types are logged as optional, "0:Class?" and "10:Class?", after all instruction
  // indexes.
  code.exception_table = {{0, 1, 2, ClassIndex{0}}, {0, 1, 2, ClassIndex{10}}};
  // A Code nesting a StackMapTable logs the nested name as "11=StackMapTable" after the exception
  // table, then that table's frame Class indexes 12 and 13.
  code.attributes = {raw::StackMapTableAttribute{
      Utf8Index{11}, 0, {frame::Full{255, 0, {object(12)}, {object(13)}}}}};
  raw::RecordAttribute record;
  record.attribute_name_index = Utf8Index{1};
  // A record component holds its name 2 and descriptor 3, and a Signature nested in it adds its
  // own name 4 and text 5.
  record.components.push_back(
      {Utf8Index{2}, Utf8Index{3}, {raw::SignatureAttribute{Utf8Index{4}, 2, Utf8Index{5}}}});

  struct Case {
    AttributeInfo attribute;
    std::vector<std::string> refs;
  };
  // StackMapTable logs only 2, 3 and 5: Uninitialized{4} holds a code offset and Integer holds no
  // index. An UnknownAttribute logs only its name, since its bytes hold no index the codec knows.
  const std::vector<Case> cases = {
      {raw::ConstantValueAttribute{Utf8Index{1}, 2, CpIndex{2}},
       {"1=ConstantValue", "2:Integer, Float, Long, Double or String"}},
      {raw::SignatureAttribute{Utf8Index{1}, 2, Utf8Index{2}}, {"1=Signature", "2:Utf8"}},
      {raw::SyntheticAttribute{Utf8Index{1}, 0}, {"1=Synthetic"}},
      {raw::ExceptionsAttribute{Utf8Index{1}, 6, {ClassIndex{2}, ClassIndex{3}}},
       {"1=Exceptions", "2:Class", "3:Class"}},
      {raw::InnerClassesAttribute{
           Utf8Index{1}, 0, {{ClassIndex{2}, ClassIndex{0}, Utf8Index{0}, {}}}},
       {"1=InnerClasses", "2:Class", "0:Class?", "0:Utf8?"}},
      {raw::EnclosingMethodAttribute{Utf8Index{1}, 4, ClassIndex{2}, NameAndTypeIndex{3}},
       {"1=EnclosingMethod", "2:Class", "3:NameAndType?"}},
      {raw::StackMapTableAttribute{
           Utf8Index{1},
           0,
           {frame::SameLocals1StackItem{64, object(2)}, frame::Same{0},
            frame::Append{252, 1, {raw::vtype::Integer{}}},
            frame::Full{255, 1, {object(3), raw::vtype::Uninitialized{4}}, {object(5)}}}},
       {"1=StackMapTable", "2:Class", "3:Class", "5:Class"}},
      {raw::MethodParametersAttribute{Utf8Index{1}, 0, {{Utf8Index{0}, {}}, {Utf8Index{2}, {}}}},
       {"1=MethodParameters", "0:Utf8?", "2:Utf8?"}},
      {raw::NestMembersAttribute{Utf8Index{1}, 0, {ClassIndex{2}}}, {"1=NestMembers", "2:Class"}},
      {raw::RuntimeVisibleAnnotationsAttribute{Utf8Index{1}, 0, {annotation}},
       {"1=RuntimeVisibleAnnotations", "20:Utf8", "21:Utf8", "22:Integer", "23:Utf8", "24:Utf8",
        "25:Utf8", "26:Utf8", "27:Utf8", "28:Utf8", "29:Utf8", "30:Utf8", "31:Utf8", "32:Long"}},
      {raw::RuntimeInvisibleParameterAnnotationsAttribute{Utf8Index{1}, 0, {{{inner}}, {}}},
       {"1=RuntimeInvisibleParameterAnnotations", "30:Utf8", "31:Utf8", "32:Long"}},
      {raw::AnnotationDefaultAttribute{Utf8Index{1}, 0, constant(T::Double, 2)},
       {"1=AnnotationDefault", "2:Double"}},
      {raw::BootstrapMethodsAttribute{Utf8Index{1}, 0, {{CpIndex{2}, {CpIndex{3}, CpIndex{4}}}}},
       {"1=BootstrapMethods", "2:MethodHandle", "3:a loadable constant", "4:a loadable constant"}},
      {raw::ModuleAttribute{Utf8Index{1}, 0, module},
       {"1=Module", "2:Module", "0:Utf8?", "3:Module", "0:Utf8?", "4:Package", "5:Module",
        "6:Package", "7:Class", "8:Class", "9:Class"}},
      {raw::ModulePackagesAttribute{Utf8Index{1}, 0, {PackageIndex{2}}},
       {"1=ModulePackages", "2:Package"}},
      {code,
       {"1=Code", "2:a constant ldc loads", "3:Long, Double or Dynamic", "4:FieldRef",
        "5:MethodRef or InterfaceMethodRef", "6:Class", "7:InterfaceMethodRef", "8:InvokeDynamic",
        "9:Class", "0:Class?", "10:Class?", "11=StackMapTable", "12:Class", "13:Class"}},
      {record, {"1=Record", "2:Utf8", "3:Utf8", "4=Signature", "5:Utf8"}},
      {raw::UnknownAttribute{Utf8Index{1}, 2, "Custom", {0, 7}}, {"1=Custom"}},
  };
  for (const Case& c : cases) {
    // Each failure is tagged with the attribute name, since several cases share index numbers.
    SCOPED_TRACE(std::string(c.attribute.name()));
    EXPECT_EQ(refs_of(c.attribute), c.refs);
    // Mapping reaches the same indexes, and nothing else.
    AttributeInfo mapped = c.attribute;
    Shift shift;
    ASSERT_TRUE(classfile::map_pool_refs(mapped, shift));
    // Walking the mapped copy must give exactly the shifted list. This shows that map_pool_refs
    // writes each index see_pool_refs reports, in the same order.
    EXPECT_EQ(refs_of(mapped), shifted(c.refs));
  }
}

// A stack map as read is walked in its bytes: the same indexes as the decoded frames show, and
// it stays as read when mapping changes none of them.
TEST(AttributePool, TablesAsReadShowWhatTheirFramesHold) {
  QV_REQUIRE_JDK();
  // An identity mapper: each index comes back unchanged, so mapping should need no re-encoding.
  class Same final : public classfile::PoolRefMapper {
   public:
    Result<std::uint16_t> name(std::uint16_t index, std::string_view) override { return index; }
    Result<std::uint16_t> map(std::uint16_t index, const raw::PoolRef&) override { return index; }
  };
  // The count of stack maps met still in read form, that is, whose entries keep their source
  // bytes.
  std::size_t tables = 0;
  for (const auto& file : quorvane::test::java_base_classes()) {
    // The cap is checked per class file, so the last file may take the count past 2000 by its own
    // tables.
    if (tables >= 2000) break;
    const auto tree = classfile::read_class(file.bytes);
    ASSERT_TRUE(tree) << file.name;
    for (const raw::MethodInfo& method : tree->methods) {
      for (const AttributeInfo& attribute : method.attributes) {
        const auto* code = std::get_if<raw::CodeAttribute>(&attribute);
        if (code == nullptr) continue;
        for (const AttributeInfo& nested : code->attributes) {
          const auto* table = std::get_if<raw::StackMapTableAttribute>(&nested);
          // Tables already decoded have nothing to compare against a byte walk, so they are
          // skipped.
          if (table == nullptr || !table->entries.source()) continue;
          ++tables;
          raw::StackMapTableAttribute decoded = *table;
          // Copying the frames out of the lazy range gives a table that holds decoded frames only.
          decoded.entries =
              std::vector<raw::StackMapFrameInfo>(table->entries.begin(), table->entries.end());
          // This confirms the assignment dropped the source bytes, so the next walk takes the
          // decoded path.
          ASSERT_FALSE(decoded.entries.source());
          // The byte walk on `nested` and the frame walk on `decoded` must log the same indexes in
          // the same order.
          EXPECT_EQ(refs_of(nested), refs_of(AttributeInfo{decoded})) << file.name;
          AttributeInfo kept = nested;
          Same same;
          // Mapping with Same must succeed and, per the next check, must not turn the entries into
          // decoded frames.
          ASSERT_TRUE(classfile::map_pool_refs(kept, same));
          EXPECT_TRUE(std::get<raw::StackMapTableAttribute>(kept).entries.source()) << file.name;
        }
      }
    }
  }
  // Guards against a pass with nothing checked, such as an empty corpus or no tables in read form.
  EXPECT_GT(tables, 100u);
}

// ---------------------------------------------------------------------------------------------
// Lowering.

// A class whose pool holds its names and a few constants, one field and one method with a
// body, each carrying the attribute `carry` puts where it goes.
struct Carrying {
  // The model the lowering cases edit. Its pool is built before any member, so slot numbers are
  // fixed when `carrying` returns.
  ClassModel model;
  std::uint16_t signature = 0;  // "Signature"
  std::uint16_t text = 0;       // "Ljava/lang/Object;"
  // An entry that is not Utf8, for a Signature whose text must be Utf8.
  std::uint16_t integer = 0;    // an Integer
  // A Long takes two slots. The second is in range but holds no entry.
  std::uint16_t gap = 0;        // the empty slot after a Long
  std::uint16_t object = 0;     // Class java/lang/Object
};

// Each call builds the same pool in the same order. The slot numbers read from one result
// therefore hold in any later one, which the tests rely on when they edit a fresh copy.
Carrying carrying() {
  Carrying c;
  ConstantPoolBuilder& pool = c.model.constant_pool;
  c.signature = *pool.add_utf8("Signature");
  c.text = *pool.add_utf8("Ljava/lang/Object;");
  c.integer = *pool.add_entry(raw::cp::Integer{7});
  // add_entry returns the Long's first slot, so +1 is the second half of the pair.
  c.gap = static_cast<std::uint16_t>(*pool.add_entry(raw::cp::Long{0, 1}) + 1);
  c.object = *pool.add_class("java/lang/Object");
  (void)*pool.add_utf8("StackMapTable");
  (void)*pool.add_utf8("SourceFile");
  c.model.name = "p/C";
  c.model.version = {52, 0};
  c.model.fields.push_back(FieldModel{0, "f", "I", {}});
  CodeModel body;
  // A body of one return (0xb1), enough for the method to carry Code and a StackMapTable.
  body.instructions = {CodeItem{raw::Instruction{insn::Simple{0xb1, 0}}}};
  c.model.methods.push_back(MethodModel::make(0, "m", "()V", body, {}));
  return c;
}

// A Signature attribute of length 2: its name slot, then the slot of its text.
AttributeInfo signature(std::uint16_t name, std::uint16_t text) {
  return raw::SignatureAttribute{Utf8Index{name}, 2, Utf8Index{text}};
}

TEST(AttributePool, LoweringRefusesIndexesThePoolDoesNotHold) {
  const Carrying base = carrying();
  // `count` lies past every slot the pool holds, as the expected texts that use it show.
  const std::uint16_t count = static_cast<std::uint16_t>(base.model.constant_pool.slot_count());
  const std::uint16_t frames_name = *base.model.constant_pool.find_utf8("StackMapTable");
  const std::uint16_t source_name = *base.model.constant_pool.find_utf8("SourceFile");
  // Builds a table with one same_locals_1_stack_item frame (type 64, offset delta 0) whose stack
  // item is an Object naming `index`.
  const auto stack_map = [&](std::uint16_t index) {
    return raw::StackMapTableAttribute{
        Utf8Index{frames_name}, 0, {frame::SameLocals1StackItem{64, object(index)}}};
  };
  struct Case {
    const char* name;
    std::function<void(ClassModel&)> change;
    std::string text;
    // Preserve keeps source-file and other debug attributes, so they are checked. The last case
    // switches to Strip.
    DebugInfoPolicy debug = DebugInfoPolicy::Preserve;
  };
  const std::vector<Case> cases = {
      {"every index held as it must be",
       [&](ClassModel& m) {
         // All four places an attribute can sit (field, method, code, class) get an index of the
         // right kind, and lowering succeeds.
         m.fields[0].attributes = {signature(base.signature, base.text)};
         m.methods[0].attributes = {signature(base.signature, base.text)};
         m.methods[0].code->attributes = {stack_map(base.object)};
         m.attributes = {signature(base.signature, base.text)};
       },
       "ok"},
      {"a field's index past the pool",
       [&](ClassModel& m) { m.fields[0].attributes = {signature(base.signature, count)}; },
       fmt::format("Signature attribute of field f names constant-pool slot {}, which is not in "
                   "the pool",
                   count)},
      {"a method's index of the wrong kind",
       [&](ClassModel& m) { m.methods[0].attributes = {signature(base.signature, base.integer)}; },
       fmt::format("Signature attribute of method m()V names constant-pool slot {}, which is not "
                   "Utf8",
                   base.integer)},
      {"a class's index of a gap slot",
       [&](ClassModel& m) { m.attributes = {signature(base.signature, base.gap)}; },
       fmt::format("Signature attribute of class p/C names constant-pool slot {}, which is empty",
                   base.gap)},
      {"a name index holding another text",
       [&](ClassModel& m) { m.attributes = {signature(base.text, base.text)}; },
       fmt::format("Signature attribute of class p/C names constant-pool slot {}, which does not "
                   "hold its name",
                   base.text)},
      {"a frame naming a text",
       [&](ClassModel& m) { m.methods[0].code->attributes = {stack_map(base.text)}; },
       fmt::format("StackMapTable attribute of code of method m()V names constant-pool slot {}, "
                   "which is not Class",
                   base.text)},
      {"an index that only lowering's own adds would fill",
       [&](ClassModel& m) { m.attributes = {signature(base.signature, count + 1)}; },
       fmt::format("Signature attribute of class p/C names constant-pool slot {}, which is not in "
                   "the pool",
                   count + 1)},
      {"an index cut from the pool and filled again",
       [&](ClassModel& m) {
         m.fields[0].attributes = {signature(base.signature, base.text)};
         // Cutting at base.text drops that slot and everything after it. Re-adding a different
         // Utf8 then fills the same number again, so the index is in range and of the right kind,
         // yet it is refused because its content changed since the cut.
         ASSERT_TRUE(m.constant_pool.truncate(base.text));
         ASSERT_EQ(m.constant_pool.add_utf8("Lp/Other;"), base.text);
       },
       fmt::format("Signature attribute of field f names constant-pool slot {}, which changed "
                   "since the pool was cut",
                   base.text)},
      {"a source file left out is not written, nor checked",
       [&](ClassModel& m) {
         // The index here is past the pool, but Strip leaves the attribute out, so nothing reports
         // it.
         m.attributes = {raw::SourceFileAttribute{Utf8Index{source_name}, 2, Utf8Index{count}}};
       },
       "ok", DebugInfoPolicy::Strip},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case edits a fresh model, so changes made by one case never reach the next.
    Carrying changed = carrying();
    c.change(changed.model);
    // Only error texts go through symbolic_text. "ok" is compared as it stands.
    const std::string expected = c.text == "ok" ? c.text : symbolic_text(c.text);
    // The check is made on both roads, to a tree and straight to bytes, and both must give the
    // same text.
    const auto tree =
        changed.model.to_classfile_with_options(c.debug, FrameComputationMode::Preserve);
    EXPECT_EQ(error_text(tree), expected);
    EXPECT_EQ(error_text(
                  lower::lower_class_bytes(changed.model, c.debug, FrameComputationMode::Preserve)),
              expected);
  }
}

// Rolling a lifted class's pool back below what it carries is refused when it is lowered.
TEST(AttributePool, PoolRolledBackBelowWhatTheClassCarries) {
  QV_REQUIRE_JDK();
  const auto generics = quorvane::test::fixture_class("reader/fixtures/reader/Generics");
  ASSERT_TRUE(generics);
  // Lifted as read, the model's fields carry attributes whose indexes point into the read pool.
  ClassModel model = *ClassModel::from_bytes(generics->bytes);
  // Cutting at 1 keeps no entries, so each index an attribute carries now lies past the pool.
  ASSERT_TRUE(model.constant_pool.truncate(1));
  const auto lowered =
      lower::lower_class_bytes(model, DebugInfoPolicy::Preserve, FrameComputationMode::Preserve);
  ASSERT_FALSE(lowered);
  EXPECT_EQ(lowered.error().kind.code, EngineErrorKind::InvalidSymbolicModel);
  // Only the part naming field BIG is matched. The attribute named and the slot are left open.
  EXPECT_NE(lowered.error().text().find(" attribute of field BIG names constant-pool slot "),
            std::string::npos)
      << lowered.error().text();
}

// ---------------------------------------------------------------------------------------------
// Moving members.

// What an index means in `pool`: the entry, with what it names spelled out in turn.
std::string meaning(const raw::ConstantPool& pool, std::uint16_t index) {
  // Index 0 is kept apart from an empty or missing slot, so an optional 0 and a broken index give
  // different words.
  if (index == 0) return "none";
  // An index at or past the pool's size is treated as empty rather than read.
  const auto entry = index < pool.size() ? pool[index] : std::nullopt;
  if (!entry) return "nothing";
  // Because each index an entry holds is replaced by what it names, in turn, two pools numbering
  // the same constants differently give the same text. For example, a Class naming Utf8
  // "java/lang/Object" gives "tag7(java/lang/Object,)", since 7 is the Class tag in the class-file
  // format.
  return std::visit(
      [&](const auto& e) {
        using Entry = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<Entry, raw::cp::Utf8>) {
          return std::string(e.str_bytes.begin(), e.str_bytes.end());
        } else {
          std::string out = fmt::format("tag{}(", static_cast<int>(raw::tag_of<Entry>));
          std::size_t field = 0;
          raw::for_each_field(e, [&](const auto& value) {
            // `field` counts the fields visited, so each value is matched with its flag in
            // PoolKind<Entry>::pool_index: flagged fields are pool slots, and the rest are plain
            // numbers.
            const bool names_slot = raw::PoolKind<Entry>::pool_index[field++];
            out += names_slot ? meaning(pool, static_cast<std::uint16_t>(value))
                              : std::to_string(value);
            out += ",";
          });
          return out + ")";
        }
      },
      static_cast<const raw::ConstantPoolEntryVariant&>(*entry));
}

// Every index of an attribute by its meaning in `pool`.
class Meanings final : public classfile::PoolRefSeer {
 public:
  // The pool is held by reference and must outlive this object.
  explicit Meanings(const raw::ConstantPool& pool) : pool_(pool) {}
  std::vector<std::string> seen;

  // The "name " prefix keeps an attribute name apart from a payload index that names the same
  // text.
  Result<void> name(std::uint16_t index, std::string_view) override {
    seen.push_back("name " + meaning(pool_, index));
    return {};
  }
  Result<void> see(std::uint16_t index, const raw::PoolRef&) override {
    seen.push_back(meaning(pool_, index));
    return {};
  }

 private:
  const raw::ConstantPool& pool_;
};

// The meaning of every attribute of every member of a lowered class, Code and all it nests
// included, by member name and descriptor.
std::vector<std::string> member_meanings(const raw::ClassFile& c) {
  std::vector<std::string> out;
  const auto add = [&](const auto& member, const char* what) {
    const auto text = [&](std::uint16_t index) { return meaning(c.constant_pool, index); };
    for (const AttributeInfo& attribute : member.attributes) {
      Meanings meanings(c.constant_pool);
      // A walk that fails is a test failure, but the line is still built from the indexes logged
      // so far.
      EXPECT_TRUE(classfile::see_pool_refs(attribute, meanings));
      std::string line = fmt::format("{} {}{} {}:", what, text(member.name_index),
                                     text(member.descriptor_index), attribute.name());
      for (const std::string& m : meanings.seen) line += " " + m;
      out.push_back(std::move(line));
    }
  };
  for (const raw::FieldInfo& field : c.fields) add(field, "field");
  for (const raw::MethodInfo& method : c.methods) add(method, "method");
  return out;
}

TEST(AttributePool, MovedMembersMeanTheSameInTheirNewClass) {
  QV_REQUIRE_JDK();
  for (const char* source_name : {"reader/fixtures/reader/Generics", "convert/fixtures/Annotated",
                                  "code/17/fixtures/Handlers", "convert/fixtures/Everything"}) {
    SCOPED_TRACE(source_name);
    const auto source_bytes = quorvane::test::fixture_class(source_name);
    const auto small_bytes = quorvane::test::fixture_class("basic/fixtures/Hello");
    ASSERT_TRUE(source_bytes && small_bytes);
    const ClassModel source = *ClassModel::from_bytes(source_bytes->bytes);
    ClassModel small = *ClassModel::from_bytes(small_bytes->bytes);
    // The target's own pool size, kept so the pool can be cut back to it at the end.
    const std::size_t small_slots = small.constant_pool.slot_count();
    // The members go but the pool stays, so moved members must reuse or add slots past the
    // target's own.
    small.fields.clear();
    small.methods.clear();

    MoveTarget target(small);
    // One transfer serves every member, so a slot added for one member can be reused by the next.
    PoolTransfer transfer(source, target);
    // Each member is a copy. adopt_pool_refs re-points its indexes into `small`'s pool before it
    // is appended.
    for (FieldModel field : source.fields) {
      ASSERT_TRUE(adopt_pool_refs(field, transfer));
      small.fields.push_back(std::move(field));
    }
    for (MethodModel method : source.methods) {
      const auto adopted = adopt_pool_refs(method, transfer);
      ASSERT_TRUE(adopted) << adopted.error().text();
      small.methods.push_back(std::move(method));
    }
    // The moved members needed entries the target's pool lacked.
    EXPECT_GT(small.constant_pool.slot_count(), small_slots);

    const auto before =
        source.to_classfile_with_options(DebugInfoPolicy::Preserve, FrameComputationMode::Preserve);
    const auto after =
        small.to_classfile_with_options(DebugInfoPolicy::Preserve, FrameComputationMode::Preserve);
    ASSERT_TRUE(before && after) << error_text(after);
    // The slot numbers differ between the two classes, but each attribute must name the same
    // things.
    EXPECT_EQ(member_meanings(*after), member_meanings(*before));
    // The bytes read back to the same members.
    const auto written =
        lower::lower_class_bytes(small, DebugInfoPolicy::Preserve, FrameComputationMode::Preserve);
    ASSERT_TRUE(written) << written.error().text();
    // Reading back shows the written bytes, not just the model, carry the same meanings.
    const auto read = classfile::read_class(*written);
    ASSERT_TRUE(read) << read.error().text();
    EXPECT_EQ(member_meanings(*read), member_meanings(*before));

    // Cut back to the class's own pool, the entries added for the moved members are gone.
    ASSERT_TRUE(small.constant_pool.truncate(small_slots));
    const auto cut =
        lower::lower_class_bytes(small, DebugInfoPolicy::Preserve, FrameComputationMode::Preserve);
    ASSERT_FALSE(cut);
    // So lowering must refuse at least one of them as past the pool.
    EXPECT_NE(cut.error().text().find(", which is not in the pool"), std::string::npos)
        << cut.error().text();
  }
}

TEST(AttributePool, MovingRefusesIndexesTheSourceDoesNotHold) {
  const Carrying from = carrying();
  const std::uint16_t count = static_cast<std::uint16_t>(from.model.constant_pool.slot_count());
  // An empty target. The refusal has to come from checking the source pool, before anything is
  // added.
  ClassModel into;
  struct Case {
    const char* name;
    AttributeInfo attribute;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"past the pool", signature(from.signature, count),
       fmt::format("Signature attribute of method m()V names constant-pool slot {}, which is not "
                   "in the pool",
                   count)},
      {"of the wrong kind", signature(from.signature, from.object),
       fmt::format("Signature attribute of method m()V names constant-pool slot {}, which is not "
                   "Utf8",
                   from.object)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A copy of m()V carrying only the case's attribute, so the error names that method.
    MethodModel method = from.model.methods[0];
    method.attributes = {c.attribute};
    // Each case gets a fresh target and transfer, so nothing added for one case is seen by the
    // next.
    MoveTarget target(into);
    PoolTransfer transfer(from.model, target);
    EXPECT_EQ(error_text(adopt_pool_refs(method, transfer)), symbolic_text(c.text));
  }
  // An entry the index names must name entries of their kinds in turn.
  ClassModel crafted;
  const std::uint16_t integer = *crafted.constant_pool.add_entry(raw::cp::Integer{1});
  // A Class entry whose name slot holds an Integer. Its kind is right for Exceptions, but its
  // content is not.
  const std::uint16_t bad_class = *crafted.constant_pool.add_entry(raw::cp::Class{integer});
  const Utf8Index name{*crafted.constant_pool.add_utf8("Exceptions")};
  FieldModel field{0, "f", "I", {raw::ExceptionsAttribute{name, 2, {ClassIndex{bad_class}}}}};
  MoveTarget target(into);
  PoolTransfer transfer(crafted, target);
  // The transfer follows the Class to what it names and refuses the Integer there. The text names
  // the inner entry, not the Class.
  EXPECT_EQ(error_text(adopt_pool_refs(field, transfer)),
            symbolic_text(fmt::format("constant-pool entry {} is not Utf8", integer)));
}

TEST(AttributePool, CodeGivenAsBytesMovesWithWhatItNames) {
  // p/Source's slots lie past any the target holds, so that no number means the same there.
  ClassModel source;
  source.name = "p/Source";
  source.version = {52, 0};
  ConstantPoolBuilder& pool = source.constant_pool;
  // Forty padding entries push the useful slots to 41 and beyond, so none of them coincides with a
  // slot in the nearly empty target.
  for (int i = 0; i < 40; ++i) (void)*pool.add_utf8(fmt::format("pad{}", i));
  const std::uint16_t integer = *pool.add_entry(raw::cp::Integer{42});
  const std::uint16_t field = *pool.add_field_ref("p/Source", "f", "I");
  const std::uint16_t size = *pool.add_interface_method_ref("java/util/List", "size", "()I");
  const std::uint16_t array = *pool.add_class("[[I");
  const std::uint16_t caught = *pool.add_class("java/lang/RuntimeException");
  const std::uint16_t frames = *pool.add_utf8("StackMapTable");
  // The ldc below carries a one-byte index, so the Integer must sit below 256.
  ASSERT_LT(integer, 256);

  CodeModel raw_body;
  // The items are ldc, getstatic, invokeinterface, multianewarray and return, each naming a
  // different kind of slot.
  raw_body.max_stack = 2;
  raw_body.instructions = {
      CodeItem{
          raw::Instruction{insn::ConstantPoolIndex1{0x12, 0, static_cast<std::uint8_t>(integer)}}},
      CodeItem{raw::Instruction{insn::ConstantPoolIndexWide{0xb2, 0, CpIndex{field}}}},
      CodeItem{raw::Instruction{insn::InvokeInterfaceInsn{0, CpIndex{size}, 1, 0}}},
      CodeItem{raw::Instruction{insn::MultiANewArray{0, ClassIndex{array}, 2}}},
      CodeItem{raw::Instruction{insn::Simple{0xb1, 0}}}};
  // 0x0008 is the static access flag, so the method has no receiver to hold in a local.
  source.methods.push_back(MethodModel::make(0x0008, "raw", "()V", std::move(raw_body), {}));

  // ldc; pop; getstatic; pop; return; then a handler of RuntimeException: astore_0; return.
  ByteWriter body;
  // max_stack 1 and max_locals 1: ldc and getstatic are each popped at once, and the handler
  // stores its exception in local 0.
  body.write_u2(1);
  body.write_u2(1);
  // Ten code bytes: ldc(2) pop(1) getstatic(3) pop(1) return(1) astore_0(1) return(1).
  body.write_u4(10);
  for (const std::uint8_t byte :
       {std::uint8_t{0x12}, static_cast<std::uint8_t>(integer), std::uint8_t{0x57},
        std::uint8_t{0xb2}, static_cast<std::uint8_t>(field >> 8), static_cast<std::uint8_t>(field),
        std::uint8_t{0x57}, std::uint8_t{0xb1}, std::uint8_t{0x4b}, std::uint8_t{0xb1}}) {
    body.write_u1(byte);
  }
  // One handler, covering offsets 0 up to 7 (end exclusive) and starting at offset 8, the
  // astore_0.
  body.write_u2(1);
  for (const std::uint16_t value : {0, 7, 8}) body.write_u2(value);
  body.write_u2(caught);
  body.write_u2(1);  // a StackMapTable: same_locals_1_stack_item at 8, an Object RuntimeException
  body.write_u2(frames);
  // The table's length: entry count (2), frame type (1), verification tag (1), Class slot (2).
  body.write_u4(6);
  body.write_u2(1);
  // A first frame's offset is its delta, so 64 + 8 puts a one-item frame at offset 8.
  body.write_u1(64 + 8);
  // Verification tag 7 is Object, so the Class slot follows as two bytes.
  body.write_u1(7);
  body.write_u2(caught);
  // The method has no code model, only the bytes set next. Its slot numbers sit inside those
  // bytes, and the move must rewrite them.
  MethodModel prebuilt = MethodModel::make(0x0008, "prebuilt", "()V", std::nullopt, {});
  prebuilt.set_prebuilt_code_bytes(std::move(body).take());
  source.methods.push_back(std::move(prebuilt));

  ClassModel into;
  into.name = "p/Into";
  into.version = {52, 0};
  MoveTarget target(into);
  PoolTransfer transfer(source, target);
  // Both methods, built and given as bytes, go through one transfer into a class whose pool starts
  // empty.
  for (MethodModel method : source.methods) {
    const auto adopted = adopt_pool_refs(method, transfer);
    ASSERT_TRUE(adopted) << adopted.error().text();
    into.methods.push_back(std::move(method));
  }
  // What each member's attributes name, once written and read back; else the error met.
  const auto meanings = [](const ClassModel& model) -> std::vector<std::string> {
    const auto written =
        lower::lower_class_bytes(model, DebugInfoPolicy::Preserve, FrameComputationMode::Preserve);
    if (!written) return {written.error().text()};
    const auto read = classfile::read_class(*written);
    if (!read) return {read.error().text()};
    return member_meanings(*read);
  };

  const std::vector<std::string> before = meanings(source);
  // One line for each method's single attribute.
  ASSERT_EQ(before.size(), 2u);
  // After the move, both bodies must name the same constants, field, method, class and caught
  // type, and the handler frame must name the same class.
  EXPECT_EQ(meanings(into), before);
}

// ---------------------------------------------------------------------------------------------
// Bootstrap methods moving with the code that names them.

constexpr std::string_view kBootstrapDescriptor =
    "(Ljava/lang/invoke/MethodHandles$Lookup;Ljava/lang/String;Ljava/lang/Class;)"
    "Ljava/lang/Object;";

// p/Source: one bootstrap handle in its pool, the BootstrapMethods `table` makes from it, and
// m()V, whose body is `items` and a return.
ClassModel bootstrap_source(
    const std::function<std::vector<raw::BootstrapMethodInfo>(ConstantPoolBuilder&, CpIndex)>&
        table,
    std::vector<CodeItem> items) {
  ClassModel source;
  source.name = "p/Source";
  // Version 55 is the first class-file version that allows dynamic constants.
  source.version = {55, 0};
  ConstantPoolBuilder& pool = source.constant_pool;
  const CpIndex handle{*pool.add_entry(
      raw::cp::MethodHandle{6, *pool.add_method_ref("p/Source", "bsm", kBootstrapDescriptor)})};
  raw::BootstrapMethodsAttribute attribute;
  attribute.attribute_name_index = Utf8Index{*pool.add_utf8("BootstrapMethods")};
  attribute.bootstrap_methods = table(pool, handle);
  source.attributes.emplace_back(std::move(attribute));
  CodeModel body;
  // A return is always appended, so each body ends properly whatever the items are.
  items.push_back(raw::Instruction{insn::Simple{0xb1, 0}});
  body.instructions = items;
  body.max_stack = 2;
  // 0x0009 is public static.
  source.methods.push_back(MethodModel::make(0x0009, "m", "()V", std::move(body), {}));
  return source;
}

CodeItem load_dynamic(std::uint16_t bootstrap) {
  // An ldc of a dynamic constant "c" of type I, bound to bootstrap method `bootstrap`.
  return item::Ldc{ldc::Dynamic{bootstrap, "c", "I"}};
}

const raw::BootstrapMethodsAttribute* table_of(const ClassModel& model) {
  // Null when the class carries no BootstrapMethods attribute, as the tests below check.
  return bootstrap_methods(model.attributes);
}

// The bootstrap index of an invokedynamic or dynamic-constant ldc item.
std::uint16_t bootstrap_index_of(const CodeItem& item) {
  if (const auto* indy = std::get_if<item::InvokeDynamic>(&item)) {
    return indy->bootstrap_method_attr_index;
  }
  // Any other item kind throws std::bad_variant_access, so callers pass only these two kinds.
  return std::get<ldc::Dynamic>(std::get<item::Ldc>(item).value).bootstrap_method_attr_index;
}

// Nesting is the input's to choose: a chain of dynamic constants, each the argument of the
// bootstrap method of the one before, is carried whole, without recursion.
TEST(AttributePool, NestedDynamicConstantsMoveWithoutRecursion) {
  // Deep enough that following the chain by recursion, one frame per level, could exhaust the
  // stack.
  constexpr std::uint16_t kDepth = 20000;
  const ClassModel source = bootstrap_source(
      [](ConstantPoolBuilder& pool, CpIndex handle) {
        std::vector<raw::BootstrapMethodInfo> table;
        for (std::uint16_t k = 0; k < kDepth; ++k) {
          // Entry k's only argument is a dynamic constant bound to entry k+1. The last entry takes
          // Integer 7, which ends the chain. Starting from the ldc at 0, the chain thus runs 0, 1,
          // ..., 19999.
          const std::uint16_t argument = k + 1 < kDepth ? *pool.add_dynamic(k + 1, "c", "I")
                                                        : *pool.add_entry(raw::cp::Integer{7});
          table.push_back({handle, {CpIndex{argument}}});
        }
        return table;
      },
      {load_dynamic(0)});
  ClassModel into;
  into.name = "p/Into";
  MoveTarget target(into);
  PoolTransfer transfer(source, target);
  // Only the method moves. The transfer must bring every bootstrap method the chain reaches into
  // `into`.
  MethodModel method = source.methods[0];
  const auto adopted = adopt_pool_refs(method, transfer);
  ASSERT_TRUE(adopted) << adopted.error().text();

  // Down the chain from the moved ldc: every level has its own entry, the last the Integer.
  const raw::BootstrapMethodsAttribute* table = table_of(into);
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(table->bootstrap_methods.size(), kDepth);
  // The source handle spelled by meaning, to compare against each handle the target holds at its
  // own slot.
  const std::string handle =
      meaning(source.constant_pool.slots(),
              table_of(source)->bootstrap_methods[0].bootstrap_method_ref.get());
  // Start from the index the moved ldc now holds, which may differ from 0.
  std::uint16_t at = bootstrap_index_of(method.code->instructions[0]);
  std::size_t depth = 0;
  for (;; ++depth) {
    ASSERT_LT(at, table->bootstrap_methods.size());
    const raw::BootstrapMethodInfo& entry = table->bootstrap_methods[at];
    ASSERT_EQ(meaning(into.constant_pool.slots(), entry.bootstrap_method_ref.get()), handle);
    ASSERT_EQ(entry.bootstrap_arguments.size(), 1u);
    const auto dynamic =
        into.constant_pool.slots().get<raw::cp::Dynamic>(entry.bootstrap_arguments[0].get());
    // An argument that is not a Dynamic is the Integer ending the chain.
    if (!dynamic) break;
    at = dynamic->bootstrap_method_attr_index;
  }
  // The loop counts the entries whose argument is a Dynamic, so the full chain has one more than
  // `depth`.
  EXPECT_EQ(depth + 1, kDepth);
  into.methods.push_back(std::move(method));
  const auto lowered =
      lower::lower_class_bytes(into, DebugInfoPolicy::Preserve, FrameComputationMode::Preserve);
  // The target, with the method added, must still lower.
  ASSERT_TRUE(lowered) << lowered.error().text();
}

TEST(AttributePool, MovingRefusesBootstrapMethodsItCannotCarry) {
  struct Case {
    const char* name;
    std::function<std::vector<raw::BootstrapMethodInfo>(ConstantPoolBuilder&, CpIndex)> table;
    std::uint16_t first;
    std::string text;
  };
  const auto dynamic = [](ConstantPoolBuilder& pool, std::uint16_t bootstrap) {
    return CpIndex{*pool.add_dynamic(bootstrap, "c", "I")};
  };
  // Filled in by the case's table function when bootstrap_source runs it, before the message is
  // formatted below. Texts without "{}" ignore it.
  std::uint16_t nested = 0;
  const std::vector<Case> cases = {
      {"a dynamic constant naming its own bootstrap method",
       [&](ConstantPoolBuilder& pool, CpIndex handle) {
         return std::vector<raw::BootstrapMethodInfo>{{handle, {dynamic(pool, 0)}}};
       },
       0,
       "bootstrap method 0 of class p/Source names itself through a dynamic constant among its "
       "arguments"},
      {"two naming each other",
       [&](ConstantPoolBuilder& pool, CpIndex handle) {
         // Entry 0's argument names entry 1 and entry 1's names entry 0. The error names 0, where
         // the walk started.
         return std::vector<raw::BootstrapMethodInfo>{{handle, {dynamic(pool, 1)}},
                                                      {handle, {dynamic(pool, 0)}}};
       },
       0,
       "bootstrap method 0 of class p/Source names itself through a dynamic constant among its "
       "arguments"},
      {"an item past the table",
       [&](ConstantPoolBuilder&, CpIndex handle) {
         // An empty argument list: the single entry is valid, but the ldc names index 3 of a table
         // of one.
         return std::vector<raw::BootstrapMethodInfo>{{handle, {}}};
       },
       3,
       "ldc of a dynamic constant in method m()V names bootstrap method 3, but its class has 1 "
       "bootstrap method"},
      {"a dynamic constant among the arguments past the table",
       [&](ConstantPoolBuilder& pool, CpIndex handle) {
         nested = dynamic(pool, 5).get();
         return std::vector<raw::BootstrapMethodInfo>{{handle, {CpIndex{nested}}}};
       },
       0,
       "constant-pool entry {} of class p/Source names bootstrap method 5, but its class has 1 "
       "bootstrap method"},
      {"an argument that is not loadable",
       [&](ConstantPoolBuilder& pool, CpIndex handle) {
         // Utf8 is not a loadable constant, so it cannot be a bootstrap argument.
         nested = *pool.add_utf8("text");
         return std::vector<raw::BootstrapMethodInfo>{{handle, {CpIndex{nested}}}};
       },
       0,
       "BootstrapMethods attribute of class p/Source names constant-pool slot {}, which is not a "
       "loadable constant"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ClassModel source = bootstrap_source(c.table, {load_dynamic(c.first)});
    ClassModel into = carrying().model;
    // The target starts with an empty BootstrapMethods table, so the move would have to append to
    // it.
    into.attributes = {raw::BootstrapMethodsAttribute{
        Utf8Index{*into.constant_pool.add_utf8("BootstrapMethods")}, 2, {}}};
    // A copy to compare against, showing that a refused move leaves no trace after roll_back.
    const ClassModel before = into;
    MoveTarget target(into);
    PoolTransfer transfer(source, target);
    MethodModel method = source.methods[0];
    EXPECT_EQ(error_text(adopt_pool_refs(method, transfer)),
              symbolic_text(fmt::format(fmt::runtime(c.text), nested)));
    target.roll_back();
    EXPECT_EQ(into, before);
    // Checked on its own too, so that slots added and then dropped still count against the pool's
    // size.
    EXPECT_EQ(into.constant_pool.slot_count(), before.constant_pool.slot_count());
  }
}

TEST(AttributePool, EqualBootstrapMethodsAreReusedAndARollBackPutsTheTableBack) {
  const ClassModel source = bootstrap_source(
      [](ConstantPoolBuilder& pool, CpIndex handle) {
        const CpIndex seven{*pool.add_entry(raw::cp::Integer{7})};
        // Source entry 0 takes 7 as its argument; entry 1 takes none.
        return std::vector<raw::BootstrapMethodInfo>{{handle, {seven}}, {handle, {}}};
      },
      {load_dynamic(1), load_dynamic(0), load_dynamic(1),
       item::InvokeDynamic{0, "run", "()Ljava/lang/Runnable;"}});
  struct Case {
    const char* name;
    std::size_t extra;  // entries of the target's own before the two the source's equal; no
                        // table at kNoTable
    bool swapped;       // those two in the source's order, else the other way round
    std::vector<std::uint16_t> indexes;
    std::size_t entries;
  };
  // A value no case uses as an entry count. It marks a target with no table at all.
  constexpr std::size_t kNoTable = 99;
  const std::vector<Case> cases = {
      {"no table: one made, in the order the items name them", kNoTable, false, {0, 1, 0, 1}, 2},
      {"equal entries further on", 1, false, {1, 2, 1, 2}, 3},
      {"equal entries where the source had them", 0, true, {1, 0, 1, 0}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ClassModel into = carrying().model;
    if (c.extra != kNoTable) {
      ConstantPoolBuilder& pool = into.constant_pool;
      // The target's own handle and 7, added to its pool past carrying()'s slots. Matching is
      // therefore by what entries name, not by slot numbers.
      const CpIndex handle{*pool.add_entry(
          raw::cp::MethodHandle{6, *pool.add_method_ref("p/Source", "bsm", kBootstrapDescriptor)})};
      const CpIndex seven{*pool.add_entry(raw::cp::Integer{7})};
      raw::BootstrapMethodsAttribute table{Utf8Index{*pool.add_utf8("BootstrapMethods")}, 2, {}};
      // Entries of two sevens match nothing in the source. They only push the equal pair further
      // along.
      table.bootstrap_methods.assign(c.extra, {handle, {seven, seven}});
      table.bootstrap_methods.push_back({handle, {}});
      table.bootstrap_methods.push_back({handle, {seven}});
      if (c.swapped)
        std::swap(table.bootstrap_methods[c.extra], table.bootstrap_methods[c.extra + 1]);
      into.attributes = {table};
    }
    const ClassModel before = into;
    MoveTarget target(into);
    PoolTransfer transfer(source, target);
    MethodModel method = source.methods[0];
    // In "equal entries further on", source 1 ({handle,{}}) maps to target 1 and source 0 to
    // target 2, giving {1,2,1,2}, and no entry is added.
    ASSERT_TRUE(adopt_pool_refs(method, transfer));
    std::vector<std::uint16_t> indexes;
    for (const CodeItem& item : method.code->instructions) {
      // The appended return is a raw instruction naming no bootstrap method, so it is skipped.
      if (!std::holds_alternative<item::Raw>(item)) indexes.push_back(bootstrap_index_of(item));
    }
    EXPECT_EQ(indexes, c.indexes);
    EXPECT_EQ(table_of(into)->bootstrap_methods.size(), c.entries);
    // A move that makes or extends a table keeps a single BootstrapMethods attribute.
    EXPECT_EQ(into.attributes.size(), 1u);
    // A body whose indexes stay where they were is not written to.
    EXPECT_EQ(method.code->instructions.shares_storage_with(source.methods[0].code->instructions),
              c.swapped);
    // Rolling back drops appended entries, a table the move made, and any added slots.
    target.roll_back();
    EXPECT_EQ(into, before);
  }
}

// Cutting a class's pool back takes along the entries that the moves it undoes appended to its
// BootstrapMethods, and only those: a move whose entries name no slot the cut drops stays whole.
TEST(AttributePool, CuttingThePoolTakesAlongWhatTheMovesItUndoesAppended) {
  // One bootstrap entry whose arguments are `sevens` copies of Integer 7.
  const auto source_with = [](std::size_t sevens) {
    return bootstrap_source(
        [sevens](ConstantPoolBuilder& pool, CpIndex handle) {
          const CpIndex seven{*pool.add_entry(raw::cp::Integer{7})};
          return std::vector<raw::BootstrapMethodInfo>{
              {handle, std::vector<CpIndex>(sevens, seven)}};
        },
        {load_dynamic(0)});
  };
  ClassModel into = carrying().model;
  const ClassModel before = into;
  const auto move = [&](const ClassModel& source) {
    MoveTarget target(into);
    PoolTransfer transfer(source, target);
    MethodModel method = source.methods[0];
    // A fresh target and transfer for each move; the moved method itself is not kept.
    ASSERT_TRUE(adopt_pool_refs(method, transfer));
  };
  move(source_with(1));  // adds the handle, 7 and the table
  const std::size_t after_first = into.constant_pool.slot_count();
  // Entry {handle,{7,7}} reuses the handle and 7 already in the pool, so it adds a table entry and
  // no slot.
  move(source_with(2));  // another entry, naming slots already there
  ASSERT_EQ(into.constant_pool.slot_count(), after_first);
  ASSERT_EQ(table_of(into)->bootstrap_methods.size(), 2u);

  ASSERT_TRUE(into.constant_pool.add_utf8("later"));
  // This cut drops only "later", which no entry names, so both appended entries stay.
  ASSERT_TRUE(truncate_pool(into, after_first));
  EXPECT_EQ(table_of(into)->bootstrap_methods.size(), 2u);

  // Cutting to the original size drops the handle and 7, so both moves are undone: both entries
  // go, and with them the table the first move made.
  ASSERT_TRUE(truncate_pool(into, before.constant_pool.slot_count()));
  EXPECT_EQ(into, before);
}

// For helpers below: a table size meaning no BootstrapMethods attribute.
constexpr std::size_t kNoTable = 99;

// p/Source with `entries` bootstrap methods naming its handle alone (no BootstrapMethods
// attribute for kNoTable), and m()V, whose body is `items` and a return.
ClassModel source_with_table(std::size_t entries, std::vector<CodeItem> items) {
  ClassModel model = bootstrap_source(
      [&](ConstantPoolBuilder&, CpIndex handle) {
        // Each entry takes the handle and no arguments. For kNoTable the list is empty and is
        // removed below.
        return std::vector<raw::BootstrapMethodInfo>(entries == kNoTable ? 0 : entries,
                                                     {handle, {}});
      },
      std::move(items));
  // bootstrap_source adds the BootstrapMethods attribute as the class's only one, so clearing
  // removes just it. The handle and its name stay in the pool.
  if (entries == kNoTable) model.attributes.clear();
  return model;
}

// An item naming a bootstrap method past the class's is refused by lowering, whichever road
// the body takes, but for an entry the class was read with, which is written as read.
TEST(AttributePool, LoweringJudgesBootstrapIndexesByTheClassTable) {
  struct Case {
    const char* name;
    std::size_t table;  // entries; kNoTable for no BootstrapMethods attribute
    CodeItem item;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"no table", kNoTable, item::InvokeDynamic{0, "run", "()Ljava/lang/Runnable;"},
       "invokedynamic in method m()V names bootstrap method 0, but its class has no "
       "BootstrapMethods attribute"},
      {"one entry", 1, load_dynamic(1),
       "ldc of a dynamic constant in method m()V names bootstrap method 1, but its class has 1 "
       "bootstrap method"},
      {"two entries", 2, item::InvokeDynamic{2, "run", "()Ljava/lang/Runnable;"},
       "invokedynamic in method m()V names bootstrap method 2, but its class has 2 bootstrap "
       "methods"},
      {"within", 2, item::InvokeDynamic{1, "run", "()Ljava/lang/Runnable;"}, "ok"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ClassModel model = source_with_table(c.table, {c.item});
    const std::string expected = c.text == "ok" ? c.text : symbolic_text(c.text);
    // Both modes must reach the same verdict, whether or not a body may be copied through as read.
    for (const auto copy : {lower::CopyThrough::Allowed, lower::CopyThrough::Off}) {
      EXPECT_EQ(error_text(lower::lower_class_tree(model, DebugInfoPolicy::Preserve,
                                                   FrameComputationMode::Preserve, nullptr, copy)),
                expected);
    }
  }

  // Read with an invokedynamic naming bootstrap method 5 of none: both roads write it as read.
  quorvane::test::Assembler a("p/Crafted", 55);
  // An InvokeDynamic entry bound to bootstrap method 5, in a class that has no BootstrapMethods
  // attribute.
  const std::uint16_t indy =
      a.entry(raw::cp::InvokeDynamic{5, a.name_and_type("run", "()Ljava/lang/Runnable;")});
  // invokedynamic, pop (0x57), return (0xb1).
  a.method(0x0009, "m", "()V").code().invokedynamic(indy).op(0x57).op(0xb1).end(1, 0);
  const ByteVector bytes = a.bytes();
  const ClassModel crafted = *ClassModel::from_bytes(bytes);
  // Lowered to bytes, the class comes back byte for byte as read, so the out-of-range index is
  // written, not refused.
  EXPECT_EQ(
      *lower::lower_class_bytes(crafted, DebugInfoPolicy::Preserve, FrameComputationMode::Preserve),
      bytes);
  const auto kept =
      lower::lower_class_tree(crafted, DebugInfoPolicy::Preserve, FrameComputationMode::Preserve,
                              nullptr, lower::CopyThrough::Allowed);
  const auto encoded =
      lower::lower_class_tree(crafted, DebugInfoPolicy::Preserve, FrameComputationMode::Preserve,
                              nullptr, lower::CopyThrough::Off);
  ASSERT_TRUE(kept && encoded) << error_text(encoded);
  // Even with copying off, the tree is encoded back to the same bytes.
  EXPECT_EQ(*classfile::write_class(*encoded), bytes);
}

// Every dynamic entry of the pool written names a bootstrap method of the class, whatever names
// it: code given as bytes, another entry, nothing at all.
TEST(AttributePool, LoweringJudgesEveryDynamicEntryByTheClassTable) {
  struct Case {
    const char* name;
    std::size_t table;  // entries; kNoTable for no BootstrapMethods attribute
    bool invoke;        // an InvokeDynamic entry, else a Dynamic
    std::uint16_t index;
    bool named;        // by an invokedynamic given as a raw instruction, else by nothing
    std::string text;  // {}: the entry's slot
  };
  const std::vector<Case> cases = {
      {"raw invokedynamic past the table", 1, true, 99, true,
       "constant-pool entry {} of class p/Source names bootstrap method 99, but its class has 1 "
       "bootstrap method"},
      {"named by nothing", 1, true, 1, false,
       "constant-pool entry {} of class p/Source names bootstrap method 1, but its class has 1 "
       "bootstrap method"},
      {"a dynamic constant, no table", kNoTable, false, 0, false,
       "constant-pool entry {} of class p/Source names bootstrap method 0, but its class has no "
       "BootstrapMethods attribute"},
      {"within", 2, true, 1, true, "ok"},
      {"a dynamic constant within", 2, false, 1, false, "ok"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ClassModel model = source_with_table(c.table, {});
    ConstantPoolBuilder& pool = model.constant_pool;
    // The entry is added after the method's body, so only the inserted instruction below (if any)
    // names it.
    const std::uint16_t slot = c.invoke ? *pool.add_invoke_dynamic(c.index, "run", "()V")
                                        : *pool.add_dynamic(c.index, "c", "I");
    if (c.named) {
      // A raw invokedynamic at the front names the slot directly, bypassing item-level checks.
      model.methods[0].code->instructions.insert(
          model.methods[0].code->instructions.begin(),
          CodeItem{raw::Instruction{insn::InvokeDynamicInsn{0, CpIndex{slot}, 0}}});
    }
    const std::string expected =
        c.text == "ok" ? c.text : symbolic_text(fmt::format(fmt::runtime(c.text), slot));
    for (const auto copy : {lower::CopyThrough::Allowed, lower::CopyThrough::Off}) {
      EXPECT_EQ(error_text(lower::lower_class_tree(model, DebugInfoPolicy::Preserve,
                                                   FrameComputationMode::Preserve, nullptr, copy)),
                expected);
    }
    // The straight-to-bytes road must agree with both tree roads.
    EXPECT_EQ(error_text(lower::lower_class_bytes(model, DebugInfoPolicy::Preserve,
                                                  FrameComputationMode::Preserve)),
              expected);
  }
}

// A bootstrap method a cut drops and a later move fills again is not the one that what was bound
// to its index before the cut named: such an item or entry is refused, where it is lowered and
// where it moves on.
TEST(AttributePool, ABootstrapMethodCutAndFilledAgainServesNothingBoundBefore) {
  // One bootstrap entry with Integer `value` as its argument. Using 7 before the cut and 8 after
  // it makes the refilled entry differ from the one dropped.
  const auto source_with = [](std::uint32_t value, std::string_view method) {
    ClassModel source = bootstrap_source(
        [value](ConstantPoolBuilder& pool, CpIndex handle) {
          const CpIndex argument{*pool.add_entry(raw::cp::Integer{value})};
          return std::vector<raw::BootstrapMethodInfo>{{handle, {argument}}};
        },
        {load_dynamic(0)});
    source.methods[0].name = method;
    return source;
  };
  const auto move = [](ClassModel& into, const ClassModel& source) -> Result<void> {
    MoveTarget target(into);
    PoolTransfer transfer(source, target);
    MethodModel method = source.methods[0];
    // A failed adoption returns its error from the lambda, so a refused onward move can be
    // compared by text.
    QV_TRY(adopt_pool_refs(method, transfer));
    into.methods.push_back(std::move(method));
    return {};
  };
  struct Case {
    const char* name;
    // The entry is added before the checkpoint, so it survives the cut while still naming index 0.
    bool entry_before;  // a Dynamic naming bootstrap method 0 added before the cut
    bool keep_first;    // the method moved in before the cut stays
    std::string text;
  };
  const std::vector<Case> cases = {
      {"the item moved in before", false, true,
       "ldc of a dynamic constant in method m()V names bootstrap method 0, which changed since "
       "the pool was cut"},
      {"an entry added before", true, false,
       "constant-pool entry {} of class p/C names bootstrap method 0, which changed since the "
       "pool was cut"},
      {"nothing bound before", false, false, "ok"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ClassModel into = carrying().model;
    into.methods.clear();
    // 0 when unused. The texts of those cases hold no "{}", so it is never shown.
    const std::uint16_t entry = c.entry_before ? *into.constant_pool.add_dynamic(0, "d", "I") : 0;
    const std::size_t checkpoint = into.constant_pool.slot_count();
    ASSERT_TRUE(move(into, source_with(7, "m")));
    // The first move made the table, so cutting to the checkpoint drops the table whole.
    ASSERT_TRUE(truncate_pool(into, checkpoint));
    ASSERT_EQ(table_of(into), nullptr);
    // Without the first method, nothing in the class is still bound to the old index 0.
    if (!c.keep_first) into.methods.clear();
    // This move fills index 0 again, with a bootstrap method whose argument is 8.
    ASSERT_TRUE(move(into, source_with(8, "n")));
    ASSERT_EQ(table_of(into)->bootstrap_methods.size(), 1u);
    const std::string expected =
        c.text == "ok" ? c.text : symbolic_text(fmt::format(fmt::runtime(c.text), entry));
    EXPECT_EQ(error_text(lower::lower_class_bytes(into, DebugInfoPolicy::Preserve,
                                                  FrameComputationMode::Preserve)),
              expected);
    // Moved on into another class, it is refused there too.
    if (c.keep_first) {
      // m is `into`'s first method when keep_first holds, so `move` carries that very method on to
      // `onward`.
      ClassModel onward = carrying().model;
      EXPECT_EQ(error_text(move(onward, into)), expected);
    }
  }
}

}  // namespace
