// One HTTP(S) transfer of a network source: a request for the source's bytes
// from some offset on, run by libcurl on a thread of its own, its answer kept
// in a moving window of received bytes.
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
    struct Request {
        std::string url;
        uint64_t base = 0; // where the source starts in the resource
        uint64_t from = 0; // the first source byte wanted
        NetSettings settings{};
    };

    // Starts the request and waits until its answer has begun: headers
    // accepted and the first bytes arrived, or the answer over. Null, with the
    // cause in `failure`, when it fails before that: no network library, no
    // connection, a status other than 2xx, or (for `from` above 0) no answer for exactly that range.
    // A request with `base` above 0 and `from` 0 accepts a whole answer and
    // skips the first `base` bytes of it.
    static std::unique_ptr<Transfer> start(const Request &request, std::string &failure);

    // Stops the transfer and joins its thread; returns promptly whatever the
    // transfer is doing.
    ~Transfer();
    Transfer(const Transfer &) = delete;
    Transfer &operator=(const Transfer &) = delete;

    // What the answer said, fixed once start() has returned.
    uint64_t size() const { return size_; }     // source bytes in all; 0 when not given
    bool ranges() const { return ranges_; }     // the server offers byte ranges

    // Copies what has arrived at `at` on and notes `at` plus the bytes copied as
    // the reader's position; never waits. `at` must be held.
    uint32_t read(uint64_t at, unsigned char *out, uint32_t length);
    // True when source offset `at` lies in [kept start, end of what arrived].
    bool holds(uint64_t at);
    // The reader moved to `at` (which is held).
    void move_reader(uint64_t at);
    uint64_t readable_end();
    // True until the transfer has completed, failed or been cut off.
    bool running();

private:
    Transfer(const Request &request, const NetLibrary &curl);

    bool setup(std::string &failure);
    void run();
    bool has_room() const; // guarded by mutex_
    bool accept_headers(); // at the end of the final answer's headers
    void fail(std::string text); // guarded by mutex_; keeps the first cause

    static size_t on_header(char *data, size_t size, size_t count, void *self);
    static size_t on_body(char *data, size_t size, size_t count, void *self);

    const NetLibrary &curl_;
    const Request request_;
    const size_t limit_;   // storage bound
    const size_t reserve_; // kept behind the reader, inside the bound

    void *easy_ = nullptr;  // CURL *, used by the thread only once started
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
    std::atomic<bool> stop_{false};

    // Header facts of the answer being received; the thread's only.
    long status_ = 0;
    std::string reason_;
    bool location_ = false;
    std::string accept_ranges_;
    std::string content_range_;
    uint64_t skip_ = 0; // bytes still to drop before the source begins
    bool headers_accepted_ = false;
    std::chrono::steady_clock::time_point last_data_;
    bool any_data_ = false;

    // Set in accept_headers before begun_, read-only afterwards.
    uint64_t size_ = 0;
    bool ranges_ = false;

    std::thread thread_;
};

} // namespace zevo

#endif
