// Any bytes through lifting, and what lifts through lowering in both frame modes and back.
#include "fuzz/support/harness.hpp"

QV_FUZZ_TARGET(quorvane::test::check_model_round_trip, {data, size})
