// The lists of a read tree come from one block memory per class: a list moved out of its tree
// must keep its contents once the tree is gone and its memory reused, and edits after reading
// must not make a tree's memory grow with each edit.
#include <gtest/gtest.h>
#if defined(QUORVANE_SANITIZED)
#include <sanitizer/allocator_interface.h>
#else
#include <malloc.h>
#endif

#include <cstddef>
#include <optional>
#include <utility>
#include <vector>

#include "engine/classfile/reader.hpp"
#include "tests/support/corpus.hpp"

using namespace quorvane::engine;
using quorvane::test::ClassFileBytes;

namespace {

// The bytes the heap has handed out and not taken back. The address sanitizer's allocator stands
// in for malloc's and keeps its own count: mallinfo2 reads 0 there.
std::size_t heap_in_use() {
#if defined(QUORVANE_SANITIZED)
  return __sanitizer_get_current_allocated_bytes();
#else
  return mallinfo2().uordblks;
#endif
}

// The fixture classes with a method that has code, with debug tables (javac -g).
std::vector<const ClassFileBytes*> classes_with_code() {
  std::vector<const ClassFileBytes*> out;
  for (const ClassFileBytes& c : quorvane::test::fixture_classes()) {
    auto tree = classfile::read_class(c.bytes);
    if (tree && !tree->methods.empty() && !tree->methods.front().attributes.empty()) {
      out.push_back(&c);
    }
  }
  return out;
}

TEST(ReadArena, ListsMovedOutOfATreeOutliveIt) {
  QV_REQUIRE_JDK();
  const auto classes = classes_with_code();
  ASSERT_FALSE(classes.empty());
  for (const ClassFileBytes* c : classes) {
    SCOPED_TRACE(c->name);
    std::optional<raw::ClassFile> tree(*classfile::read_class(c->bytes));
    const raw::ClassFile expected = *tree;
    const raw::MethodInfo first = std::move(tree->methods.front());  // a record moved out alone
    const raw::List<raw::MethodInfo> methods = std::move(tree->methods);
    const raw::List<raw::FieldInfo> fields = std::move(tree->fields);
    const raw::List<raw::AttributeInfo> attributes = std::move(tree->attributes);
    tree.reset();
    // Reading again is the likeliest to take the memory the tree held.
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(classfile::read_class(c->bytes));
    EXPECT_EQ(first, expected.methods.front());
    ASSERT_EQ(methods.size(), expected.methods.size());
    for (std::size_t m = 1; m < methods.size(); ++m) {
      EXPECT_EQ(methods[m], expected.methods[m]) << "method " << m;
    }
    EXPECT_EQ(fields, expected.fields);
    EXPECT_EQ(attributes, expected.attributes);
  }
}

TEST(ReadArena, EditsAfterReadingDoNotGrowTheTree) {
  QV_REQUIRE_JDK();
  const auto classes = classes_with_code();
  ASSERT_FALSE(classes.empty());
  auto tree = classfile::read_class(classes.front()->bytes);
  ASSERT_TRUE(tree);
  const raw::List<raw::AttributeInfo> replacement = tree->methods.front().attributes;
  constexpr int kEdits = 20000;
  const std::size_t before = heap_in_use();
  for (int i = 0; i < kEdits; ++i) {
    // Replaced, then grown past its capacity: both allocate.
    raw::List<raw::AttributeInfo>& list = tree->methods.front().attributes;
    list = raw::List<raw::AttributeInfo>(replacement);
    list.push_back(replacement.front());
  }
  const std::size_t after = heap_in_use();
  // Freed storage is reused: what stays is about one list, never one per edit.
  EXPECT_LT(after, before + 64 * 1024) << "grew by " << after - before << " bytes";
}

}  // namespace
