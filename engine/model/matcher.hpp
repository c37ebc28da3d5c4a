// A named, shared predicate over one code item. The code edits of the model take it, and the
// declarative transforms build it from instruction-matcher trees; it sits below both
// so that neither includes the other.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "engine/model/code_list.hpp"
#include "engine/model/labels.hpp"

namespace quorvane::engine::model {

class Matcher {
 public:
  // A predicate over an owned item, handed a copy of each item it is asked about.
  using Predicate = std::function<bool(const CodeItem&)>;
  // A predicate that reads the packed item in place.
  using ViewPredicate = std::function<bool(const ItemView&)>;

  Matcher(std::string name, Predicate predicate)
      : Matcher(std::move(name), ViewPredicate([p = std::move(predicate)](const ItemView& item) {
                  return p(item.item());
                })) {}
  Matcher(std::string name, ViewPredicate predicate)
      : name_(std::make_shared<const std::string>(std::move(name))),
        predicate_(std::make_shared<const ViewPredicate>(std::move(predicate))) {}

  // Copies share the name and the predicate.
  bool operator()(const ItemView& item) const { return (*predicate_)(item); }
  bool operator()(const CodeItem& item) const {
    const CodeList one{item};
    return (*this)(one.view(0));
  }
  const std::string& name() const { return *name_; }

 private:
  std::shared_ptr<const std::string> name_;
  std::shared_ptr<const ViewPredicate> predicate_;
};

}  // namespace quorvane::engine::model
