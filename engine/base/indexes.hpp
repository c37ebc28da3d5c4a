// Unsigned 16-bit constant-pool indexes, one type per kind of entry they point at. They check
// nothing: 0 is an ordinary value and no index knows its pool.
#pragma once

#include <cstdint>
#include <string>

#include "engine/base/debug.hpp"

namespace quorvane::engine {

template <class Tag>
struct PoolIndex {
  std::uint16_t value = 0;

  constexpr PoolIndex() = default;
  constexpr explicit PoolIndex(std::uint16_t v) : value(v) {}
  constexpr std::uint16_t get() const { return value; }
  constexpr bool operator==(const PoolIndex&) const = default;
  constexpr auto operator<=>(const PoolIndex&) const = default;

  // The plain text: the value in decimal.
  std::string text() const { return std::to_string(value); }

  friend void debug_write(std::string& out, PoolIndex i) {
    out += Tag::name;
    out += '(';
    ::quorvane::engine::debug_write(out, i.value);
    out += ')';
  }
};

// clang-format off
struct CpIndexTag { static constexpr const char* name = "CpIndex"; };
struct Utf8IndexTag { static constexpr const char* name = "Utf8Index"; };
struct ClassIndexTag { static constexpr const char* name = "ClassIndex"; };
struct NameAndTypeIndexTag { static constexpr const char* name = "NameAndTypeIndex"; };
struct ModuleIndexTag { static constexpr const char* name = "ModuleIndex"; };
struct PackageIndexTag { static constexpr const char* name = "PackageIndex"; };
// clang-format on

using CpIndex = PoolIndex<CpIndexTag>;
using Utf8Index = PoolIndex<Utf8IndexTag>;
using ClassIndex = PoolIndex<ClassIndexTag>;
using NameAndTypeIndex = PoolIndex<NameAndTypeIndexTag>;
using ModuleIndex = PoolIndex<ModuleIndexTag>;
using PackageIndex = PoolIndex<PackageIndexTag>;

}  // namespace quorvane::engine
