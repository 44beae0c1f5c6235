// Tests of the stand-in host library itself: its sources, its stream table,
// its application API and its handling of plugins (two small fake plugins
// built next to this test, and fake stream tables made right here).
#include "zevo.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

// POSIX leaves the declaration of environ to the program. run_child_with_version walks this
// null-terminated array to build the environment of the child it starts.
extern char **environ;

namespace {

// A reference, not a copy: &H is the address of the host's own table, which the strict mode test
// reads as a plain array of slots.
const HostFunctions &H = _;

// The constant is 64 bits wide before the shift, so products such as 6 * GiB are computed in 64
// bits; 4 * (1 << 30) in int would overflow.
constexpr uint64_t GiB = uint64_t{1} << 30;

// Byte i is i * 7 + seed + (i >> 8), cut to 8 bits. The product alone repeats every 256 bytes; the
// shifted term changes each block, so with seed 3 byte 0 is 3 and byte 256 is 4. A read that lands
// 256 bytes off therefore shows up as a mismatch, and different seeds keep prefix, content and
// suffix apart.
std::vector<unsigned char> pattern(size_t n, unsigned seed) {
    std::vector<unsigned char> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = static_cast<unsigned char>(i * 7u + seed + (i >> 8));
    return v;
}

// Joins the parts in the order given; an empty part adds nothing. The tests use it to put a magic
// or a prefix in front of known content.
std::vector<unsigned char> concat(std::initializer_list<std::vector<unsigned char>> parts) {
    std::vector<unsigned char> all;
    for (const auto &p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

// Copies the characters without a terminating NUL, so bytes_of("FAKA") is exactly 4 bytes and a
// payload joined after it starts at offset 4.
std::vector<unsigned char> bytes_of(const std::string &s) {
    return std::vector<unsigned char>(s.begin(), s.end());
}

// A private directory for the files a test writes; removed with them.
class TempDir {
public:
    // mkdtemp replaces the XXXXXX in place, so the name has to be a writable array and is copied
    // to path_ only after the call. A failure throws, and then no destructor runs for a directory
    // that was never made.
    TempDir() {
        char name[] = "/tmp/zevo_host_test.XXXXXX";
        if (mkdtemp(name) == nullptr)
            throw std::runtime_error("mkdtemp failed");
        path_ = name;
    }
    // rmdir removes only an empty directory, so the files go first. Only files made through
    // write() are known here; one created in the directory by other means would keep it from being
    // removed.
    ~TempDir() {
        for (const auto &f : files_)
            std::remove(f.c_str());
        rmdir(path_.c_str());
    }
    // Not copyable: the first of two copies to be destroyed would delete the files and the
    // directory while the other still names them.
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;

    // Returns the full path for the caller to open. The stream is closed by its destructor when
    // the function returns, so the bytes are flushed before the caller uses the path. The file is
    // remembered for removal by the destructor.
    std::string write(const std::string &name, const std::vector<unsigned char> &data) {
        const std::string full = path_ + "/" + name;
        std::ofstream out(full, std::ios::binary);
        out.write(reinterpret_cast<const char *>(data.data()), static_cast<std::streamsize>(data.size()));
        files_.push_back(full);
        return full;
    }
    const std::string &path() const { return path_; }

private:
    std::string path_;
    std::vector<std::string> files_;
};

// ---- a user source over a vector, counting its close calls -----------------

struct VectorSource {
    std::vector<unsigned char> data;
    uint64_t pos = 0;
    int closes = 0;
    // Optional and not owned. When a FakeStream shares the same log, the order of its release and
    // this source's close can be compared.
    std::vector<std::string> *log = nullptr;

    static void close(void *u) {
        auto *s = static_cast<VectorSource *>(u);
        ++s->closes;
        if (s->log != nullptr)
            s->log->push_back("close");
    }
    static uint64_t length(void *u) { return static_cast<VectorSource *>(u)->data.size(); }
    // Delivers the smaller of the request and what is left, and moves pos by that amount: with
    // 3000 bytes and pos 2990, a request for 100 gives 10. At the end it returns 0.
    static uint32_t read(void *buffer, uint32_t length, void *u) {
        auto *s = static_cast<VectorSource *>(u);
        // Cannot wrap: read moves pos by at most what is left and seek refuses offsets beyond the
        // data, so pos never exceeds the size.
        const uint64_t left = s->data.size() - s->pos;
        const uint32_t n = left < length ? static_cast<uint32_t>(left) : length;
        std::memcpy(buffer, s->data.data() + s->pos, n);
        s->pos += n;
        return n;
    }
    static int seek(uint64_t offset, void *u) {
        auto *s = static_cast<VectorSource *>(u);
        // An offset equal to the size is accepted and puts the source at its end; only larger ones
        // are refused, and those leave pos as it was.
        if (offset > s->data.size())
            return 0;
        s->pos = offset;
        return 1;
    }
};

// Filled by position: close, length, read, seek, then the five optional answers, namely current
// position, readable end, pending, at end and flags. A null optional slot leaves the answer to the
// host, which is what the DefaultAnswers test examines.
const ZevoFileProcs kVectorProcs = {VectorSource::close, VectorSource::length, VectorSource::read,
                                    VectorSource::seek, nullptr, nullptr, nullptr, nullptr, nullptr};
// The same source without a seek slot. The host then reports FILE_FLAG_STREAM for it, refuses
// seeks and cannot rewind it between plugins.
const ZevoFileProcs kVectorProcsNoSeek = {VectorSource::close, VectorSource::length, VectorSource::read,
                                          nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};

// Makes a single FileRead call and shrinks the result to the count returned. It does not loop, so
// a short read stays visible as a short vector.
std::vector<unsigned char> read_all(HostFile f, uint32_t n) {
    std::vector<unsigned char> out(n);
    out.resize(H.FileRead(f, out.data(), n));
    return out;
}

// Takes up to n bytes and stops at the end of v: a slice of 100 from 2990 of 3000 bytes gives 10.
// The start itself is not clamped, so from must not be greater than v.size().
std::vector<unsigned char> slice(const std::vector<unsigned char> &v, size_t from, size_t n) {
    return std::vector<unsigned char>(v.begin() + static_cast<std::ptrdiff_t>(from),
                                      v.begin() + static_cast<std::ptrdiff_t>(std::min(v.size(), from + n)));
}

// ---- every kind of source behaves alike -------------------------------------

enum class Kind { LocalFile, LocalFileToEnd, Memory, User, Url, UrlLocalhost };

// The result also becomes the suffix of the parameterised test names, so each kind needs a
// distinct name made of letters, digits or underscores, as GoogleTest demands.
std::string kind_name(Kind kind) {
    switch (kind) {
    case Kind::LocalFile: return "LocalFile";
    case Kind::LocalFileToEnd: return "LocalFileToEnd";
    case Kind::Memory: return "Memory";
    case Kind::User: return "User";
    case Kind::Url: return "Url";
    case Kind::UrlLocalhost: return "UrlLocalhost";
    }
    return "Unknown";
}

// GoogleTest finds this through argument-dependent lookup, so it has to stay in the namespace of
// Kind. Failure messages then show the name rather than the raw enum value.
void PrintTo(Kind kind, std::ostream *out) { *out << kind_name(kind); }

// Opens the same 3000 bytes through each kind of source and runs the same checks on it. Where the
// kind allows, 37 foreign bytes stand before the content and 50 after it, so a host that ignores
// the offset or the length delivers bytes that don't match. SetUp opens the source and TearDown
// closes it, so the test bodies must leave it open.
class SourceKinds : public ::testing::TestWithParam<Kind> {
protected:
    static constexpr size_t kPrefix = 37;
    static constexpr size_t kSize = 3000;

    void SetUp() override {
        content = pattern(kSize, 3);
        const auto prefix = pattern(kPrefix, 200);
        const auto suffix = pattern(50, 99);
        // A stale code on purpose: the ERR_NONE check at the end of SetUp passes only if a
        // successful open resets the error.
        H.HostSetError(99);
        switch (GetParam()) {
        case Kind::LocalFile:
            file = H.FileOpen(0, dir.write("span.bin", concat({prefix, content, suffix})).c_str(), kPrefix,
                              kSize, 0, 1);
            break;
        // A length of 0 means up to the end of the file. No suffix is written here, since it would
        // count as content and make the size 3050.
        case Kind::LocalFileToEnd:
            file = H.FileOpen(0, dir.write("tail.bin", concat({prefix, content})).c_str(), kPrefix, 0, 0, 1);
            break;
        case Kind::Memory:
            // Kept in a member rather than a local, so the memory remains valid while the test
            // body reads from the source and until TearDown has closed it.
            block = concat({prefix, content, suffix});
            file = H.FileOpen(1, block.data(), kPrefix, kSize, 0, 1);
            break;
        case Kind::User:
            // The callbacks serve the content alone, so this kind has neither prefix nor suffix
            // and its position 0 is the first content byte without any offset.
            user.data = content;
            file = H.FileOpenUser(FILE_SYSTEM_NOBUFFER, 0, &kVectorProcs, &user, 1);
            break;
        case Kind::Url:
        case Kind::UrlLocalhost: {
            // A name that needs percent-encoding: "a b%.bin".
            dir.write("a b%.bin", concat({prefix, content}));
            const std::string host = GetParam() == Kind::Url ? "" : "localhost";
            file = H.FileOpenURL(("file://" + host + dir.path() + "/a%20b%25.bin").c_str(), kPrefix, 0, 1);
            // URL sources alone carry the rate flag; the other kinds are expected to report no
            // flags at all.
            expected_flags = FILE_FLAG_RATE;
            break;
        }
        }
        // A fatal failure in SetUp skips the test body, but TearDown still runs. It then passes a
        // null file to FileClose, which the host ignores.
        ASSERT_NE(file, nullptr) << zevo_error_text(zevo_error());
        ASSERT_EQ(zevo_error(), ERR_NONE);
    }
    void TearDown() override {
        H.FileClose(file);
        // Only the user source can count its close calls. Exactly one is expected, whatever the
        // test body did with the source.
        if (GetParam() == Kind::User) {
            EXPECT_EQ(user.closes, 1);
        }
    }

    TempDir dir;
    std::vector<unsigned char> content;
    std::vector<unsigned char> block;
    VectorSource user;
    HostFile file = nullptr;
    uint32_t expected_flags = 0;
};

// The size is that of the opened span: 3000, although the local file with prefix and suffix holds
// 3087 bytes. Nothing is pending, because all of these sources are complete from the start.
TEST_P(SourceKinds, StartsAtZeroWithItsSize) {
    EXPECT_EQ(H.FilePosition(file, FILEPOS_CURRENT), 0u);
    EXPECT_EQ(H.FilePosition(file, FILEPOS_SIZE), kSize);
    EXPECT_EQ(H.FilePosition(file, FILEPOS_READABLE_END), kSize);
    EXPECT_EQ(H.FilePosition(file, FILEPOS_PENDING), 0u);
    EXPECT_EQ(H.FileAtEnd(file), 0);
    EXPECT_EQ(H.FileFlags(file), expected_flags);
}

TEST_P(SourceKinds, ReadsFromTheCurrentPositionAndAfterSeeks) {
    EXPECT_EQ(read_all(file, 100), slice(content, 0, 100));
    EXPECT_EQ(H.FilePosition(file, FILEPOS_CURRENT), 100u);
    EXPECT_EQ(read_all(file, 20), slice(content, 100, 20));

    struct Step {
        uint64_t seek;
        uint32_t read;
    };
    // The steps go forward, back, to the very start and to the last byte. Bytes 1234 to 1283 are
    // followed by a seek back to 7; the last step reads one byte at 2999 and leaves the position
    // at 3000.
    for (const Step step : {Step{1234, 50}, Step{7, 10}, Step{0, 1}, Step{kSize - 1, 1}}) {
        SCOPED_TRACE(step.seek);
        ASSERT_NE(H.FileSeek(file, step.seek), 0);
        EXPECT_EQ(H.FilePosition(file, FILEPOS_CURRENT), step.seek);
        EXPECT_EQ(read_all(file, step.read), slice(content, step.seek, step.read));
        EXPECT_EQ(H.FilePosition(file, FILEPOS_CURRENT), step.seek + step.read);
    }
}

// From position 2990 a request for 100 must give 10 bytes. The file or block behind two of the
// kinds has 50 more bytes after the content, so a host that clips at the end of the storage
// instead of the span would deliver 60.
TEST_P(SourceKinds, ReadsShortAtTheEndThenNothing) {
    ASSERT_NE(H.FileSeek(file, kSize - 10), 0);
    EXPECT_EQ(H.FileAtEnd(file), 0);
    EXPECT_EQ(read_all(file, 100), slice(content, kSize - 10, 10));
    EXPECT_NE(H.FileAtEnd(file), 0);
    unsigned char sink[8];
    EXPECT_EQ(H.FileRead(file, sink, sizeof sink), 0u);
    EXPECT_EQ(H.FilePosition(file, FILEPOS_CURRENT), kSize);
}

// Reading zero bytes also returns 0, the same count as a read at the end. The host must not take
// it for the end, so FileAtEnd stays 0 with the position at 5.
TEST_P(SourceKinds, ZeroLengthReadMovesNothing) {
    ASSERT_NE(H.FileSeek(file, 5), 0);
    unsigned char sink[1];
    EXPECT_EQ(H.FileRead(file, sink, 0), 0u);
    EXPECT_EQ(H.FilePosition(file, FILEPOS_CURRENT), 5u);
    EXPECT_EQ(H.FileAtEnd(file), 0);
}

TEST_P(SourceKinds, SeeksToTheSizeButNotPastIt) {
    ASSERT_NE(H.FileSeek(file, 100), 0);
    // Each value catches a different slip. The size plus 4 GiB becomes 3000 when cut to 32 bits,
    // which would be a valid seek. UINT64_MAX plus the prefix of 37 wraps round to 36, which would
    // look like an offset inside the file.
    for (const uint64_t past : {uint64_t{kSize + 1}, uint64_t{kSize} + 4 * GiB, UINT64_MAX}) {
        SCOPED_TRACE(past);
        EXPECT_EQ(H.FileSeek(file, past), 0);
        EXPECT_EQ(H.FilePosition(file, FILEPOS_CURRENT), 100u);
        EXPECT_EQ(read_all(file, 4), slice(content, 100, 4));
        // The read just above moved the position to 104; going back restores the starting point
        // that the next refused seek is checked against.
        ASSERT_NE(H.FileSeek(file, 100), 0);
    }
    // The size itself is a valid target. The source is at its end at once, without a read having
    // to come back empty first.
    EXPECT_NE(H.FileSeek(file, kSize), 0);
    EXPECT_EQ(H.FilePosition(file, FILEPOS_CURRENT), kSize);
    EXPECT_NE(H.FileAtEnd(file), 0);
    unsigned char sink[4];
    EXPECT_EQ(H.FileRead(file, sink, sizeof sink), 0u);
}

// A position can be any 64-bit number below the failure value UINT64_MAX, so a refusal shows in
// the return value as well as in the error. The error is cleared before each mode, so a code left
// by the previous one cannot pass for it.
TEST_P(SourceKinds, RefusesUnknownPositionModes) {
    for (const uint32_t mode : {3u, 5u, 0xFFFFFFFFu}) {
        H.HostSetError(ERR_NONE);
        EXPECT_EQ(H.FilePosition(file, mode), UINT64_MAX) << mode;
        EXPECT_EQ(zevo_error(), ERR_ILLEGAL_PARAMETER) << mode;
    }
}

// The host stores one rate per source: 0 before any announcement, and after that the latest one,
// so 88200 replaces 176400 rather than being added or ignored.
TEST_P(SourceKinds, KeepsTheAnnouncedRate) {
    EXPECT_EQ(zevo_file_announced_rate(file), 0u);
    H.FileAnnounceRate(file, 176400, 0);
    EXPECT_EQ(zevo_file_announced_rate(file), 176400u);
    H.FileAnnounceRate(file, 88200, 0);
    EXPECT_EQ(zevo_file_announced_rate(file), 88200u);
}

// A value added to Kind is not tested until it is listed here too, and it needs a name in
// kind_name, since two values that both yield "Unknown" would clash as test names.
INSTANTIATE_TEST_SUITE_P(Sources, SourceKinds,
                         ::testing::Values(Kind::LocalFile, Kind::LocalFileToEnd, Kind::Memory, Kind::User,
                                           Kind::Url, Kind::UrlLocalhost),
                         [](const ::testing::TestParamInfo<Kind> &p) { return kind_name(p.param); });

// ---- opening -----------------------------------------------------------------

TEST(SourceOpen, FailuresGiveNullAndTheirCode) {
    TempDir dir;
    const std::string path = dir.write("ten.bin", pattern(10, 0));
    const unsigned char block[16] = {};
    VectorSource user;
    // Three copies, each with one required slot taken out. Close, length and read are mandatory;
    // seek is not, as kVectorProcsNoSeek opens normally.
    ZevoFileProcs no_close = kVectorProcs, no_length = kVectorProcs, no_read = kVectorProcs;
    no_close.close = nullptr;
    no_length.length = nullptr;
    no_read.read = nullptr;

    // The opening is wrapped in a function so that it runs inside the loop, after the error has
    // been cleared, and not while the table is being built.
    struct Case {
        const char *what;
        std::function<HostFile()> open;
        int32_t error;
    };
    const Case cases[] = {
        {"missing file", [&] { return H.FileOpen(0, (dir.path() + "/none").c_str(), 0, 0, 0, 1); }, ERR_FILE_OPEN},
        {"directory", [&] { return H.FileOpen(0, dir.path().c_str(), 0, 0, 0, 1); }, ERR_FILE_OPEN},
        {"offset past the file", [&] { return H.FileOpen(0, path.c_str(), 11, 0, 0, 1); }, ERR_FILE_OPEN},
        {"null path", [&] { return H.FileOpen(0, nullptr, 0, 0, 0, 1); }, ERR_ILLEGAL_PARAMETER},
        {"memory without length", [&] { return H.FileOpen(1, block, 0, 0, 0, 1); }, ERR_ILLEGAL_PARAMETER},
        {"null memory", [&] { return H.FileOpen(1, nullptr, 0, 16, 0, 1); }, ERR_ILLEGAL_PARAMETER},
        {"last argument not 1", [&] { return H.FileOpen(1, block, 0, 16, 0, 0); }, ERR_ILLEGAL_PARAMETER},
        {"unsupported scheme", [&] { return H.FileOpenURL("ftp://localhost/a.flac", 0, 0, 1); }, ERR_FILE_OPEN},
        {"relative file URL", [&] { return H.FileOpenURL("file://ten.bin", 0, 0, 1); }, ERR_FILE_OPEN},
        {"bad escape", [&] { return H.FileOpenURL(("file://" + path + "%zz").c_str(), 0, 0, 1); }, ERR_FILE_OPEN},
        {"escaped NUL", [&] { return H.FileOpenURL(("file://" + path + "%00").c_str(), 0, 0, 1); }, ERR_FILE_OPEN},
        {"missing URL file", [&] { return H.FileOpenURL(("file://" + path + "x").c_str(), 0, 0, 1); }, ERR_FILE_OPEN},
        {"null URL", [&] { return H.FileOpenURL(nullptr, 0, 0, 1); }, ERR_ILLEGAL_PARAMETER},
        {"null procs", [&] { return H.FileOpenUser(FILE_SYSTEM_NOBUFFER, 0, nullptr, &user, 1); }, ERR_ILLEGAL_PARAMETER},
        {"no close", [&] { return H.FileOpenUser(FILE_SYSTEM_NOBUFFER, 0, &no_close, &user, 1); }, ERR_ILLEGAL_PARAMETER},
        {"no length", [&] { return H.FileOpenUser(FILE_SYSTEM_NOBUFFER, 0, &no_length, &user, 1); }, ERR_ILLEGAL_PARAMETER},
        {"no read", [&] { return H.FileOpenUser(FILE_SYSTEM_NOBUFFER, 0, &no_read, &user, 1); }, ERR_ILLEGAL_PARAMETER},
        {"unknown system", [&] { return H.FileOpenUser(7, 0, &kVectorProcs, &user, 1); }, ERR_ILLEGAL_PARAMETER},
    };
    // Compared as a difference rather than with zero, so sources that happen to be open elsewhere
    // don't matter. An equal count afterwards shows that no failed open left an entry behind.
    const uint64_t open_before = zevo_source_count();
    for (const Case &c : cases) {
        H.HostSetError(ERR_NONE);
        EXPECT_EQ(c.open(), nullptr) << c.what;
        EXPECT_EQ(zevo_error(), c.error) << c.what;
    }
    EXPECT_EQ(zevo_source_count(), open_before);
    EXPECT_EQ(user.closes, 0); // a source never opened is not closed
}

TEST(SourceOpen, LocalFileSpanIsCutAtTheFileEnd) {
    TempDir dir;
    const auto data = pattern(100, 1);
    const std::string path = dir.write("hundred.bin", data);
    struct Case {
        uint64_t offset, length, size;
    };
    // In a 100-byte file, offset 90 with length 50 gives 100 - 90 = 10 bytes, and offset 100 gives
    // an empty source that opens all the same. Length 0 runs to the end, while 30 from offset 20
    // is kept whole because it fits.
    for (const Case c : {Case{0, 0, 100}, Case{90, 50, 10}, Case{100, 0, 0}, Case{20, 30, 30}}) {
        SCOPED_TRACE(c.offset);
        HostFile f = H.FileOpen(0, path.c_str(), c.offset, c.length, 0, 1);
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(H.FilePosition(f, FILEPOS_SIZE), c.size);
        EXPECT_EQ(read_all(f, 1000), slice(data, c.offset, c.size));
        EXPECT_NE(H.FileAtEnd(f), 0);
        H.FileClose(f);
    }
}

// ---- user sources ------------------------------------------------------------

// A source as large as claimed, whose bytes are a function of their position.
struct HugeSource {
    uint64_t size = 6 * GiB;
    uint64_t pos = 0;
    // Set before the range check, so the test can see the exact offset the host passed even when
    // the seek is refused.
    uint64_t last_seek = 0;
    int closes = 0;

    // The term with p >> 32 tells positions 4 GiB apart from each other. At 5 GiB + 3 it adds 31
    // and the byte is 34; an offset cut to 32 bits would land at 1 GiB + 3, where the byte is 3.
    static unsigned char at(uint64_t p) { return static_cast<unsigned char>((p >> 32) * 31 + (p >> 8) * 7 + p); }
    static void close(void *u) { ++static_cast<HugeSource *>(u)->closes; }
    static uint64_t length(void *u) { return static_cast<HugeSource *>(u)->size; }
    static uint32_t read(void *buffer, uint32_t length, void *u) {
        auto *s = static_cast<HugeSource *>(u);
        const uint64_t left = s->size - s->pos;
        const uint32_t n = left < length ? static_cast<uint32_t>(left) : length;
        // The bytes are computed on demand, so a 6 GiB source takes no memory or disk space.
        for (uint32_t i = 0; i < n; ++i)
            static_cast<unsigned char *>(buffer)[i] = at(s->pos + i);
        s->pos += n;
        return n;
    }
    static int seek(uint64_t offset, void *u) {
        auto *s = static_cast<HugeSource *>(u);
        s->last_seek = offset;
        if (offset > s->size)
            return 0;
        s->pos = offset;
        return 1;
    }
};

TEST(UserSource, CarriesOffsetsAndSizesPast4GiB) {
    HugeSource huge;
    const ZevoFileProcs procs = {HugeSource::close, HugeSource::length, HugeSource::read, HugeSource::seek,
                                 nullptr, nullptr, nullptr, nullptr, nullptr};
    HostFile f = H.FileOpenUser(FILE_SYSTEM_NOBUFFER, 0, &procs, &huge, 1);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(H.FilePosition(f, FILEPOS_SIZE), 6 * GiB);
    EXPECT_EQ(H.FilePosition(f, FILEPOS_READABLE_END), 6 * GiB);

    // Above 4 GiB and not aligned, so an offset cut to 32 bits anywhere on the way to the callback
    // shows both in last_seek and in the bytes read.
    const uint64_t target = 5 * GiB + 3;
    ASSERT_NE(H.FileSeek(f, target), 0);
    EXPECT_EQ(huge.last_seek, target);
    unsigned char got[16];
    ASSERT_EQ(H.FileRead(f, got, sizeof got), sizeof got);
    for (uint64_t i = 0; i < sizeof got; ++i)
        EXPECT_EQ(got[i], HugeSource::at(target + i)) << i;
    EXPECT_EQ(H.FilePosition(f, FILEPOS_CURRENT), target + sizeof got);
    EXPECT_EQ(H.FileAtEnd(f), 0);

    // A refused seek arrives whole and leaves the position alone.
    EXPECT_EQ(H.FileSeek(f, 7 * GiB + 1), 0);
    EXPECT_EQ(huge.last_seek, 7 * GiB + 1);
    EXPECT_EQ(H.FilePosition(f, FILEPOS_CURRENT), target + sizeof got);

    // Two bytes before the end, a request for 16 gives 2, and the position reaches exactly 6 GiB.
    // The clipping thus has to work with 64-bit remainders as well.
    ASSERT_NE(H.FileSeek(f, 6 * GiB - 2), 0);
    EXPECT_EQ(H.FileRead(f, got, sizeof got), 2u);
    EXPECT_EQ(H.FilePosition(f, FILEPOS_CURRENT), 6 * GiB);
    EXPECT_NE(H.FileAtEnd(f), 0);
    H.FileClose(f);
    EXPECT_EQ(huge.closes, 1);
}

// Every optional answer given by the application, with values past 4 GiB.
struct AnsweringSource {
    // The test changes these fields while the source is open; the callbacks return whatever they
    // hold at that moment, with no attempt to keep them consistent with each other.
    uint64_t current = 0, readable_end = 0, pending = 0;
    int at_end = 0;
    uint32_t flags = 0;
    int closes = 0;
    static void close(void *u) { ++static_cast<AnsweringSource *>(u)->closes; }
    static uint64_t length(void *) { return 9 * GiB; }
    // Claims the full request without writing a byte. The test that uses it looks at the count
    // only, so the buffer contents are meaningless.
    static uint32_t read(void *, uint32_t length, void *) { return length; }
    static uint64_t get_current(void *u) { return static_cast<AnsweringSource *>(u)->current; }
    static uint64_t get_readable_end(void *u) { return static_cast<AnsweringSource *>(u)->readable_end; }
    static uint64_t get_pending(void *u) { return static_cast<AnsweringSource *>(u)->pending; }
    static int get_at_end(void *u) { return static_cast<AnsweringSource *>(u)->at_end; }
    static uint32_t get_flags(void *u) { return static_cast<AnsweringSource *>(u)->flags; }
};

TEST(UserSource, OptionalAnswersComeThrough) {
    AnsweringSource a;
    const ZevoFileProcs procs = {AnsweringSource::close,          AnsweringSource::length,
                                 AnsweringSource::read,           nullptr,
                                 AnsweringSource::get_current,    AnsweringSource::get_readable_end,
                                 AnsweringSource::get_pending,    AnsweringSource::get_at_end,
                                 AnsweringSource::get_flags};
    HostFile f = H.FileOpenUser(FILE_SYSTEM_BUFFER, 0, &procs, &a, 1);
    ASSERT_NE(f, nullptr);
    struct Case {
        uint64_t current, readable_end, pending;
        int at_end;
        uint32_t flags;
    };
    // The answers contradict what the host could work out, so a computed value would be noticed:
    // the first case reports a readable end of 0 for a 9 GiB source, the second claims to be at
    // the end while standing at 5 GiB + 1. The values past 4 GiB also have to arrive uncut.
    for (const Case c : {Case{0, 0, 0, 0, 0}, Case{5 * GiB + 1, 8 * GiB + 7, 4 * GiB + 9, 1, FILE_FLAG_STREAM},
                         Case{123, 456, 1, 0, FILE_FLAG_RATE | FILE_FLAG_STREAM}}) {
        SCOPED_TRACE(c.current);
        a.current = c.current;
        a.readable_end = c.readable_end;
        a.pending = c.pending;
        a.at_end = c.at_end;
        a.flags = c.flags;
        EXPECT_EQ(H.FilePosition(f, FILEPOS_CURRENT), c.current);
        EXPECT_EQ(H.FilePosition(f, FILEPOS_READABLE_END), c.readable_end);
        EXPECT_EQ(H.FilePosition(f, FILEPOS_PENDING), c.pending);
        EXPECT_EQ(H.FilePosition(f, FILEPOS_SIZE), 9 * GiB);
        // Compared as truth values, since the answer is a C int in which any nonzero value means
        // yes.
        EXPECT_EQ(H.FileAtEnd(f) != 0, c.at_end != 0);
        EXPECT_EQ(H.FileFlags(f), c.flags);
    }
    // Its own current position wins over the host's count of what was read.
    unsigned char buf[64];
    a.current = 5;
    EXPECT_EQ(H.FileRead(f, buf, sizeof buf), sizeof buf);
    EXPECT_EQ(H.FilePosition(f, FILEPOS_CURRENT), 5u);
    H.FileClose(f);
    EXPECT_EQ(a.closes, 1);
}

// A source that delivers what a script says, whatever it is asked for.
struct ScriptedSource {
    // The count each read call claims, in order. Once the script is used up, further calls return
    // 0.
    std::vector<uint32_t> script;
    size_t next = 0;
    // Left at 0, this tells the host that the length is unknown, so only the reads can show where
    // the source ends.
    uint64_t size = 0;
    std::vector<uint32_t> asked;
    static void close(void *) {}
    static uint64_t length(void *u) { return static_cast<ScriptedSource *>(u)->size; }
    static uint32_t read(void *buffer, uint32_t length, void *u) {
        auto *s = static_cast<ScriptedSource *>(u);
        s->asked.push_back(length);
        const uint32_t n = s->next < s->script.size() ? s->script[s->next++] : 0;
        // The claimed count may exceed the buffer, as 0xFFFF does against 8 bytes, so the fill is
        // limited to the room the host offered while the claim is returned unchanged.
        std::memset(buffer, 0xAB, std::min(n, length));
        return n;
    }
};

TEST(UserSource, ShortEmptyAndOverlongReads) {
    ScriptedSource s;
    // 0xFFFF claims more than asked: the host reports only what fits.
    s.script = {3, 0, 5, 0xFFFF, 2};
    const ZevoFileProcs procs = {ScriptedSource::close, ScriptedSource::length, ScriptedSource::read,
                                 nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    HostFile f = H.FileOpenUser(FILE_SYSTEM_BUFFER, 0, &procs, &s, 1);
    ASSERT_NE(f, nullptr);
    struct Step {
        uint32_t delivered;
        uint64_t current;
        bool at_end;
    };
    unsigned char buf[8];
    // The script 3, 0, 5, 0xFFFF, 2 traced through: 3 bytes bring the position to 3; the empty
    // read leaves it there and marks the end; 5 more give 8 and lift the mark again; 0xFFFF is cut
    // to 8 and gives 16; 2 give 18. The script is then exhausted, so the last read is empty and
    // marks the end once more.
    for (const Step step : {Step{3, 3, false}, Step{0, 3, true}, Step{5, 8, false}, Step{8, 16, false},
                            Step{2, 18, false}, Step{0, 18, true}}) {
        SCOPED_TRACE(step.current);
        EXPECT_EQ(H.FileRead(f, buf, sizeof buf), step.delivered);
        EXPECT_EQ(H.FilePosition(f, FILEPOS_CURRENT), step.current);
        EXPECT_EQ(H.FileAtEnd(f) != 0, step.at_end);
    }
    // Each request carried the full 8 bytes. A host that tried to fill up a short read would have
    // asked for the remainder, for instance 5 after the first 3.
    EXPECT_TRUE(std::all_of(s.asked.begin(), s.asked.end(), [](uint32_t n) { return n == 8; }));
    H.FileClose(f);
}

TEST(UserSource, DefaultAnswers) {
    struct Case {
        const char *what;
        bool seekable;
        size_t size;
        bool size_known;
        uint32_t flags;
    };
    // The flags follow from the missing seek slot and not from the size: both unseekable cases
    // report FILE_FLAG_STREAM, whether their length is known or not.
    for (const Case c : {Case{"seekable, sized", true, 40, true, 0u},
                         Case{"unseekable, sized", false, 40, true, FILE_FLAG_STREAM},
                         Case{"unseekable, size unknown", false, 40, false, FILE_FLAG_STREAM}}) {
        SCOPED_TRACE(c.what);
        VectorSource v;
        v.data = pattern(c.size, 5);
        // Copied, so that the length slot can be replaced for one case without touching the shared
        // constant tables.
        ZevoFileProcs procs = c.seekable ? kVectorProcs : kVectorProcsNoSeek;
        // The vector still holds 40 bytes, but a reported length of 0 means unknown. The host can
        // then learn of the end only from an empty read.
        if (!c.size_known)
            procs.length = [](void *) -> uint64_t { return 0; };
        HostFile f = H.FileOpenUser(FILE_SYSTEM_NOBUFFER, 0, &procs, &v, 1);
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(H.FileFlags(f), c.flags);
        EXPECT_EQ(H.FilePosition(f, FILEPOS_PENDING), 0u);
        EXPECT_EQ(H.FilePosition(f, FILEPOS_SIZE), c.size_known ? c.size : 0u);

        EXPECT_EQ(read_all(f, 15), slice(v.data, 0, 15));
        EXPECT_EQ(H.FilePosition(f, FILEPOS_CURRENT), 15u);
        // The readable end is the size, or the read position when it is unknown.
        EXPECT_EQ(H.FilePosition(f, FILEPOS_READABLE_END), c.size_known ? c.size : 15u);
        EXPECT_EQ(H.FileAtEnd(f), 0);
        EXPECT_EQ(H.FileSeek(f, 0) != 0, c.seekable);
        if (c.seekable) {
            EXPECT_EQ(H.FilePosition(f, FILEPOS_CURRENT), 0u);
        }

        // Takes the rest: all 40 bytes after the rewind, or the 25 left when no seek was possible.
        // The count is short of 1000 either way, and that alone does not mark the end of a source
        // of unknown size.
        read_all(f, 1000);
        // Exhausted: at a known size at once, otherwise after a read that gives nothing.
        EXPECT_EQ(H.FileAtEnd(f) != 0, c.size_known);
        EXPECT_EQ(read_all(f, 10).size(), 0u);
        EXPECT_NE(H.FileAtEnd(f), 0);
        // A seek back must undo the end state, whichever way it was reached, and reading then goes
        // on from the new position.
        if (c.seekable) {
            ASSERT_NE(H.FileSeek(f, 3), 0);
            EXPECT_EQ(H.FileAtEnd(f), 0);
            EXPECT_EQ(read_all(f, 2), slice(v.data, 3, 2));
        }
        H.FileClose(f);
        EXPECT_EQ(v.closes, 1);
    }
}

// Opening registers the source and calls nothing on it; FileClose calls the application's close
// exactly once and takes the source out of the count.
TEST(UserSource, ClosedOnceByFileClose) {
    VectorSource v;
    v.data = pattern(10, 0);
    const uint64_t open_before = zevo_source_count();
    HostFile f = H.FileOpenUser(FILE_SYSTEM_NOBUFFER, 0, &kVectorProcs, &v, 1);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(zevo_source_count(), open_before + 1);
    EXPECT_EQ(v.closes, 0);
    H.FileClose(f);
    EXPECT_EQ(v.closes, 1);
    EXPECT_EQ(zevo_source_count(), open_before);

    // A stale source is refused rather than closed again; null is ignored.
    H.HostSetError(ERR_NONE);
    H.FileClose(f);
    EXPECT_EQ(zevo_error(), ERR_HANDLE);
    EXPECT_EQ(v.closes, 1);
    H.HostSetError(ERR_NONE);
    H.FileClose(nullptr);
    EXPECT_EQ(zevo_error(), ERR_NONE);
}

// ---- streams over a fake plugin table ----------------------------------------

// Output byte at output position p of a fake stream.
unsigned char out_at(uint64_t p) { return static_cast<unsigned char>(p * 13 + (p >> 9)); }

// Stands for a plugin's stream: its address is the user pointer of both the stream procedure and
// the slots. The fields set how the slots behave and record what the host asked of them. The host
// goes on using that address until the stream is freed, so the object must outlive its stream and
// must not be moved.
struct FakeStream {
    StreamHandle handle = 0;
    uint64_t end = UINT64_MAX;   // output bytes before the end
    uint32_t burst = UINT32_MAX; // most delivered per call
    std::vector<uint32_t> asks;
    std::vector<uint64_t> counts_seen; // the host's count, asked from inside the procedure

    // These settings decide what can_set and set answer. The refusal code is stored with
    // HostSetError only when one of them refuses, so a test can check that the host hands on the
    // plugin's own code.
    int can_result = 1;
    bool set_fails = false;
    int32_t refusal_error = ERR_BAD_POSITION;
    std::vector<uint64_t> can_args, set_args;
    std::vector<uint32_t> can_modes, set_modes;

    // Past 4 GiB with a low half that is small but not zero, so a length cut to 32 bits comes out
    // wrong.
    uint64_t length = 6 * GiB + 2;
    uint32_t type = 0x10900, depth = 24;
    int frees = 0;
    std::vector<std::string> *log = nullptr;

    // Takes its position from the host's count and keeps none of its own. The bytes therefore show
    // what the host believes: after a move they come from the new place only if the count was
    // changed as well. The count does not yet include the bytes now being made, so two reads of
    // 1000 see 0 and 1000.
    static uint32_t proc(StreamHandle handle, void *buffer, uint32_t length, void *user) {
        auto *s = static_cast<FakeStream *>(user);
        const uint64_t pos = H.HostStreamCount(handle, 0);
        s->asks.push_back(length);
        s->counts_seen.push_back(pos);
        // The smallest of the request, the burst and the bytes left before the end; with end 250
        // and a request for 1000 that is 250. The inner minimum keeps the subtraction from
        // wrapping when the count is already past the end: position 300 gives 250 - 250 = 0.
        uint64_t n = std::min<uint64_t>({length, s->burst, s->end - std::min(pos, s->end)});
        for (uint64_t i = 0; i < n; ++i)
            static_cast<unsigned char *>(buffer)[i] = out_at(pos + i);
        const uint32_t result = static_cast<uint32_t>(n);
        // The end flag shares the return value with the count and comes with the last bytes, not
        // in an extra empty call. With end 1000 a request for 1000 returns both a full count and
        // the flag.
        return pos + n >= s->end ? result | STREAMPROC_END : result;
    }
    static void free_(void *u) {
        auto *s = static_cast<FakeStream *>(u);
        ++s->frees;
        if (s->log != nullptr)
            s->log->push_back("free");
    }
    // Lengths are given in bytes only. For other modes it reports failure the way the host
    // expects: a code through HostSetError and UINT64_MAX as the result.
    static uint64_t get_length(void *u, uint32_t mode) {
        if (mode != POS_BYTES) {
            H.HostSetError(ERR_NOT_AVAILABLE);
            return UINT64_MAX;
        }
        return static_cast<FakeStream *>(u)->length;
    }
    static const char *get_tags(void *, uint32_t kind) { return kind == TAGS_VENDOR ? "fake vendor" : nullptr; }
    // Fills in just these two fields. Rate, channels, flags and plugin are the host's to supply.
    static void get_info(void *u, HostStreamInfo *info) {
        auto *s = static_cast<FakeStream *>(u);
        info->type = s->type;
        info->depth = s->depth;
    }
    // Notes the request before answering, so refused positions appear in the record too.
    static int can_set(void *u, uint64_t position, uint32_t mode) {
        auto *s = static_cast<FakeStream *>(u);
        s->can_args.push_back(position);
        s->can_modes.push_back(mode);
        if (!s->can_result)
            H.HostSetError(s->refusal_error);
        return s->can_result;
    }
    // Returns the position reached, or UINT64_MAX on failure. It leaves the moving of the count to
    // the host, which the next procedure call then makes visible.
    static uint64_t set(void *u, uint64_t position, uint32_t mode) {
        auto *s = static_cast<FakeStream *>(u);
        s->set_args.push_back(position);
        s->set_modes.push_back(mode);
        if (s->set_fails) {
            H.HostSetError(s->refusal_error);
            return UINT64_MAX;
        }
        return position;
    }
};

// Filled by position, so the order has to match ChannelFunctions: the release first among the
// functions, then length, tags, an empty slot, info, the position test and the move. The rest stay
// null.
const ChannelFunctions kFakeFunctions = {0,       FakeStream::free_,   FakeStream::get_length, FakeStream::get_tags,
                                         nullptr, FakeStream::get_info, FakeStream::can_set,   FakeStream::set,
                                         nullptr, nullptr,             nullptr,                nullptr,
                                         nullptr, nullptr};
// Every slot is null: a stream created with this has a procedure but no release, length, tags,
// info or positioning.
const ChannelFunctions kNoFunctions = {};

// Passes the address of s as the user pointer and keeps the handle in s. When creation fails the
// handle becomes 0, which callers check through the return value.
StreamHandle make_stream(FakeStream &s, uint32_t flags = 0, uint32_t channels = 2,
                         const ChannelFunctions *functions = &kFakeFunctions) {
    s.handle = H.HostCreateStream(44100, channels, flags, FakeStream::proc, &s, functions);
    return s.handle;
}

// Compares byte i with the output expected at from + i. An empty vector matches trivially, so a
// test that needs data has to check the size as well; the reads after the end rely on just that.
bool matches_output(const std::vector<unsigned char> &got, uint64_t from) {
    for (size_t i = 0; i < got.size(); ++i)
        if (got[i] != out_at(from + i))
            return false;
    return true;
}

// A failed read becomes an empty vector, because resizing to ZEVO_FAIL64 would ask for an
// impossible amount of memory. Failure and "nothing now" look the same here; the stream's position
// or error tells them apart.
std::vector<unsigned char> read_stream(StreamHandle h, uint64_t n) {
    std::vector<unsigned char> out(n);
    const uint64_t got = zevo_stream_read(h, out.data(), n);
    out.resize(got == ZEVO_FAIL64 ? 0 : got);
    return out;
}

TEST(Streams, CreationRefusesBadArguments) {
    FakeStream s;
    struct Case {
        const char *what;
        uint32_t rate, channels;
        StreamProc *proc;
    };
    // Each case spoils one argument and keeps the others valid, so the refusal can only come from
    // the one named.
    for (const Case c : {Case{"rate 0", 0, 2, FakeStream::proc}, Case{"no channels", 44100, 0, FakeStream::proc},
                         Case{"no procedure", 44100, 2, nullptr}}) {
        H.HostSetError(ERR_NONE);
        EXPECT_EQ(H.HostCreateStream(c.rate, c.channels, 0, c.proc, &s, &kFakeFunctions), 0u) << c.what;
        EXPECT_EQ(zevo_error(), ERR_ILLEGAL_PARAMETER) << c.what;
    }
}

// The request for a failure is used up by one creation: the stream after it succeeds and resets
// the error. A creation that failed must not call the release slot, so a counts none, while b was
// made and freed once for each of the two codes.
TEST(Streams, FailsTheNextCreationOnRequest) {
    FakeStream a, b, c;
    for (const int32_t code : {ERR_MEMORY, ERR_UNKNOWN}) {
        zevo_fail_next_stream_create(code);
        EXPECT_EQ(make_stream(a), 0u);
        EXPECT_EQ(zevo_error(), code);
        // Only the next one.
        ASSERT_NE(make_stream(b), 0u);
        EXPECT_EQ(zevo_error(), ERR_NONE);
        EXPECT_EQ(zevo_stream_free(b.handle), 1);
    }
    // The second call replaces the first, and ERR_NONE means that no failure is due, so the next
    // creation goes through.
    zevo_fail_next_stream_create(ERR_MEMORY);
    zevo_fail_next_stream_create(ERR_NONE); // cancelled
    ASSERT_NE(make_stream(c), 0u);
    EXPECT_EQ(zevo_stream_free(c.handle), 1);
    EXPECT_EQ(a.frees, 0); // never made
    EXPECT_EQ(b.frees, 2);
    EXPECT_EQ(c.frees, 1);
}

TEST(Streams, HandlesAreDistinctAndNonZero) {
    // Sized in advance: the host keeps the address of each element, and a vector that grew would
    // move them.
    std::vector<FakeStream> s(20);
    std::vector<StreamHandle> handles;
    for (auto &one : s) {
        H.HostSetError(99);
        handles.push_back(make_stream(one));
        EXPECT_EQ(zevo_error(), ERR_NONE);
    }
    // Sorting brings a zero handle to the front and equal handles next to each other, where
    // std::unique can find them. All 20 streams are still alive at this point, so their handles
    // must differ.
    std::sort(handles.begin(), handles.end());
    EXPECT_NE(handles.front(), 0u);
    EXPECT_EQ(std::unique(handles.begin(), handles.end()), handles.end());
    for (const StreamHandle h : handles)
        EXPECT_EQ(zevo_stream_free(h), 1);
}

TEST(Streams, ReadsAdvanceTheCountTheProcedureSees) {
    FakeStream s;
    ASSERT_NE(make_stream(s), 0u);
    EXPECT_EQ(H.HostStreamCount(s.handle, 0), 0u);
    const auto first = read_stream(s.handle, 1000);
    ASSERT_EQ(first.size(), 1000u);
    EXPECT_TRUE(matches_output(first, 0));
    const auto second = read_stream(s.handle, 500);
    ASSERT_EQ(second.size(), 500u);
    EXPECT_TRUE(matches_output(second, 1000));
    // The count was 0 during the first call and 1000 during the second: it moves once a call has
    // delivered, not while the procedure runs.
    EXPECT_EQ(s.counts_seen, (std::vector<uint64_t>{0, 1000}));
    EXPECT_EQ(H.HostStreamCount(s.handle, 0), 1500u);
    EXPECT_EQ(zevo_stream_position(s.handle), 1500u);
    // For these streams a count converts to the same position, even one far past the 1500 bytes
    // delivered, and without being cut to 32 bits.
    EXPECT_EQ(H.HostCountToPosition(s.handle, 1500, 0), 1500u);
    EXPECT_EQ(H.HostCountToPosition(s.handle, 7 * GiB + 5, 0), 7 * GiB + 5);
    EXPECT_EQ(zevo_stream_ended(s.handle), 0);
    EXPECT_EQ(zevo_stream_free(s.handle), 1);
}

TEST(Streams, LargeReadsGoInChunksOfAtMostOneMiB) {
    FakeStream s;
    ASSERT_NE(make_stream(s), 0u);
    // Three full chunks and a rest of 5 bytes, so four calls. The count recorded at each call
    // shows that the host updates it between the chunks of one read, not only when the read
    // returns.
    const uint64_t want = 3 * (1u << 20) + 5;
    const auto got = read_stream(s.handle, want);
    ASSERT_EQ(got.size(), want);
    EXPECT_TRUE(matches_output(got, 0));
    EXPECT_EQ(s.asks, (std::vector<uint32_t>{1u << 20, 1u << 20, 1u << 20, 5}));
    EXPECT_EQ(s.counts_seen, (std::vector<uint64_t>{0, 1u << 20, 2u << 20, 3u << 20}));
    EXPECT_EQ(zevo_stream_free(s.handle), 1);
}

TEST(Streams, ReadStopsOnAShortCountOrTheEnd) {
    struct Case {
        const char *what;
        uint64_t end;
        uint32_t burst;
        uint64_t ask, delivered;
        size_t calls;
        bool ended;
    };
    // A read ends when the procedure delivers less than a chunk asked for or sets the end flag. In
    // the case across chunks, 5 MiB are wanted: the first call fills 1 MiB, the second is asked
    // for another 1 MiB and returns 9 bytes with the flag, so there are two calls. A short count
    // without the flag stops the read but leaves the stream open for more.
    for (const Case c : {
             Case{"short count: nothing more for now", UINT64_MAX, 100, 1000, 100, 1, false},
             Case{"end flag with a short count", 250, UINT32_MAX, 1000, 250, 1, true},
             Case{"end flag with a full count", 1000, UINT32_MAX, 1000, 1000, 1, true},
             Case{"end across chunks", (1u << 20) + 9, UINT32_MAX, 5u << 20, (1u << 20) + 9, 2, true},
             Case{"full count without the end", 5000, UINT32_MAX, 1000, 1000, 1, false},
         }) {
        SCOPED_TRACE(c.what);
        FakeStream s;
        s.end = c.end;
        s.burst = c.burst;
        ASSERT_NE(make_stream(s), 0u);
        const auto got = read_stream(s.handle, c.ask);
        EXPECT_EQ(got.size(), c.delivered);
        EXPECT_TRUE(matches_output(got, 0));
        EXPECT_EQ(s.asks.size(), c.calls);
        EXPECT_EQ(zevo_stream_ended(s.handle) != 0, c.ended);
        EXPECT_EQ(zevo_stream_position(s.handle), c.delivered);
        // After a short count the next read goes on where it stopped; after the
        // end it delivers nothing.
        const auto more = read_stream(s.handle, 10);
        EXPECT_EQ(more.size(), c.ended ? 0u : 10u);
        EXPECT_TRUE(matches_output(more, c.delivered));
        EXPECT_EQ(zevo_stream_free(s.handle), 1);
    }
}

TEST(Streams, SetPositionRoundsDownToAWholeFrame) {
    struct Case {
        const char *what;
        uint32_t flags, channels;
        uint64_t position, target;
    };
    // A frame is channels times bytes per sample. For 16-bit 5.1 that is 12, so 1001 becomes 83 *
    // 12 = 996; 8-bit mono has 1-byte frames and keeps 1001. With both sample flags set, the float
    // size of 4 counts: stereo frames of 8 turn 1007 into 1000, where 8-bit frames of 2 would give
    // 1006.
    for (const Case c : {
             Case{"16-bit stereo", 0, 2, 1001, 1000},
             Case{"16-bit stereo, 3 over", 0, 2, 1003, 1000},
             Case{"16-bit 5.1", 0, 6, 1001, 996},
             Case{"16-bit stereo past 4 GiB", 0, 2, 5 * GiB + 3, 5 * GiB},
             Case{"8-bit mono", FLAG_8BIT_SAMPLES, 1, 1001, 1001},
             Case{"8-bit stereo", FLAG_8BIT_SAMPLES, 2, 1001, 1000},
             Case{"float mono", FLAG_FLOAT_SAMPLES, 1, 1003, 1000},
             Case{"float stereo", FLAG_FLOAT_SAMPLES, 2, 1007, 1000},
             Case{"float wins over 8-bit", FLAG_FLOAT_SAMPLES | FLAG_8BIT_SAMPLES, 2, 1007, 1000},
             Case{"other flag bits", 0x00200000u, 2, 1001, 1000},
         }) {
        SCOPED_TRACE(c.what);
        FakeStream s;
        // A short stream, so the read of 5000 runs into its end and the move afterwards has an end
        // state to clear.
        s.end = 2000;
        ASSERT_NE(make_stream(s, c.flags, c.channels), 0u);
        read_stream(s.handle, 5000); // to the end
        ASSERT_NE(zevo_stream_ended(s.handle), 0);

        H.HostSetError(99);
        ASSERT_EQ(zevo_stream_set_position(s.handle, c.position, POS_BYTES), 1);
        EXPECT_EQ(zevo_error(), ERR_NONE);
        // Both slots must receive the rounded target, not the position the caller gave, and each
        // exactly once with the mode unchanged.
        EXPECT_EQ(s.can_args, std::vector<uint64_t>{c.target});
        EXPECT_EQ(s.set_args, std::vector<uint64_t>{c.target});
        EXPECT_EQ(s.can_modes, std::vector<uint32_t>{POS_BYTES});
        EXPECT_EQ(s.set_modes, std::vector<uint32_t>{POS_BYTES});
        EXPECT_EQ(zevo_stream_position(s.handle), c.target);
        EXPECT_EQ(H.HostStreamCount(s.handle, 0), c.target);
        EXPECT_EQ(zevo_stream_ended(s.handle), 0);
        // The stream goes on from the target.
        s.end = UINT64_MAX;
        const auto got = read_stream(s.handle, 8);
        EXPECT_EQ(s.counts_seen.back(), c.target);
        EXPECT_TRUE(matches_output(got, c.target));
        EXPECT_EQ(zevo_stream_position(s.handle), c.target + 8);
        EXPECT_EQ(zevo_stream_free(s.handle), 1);
    }
}

TEST(Streams, SetPositionRefusals) {
    struct Case {
        const char *what;
        const ChannelFunctions *functions;
        int can_result;
        bool set_fails;
        int32_t plugin_error, error;
        size_t can_calls, set_calls;
    };
    // Each copy lacks one of the two position slots. The host needs both and calls neither when
    // one is missing, which is why these cases expect no calls at all.
    ChannelFunctions only_can = kFakeFunctions, only_set = kFakeFunctions;
    only_can.SetPosition = nullptr;
    only_set.CanSetPosition = nullptr;
    // The order is test, then move: a refusal by the test means that the move is not tried. In
    // each refusal by the plugin the code that comes out is the one the plugin set.
    for (const Case c : {
             Case{"no position slots", &kNoFunctions, 1, false, ERR_NONE, ERR_NOT_AVAILABLE, 0, 0},
             Case{"no move slot", &only_can, 1, false, ERR_NONE, ERR_NOT_AVAILABLE, 0, 0},
             Case{"no test slot", &only_set, 1, false, ERR_NONE, ERR_NOT_AVAILABLE, 0, 0},
             Case{"test refuses", &kFakeFunctions, 0, false, ERR_BAD_POSITION, ERR_BAD_POSITION, 1, 0},
             Case{"test refuses, other code", &kFakeFunctions, 0, false, ERR_NOT_AVAILABLE, ERR_NOT_AVAILABLE, 1, 0},
             Case{"move fails", &kFakeFunctions, 1, true, ERR_BAD_POSITION, ERR_BAD_POSITION, 1, 1},
         }) {
        SCOPED_TRACE(c.what);
        FakeStream s;
        s.can_result = c.can_result;
        s.set_fails = c.set_fails;
        s.refusal_error = c.plugin_error;
        ASSERT_NE(make_stream(s, 0, 2, c.functions), 0u);
        read_stream(s.handle, 100);
        // 40 is already a whole frame of 4 bytes, so rounding plays no part. After the refusal the
        // stream must still stand at 100, where the read left it.
        EXPECT_EQ(zevo_stream_set_position(s.handle, 40, POS_BYTES), 0);
        EXPECT_EQ(zevo_error(), c.error);
        EXPECT_EQ(s.can_args.size(), c.can_calls);
        EXPECT_EQ(s.set_args.size(), c.set_calls);
        EXPECT_EQ(zevo_stream_position(s.handle), 100u);
        EXPECT_EQ(zevo_stream_free(s.handle), 1);
    }
}

TEST(Streams, LengthTagsAndInfoComeFromThePluginSlots) {
    FakeStream s;
    ASSERT_NE(make_stream(s, FLAG_FLOAT_SAMPLES | 0x4u, 6), 0u);
    EXPECT_EQ(zevo_stream_length(s.handle, POS_BYTES), 6 * GiB + 2);
    EXPECT_EQ(zevo_error(), ERR_NONE);
    // The plugin's failure and its code come through.
    EXPECT_EQ(zevo_stream_length(s.handle, 1), ZEVO_FAIL64);
    EXPECT_EQ(zevo_error(), ERR_NOT_AVAILABLE);

    EXPECT_STREQ(zevo_stream_tags(s.handle, TAGS_VENDOR), "fake vendor");
    EXPECT_EQ(zevo_stream_tags(s.handle, TAGS_VORBIS), nullptr);

    HostStreamInfo info;
    // Filled with junk first, so a field that the host forgets to write keeps 0xEE bytes. For the
    // stream without an info slot further down, this shows that type and depth are really set to
    // 0.
    std::memset(&info, 0xEE, sizeof info);
    ASSERT_NE(zevo_stream_info(s.handle, &info), 0);
    EXPECT_EQ(info.rate, 44100u);
    EXPECT_EQ(info.channels, 6u);
    // The unnamed bit 0x4 comes back along with the float flag: the host reports the creation
    // flags as given.
    EXPECT_EQ(info.flags, FLAG_FLOAT_SAMPLES | 0x4u);
    EXPECT_EQ(info.type, 0x10900u);
    EXPECT_EQ(info.depth, 24u);
    EXPECT_NE(info.plugin, 0u);
    EXPECT_EQ(zevo_stream_info(s.handle, nullptr), 0);
    EXPECT_EQ(zevo_error(), ERR_ILLEGAL_PARAMETER);
    EXPECT_EQ(zevo_stream_free(s.handle), 1);

    FakeStream bare;
    ASSERT_NE(make_stream(bare, 0, 1, &kNoFunctions), 0u);
    EXPECT_EQ(zevo_stream_length(bare.handle, POS_BYTES), ZEVO_FAIL64);
    EXPECT_EQ(zevo_error(), ERR_NOT_AVAILABLE);
    EXPECT_EQ(zevo_stream_tags(bare.handle, TAGS_VORBIS), nullptr);
    std::memset(&info, 0xEE, sizeof info);
    ASSERT_NE(zevo_stream_info(bare.handle, &info), 0);
    EXPECT_EQ(info.channels, 1u);
    EXPECT_EQ(info.type, 0u);
    EXPECT_EQ(info.depth, 0u);
    EXPECT_EQ(zevo_stream_free(bare.handle), 1);
    EXPECT_EQ(bare.frees, 0); // no release slot to call
}

TEST(Streams, UnknownHandlesAreRefused) {
    FakeStream s;
    ASSERT_NE(make_stream(s), 0u);
    const StreamHandle freed = s.handle;
    ASSERT_EQ(zevo_stream_free(freed), 1);
    EXPECT_EQ(s.frees, 1);
    VectorSource v;
    HostFile f = H.FileOpenUser(FILE_SYSTEM_NOBUFFER, 0, &kVectorProcs, &v, 1);
    ASSERT_NE(f, nullptr);
    // The source stays open and unbound through all the cases, so a refused bind can only be due
    // to the stream handle.
    HostStreamInfo info;
    unsigned char buf[4];

    // Each function reports failure in its own way: 0, a null pointer or ZEVO_FAIL64. For some,
    // such as the count or the announced rate, 0 is also an ordinary answer, so ERR_HANDLE has to
    // be checked alongside the result.
    struct Case {
        const char *what;
        std::function<bool(StreamHandle)> refused;
    };
    const Case cases[] = {
        {"HostStreamCount", [](StreamHandle h) { return H.HostStreamCount(h, 0) == 0; }},
        {"HostCountToPosition", [](StreamHandle h) { return H.HostCountToPosition(h, 5, 0) == 0; }},
        {"FileBindStream", [&](StreamHandle h) { return H.FileBindStream(f, h) == 0; }},
        {"read", [&](StreamHandle h) { return zevo_stream_read(h, buf, sizeof buf) == ZEVO_FAIL64; }},
        {"ended", [](StreamHandle h) { return zevo_stream_ended(h) == 0; }},
        {"position", [](StreamHandle h) { return zevo_stream_position(h) == ZEVO_FAIL64; }},
        {"length", [](StreamHandle h) { return zevo_stream_length(h, POS_BYTES) == ZEVO_FAIL64; }},
        {"tags", [](StreamHandle h) { return zevo_stream_tags(h, TAGS_VORBIS) == nullptr; }},
        {"info", [&](StreamHandle h) { return zevo_stream_info(h, &info) == 0; }},
        {"set position", [](StreamHandle h) { return zevo_stream_set_position(h, 0, POS_BYTES) == 0; }},
        {"announced rate", [](StreamHandle h) { return zevo_stream_announced_rate(h) == 0; }},
        {"free", [](StreamHandle h) { return zevo_stream_free(h) == 0; }},
    };
    // Three sorts of bad handle: zero, one that was valid until it was freed, and a number that
    // was not handed out here. The freed one must not reach the plugin's slots again, so the
    // release count stays at 1.
    for (const StreamHandle h : {StreamHandle{0}, freed, StreamHandle{0xFFFFFFF0u}}) {
        for (const Case &c : cases) {
            H.HostSetError(ERR_NONE);
            EXPECT_TRUE(c.refused(h)) << c.what << " " << h;
            EXPECT_EQ(zevo_error(), ERR_HANDLE) << c.what << " " << h;
        }
    }
    EXPECT_EQ(s.frees, 1);
    H.FileClose(f);
    EXPECT_EQ(v.closes, 1);
}

TEST(Streams, ABoundSourceIsClosedOnceAfterTheRelease) {
    std::vector<std::string> log;
    FakeStream s;
    s.log = &log;
    VectorSource v;
    v.log = &log;
    ASSERT_NE(make_stream(s), 0u);
    HostFile f = H.FileOpenUser(FILE_SYSTEM_NOBUFFER, 0, &kVectorProcs, &v, 1);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(H.FileBindStream(f, s.handle), 1);
    EXPECT_EQ(H.FileBindStream(f, s.handle), 1); // again: harmless

    // A second source cannot be bound to the stream, nor the first to another.
    VectorSource other_v;
    HostFile other = H.FileOpenUser(FILE_SYSTEM_NOBUFFER, 0, &kVectorProcs, &other_v, 1);
    FakeStream other_s;
    ASSERT_NE(make_stream(other_s), 0u);
    // Binding is one to one. Both refusals leave the existing pair untouched, as the rate
    // announced on f still arrives at its own stream.
    EXPECT_EQ(H.FileBindStream(other, s.handle), 0);
    EXPECT_EQ(zevo_error(), ERR_ILLEGAL_PARAMETER);
    EXPECT_EQ(H.FileBindStream(f, other_s.handle), 0);
    EXPECT_EQ(zevo_error(), ERR_ILLEGAL_PARAMETER);

    H.FileAnnounceRate(f, 176400, 0);
    EXPECT_EQ(zevo_stream_announced_rate(s.handle), 176400u);
    EXPECT_EQ(zevo_stream_announced_rate(other_s.handle), 0u); // nothing bound
    EXPECT_EQ(v.closes, 0);

    EXPECT_EQ(zevo_stream_free(s.handle), 1);
    // The release slot runs first, while the source is still open; the close follows. Swapping the
    // two would take the source away from a plugin that still uses it while cleaning up.
    EXPECT_EQ(log, (std::vector<std::string>{"free", "close"}));
    EXPECT_EQ(v.closes, 1);
    EXPECT_EQ(zevo_stream_free(s.handle), 0);
    EXPECT_EQ(v.closes, 1);

    EXPECT_EQ(zevo_stream_free(other_s.handle), 1);
    EXPECT_EQ(other_v.closes, 0); // never bound: still the application's
    H.FileClose(other);
    EXPECT_EQ(other_v.closes, 1);
}

// Closing the source by hand must also undo its binding. Otherwise the stream would report a rate
// from a closed source, and freeing it would close the source a second time.
TEST(Streams, ABoundSourceClosedEarlyIsNotClosedAgain) {
    FakeStream s;
    VectorSource v;
    ASSERT_NE(make_stream(s), 0u);
    HostFile f = H.FileOpenUser(FILE_SYSTEM_NOBUFFER, 0, &kVectorProcs, &v, 1);
    ASSERT_EQ(H.FileBindStream(f, s.handle), 1);
    H.FileClose(f);
    EXPECT_EQ(v.closes, 1);
    EXPECT_EQ(zevo_stream_announced_rate(s.handle), 0u);
    EXPECT_EQ(zevo_stream_free(s.handle), 1);
    EXPECT_EQ(v.closes, 1);
}

TEST(Streams, ConcurrentStreamsAndPerThreadErrors) {
    constexpr int kThreads = 6;
    // The threads count their failures here instead of using assertions, and the main thread
    // checks the sum after all of them have been joined.
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    // Set in the main thread before the others start. They must begin with ERR_NONE, and the codes
    // they set must not show up here at the end, so the error has to be kept per thread.
    H.HostSetError(ERR_BAD_POSITION);
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&failures, t] {
            if (zevo_error() != ERR_NONE) // a new thread starts clean
                ++failures;
            H.HostSetError(100 + t);
            for (int round = 0; round < 20; ++round) {
                FakeStream s;
                // Each read asks for 1000 but gets one burst of 333, so ten reads give 3330 bytes.
                // A count disturbed by another thread's stream would differ from that total.
                s.burst = 333;
                if (make_stream(s) == 0) {
                    ++failures;
                    continue;
                }
                uint64_t total = 0;
                for (int i = 0; i < 10; ++i)
                    total += read_stream(s.handle, 1000).size();
                if (total != 3330 || H.HostStreamCount(s.handle, 0) != total)
                    ++failures;
                if (zevo_stream_free(s.handle) != 1 || s.frees != 1)
                    ++failures;
            }
        });
    }
    for (auto &th : threads)
        th.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(zevo_error(), ERR_BAD_POSITION); // untouched by the other threads
    H.HostSetError(ERR_NONE);
}

// ---- error texts and the version -----------------------------------------------

TEST(Errors, EveryCodeHasAText) {
    // A new error code has to be added to this list by hand, or its text is not checked.
    const int32_t codes[] = {ERR_NONE,       ERR_MEMORY,        ERR_FILE_OPEN,   ERR_HANDLE,
                             ERR_BAD_POSITION, ERR_ILLEGAL_PARAMETER, ERR_NOT_AVAILABLE, ERR_FILE_FORMAT,
                             ERR_HOST_VERSION, ERR_UNKNOWN};
    std::vector<std::string> texts;
    for (const int32_t code : codes) {
        const char *text = zevo_error_text(code);
        ASSERT_NE(text, nullptr);
        EXPECT_GT(std::strlen(text), 0u);
        texts.emplace_back(text);
    }
    // Sorted so that equal texts become neighbours: two codes sharing one text would make
    // std::unique end early. Codes outside the list, such as 12345, still get a string and not
    // null.
    std::sort(texts.begin(), texts.end());
    EXPECT_EQ(std::unique(texts.begin(), texts.end()), texts.end());
    EXPECT_STREQ(zevo_error_text(ERR_FILE_FORMAT), "unrecognised file format");
    EXPECT_NE(zevo_error_text(12345), nullptr);
}

TEST(Version, SetVersionChangesTheAnswerAndCallsAreCounted) {
    // This call is counted too, so the counter is read after it. The difference then covers just
    // the three calls in the loop.
    const uint32_t original = ZEVO_GetVersion();
    const uint64_t calls = zevo_version_calls();
    for (const uint32_t word : {0x02030000u, 0x02050001u, ZEVO_VERSION_WORD}) {
        zevo_set_version(word);
        EXPECT_EQ(ZEVO_GetVersion(), word);
    }
    EXPECT_EQ(zevo_version_calls(), calls + 3);
    // The version belongs to the whole process, and plugins loaded by later tests ask for it.
    zevo_set_version(original);
}

// Runs this test binary again with `value` in ZEVO_VERSION (unset when null)
// and the version the child must see.
int run_child_with_version(const char *value, uint32_t expected) {
    // Copies the environment without the two variables set here, so values inherited by this
    // process cannot reach the child. The lengths 13 and 22 include the equals sign, so a longer
    // variable name with the same beginning is kept.
    std::vector<std::string> env;
    for (char **e = environ; *e != nullptr; ++e)
        if (std::strncmp(*e, "ZEVO_VERSION=", 13) != 0 && std::strncmp(*e, "ZEVO_HOST_TEST_EXPECT=", 22) != 0)
            env.emplace_back(*e);
    if (value != nullptr)
        env.push_back(std::string("ZEVO_VERSION=") + value);
    env.push_back("ZEVO_HOST_TEST_EXPECT=" + std::to_string(expected));
    // Holds pointers into the strings of env, so it is filled only once env is complete: adding
    // another string could move the earlier ones and leave these pointers dangling.
    std::vector<char *> envp;
    for (auto &e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    // The link is resolved in the new process, which still runs this binary at that moment, so the
    // test starts itself without knowing its own path. The filter restricts the child to one test,
    // so no other test asks for the version or changes it first.
    std::string exe = "/proc/self/exe", filter = "--gtest_filter=Version.StartsFromTheEnvironment";
    char *argv[] = {exe.data(), filter.data(), nullptr};
    pid_t pid = 0;
    if (posix_spawn(&pid, exe.c_str(), nullptr, nullptr, argv, envp.data()) != 0)
        return -1;
    int status = 0;
    // A child that was killed by a signal or could not be waited for gives -1, as does a failed
    // start. Otherwise the result is GoogleTest's exit status, which is 0 when the child's check
    // passed.
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

TEST(Version, StartsFromTheEnvironment) {
    // The variable is what tells the child from the parent. The child must return after its check;
    // running on into the loop would make it start further children without end.
    if (const char *expect = std::getenv("ZEVO_HOST_TEST_EXPECT")) {
        // The child: its very first answer.
        EXPECT_EQ(ZEVO_GetVersion(), static_cast<uint32_t>(std::strtoul(expect, nullptr, 10)));
        return;
    }
    struct Case {
        const char *value;
        uint32_t expected;
    };
    // The text is read as a C integer literal: hexadecimal with 0x, octal with a leading zero, so
    // "010" is 8, and decimal otherwise, 33816577 being 0x02040001. Text that is no number, or
    // that exceeds 32 bits like 0x1FFFFFFFF, falls back to the built-in version and is not cut
    // down.
    for (const Case c : {Case{nullptr, ZEVO_VERSION_WORD}, Case{"0x02030000", 0x02030000u},
                         Case{"33816577", 0x02040001u}, Case{"010", 8u}, Case{"not a number", ZEVO_VERSION_WORD},
                         Case{"0x1FFFFFFFF", ZEVO_VERSION_WORD}, Case{"", ZEVO_VERSION_WORD}}) {
        EXPECT_EQ(run_child_with_version(c.value, c.expected), 0) << (c.value ? c.value : "(unset)");
    }
}

// ---- strict mode --------------------------------------------------------------------

// The tests run the host in strict mode, in which a slot of `_` that the plugin
// interface does not list traps: it names its slot and aborts.
TEST(StrictHost, EveryUnlistedSlotTrapsWithItsNumber) {
    // Required first: the calls below end in an abort only when the host runs in strict mode.
    ASSERT_TRUE(zevo_host_strict());
    // In this style the death test runs the binary again for the statement, instead of carrying on
    // in a fork of a process in which other threads may exist.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Reads the table as an array of pointers, which holds as long as each member is a single
    // function pointer. The slot numbers below are positions in that array, so inserting a member
    // shifts them.
    const void *const *slots = reinterpret_cast<const void *const *>(&H);
    for (const int slot : {1, 3, 4, 5, 6, 7, 14, 17, 22}) {
        void (*const call)() = reinterpret_cast<void (*)()>(const_cast<void *>(slots[slot]));
        ASSERT_NE(call, nullptr) << slot;
        // The comma after the number is part of the match: without it, slot 1 would also accept a
        // message about slot 14 or 17.
        EXPECT_DEATH(call(), "host slot " + std::to_string(slot) + ",") << slot;
    }
    // The listed ones are the host's own functions.
    EXPECT_EQ(reinterpret_cast<const void *>(H.FileRead), slots[18]);
    // Together with the trapping slots above, this list covers 0 to 23 once each. The check is
    // that no listed slot holds the trap of slot 1.
    for (const int slot : {0, 2, 8, 9, 10, 11, 12, 13, 15, 16, 18, 19, 20, 21, 23})
        EXPECT_NE(slots[slot], slots[1]) << slot;
}

// ---- plugins ----------------------------------------------------------------------

constexpr uint32_t kTypeA = 0x7F001, kTypeB = 0x7F002;

// Loads the fake plugins for one test and unloads them after it.
class Plugins : public ::testing::Test {
protected:
    // An unload is refused while the plugin has live streams, so a test that leaves one unfreed
    // fails here as well. The version is reset even when a test stopped before doing so itself.
    void TearDown() override {
        for (ZevoPlugin *p : loaded)
            EXPECT_NE(zevo_plugin_unload(p), 0);
        zevo_set_version(ZEVO_VERSION_WORD);
    }
    // Loading the same library twice returns the same pointer. It is recorded once only, because a
    // second unload of it in TearDown would be refused and reported as a failure.
    ZevoPlugin *load(const char *path) {
        ZevoPlugin *p = zevo_plugin_load(path);
        if (p != nullptr && std::find(loaded.begin(), loaded.end(), p) == loaded.end())
            loaded.push_back(p);
        return p;
    }
    std::vector<ZevoPlugin *> loaded;
};

// Gives the file that the dynamic loader mapped the address from, or an empty string if it is not
// known.
std::string library_path_of(const void *address) {
    Dl_info where;
    return dladdr(address, &where) != 0 && where.dli_fname != nullptr ? where.dli_fname : "";
}

TEST_F(Plugins, LoadFailures) {
    const std::string host = library_path_of(reinterpret_cast<const void *>(&zevo_error));
    ASSERT_FALSE(host.empty());
    struct Case {
        const char *what;
        const char *path;
        int32_t error;
    };
    // The host's own library serves as the "no entry" case: it exists and can be loaded, but
    // offers no plugin entry. A missing file and a missing entry give the same code.
    for (const Case c : {Case{"missing library", "/nonexistent/libnothing.so", ERR_FILE_OPEN},
                         Case{"no entry", host.c_str(), ERR_FILE_OPEN},
                         Case{"null path", nullptr, ERR_ILLEGAL_PARAMETER}}) {
        EXPECT_EQ(load(c.path), nullptr) << c.what;
        EXPECT_EQ(zevo_error(), c.error) << c.what;
    }
}

TEST_F(Plugins, LoadAsksTheVersionOnceAndKeepsTheAnswers) {
    // Read before loading, so that the difference shows exactly one version question during the
    // first load and none during the repeated one.
    const uint64_t calls = zevo_version_calls();
    ZevoPlugin *a = load(ZEVO_FAKE_PLUGIN_A);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(zevo_error(), ERR_NONE);
    EXPECT_EQ(zevo_version_calls(), calls + 1);

    const PluginInfo *info = zevo_plugin_info(a);
    ASSERT_NE(info, nullptr);
    ASSERT_EQ(info->format_count, 1u);
    EXPECT_EQ(info->formats[0].type_code, kTypeA);
    EXPECT_STREQ(info->formats[0].name, "Fake FAKA");
    EXPECT_NE(zevo_plugin_create_proc(a), nullptr);
    // The lookup must give the very entry in the plugin's info, not a copy, so the addresses are
    // compared.
    EXPECT_EQ(zevo_plugin_format(kTypeA), &info->formats[0]);
    EXPECT_EQ(zevo_plugin_format(kTypeB), nullptr);
    EXPECT_NE(zevo_plugin_symbol(a, "fake_plugin_frees"), nullptr);
    EXPECT_EQ(zevo_plugin_symbol(a, "no_such_symbol"), nullptr);

    // Loading it again gives the same plugin and asks nothing more.
    EXPECT_EQ(load(ZEVO_FAKE_PLUGIN_A), a);
    EXPECT_EQ(zevo_version_calls(), calls + 1);
}

TEST_F(Plugins, APluginRefusingTheVersionStaysLoadedWithoutAnswers) {
    // Has to come before the load, since the plugin asks for the version while it is being loaded.
    // Putting the right version back later does not revive it: the refusal is kept.
    zevo_set_version(0x02030000);
    ZevoPlugin *b = load(ZEVO_FAKE_PLUGIN_B);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(zevo_error(), ERR_HOST_VERSION);
    EXPECT_EQ(zevo_plugin_info(b), nullptr);
    EXPECT_EQ(zevo_plugin_create_proc(b), nullptr);
    EXPECT_EQ(zevo_plugin_format(kTypeB), nullptr);
    EXPECT_NE(zevo_plugin_symbol(b, "ZEVOplugin"), nullptr);
    zevo_set_version(ZEVO_VERSION_WORD);

    // Never offered a source it would otherwise accept.
    const auto data = concat({bytes_of("FAKB"), pattern(10, 0)});
    EXPECT_EQ(zevo_stream_create_file(1, data.data(), 0, data.size(), 0), 0u);
    EXPECT_EQ(zevo_error(), ERR_FILE_FORMAT);
}

TEST_F(Plugins, SourcesAreOfferedInLoadOrderWithRewinds) {
    ASSERT_NE(load(ZEVO_FAKE_PLUGIN_A), nullptr);
    ASSERT_NE(load(ZEVO_FAKE_PLUGIN_B), nullptr);
    const auto payload = pattern(5000, 9);
    const uint64_t open_before = zevo_source_count();

    struct Case {
        const char *magic;
        uint32_t type;
    };
    for (const Case c : {Case{"FAKA", kTypeA}, Case{"FAKB", kTypeB}}) {
        SCOPED_TRACE(c.magic);
        // B sees the magic only if the host rewound after A read it.
        const auto data = concat({bytes_of(c.magic), payload});
        const StreamHandle h = zevo_stream_create_file(1, data.data(), 0, data.size(), 0);
        ASSERT_NE(h, 0u) << zevo_error_text(zevo_error());
        EXPECT_EQ(zevo_error(), ERR_NONE);
        HostStreamInfo info;
        ASSERT_NE(zevo_stream_info(h, &info), 0);
        EXPECT_EQ(info.type, c.type);
        // The 4 magic bytes are not part of the stream: 5004 bytes of source give a length of
        // 5000. The read below asks for 8000 and must receive just those 5000 and the end.
        EXPECT_EQ(zevo_stream_length(h, POS_BYTES), payload.size());
        std::vector<unsigned char> out(8000);
        out.resize(zevo_stream_read(h, out.data(), out.size()));
        EXPECT_EQ(out, payload);
        EXPECT_NE(zevo_stream_ended(h), 0);
        // The source remains open as long as its stream exists and is closed when the stream is
        // freed, which brings the count back.
        EXPECT_EQ(zevo_source_count(), open_before + 1);
        EXPECT_EQ(zevo_stream_free(h), 1);
        EXPECT_EQ(zevo_source_count(), open_before);
    }
}

TEST_F(Plugins, ASourceNoneAcceptsIsClosed) {
    ASSERT_NE(load(ZEVO_FAKE_PLUGIN_A), nullptr);
    ASSERT_NE(load(ZEVO_FAKE_PLUGIN_B), nullptr);
    const uint64_t open_before = zevo_source_count();

    VectorSource v;
    v.data = concat({bytes_of("NOPE"), pattern(100, 0)});
    // The host owns the source from this call on, including when no plugin takes it: it closes it
    // once and reports a format error, and the application has nothing left to close.
    EXPECT_EQ(zevo_stream_create_user(FILE_SYSTEM_NOBUFFER, 0, &kVectorProcs, &v), 0u);
    EXPECT_EQ(zevo_error(), ERR_FILE_FORMAT);
    EXPECT_EQ(v.closes, 1);

    // Without a seek the host cannot rewind after A, so B never sees its magic.
    VectorSource unseekable;
    unseekable.data = concat({bytes_of("FAKB"), pattern(100, 0)});
    EXPECT_EQ(zevo_stream_create_user(FILE_SYSTEM_NOBUFFER, 0, &kVectorProcsNoSeek, &unseekable), 0u);
    EXPECT_EQ(zevo_error(), ERR_FILE_FORMAT);
    EXPECT_EQ(unseekable.closes, 1);

    // A failed open gives the open's error and offers nothing.
    EXPECT_EQ(zevo_stream_create_file(0, "/nonexistent/x.fake", 0, 0, 0), 0u);
    EXPECT_EQ(zevo_error(), ERR_FILE_OPEN);
    EXPECT_EQ(zevo_stream_create_url("ftp://localhost/x.fake", 0, 0), 0u);
    EXPECT_EQ(zevo_error(), ERR_FILE_OPEN);
    EXPECT_EQ(zevo_source_count(), open_before);
}

TEST_F(Plugins, UserAndUrlSourcesReachThePlugin) {
    ZevoPlugin *a = load(ZEVO_FAKE_PLUGIN_A);
    ASSERT_NE(a, nullptr);
    auto *frees = static_cast<int *>(zevo_plugin_symbol(a, "fake_plugin_frees"));
    ASSERT_NE(frees, nullptr);
    // The counter lives in the plugin library and may already hold frees from earlier streams, so
    // only the increase of 2 is checked at the end.
    const int frees_before = *frees;
    const auto data = concat({bytes_of("FAKA"), pattern(300, 4)});

    VectorSource v;
    v.data = data;
    const StreamHandle user = zevo_stream_create_user(FILE_SYSTEM_NOBUFFER, 0, &kVectorProcs, &v);
    ASSERT_NE(user, 0u);
    EXPECT_EQ(zevo_stream_announced_rate(user), 0u); // no FILE_FLAG_RATE: nothing announced

    TempDir dir;
    const std::string path = dir.write("x.fake", concat({pattern(11, 0), data}));
    // Offset 11 skips the bytes written in front of the magic; without it the plugin would find no
    // FAKA at the start. A URL source has FILE_FLAG_RATE, and the plugin announces its rate on it,
    // unlike on the user source above.
    const StreamHandle url = zevo_stream_create_url(("file://" + path).c_str(), 11, 0);
    ASSERT_NE(url, 0u) << zevo_error_text(zevo_error());
    EXPECT_EQ(zevo_stream_announced_rate(url), 176400u);
    std::vector<unsigned char> out(400);
    out.resize(zevo_stream_read(url, out.data(), out.size()));
    EXPECT_EQ(out, slice(data, 4, 300));

    EXPECT_EQ(zevo_stream_free(user), 1);
    EXPECT_EQ(zevo_stream_free(url), 1);
    EXPECT_EQ(v.closes, 1);
    EXPECT_EQ(*frees, frees_before + 2);
}

// A source the application opened and read from reaches the plugins from its
// start, and belongs to the call from then on.
TEST_F(Plugins, AnOpenedSourceIsOfferedFromItsStart) {
    ASSERT_NE(load(ZEVO_FAKE_PLUGIN_A), nullptr);
    ASSERT_NE(load(ZEVO_FAKE_PLUGIN_B), nullptr);
    const uint64_t open_before = zevo_source_count();
    const auto payload = pattern(3000, 2);
    // A, offered the source first, sees its magic only if the host rewinds
    // before the first offer too.
    const auto data = concat({bytes_of("FAKA"), payload});
    HostFile f = H.FileOpen(1, data.data(), 0, data.size(), 0, 1);
    ASSERT_NE(f, nullptr);
    unsigned char head[10];
    // Reads past the magic, to position 10, so the first plugin would see payload bytes if the
    // host did not go back.
    ASSERT_EQ(H.FileRead(f, head, sizeof head), sizeof head);

    const StreamHandle h = zevo_stream_create_source(f, 0);
    ASSERT_NE(h, 0u) << zevo_error_text(zevo_error());
    EXPECT_EQ(zevo_error(), ERR_NONE);
    HostStreamInfo info;
    ASSERT_NE(zevo_stream_info(h, &info), 0);
    EXPECT_EQ(info.type, kTypeA);
    EXPECT_EQ(read_stream(h, 4000), payload);

    // Bound now: offering it again is refused and leaves it with its stream.
    EXPECT_EQ(zevo_stream_create_source(f, 0), 0u);
    EXPECT_EQ(zevo_error(), ERR_HANDLE);
    // Still answering with the full 3004 bytes shows that the refused second offer neither closed
    // the source nor took it from its stream.
    EXPECT_EQ(zevo_stream_file_position(h, FILEPOS_SIZE), data.size());
    EXPECT_EQ(zevo_stream_create_source(nullptr, 0), 0u);
    EXPECT_EQ(zevo_error(), ERR_HANDLE);
    EXPECT_EQ(zevo_source_count(), open_before + 1);
    EXPECT_EQ(zevo_stream_free(h), 1);
    EXPECT_EQ(zevo_source_count(), open_before);

    // One that no plugin accepts is closed.
    const auto other = concat({bytes_of("NOPE"), payload});
    HostFile g = H.FileOpen(1, other.data(), 0, other.size(), 0, 1);
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(zevo_stream_create_source(g, 0), 0u);
    EXPECT_EQ(zevo_error(), ERR_FILE_FORMAT);
    EXPECT_EQ(zevo_source_count(), open_before);

    // So is one that was read from and cannot go back.
    VectorSource unseekable;
    unseekable.data = data;
    HostFile u = H.FileOpenUser(FILE_SYSTEM_NOBUFFER, 0, &kVectorProcsNoSeek, &unseekable, 1);
    ASSERT_NE(u, nullptr);
    // A single byte is enough: the magic would be incomplete from position 1, and without a seek
    // slot the host cannot return to 0.
    ASSERT_EQ(H.FileRead(u, head, 1), 1u);
    EXPECT_EQ(zevo_stream_create_source(u, 0), 0u);
    EXPECT_EQ(zevo_error(), ERR_FILE_FORMAT);
    EXPECT_EQ(unseekable.closes, 1);
    EXPECT_EQ(zevo_source_count(), open_before);
}

// The application asks the bound source where it stands, as the plugin does.
TEST_F(Plugins, TheBoundSourcesPositionsReachTheApplication) {
    ASSERT_NE(load(ZEVO_FAKE_PLUGIN_A), nullptr);
    // A local file: everything is readable at once.
    TempDir dir;
    const auto data = concat({bytes_of("FAKA"), pattern(500, 1)});
    const std::string path = dir.write("x.fake", data);
    const StreamHandle file_stream = zevo_stream_create_file(0, path.c_str(), 0, 0, 0);
    ASSERT_NE(file_stream, 0u) << zevo_error_text(zevo_error());
    EXPECT_EQ(zevo_stream_file_position(file_stream, FILEPOS_SIZE), data.size());
    // Creating the stream consumed only the 4 magic bytes; the 500 bytes of payload follow as the
    // stream is read, which brings the position to 504.
    EXPECT_EQ(zevo_stream_file_position(file_stream, FILEPOS_CURRENT), 4u);
    EXPECT_EQ(zevo_stream_file_position(file_stream, FILEPOS_PENDING), 0u);
    EXPECT_EQ(zevo_error(), ERR_NONE);
    EXPECT_EQ(read_stream(file_stream, 1000).size(), 500u);
    EXPECT_EQ(zevo_stream_file_position(file_stream, FILEPOS_CURRENT), data.size());
    EXPECT_EQ(zevo_stream_file_position(file_stream, FILEPOS_READABLE_END), data.size());
    EXPECT_EQ(zevo_stream_file_position(file_stream, 3), ZEVO_FAIL64);
    EXPECT_EQ(zevo_error(), ERR_ILLEGAL_PARAMETER);
    EXPECT_EQ(zevo_stream_free(file_stream), 1);
    // After the free the handle is refused with ERR_HANDLE. That differs from the unknown mode
    // above, where the stream exists and only the question is wrong.
    EXPECT_EQ(zevo_stream_file_position(file_stream, FILEPOS_CURRENT), ZEVO_FAIL64);
    EXPECT_EQ(zevo_error(), ERR_HANDLE);

    // A still-arriving source's own answers come through unchanged.
    struct Arriving {
        uint64_t readable_end = 5 * GiB + 3, pending = 1;
        uint32_t served = 0;
        int closes = 0;
        static Arriving &of(void *u) { return *static_cast<Arriving *>(u); }
        static void close(void *u) { ++of(u).closes; }
        static uint64_t length(void *) { return 9 * GiB; }
        static uint32_t read(void *buffer, uint32_t length, void *u) {
            // The magic, then nothing for now.
            const uint32_t n = std::min<uint32_t>(length, 4 - of(u).served);
            // Continues within the magic at the first byte not yet served. After all 4, the
            // pointer stands on the string's terminating NUL and n is 0, so nothing is copied.
            std::memcpy(buffer, &"FAKA"[of(u).served], n);
            of(u).served += n;
            return n;
        }
        static uint64_t readable(void *u) { return of(u).readable_end; }
        static uint64_t arriving(void *u) { return of(u).pending; }
    };
    // Supplies the readable end and the pending answer but neither a position nor an end or flags,
    // so those are left to the host's defaults. Without a seek slot the source cannot be rewound
    // once it has been read.
    const ZevoFileProcs arriving_procs = {Arriving::close, Arriving::length, Arriving::read,     nullptr, nullptr,
                                          Arriving::readable, Arriving::arriving, nullptr,     nullptr};
    Arriving arriving;
    const StreamHandle user = zevo_stream_create_user(FILE_SYSTEM_BUFFER, 0, &arriving_procs, &arriving);
    ASSERT_NE(user, 0u) << zevo_error_text(zevo_error());
    EXPECT_EQ(zevo_stream_file_position(user, FILEPOS_READABLE_END), 5 * GiB + 3);
    EXPECT_EQ(zevo_stream_file_position(user, FILEPOS_PENDING), 1u);
    EXPECT_EQ(zevo_stream_file_position(user, FILEPOS_SIZE), 9 * GiB);
    // Changed while the stream is open: the next question must show 0, so the host has to ask the
    // source each time and not remember an earlier answer.
    arriving.pending = 0;
    EXPECT_EQ(zevo_stream_file_position(user, FILEPOS_PENDING), 0u);
    EXPECT_EQ(zevo_stream_free(user), 1);
    EXPECT_EQ(arriving.closes, 1);

    // A stream that the host made without a source has none to ask.
    FakeStream bare;
    ASSERT_NE(make_stream(bare), 0u);
    EXPECT_EQ(zevo_stream_file_position(bare.handle, FILEPOS_CURRENT), ZEVO_FAIL64);
    EXPECT_EQ(zevo_error(), ERR_NOT_AVAILABLE);
    EXPECT_EQ(zevo_stream_free(bare.handle), 1);
}

TEST_F(Plugins, UnloadWaitsUntilThePluginsStreamsAreFreed) {
    ZevoPlugin *a = load(ZEVO_FAKE_PLUGIN_A);
    ASSERT_NE(a, nullptr);
    const auto data = concat({bytes_of("FAKA"), pattern(10, 0)});

    // One stream made through the host, one by calling the creation routine directly.
    const StreamHandle through_host = zevo_stream_create_file(1, data.data(), 0, data.size(), 0);
    ASSERT_NE(through_host, 0u);
    HostFile f = H.FileOpen(1, data.data(), 0, data.size(), 0, 1);
    ASSERT_NE(f, nullptr);
    // Calls the plugin's creation routine without the host's offering loop in between. The host
    // must still count the stream as this plugin's, or the unload below would pull the code away
    // under it.
    const StreamHandle direct = zevo_plugin_create_proc(a)(f, 0);
    ASSERT_NE(direct, 0u);

    // In the first round two streams are alive and in the second one, the direct one; both refuse
    // the unload. Null is refused too and does not disturb the loaded plugin.
    for (const StreamHandle h : {through_host, direct}) {
        EXPECT_EQ(zevo_plugin_unload(a), 0);
        EXPECT_EQ(zevo_error(), ERR_NOT_AVAILABLE);
        EXPECT_EQ(zevo_plugin_unload(nullptr), 0);
        EXPECT_EQ(zevo_stream_free(h), 1);
    }
    EXPECT_NE(zevo_plugin_unload(a), 0);
    // The plugin is gone, so it must leave the list too; TearDown would otherwise unload it again
    // and report a failure. The old pointer is still passed below to see that the host refuses it
    // with ERR_HANDLE.
    loaded.clear();
    EXPECT_EQ(zevo_plugin_unload(a), 0);
    EXPECT_EQ(zevo_error(), ERR_HANDLE);
    EXPECT_EQ(zevo_plugin_info(a), nullptr);
    EXPECT_EQ(zevo_error(), ERR_HANDLE);
}

TEST_F(Plugins, FailedStreamCreationLeavesTheSourceToTheHost) {
    ASSERT_NE(load(ZEVO_FAKE_PLUGIN_A), nullptr);
    VectorSource v;
    v.data = concat({bytes_of("FAKA"), pattern(10, 0)});
    // Makes the stream creation inside the plugin fail after it has recognised the magic. The
    // plugin then gives no stream, so the host treats the source as accepted by none: the caller
    // sees ERR_FILE_FORMAT and not ERR_MEMORY, and the single close shows that plugin and host
    // don't both close the source.
    zevo_fail_next_stream_create(ERR_MEMORY);
    EXPECT_EQ(zevo_stream_create_user(FILE_SYSTEM_NOBUFFER, 0, &kVectorProcs, &v), 0u);
    EXPECT_EQ(zevo_error(), ERR_FILE_FORMAT);
    EXPECT_EQ(v.closes, 1);
}

} // namespace
