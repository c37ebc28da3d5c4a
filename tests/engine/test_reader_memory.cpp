// What reading costs in memory: a crafted class whose attributes all carry one long unknown
// name must not make the reader keep a copy of the name per attribute.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdlib>
#include <new>
#include <string>

#include "engine/classfile/reader.hpp"
#include "tests/engine/support/class_builder.hpp"

namespace {

// Bytes allocated on this thread while `counting` is set.
thread_local bool counting = false;
thread_local std::size_t allocated = 0;

void* allocate(std::size_t size) {
  if (counting) allocated += size;
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}

}  // namespace

void* operator new(std::size_t size) {
  return allocate(size);
}
void* operator new[](std::size_t size) {
  return allocate(size);
}
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete[](void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  std::free(p);
}

namespace {

using namespace quorvane::engine;
using quorvane::test::ByteBuilder;
using quorvane::test::ClassBuilder;

TEST(ReaderMemory, AttributesSharingALongUnknownNameShareItsText) {
  constexpr std::size_t kAttributes = 5000;
  for (const bool ascii : {true, false}) {
    // A 64 KB name: plain ASCII, or with a two-byte character so that it needs decoding.
    std::string name(65533, 'n');
    name += ascii ? "nn" : "\xC3\xA9";
    ClassBuilder c;
    const std::uint16_t index = c.utf8(name);
    for (std::size_t i = 0; i < kAttributes; ++i) c.attribute(index, ByteBuilder().u1(7));
    const auto bytes = c.build();

    allocated = 0;
    counting = true;
    auto result = classfile::read_class(bytes);
    counting = false;
    ASSERT_TRUE(result) << result.error().text();
    // The pool's copy of the name, one decoded text and the records: a few times the input
    // (a copy per attribute would be 5,000 times the name).
    EXPECT_LT(allocated, 16 * bytes.size())
        << "allocated " << allocated << " for " << bytes.size() << " bytes of input";
    const auto& attributes = result->attributes;
    ASSERT_EQ(attributes.size(), kAttributes);
    const auto& first = std::get<raw::UnknownAttribute>(attributes.front());
    const auto& last = std::get<raw::UnknownAttribute>(attributes.back());
    EXPECT_EQ(attributes.back().name(), ascii ? name : std::string(65533, 'n') + "\u00E9");
    EXPECT_TRUE(first.name.shares_with(last.name));
  }
}

}  // namespace
