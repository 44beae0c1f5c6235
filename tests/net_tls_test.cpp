// https end to end: openssl's own test server (s_server) on 127.0.0.1, with a
// certificate made here for 127.0.0.1, serves a FLAC file; the host trusts
// that certificate through its CA-file setting, and refuses it without.
#include "decode_checks.h"
#include "fixtures.h"
#include "reference.h"
#include "tls_server.h"
#include "zevo.h"
#include "zevoflac.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

namespace {

using fixtures::Bytes;

TEST(Https, PlaysFromAServerWithATrustedCertificateOnly)
{
    if (!fixtures::HaveProgram("openssl"))
        GTEST_SKIP() << "openssl is not installed";
    const std::string dir = fixtures::TempDir();
    const std::vector<int32_t> samples = fixtures::Signal(44100, 2, 16, 5);
    const Bytes image = fixtures::Encode(samples, fixtures::Encoding{});
    fixtures::TlsServer server(dir);
    ASSERT_TRUE(server.up()) << "openssl s_server did not start";
    server.serve_file("x.http", image);
    const std::string url = server.url("/x.http");

    // The CA setting takes no stream handle, so it is put in place before each create call.
    zevo_set_net_ca_file(nullptr);
    EXPECT_EQ(ZEVO_FLAC_StreamCreateURL(url.c_str(), 0, 0), 0u);
    EXPECT_EQ(zevo_error(), ERR_FILE_OPEN);
    // The open error alone would not tell a refused certificate from another failure to open, so
    // the text is checked too.
    EXPECT_NE(std::string(zevo_open_failure_text()).find("certificate"), std::string::npos)
        << zevo_open_failure_text();

    zevo_set_net_ca_file(server.certificate().c_str());
    const StreamHandle h = ZEVO_FLAC_StreamCreateURL(url.c_str(), 0, FLAG_FLOAT_SAMPLES);
    // Cleared before the assertion: a failing ASSERT_NE returns from the test at once and would
    // leave the setting to later tests.
    zevo_set_net_ca_file(nullptr);
    ASSERT_NE(h, 0u) << zevo_open_failure_text();
    // Despite its name, the value is compared with the size of the served file in bytes.
    EXPECT_EQ(zevo_stream_announced_rate(h), image.size());
    Bytes out;
    std::vector<uint8_t> buffer(65536);
    // On timeout the loop just ends, and the comparison below fails on the missing bytes.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!zevo_stream_ended(h) && std::chrono::steady_clock::now() < deadline) {
        const uint64_t got = zevo_stream_read(h, buffer.data(), buffer.size());
        // Checked before the insert, since the failure value used as a length would run past the
        // buffer.
        ASSERT_NE(got, ZEVO_FAIL64);
        out.insert(out.end(), buffer.begin(), buffer.begin() + static_cast<long>(got));
        // A short read, even of 0 bytes, is not taken as the end; only zevo_stream_ended decides
        // that.
        if (got < buffer.size())
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const Bytes expected = fixtures::ExpectedOutput(samples, 16, true);
    EXPECT_TRUE(out == expected) << fixtures::FirstDifference(out, expected);
    zevo_stream_free(h);
}

} // namespace
