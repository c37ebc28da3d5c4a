// Any bytes as a method's code array through the instruction decoder and the encoder.
#include "fuzz/support/harness.hpp"

QV_FUZZ_TARGET(quorvane::test::check_instructions, {data, size})
