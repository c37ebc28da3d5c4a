// Code lists spelled as letters, for tests of code edits: each letter is a load of that slot
// (iload of slot 'a', and so on), 'L' the one label kLetterLabel.
#pragma once

#include <string>
#include <variant>
#include <vector>

#include "engine/model/code_list.hpp"
#include "engine/model/labels.hpp"

namespace quorvane::test {

inline const engine::model::Label kLetterLabel = engine::model::Label::fresh();

inline engine::model::CodeItem letter(char c) {
  if (c == 'L') return kLetterLabel;
  return engine::model::item::Var{0x15, static_cast<std::uint16_t>(c)};
}

inline std::vector<engine::model::CodeItem> items_of(const std::string& letters) {
  std::vector<engine::model::CodeItem> out;
  for (char c : letters) out.push_back(letter(c));
  return out;
}

// '?' for an item that is neither.
inline std::string letters_of(const engine::model::CodeList& items) {
  std::string out;
  for (const engine::model::CodeItem& item : items) {
    if (const auto* var = std::get_if<engine::model::item::Var>(&item)) {
      out += static_cast<char>(var->slot);
    } else {
      const auto* label = std::get_if<engine::model::Label>(&item);
      out += label != nullptr && *label == kLetterLabel ? 'L' : '?';
    }
  }
  return out;
}

}  // namespace quorvane::test
