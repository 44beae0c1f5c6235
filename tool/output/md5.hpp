// MD5 through OpenSSL's digest interface.
#pragma once

#include <array>
#include <cstddef>

struct evp_md_ctx_st;

namespace zevoflac {

class Md5 {
public:
    Md5();
    Md5(const Md5 &) = delete;
    Md5 &operator=(const Md5 &) = delete;
    ~Md5();

    void update(const unsigned char *data, size_t bytes);
    // The digest of everything given; the object is spent afterwards.
    std::array<unsigned char, 16> finish();

private:
    evp_md_ctx_st *context_;
};

}  // namespace zevoflac
