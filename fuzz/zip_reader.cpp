// Any bytes as a ZIP archive through the container reader and the entry records.
#include "fuzz/support/harness.hpp"

QV_FUZZ_TARGET(quorvane::test::check_zip_reader, quorvane::engine::Bytes(data, size))
