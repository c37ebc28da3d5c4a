#include "engine/transform/transform_spec.hpp"

namespace quorvane::engine::transform {

CodeTransformSpec::~CodeTransformSpec() = default;
ClassTransformSpec::~ClassTransformSpec() = default;

Result<void> CodeTransformSpec::apply(model::CodeModel&) const {
  return {};
}

Result<Matcher> CodeTransformSpec::compile_matcher(const InsnMatcherSpec& spec) {
  return compile_insn_matcher(spec);
}

Result<std::vector<Matcher>> CodeTransformSpec::compile_pattern(
    const std::vector<InsnMatcherSpec>& pattern) {
  std::vector<Matcher> out;
  out.reserve(pattern.size());
  for (const InsnMatcherSpec& spec : pattern) out.push_back(QV_TRY(compile_matcher(spec)));
  return out;
}

Result<void> ClassTransformSpec::apply(model::ClassModel&) const {
  return {};
}

std::string to_text(const CodeTransformSpec&) {
  return {};
}
std::string to_text(const ClassTransformSpec&) {
  return {};
}
std::uint64_t text_length(const CodeTransformSpec&) {
  return 0;
}
std::uint64_t text_length(const ClassTransformSpec&) {
  return 0;
}

}  // namespace quorvane::engine::transform
