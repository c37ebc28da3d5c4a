// The type annotations of a body's code (RuntimeVisibleTypeAnnotations and
// RuntimeInvisibleTypeAnnotations nested in Code) follow what they name when lowering moves it:
// an instruction named by offset goes where that instruction now stands, found by the anchor
// lifting gave it (model/code_list.hpp); a local variable's ranges go where the labels lifting
// placed at their ends stand; a catch parameter takes the index the same handler has in the
// table written. An annotation whose instruction, range or handler is gone (removed, replaced,
// or unreachable code that frame recomputation made nops) is left out, never pointed elsewhere.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "engine/lower/encode.hpp"
#include "engine/lower/lower.hpp"
#include "engine/model/model.hpp"
#include "engine/raw/annotations.hpp"

namespace quorvane::engine::lower {

// Where what a lifted body's type annotations name stands in its lowered code.
class AnnotationPlaces {
 public:
  // nullopt for a body lifting found no type annotations in: one built or given its attributes
  // by hand keeps them as they are. `copied`: the body was copied through, so that every
  // instruction and label stands where it was read.
  static std::optional<AnnotationPlaces> find(const model::CodeModel& code,
                                              const CodeLayout& layout, bool copied,
                                              const DeadCode& dead);

  // The annotations with their targets moved, those whose target is gone left out; nullopt
  // when every one stays as it was.
  std::optional<std::vector<raw::TypeAnnotationInfo>> move(
      std::span<const raw::TypeAnnotationInfo> annotations) const;

 private:
  AnnotationPlaces(const model::CodeAnchors& anchors, const CodeLayout& layout, bool copied,
                   const DeadCode& dead)
      : anchors_(&anchors), layout_(&layout), dead_(&dead), copied_(copied) {}

  std::optional<raw::TargetInfo> moved(const raw::TargetInfo& target) const;
  std::optional<std::uint32_t> instruction(std::uint32_t offset) const;
  std::optional<std::uint32_t> label(std::uint32_t offset) const;
  bool range(raw::TableInfo& entry) const;
  std::optional<std::uint32_t> handler(std::uint32_t index) const;

  const model::CodeAnchors* anchors_;
  const CodeLayout* layout_;
  const DeadCode* dead_;
  bool copied_;
  // The offset each anchored instruction now stands at, by anchor number less one.
  std::vector<std::uint32_t> by_anchor_;
  // Each lifted handler's index in the current list, when that list changed.
  std::optional<std::vector<std::uint32_t>> handlers_;
};

}  // namespace quorvane::engine::lower
