#include "output/md5.hpp"

#include <openssl/evp.h>

#include <stdexcept>

namespace zevoflac {

Md5::Md5() : context_(EVP_MD_CTX_new()) {
    if (context_ == nullptr || EVP_DigestInit_ex(context_, EVP_md5(), nullptr) != 1) {
        EVP_MD_CTX_free(context_);
        throw std::runtime_error("cannot set up MD5");
    }
}

Md5::~Md5() { EVP_MD_CTX_free(context_); }

void Md5::update(const unsigned char *data, size_t bytes) {
    if (bytes != 0 && EVP_DigestUpdate(context_, data, bytes) != 1) throw std::runtime_error("MD5 failed");
}

std::array<unsigned char, 16> Md5::finish() {
    std::array<unsigned char, 16> digest{};
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context_, digest.data(), &length) != 1 || length != digest.size())
        throw std::runtime_error("MD5 failed");
    return digest;
}

}  // namespace zevoflac
