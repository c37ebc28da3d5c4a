// Frame recomputation on real code: every javac fixture, lowered in frame mode "recompute"
// (also after edits that need it), verifies and runs under the JVM with its original output;
// every method of java.base recomputes, and its limits and frames are compared with javac's.
// g++ 12 at -O3 misreads literal-plus-string concatenations as overlapping copies.
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wrestrict"
#endif
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/analysis/frames.hpp"
#include "engine/analysis/hierarchy.hpp"
#include "engine/classfile/reader.hpp"
#include "engine/classfile/writer.hpp"
#include "engine/lower/lower.hpp"
#include "engine/model/model.hpp"
#include "engine/verify/diagnostics.hpp"
#include "tests/support/corpus.hpp"
#include "tests/support/costly_methods.hpp"
#include "tests/support/resolvers.hpp"
#include "tests/support/temp_dir.hpp"

using namespace quorvane::engine;
using namespace quorvane::engine::model;
using namespace quorvane::engine::analysis;
using namespace quorvane::engine::verify;
namespace fs = std::filesystem;
using quorvane::test::ClassFileBytes;

namespace {

// Creates the parent directories first, because fixture names are internal names such as
// "fixtures/Loops" whose package part becomes a subdirectory, as a classpath expects.
void write_file(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

// Runs the JDK's java with -Xverify:all so every loaded class is verified, sends stdout and stderr
// to one temporary file, and returns the status from run_command together with that combined
// output.
std::pair<int, std::string> run_java(const std::string& classpath, const std::string& args) {
  const fs::path java = *quorvane::test::find_java_home() / "bin" / "java";
  char out_name[] = "/tmp/quorvane-frames-out-XXXXXX";
  const int fd = ::mkstemp(out_name);
  // Only the file name is needed: the shell redirection below reopens and truncates the file, so
  // the descriptor is closed at once.
  if (fd >= 0) ::close(fd);
  // Paths are wrapped in single quotes, but `args` is not, so the shell splits a space-separated
  // list of class names into separate program arguments.
  const std::string command = "'" + java.string() + "' -Xverify:all -cp '" + classpath + "' " +
                              args + " >'" + out_name + "' 2>&1";
  const int status = quorvane::test::run_command(command);
  std::ifstream in(out_name);
  std::string output{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  fs::remove(out_name);
  return {status, output};
}

// One javac run's classes: "code/7/fixtures/Loops.class" is class fixtures/Loops of group
// "code/7"; a unit without releases is a group of its own ("basic").
struct FixtureGroup {
  // Entries keep the order of fixture_classes(), and lower_group relies on index i here matching
  // the i-th parsed model.
  std::vector<std::pair<std::string, const ClassFileBytes*>> classes;  // internal name, bytes
};

// Groups fixture classes by path. For "code/7/fixtures/Loops.class" the first component "code" is
// followed by the all-digit "7", so the group is "code/7" and the name is "fixtures/Loops". For
// "basic/Hello.class" the second component is not digits, so the group is "basic" and the name is
// "Hello".
std::map<std::string, FixtureGroup> fixture_groups() {
  std::map<std::string, FixtureGroup> groups;
  for (const ClassFileBytes& c : quorvane::test::fixture_classes()) {
    const fs::path path(c.name);
    auto it = path.begin();
    std::string group = it->string();
    ++it;
    const std::string second = it->string();
    // The empty check matters: find_first_not_of on an empty string also returns npos, which would
    // count an empty component as a release.
    if (!second.empty() && second.find_first_not_of("0123456789") == std::string::npos) {
      group += "/" + second;
      ++it;
    }
    fs::path rest;
    for (; it != path.end(); ++it) rest /= *it;
    // With no argument, replace_extension removes ".class", leaving the internal name.
    std::string name = rest.replace_extension().string();
    // Module descriptors are left out, so neither the class count nor the LoadAll arguments
    // include them.
    if (name.ends_with("module-info")) continue;
    groups[group].classes.emplace_back(std::move(name), &c);
  }
  return groups;
}

using Edit = void (*)(ClassModel&);

// Lowers every class of the group in frame mode "recompute" after `edit` into `dir`.
void lower_group(const FixtureGroup& group, const fs::path& dir, Edit edit) {
  // An ASSERT here returns only from lower_group; callers must check HasFatalFailure themselves.
  const auto& java_base = quorvane::test::java_base_resolver();
  ASSERT_TRUE(java_base) << java_base.error();
  quorvane::test::OwnClasses own;
  std::vector<ClassModel> models;
  // All classes are parsed and registered before any is lowered, so recomputation can resolve
  // every type of the group, whatever order the classes come in.
  for (const auto& [name, bytes] : group.classes) {
    auto model = ClassModel::from_bytes(bytes->bytes);
    ASSERT_TRUE(model) << name << ": " << model.error().text();
    // The resolved view is built from the unedited model; the edits below change only code, not
    // the hierarchy.
    own.emplace(model->name, ResolvedClass::from_model(*model));
    models.push_back(std::move(*model));
  }
  const quorvane::test::LayeredResolver resolver(*java_base, std::move(own));
  for (std::size_t i = 0; i < models.size(); ++i) {
    const std::string& name = group.classes[i].first;
    // A null edit lowers the class unchanged.
    if (edit) edit(models[i]);
    const auto lowered = models[i].to_classfile_with_options(
        DebugInfoPolicy::Preserve, FrameComputationMode::Recompute, &resolver);
    ASSERT_TRUE(lowered) << name << ": " << lowered.error().text();
    const auto written = classfile::write_class(*lowered);
    ASSERT_TRUE(written) << name << ": " << written.error().text();
    write_file(dir / (name + ".class"), *written);
  }
}

// Loads and initialises (so links and verifies) every named class.
constexpr const char* kLoadAll = R"(
public class LoadAll {
  public static void main(String[] args) throws Exception {
    int loaded = 0;
    for (String name : args) {
      try {
        Class.forName(name, true, LoadAll.class.getClassLoader());
        loaded++;
      } catch (VerifyError | ClassFormatError e) {
        System.out.println(name + ": " + e);
      } catch (Throwable e) {
        loaded++;  // initialisers of the fixtures may throw; the class verified
      }
    }
    System.out.println("loaded " + loaded);
  }
}
)";

// Runs the main of every named class, in order, in one JVM.
constexpr const char* kRunMains = R"(
public class RunMains {
  public static void main(String[] args) throws Exception {
    for (String name : args) {
      Class.forName(name).getMethod("main", String[].class).invoke(null, (Object) new String[0]);
    }
  }
}
)";

// Compiles LoadAll and RunMains once per process (a function-local static). The directory name
// carries the pid, so parallel test processes do not share it. The javac status is not checked
// here.
const fs::path& load_all_dir() {
  static const fs::path dir = [] {
    const fs::path d = fs::temp_directory_path() / ("quorvane-loadall-" + std::to_string(getpid()));
    fs::create_directories(d);
    std::ofstream(d / "LoadAll.java") << kLoadAll;
    std::ofstream(d / "RunMains.java") << kRunMains;
    const fs::path javac = *quorvane::test::find_java_home() / "bin" / "javac";
    quorvane::test::run_command("'" + javac.string() + "' -d '" + d.string() + "' '" +
                                (d / "LoadAll.java").string() + "' '" +
                                (d / "RunMains.java").string() + "'");
    return d;
  }();
  return dir;
}

// Looks for `public static void main(String[])`; flag 8 is ACC_STATIC. Bytes that do not parse
// count as having no main.
bool has_main(const ClassFileBytes& bytes) {
  const auto model = ClassModel::from_bytes(bytes.bytes);
  if (!model) return false;
  for (const auto& m : model->methods) {
    if (m.name == "main" && m.descriptor == "([Ljava/lang/String;)V" && (m.access_flags & 8)) {
      return true;
    }
  }
  return false;
}

// "fixtures/Loops" becomes "fixtures.Loops", the form Class.forName and the java launcher take.
std::string binary_name(const std::string& internal) {
  std::string out = internal;
  for (char& c : out) c = c == '/' ? '.' : c;
  return out;
}

// Every group lowered after `edit`: all classes load under -Xverify:all, and every main prints
// what the original prints.
void check_fixtures_run(Edit edit) {
  // For each group: lower it into its own directory, load every class through LoadAll, then run
  // each main both from javac's bytes and from the lowered bytes.
  const auto groups = fixture_groups();
  ASSERT_FALSE(groups.empty());
  quorvane::test::TempDir tmp;
  std::size_t mains = 0;
  for (const auto& [group_name, group] : groups) {
    SCOPED_TRACE(group_name);
    const fs::path dir = tmp.path() / group_name;
    lower_group(group, dir, edit);
    // Stops before running java on a directory that a failed ASSERT in lower_group may have left
    // half written.
    if (testing::Test::HasFatalFailure()) return;
    std::string names;
    for (const auto& [name, bytes] : group.classes) names += " " + binary_name(name);
    const auto [status, output] =
        run_java(dir.string() + ":" + load_all_dir().string(), "LoadAll" + names);
    EXPECT_EQ(status, 0) << output;
    // An exact match fails on any VerifyError or ClassFormatError line LoadAll prints, and on any
    // count short of the whole group.
    EXPECT_EQ(output, "loaded " + std::to_string(group.classes.size()) + "\n");
    for (const auto& [name, bytes] : group.classes) {
      if (!has_main(*bytes)) continue;
      // The original group is written beside the lowered one, so the expected output comes from
      // javac's own class files; repeating this for each main overwrites identical bytes.
      const fs::path original = tmp.path() / "original" / group_name;
      write_file(original / (name + ".class"), bytes->bytes);
      for (const auto& [other, other_bytes] : group.classes) {
        write_file(original / (other + ".class"), other_bytes->bytes);
      }
      const auto expected = run_java(original.string(), binary_name(name));
      ASSERT_EQ(expected.first, 0) << expected.second;
      // Status and output are compared as a pair, and the lowered classes run with only their own
      // directory on the classpath.
      EXPECT_EQ(run_java(dir.string(), binary_name(name)), expected) << name;
      ++mains;
    }
  }
  EXPECT_GE(mains, 5u);  // Hello, and the frames program once per release
}

TEST(FramesJvm, FixturesLowerWithRecomputedFramesAndRun) {
  QV_REQUIRE_JDK();
  check_fixtures_run(nullptr);
}

// A static call at every method entry moves every offset and every frame.
void call_at_entry(ClassModel& model) {
  // Skips methods without code. invokestatic (0xb8) of a ()V method leaves stack and locals
  // unchanged, and it does not touch `this`, so it is legal even ahead of a constructor's super
  // call; only offsets and frames shift.
  for (auto& method : model.methods) {
    if (!method.code) continue;
    auto& items = method.code->instructions;
    items.insert(items.begin(),
                 CodeItem{item::Method{"java/lang/Thread", "onSpinWait", "()V", 0xb8, false}});
  }
}

TEST(FramesJvm, EntryCallsInsertedEverywhereStillRun) {
  QV_REQUIRE_JDK();
  check_fixtures_run(call_at_entry);
}

// 40,000 bytes of nops after the first branch of every method of the frames program push its
// targets out of 16-bit reach: branches widen, frames move with them.
void pad_after_first_branch(ClassModel& model) {
  // Only FramesMain is padded; the other classes of each group are lowered unchanged.
  if (model.name != "fixtures/FramesMain") return;
  for (auto& method : model.methods) {
    if (!method.code) continue;
    auto& items = method.code->instructions;
    // Each method is padded after its first Branch item only; methods with no branch are left as
    // they are.
    const auto first = std::ranges::find_if(
        items, [](const CodeItem& i) { return std::holds_alternative<item::Branch>(i); });
    if (first == items.end()) continue;
    // 0x00 is nop. Forward targets past the padding end up more than 32767 bytes away. The padded
    // methods must still fit within the class-file limit of 65535 code bytes.
    items.insert(first + 1, 40000, CodeItem{raw::Instruction{raw::insn::Simple{0x00, 0}}});
  }
}

TEST(FramesJvm, WidenedBranchesStillRun) {
  QV_REQUIRE_JDK();
  check_fixtures_run(pad_after_first_branch);
}

// An early return leaves the rest of a method, handler ranges included, unreachable: it must
// still verify, so it becomes nops ending in athrow outside every handler range.
void return_early_from_handlers(ClassModel& model) {
  // Puts ldc "early" followed by areturn (0xb0) at the start of `handlers`, so the method returns
  // that string at once. The test below expects "early" in place of two lines of the original
  // output.
  if (model.name != "fixtures/FramesMain") return;
  for (auto& method : model.methods) {
    if (method.name != "handlers" || !method.code) continue;
    auto& items = method.code->instructions;
    items.insert(items.begin(), {CodeItem{item::Ldc{ldc::String{"early"}}},
                                 CodeItem{raw::Instruction{raw::insn::Simple{0xb0, 0}}}});
  }
}

TEST(FramesJvm, DeadCodeAfterAnEarlyReturnVerifies) {
  QV_REQUIRE_JDK();
  const auto groups = fixture_groups();
  // Only the release 7 and 17 builds of the frames program are checked.
  for (const std::string release : {"frames/7", "frames/17"}) {
    SCOPED_TRACE(release);
    ASSERT_TRUE(groups.contains(release));
    const FixtureGroup& group = groups.at(release);
    quorvane::test::TempDir tmp;
    lower_group(group, tmp.path() / "edited", return_early_from_handlers);
    for (const auto& [name, bytes] : group.classes) {
      write_file(tmp.path() / "original" / (name + ".class"), bytes->bytes);
    }
    auto [status, expected] = run_java((tmp.path() / "original").string(), "fixtures.FramesMain");
    ASSERT_EQ(status, 0) << expected;
    // Each line is replaced at its first occurrence; the ASSERT fails if the fixture no longer
    // prints it.
    for (const std::string line : {"state zero done", "len 2 index done"}) {
      const auto at = expected.find(line);
      ASSERT_NE(at, std::string::npos);
      expected.replace(at, line.size(), "early");
    }
    EXPECT_EQ(run_java((tmp.path() / "edited").string(), "fixtures.FramesMain"),
              std::make_pair(0, expected));
  }
}

// Methods javac writes whose frames are costly to compute: hundreds of locals under thousands
// of ifs, tries around tens of thousands of statements. Model verification finds nothing in
// them, and lowered with recomputed frames they verify and print what they print as compiled.
TEST(FramesJvm, CostlyMethodsVerifyLowerAndRun) {
  // Each source must compile to one class, which the size check enforces.
  QV_REQUIRE_JDK();
  const auto sources = quorvane::test::costly_method_sources();
  const auto classes = quorvane::test::compile_java(sources);
  ASSERT_EQ(classes.size(), sources.size());
  const auto& java_base = quorvane::test::java_base_resolver();
  ASSERT_TRUE(java_base) << java_base.error();
  // Only java.base is visible to this resolver, unlike lower_group, which adds each group's own
  // classes.
  const auto& resolver = *java_base;
  quorvane::test::TempDir tmp;
  std::string names;
  for (const ClassFileBytes& c : classes) {
    SCOPED_TRACE(c.name);
    const auto model = ClassModel::from_bytes(c.bytes);
    ASSERT_TRUE(model) << model.error().text();
    std::vector<std::string> findings;
    // Findings are collected as strings so that a failure prints every message; any finding fails
    // the test.
    for (const auto& d : verify_classmodel_inner(*model, &resolver, false)) {
      findings.emplace_back(d.message.view());
    }
    EXPECT_EQ(findings, std::vector<std::string>{});
    const auto lowered = model->to_classfile_with_options(
        DebugInfoPolicy::Preserve, FrameComputationMode::Recompute, &resolver);
    ASSERT_TRUE(lowered) << lowered.error().text();
    const auto written = classfile::write_class(*lowered);
    ASSERT_TRUE(written) << written.error().text();
    write_file(tmp.path() / "lowered" / c.name, *written);
    write_file(tmp.path() / "original" / c.name, c.bytes);
    // RunMains runs every main in one JVM, in this order, for both the original and the lowered
    // classes.
    names += " " + binary_name(model->name);
  }
  const auto run = [&](const char* dir) {
    return run_java((tmp.path() / dir).string() + ":" + load_all_dir().string(),
                    "RunMains" + names);
  };
  const auto expected = run("original");
  ASSERT_EQ(expected.first, 0) << expected.second;
  EXPECT_EQ(run("lowered"), expected);
}

// ---------------------------------------------------------------------------------------------
// java.base: recomputation against javac.

std::string class_text(const ConstantPoolBuilder& pool, ClassIndex index) {
  // An index that does not resolve prints as "?", so the comparison goes on instead of stopping.
  auto name = pool.resolve_class_name(index.get());
  return name ? *name : std::string("?");
}

// Object and Uninitialized are handled first. The other alternatives index kNames by their variant
// position, so the table must follow the alternatives' order. "U" plus the offset of the `new`
// compares equal only while offsets are unchanged, as they are for unedited java.base code.
std::string type_text(const raw::VerificationTypeInfo& v, const ConstantPoolBuilder& pool) {
  static const char* const kNames[] = {"T", "I", "F", "D", "J", "N", "UT"};
  if (const auto* o = std::get_if<raw::vtype::Object>(&v))
    return "L" + class_text(pool, o->cpool_index);
  if (const auto* u = std::get_if<raw::vtype::Uninitialized>(&v)) {
    return "U" + std::to_string(u->offset);
  }
  return kNames[v.index()];
}

// One frame in expanded form: its bytecode offset, and one text per value for locals and stack,
// such as "I", "Ljava/lang/String" or "U12".
struct Frame {
  std::uint32_t offset = 0;
  std::vector<std::string> locals, stack;
};

std::vector<std::string> texts(const std::vector<raw::VerificationTypeInfo>& types,
                               const ConstantPoolBuilder& pool) {
  std::vector<std::string> out;
  for (const auto& t : types) out.push_back(type_text(t, pool));
  return out;
}

// javac's compressed frames expanded to full ones, starting from the method's entry locals.
std::vector<Frame> expand(const raw::StackMapTableAttribute& table, std::vector<std::string> locals,
                          const ConstantPoolBuilder& pool) {
  namespace f = raw::frame;
  std::vector<Frame> out;
  std::int64_t previous = -1;
  for (const auto& entry : table.entries) {
    // The first entry's offset is its delta, since previous starts at -1; each later one is
    // previous + delta + 1. Deltas 5 and 3 give offsets 5 and 9.
    const std::uint32_t offset = static_cast<std::uint32_t>(previous + entry.offset_delta() + 1);
    previous = offset;
    std::vector<std::string> stack;
    // Same and SameExtended entries match no branch below: they keep the locals with an empty
    // stack.
    if (const auto* one = std::get_if<f::SameLocals1StackItem>(&entry)) {
      stack = {type_text(one->stack, pool)};
    } else if (const auto* one_ext = std::get_if<f::SameLocals1StackItemExtended>(&entry)) {
      stack = {type_text(one_ext->stack, pool)};
    } else if (const auto* chop = std::get_if<f::Chop>(&entry)) {
      // Chop frame types 248 to 250 drop 251 - type locals, so 249 drops two; the min keeps a
      // malformed chop from removing more locals than exist.
      locals.resize(locals.size() - std::min<std::size_t>(locals.size(), 251 - chop->frame_type));
    } else if (const auto* append = std::get_if<f::Append>(&entry)) {
      for (const auto& t : append->locals) locals.push_back(type_text(t, pool));
    } else if (const auto* full = std::get_if<f::Full>(&entry)) {
      locals = texts(full->locals, pool);
      stack = texts(full->stack, pool);
    }
    // `locals` carries over into the next entry, since compressed frames are relative to the
    // previous one.
    out.push_back({offset, locals, stack});
  }
  return out;
}

// Yields the implicit initial frame from descriptor and flags, one text per value: the second slot
// of a long or double is skipped, as stack map entries list such a value once. Returns an empty
// list if entry_state fails.
std::vector<std::string> entry_texts(const std::string& owner, const MethodModel& method) {
  std::vector<std::string> out;
  const auto state = entry_state(owner, method.name, method.descriptor, method.access_flags);
  if (!state) return out;
  ConstantPoolBuilder scratch;
  for (std::size_t i = 0; i < state->locals.size(); ++i) {
    const VType& v = state->locals[i];
    if (v.is(VType::Kind::Object)) {
      out.push_back("L" + std::string(v.name()));
    } else {
      // Indexed by VType::Kind's integer value, so the order differs from type_text's table; long
      // must still come out as "J" and double as "D" in both.
      static const char* const kNames[] = {"T", "I", "F", "J", "D", "N", "", "", "UT", ""};
      out.push_back(kNames[static_cast<int>(v.kind())]);
    }
    if (v.is_wide()) ++i;
  }
  return out;
}

// Trailing Top locals mean the same as absent ones, so both sides drop them before comparing.
void strip_trailing_tops(std::vector<std::string>& locals) {
  while (!locals.empty() && locals.back() == "T") locals.pop_back();
}

// frames_total and extra_frames count frames. The other difference counters go up by at most one
// per method. Example lists are capped at three or four entries, except the "javac frame we lack"
// lines, which are not capped.
struct Tally {
  std::size_t classes = 0, methods = 0, failures = 0;
  std::size_t stack_higher = 0, stack_lower = 0, locals_higher = 0, locals_lower = 0;
  std::size_t frames_total = 0, methods_frames_differ = 0;
  std::size_t extra_frames = 0, missing_frames = 0, javac_top_ours_set = 0, other_locals = 0,
              stacks_differ = 0;
  std::vector<std::string> examples;
  std::vector<std::string> missing_examples, stack_examples, null_examples;
};

// Walks both offset-sorted frame lists together. A javac frame passed over before ours reaches its
// offset, or left over at the end, marks the method as missing one. A frame of ours with no javac
// frame at its offset is counted as extra and skipped.
void compare_method(const std::string& owner, const MethodModel& method,
                    const raw::CodeAttribute& javac, const raw::CodeAttribute& ours,
                    const ConstantPoolBuilder& javac_pool, const ConstantPoolBuilder& our_pool,
                    Tally& t) {
  ++t.methods;
  if (ours.max_stack > javac.max_stack) ++t.stack_higher;
  if (ours.max_stack < javac.max_stack) ++t.stack_lower;
  if (ours.max_locals > javac.max_locals) ++t.locals_higher;
  if (ours.max_locals < javac.max_locals) {
    ++t.locals_lower;
    if (t.missing_examples.size() < 3) {
      t.missing_examples.push_back("max_locals " + owner + "." + method.name + method.descriptor +
                                   " " + std::to_string(ours.max_locals) + " vs javac " +
                                   std::to_string(javac.max_locals));
    }
  }
  const auto find_table = [](const raw::CodeAttribute& c) -> const raw::StackMapTableAttribute* {
    for (const auto& a : c.attributes) {
      if (const auto* s = std::get_if<raw::StackMapTableAttribute>(&a)) return s;
    }
    return nullptr;
  };
  // A method without a StackMapTable expands to no frames.
  const raw::StackMapTableAttribute empty;
  const auto* javac_table = find_table(javac);
  const auto* our_table = find_table(ours);
  // Both expansions start from the same entry locals, because both implicit initial frames come
  // from the descriptor.
  const auto entry = entry_texts(owner, method);
  auto theirs = expand(javac_table ? *javac_table : empty, entry, javac_pool);
  auto mine = expand(our_table ? *our_table : empty, entry, our_pool);
  t.frames_total += mine.size();
  // Frames at the same offsets are compared; ours has more where a block starts that no
  // branch targets (after a conditional branch, for instance), which javac leaves out.
  bool top_vs_set = false, other = false, stack = false, missing = false;
  std::size_t j_index = 0;
  for (auto& frame : mine) {
    while (j_index < theirs.size() && theirs[j_index].offset < frame.offset) {
      missing = true;
      ++j_index;
    }
    if (j_index == theirs.size() || theirs[j_index].offset != frame.offset) {
      ++t.extra_frames;
      continue;
    }
    Frame& javac_frame = theirs[j_index++];
    strip_trailing_tops(javac_frame.locals);
    strip_trailing_tops(frame.locals);
    if (javac_frame.stack != frame.stack) {
      stack = true;
      if (t.stack_examples.size() < 4) {
        std::string a, b;
        for (const auto& x : javac_frame.stack) a += x + " ";
        for (const auto& x : frame.stack) b += x + " ";
        t.stack_examples.push_back("stack " + owner + "." + method.name + " @" +
                                   std::to_string(frame.offset) + ": javac " + a + "ours " + b);
      }
    }
    const auto& x = javac_frame.locals;
    const auto& y = frame.locals;
    // Locals are compared position by position, with an absent value read as Top. javac Top
    // against a set local of ours is one class; every other mismatch is another, and those where
    // ours is Null are collected separately.
    for (std::size_t k = 0; k < std::max(x.size(), y.size()); ++k) {
      const std::string p = k < x.size() ? x[k] : "T";
      const std::string q = k < y.size() ? y[k] : "T";
      if (p == q) continue;
      if (p == "T") {
        top_vs_set = true;
      } else {
        other = true;
        auto& list = q == "N" ? t.null_examples : t.examples;
        if (list.size() < 4) {
          list.push_back("local " + owner + "." + method.name + " @" +
                         std::to_string(frame.offset) + " slot " + std::to_string(k) + ": javac " +
                         p + ", ours " + q);
        }
      }
    }
  }
  if (j_index < theirs.size()) missing = true;
  if (missing) {
    t.missing_examples.push_back("javac frame we lack: " + owner + "." + method.name +
                                 method.descriptor);
  }
  t.missing_frames += missing;
  t.javac_top_ours_set += top_vs_set;
  t.other_locals += other;
  t.stacks_differ += stack;
  const bool differs = top_vs_set || other || stack || missing;
  t.methods_frames_differ += differs;
}

// Reads each class raw and as a model, lowers it with recomputed frames, and compares every
// method's limits and frames with javac's.
TEST(FramesCorpus, JavaBaseRecomputesAndMatchesJavac) {
  QV_REQUIRE_JDK();
  const auto& classes = quorvane::test::java_base_classes();
  ASSERT_GT(classes.size(), 1000u);
  const auto& resolver = quorvane::test::java_base_resolver();
  ASSERT_TRUE(resolver) << resolver.error();
  Tally t;
  for (const ClassFileBytes& c : classes) {
    const auto original = classfile::read_class(c.bytes);
    ASSERT_TRUE(original) << c.name;
    const auto model = ClassModel::from_classfile(*original);
    ASSERT_TRUE(model) << c.name << ": " << model.error().text();
    const auto lowered = model->to_classfile_with_options(
        DebugInfoPolicy::Preserve, FrameComputationMode::Recompute, &*resolver);
    ++t.classes;
    if (!lowered) {
      ++t.failures;
      ADD_FAILURE() << c.name << ": " << lowered.error().text();
      continue;
    }
    // Our class indices resolve through the lowered pool, and javac's through the model's pool.
    const ConstantPoolBuilder our_pool = ConstantPoolBuilder::from_pool(lowered->constant_pool);
    // Methods are paired by position, which assumes lowering keeps the methods in their original
    // order.
    for (std::size_t m = 0; m < model->methods.size(); ++m) {
      const raw::CodeAttribute* javac = nullptr;
      const raw::CodeAttribute* ours = nullptr;
      for (const auto& a : original->methods[m].attributes) {
        if (const auto* code = std::get_if<raw::CodeAttribute>(&a)) javac = code;
      }
      for (const auto& a : lowered->methods[m].attributes) {
        if (const auto* code = std::get_if<raw::CodeAttribute>(&a)) ours = code;
      }
      // Methods without code on either side, such as abstract or native ones, are skipped.
      if (!javac || !ours) continue;
      compare_method(model->name, model->methods[m], *javac, *ours, model->constant_pool, our_pool,
                     t);
    }
  }
  // The summary is printed before the expectations, so the numbers appear whether or not the test
  // passes.
  std::printf(
      "java.base: %zu classes, %zu methods with code, %zu recomputation failures\n"
      "  max_stack higher %zu, lower %zu; max_locals higher %zu, lower %zu\n"
      "  %zu frames, %zu of them at offsets where javac has none; methods with a javac frame we "
      "lack: %zu\n"
      "  methods whose common frames differ: %zu (a local javac leaves Top but ours holds %zu, "
      "other local types %zu, stacks %zu)\n",
      t.classes, t.methods, t.failures, t.stack_higher, t.stack_lower, t.locals_higher,
      t.locals_lower, t.frames_total, t.extra_frames, t.missing_frames, t.methods_frames_differ,
      t.javac_top_ours_set, t.other_locals, t.stacks_differ);
  for (const auto* list : {&t.examples, &t.null_examples, &t.stack_examples}) {
    for (const auto& e : *list) std::printf("  e.g. %s\n", e.c_str());
  }
  for (const auto& e : t.missing_examples) std::printf("  %s\n", e.c_str());
  EXPECT_EQ(t.failures, 0u);
  // The simulation measures what the code needs: never more stack than javac reserved.
  EXPECT_EQ(t.stack_higher, 0u);
  // Recomputation must never reserve more local slots than javac did.
  EXPECT_EQ(t.locals_higher, 0u);
  // javac also writes a frame at a loop head that no back edge reaches (a body that always
  // returns or throws), where no frame is needed: two methods of JDK 17.
  EXPECT_LE(t.missing_frames, 2u);
}

}  // namespace
