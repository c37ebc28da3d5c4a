// Real class files: every class of java.base and every javac fixture must read, and the
// descriptors and signatures they hold must parse.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "engine/base/descriptors.hpp"
#include "engine/base/modified_utf8.hpp"
#include "engine/base/signatures.hpp"
#include "engine/classfile/reader.hpp"
#include "tests/support/corpus.hpp"

using namespace quorvane::engine;
using quorvane::test::ClassFileBytes;

namespace {

// The first class that fails to read, with its error text; empty when all read.
std::string first_failure(const std::vector<ClassFileBytes>& classes) {
  // The loop stops at the first class that fails, so a failing run names exactly one class and its
  // reader error.
  for (const auto& c : classes) {
    auto result = classfile::read_class(c.bytes);
    if (!result) return c.name + ": " + result.error().text();
  }
  return {};
}

TEST(ReaderCorpus, EveryJavaBaseClassReads) {
  QV_REQUIRE_JDK();
  const auto& classes = quorvane::test::java_base_classes();
  // Without this guard, an empty corpus would make first_failure return "" and the test would pass
  // without reading anything.
  ASSERT_FALSE(classes.empty());
  EXPECT_EQ(first_failure(classes), "");
}

TEST(ReaderCorpus, EveryFixtureClassReads) {
  QV_REQUIRE_JDK();
  const auto& classes = quorvane::test::fixture_classes();
  ASSERT_FALSE(classes.empty());
  EXPECT_EQ(first_failure(classes), "");
}

// The text of the Utf8 entry at `index`.
Result<std::string> utf8_text(const raw::ClassFile& c, std::uint16_t index) {
  // Rejects an index past the end of the constant pool as well as an empty slot, and reports both
  // as InvalidConstantPoolSlot with the index.
  if (index >= c.constant_pool.size() || !c.constant_pool[index]) {
    return fail_numeric(EngineErrorKind::InvalidConstantPoolSlot, 0, index);
  }
  const auto entry = *c.constant_pool[index];
  const auto* utf8 = std::get_if<raw::cp::Utf8>(&entry);
  // A slot that holds any entry other than Utf8 fails the same way as a missing slot.
  if (!utf8) return fail_numeric(EngineErrorKind::InvalidConstantPoolSlot, 0, index);
  return decode_modified_utf8(utf8->str_bytes);
}

enum class SignatureOf { Class, Method, Field };

// Parses the Utf8 text at `index` with `parse`; a failure comes back as text, empty if none.
template <class Parse>
std::string check(const raw::ClassFile& c, std::uint16_t index, Parse&& parse) {
  auto text = utf8_text(c, index);
  if (!text) return text.error().text();
  auto parsed = parse(*text);
  // The decoded text is quoted in the failure so that the message shows the exact string the
  // parser rejected.
  if (!parsed) return "\"" + *text + "\": " + parsed.error().text();
  return {};
}

std::string check_signatures(const raw::ClassFile& c,
                             const raw::List<raw::AttributeInfo>& attributes, SignatureOf kind) {
  // Each attribute is tested both as a Record and as a Signature, and only a Signature attribute
  // is parsed against `kind`.
  for (const auto& a : attributes) {
    const auto* signature = std::get_if<raw::SignatureAttribute>(&a);
    if (const auto* record = std::get_if<raw::RecordAttribute>(&a)) {
      for (const auto& component : record->components) {
        // Record components always use the Field grammar, whatever `kind` the caller passed, and
        // the first failing component ends the whole search.
        auto failure = check_signatures(c, component.attributes, SignatureOf::Field);
        if (!failure.empty()) return failure;
      }
    }
    if (!signature) continue;
    const std::uint16_t index = signature->signature_index.get();
    std::string failure;
    // Class signatures, method signatures and field signatures each have their own grammar, and a
    // field signature must be a reference type signature.
    switch (kind) {
      case SignatureOf::Class:
        failure = check(c, index, [](const std::string& t) { return parse_class_signature(t); });
        break;
      case SignatureOf::Method:
        failure = check(c, index, [](const std::string& t) { return parse_method_signature(t); });
        break;
      case SignatureOf::Field:
        failure =
            check(c, index, [](const std::string& t) { return parse_reference_type_signature(t); });
        break;
    }
    if (!failure.empty()) return failure;
  }
  return {};
}

// The first member descriptor or Signature attribute that does not parse, with its class.
std::string first_unparsed(const std::vector<ClassFileBytes>& classes) {
  for (const auto& bytes : classes) {
    auto c = classfile::read_class(bytes.bytes);
    if (!c) return bytes.name + ": " + c.error().text();
    // The class Signature is checked first, then each field's descriptor and signature, then each
    // method's. Because every later check runs only while `failure` is still empty, the first
    // problem found in a class is the one reported.
    std::string failure = check_signatures(*c, c->attributes, SignatureOf::Class);
    for (const auto& f : c->fields) {
      if (failure.empty()) {
        failure = check(*c, f.descriptor_index,
                        [](const std::string& t) { return parse_field_descriptor(t); });
      }
      if (failure.empty()) failure = check_signatures(*c, f.attributes, SignatureOf::Field);
    }
    for (const auto& m : c->methods) {
      if (failure.empty()) {
        failure = check(*c, m.descriptor_index,
                        [](const std::string& t) { return parse_method_descriptor(t); });
      }
      if (failure.empty()) failure = check_signatures(*c, m.attributes, SignatureOf::Method);
    }
    if (!failure.empty()) return bytes.name + ": " + failure;
  }
  return {};
}

TEST(ReaderCorpus, EveryDescriptorAndSignatureParses) {
  QV_REQUIRE_JDK();
  // Each corpus has its own expectation, so a failure in java.base still lets the fixture classes
  // be checked and reported.
  EXPECT_EQ(first_unparsed(quorvane::test::java_base_classes()), "");
  EXPECT_EQ(first_unparsed(quorvane::test::fixture_classes()), "");
}

}  // namespace
