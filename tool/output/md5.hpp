// MD5 through libmd, the message digests of the BSD systems: a small library
// that costs nothing to load, where OpenSSL's libcrypto, with its relocations
// and its configuration read on first use, cost the tool millions of
// instructions before its first sample.
#pragma once

#include <md5.h>

#include <array>
#include <cstddef>

namespace zevoflac {

class Md5 {
public:
    Md5();

    void update(const unsigned char *data, size_t bytes);
    // The digest of everything given; the object is spent afterwards.
    std::array<unsigned char, 16> finish();

private:
    MD5_CTX context_;
};

}  // namespace zevoflac
