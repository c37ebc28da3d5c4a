#include "tests/support/costly_methods.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <string_view>

namespace quorvane::test {

namespace {

// The same numbers on every run, so the sources and what they print never change.
class Numbers {
 public:
  explicit Numbers(std::uint32_t seed) : state_(seed) {}
  std::size_t below(std::size_t bound) {
    state_ = state_ * 1103515245u + 12345u;
    return (state_ >> 8) % bound;
  }

 private:
  std::uint32_t state_;
};

// A class `name` in package shapes whose static run(int) has `locals` int locals v0.. set from
// its argument, runs `body` and returns the xor of every local; main prints run(args.length).
JavaSource shape(std::string_view name, std::size_t locals, const std::string& body) {
  std::string text =
      fmt::format("package shapes;\n\npublic class {} {{\n  static int run(int seed) {{\n", name);
  for (std::size_t i = 0; i < locals; ++i) text += fmt::format("    int v{} = seed;\n", i);
  text += body;
  text += "    return 0";
  for (std::size_t i = 0; i < locals; ++i) text += fmt::format(" ^ v{}", i);
  text +=
      ";\n  }\n\n  public static void main(String[] args) {\n"
      "    System.out.println(run(args.length));\n  }\n}\n";
  return {fmt::format("shapes/{}", name), std::move(text)};
}

// `count` statements "va = vb;" over the first `locals` locals.
std::string assignments(Numbers& numbers, std::size_t count, std::size_t locals) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t to = numbers.below(locals);
    out += fmt::format("      v{} = v{};\n", to, numbers.below(locals));
  }
  return out;
}

// `count` statements "if (va != 0) vb++;" over the first `locals` locals, the tested local
// among the first `tested`.
std::string branches(Numbers& numbers, std::size_t count, std::size_t locals, std::size_t tested) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t test = numbers.below(tested);
    out += fmt::format("    if (v{} != 0) v{}++;\n", test, numbers.below(locals));
  }
  return out;
}

// `depth` tries nested around `inner`, each catching RuntimeException into a counter.
std::string nested_tries(std::size_t depth, const std::string& inner) {
  std::string out;
  for (std::size_t i = 0; i < depth; ++i) out += "    try {\n";
  out += inner;
  for (std::size_t i = depth; i-- > 0;) {
    out += fmt::format("    }} catch (RuntimeException e{}) {{\n      v{} += {};\n    }}\n", i,
                       i % 4, i + 1);
  }
  return out;
}

}  // namespace

std::vector<JavaSource> costly_method_sources() {
  Numbers numbers(1);
  std::vector<JavaSource> out;
  // One try with three catches around 14,000 assignments among 220 locals.
  out.push_back(shape("TryAroundAssignments", 220,
                      "    try {\n" + assignments(numbers, 14000, 220) +
                          "    } catch (IllegalStateException e) {\n      v0 += 1;\n"
                          "    } catch (ArithmeticException e) {\n      v1 += 2;\n"
                          "    } catch (RuntimeException e) {\n      v2 += 3;\n    }\n"));
  // 8,000 conditional increments over 250 locals.
  out.push_back(shape("ManyIfs", 250, branches(numbers, 8000, 250, 4)));
  // 4,500 of them over 1,200 locals, most past the reach of one-byte indexes.
  out.push_back(shape("WideIfs", 1200, branches(numbers, 4500, 1200, 250)));
  // 20 nested tries around 27,000 assignments among three locals.
  out.push_back(shape("NestedTries", 4, nested_tries(20, assignments(numbers, 27000, 3))));
  // 60 nested tries around 18,000 increments.
  std::string increments;
  for (std::size_t i = 0; i < 18000; ++i)
    increments += fmt::format("      v{}++;\n", numbers.below(4));
  out.push_back(shape("DeepTries", 4, nested_tries(60, increments)));
  return out;
}

}  // namespace quorvane::test
