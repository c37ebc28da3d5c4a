// Any bytes as a method's code array through the instruction decoder and the encoder.
#include "fuzz/support/harness.hpp"

QV_FUZZ_TARGET(quorvane::fuzz::check_instructions, {data, size})
