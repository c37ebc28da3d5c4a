// Any bytes as a class transform or pipeline, applied to a fixture class and lowered.
#include "fuzz/support/harness.hpp"

QV_FUZZ_TARGET(quorvane::test::check_class_transform, quorvane::engine::Bytes(data, size))
