// Packed lists: a lifted code, handler or debug list and the same entries given back as owned
// values are equal, whichever table their texts are in; a copy of a code list shares it until
// either side writes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/model/model.hpp"
#include "tests/support/corpus.hpp"

using namespace quorvane::engine;
using namespace quorvane::engine::model;

namespace {

// A handler or debug list equals its entries read out and packed again into a list of their own.
template <class List>
void expect_packed_again(const List& lifted, const std::string& where) {
  const std::vector<typename List::Entry> entries(lifted.begin(), lifted.end());
  const List again = entries;
  ASSERT_TRUE(again == lifted) << where;
  for (std::size_t i = 0; i < entries.size(); ++i) ASSERT_EQ(again[i], entries[i]) << where;
}

// Every body of java.base: its items, handlers and debug entries read out and packed again.
TEST(CodeList, LiftedListsEqualTheirItemsPackedAgain) {
  QV_REQUIRE_JDK();
  std::size_t lists = 0;
  for (const auto& cls : quorvane::test::java_base_classes()) {
    const auto model = ClassModel::from_bytes(cls.bytes);
    if (!model) continue;
    for (const MethodModel& method : model->methods) {
      if (!method.code) continue;
      const CodeList& lifted = method.code->instructions;
      const std::vector<CodeItem> items(lifted.begin(), lifted.end());
      const CodeList again = items;
      ASSERT_FALSE(again.shares_storage_with(lifted));
      ASSERT_TRUE(again == lifted) << cls.name << " " << method.name;
      ASSERT_TRUE(lifted == again) << cls.name << " " << method.name;
      for (std::size_t i = 0; i < items.size(); ++i) {
        ASSERT_EQ(again[i], items[i]) << cls.name << " " << method.name << " item " << i;
      }
      expect_packed_again(method.code->exception_handlers, cls.name);
      expect_packed_again(method.code->line_numbers, cls.name);
      expect_packed_again(method.code->local_variables, cls.name);
      expect_packed_again(method.code->local_variable_types, cls.name);
      ++lists;
    }
  }
  EXPECT_GT(lists, 10000u);
}

TEST(CodeList, CopiesShareUntilOneWrites) {
  const Label target = Label::fresh();
  const CodeList original = {CodeItem{target}, item::Var{0x15, 0}, item::Branch{0x9a, target},
                             item::Method{"p/C", "m", "()V", 0xb8, false}};
  CodeList copy = original;
  EXPECT_TRUE(copy.shares_storage_with(original));

  copy.set(1, item::Var{0x15, 1});
  EXPECT_FALSE(copy.shares_storage_with(original));
  EXPECT_EQ(original[1], (CodeItem{item::Var{0x15, 0}}));
  EXPECT_EQ(copy[1], (CodeItem{item::Var{0x15, 1}}));
  EXPECT_FALSE(copy == original);

  // Written back, the item makes the lists equal again, each with its own storage.
  copy.set(1, item::Var{0x15, 0});
  EXPECT_TRUE(copy == original);
  EXPECT_FALSE(copy.shares_storage_with(original));
}

}  // namespace
