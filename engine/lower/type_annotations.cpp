/*
 * Maps the targets of a lifted body's type annotations onto its lowered code. find builds one
 * AnnotationPlaces per body. For a body not copied through, it records the new offset of the
 * single item that carries each anchor. When the current handler list differs from the lifted one,
 * it also pairs old handler indexes with new ones. move runs each annotation's target through
 * moved, which uses instruction, range (through label) or handler; every lookup also drops places
 * that dead code replaced. The object keeps pointers to the anchors, layout and dead code given to
 * find, so those must outlive it.
 */
#include "engine/lower/type_annotations.hpp"

#include <algorithm>
#include <string_view>
#include <tuple>
#include <utility>
#include <variant>

#include "engine/base/overloaded.hpp"

namespace quorvane::engine::lower {

namespace {

// Marks an anchor that no current item carries, or a lifted handler with no match in the current
// list.
constexpr std::uint32_t kGone = 0xFFFFFFFFu;
// Marks an anchor that two or more current items carry; instruction treats it as gone, so an
// annotation is never pinned to one copy of its instruction.
constexpr std::uint32_t kAnchoredTwice = 0xFFFFFFFEu;

// What tells one handler from another: its labels and what it catches, and where it stands in
// its list, which orders equal ones.
struct HandlerKey {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  std::uint64_t handler = 0;
  bool catches_all = false;
  // Holds the list's text only when catches_all is false; it views the list's storage, so a key
  // must not outlive its list.
  std::string_view catch_type{};
  std::uint32_t index = 0;

  // Leaves out index, so handlers equal in labels and catch type compare equal here, while
  // operator< still orders them by position.
  auto identity() const { return std::tie(start, end, handler, catches_all, catch_type); }
  bool operator<(const HandlerKey& other) const {
    return std::tie(start, end, handler, catches_all, catch_type, index) <
           std::tie(other.start, other.end, other.handler, other.catches_all, other.catch_type,
                    other.index);
  }
};

// One key per handler, tagged with its position, then sorted; because index is the last field
// compared, equal handlers end up adjacent in their original order.
std::vector<HandlerKey> sorted_keys(const model::HandlerList& list) {
  std::vector<HandlerKey> keys;
  keys.reserve(list.size());
  for (std::size_t i = 0; i < list.size(); ++i) {
    const model::HandlerKind::Packed& h = list.packed(i);
    const bool all = h.catch_type == model::kNoText;
    keys.push_back({h.start, h.end, h.handler, all,
                    all ? std::string_view() : list.text(h.catch_type),
                    static_cast<std::uint32_t>(i)});
  }
  std::sort(keys.begin(), keys.end());
  return keys;
}

// Each handler of `before` to the index of the same handler in `now` (kGone without one), the
// n-th of equal handlers to the n-th: both lists sorted once, then walked side by side.
std::vector<std::uint32_t> match_handlers(const model::HandlerList& before,
                                          const model::HandlerList& now) {
  std::vector<std::uint32_t> out(before.size(), kGone);
  const std::vector<HandlerKey> from = sorted_keys(before);
  const std::vector<HandlerKey> to = sorted_keys(now);
  // j only moves forward, since both key lists are sorted by identity. Example: before holds equal
  // handlers at 0 and 1, and now holds one equal handler at 3. Handler 0 gets 3 and j steps past
  // it, so handler 1 stays kGone.
  std::size_t j = 0;
  for (const HandlerKey& key : from) {
    while (j < to.size() && to[j].identity() < key.identity()) ++j;
    if (j < to.size() && to[j].identity() == key.identity()) out[key.index] = to[j++].index;
  }
  return out;
}

}  // namespace

std::optional<AnnotationPlaces> AnnotationPlaces::find(const model::CodeModel& code,
                                                       const CodeLayout& layout, bool copied,
                                                       const DeadCode& dead) {
  // Without an original shape or its anchors, nothing records where annotated instructions were.
  if (!code.original_shape || !code.original_shape->anchors) return std::nullopt;
  const model::OriginalCodeShape& shape = *code.original_shape;
  AnnotationPlaces places(*shape.anchors, layout, copied, dead);
  if (!copied) {
    // A copied body keeps its instructions where they were; any other finds them by anchor.
    places.by_anchor_.assign(shape.anchors->instructions.size(), kGone);
    const model::CodeList& items = code.instructions;
    for (std::size_t i = 0; i < items.size(); ++i) {
      // Anchor 0 means the item carries none; anchors count from 1, so anchor n uses slot n-1, and
      // numbers past the table are ignored.
      const std::uint16_t anchor = items.view(i).anchor();
      if (anchor == 0 || anchor > places.by_anchor_.size()) continue;
      std::uint32_t& at = places.by_anchor_[anchor - 1];
      // The first item carrying an anchor records its offset; a second turns the slot into
      // kAnchoredTwice, and later ones leave it so.
      at = at == kGone ? layout.item_offsets[i] : kAnchoredTwice;
    }
  }
  // handlers_ stays empty when the lists are equal, so catch indexes then change only through
  // dead-code renumbering in handler.
  if (!(code.exception_handlers == shape.exception_handlers)) {
    places.handlers_ = match_handlers(shape.exception_handlers, code.exception_handlers);
  }
  return places;
}

std::optional<std::vector<raw::TypeAnnotationInfo>> AnnotationPlaces::move(
    std::span<const raw::TypeAnnotationInfo> annotations) const {
  // out stays empty while every annotation so far keeps its target. The first one that changes or
  // drops copies the unchanged prefix [0, i), and every kept annotation after it is appended.
  // Example: of three annotations, only the second is gone; out gets the first and the third. If
  // none change, nullopt tells the caller to keep the original list.
  std::optional<std::vector<raw::TypeAnnotationInfo>> out;
  for (std::size_t i = 0; i < annotations.size(); ++i) {
    const raw::TypeAnnotationInfo& annotation = annotations[i];
    std::optional<raw::TargetInfo> target = moved(annotation.target_info);
    if (!out) {
      if (target && *target == annotation.target_info) continue;
      out.emplace(annotations.begin(), annotations.begin() + static_cast<std::ptrdiff_t>(i));
    }
    if (target) {
      out->push_back(annotation);
      out->back().target_info = std::move(*target);
    }
  }
  return out;
}

std::optional<raw::TargetInfo> AnnotationPlaces::moved(const raw::TargetInfo& target) const {
  using Target = raw::TargetInfo;
  return std::visit(Overloaded{
                        [&](const Target::Offset& t) -> std::optional<Target> {
                          const auto at = instruction(t.offset);
                          if (!at) return std::nullopt;
                          return Target{Target::Offset{static_cast<std::uint16_t>(*at)}};
                        },
                        [&](const Target::TypeArgument& t) -> std::optional<Target> {
                          const auto at = instruction(t.offset);
                          if (!at) return std::nullopt;
                          return Target{Target::TypeArgument{static_cast<std::uint16_t>(*at),
                                                             t.type_argument_index}};
                        },
                        [&](const Target::Localvar& t) -> std::optional<Target> {
                          // Only entries whose range still has both end labels are kept. The
                          // target is gone only when it had entries and none survived; a target
                          // with an empty table stays.
                          Target::Localvar out;
                          out.table.reserve(t.table.size());
                          for (raw::TableInfo entry : t.table) {
                            if (range(entry)) out.table.push_back(entry);
                          }
                          if (out.table.empty() && !t.table.empty()) return std::nullopt;
                          return Target{std::move(out)};
                        },
                        [&](const Target::Catch& t) -> std::optional<Target> {
                          const auto at = handler(t.exception_table_index);
                          if (!at) return std::nullopt;
                          return Target{Target::Catch{static_cast<std::uint16_t>(*at)}};
                        },
                        // Targets outside the code stay as they are.
                        [&](const auto&) -> std::optional<Target> { return target; },
                    },
                    target.value);
}

// For a body not copied through, the offset must be exactly one of the anchored instruction
// offsets, which are searched as sorted. Its position among them is the anchor number less one,
// which is how by_anchor_ is indexed.
std::optional<std::uint32_t> AnnotationPlaces::instruction(std::uint32_t offset) const {
  std::uint32_t at = offset;
  if (!copied_) {
    const model::OffsetList& anchored = anchors_->instructions;
    const auto* it = std::lower_bound(anchored.begin(), anchored.end(), offset);
    if (it == anchored.end() || *it != offset) return std::nullopt;
    at = by_anchor_[static_cast<std::size_t>(it - anchored.begin())];
    if (at == kGone || at == kAnchoredTwice) return std::nullopt;
  }
  // Unreachable code is nops now: the instruction is gone.
  const auto dead = std::ranges::upper_bound(dead_->ranges, at, {}, &ByteRange::end);
  if (dead != dead_->ranges.end() && dead->begin <= at) return std::nullopt;
  return at;
}

// Only a label placed at exactly this lifted offset counts; the layout then gives where that label
// stands now.
std::optional<std::uint32_t> AnnotationPlaces::label(std::uint32_t offset) const {
  const auto& labels = anchors_->range_labels;
  const auto it =
      std::ranges::lower_bound(labels, offset, {}, &model::CodeAnchors::RangeLabel::offset);
  if (it == labels.end() || it->offset != offset) return std::nullopt;
  return layout_->label_offset(it->id);
}

bool AnnotationPlaces::range(raw::TableInfo& entry) const {
  if (copied_) return true;
  const auto start = label(entry.start_pc);
  // The end is summed in 32 bits, so start_pc plus length cannot wrap.
  const auto end = label(std::uint32_t{entry.start_pc} + entry.length);
  if (!start || !end || *end < *start) return false;
  // Rewrites the entry in place. Example: start_pc 4 and length 6 name labels at 4 and 10; if
  // those now stand at 8 and 20, the entry becomes start 8, length 12.
  entry.start_pc = static_cast<std::uint16_t>(*start);
  entry.length = static_cast<std::uint16_t>(*end - *start);
  return true;
}

// Two renumberings in order: lifted index to current-list index through handlers_, then current
// index to index in the written table through dead_->handlers. When dead_->handlers is empty, no
// handler was dropped and the second step is skipped.
std::optional<std::uint32_t> AnnotationPlaces::handler(std::uint32_t index) const {
  std::uint32_t at = index;
  if (handlers_) {
    if (index >= handlers_->size() || (*handlers_)[index] == kGone) return std::nullopt;
    at = (*handlers_)[index];
  }
  if (!dead_->handlers.empty()) {
    if (at >= dead_->handlers.size() || dead_->handlers[at] == DeadCode::kNoHandler) {
      return std::nullopt;
    }
    at = dead_->handlers[at];
  }
  return at;
}

}  // namespace quorvane::engine::lower
