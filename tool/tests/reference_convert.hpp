// The plain per-sample conversion, kept as the oracle of the converter's
// tests: each sample of the plugin's form undone to the source's value,
// rescaled to the output's bits, and stored byte by byte; beside it the MD5
// bytes, stored the same way.
#pragma once

#include "output/sample_form.hpp"

#include <cstddef>
#include <vector>

namespace zevoflac::test {

struct ReferenceBlock {
    std::vector<unsigned char> output;
    std::vector<unsigned char> md5; // empty when the plan is not exact
};

ReferenceBlock reference_convert(const DecodePlan &plan, const unsigned char *data, size_t bytes);

}  // namespace zevoflac::test
