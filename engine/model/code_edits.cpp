// Code edits on a CodeModel's list. Every edit first finds all its places on the unchanged
// list, then builds the result in one pass into a new vector: splicing in place at each place
// would shift the tail once per match, which is quadratic when many items match.
#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "engine/model/model.hpp"

namespace quorvane::engine::model {
namespace {

void append_copies(std::vector<CodeItem>& out, const std::vector<CodeItem>& items) {
  out.insert(out.end(), items.begin(), items.end());
}

// Where the copies go at each position: before or after the one item there, or in place of the
// `width` items there.
enum class Place : std::uint8_t { Before, After, Replace };

// `list` with copies of `items` placed at each position (ascending, windows not overlapping);
// the kept items are moved out of `list`.

std::vector<CodeItem> rebuild(std::vector<CodeItem>& list, std::span<const std::size_t> positions,
                              std::size_t width, const std::vector<CodeItem>& items, Place place) {
  std::vector<CodeItem> out;
  const std::size_t removed = place == Place::Replace ? width * positions.size() : 0;
  out.reserve(list.size() - removed + items.size() * positions.size());
  std::size_t next = 0;  // the first item of `list` not yet moved
  for (std::size_t at : positions) {
    for (; next < at; ++next) out.push_back(std::move(list[next]));
    switch (place) {
      case Place::Before:
        append_copies(out, items);
        out.push_back(std::move(list[next++]));
        break;
      case Place::After:
        out.push_back(std::move(list[next++]));
        append_copies(out, items);
        break;
      case Place::Replace:
        append_copies(out, items);
        next += width;
        break;
    }
  }
  for (; next < list.size(); ++next) out.push_back(std::move(list[next]));
  return out;
}

}  // namespace

std::vector<std::size_t> CodeModel::find_insns(const Matcher& matcher) const {
  std::vector<std::size_t> positions;
  for (std::size_t i = 0; i < instructions.size(); ++i) {
    if (matcher(instructions[i])) positions.push_back(i);
  }
  return positions;
}

std::size_t CodeModel::insert_before(const Matcher& matcher, const std::vector<CodeItem>& items) {
  if (items.empty()) return 0;
  const std::vector<std::size_t> positions = find_insns(matcher);
  if (!positions.empty()) {
    instructions = rebuild(instructions, positions, 1, items, Place::Before);
  }
  return positions.size();
}

std::size_t CodeModel::insert_after(const Matcher& matcher, const std::vector<CodeItem>& items) {
  if (items.empty()) return 0;
  const std::vector<std::size_t> positions = find_insns(matcher);
  if (!positions.empty()) instructions = rebuild(instructions, positions, 1, items, Place::After);
  return positions.size();
}

std::size_t CodeModel::replace_insns(const Matcher& matcher, const std::vector<CodeItem>& items) {
  const std::vector<std::size_t> positions = find_insns(matcher);
  if (!positions.empty()) {
    instructions = rebuild(instructions, positions, 1, items, Place::Replace);
  }
  return positions.size();
}

std::size_t CodeModel::replace_sequences(const std::vector<Matcher>& matchers,
                                         const std::vector<CodeItem>& items) {
  const std::size_t n = matchers.size();
  if (n == 0 || instructions.size() < n) return 0;
  std::vector<std::size_t> windows;
  std::size_t i = 0;
  while (i + n <= instructions.size()) {
    std::size_t k = 0;
    while (k < n && matchers[k](instructions[i + k])) ++k;
    if (k == n) {
      windows.push_back(i);
      i += n;
    } else {
      ++i;
    }
  }
  if (!windows.empty()) instructions = rebuild(instructions, windows, n, items, Place::Replace);
  return windows.size();
}

}  // namespace quorvane::engine::model
