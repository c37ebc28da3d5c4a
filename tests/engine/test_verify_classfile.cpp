// Class-file verification of hand-made malformed classes: for each family of findings, the
// whole list of (message, severity, category, location) in check order.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "engine/base/quote.hpp"
#include "engine/base/signatures.hpp"
#include "engine/verify/diagnostics.hpp"
#include "tests/engine/support/diagnostics_expect.hpp"
#include "tests/engine/support/hostile_classes.hpp"
#include "tests/engine/support/raw_class.hpp"

using namespace quorvane::engine;
using namespace quorvane::engine::analysis;
using namespace quorvane::engine::verify;
using namespace quorvane::test;
using Cat = DiagnosticCategory;

namespace {

// The raw class with helpers for member references, methods and fields.
struct Fixture : RawClass {
  // Adds a NameAndType entry whose name and descriptor are Utf8 entries made from the two texts,
  // and returns its slot. The reference helpers below use it for their name and type.
  std::uint16_t nat(std::string_view name, std::string_view descriptor) {
    return add(raw::cp::NameAndType{utf8(name), utf8(descriptor)});
  }
  // Always owned by class p/D. The default descriptor "()V" keeps the reference well formed unless
  // a case passes a field descriptor, as the "descriptors of the three member kinds" case does
  // with "I".
  std::uint16_t methodref(std::string_view name, std::string_view descriptor = "()V") {
    return add(raw::cp::Methodref{cls("p/D"), nat(name, descriptor)});
  }
  // Same as methodref, but owned by class p/I and stored as an InterfaceMethodref.
  // MethodHandleKindsByVersion depends on that difference for kinds 6, 7, 8 and 9.
  std::uint16_t interface_methodref(std::string_view name, std::string_view descriptor = "()V") {
    return add(raw::cp::InterfaceMethodref{cls("p/I"), nat(name, descriptor)});
  }
  // Defaults to a field named f of type I, so a bare fieldref() is a valid target for the
  // field-access method handle kinds.
  std::uint16_t fieldref(std::string_view name = "f", std::string_view descriptor = "I") {
    return add(raw::cp::Fieldref{cls("p/D"), nat(name, descriptor)});
  }
  // A method with a Code attribute of `length` bytes.
  raw::MethodInfo& method(std::uint16_t flags, std::string_view name_text,
                          std::string_view descriptor, bool with_code = true,
                          std::uint32_t length = 1) {
    raw::MethodInfo m;
    m.access_flags = flags;
    m.name_index = utf8(name_text);
    m.descriptor_index = utf8(descriptor);
    // The Code body is `length` bytes long, and exception-handler ranges are judged against that
    // length. With length 10, a handler ending at 11 is out of range and one ending at 10 is not.
    // Passing with_code = false makes a method that needs no Code, such as an abstract one.
    if (with_code) m.attributes.push_back(code(length));
    file.methods.push_back(std::move(m));
    // The returned reference points into file.methods. The next push_back onto methods can move
    // the vector, so callers finish with it before adding another method.
    return file.methods.back();
  }
  // Gives a field with no attributes and, by default, descriptor I. Like method(), it returns a
  // reference into file.fields that the next field push_back can invalidate.
  raw::FieldInfo& field(std::uint16_t flags, std::string_view name_text,
                        std::string_view descriptor = "I") {
    raw::FieldInfo f;
    f.access_flags = flags;
    f.name_index = utf8(name_text);
    f.descriptor_index = utf8(descriptor);
    file.fields.push_back(std::move(f));
    return file.fields.back();
  }
};

}  // namespace

namespace {

// One named scenario for run_cases. `build` edits a fresh fixture and returns the findings the
// verifier must report, in the exact order it reports them.
struct Case {
  const char* name;
  std::function<std::vector<Expected>(Fixture&)> build;  // mutates, returns what it expects
};

// Each case gets its own default Fixture. ValidClassGivesNothing shows that a default Fixture
// verifies with no findings, so each expected list holds only what its case breaks.
void run_cases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    Fixture f;
    const std::vector<Expected> want = c.build(f);
    // The whole list is compared, order included, and the case name labels any mismatch. An extra
    // finding or a swapped pair fails the case just as a missing finding does.
    expect_diagnostics(verify_classfile_inner(f.file), want, c.name);
  }
}

// Every row becomes a ConstantPool finding. A negative slot places the finding on the class rather
// than on a slot, for a problem with no slot to point at. For example, -1 is used when a long's
// gap slot is missing altogether.
std::vector<Expected> pool_errors(std::initializer_list<std::pair<const char*, int>> rows) {
  std::vector<Expected> out;
  for (const auto& [message, slot] : rows) {
    out.push_back({message, Cat::ConstantPool, slot < 0 ? at_class() : at_slot(slot)});
  }
  return out;
}

}  // namespace

// This is the baseline the other tests build on. With a public <init> carrying Code and a private
// int field, the default fixture yields an empty list.
TEST(VerifyClassFile, ValidClassGivesNothing) {
  Fixture f;
  f.method(0x0001, "<init>", "()V");
  f.field(0x0002, "x");
  EXPECT_TRUE(verify_classfile_inner(f.file).empty());
}

// Covers slot 0, the two-slot long/double layout and empty slots. Each expected finding is placed
// on the slot where the layout first goes wrong.
TEST(VerifyClassFile, PoolLayout) {
  run_cases({
      {"slot 0 holds an entry",
       [](Fixture& f) {
         // Slot 0 must hold nothing. Putting an Integer there is reported at slot 0 itself.
         f.file.constant_pool[0] = raw::cp::Integer{1};
         return pool_errors({{"constant pool slot 0 must be empty", 0}});
       }},
      {"long in the last slot",
       [](Fixture& f) {
         // A long takes its own slot plus a gap slot. Popping the last slot leaves the long with
         // no gap, and that finding is placed on the class (row -1) because the missing slot has
         // no index.
         f.add(raw::cp::Long{0, 1});
         f.file.constant_pool.pop_back();
         return pool_errors(
             {{"long/double constant-pool entry is missing its trailing gap slot", -1}});
       }},
      {"long followed by an unchecked class entry",
       [](Fixture& f) {
         // The Double's gap slot is filled with a Class entry whose name index is 0. Only the gap
         // finding at slot + 1 is expected, so the entry in the gap position draws no class-entry
         // finding of its own.
         const auto slot = f.add(raw::cp::Double{0, 1});
         f.file.constant_pool[slot + 1] = raw::cp::Class{0};
         return pool_errors(
             {{"long/double constant-pool entry must be followed by an empty gap slot", slot + 1}});
       }},
      {"long followed by two empty slots",
       [](Fixture& f) {
         // The long and its gap are followed by one more empty slot. An empty slot that is not a
         // long's gap is reported at slot + 2.
         const auto slot = f.add(raw::cp::Long{0, 1});
         f.file.constant_pool.emplace_back();
         return pool_errors({{"unexpected empty constant-pool slot", slot + 2}});
       }},
      {"a long in a gap slot sets no marker",
       [](Fixture& f) {
         // The second Long sits in the first long's gap, so it is reported as a bad gap. Because
         // it sets no gap expectation of its own, the Integer after it at slot + 2 draws nothing.
         const auto slot = f.add(raw::cp::Long{0, 1});
         f.file.constant_pool[slot + 1] = raw::cp::Long{0, 2};
         f.file.constant_pool.emplace_back(raw::cp::Integer{3});
         return pool_errors(
             {{"long/double constant-pool entry must be followed by an empty gap slot", slot + 1}});
       }},
  });
  // verify_constant_pool is called directly with no class name. A pool with no slot 0 at all
  // yields exactly one finding with an empty Location.
  Fixture empty;
  empty.file.constant_pool.clear();
  expect_diagnostics(verify_constant_pool(empty.file, std::nullopt),
                     {{"constant pool must include slot 0", Cat::ConstantPool, Location{}}},
                     "no slot at all");
  // A pool that holds only the empty slot 0 is valid, and a class name given to
  // verify_constant_pool does not change that.
  Fixture one;
  one.file.constant_pool.resize(1);
  EXPECT_TRUE(verify_constant_pool(one.file, "p/C").empty());
}

// Each case bends one index or payload in the pool. Findings land on the slot of the entry holding
// the bad index, not on the slot the index points to.
TEST(VerifyClassFile, PoolReferences) {
  run_cases({
      {"class name is not modified UTF-8",
       [](Fixture& f) {
         // A lone 0x80 continuation byte is not valid modified UTF-8. The Class entry naming it is
         // therefore reported as having an invalid Utf8 name.
         const auto s = f.add(raw::cp::Class{f.utf8_bytes({0x80})});
         return pool_errors({{"class entry references invalid Utf8 name", s}});
       }},
      {"string payload is a class entry",
       [](Fixture& f) {
         // this_class is a Class entry, not a Utf8 entry, so using it as a String payload is
         // rejected.
         const auto s = f.add(raw::cp::String{f.file.this_class});
         return pool_errors({{"string entry references invalid Utf8 payload", s}});
       }},
      {"string with a lone surrogate is well formed",
       [](Fixture& f) {
         // The three bytes form a lone surrogate in modified UTF-8, which the verifier accepts. An
         // empty list is expected for it.
         f.add(raw::cp::String{f.utf8_bytes({0xED, 0xA0, 0x80, 'x'})});
         return pool_errors({});
       }},
      {"member with class_index 0 and a valid descriptor",
       [](Fixture& f) {
         // Only class_index is bad here. The NameAndType is sound, so there is no descriptor
         // finding.
         const auto s = f.add(raw::cp::Fieldref{0, f.nat("f", "I")});
         return pool_errors({{"member reference has invalid class_index", s}});
       }},
      {"member with both references bad skips the descriptor",
       [](Fixture& f) {
         // name_and_type_index points at a Class entry, so both index findings are reported. No
         // descriptor check follows, because there is no NameAndType to read a descriptor from.
         const auto s = f.add(raw::cp::Methodref{0, f.file.this_class});
         return pool_errors({{"member reference has invalid class_index", s},
                             {"member reference has invalid name_and_type_index", s}});
       }},
      {"descriptors of the three member kinds",
       [](Fixture& f) {
         // Each reference kind is checked against its own grammar. The three findings come in slot
         // order a, b, c, each with a message naming the kind.
         const auto a = f.fieldref("f", "()V");
         const auto b = f.methodref("m", "I");
         const auto c = f.interface_methodref("m", "I");
         return pool_errors(
             {{"field reference descriptor must be a field descriptor", a},
              {"method reference descriptor must be a method descriptor", b},
              {"interface method reference descriptor must be a method descriptor", c}});
       }},
      {"name_and_type with both indexes bad",
       [](Fixture& f) {
         // Index 0 and index 999 (past the end of the pool) are both reported on the one slot,
         // with the name finding before the descriptor finding.
         const auto s = f.add(raw::cp::NameAndType{0, 999});
         return pool_errors({{"name_and_type entry references invalid Utf8 name", s},
                             {"name_and_type entry references invalid Utf8 descriptor", s}});
       }},
      {"method types",
       [](Fixture& f) {
         // Three MethodType entries: index 0 gives a Utf8 finding, "I" parses but is a field
         // descriptor, and "(I)V" is accepted. c exists only to show the accepted case, hence the
         // cast to void below.
         const auto a = f.add(raw::cp::MethodType{0});
         const auto b = f.add(raw::cp::MethodType{f.utf8("I")});
         const auto c = f.add(raw::cp::MethodType{f.utf8("(I)V")});
         (void)c;
         return pool_errors({{"method type entry references invalid Utf8 descriptor", a},
                             {"method type descriptor must be a method descriptor", b}});
       }},
      {"module and package names",
       [](Fixture& f) {
         // Module and Package entries share one message. Both an index of 0 and an index pointing
         // at a Class entry count as an invalid Utf8 name.
         const auto a = f.add(raw::cp::Module{0});
         const auto b = f.add(raw::cp::Package{f.file.this_class});
         return pool_errors({{"module/package entry references invalid Utf8 name", a},
                             {"module/package entry references invalid Utf8 name", b}});
       }},
  });
}

// bootstrap_method_attr_index must be below the number of entries in the class's first
// BootstrapMethods attribute. Descriptor findings for the entry come before the range finding.
TEST(VerifyClassFile, BootstrapRanges) {
  // One bootstrap method: REF_invokeStatic p/D.bsm.
  const auto with_bootstrap = [](Fixture& f) {
    // Builds exactly one bootstrap entry, so index 0 is the only one in range. The handle is kind
    // 6 on p/D.bsm and takes no arguments.
    raw::BootstrapMethodsAttribute b{};
    b.attribute_name_index = f.name("BootstrapMethods");
    b.bootstrap_methods.push_back(
        {CpIndex(f.add(raw::cp::MethodHandle{6, f.methodref("bsm")})), {}});
    f.file.attributes.push_back(b);
  };
  run_cases({
      {"dynamic without BootstrapMethods",
       [](Fixture& f) {
         // With no BootstrapMethods attribute the count is zero, so even index 0 is out of range.
         const auto s = f.add(raw::cp::Dynamic{0, f.nat("d", "I")});
         return pool_errors({{"dynamic entry bootstrap_method_attr_index is out of range", s}});
       }},
      {"dynamic within range",
       [&](Fixture& f) {
         with_bootstrap(f);
         f.add(raw::cp::Dynamic{0, f.nat("d", "I")});
         return pool_errors({});
       }},
      {"dynamic past the range with a method descriptor",
       [&](Fixture& f) {
         with_bootstrap(f);
         // Index 1 against one entry is out of range, and "()I" is a method descriptor where a
         // Dynamic needs a field descriptor. The descriptor finding is listed first.
         const auto s = f.add(raw::cp::Dynamic{1, f.nat("d", "()I")});
         return pool_errors({{"dynamic entry descriptor must be a field descriptor", s},
                             {"dynamic entry bootstrap_method_attr_index is out of range", s}});
       }},
      {"invokedynamic with name_and_type 0 still checks the range",
       [](Fixture& f) {
         // A NameAndType index of 0 is reported with the "dynamic entry" wording. The range check
         // still runs and uses the "invokedynamic" wording, so a bad NameAndType does not hide the
         // range problem.
         const auto s = f.add(raw::cp::InvokeDynamic{0, 0});
         return pool_errors(
             {{"dynamic entry has invalid name_and_type_index", s},
              {"invokedynamic entry bootstrap_method_attr_index is out of range", s}});
       }},
      {"invokedynamic with a field descriptor",
       [&](Fixture& f) {
         with_bootstrap(f);
         // Index 0 is in range, so the only finding is that invokedynamic needs a method
         // descriptor and "I" is a field descriptor.
         const auto s = f.add(raw::cp::InvokeDynamic{0, f.nat("run", "I")});
         return pool_errors({{"invokedynamic entry descriptor must be a method descriptor", s}});
       }},
      {"only the first BootstrapMethods counts",
       [&](Fixture& f) {
         // An empty BootstrapMethods attribute comes first and the real one second. Since only the
         // first counts, index 0 is out of range. The ConstantPool finding precedes the Attribute
         // finding for the duplicate.
         raw::BootstrapMethodsAttribute empty{};
         empty.attribute_name_index = f.name("BootstrapMethods");
         f.file.attributes.push_back(empty);
         with_bootstrap(f);
         const auto s = f.add(raw::cp::Dynamic{0, f.nat("d", "I")});
         Location dup = with_attribute(at_class(), "BootstrapMethods");
         return std::vector<Expected>{
             {"dynamic entry bootstrap_method_attr_index is out of range", Cat::ConstantPool,
              at_slot(s)},
             {"class must not declare multiple BootstrapMethods attributes", Cat::Attribute, dup}};
       }},
  });
}

// Each row builds a fresh class at the given major version, with one method handle of `kind` on a
// target of the given shape. A row expects either no finding or exactly one message at the
// handle's slot.
TEST(VerifyClassFile, MethodHandleKindsByVersion) {
  const char* kFieldAccess = "field-access method handles must reference CONSTANT_Fieldref";
  const char* kVirtual = "REF_invokeVirtual method handle must reference CONSTANT_Methodref";
  const char* kStaticSpecial =
      "REF_invokeStatic and REF_invokeSpecial method handles must reference CONSTANT_Methodref "
      "or CONSTANT_InterfaceMethodref";
  const char* kNew = "REF_newInvokeSpecial method handle must reference CONSTANT_Methodref";
  const char* kInterface =
      "REF_invokeInterface method handle must reference CONSTANT_InterfaceMethodref";
  const char* kNewInit = "REF_newInvokeSpecial method handle must reference <init>";
  const char* kNoInit =
      "method handles of kind REF_invokeVirtual/Static/Special/InterfaceSpecial must not "
      "reference <init> or <clinit>";
  // kUtf8 points the handle at a bare Utf8 entry, so the target is not a member reference of any
  // kind.
  enum Target { kField, kMethod, kInterfaceMethod, kUtf8 };
  struct Row {
    std::uint8_t kind;
    Target target;
    const char* member_name;
    std::uint16_t major;
    // The rows show these rules. Kinds 0 and 10 are out of range. Kinds 1 to 4 need a Fieldref.
    // Kind 6 may target an InterfaceMethodref at version 52 but not at 51. Kind 8 needs a
    // Methodref named <init>. Kinds 5, 6, 7 and 9 reject <init> and <clinit>. Kind 9 needs an
    // InterfaceMethodref.
    const char* message;  // nullptr: accepted
  };
  const Row rows[] = {
      {0, kMethod, "m", 61, "method handle reference_kind must be in 1..=9"},
      {10, kMethod, "m", 61, "method handle reference_kind must be in 1..=9"},
      {1, kField, "f", 61, nullptr},
      {4, kMethod, "m", 61, kFieldAccess},
      {3, kUtf8, "m", 61, kFieldAccess},
      {5, kMethod, "m", 61, nullptr},
      {5, kField, "f", 61, kVirtual},
      {5, kMethod, "<init>", 61, kNoInit},
      {6, kInterfaceMethod, "m", 52, nullptr},
      {6, kInterfaceMethod, "m", 51, kStaticSpecial},
      {7, kInterfaceMethod, "m", 51, kStaticSpecial},
      {7, kMethod, "<clinit>", 51, kNoInit},
      {6, kField, "f", 61, kStaticSpecial},
      {8, kMethod, "<init>", 61, nullptr},
      {8, kMethod, "make", 61, kNewInit},
      {8, kInterfaceMethod, "<init>", 61, kNew},
      {9, kInterfaceMethod, "m", 61, nullptr},
      {9, kInterfaceMethod, "<clinit>", 61, kNoInit},
      {9, kMethod, "m", 61, kInterface},
  };
  for (const Row& row : rows) {
    Fixture f;
    f.file.major_version = row.major;
    // Every Target enumerator is handled by the switch below, so target is always replaced with a
    // real slot.
    std::uint16_t target = 0;
    switch (row.target) {
      case kField:
        target = f.fieldref(row.member_name);
        break;
      case kMethod:
        target = f.methodref(row.member_name);
        break;
      case kInterfaceMethod:
        target = f.interface_methodref(row.member_name);
        break;
      case kUtf8:
        target = f.utf8(row.member_name);
        break;
    }
    // The handle is added after its target, so its slot is the last one and differs from the
    // target's.
    const auto slot = f.add(raw::cp::MethodHandle{row.kind, target});
    std::vector<Expected> want;
    // A failing row expects exactly one finding. This also shows that the target entries built by
    // the helpers are themselves valid.
    if (row.message != nullptr) want.push_back({row.message, Cat::ConstantPool, at_slot(slot)});
    // The label reads like "kind 6 to m at version 51", so a failure names its row.
    expect_diagnostics(verify_classfile_inner(f.file), want,
                       std::string("kind ")
                           .append(std::to_string(row.kind))
                           .append(" to ")
                           .append(row.member_name)
                           .append(" at version ")
                           .append(std::to_string(row.major)));
  }
}

TEST(VerifyClassFile, AttributePlacementVersionAndDuplicates) {
  // Takes the attribute by value, points its name index at a Utf8 holding `name`, and wraps it in
  // the AttributeInfo variant. Being generic, it serves any attribute struct with an
  // attribute_name_index.
  const auto simple = [](Fixture& f, auto attribute, std::string_view name) {
    attribute.attribute_name_index = f.name(name);
    return raw::AttributeInfo(attribute);
  };
  run_cases({
      {"two SourceFile and two InnerClasses",
       [&](Fixture& f) {
         const Utf8Index source(f.utf8("C.java"));
         // The attributes are added as SourceFile, InnerClasses, SourceFile, InnerClasses. The
         // expected InnerClasses finding precedes the SourceFile one, so duplicate findings do not
         // follow the order in which the attributes appear.
         for (int i = 0; i < 2; ++i) {
           f.file.attributes.push_back(
               simple(f, raw::SourceFileAttribute{{}, 0, source}, "SourceFile"));
           f.file.attributes.push_back(simple(f, raw::InnerClassesAttribute{}, "InnerClasses"));
         }
         return std::vector<Expected>{{"class must not declare multiple InnerClasses attributes",
                                       Cat::Attribute, with_attribute(at_class(), "InnerClasses")},
                                      {"class must not declare multiple SourceFile attributes",
                                       Cat::Attribute, with_attribute(at_class(), "SourceFile")}};
       }},
      {"three Deprecated on a field, two unknown attributes",
       [&](Fixture& f) {
         // Three Deprecated attributes give a single duplicate finding, not two.
         auto& field = f.field(0x0002, "x");
         for (int i = 0; i < 3; ++i) {
           field.attributes.push_back(simple(f, raw::DeprecatedAttribute{}, "Deprecated"));
         }
         // Foo appears twice and Bar once. The expected list has no finding for them, so repeated
         // unknown attribute names are not reported.
         for (const char* n : {"Foo", "Foo", "Bar"}) {
           raw::UnknownAttribute u{};
           u.name = SharedText(n);
           f.file.fields.back().attributes.push_back(simple(f, u, n));
         }
         return std::vector<Expected>{{"field must not declare multiple Deprecated attributes",
                                       Cat::Attribute,
                                       with_attribute(at_field("x"), "Deprecated")}};
       }},
      {"256 Deprecated on a field, a count that wraps in a byte",
       [&](Fixture& f) {
         // 256 copies still yield the duplicate finding. A per-name count held in 8 bits would
         // wrap back to 0 here and report nothing.
         auto& field = f.field(0x0002, "x");
         for (int i = 0; i < 256; ++i) {
           field.attributes.push_back(simple(f, raw::DeprecatedAttribute{}, "Deprecated"));
         }
         return std::vector<Expected>{{"field must not declare multiple Deprecated attributes",
                                       Cat::Attribute,
                                       with_attribute(at_field("x"), "Deprecated")}};
       }},
      {"two LineNumberTable in Code, StackMapTable at 49",
       [&](Fixture& f) {
         // Version 49 is below 50, so StackMapTable inside Code is flagged. The version finding
         // comes before the duplicate LineNumberTable finding, even though the duplicate's first
         // copy appears earlier.
         f.file.major_version = 49;
         auto& m = f.method(0x0001, "m", "()V");
         // method() puts the Code attribute first, so attributes[0] is the CodeAttribute. std::get
         // would throw if it were not.
         auto& code = std::get<raw::CodeAttribute>(m.attributes[0]);
         code.attributes.push_back(simple(f, raw::LineNumberTableAttribute{}, "LineNumberTable"));
         code.attributes.push_back(simple(f, raw::StackMapTableAttribute{}, "StackMapTable"));
         code.attributes.push_back(simple(f, raw::LineNumberTableAttribute{}, "LineNumberTable"));
         const Location method = at_method("m", "()V");
         return std::vector<Expected>{
             {"StackMapTable attribute requires class file version 50.0 or newer", Cat::Attribute,
              with_attribute(method, "StackMapTable")},
             {"Code attribute must not declare multiple LineNumberTable attributes", Cat::Attribute,
              with_attribute(method, "LineNumberTable")}};
       }},
      {"StackMapTable at 50.0 is fine",
       [&](Fixture& f) {
         // Version 50 is the lowest the StackMapTable rule accepts, so nothing is expected here.
         f.file.major_version = 50;
         auto& m = f.method(0x0001, "m", "()V");
         std::get<raw::CodeAttribute>(m.attributes[0])
             .attributes.push_back(simple(f, raw::StackMapTableAttribute{}, "StackMapTable"));
         return std::vector<Expected>{};
       }},
      {"Code on a field, unparsed Signature in Code",
       [&](Fixture& f) {
         // Code on a field and Signature inside Code are each reported only as misplaced. The "!!"
         // text gets no signature-syntax finding, because a misplaced Signature is not parsed.
         f.field(0x0002, "x").attributes.push_back(f.code(1));
         auto& m = f.method(0x0001, "m", "()V");
         std::get<raw::CodeAttribute>(m.attributes[0])
             .attributes.push_back(
                 simple(f, raw::SignatureAttribute{{}, 0, Utf8Index(f.utf8("!!"))}, "Signature"));
         return std::vector<Expected>{
             {"Code attribute is not allowed on fields", Cat::Attribute,
              with_attribute(at_field("x"), "Code")},
             {"Signature attribute is not allowed on code attributes", Cat::Attribute,
              with_attribute(at_method("m", "()V"), "Signature")}};
       }},
      {"Module on a plain class of version 52",
       [&](Fixture& f) {
         // A Module attribute on a class without the module flag, at version 52, gets both the
         // placement finding and the version finding (53 needed), with placement first.
         f.file.major_version = 52;
         raw::ModuleAttribute m{};
         m.module->module_name_index = ModuleIndex(f.add(raw::cp::Module{f.utf8("m")}));
         f.file.attributes.push_back(simple(f, m, "Module"));
         const Location at = with_attribute(at_class(), "Module");
         return std::vector<Expected>{
             {"Module attribute is only allowed on module classes", Cat::Attribute, at},
             {"Module attribute requires class file version 53.0 or newer", Cat::Attribute, at}};
       }},
      {"Record and PermittedSubclasses too early, name index 0",
       [&](Fixture& f) {
         // At version 59, Record needs 60 and PermittedSubclasses needs 61. The
         // PermittedSubclasses attribute has name index 0 and a class entry of 0. Its location
         // still names PermittedSubclasses, and its name-index finding falls between the Record
         // finding and its own version finding.
         f.file.major_version = 59;
         f.file.attributes.push_back(simple(f, raw::RecordAttribute{}, "Record"));
         raw::PermittedSubclassesAttribute p{};
         p.classes.push_back(ClassIndex(0));
         f.file.attributes.push_back(raw::AttributeInfo(p));  // attribute_name_index 0
         return std::vector<Expected>{
             {"Record attribute requires class file version 60.0 or newer", Cat::Attribute,
              with_attribute(at_class(), "Record")},
             {"attribute_name_index must reference Utf8", Cat::ConstantPool,
              with_attribute(at_class(), "PermittedSubclasses")},
             {"PermittedSubclasses attribute requires class file version 61.0 or newer",
              Cat::Attribute, with_attribute(at_class(), "PermittedSubclasses")},
             {"PermittedSubclasses entries must reference CONSTANT_Class", Cat::ConstantPool,
              with_attribute(at_class(), "PermittedSubclasses")}};
       }},
  });
}

TEST(VerifyClassFile, AttributeContents) {
  const auto named = [](Fixture& f, auto attribute, std::string_view name) {
    attribute.attribute_name_index = f.name(name);
    return raw::AttributeInfo(attribute);
  };
  // The expected reasons come from the same signature parser the verifier calls, so the test does
  // not spell out the parser's wording. "I" is rejected as a reference type signature, and
  // "Ljava/util/List<" is cut off.
  const std::string field_reason = signature_reason(parse_reference_type_signature("I").error());
  const std::string lvtt_reason =
      signature_reason(parse_reference_type_signature("Ljava/util/List<").error());
  run_cases({
      {"field Signature of a base type",
       [&](Fixture& f) {
         // A field Signature must be a reference type signature, so the base type "I" is rejected
         // with the parser's reason.
         f.field(0x0002, "x")
             .attributes.push_back(
                 named(f, raw::SignatureAttribute{{}, 0, Utf8Index(f.utf8("I"))}, "Signature"));
         return std::vector<Expected>{
             {std::string("invalid field signature: ").append(field_reason), Cat::Attribute,
              with_attribute(at_field("x"), "Signature")}};
       }},
      {"references of the class attributes",
       [&](Fixture& f) {
         // Location and expectation for the class Signature below, whose Utf8 index is 0.
         const Location sig = with_attribute(at_class(), "Signature");
         f.file.attributes.push_back(
             named(f, raw::SignatureAttribute{{}, 0, Utf8Index(0)}, "Signature"));
         // SourceFile points at a Class entry. EnclosingMethod has class index 0 and method index
         // 1. The expected findings show slot 1 is neither a Class nor a NameAndType in the
         // fixture.
         f.file.attributes.push_back(
             named(f, raw::SourceFileAttribute{{}, 0, Utf8Index(f.file.this_class)}, "SourceFile"));
         f.file.attributes.push_back(
             named(f, raw::EnclosingMethodAttribute{{}, 0, ClassIndex(0), NameAndTypeIndex(1)},
                   "EnclosingMethod"));
         // Slot 1 is rejected here too, so in the default fixture it is not a Class entry.
         f.file.attributes.push_back(
             named(f, raw::NestHostAttribute{{}, 0, ClassIndex(1)}, "NestHost"));
         raw::NestMembersAttribute members{};
         // this_class passes, while 0 and 500 (past the pool end) each give their own NestMembers
         // finding, so two are expected.
         members.classes = {ClassIndex(f.file.this_class), ClassIndex(0), ClassIndex(500)};
         f.file.attributes.push_back(named(f, members, "NestMembers"));
         return std::vector<Expected>{
             {"Signature attribute must reference a Utf8 signature", Cat::ConstantPool, sig},
             {"SourceFile attribute must reference a Utf8 source file name", Cat::ConstantPool,
              with_attribute(at_class(), "SourceFile")},
             {"EnclosingMethod attribute class_index must reference CONSTANT_Class",
              Cat::ConstantPool, with_attribute(at_class(), "EnclosingMethod")},
             {"EnclosingMethod attribute method_index must reference CONSTANT_NameAndType or be "
              "zero",
              Cat::ConstantPool, with_attribute(at_class(), "EnclosingMethod")},
             {"NestHost attribute must reference CONSTANT_Class", Cat::ConstantPool,
              with_attribute(at_class(), "NestHost")},
             {"NestMembers entries must reference CONSTANT_Class", Cat::ConstantPool,
              with_attribute(at_class(), "NestMembers")},
             {"NestMembers entries must reference CONSTANT_Class", Cat::ConstantPool,
              with_attribute(at_class(), "NestMembers")}};
       }},
      {"EnclosingMethod without a method is fine",
       [&](Fixture& f) {
         // A method_index of 0 is allowed, and super_class is a valid Class entry, so this
         // EnclosingMethod is accepted.
         f.file.attributes.push_back(
             named(f,
                   raw::EnclosingMethodAttribute{
                       {}, 0, ClassIndex(f.file.super_class), NameAndTypeIndex(0)},
                   "EnclosingMethod"));
         return std::vector<Expected>{};
       }},
      {"method and code attribute references",
       [&](Fixture& f) {
         auto& m = f.method(0x0001, "m", "()V");
         raw::ExceptionsAttribute exceptions{};
         // super_class passes and slot 1 fails, giving one Exceptions finding. For
         // MethodParameters, a name of 0 is allowed and slot 2 (not a Utf8 in the fixture) fails,
         // giving one finding.
         exceptions.exception_index_table = {ClassIndex(f.file.super_class), ClassIndex(1)};
         m.attributes.push_back(named(f, exceptions, "Exceptions"));
         raw::MethodParametersAttribute parameters{};
         parameters.parameters = {{Utf8Index(0), {}}, {Utf8Index(2), {}}};
         m.attributes.push_back(named(f, parameters, "MethodParameters"));
         raw::LocalVariableTypeTableAttribute types{};
         // Row 1 has name 0 and a cut-off signature, so its name finding comes before its
         // signature finding. Row 2 has a signature index that is not a Utf8. Row 3's "TT;" is a
         // valid type variable and draws nothing.
         types.local_variable_type_table = {
             {0, 1, Utf8Index(0), Utf8Index(f.utf8("Ljava/util/List<")), 0},
             {0, 1, Utf8Index(f.utf8("v")), Utf8Index(2), 1},
             {0, 1, Utf8Index(f.utf8("w")), Utf8Index(f.utf8("TT;")), 2}};
         // m was the last method added, and its Code attribute was placed first before Exceptions
         // and MethodParameters were appended.
         auto& code = std::get<raw::CodeAttribute>(f.file.methods.back().attributes[0]);
         code.attributes.push_back(named(f, types, "LocalVariableTypeTable"));
         const Location method = at_method("m", "()V");
         const Location lvtt = with_attribute(method, "LocalVariableTypeTable");
         return std::vector<Expected>{
             {"Exceptions attribute entries must reference CONSTANT_Class", Cat::ConstantPool,
              with_attribute(method, "Exceptions")},
             {"MethodParameters names must reference Utf8 or be zero", Cat::ConstantPool,
              with_attribute(method, "MethodParameters")},
             {"LocalVariableTypeTable name_index must reference Utf8", Cat::ConstantPool, lvtt},
             {std::string("invalid local variable type signature: ").append(lvtt_reason),
              Cat::Attribute, lvtt},
             {"LocalVariableTypeTable signature_index must reference Utf8", Cat::ConstantPool,
              lvtt}};
       }},
      {"bootstrap methods and arguments",
       [&](Fixture& f) {
         // named() below sets the name index. Entry one's method reference points at a Utf8 entry.
         // Its arguments are: handle (fine), 1 and 0 (bad), Integer (fine) and 900 (past the pool
         // end). That gives four findings in order.
         raw::BootstrapMethodsAttribute b{};
         const auto handle = f.add(raw::cp::MethodHandle{6, f.methodref("bsm")});
         b.bootstrap_methods.push_back({CpIndex(f.utf8("x")),
                                        {CpIndex(handle), CpIndex(1), CpIndex(0),
                                         CpIndex(f.add(raw::cp::Integer{7})), CpIndex(900)}});
         // Entry two uses the valid handle with a Class argument. Nothing is expected for it, so a
         // Class counts as a loadable constant.
         b.bootstrap_methods.push_back({CpIndex(handle), {CpIndex(f.file.this_class)}});
         f.file.attributes.push_back(named(f, b, "BootstrapMethods"));
         const Location at = with_attribute(at_class(), "BootstrapMethods");
         return std::vector<Expected>{
             {"BootstrapMethods bootstrap_method_ref must reference CONSTANT_MethodHandle",
              Cat::ConstantPool, at},
             {"BootstrapMethods arguments must reference loadable constants", Cat::ConstantPool,
              at},
             {"BootstrapMethods arguments must reference loadable constants", Cat::ConstantPool,
              at},
             {"BootstrapMethods arguments must reference loadable constants", Cat::ConstantPool,
              at}};
       }},
  });
}

TEST(VerifyClassFile, ModuleAttribute) {
  // Sets the module flag and cuts the pool back to slot 0 so that this_class is a fresh
  // "module-info" Class entry. Each case calls it first, because the resize discards any slots
  // added before it.
  const auto module_class = [](Fixture& f) {
    f.file.access_flags = 0x8000;
    f.file.constant_pool.resize(1);
    f.file.this_class = f.cls("module-info");
    f.file.super_class = 0;
  };
  // Writes info through m.module and names the attribute "Module". Cases pass an info whose
  // indexes are already set.
  const auto module_attribute = [](Fixture& f, raw::ModuleAttributeModuleInfo info) {
    raw::ModuleAttribute m{};
    m.attribute_name_index = f.name("Module");
    *m.module = std::move(info);
    return raw::AttributeInfo(m);
  };
  // Every Module finding is placed on the Module attribute of the class named module-info, even
  // when no such attribute exists.
  const Location at = with_attribute(at_class("module-info"), "Module");
  run_cases({
      {"a well-formed module class",
       [&](Fixture& f) {
         module_class(f);
         raw::ModuleAttributeModuleInfo info{};
         info.module_name_index = ModuleIndex(f.add(raw::cp::Module{f.utf8("m")}));
         f.file.attributes.push_back(module_attribute(f, info));
         return std::vector<Expected>{};
       }},
      {"no Module attribute",
       [&](Fixture& f) {
         // The module flag with no Module attribute gives one finding, placed where the attribute
         // would be.
         module_class(f);
         return std::vector<Expected>{
             {"module class must declare exactly one Module attribute", Cat::Attribute, at}};
       }},
      {"two Module attributes, members and a super class",
       [&](Fixture& f) {
         // Adds a super class, an interface entry of 0, a field, an abstract method and a second
         // Module attribute. The ClassStructure findings come first, then the bad interface entry,
         // then both the duplicate finding and the exactly-one finding for the two attributes.
         module_class(f);
         f.file.super_class = f.cls("java/lang/Object");
         f.file.interfaces.push_back(0);
         f.field(0, "x");
         f.method(0x0401, "m", "()V", false);
         raw::ModuleAttributeModuleInfo info{};
         info.module_name_index = ModuleIndex(f.add(raw::cp::Module{f.utf8("m")}));
         f.file.attributes.push_back(module_attribute(f, info));
         f.file.attributes.push_back(module_attribute(f, info));
         const Location c = at_class("module-info");
         return std::vector<Expected>{
             {"module class must have super_class == 0", Cat::ClassStructure, c},
             {"module class must not declare interfaces", Cat::ClassStructure, c},
             {"module class must not declare fields", Cat::ClassStructure, c},
             {"module class must not declare methods", Cat::ClassStructure, c},
             {"interface entry must reference CONSTANT_Class", Cat::ClassStructure, c},
             {"class must not declare multiple Module attributes", Cat::Attribute, at},
             {"module class must declare exactly one Module attribute", Cat::Attribute, at}};
       }},
      {"every reference of the body, entry by entry",
       [&](Fixture& f) {
         // Each index below is built from a slot of the wrong kind, for example a Class slot as a
         // module name. The typed index wrappers do not check the pool, so the verifier must catch
         // each one.
         module_class(f);
         const auto module = ModuleIndex(f.add(raw::cp::Module{f.utf8("m")}));
         const auto package = PackageIndex(f.add(raw::cp::Package{f.utf8("p")}));
         const auto cls = ClassIndex(f.cls("p/S"));
         raw::ModuleAttributeModuleInfo info{};
         info.module_name_index = ModuleIndex(cls.get());
         info.module_version_index = Utf8Index(module.get());
         // Entry one's module is a Package slot and its version is a Class slot: two findings.
         // Entry two uses a real module with version 0, which draws nothing.
         info.requires_ = {{ModuleIndex(package.get()), {}, Utf8Index(cls.get())},
                           {module, {}, Utf8Index(0)}};
         // Among the exports, the Module slot used as a package fails, target 0 fails, the real
         // module passes, and the Class slot used as a target fails. That gives one entry finding
         // and two target findings.
         info.exports = {{PackageIndex(module.get()), {}, {ModuleIndex(0), module}},
                         {package, {}, {ModuleIndex(cls.get())}}};
         info.opens = {{PackageIndex(0), {}, {ModuleIndex(package.get())}}};
         // The uses, provides, ModulePackages and ModuleMainClass lists each mix valid and invalid
         // slots. The expected list has one finding per invalid index, in the order of the body,
         // then ModulePackages, then ModuleMainClass.
         info.uses_index = {cls, ClassIndex(module.get())};
         info.provides = {{ClassIndex(0), {cls, ClassIndex(package.get())}}};
         f.file.attributes.push_back(module_attribute(f, info));
         raw::ModulePackagesAttribute packages{};
         packages.attribute_name_index = f.name("ModulePackages");
         packages.package_index = {package, PackageIndex(cls.get())};
         f.file.attributes.push_back(packages);
         raw::ModuleMainClassAttribute main{};
         main.attribute_name_index = f.name("ModuleMainClass");
         main.main_class_index = ClassIndex(package.get());
         f.file.attributes.push_back(main);
         const Location c = at_class("module-info");
         return std::vector<Expected>{
             {"Module attribute must reference CONSTANT_Module for module_name_index",
              Cat::ConstantPool, at},
             {"Module attribute module_version_index must reference Utf8 or be zero",
              Cat::ConstantPool, at},
             {"Module requires entries must reference CONSTANT_Module", Cat::ConstantPool, at},
             {"Module requires version indices must reference Utf8 or be zero", Cat::ConstantPool,
              at},
             {"Module exports entries must reference CONSTANT_Package", Cat::ConstantPool, at},
             {"Module exports targets must reference CONSTANT_Module", Cat::ConstantPool, at},
             {"Module exports targets must reference CONSTANT_Module", Cat::ConstantPool, at},
             {"Module opens entries must reference CONSTANT_Package", Cat::ConstantPool, at},
             {"Module opens targets must reference CONSTANT_Module", Cat::ConstantPool, at},
             {"Module uses entries must reference CONSTANT_Class", Cat::ConstantPool, at},
             {"Module provides entries must reference CONSTANT_Class", Cat::ConstantPool, at},
             {"Module provides targets must reference CONSTANT_Class", Cat::ConstantPool, at},
             {"ModulePackages entries must reference CONSTANT_Package", Cat::ConstantPool,
              with_attribute(c, "ModulePackages")},
             {"ModuleMainClass attribute must reference CONSTANT_Class", Cat::ConstantPool,
              with_attribute(c, "ModuleMainClass")}};
       }},
  });
}

TEST(VerifyClassFile, RecordComponents) {
  // The expected reason is the parser's own rejection of "Q" as a reference type signature.
  const std::string reason = signature_reason(parse_reference_type_signature("Q").error());
  run_cases({
      {"components with a bad name, a method descriptor and a bad signature",
       [&](Fixture& f) {
         raw::RecordAttribute record{};
         record.attribute_name_index = f.name("Record");
         // Three components, each broken in one way. With name 0 the location cannot carry a name.
         // "()V" is a method descriptor. "Q" is a bad signature beneath a valid descriptor.
         raw::RecordComponentInfo bad_name{Utf8Index(0), Utf8Index(f.utf8("I")), {}};
         raw::RecordComponentInfo bad_descriptor{
             Utf8Index(f.utf8("a")), Utf8Index(f.utf8("()V")), {}};
         raw::SignatureAttribute signature{f.name("Signature"), 0, Utf8Index(f.utf8("Q"))};
         raw::RecordComponentInfo bad_signature{
             Utf8Index(f.utf8("b")), Utf8Index(f.utf8("Ljava/util/List;")), {signature}};
         record.components = {bad_name, bad_descriptor, bad_signature};
         f.file.attributes.push_back(record);
         Location component = with_attribute(at_class(), "Record");
         // The component locations differ only in field_name, which carries the component's name.
         // The unnamed component keeps the bare Record location.
         Location a = component, b = component;
         a.field_name = "a";
         b.field_name = "b";
         return std::vector<Expected>{
             {"record component name_index must reference Utf8", Cat::ConstantPool, component},
             {"invalid record component descriptor", Cat::Descriptor, a},
             {std::string("invalid record component signature: ").append(reason), Cat::Attribute,
              with_attribute(b, "Signature")}};
       }},
  });
}

TEST(VerifyClassFile, HeaderAndClassStructure) {
  run_cases({
      {"magic and version",
       [](Fixture& f) {
         // The magic is off by one and is printed in lowercase hex. 56.1 is rejected as a version,
         // and the printed form is major/minor.
         f.file.magic = 0xCAFEBABF;
         f.file.major_version = 56;
         f.file.minor_version = 1;
         return std::vector<Expected>{{"invalid magic 0xcafebabf", Cat::Magic, at_class()},
                                      {"invalid class version 56/1", Cat::Version, at_class()}};
       }},
      {"version 56.65535",
       [](Fixture& f) {
         // 56.65535 is accepted, so minor 65535 is allowed at version 56 where minor 1 is not.
         f.file.major_version = 56;
         f.file.minor_version = 65535;
         return std::vector<Expected>{};
       }},
      {"version 45.3",
       [](Fixture& f) {
         // 45.3 is accepted.
         f.file.major_version = 45;
         f.file.minor_version = 3;
         return std::vector<Expected>{};
       }},
      {"version 70.0",
       [](Fixture& f) {
         // Major 70 is outside the accepted range.
         f.file.major_version = 70;
         return std::vector<Expected>{{"invalid class version 70/0", Cat::Version, at_class()}};
       }},
      {"java/lang/Object without a super class",
       [](Fixture& f) {
         // The pool is reset so that java/lang/Object is the only class entry. With super_class 0
         // that is the one class allowed to have no super class.
         f.file.constant_pool.resize(1);
         f.file.this_class = f.cls("java/lang/Object");
         f.file.super_class = 0;
         return std::vector<Expected>{};
       }},
      {"java/lang/Object with a super class",
       [](Fixture& f) {
         f.file.constant_pool.resize(1);
         f.file.this_class = f.cls("java/lang/Object");
         // java/lang/Object with a super class is reported, and the location names the class.
         f.file.super_class = f.cls("p/S");
         return std::vector<Expected>{{"java/lang/Object must have super_class == 0",
                                       Cat::ClassStructure, at_class("java/lang/Object")}};
       }},
      {"no super class, bad interfaces",
       [](Fixture& f) {
         // Any other class needs a super class. Among the interfaces, this_class passes while slot
         // 1 and 0 each fail.
         f.file.super_class = 0;
         f.file.interfaces = {f.file.this_class, 1, 0};
         const Location c = at_class();
         return std::vector<Expected>{
             {"non-root class must have non-zero super_class", Cat::ClassStructure, c},
             {"interface entry must reference CONSTANT_Class", Cat::ClassStructure, c},
             {"interface entry must reference CONSTANT_Class", Cat::ClassStructure, c}};
       }},
      {"this and super are no class entries",
       [](Fixture& f) {
         // Slots 1 and 3 are not Class entries. at_class(std::nullopt) names no class, because
         // this_class cannot be read.
         f.file.this_class = 1;
         f.file.super_class = 3;
         const Location none = at_class(std::nullopt);
         return std::vector<Expected>{
             {"this_class must reference CONSTANT_Class", Cat::ClassStructure, none},
             {"super_class must reference CONSTANT_Class", Cat::ClassStructure, none}};
       }},
      {"this_class 0 reports last and names no class",
       [](Fixture& f) {
         // An empty SourceFile attribute has both indexes 0, giving two pool findings. The
         // this_class finding follows those, and the method finding comes last. The method's
         // location has no class name and keeps only its own name and descriptor.
         f.file.this_class = 0;
         f.file.attributes.push_back(raw::SourceFileAttribute{});
         f.method(0x0001, "m", "()V", false);
         const Location none = at_class(std::nullopt);
         Location method = none;
         method.method_name = "m";
         method.method_descriptor = "()V";
         return std::vector<Expected>{
             {"attribute_name_index must reference Utf8", Cat::ConstantPool,
              with_attribute(none, "SourceFile")},
             {"SourceFile attribute must reference a Utf8 source file name", Cat::ConstantPool,
              with_attribute(none, "SourceFile")},
             {"this_class must be non-zero", Cat::ClassStructure, none},
             {"concrete method must carry Code", Cat::Method, method}};
       }},
      {"interface without abstract, annotation without interface, final abstract",
       [](Fixture& f) {
         // The flags are annotation, final and abstract, but not interface. The expected list
         // holds the annotation finding and the final-and-abstract finding, and no
         // interface-must-be-abstract finding, because the interface flag is absent.
         f.file.access_flags = 0x2000 | 0x0010 | 0x0400;
         return std::vector<Expected>{
             {"annotation must also be an interface", Cat::AccessFlags, at_class()},
             {"class must not be both final and abstract", Cat::AccessFlags, at_class()}};
       }},
      {"interface alone",
       [](Fixture& f) {
         // The interface flag alone lacks abstract, which gives the one finding.
         f.file.access_flags = 0x0200;
         return std::vector<Expected>{
             {"interface must also be abstract", Cat::AccessFlags, at_class()}};
       }},
      {"annotation interface",
       [](Fixture& f) {
         // Annotation, interface and abstract together are accepted.
         f.file.access_flags = 0x2600;
         return std::vector<Expected>{};
       }},
  });
}

TEST(VerifyClassFile, FlagsMembersAndCodeRanges) {
  run_cases({
      {"fields",
       [](Fixture& f) {
         // Field a sets public and private. Field b sets final and volatile. Field c sets all
         // three visibility bits and has descriptor V. For c, the descriptor finding is expected
         // before the flags finding.
         f.field(0x0003, "a");
         f.field(0x0050, "b");
         f.field(0x0007, "c", "V");
         // A field whose name_index is 0 is reported on the class itself, since its name cannot be
         // read.
         raw::FieldInfo nameless;
         nameless.name_index = 0;
         nameless.descriptor_index = f.utf8("I");
         f.file.fields.push_back(nameless);
         Location nameless_at = at_class();
         return std::vector<Expected>{
             {"field must not be both public/private/protected", Cat::AccessFlags, at_field("a")},
             {"field must not be both final and volatile", Cat::AccessFlags, at_field("b")},
             {"invalid field descriptor", Cat::Descriptor, at_field("c")},
             {"field must not be both public/private/protected", Cat::AccessFlags, at_field("c")},
             {"field name_index must reference Utf8", Cat::ConstantPool, nameless_at}};
       }},
      {"methods and their Code",
       [](Fixture& f) {
         // Method a is abstract with no Code and is accepted. Method b is public with no Code and
         // must carry Code.
         f.method(0x0401, "a", "()V", false);
         f.method(0x0001, "b", "()V", false);
         // Flags 0x0106 set private, protected and native on a method with 10-byte Code. The
         // handlers {4,4} (empty), {0,11} (past the end) and {5,2} (reversed) are invalid, while
         // {0,10} is valid, which gives three range findings.
         auto& native = f.method(0x0106, "c", "()V", true, 10);
         std::get<raw::CodeAttribute>(native.attributes[0]).exception_table = {
             {4, 4, 0, {}}, {0, 11, 0, {}}, {0, 10, 0, {}}, {5, 2, 0, {}}};
         // Method d has the field descriptor "I" and carries Code while abstract. The descriptor
         // finding comes first.
         f.method(0x0401, "d", "I");
         // Method e has two Code attributes. Only the duplicate is reported. The second Code's
         // {4,4} handler draws no range finding.
         auto& twice = f.method(0x0001, "e", "()V", true, 2);
         twice.attributes.push_back(f.code(1));
         std::get<raw::CodeAttribute>(twice.attributes[1]).exception_table = {{4, 4, 0, {}}};
         const Location c = at_method("c", "()V");
         const Location d = at_method("d", "I");
         return std::vector<Expected>{
             {"concrete method must carry Code", Cat::Method, at_method("b", "()V")},
             {"method must not be both public/private/protected", Cat::AccessFlags, c},
             {"native method must not carry Code", Cat::Method, c},
             {"exception handler range is invalid", Cat::Code, c},
             {"exception handler range is invalid", Cat::Code, c},
             {"exception handler range is invalid", Cat::Code, c},
             {"invalid method descriptor", Cat::Descriptor, d},
             {"abstract method must not carry Code", Cat::Method, d},
             {"method must not declare multiple Code attributes", Cat::Attribute,
              with_attribute(at_method("e", "()V"), "Code")}};
       }},
      {"method name and descriptor indexes",
       [](Fixture& f) {
         // The name_index is left as constructed and the descriptor points at a Class entry. The
         // location falls back to the class, and both findings are expected there.
         raw::MethodInfo m;
         m.access_flags = 0x0401;
         m.descriptor_index = f.file.this_class;
         f.file.methods.push_back(m);
         return std::vector<Expected>{
             {"method name_index must reference Utf8", Cat::ConstantPool, at_class()},
             {"invalid method descriptor", Cat::Descriptor, at_class()}};
       }},
  });
}

// One text behind many references is parsed once per form, yet every reference that finds it
// wrong still reports, where and when the walk meets it.
TEST(VerifyClassFile, SharedTexts) {
  // Each expected reason comes from running the matching parser on the same text, so every grammar
  // contributes its own wording.
  const auto reason = [](auto parsed) { return signature_reason(parsed.error()); };
  // "Lp/L<TT;" is cut off before the closing '>' and ';'. It is invalid as a class signature, a
  // method signature and a reference type signature.
  const std::string broken = "Lp/L<TT;";
  const std::string class_reason = reason(parse_class_signature(broken));
  const std::string method_reason = reason(parse_method_signature(broken));
  const std::string type_reason = reason(parse_reference_type_signature(broken));
  // Builds a method from raw pool indexes, so several members can share one name slot and one
  // descriptor slot. It returns a pointer to the method just pushed.
  const auto member = [](Fixture& f, std::uint16_t flags, std::uint16_t name,
                         std::uint16_t descriptor, bool with_code) {
    raw::MethodInfo m{flags, name, descriptor, {}};
    if (with_code) m.attributes.push_back(f.code(1));
    f.file.methods.push_back(std::move(m));
    return &f.file.methods.back();
  };
  run_cases({
      {"a broken method descriptor behind pool entries and methods",
       [&](Fixture& f) {
         // The one text "(I" is the descriptor behind a NameAndType, five pool references and two
         // methods. Each of them reports, pool entries in slot order first and then the methods.
         const auto d = f.utf8("(I");
         const auto nat = f.add(raw::cp::NameAndType{f.utf8("m"), d});
         const auto a = f.add(raw::cp::Methodref{f.cls("p/D"), nat});
         const auto b = f.add(raw::cp::MethodType{d});
         const auto c = f.add(raw::cp::InterfaceMethodref{f.cls("p/I"), nat});
         // With no BootstrapMethods attribute, this InvokeDynamic also draws the range finding
         // after its descriptor finding.
         const auto e = f.add(raw::cp::InvokeDynamic{0, nat});
         // Unlike a class_index of 0 paired with a bad NameAndType, this reference's NameAndType
         // is readable. Its descriptor is still checked after the class_index finding.
         const auto g = f.add(raw::cp::Methodref{0, nat});
         const auto name = f.utf8("m");
         // Both methods carry the same name and descriptor. Each gets its own "invalid method
         // descriptor" finding at the same location.
         member(f, 0x0401, name, d, false);
         member(f, 0x0001, name, d, true);
         const Location m = at_method("m", "(I");
         return std::vector<Expected>{
             {"method reference descriptor must be a method descriptor", Cat::ConstantPool,
              at_slot(a)},
             {"method type descriptor must be a method descriptor", Cat::ConstantPool, at_slot(b)},
             {"interface method reference descriptor must be a method descriptor",
              Cat::ConstantPool, at_slot(c)},
             {"invokedynamic entry descriptor must be a method descriptor", Cat::ConstantPool,
              at_slot(e)},
             {"invokedynamic entry bootstrap_method_attr_index is out of range", Cat::ConstantPool,
              at_slot(e)},
             {"member reference has invalid class_index", Cat::ConstantPool, at_slot(g)},
             {"method reference descriptor must be a method descriptor", Cat::ConstantPool,
              at_slot(g)},
             {"invalid method descriptor", Cat::Descriptor, m},
             {"invalid method descriptor", Cat::Descriptor, m}};
       }},
      {"one text checked as a field and as a method descriptor",
       [&](Fixture& f) {
         // "I" is valid as a field descriptor and invalid as a method descriptor. Only the
         // references that need a method descriptor report it: the Methodref, the MethodType and
         // method m.
         const auto d = f.utf8("I");
         const auto field_nat = f.add(raw::cp::NameAndType{f.utf8("f"), d});
         const auto method_nat = f.add(raw::cp::NameAndType{f.utf8("m"), d});
         f.add(raw::cp::Fieldref{f.cls("p/D"), field_nat});
         const auto a = f.add(raw::cp::Methodref{f.cls("p/D"), method_nat});
         const auto b = f.add(raw::cp::MethodType{d});
         // The Dynamic uses the field NameAndType, so its descriptor passes. With no bootstrap
         // attribute, only the range finding remains.
         const auto c = f.add(raw::cp::Dynamic{0, field_nat});
         // A Fieldref through the NameAndType named m still takes "I" as a field descriptor and
         // draws nothing.
         f.add(raw::cp::Fieldref{f.cls("p/D"), method_nat});
         raw::RecordAttribute record{};
         record.attribute_name_index = f.name("Record");
         record.components.push_back({Utf8Index(f.utf8("r")), Utf8Index(d), {}});
         f.file.attributes.push_back(record);
         f.file.fields.push_back({0x0002, f.utf8("x"), d, {}});
         member(f, 0x0401, f.utf8("m"), d, false);
         f.file.fields.push_back({0x0012, f.utf8("y"), d, {}});
         return std::vector<Expected>{
             {"method reference descriptor must be a method descriptor", Cat::ConstantPool,
              at_slot(a)},
             {"method type descriptor must be a method descriptor", Cat::ConstantPool, at_slot(b)},
             {"dynamic entry bootstrap_method_attr_index is out of range", Cat::ConstantPool,
              at_slot(c)},
             {"invalid method descriptor", Cat::Descriptor, at_method("m", "I")}};
       }},
      {"a broken signature behind every kind of list, checked as each grammar",
       [&](Fixture& f) {
         // f.signature(s) makes a Signature attribute on s. It is attached to the class, a record
         // component, two fields, a method, that method's Code and two local variable type rows.
         // Each holder parses s with its own grammar.
         const auto s = f.utf8(broken);
         f.file.attributes.push_back(f.signature(s));
         raw::RecordAttribute record{};
         record.attribute_name_index = f.name("Record");
         record.components.push_back(
             {Utf8Index(f.utf8("r")), Utf8Index(f.utf8("Lp/L;")), {f.signature(s)}});
         f.file.attributes.push_back(record);
         for (const char* name : {"x", "y"}) {
           f.field(0x0002, name, "Lp/L;").attributes.push_back(f.signature(s));
         }
         raw::MethodInfo& m = *member(f, 0x0001, f.utf8("m"), f.utf8("()V"), true);
         m.attributes.push_back(f.signature(s));
         raw::LocalVariableTypeTableAttribute types{};
         types.attribute_name_index = f.name("LocalVariableTypeTable");
         types.local_variable_type_table = {{0, 1, Utf8Index(f.utf8("v")), Utf8Index(s), 0},
                                            {0, 1, Utf8Index(f.utf8("w")), Utf8Index(s), 1}};
         auto& code = std::get<raw::CodeAttribute>(m.attributes[0]);
         // The Signature inside Code gets only the placement finding. That shows a misplaced
         // Signature is not parsed.
         code.attributes.push_back(f.signature(s));
         code.attributes.push_back(types);
         Location component = with_attribute(at_class(), "Record");
         component.field_name = "r";
         const Location method = at_method("m", "()V");
         const Location lvtt = with_attribute(method, "LocalVariableTypeTable");
         const std::string lvtt_message =
             std::string("invalid local variable type signature: ").append(type_reason);
         return std::vector<Expected>{
             {std::string("invalid class signature: ").append(class_reason), Cat::Attribute,
              with_attribute(at_class(), "Signature")},
             {std::string("invalid record component signature: ").append(type_reason),
              Cat::Attribute, with_attribute(component, "Signature")},
             {std::string("invalid field signature: ").append(type_reason), Cat::Attribute,
              with_attribute(at_field("x"), "Signature")},
             {std::string("invalid field signature: ").append(type_reason), Cat::Attribute,
              with_attribute(at_field("y"), "Signature")},
             {std::string("invalid method signature: ").append(method_reason), Cat::Attribute,
              with_attribute(method, "Signature")},
             {"Signature attribute is not allowed on code attributes", Cat::Attribute,
              with_attribute(method, "Signature")},
             {lvtt_message, Cat::Attribute, lvtt},
             {lvtt_message, Cat::Attribute, lvtt}};
       }},
  });
}

// Each shape points references at one long text, a thousand at 4000 bytes and as many as fill
// a class of about 64 KB: the walk parses it once, a broken text is still reported at every
// reference (the interfaces' text is a name, which is never parsed), and a walk over texts
// already parsed parses none again and finds the same. How long the walk takes, bench_verify
// shows against its bound.
TEST(VerifyClassFile, HostileShapesParseEachTextOnce) {
  // Each shape is built at two sizes, intact and broken, giving four runs per shape. The parse
  // count and the findings are checked in every run.
  for (const HostileShape& shape : kHostileShapes) {
    // The first size is 1000 references to one 4000-byte text. The second comes from hostile_size,
    // which derives the size for a class of about 65000 bytes.
    for (const HostileSize size : {HostileSize{4000, 1000}, hostile_size(shape, 65000)}) {
      for (const bool broken : {false, true}) {
        SCOPED_TRACE(std::to_string(size.references) + " references" + (broken ? ", broken" : ""));
        const raw::ClassFile file = hostile_class(shape, size.length, size.references, broken);
        // PoolTexts holds the parsed texts for this pool. It is handed to the verifier so the
        // tests can read the parse count and reuse it for a second walk.
        const PoolTexts texts(file.constant_pool);
        const std::vector<Diagnostic> found = verify_classfile_inner(file, texts);
        // The long text and the few short descriptors the shape's frame holds.
        EXPECT_LE(texts.parsed(), 3u) << shape.name;
        // A broken text must give at least one finding per reference. The interfaces shape is
        // skipped, because its text is used only as a name.
        if (broken && shape.name != "interfaces") {
          EXPECT_GE(found.size(), size.references) << shape.name;
        }
        // A second walk with the same PoolTexts must return findings equal to the first and add no
        // parses.
        const std::size_t parsed = texts.parsed();
        EXPECT_TRUE(verify_classfile_inner(file, texts) == found) << shape.name;
        EXPECT_EQ(texts.parsed(), parsed) << shape.name;
      }
    }
  }
}

// Findings that name one long text hold one copy of it, and a refused signature's message is
// made once, so what findings take does not multiply the text.
TEST(VerifyClassFile, FindingsShareTheTextsTheyRepeat) {
  // Looks up a hostile shape by name and dereferences the result, so the name must exist in
  // kHostileShapes.
  const auto shape = [](std::string_view name) {
    return *std::ranges::find(kHostileShapes, name, &HostileShape::name);
  };
  // True only when both optionals hold text and share one copy of it. Two equal but separate
  // strings fail this check.
  const auto same = [](const std::optional<SharedText>& a, const std::optional<SharedText>& b) {
    return a && b && a->shares_with(*b);
  };
  // The text names the class and the method and is its descriptor; each attribute is wrong.
  const auto misplaced =
      verify_classfile_inner(hostile_class(shape("misplaced attributes"), 4000, 100, false));
  // Every finding's class name, method name and method descriptor must share storage with the
  // first finding's.
  ASSERT_GE(misplaced.size(), 300u);
  const Location& first = misplaced.front().location;
  for (const Diagnostic& d : misplaced) {
    EXPECT_TRUE(same(d.location.class_name, first.class_name)) << d.message.view();
    EXPECT_TRUE(same(d.location.method_name, first.method_name)) << d.message.view();
    EXPECT_TRUE(same(d.location.method_descriptor, first.method_descriptor)) << d.message.view();
  }
  // The shape "local variable types" with 100 broken references yields exactly 100 findings. Each
  // shares its message text and its attribute name with the first.
  const auto types =
      verify_classfile_inner(hostile_class(shape("local variable types"), 4000, 100, true));
  ASSERT_EQ(types.size(), 100u);
  for (const Diagnostic& d : types) {
    EXPECT_TRUE(d.message.shares_with(types.front().message));
    EXPECT_TRUE(same(d.location.attribute_name, types.front().location.attribute_name));
  }
}

TEST(VerifyDiagnostics, PoolTextsAndNames) {
  std::vector<std::optional<raw::ConstantPoolEntry>> pool(5);
  // The bytes 0xC0 0x80 are the modified UTF-8 form of NUL, so cp_utf8 returns a one-character
  // string holding '\0'.
  pool[1] = raw::cp::Utf8{SmallBytes({0xC0, 0x80})};
  pool[2] = raw::cp::Utf8{SmallBytes({0x80})};
  pool[3] = raw::cp::Class{1};
  pool[4] = raw::cp::NameAndType{1, 2};
  EXPECT_EQ(cp_utf8(pool, 1), std::string(1, '\0'));
  // cp_utf8 returns nullopt for invalid bytes, for the empty slot 0, for a non-Utf8 entry and for
  // slot 5, which is one past the end of the pool.
  EXPECT_EQ(cp_utf8(pool, 2), std::nullopt);
  EXPECT_EQ(cp_utf8(pool, 0), std::nullopt);
  EXPECT_EQ(cp_utf8(pool, 3), std::nullopt);
  EXPECT_EQ(cp_utf8(pool, 5), std::nullopt);
  // A NameAndType whose descriptor is invalid Utf8 gives nullopt. Once both indexes point at slot
  // 1, it gives the pair of decoded texts.
  EXPECT_EQ(cp_name_and_type(pool, 4), std::nullopt);
  pool[4] = raw::cp::NameAndType{1, 1};
  EXPECT_EQ(cp_name_and_type(pool, 4), (std::pair{std::string(1, '\0'), std::string(1, '\0')}));

  // Internal names may contain '$', non-ASCII letters and the special <init>.
  for (const char* name : {"java/lang/Object", "Object", "<init>", "a/b$c", "é/ü"}) {
    EXPECT_TRUE(is_valid_internal_name(name)) << name;
  }
  // Rejected names: empty, a leading, trailing or doubled slash, dotted names, array descriptors
  // and reference descriptors.
  for (const char* name : {"", "/a", "a/", "a//b", "java.lang.Object", "[I", "La;"}) {
    EXPECT_FALSE(is_valid_internal_name(name)) << name;
  }

  EXPECT_EQ(quoted("a\"b\\c\td\re\nf"), "\"a\\\"b\\\\c\\td\\re\\nf\"");
  EXPECT_EQ(quoted(std::string_view("x\0y'", 4)), "\"x\\0y'\"");
  EXPECT_EQ(quoted("\x01\x7f"), "\"\\u{1}\\u{7f}\"");
  EXPECT_EQ(quoted("e\xCC\x81 \xC2\xAD"), "\"e\\u{301} \\u{ad}\"");  // combining mark, soft hyphen
  EXPECT_EQ(quoted("caf\xC3\xA9"), "\"caf\xC3\xA9\"");

  // signature_reason returns the bare message for an InvalidSignature error and prefixes "invalid
  // descriptor: " for an InvalidDescriptor error.
  EngineError signature{{EngineErrorKind::InvalidSignature, 0, 0, "expected ';'"}, 7};
  EngineError descriptor{{EngineErrorKind::InvalidDescriptor, 0, 0, "bad"}, 7};
  EXPECT_EQ(signature_reason(signature), "expected ';'");
  EXPECT_EQ(signature_reason(descriptor), "invalid descriptor: bad");

  // With fail_fast set, push returns true only for an error, which tells the caller to stop. A
  // warning returns false, and once fail_fast is cleared an error also returns false.
  DiagnosticCollector collector{{}, true};
  EXPECT_FALSE(collector.push(Diagnostic::warning(Cat::Code, "w", {})));
  EXPECT_TRUE(collector.push(Diagnostic::error(Cat::Code, "e", {})));
  collector.fail_fast = false;
  EXPECT_FALSE(collector.push(Diagnostic::error(Cat::Code, "e", {})));
  // text_of gives category names in snake_case and severity names in lowercase.
  EXPECT_EQ(text_of(DiagnosticCategory::ClassStructure), "class_structure");
  EXPECT_EQ(text_of(DiagnosticSeverity::Warning), "warning");
}
