// Any bytes as a rewrite of fuzzed records into a scratch directory, read back and compared.
#include "fuzz/support/harness.hpp"

QV_FUZZ_TARGET(quorvane::test::check_archive_rewrite, quorvane::engine::Bytes(data, size))
