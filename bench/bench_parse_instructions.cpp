// Throughput of the instruction decoder on a javac-like instruction mix (about 2.2 bytes per
// instruction), decoding and dropping the results separately timed.
// Build with -DQUORVANE_BUILD_BENCH=ON; run build/.../bench_parse_instructions.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <random>
#include <utility>
#include <vector>

#include "engine/classfile/reader.hpp"

using namespace quorvane::engine;

int main() {
  std::vector<std::uint8_t> code;
  std::mt19937 rng(1);
  // Stops at the first instruction that reaches 2000 bytes, so the buffer holds 2000 to 2002
  // bytes. The fixed seed gives the same mix on every run.
  while (code.size() < 2000) {
    // Three of the ten cases are one byte, two are two bytes and five are three bytes, so the
    // expected length is 0.3 + 0.4 + 1.5 = 2.2 bytes.
    switch (rng() % 10) {
      case 0:
      case 1:
        code.push_back(0x2A);
        break;  // aload_0
      case 2:
        code.insert(code.end(), {0xB6, 0x00, 0x10});
        break;  // invokevirtual
      case 3:
        code.insert(code.end(), {0xB4, 0x00, 0x11});
        break;  // getfield
      case 4:
        code.insert(code.end(), {0x99, 0x00, 0x05});
        break;  // ifeq
      case 5:
        code.insert(code.end(), {0x19, 0x04});
        break;  // aload 4
      case 6:
        code.push_back(0x03);
        break;  // iconst_0
      case 7:
        code.insert(code.end(), {0x12, 0x07});
        break;  // ldc
      case 8:
        code.insert(code.end(), {0xB7, 0x00, 0x07});
        break;  // invokespecial
      case 9:
        code.insert(code.end(), {0xBB, 0x00, 0x07});
        break;  // new
    }
  }
  std::size_t bytes = 0, insns = 0;
  double parse_s = 0, drop_s = 0;
  // 200 rounds of 300 decodes each, 60000 decodes in all.
  for (int round = 0; round < 200; ++round) {
    std::vector<std::vector<raw::Instruction>> keep;
    // Reserving up front keeps vector growth out of the decode timing. Keeping every result lets
    // their release be timed apart by clear().
    keep.reserve(300);
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < 300; ++i) {
      auto r = classfile::parse_instructions(code);
      // Any decode failure ends the run with status 1.
      if (!r) return 1;
      insns += r->size();
      bytes += code.size();
      keep.push_back(std::move(*r));
    }
    const auto t1 = std::chrono::steady_clock::now();
    keep.clear();
    const auto t2 = std::chrono::steady_clock::now();
    parse_s += std::chrono::duration<double>(t1 - t0).count();
    drop_s += std::chrono::duration<double>(t2 - t1).count();
  }
  // The drop rate is given in code bytes per second, not in memory freed.
  std::printf("decode: %.0f MB/s of code, %.0f M instructions/s; drop: %.0f MB/s\n",
              bytes / parse_s / 1e6, insns / parse_s / 1e6, bytes / drop_s / 1e6);
  return 0;
}
