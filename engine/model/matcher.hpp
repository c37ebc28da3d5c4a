// A named, shared predicate over one code item. The code edits of the model take it, and the
// declarative transforms build it from instruction-matcher trees; it sits below both
// so that neither includes the other.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "engine/model/labels.hpp"

namespace quorvane::engine {

class Matcher {
 public:
  using Predicate = std::function<bool(const model::CodeItem&)>;

  Matcher(std::string name, Predicate predicate)
      : name_(std::make_shared<const std::string>(std::move(name))),
        predicate_(std::make_shared<const Predicate>(std::move(predicate))) {}

  // Copies share the name and the predicate.
  bool operator()(const model::CodeItem& item) const { return (*predicate_)(item); }
  const std::string& name() const { return *name_; }

 private:
  std::shared_ptr<const std::string> name_;
  std::shared_ptr<const Predicate> predicate_;
};

}  // namespace quorvane::engine
