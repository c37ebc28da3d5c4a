// Any bytes through the modified UTF-8 decoder, and as a text through the encoder.
#include "fuzz/support/harness.hpp"

QV_FUZZ_TARGET(quorvane::test::check_modified_utf8, {data, size})
