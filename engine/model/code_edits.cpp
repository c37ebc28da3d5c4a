// Code edits on a CodeModel's list. Every edit first finds all its places on the unchanged
// list, then builds the result in one pass into a new list: splicing in place at each place
// would shift the tail once per match, which is quadratic when many items match. The kept
// items move over packed, as they are; the new ones are packed once and placed at every place.
#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "engine/model/model.hpp"

namespace quorvane::engine::model {
namespace {

// Where the copies go at each position: before or after the one item there, or in place of the
// `width` items there.
enum class Place : std::uint8_t { Before, After, Replace };

// `list` with `items` placed at each position (ascending, windows not overlapping).
CodeList rebuild(const CodeList& list, std::span<const std::size_t> positions, std::size_t width,
                 const std::vector<CodeItem>& items, Place place) {
  CodeList result = list.emptied();
  CodeStorage& out = result.storage_for_writing();
  std::vector<PackedItem> packed;
  packed.reserve(items.size());
  for (const CodeItem& item : items) packed.push_back(pack_item(out, item));

  const ItemArray& kept = list.storage().items;
  const std::size_t removed = place == Place::Replace ? width * positions.size() : 0;
  out.items.reserve(kept.size() - removed + packed.size() * positions.size());
  const auto copies = [&] { out.items.insert(out.items.end(), packed.begin(), packed.end()); };
  std::size_t next = 0;  // the first item of `list` not yet taken
  for (std::size_t at : positions) {
    out.items.insert(out.items.end(), kept.begin() + static_cast<std::ptrdiff_t>(next),
                     kept.begin() + static_cast<std::ptrdiff_t>(at));
    next = at;
    switch (place) {
      case Place::Before:
        copies();
        out.items.push_back(kept[next++]);
        break;
      case Place::After:
        out.items.push_back(kept[next++]);
        copies();
        break;
      case Place::Replace:
        copies();
        next += width;
        break;
    }
  }
  out.items.insert(out.items.end(), kept.begin() + static_cast<std::ptrdiff_t>(next), kept.end());
  return result;
}

}  // namespace

std::vector<std::size_t> CodeModel::find_insns(const Matcher& matcher) const {
  std::vector<std::size_t> positions;
  for (std::size_t i = 0; i < instructions.size(); ++i) {
    if (matcher(instructions.view(i))) positions.push_back(i);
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
    while (k < n && matchers[k](instructions.view(i + k))) ++k;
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
