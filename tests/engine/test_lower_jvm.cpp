// Lowered classes under the JVM's own verifier: a class written with longer encodings than it
// needs comes back shorter with its stack map moved along, and still runs, unless it would need
// a frame its stack map does not have; long and double dynamic constants, lookupswitch keys
// given out of order, a stripped class, and an old class whose finally is a subroutine called
// from two places run too.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/classfile/reader.hpp"
#include "engine/classfile/writer.hpp"
#include "engine/lower/lower.hpp"
#include "engine/model/model.hpp"
#include "engine/verify/diagnostics.hpp"
#include "tests/support/assembler.hpp"
#include "tests/support/corpus.hpp"
#include "tests/support/temp_dir.hpp"

using namespace quorvane::engine;
using namespace quorvane::engine::model;
namespace fs = std::filesystem;
namespace insn = raw::insn;
namespace frame = raw::frame;

namespace {

using quorvane::test::TempDir;

void write_file(const fs::path& path, const ByteVector& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

// Runs `main_class` from `classes` under -Xverify:all; its exit status and output.
std::pair<int, std::string> run_java(const fs::path& classes, const std::string& main_class) {
  const fs::path java = *quorvane::test::find_java_home() / "bin" / "java";
  const fs::path out = classes / "out.txt";
  std::string command = "'";
  command.append(java.string()).append("' -Xverify:all -cp '").append(classes.string());
  command.append("' ").append(main_class).append(" >'").append(out.string()).append("' 2>&1");
  const int status = quorvane::test::run_command(command);
  std::ifstream in(out);
  return {status, {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()}};
}

// Writes `bytes` as `name`.class into dir/subdir and runs it; its exit status and output.
std::pair<int, std::string> run_class(const fs::path& dir, const std::string& subdir,
                                      const std::string& name, const ByteVector& bytes) {
  write_file(dir / subdir / (name + ".class"), bytes);
  return run_java(dir / subdir, name);
}

// Writes `lowered` and runs it like run_class; a class the writer refuses gives -1 and its text.
std::pair<int, std::string> run_lowered(const fs::path& dir, const std::string& subdir,
                                        const std::string& name, const raw::ClassFile& lowered) {
  const auto written = classfile::write_class(lowered);
  if (!written) return {-1, written.error().text()};
  return run_class(dir, subdir, name, *written);
}

// Runs `original` (which must print `output`) and lifts it; nothing, with a failure, otherwise.
std::optional<ClassModel> run_and_lift(const fs::path& dir, const std::string& name,
                                       const ByteVector& original, const std::string& output) {
  const auto ran = run_class(dir, "before", name, original);
  EXPECT_EQ(ran, std::make_pair(0, output)) << name;
  auto model = ClassModel::from_bytes(original);
  EXPECT_TRUE(model) << name << ": " << model.error().text();
  if (ran.first != 0 || !model) return std::nullopt;
  return std::move(*model);
}

// The first Code attribute of method `index`; nullptr if it has none.
const raw::CodeAttribute* code_of(const raw::ClassFile& c, std::size_t index) {
  for (const auto& attribute : c.methods.at(index).attributes) {
    if (const auto* code = std::get_if<raw::CodeAttribute>(&attribute)) return code;
  }
  return nullptr;
}

std::uint16_t ok(const Result<std::uint16_t>& slot) {
  EXPECT_TRUE(slot.has_value());
  return slot.value_or(0);
}

// public class Longhand { public static void main(String[]) } summing 0..9 and printing the sum
// and "done", written with every encoding longer than it needs to be: istore 1 for istore_1,
// wide forms for slot 2, goto_w for a short jump back, ldc_w for a low slot.
raw::ClassFile longhand_class() {
  ConstantPoolBuilder pool;
  raw::ClassFile c;
  c.major_version = 52;
  c.access_flags = 0x0021;
  c.this_class = ok(pool.add_class("Longhand"));
  c.super_class = ok(pool.add_class("java/lang/Object"));
  const auto out = ok(pool.add_field_ref("java/lang/System", "out", "Ljava/io/PrintStream;"));
  const auto print_int = ok(pool.add_method_ref("java/io/PrintStream", "println", "(I)V"));
  const auto print_text =
      ok(pool.add_method_ref("java/io/PrintStream", "println", "(Ljava/lang/String;)V"));
  const auto done = ok(pool.add_string("done"));
  const auto code_name = ok(pool.add_utf8("Code"));
  const auto frames_name = ok(pool.add_utf8("StackMapTable"));

  raw::CodeAttribute code{};
  code.attribute_name_index = Utf8Index{code_name};
  code.max_stack = 2;
  code.max_locals = 3;
  code.code = {
      insn::Simple{0x03, 0},                                       // iconst_0
      insn::LocalIndex{0x36, 1, 1},                                // istore 1
      insn::Simple{0x03, 3},                                       // iconst_0
      insn::WideInstruction{4, 0x36, 2, std::nullopt},             // wide istore 2
      insn::WideInstruction{8, 0x15, 2, std::nullopt},             // loop: wide iload 2
      insn::Byte{0x10, 12, 10},                                    // bipush 10
      insn::Branch{0xa2, 14, 21},                                  // if_icmpge exit
      insn::LocalIndex{0x15, 17, 1},                               // iload 1
      insn::LocalIndex{0x15, 19, 2},                               // iload 2
      insn::Simple{0x60, 21},                                      // iadd
      insn::LocalIndex{0x36, 22, 1},                               // istore 1
      insn::WideInstruction{24, 0x84, 2, 1},                       // wide iinc 2 1
      insn::BranchWide{0xc8, 30, -22},                             // goto_w loop
      insn::ConstantPoolIndexWide{0xb2, 35, CpIndex{out}},         // exit: getstatic out
      insn::LocalIndex{0x15, 38, 1},                               // iload 1
      insn::ConstantPoolIndexWide{0xb6, 40, CpIndex{print_int}},   // println(int)
      insn::ConstantPoolIndexWide{0xb2, 43, CpIndex{out}},         // getstatic out
      insn::ConstantPoolIndexWide{0x13, 46, CpIndex{done}},        // ldc_w "done"
      insn::ConstantPoolIndexWide{0xb6, 49, CpIndex{print_text}},  // println(String)
      insn::Simple{0xb1, 52},                                      // return
  };
  code.code_length = 53;
  code.attributes.push_back(raw::StackMapTableAttribute{
      Utf8Index{frames_name},
      0,
      {frame::Append{253, 8, {raw::vtype::Integer{}, raw::vtype::Integer{}}}, frame::Same{26}}});

  raw::MethodInfo main;
  main.access_flags = 0x0009;
  main.name_index = ok(pool.add_utf8("main"));
  main.descriptor_index = ok(pool.add_utf8("([Ljava/lang/String;)V"));
  main.attributes.push_back(raw::AttributeInfo{std::move(code)});
  c.methods.push_back(std::move(main));
  c.constant_pool = std::move(pool).take_slots();
  return c;
}

TEST(LowerJvm, LonghandCodeComesBackShortAndStillVerifies) {
  QV_REQUIRE_JDK();
  const auto original = classfile::write_class(longhand_class());
  ASSERT_TRUE(original) << original.error().text();
  TempDir dir;
  write_file(dir.path() / "before" / "Longhand.class", *original);
  ASSERT_EQ(run_java(dir.path() / "before", "Longhand"),
            std::make_pair(0, std::string("45\ndone\n")));

  const auto model = ClassModel::from_bytes(*original);
  ASSERT_TRUE(model) << model.error().text();
  const auto lowered =
      model->to_classfile_with_options(DebugInfoPolicy::Preserve, FrameComputationMode::Preserve);
  ASSERT_TRUE(lowered) << lowered.error().text();
  EXPECT_EQ(lowered->constant_pool.size(), model->constant_pool.slot_count());
  const auto& code = std::get<raw::CodeAttribute>(lowered->methods.at(0).attributes.at(0));
  // Ten instructions in their short forms: 17 bytes less.
  EXPECT_EQ(code.code_length, 53u - 17u);
  const auto& frames = std::get<raw::StackMapTableAttribute>(code.attributes.at(0)).entries;
  EXPECT_EQ(frames, (std::vector<raw::StackMapFrameInfo>{
                        frame::Append{253, 4, {raw::vtype::Integer{}, raw::vtype::Integer{}}},
                        frame::Same{15}}));

  const auto written = classfile::write_class(*lowered);
  ASSERT_TRUE(written) << written.error().text();
  write_file(dir.path() / "after" / "Longhand.class", *written);
  EXPECT_EQ(run_java(dir.path() / "after", "Longhand"),
            std::make_pair(0, std::string("45\ndone\n")));

  // Frames left at the old offsets are what the JVM refuses.
  ClassModel unmoved = *model;
  CodeModel& unmoved_code = *unmoved.methods.at(0).code;
  OriginalCodeShape unmoved_shape = *unmoved_code.original_shape;
  unmoved_shape.offsets.clear();
  unmoved_code.original_shape = std::move(unmoved_shape);
  const auto stale =
      unmoved.to_classfile_with_options(DebugInfoPolicy::Preserve, FrameComputationMode::Preserve);
  ASSERT_TRUE(stale);
  write_file(dir.path() / "stale" / "Longhand.class", *classfile::write_class(*stale));
  const auto [status, output] = run_java(dir.path() / "stale", "Longhand");
  EXPECT_NE(status, 0);
  EXPECT_NE(output.find("VerifyError"), std::string::npos) << output;
}

// public class Dynamic { main prints the dynamic constant MAX_VALUE of type `descriptor`,
// loaded through ldc2_w } (ConstantBootstraps.getStaticFinal reads Long's or Double's field).
ByteVector dynamic_constant_class(const std::string& descriptor) {
  quorvane::test::Assembler a("Dynamic", 55);
  const auto bootstrap = a.entry(raw::cp::MethodHandle{
      6, a.method_ref("java/lang/invoke/ConstantBootstraps", "getStaticFinal",
                      "(Ljava/lang/invoke/MethodHandles$Lookup;Ljava/lang/String;"
                      "Ljava/lang/Class;)Ljava/lang/Object;")});
  const auto constant = a.entry(raw::cp::Dynamic{0, a.name_and_type("MAX_VALUE", descriptor)});
  const auto out = a.field_ref("java/lang/System", "out", "Ljava/io/PrintStream;");
  const auto println = a.method_ref("java/io/PrintStream", "println", "(" + descriptor + ")V");
  a.method(0x0009, "main", "([Ljava/lang/String;)V")
      .code()
      .pool_op(0xb2, out)
      .pool_op(0x14, constant)
      .pool_op(0xb6, println)
      .op(0xb1)
      .end(3, 1);
  const auto attribute_name = a.utf8("BootstrapMethods");
  raw::ClassFile c = a.build();
  c.attributes.push_back(
      raw::BootstrapMethodsAttribute{Utf8Index{attribute_name}, 0, {{CpIndex{bootstrap}, {}}}});
  return *classfile::write_class(c);
}

// A dynamic constant of type long or double loads through ldc2_w, in both frame modes; the JVM
// refuses it through ldc_w.
TEST(LowerJvm, WideDynamicConstantsLoadThroughLdc2W) {
  QV_REQUIRE_JDK();
  TempDir dir;
  for (const auto& [descriptor, printed] :
       {std::pair{"J", "9223372036854775807\n"}, std::pair{"D", "1.7976931348623157E308\n"}}) {
    const auto model =
        run_and_lift(dir.path(), "Dynamic", dynamic_constant_class(descriptor), printed);
    ASSERT_TRUE(model);
    for (const auto mode : {FrameComputationMode::Preserve, FrameComputationMode::Recompute}) {
      const std::string name = std::string(descriptor) + " " + std::string(text_of(mode));
      const auto lowered = model->to_classfile_with_options(DebugInfoPolicy::Preserve, mode);
      ASSERT_TRUE(lowered) << name << ": " << lowered.error().text();
      const raw::CodeAttribute* code = code_of(*lowered, 0);
      ASSERT_NE(code, nullptr);
      EXPECT_EQ(code->code.at(1).opcode(), 0x14) << name;
      EXPECT_EQ(code->max_stack, 3) << name;
      EXPECT_EQ(run_lowered(dir.path(), std::string(text_of(mode)), "Dynamic", *lowered),
                std::make_pair(0, std::string(printed)))
          << name;
    }
  }
}

// public class Padded { main: ifeq from 3 jumps 32767 bytes over a tableswitch, to code that
// prints "done" }, whose ldc_w of a low slot lowering writes a byte shorter. The ifeq moves
// back by one, the switch's padding grows by one, and the ifeq needs its long form: ifne over a
// goto_w, whose fall-through is a branch target no carried frame describes.
ByteVector padded_class() {
  quorvane::test::Assembler a("Padded");
  const auto zero = a.integer(0);
  const auto out = a.field_ref("java/lang/System", "out", "Ljava/io/PrintStream;");
  const auto println = a.method_ref("java/io/PrintStream", "println", "(Ljava/lang/String;)V");
  const auto done = a.string("done");
  const auto frames_name = a.utf8("StackMapTable");
  auto& c = a.method(0x0009, "main", "([Ljava/lang/String;)V").code();
  const auto exit = c.new_label();
  const auto next = c.new_label();
  c.pool_op(0x13, zero).branch(0x99, exit).op(0x03).tableswitch(0, next, {next});
  c.bind(next);
  while (c.here() < 3 + 32767) c.op(0x00);
  c.bind(exit);
  c.pool_op(0xb2, out).ldc(static_cast<std::uint8_t>(done)).pool_op(0xb6, println).op(0xb1);
  c.end(2, 1);
  c.attribute(raw::StackMapTableAttribute{
      Utf8Index{frames_name}, 0, {frame::Same{24}, frame::SameExtended{251, 32770 - 24 - 1}}});
  return a.bytes();
}

// Carried frames can move but not multiply: a body that now needs a conditional in its long
// form is refused in frame mode "preserve", and recomputing its frames makes a class that runs.
TEST(LowerJvm, CarriedFramesRefuseALongConditional) {
  QV_REQUIRE_JDK();
  TempDir dir;
  const auto model = run_and_lift(dir.path(), "Padded", padded_class(), "done\n");
  ASSERT_TRUE(model);
  const auto preserved =
      model->to_classfile_with_options(DebugInfoPolicy::Preserve, FrameComputationMode::Preserve);
  ASSERT_FALSE(preserved);
  EXPECT_EQ(preserved.error().text(),
            "invalid symbolic model: code-shape edit would stale StackMapTable; Phase 4 "
            "recomputation is required at byte offset 0");

  const auto recomputed =
      model->to_classfile_with_options(DebugInfoPolicy::Preserve, FrameComputationMode::Recompute);
  ASSERT_TRUE(recomputed) << recomputed.error().text();
  const raw::CodeAttribute* code = code_of(*recomputed, 0);
  ASSERT_NE(code, nullptr);
  EXPECT_EQ(code->code.at(1), (raw::Instruction{insn::Branch{0x9a, 2, 8}}));
  EXPECT_EQ(code->code.at(2).opcode(), 0xc8);
  EXPECT_EQ(run_lowered(dir.path(), "after", "Padded", *recomputed),
            std::make_pair(0, std::string("done\n")));
}

// public class Keys { main prints "zero", "one", "five" or "other" by a lookupswitch on the
// number of its arguments }.
ByteVector keys_class() {
  quorvane::test::Assembler a("Keys");
  const auto out = a.field_ref("java/lang/System", "out", "Ljava/io/PrintStream;");
  const auto println = a.method_ref("java/io/PrintStream", "println", "(Ljava/lang/String;)V");
  const auto frames_name = a.utf8("StackMapTable");
  auto& c = a.method(0x0009, "main", "([Ljava/lang/String;)V").code();
  const auto zero = c.new_label(), one = c.new_label(), five = c.new_label(), other = c.new_label();
  c.local(0x19, 0).op(0xbe).lookupswitch(other, {{0, zero}, {1, one}, {5, five}});
  std::vector<raw::StackMapFrameInfo> frames;
  std::int64_t previous = -1;
  for (const auto& [label, text] : {std::pair{zero, "zero"}, std::pair{one, "one"},
                                    std::pair{five, "five"}, std::pair{other, "other"}}) {
    const std::uint32_t at = c.here();
    frames.push_back(frame::Same{static_cast<std::uint8_t>(at - previous - 1)});
    previous = at;
    const auto string = a.string(text);
    c.bind(label).pool_op(0xb2, out).ldc(static_cast<std::uint8_t>(string));
    c.pool_op(0xb6, println).op(0xb1);
  }
  c.end(2, 1);
  c.attribute(raw::StackMapTableAttribute{Utf8Index{frames_name}, 0, std::move(frames)});
  return a.bytes();
}

// lookupswitch pairs given in descending order are written ascending, as the JVM requires.
TEST(LowerJvm, LookupSwitchPairsOutOfOrderAreSorted) {
  QV_REQUIRE_JDK();
  TempDir dir;
  auto model = run_and_lift(dir.path(), "Keys", keys_class(), "zero\n");
  ASSERT_TRUE(model);
  auto& items = model->methods.at(0).code->instructions;
  const auto it = std::ranges::find_if(
      items, [](const CodeItem& i) { return std::holds_alternative<item::LookupSwitch>(i); });
  ASSERT_NE(it, items.end());
  CodeItem reversed = *it;
  std::ranges::reverse(std::get<item::LookupSwitch>(reversed).pairs);
  items.set(it.index(), reversed);

  const auto lowered =
      model->to_classfile_with_options(DebugInfoPolicy::Preserve, FrameComputationMode::Recompute);
  ASSERT_TRUE(lowered) << lowered.error().text();
  const raw::CodeAttribute* code = code_of(*lowered, 0);
  ASSERT_NE(code, nullptr);
  const auto& lookup = std::get<raw::Box<insn::LookupSwitchInsn>>(code->code.at(2));
  std::vector<std::int32_t> keys;
  for (const auto& pair : lookup->pairs) keys.push_back(pair.match_value);
  EXPECT_EQ(keys, (std::vector<std::int32_t>{0, 1, 5}));
  EXPECT_EQ(run_lowered(dir.path(), "after", "Keys", *lowered),
            std::make_pair(0, std::string("zero\n")));
}

// javac writes a literal such as "\uD800" as a Utf8 holding a surrogate that pairs with nothing.
// The model keeps each such text and lowers it to the same bytes: the class comes back as the
// raw round trip writes it, or with only a StackMapTable added when frames are recomputed, and
// prints every UTF-16 unit as before.
TEST(LowerJvm, LoneSurrogateConstantsComeBackByteForByte) {
  QV_REQUIRE_JDK();
  const auto fixture = quorvane::test::fixture_class("text/fixtures/Surrogates");
  ASSERT_TRUE(fixture);
  const auto tree = classfile::read_class(fixture->bytes);
  ASSERT_TRUE(tree);
  const auto raw_round_trip = classfile::write_class(*tree);
  ASSERT_TRUE(raw_round_trip);
  const auto model = ClassModel::from_bytes(fixture->bytes);
  ASSERT_TRUE(model) << model.error().text();

  const std::string high = "\xED\xA0\x80", low = "\xED\xB0\x80";
  std::vector<std::string> strings;
  for (const CodeItem& item : model->methods.at(1).code->instructions) {
    const auto* ldc = std::get_if<item::Ldc>(&item);
    if (ldc != nullptr) strings.push_back(std::get<ldc::String>(ldc->value).value);
  }
  EXPECT_EQ(strings,
            (std::vector<std::string>{high, "a" + low + "b", "\U0010FFFF", "end\xED\xA0\xBD",
                                      low + high, high + "\U00010000"}));

  const std::string units =
      "[55296]\n[97, 56320, 98]\n[56319, 57343]\n[101, 110, 100, 55357]\n[56320, 55296]\n"
      "[55296, 55296, 56320]\n";
  TempDir dir;
  for (const FrameComputationMode mode :
       {FrameComputationMode::Preserve, FrameComputationMode::Recompute}) {
    SCOPED_TRACE(static_cast<int>(mode));
    const auto lowered = model->to_classfile_with_options(DebugInfoPolicy::Preserve, mode);
    ASSERT_TRUE(lowered) << lowered.error().text();
    const auto written = classfile::write_class(*lowered);
    ASSERT_TRUE(written) << written.error().text();
    if (mode == FrameComputationMode::Preserve) {
      EXPECT_EQ(*written, *raw_round_trip);
    } else {
      // Every recomputed body gets a StackMapTable: its name is the one entry added.
      const auto& pool = lowered->constant_pool;
      ASSERT_EQ(pool.size(), tree->constant_pool.size() + 1);
      EXPECT_TRUE(std::equal(tree->constant_pool.begin(), tree->constant_pool.end(), pool.begin()));
    }
    const fs::path classes = dir.path() / std::to_string(static_cast<int>(mode));
    write_file(classes / "fixtures" / "Surrogates.class", *written);
    EXPECT_EQ(run_java(classes, "fixtures.Surrogates"), std::make_pair(0, units));
  }
}

// public class Finally, version 49: static int f(int x) { String s; if (x != 0) { s = "one";
// try {} finally {} return s.length(); } try {} finally {} return 0; } as compilers of that time
// wrote it: both paths call one subroutine by jsr, and only the first has set local 1, which it
// reads after the ret. `reads_unset` makes the other path read local 1 too, which is wrong.
// main prints f(1) and f(0). The stated limits are larger than the code needs.
ByteVector finally_class(bool reads_unset) {
  quorvane::test::Assembler a("Finally", 49);
  const auto one = a.string("one");
  const auto length = a.method_ref("java/lang/String", "length", "()I");
  const auto out = a.field_ref("java/lang/System", "out", "Ljava/io/PrintStream;");
  const auto println = a.method_ref("java/io/PrintStream", "println", "(I)V");
  const auto f = a.method_ref("Finally", "f", "(I)I");
  auto& c = a.method(0x0009, "f", "(I)I").code();
  const auto other = c.new_label(), sub = c.new_label();
  c.local(0x15, 0).branch(0x99, other);
  c.ldc(static_cast<std::uint8_t>(one)).local(0x3a, 1).branch(0xa8, sub);
  c.local(0x19, 1).pool_op(0xb6, length).op(0xac);
  c.bind(other).branch(0xa8, sub);
  if (reads_unset) c.local(0x19, 1).op(0x57);
  c.op(0x03).op(0xac);
  c.bind(sub).local(0x3a, 2).local(0xa9, 2);
  c.end(4, 6);
  auto& m = a.method(0x0009, "main", "([Ljava/lang/String;)V").code();
  for (const std::uint8_t x : {0x04, 0x03}) {
    m.pool_op(0xb2, out).op(x).pool_op(0xb8, f).pool_op(0xb6, println);
  }
  m.op(0xb1).end(3, 1);
  return a.bytes();
}

// The JVM's verifier runs the subroutine class and refuses the one that reads an unset local;
// lowering with recomputed frames and model verification agree with it, and the lowered class
// runs with the limits its code needs and no StackMapTable.
TEST(LowerJvm, OldFinallySubroutineCalledFromTwoPlaces) {
  QV_REQUIRE_JDK();
  TempDir dir;
  const std::string unset = "invalid local slot 1: slot is not initialized";
  for (const bool reads_unset : {false, true}) {
    SCOPED_TRACE(reads_unset);
    const ByteVector original = finally_class(reads_unset);
    const auto ran = run_class(dir.path(), reads_unset ? "bad" : "good", "Finally", original);
    const auto model = ClassModel::from_bytes(original);
    ASSERT_TRUE(model) << model.error().text();
    std::string found;
    for (const auto& d : verify::verify_classmodel_inner(*model, nullptr, false)) {
      found.append(std::string_view(d.message)).append("\n");
    }
    const auto lowered = model->to_classfile_with_options(DebugInfoPolicy::Preserve,
                                                          FrameComputationMode::Recompute);
    if (reads_unset) {
      EXPECT_NE(ran.first, 0);
      EXPECT_NE(ran.second.find("VerifyError"), std::string::npos) << ran.second;
      EXPECT_NE(found.find(unset), std::string::npos) << found;
      ASSERT_FALSE(lowered);
      EXPECT_NE(lowered.error().text().find(unset), std::string::npos) << lowered.error().text();
      continue;
    }
    EXPECT_EQ(ran, std::make_pair(0, std::string("3\n0\n")));
    EXPECT_EQ(found, "");
    ASSERT_TRUE(lowered) << lowered.error().text();
    const raw::CodeAttribute* code = code_of(*lowered, 0);
    ASSERT_NE(code, nullptr);
    EXPECT_EQ(code->max_stack, 1);
    EXPECT_EQ(code->max_locals, 3);
    for (const auto& nested : code->attributes) EXPECT_NE(nested.name(), "StackMapTable");
    EXPECT_EQ(run_lowered(dir.path(), "after", "Finally", *lowered),
              std::make_pair(0, std::string("3\n0\n")));
  }
}

TEST(LowerJvm, StrippedFixtureStillRuns) {
  QV_REQUIRE_JDK();
  const auto hello = quorvane::test::fixture_class("basic/fixtures/Hello");
  ASSERT_TRUE(hello);
  const auto model = ClassModel::from_bytes(hello->bytes);
  ASSERT_TRUE(model) << model.error().text();
  const auto stripped =
      model->to_classfile_with_options(DebugInfoPolicy::Strip, FrameComputationMode::Preserve);
  ASSERT_TRUE(stripped) << stripped.error().text();
  for (const auto& attribute : stripped->attributes) EXPECT_NE(attribute.name(), "SourceFile");
  std::size_t debug_tables = 0;
  for (const auto& method : stripped->methods) {
    for (const auto& attribute : method.attributes) {
      const auto* code = std::get_if<raw::CodeAttribute>(&attribute);
      if (code == nullptr) continue;
      for (const auto& nested : code->attributes) {
        const std::string_view name = nested.name();
        debug_tables += name == "LineNumberTable" || name == "LocalVariableTable" ||
                        name == "LocalVariableTypeTable";
      }
    }
  }
  EXPECT_EQ(debug_tables, 0u);
  const auto written = classfile::write_class(*stripped);
  ASSERT_TRUE(written) << written.error().text();
  EXPECT_LT(written->size(), hello->bytes.size());
  TempDir dir;
  write_file(dir.path() / "fixtures" / "Hello.class", *written);
  EXPECT_EQ(run_java(dir.path(), "fixtures.Hello"),
            std::make_pair(0, std::string("hello, world\n")));
}

}  // namespace
