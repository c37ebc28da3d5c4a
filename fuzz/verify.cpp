// Any bytes through class-file verification, and what lifts through model verification, with
// and without fail_fast.
#include "fuzz/support/harness.hpp"

QV_FUZZ_TARGET(quorvane::test::check_verify, {data, size})
