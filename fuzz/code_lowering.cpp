// Any bytes as a hand-built method body, lowered in both frame modes and lifted back.
#include "fuzz/support/harness.hpp"

QV_FUZZ_TARGET(quorvane::test::check_code_lowering, {data, size})
