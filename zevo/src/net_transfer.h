// One HTTP(S) transfer of a network source: a request for the source's bytes
// from some offset on, run by libcurl on a thread of its own, its answer kept
// in a moving window of received bytes. When the answer breaks off part-way
// (a reset, a short answer, a bad chunk, the idle timeout), the thread mends
// it itself: where the server takes byte ranges it asks for the rest from the
// next byte, checking that the resource is still the one it was; a live
// stream without ranges is asked for again from its start. The reader sees
// one window that goes on growing, and "still arriving" meanwhile.
#ifndef ZEVO_NET_TRANSFER_H
#define ZEVO_NET_TRANSFER_H

#include "byte_window.h"
#include "net_settings.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace zevo {

struct NetLibrary;

class Transfer {
public:
    // What tells one version of a resource from another: its validators and
    // its whole length. Empty or 0 where the server gave none.
    struct Identity {
        std::string etag;
        std::string last_modified;
        uint64_t total = 0;
    };

    struct Request {
        std::string url;
        uint64_t base = 0; // where the source starts in the resource
        uint64_t from = 0; // the first source byte wanted
        NetSettings settings{};
        // The resource as an earlier answer gave it; every answer must agree
        // where both name a validator or a length.
        Identity expect;
    };

    // What the application may know of the breaks a transfer met.
    struct Mends {
        uint32_t resumes = 0;    // requests for the rest from the next byte
        uint32_t reconnects = 0; // requests of a live stream from its start again
        std::string last_cause;  // why the last of them was made; "" before any
    };

    // Starts the request and waits until its answer has begun: headers
    // accepted and the first bytes arrived, or the answer over. Null, with the
    // cause in `failure`, when it fails before that: no network library, no
    // connection, a status other than 2xx, or (for `from` above 0) no answer
    // for exactly that range. A request with `base` above 0 and `from` 0
    // accepts a whole answer and skips the first `base` bytes of it. Breaks
    // before that are not mended: the open fails with their cause.
    static std::unique_ptr<Transfer> start(const Request &request, std::string &failure);

    // Stops the transfer and joins its thread; returns promptly whatever the
    // transfer is doing.
    ~Transfer();
    Transfer(const Transfer &) = delete;
    Transfer &operator=(const Transfer &) = delete;

    // What the answer said, fixed once start() has returned.
    uint64_t size() const { return size_; }     // source bytes in all; 0 when not given
    bool ranges() const { return ranges_; }     // the server offers byte ranges
    const Identity &identity() const { return identity_; }

    // Copies what has arrived at `at` on and notes `at` plus the bytes copied as
    // the reader's position; never waits. `at` must be held.
    uint32_t read(uint64_t at, unsigned char *out, uint32_t length);
    // True when source offset `at` lies in [kept start, end of what arrived].
    bool holds(uint64_t at);
    // The reader moved to `at` (which is held).
    void move_reader(uint64_t at);
    uint64_t readable_end();
    // True until the transfer has completed, failed or been cut off; also
    // while a break is being mended.
    bool running();
    // Why the transfer ended before the end of its answer, in the host's
    // words and libcurl's; "" while it runs and after a complete answer.
    std::string failure();
    Mends mends();

private:
    // How one request of the transfer ended.
    struct Outcome {
        bool complete = false; // the answer came whole
        bool final = false;    // refused in a way no new request mends
        std::string cause;
    };

    Transfer(const Request &request, const NetLibrary &curl);

    bool setup(std::string &failure);
    bool begin_request(uint64_t from, bool resume, std::string &failure);
    Outcome perform();
    void run();
    bool has_room() const; // guarded by mutex_
    bool accept_headers(); // at the end of the final answer's headers
    bool refuse(std::string text); // guarded by mutex_; false, for accept_headers
    void fail(std::string text); // guarded by mutex_; keeps the first cause
    std::string broke_off(uint64_t at, const std::string &cause) const;

    static size_t on_header(char *data, size_t size, size_t count, void *self);
    static size_t on_body(char *data, size_t size, size_t count, void *self);

    const NetLibrary &curl_;
    const Request request_;
    const size_t limit_;   // storage bound
    const size_t reserve_; // kept behind the reader, inside the bound

    void *easy_ = nullptr;  // CURL * of the request under way, the thread's once started
    void *multi_ = nullptr; // CURLM *; curl_multi_wakeup is the only call from other threads
    char error_buffer_[256] = {};

    std::mutex mutex_;
    std::condition_variable changed_;
    ByteWindow window_;
    uint64_t reader_;
    bool begun_ = false;    // start() may return
    bool over_ = false;     // the thread's transfer has finished
    bool paused_ = false;   // the read-ahead is full; the thread waits for room
    std::string failure_;
    Mends mends_;
    std::atomic<bool> stop_{false};

    // The request under way; the thread's only.
    uint64_t asked_from_ = 0;  // the source offset it asked for
    bool resuming_ = false;    // it must answer with exactly that range
    bool reconnecting_ = false; // a live stream asked for from its start again
    std::string refusal_;      // why accept_headers refused its answer

    // Header facts of the answer being received; the thread's only.
    long status_ = 0;
    std::string reason_;
    bool location_ = false;
    std::string accept_ranges_;
    std::string content_range_;
    std::string etag_;
    std::string last_modified_;
    uint64_t skip_ = 0; // bytes still to drop before the source begins
    bool headers_accepted_ = false;
    std::chrono::steady_clock::time_point last_data_;
    bool responded_ = false; // a byte of this request's answer has come
    bool brought_ = false;   // and a byte of the source with it

    // Set in accept_headers before begun_, read-only afterwards.
    uint64_t size_ = 0;
    bool ranges_ = false;
    Identity identity_;

    std::thread thread_;
};

} // namespace zevo

#endif
