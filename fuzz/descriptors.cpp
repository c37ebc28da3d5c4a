// Any text through the field and method descriptor parsers and their validity checks.
#include "fuzz/support/harness.hpp"

QV_FUZZ_TARGET(quorvane::test::check_descriptors,
               std::string_view(reinterpret_cast<const char*>(data), size))
