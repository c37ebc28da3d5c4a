// Code edits on a CodeModel: find, insert before and after, replace one by one and by
// sequence. Lists are spelled as letters: each letter is a load of that slot, 'L' one label.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "engine/model/matcher.hpp"
#include "engine/model/model.hpp"
#include "tests/engine/support/code_letters.hpp"

using namespace quorvane::engine;
using namespace quorvane::engine::model;

namespace {

const Label& kLabel = quorvane::test::kLetterLabel;
using quorvane::test::items_of;
using quorvane::test::letter;
using quorvane::test::letters_of;

// A matcher accepting the letters in `accepts`, counting its calls in `calls`.
Matcher matcher_for(const std::string& accepts, std::size_t& calls) {
  return Matcher(accepts, [accepts, &calls](const CodeItem& item) {
    ++calls;
    const std::string one = letters_of({item});
    return accepts.find(one[0]) != std::string::npos;
  });
}

enum class Op { Before, After, Replace, Sequences };

struct EditCase {
  const char* name;
  Op op;
  std::string list;
  std::vector<std::string> matchers;  // one accepted-letter set per matcher
  std::string items;
  std::string want_list;
  std::size_t want_count;
  std::size_t want_calls;
};

class CodeEdits : public ::testing::TestWithParam<EditCase> {};

TEST_P(CodeEdits, EditsListCountsAndCalls) {
  const EditCase& c = GetParam();
  CodeModel code;
  code.instructions = items_of(c.list);
  code.line_numbers.push_back({kLabel, 7});
  const CodeModel before = code;
  std::size_t calls = 0;
  std::vector<Matcher> matchers;
  for (const auto& accepts : c.matchers) matchers.push_back(matcher_for(accepts, calls));
  const std::vector<CodeItem> items = items_of(c.items);
  std::size_t count = 0;
  switch (c.op) {
    case Op::Before:
      count = code.insert_before(matchers.at(0), items);
      break;
    case Op::After:
      count = code.insert_after(matchers.at(0), items);
      break;
    case Op::Replace:
      count = code.replace_insns(matchers.at(0), items);
      break;
    case Op::Sequences:
      count = code.replace_sequences(matchers, items);
      break;
  }
  EXPECT_EQ(letters_of(code.instructions), c.want_list);
  EXPECT_EQ(count, c.want_count);
  EXPECT_EQ(calls, c.want_calls);
  // Only the list changes; the items given are left as they were.
  EXPECT_EQ(code.line_numbers, before.line_numbers);
  EXPECT_EQ(letters_of(items), c.items);
}

INSTANTIATE_TEST_SUITE_P(
    Table, CodeEdits,
    ::testing::Values(
        EditCase{"BeforeOne", Op::Before, "AB", {"A"}, "X", "XAB", 1, 2},
        EditCase{"BeforeAdjacent", Op::Before, "AB", {"AB"}, "X", "XAXB", 2, 2},
        EditCase{"BeforeNoItemsCallsNothing", Op::Before, "AB", {"A"}, "", "AB", 0, 0},
        EditCase{"AfterAdjacent", Op::After, "AB", {"AB"}, "X", "AXBX", 2, 2},
        EditCase{"AfterLastAppends", Op::After, "BA", {"A"}, "XY", "BAXY", 1, 2},
        EditCase{"AfterNoItemsCallsNothing", Op::After, "A", {"A"}, "", "A", 0, 0},
        EditCase{"AfterEmptyList", Op::After, "", {"A"}, "X", "", 0, 0},
        EditCase{"ReplaceNotRematched", Op::Replace, "AXA", {"A"}, "AA", "AAXAA", 2, 3},
        EditCase{"ReplaceNoItemsRemoves", Op::Replace, "AXA", {"A"}, "", "X", 2, 3},
        EditCase{"ReplaceNoMatch", Op::Replace, "XY", {"A"}, "Z", "XY", 0, 2},
        EditCase{"ReplaceEmptyList", Op::Replace, "", {"A"}, "Z", "", 0, 0},
        EditCase{"ReplaceRemovesLabel", Op::Replace, "LALA", {"L"}, "", "AA", 2, 4},
        EditCase{"SequencesAAA", Op::Sequences, "AAA", {"A", "A"}, "Z", "ZA", 1, 2},
        EditCase{"SequencesXAA", Op::Sequences, "XAA", {"A", "A"}, "Z", "XZ", 1, 3},
        EditCase{"SequencesStopAtRefusal", Op::Sequences, "ABAAB", {"A", "B"}, "Z", "ZAZ", 2, 6},
        EditCase{"SequencesNoItemsRemove", Op::Sequences, "ABXAB", {"A", "B"}, "", "X", 2, 5},
        EditCase{"SequencesNoMatchers", Op::Sequences, "AA", {}, "Z", "AA", 0, 0},
        EditCase{"SequencesLongerThanList", Op::Sequences, "A", {"A", "A"}, "Z", "A", 0, 0},
        EditCase{"SequencesEmptyList", Op::Sequences, "", {"A"}, "Z", "", 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CodeEditsFind, OffersEveryItemOnceLabelsIncluded) {
  CodeModel code;
  code.instructions = items_of("ALXA");
  std::size_t calls = 0;
  EXPECT_EQ(code.find_insns(matcher_for("AL", calls)), (std::vector<std::size_t>{0, 1, 3}));
  EXPECT_EQ(calls, 4u);
  EXPECT_EQ(letters_of(code.instructions), "ALXA");
}

// Inserting a label at several places puts the same label (one id) at each.
TEST(CodeEditsFind, InsertedLabelKeepsItsIdAtEveryPlace) {
  CodeModel code;
  code.instructions = items_of("AA");
  std::size_t calls = 0;
  EXPECT_EQ(code.insert_after(matcher_for("A", calls), items_of("L")), 2u);
  EXPECT_EQ(code.instructions[1], CodeItem{kLabel});
  EXPECT_EQ(code.instructions[3], CodeItem{kLabel});
}

// Every item of a long list matches: the result is built in one pass, not by shifting the
// tail once per match (which would move about 1.8e9 items here).
TEST(CodeEditsFind, EveryItemOfALongListMatches) {
  constexpr std::size_t kItems = 60000;
  CodeModel code;
  code.instructions.assign(kItems, letter('A'));
  std::size_t calls = 0;
  EXPECT_EQ(code.insert_before(matcher_for("A", calls), items_of("X")), kItems);
  ASSERT_EQ(code.instructions.size(), 2 * kItems);
  EXPECT_EQ(letters_of({code.instructions[0], code.instructions[1]}), "XA");
  EXPECT_EQ(letters_of({code.instructions[2 * kItems - 2], code.instructions.back()}), "XA");
  EXPECT_EQ(code.replace_insns(matcher_for("X", calls), {}), kItems);
  EXPECT_EQ(code.instructions.size(), kItems);
}

}  // namespace
