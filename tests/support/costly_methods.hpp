// Java sources of methods whose frames are costly to compute, written at test time and
// compiled with javac (compile_java): hundreds of locals under thousands of
// branches, or one try or dozens of nested ones around tens of thousands of plain statements,
// each method close to the 64 KiB code limit. Every class has a main that runs its method and
// prints what it returns, so that a rewritten class can be run against the original.
#pragma once

#include <vector>

#include "tests/support/corpus.hpp"

namespace quorvane::test {

std::vector<JavaSource> costly_method_sources();

}  // namespace quorvane::test
