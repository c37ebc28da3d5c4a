// Any text through the generic signature parsers.
#include "fuzz/support/harness.hpp"

QV_FUZZ_TARGET(quorvane::test::check_signatures,
               std::string_view(reinterpret_cast<const char*>(data), size))
