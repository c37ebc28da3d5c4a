// Read, then write: every real class comes back byte for byte, the few differences the format
// allows are shown on small hand-made classes, and classes written from edited trees still load
// and run under the JVM's verifier.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "engine/classfile/reader.hpp"
#include "engine/classfile/writer.hpp"
#include "tests/support/corpus.hpp"
#include "tests/support/temp_dir.hpp"

using namespace quorvane::engine;
using namespace quorvane::engine::raw;
using quorvane::test::ClassFileBytes;
using quorvane::test::TempDir;

namespace fs = std::filesystem;

namespace {

// Every class that does not come back identical, with the reason; at most a few.
std::vector<std::string> round_trip_failures(const std::vector<ClassFileBytes>& classes) {
  std::vector<std::string> failures;
  for (const auto& c : classes) {
    if (failures.size() == 5) break;
    auto tree = classfile::read_class(c.bytes);
    if (!tree) {
      failures.push_back(c.name + ": read: " + tree.error().text());
      continue;
    }
    auto written = classfile::write_class(*tree);
    if (!written) {
      failures.push_back(c.name + ": write: " + written.error().text());
    } else if (*written != c.bytes) {
      const auto diff =
          std::mismatch(written->begin(), written->end(), c.bytes.begin(), c.bytes.end());
      failures.push_back(c.name + ": differs from byte " +
                         std::to_string(diff.first - written->begin()));
    }
  }
  return failures;
}

TEST(RoundTrip, EveryJavaBaseClassIsWrittenBackIdentically) {
  QV_REQUIRE_JDK();
  const auto& classes = quorvane::test::java_base_classes();
  ASSERT_GT(classes.size(), 1000u);
  EXPECT_EQ(round_trip_failures(classes), std::vector<std::string>{});
}

TEST(RoundTrip, EveryFixtureClassIsWrittenBackIdentically) {
  QV_REQUIRE_JDK();
  const auto& classes = quorvane::test::fixture_classes();
  ASSERT_FALSE(classes.empty());
  EXPECT_EQ(round_trip_failures(classes), std::vector<std::string>{});
}

// ---- what does not come back, by design ----

// A small class made with the writer: one method whose code is iconst_0, a lookupswitch at
// offset 1 (two padding bytes) with no pairs, and return.
ByteVector switch_class() {
  ClassFile c;
  c.major_version = 52;
  c.constant_pool = {std::nullopt,    cp::Utf8{{'S'}},           cp::Class{1},
                     cp::Utf8{{'m'}}, cp::Utf8{{'(', ')', 'V'}}, cp::Utf8{{'C', 'o', 'd', 'e'}}};
  c.this_class = 2;
  CodeAttribute code;
  code.attribute_name_index = Utf8Index(5);
  code.max_stack = 1;
  code.code = {insn::Simple{0x03, 0}, insn::LookupSwitchInsn{1, 11, {}}, insn::Simple{0xB1, 12}};
  c.methods = {MethodInfo{0x0008, 3, 4, {AttributeInfo{std::move(code)}}}};
  return *classfile::write_class(c);
}

TEST(RoundTrip, NonZeroSwitchPaddingComesBackAsZeros) {
  const ByteVector clean = switch_class();
  const ByteVector switch_start = {0x03, 0xAB, 0, 0, 0, 0, 0, 11};
  auto at = std::search(clean.begin(), clean.end(), switch_start.begin(), switch_start.end());
  ASSERT_NE(at, clean.end());
  ByteVector padded = clean;
  padded[at - clean.begin() + 2] = 0x5A;
  padded[at - clean.begin() + 3] = 0xA5;

  auto tree = classfile::read_class(padded);
  ASSERT_TRUE(tree) << tree.error().text();
  EXPECT_EQ(*tree, *classfile::read_class(clean));  // the padding is not kept
  auto written = classfile::write_class(*tree);
  ASSERT_TRUE(written);
  EXPECT_EQ(*written, clean);
}

// ---- the bytes a read tree keeps ----

CodeAttribute& first_code(ClassFile& c) {
  return std::get<CodeAttribute>(c.methods.at(0).attributes.at(0));
}

// An edit of a read tree, which writing must not lose.
struct EditRow {
  const char* name;
  void (*edit)(ClassFile&);
};

// Each row's edit of the tree read from `original` is written: the bytes differ from the
// original, and `expect_same` checks the tree read back from them against the edited one.
void expect_edits_win(const ByteVector& original, std::span<const EditRow> rows,
                      void (*expect_same)(ClassFile& reread, ClassFile& edited)) {
  for (const EditRow& row : rows) {
    SCOPED_TRACE(row.name);
    auto tree = classfile::read_class(original);
    ASSERT_TRUE(tree);
    row.edit(*tree);
    auto written = classfile::write_class(*tree);
    ASSERT_TRUE(written) << written.error().text();
    EXPECT_NE(*written, original);
    auto reread = classfile::read_class(*written);
    ASSERT_TRUE(reread) << reread.error().text();
    expect_same(*reread, *tree);
  }
}

// A tree keeps the pool's and the code's bytes to write them again; every way of changing
// either must show in what is written.
TEST(RoundTrip, EditsToAReadTreeWinOverItsBytes) {
  const EditRow rows[] = {
      {"pool slot assigned", [](ClassFile& c) { c.constant_pool[3] = cp::Utf8{{'n'}}; }},
      {"pool slot through an iterator",
       [](ClassFile& c) { *(c.constant_pool.begin() + 3) = cp::Utf8{{'n'}}; }},
      {"pool slots edited", [](ClassFile& c) { c.constant_pool.edit()[3] = cp::Utf8{{'n'}}; }},
      {"pool entry appended", [](ClassFile& c) { c.constant_pool.push_back(cp::Utf8{{'x'}}); }},
      {"instruction assigned", [](ClassFile& c) { first_code(c).code[0] = insn::Simple{0x04, 0}; }},
      {"instruction changed in place",
       [](ClassFile& c) { std::get<insn::Simple>(first_code(c).code.front()).opcode = 0x04; }},
      {"instruction changed after a read",
       [](ClassFile& c) {
         const ClassFile& seen = c;
         ASSERT_EQ(std::get<CodeAttribute>(seen.methods[0].attributes[0]).code.size(), 3u);
         std::get<insn::Simple>(first_code(c).code.edit()[0]).opcode = 0x04;
       }},
      {"instructions replaced",
       [](ClassFile& c) {
         first_code(c).code = {insn::Simple{0x00, 0}, insn::Simple{0xB1, 1}};
         first_code(c).code_length = 2;
         first_code(c).attribute_length -= 11;
       }},
  };
  expect_edits_win(switch_class(), rows,
                   [](ClassFile& reread, ClassFile& edited) { EXPECT_EQ(reread, edited); });
}

// switch_class with a StackMapTable in its Code attribute (the frames need not fit the code:
// they are read and written, not checked).
ByteVector frames_class() {
  ClassFile c = *classfile::read_class(switch_class());
  c.constant_pool.push_back(
      cp::Utf8{{'S', 't', 'a', 'c', 'k', 'M', 'a', 'p', 'T', 'a', 'b', 'l', 'e'}});
  const Utf8Index name(static_cast<std::uint16_t>(c.constant_pool.size() - 1));
  first_code(c).attributes.push_back(StackMapTableAttribute{
      name, 0, {frame::Same{3}, frame::Full{255, 9, {vtype::Object{ClassIndex(2)}}, {}}}});
  return *classfile::write_class(c);
}

StackMapTableAttribute& first_frames(ClassFile& c) {
  return std::get<StackMapTableAttribute>(first_code(c).attributes.at(0));
}

// A tree keeps a StackMapTable's bytes to write them again; every way of changing its frames
// must show in what is written.
TEST(RoundTrip, EditsToAReadStackMapTableWinOverItsBytes) {
  const EditRow rows[] = {
      {"frame assigned", [](ClassFile& c) { first_frames(c).entries[0] = frame::Same{5}; }},
      {"frame changed in place",
       [](ClassFile& c) { std::get<frame::Same>(first_frames(c).entries.front()).frame_type = 5; }},
      {"frame changed after a read",
       [](ClassFile& c) {
         const ClassFile& seen = c;
         const auto& code = std::get<CodeAttribute>(seen.methods[0].attributes[0]);
         ASSERT_EQ(std::get<StackMapTableAttribute>(code.attributes[0]).entries.size(), 2u);
         std::get<frame::Full>(first_frames(c).entries.edit()[1]).stack.push_back(vtype::Null{});
       }},
      {"frame appended",
       [](ClassFile& c) { first_frames(c).entries.push_back(frame::Chop{250, 1}); }},
      {"frames replaced", [](ClassFile& c) { first_frames(c).entries = {frame::Same{7}}; }},
  };
  // Lengths are stale in the edited trees: the frames are what must agree.
  expect_edits_win(frames_class(), rows, [](ClassFile& reread, ClassFile& edited) {
    EXPECT_EQ(first_frames(reread).entries, first_frames(edited).entries);
  });
}

// A tree read from a buffer the caller shares keeps that buffer, not a copy, for as long as the
// tree or a copy of it lives.
TEST(RoundTrip, TreesReadFromASharedBufferKeepIt) {
  const ByteVector original = frames_class();
  std::optional<ClassFile> copy;
  {
    const auto buffer = std::make_shared<const ByteVector>(original);
    auto tree = classfile::read_class(buffer);
    ASSERT_TRUE(tree) << tree.error().text();
    EXPECT_EQ(*tree, *classfile::read_class(original));
    EXPECT_EQ(tree->constant_pool.read_texts_owner(), buffer);
    EXPECT_EQ(first_code(*tree).code.source_owner(), buffer);
    EXPECT_EQ(first_frames(*tree).entries.source_owner(), buffer);
    copy = *tree;
  }
  EXPECT_EQ(*classfile::write_class(*copy), original);
}

// The bytes a tree keeps outlive the buffer it was read from, in the tree and in its copies,
// and code decoded late is the code read.
TEST(RoundTrip, ReadTreesOutliveTheirInput) {
  const ByteVector original = switch_class();
  const ClassFile decoded = [&] {
    auto tree = *classfile::read_class(original);
    (void)first_code(tree).code.edit();  // decoded at once, bytes dropped
    return tree;
  }();
  std::optional<ClassFile> copy;
  {
    auto buffer = std::make_unique<ByteVector>(original);
    auto tree = classfile::read_class(*buffer);
    ASSERT_TRUE(tree);
    copy = *tree;
    buffer.reset();
    EXPECT_EQ(*classfile::write_class(*tree), original);
  }
  EXPECT_EQ(*copy, decoded);
  EXPECT_EQ(*classfile::write_class(*copy), original);
}

// The first reads of a list and of a pool from several threads at once, some through const
// access and some through non-const access (which, as for a vector, threads may share), decode
// the list once and all see everything; the pool is then written from its entries.
TEST(RoundTrip, ReadTreesSharedByThreads) {
  const ByteVector original = switch_class();
  for (int round = 0; round < 20; ++round) {
    ClassFile tree = *classfile::read_class(original);
    CodeAttribute& code = first_code(tree);
    std::vector<std::size_t> seen(4);
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < seen.size(); ++t) {
      threads.emplace_back([&tree, &code, &seen, t] {
        if (t % 2 == 0) {
          for (const Instruction& insn : std::as_const(code).code) seen[t] += insn.offset();
          seen[t] += std::as_const(tree).constant_pool.size();
        } else {
          for (Instruction& insn : code.code) seen[t] += insn.offset();
          seen[t] += (tree.constant_pool.end() - tree.constant_pool.begin());
        }
      });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(seen, std::vector<std::size_t>(4, 0 + 1 + 12 + 6)) << round;
    EXPECT_EQ(*classfile::write_class(tree), original) << round;
  }
}

TEST(RoundTrip, BytesAfterTheClassAreNotWritten) {
  const ByteVector clean = switch_class();
  ByteVector trailing = clean;
  trailing.insert(trailing.end(), {0xDE, 0xAD, 0xBE, 0xEF});
  auto tree = classfile::read_class(trailing);
  ASSERT_TRUE(tree) << tree.error().text();
  auto written = classfile::write_class(*tree);
  ASSERT_TRUE(written);
  EXPECT_EQ(*written, clean);
}

TEST(RoundTrip, LongInTheLastPoolSlotIsReadButNotWritten) {
  // constant_pool_count 2 with a Long in slot 1: its gap slot lies past the end of the pool.
  ByteVector bytes = {0xCA, 0xFE, 0xBA, 0xBE, 0, 0, 0, 52, 0, 2, 5, 0, 0, 0, 0, 0, 0,
                      0,    1,    0,    0x21, 0, 0, 0, 0,  0, 0, 0, 0, 0, 0, 0, 0};
  auto tree = classfile::read_class(bytes);
  ASSERT_TRUE(tree) << tree.error().text();
  auto written = classfile::write_class(*tree);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().kind.code, EngineErrorKind::MissingGapSlot);
}

// ---- edited trees under the JVM's verifier ----

void write_file(const fs::path& path, const ByteVector& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

std::string read_text(const fs::path& path) {
  std::ifstream in(path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Runs `main_class` from `classes` under -Xverify:all; returns its exit status and output.
std::pair<int, std::string> run_java(const fs::path& classes, const std::string& main_class,
                                     const std::string& args) {
  const fs::path java = *quorvane::test::find_java_home() / "bin" / "java";
  const fs::path out = classes / "out.txt";
  std::string command = "'";
  command += java.string();
  command += "' -Xverify:all -cp '";
  command += classes.string();
  command += "' ";
  command += main_class;
  command += ' ';
  command += args;
  command += " >'";
  command += out.string();
  command += "' 2>&1";
  const int status = quorvane::test::run_command(command);
  return {status, read_text(out)};
}

template <class T>
void drop(List<AttributeInfo>& attributes) {
  std::erase_if(attributes, [](const AttributeInfo& a) { return std::holds_alternative<T>(a); });
}

TEST(RoundTrip, ClassesWrittenFromEditedTreesStillVerifyAndRun) {
  QV_REQUIRE_JDK();
  auto hello = quorvane::test::fixture_class("basic/fixtures/Hello");
  ASSERT_TRUE(hello);
  auto tree = classfile::read_class(hello->bytes);
  ASSERT_TRUE(tree) << tree.error().text();

  // Debug information gone from every method's code and from the class.
  std::size_t dropped = 0;
  for (auto& method : tree->methods) {
    for (auto& attribute : method.attributes) {
      if (auto* code = std::get_if<CodeAttribute>(&attribute)) {
        const std::size_t before = code->attributes.size();
        drop<LineNumberTableAttribute>(code->attributes);
        drop<LocalVariableTableAttribute>(code->attributes);
        drop<LocalVariableTypeTableAttribute>(code->attributes);
        dropped += before - code->attributes.size();
      }
    }
  }
  drop<SourceFileAttribute>(tree->attributes);
  ASSERT_GT(dropped, 0u);
  // And an attribute the JVM does not know, named by a new pool entry.
  tree->constant_pool.emplace_back(cp::Utf8{{'Q', 'v', 'T', 'e', 's', 't'}});
  tree->attributes.push_back(AttributeInfo{
      UnknownAttribute{Utf8Index(static_cast<std::uint16_t>(tree->constant_pool.size() - 1)),
                       0,
                       "QvTest",
                       {1, 2, 3}}});

  auto written = classfile::write_class(*tree);
  ASSERT_TRUE(written) << written.error().text();
  EXPECT_LT(written->size(), hello->bytes.size());
  auto reread = classfile::read_class(*written);
  ASSERT_TRUE(reread) << reread.error().text();
  EXPECT_EQ(*classfile::write_class(*reread), *written);

  TempDir dir;
  write_file(dir.path() / "fixtures" / "Hello.class", *written);
  EXPECT_EQ(run_java(dir.path(), "fixtures.Hello", ""),
            std::make_pair(0, std::string("hello, world\n")));
  EXPECT_EQ(run_java(dir.path(), "fixtures.Hello", "there"),
            std::make_pair(0, std::string("hello, there\n")));
}

}  // namespace
