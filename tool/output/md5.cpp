/*
 * Computes an MD5 digest incrementally: construction starts the context, update() feeds it, and
 * finish() yields the 16 bytes.
 */
#include "output/md5.hpp"

namespace zevoflac {

Md5::Md5() { MD5Init(&context_); }

void Md5::update(const unsigned char *data, size_t bytes) {
    if (bytes != 0) MD5Update(&context_, data, bytes);
}

std::array<unsigned char, 16> Md5::finish() {
    std::array<unsigned char, 16> digest{};
    MD5Final(digest.data(), &context_);
    return digest;
}

}  // namespace zevoflac
