// Base64 (RFC 4648, with padding), as METADATA_BLOCK_PICTURE comments hold
// pictures; decoded strictly, since a picture from a text that is not clean
// would be a wrong one.
#include "decode/pictures.h"

namespace {

// The value of a base64 character, or -1.
int Value(unsigned char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

} // namespace

bool FlacBase64Bytes(const char *text, size_t n, uint64_t *bytes)
{
    if (n % 4 != 0)
        return false;
    uint64_t padding = 0;
    if (n != 0 && text[n - 1] == '=')
        padding = n >= 2 && text[n - 2] == '=' ? 2 : 1;
    *bytes = uint64_t{n} / 4 * 3 - padding;
    return true;
}

bool FlacBase64Decode(const char *text, size_t n, uint8_t *out, size_t most)
{
    size_t written = 0;
    for (size_t at = 0; at + 4 <= n && written < most; at += 4) {
        const bool last = at + 4 == n;
        int v[4];
        unsigned padding = 0;
        for (int k = 0; k < 4; k++) {
            const unsigned char c = static_cast<unsigned char>(text[at + k]);
            // Padding only at the end of the last group.
            if (c == '=' && last && k >= 2) {
                v[k] = 0;
                padding++;
                continue;
            }
            if (padding != 0 || (v[k] = Value(c)) < 0)
                return false;
        }
        const uint32_t group = uint32_t(v[0]) << 18 | uint32_t(v[1]) << 12 | uint32_t(v[2]) << 6 | uint32_t(v[3]);
        const uint8_t bytes[3] = {uint8_t(group >> 16), uint8_t(group >> 8), uint8_t(group)};
        for (unsigned k = 0; k < 3 - padding && written < most; k++)
            out[written++] = bytes[k];
    }
    return true;
}
