// Real class files for tests: the JDK's java.base and the javac fixtures under tests/fixtures/java.
// Both are made once per build directory and shared by every test process.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quorvane::test {

struct ClassFileBytes {
  std::string name;  // path relative to the corpus root, for messages
  std::vector<std::uint8_t> bytes;
};

// A Java source a test writes: the class it declares and its text.
struct JavaSource {
  std::string class_name;  // internal form, "shapes/ManyIfs"
  std::string text;
};

// JAVA_HOME, or the JDK that holds the `javac` on PATH; nullopt without a JDK.
std::optional<std::filesystem::path> find_java_home();

// Whether a missing JDK fails a test instead of skipping it: under CI=true, where skipping would
// quietly drop every test the JVM judges.
bool jdk_required();

// Every class file of java.base, sorted by name; empty when no JDK is installed.
const std::vector<ClassFileBytes>& java_base_classes();

// Every class compiled from tests/fixtures/java, one javac run (-parameters -g) per
// subdirectory; names are "<subdirectory>/<binary name>.class". A subdirectory with a `release`
// file (release numbers, e.g. "7 8 11 17") is compiled once per release with --release N, into
// "<subdirectory>/<N>/<binary name>.class". Empty without a JDK.
const std::vector<ClassFileBytes>& fixture_classes();

// One fixture class by its name without ".class", e.g. "basic/fixtures/Hello" or
// "code/7/fixtures/Loops".
std::optional<ClassFileBytes> fixture_class(const std::string& internal_name);

// The classes of `sources`, compiled in one javac run (-g), once per build directory and set of
// sources; names are "<binary name>.class". Empty without a JDK or when javac refuses them.
std::vector<ClassFileBytes> compile_java(const std::vector<JavaSource>& sources);

std::vector<std::uint8_t> read_file(const std::filesystem::path& path);

// Runs a command through the shell; returns its exit status.
int run_command(const std::string& command);

}  // namespace quorvane::test

// Skips the current test when no JDK is installed, or fails it when one is required.
#define QV_REQUIRE_JDK()                                        \
  do {                                                          \
    if (!::quorvane::test::find_java_home()) {                  \
      if (::quorvane::test::jdk_required())                     \
        FAIL() << "no JDK installed, and CI=true requires one"; \
      GTEST_SKIP() << "no JDK installed";                       \
    }                                                           \
  } while (0)
