// Any bytes through the class reader, and what it accepts through the writer and back.
#include "fuzz/support/harness.hpp"

QV_FUZZ_TARGET(quorvane::test::check_class_round_trip, {data, size})
