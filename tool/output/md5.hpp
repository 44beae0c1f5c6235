// MD5 through libmd, the message digests of the BSD systems: a small library,
// as fast per byte as libFLAC's own MD5, that is ready at once. OpenSSL's
// digest interface, used before, spent some 3 M instructions setting itself
// up (its configuration and providers) before the first sample was hashed.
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
