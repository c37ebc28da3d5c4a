// The one entry point every fuzz target defines, around one check of checks.hpp: a broken
// property is reported and ends the run as a crash, so libFuzzer keeps the input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "tests/support/checks.hpp"

#define QV_FUZZ_TARGET(check, ...)                                                    \
  extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) { \
    const std::string broke = check(__VA_ARGS__);                                     \
    if (!broke.empty()) {                                                             \
      std::fprintf(stderr, "%s: %s\n", #check, broke.c_str());                        \
      __builtin_trap();                                                               \
    }                                                                                 \
    return 0;                                                                         \
  }
