/*
 * Fetches a source's bytes over HTTP on a thread of its own and keeps them in a bounded window
 * that the reader copies from. start() sets up the first request, launches the thread and waits
 * until bytes are there or the transfer is over. The thread's loop, run(), lets perform() drive
 * libcurl and decides after each break whether begin_request() should ask again. libcurl calls
 * on_header and on_body from within that loop; they check the answer and fill the window. mutex_
 * guards what the reader and the thread share, and changed_ wakes start() and the pause between
 * requests.
 */
#include "net_transfer.h"

#include "net_library.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <utility>

namespace zevo {
namespace {

using Clock = std::chrono::steady_clock;

// The longest one wait of the transfer loop, so that it looks at its clocks
// now and then even when nothing happens.
constexpr int kLongestPollMs = 1000;

// The pause before the first new request after a break; it doubles with each
// further try.
constexpr std::chrono::milliseconds kFirstRetryPause{100};

CURL *easy(void *p) { return static_cast<CURL *>(p); }
CURLM *multi(void *p) { return static_cast<CURLM *>(p); }

// Text made only of blanks and line ends gives an empty string, which is how on_header recognises
// the end of the headers.
std::string trimmed(const char *begin, const char *end) {
    while (begin < end && (*begin == ' ' || *begin == '\t'))
        ++begin;
    while (end > begin && (end[-1] == '\r' || end[-1] == '\n' || end[-1] == ' ' || end[-1] == '\t'))
        --end;
    return std::string(begin, end);
}

// Only `a` is folded, so `b` must be given in lower case.
bool same_nocase(const std::string &a, const char *b) {
    const size_t n = std::strlen(b);
    if (a.size() != n)
        return false;
    for (size_t i = 0; i < n; ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != b[i])
            return false;
    return true;
}

// Moves `at` past the digits it reads. False when there is no digit or the number does not fit.
bool parse_number(const std::string &text, size_t &at, uint64_t &value) {
    const size_t first = at;
    value = 0;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
        const uint64_t digit = static_cast<uint64_t>(text[at] - '0');
        // Tested before multiplying, since the product could wrap unnoticed. At
        // 1844674407370955161 a further 5 still fits and a further 6 does not.
        if (value > (UINT64_MAX - digit) / 10)
            return false;
        value = value * 10 + digit;
        ++at;
    }
    return at > first;
}

// "bytes FIRST-LAST/TOTAL" or "bytes FIRST-LAST/*"; total 0 when "*".
bool parse_content_range(const std::string &text, uint64_t &first, uint64_t &last, uint64_t &total) {
    if (text.size() < 6 || !same_nocase(text.substr(0, 6), "bytes "))
        return false;
    size_t at = 6;
    while (at < text.size() && text[at] == ' ')
        ++at;
    if (!parse_number(text, at, first) || at >= text.size() || text[at] != '-')
        return false;
    ++at;
    if (!parse_number(text, at, last) || at >= text.size() || text[at] != '/' || last < first)
        return false;
    ++at;
    total = 0;
    if (at < text.size() && text[at] == '*')
        return at + 1 == text.size();
    // LAST is the index of a byte, so the total must exceed it: "bytes 1000-4999/5000" passes,
    // "bytes 1000-4999/4999" does not.
    return parse_number(text, at, total) && at == text.size() && total > last;
}

bool offers_byte_ranges(const std::string &accept_ranges) {
    // A list of range units; "none" or an absent header offers none.
    size_t at = 0;
    while (at < accept_ranges.size()) {
        size_t end = accept_ranges.find(',', at);
        if (end == std::string::npos)
            end = accept_ranges.size();
        // Whole items are compared, so "none, bytes" matches at its second item while "x-bytes"
        // does not match.
        if (same_nocase(trimmed(accept_ranges.data() + at, accept_ranges.data() + end), "bytes"))
            return true;
        at = end + 1;
    }
    return false;
}

} // namespace
// A quarter of the storage is set aside for bytes behind the reader, so that short moves back need
// no new request. With 1000 bytes of storage that is 250 behind and about 750 ahead.
Transfer::Transfer(const Request &request, const NetLibrary &curl)
    : curl_(curl), request_(request), limit_(request.settings.storage_bytes),
      reserve_(request.settings.storage_bytes / 4), window_(request.from), reader_(request.from) {}

std::unique_ptr<Transfer> Transfer::start(const Request &request, std::string &failure) {
    const NetLibrary *curl = net_library(failure);
    if (curl == nullptr)
        return nullptr;
    std::unique_ptr<Transfer> t(new Transfer(request, *curl));
    if (!t->setup(failure))
        return nullptr;
    // The thread uses a plain pointer to the transfer, which stays valid because the destructor
    // joins it. It starts only after setup(), which touches the same members without a lock.
    t->thread_ = std::thread([p = t.get()] { p->run(); });

    // The transfer ends itself after its timeouts; the wait's own bound is a
    // backstop only.
    const auto bound = std::chrono::milliseconds(uint64_t{request.settings.connect_timeout_ms} +
                                                 request.settings.idle_timeout_ms + 5000);
    std::unique_lock<std::mutex> lock(t->mutex_);
    if (!t->changed_.wait_for(lock, bound, [&] { return t->begun_; })) {
        failure = "no answer in time";
        // The lock was declared after `t` and so is released first. The destructor of `t` takes
        // the same mutex and would otherwise hang.
        return nullptr;
    }
    // A transfer that ended in failure but kept some bytes is still handed out, so they can be
    // read. So is an empty resource, which ends without a failure.
    if (t->over_ && t->window_.kept() == 0 && !t->failure_.empty()) {
        failure = t->failure_;
        return nullptr;
    }
    return t;
}

bool Transfer::setup(std::string &failure) {
    multi_ = curl_.multi_init();
    if (multi_ == nullptr) {
        failure = "out of memory";
        return false;
    }
    // A request from 0 does not insist on a range even when base is above 0: an answer with the
    // whole resource will do, as on_body drops the bytes before base.
    return begin_request(request_.from, request_.from > 0, failure);
}

// Replaces the request under way, if any, with one for the source's bytes
// from `from` on; `resume` when the answer must be that range exactly.
bool Transfer::begin_request(uint64_t from, bool resume, std::string &failure) {
    // An easy handle must leave the multi handle before it is freed. If easy_init then fails,
    // easy_ is null and the destructor does not free the old one again.
    if (easy_ != nullptr) {
        curl_.multi_remove_handle(multi(multi_), easy(easy_));
        curl_.easy_cleanup(easy(easy_));
    }
    easy_ = curl_.easy_init();
    if (easy_ == nullptr) {
        failure = "out of memory";
        return false;
    }
    // These describe one request only and must be reset before libcurl can call back for the new
    // one. Resetting last_data_ gives it a full time allowance.
    asked_from_ = from;
    resuming_ = resume;
    refusal_.clear();
    error_buffer_[0] = '\0';
    headers_accepted_ = false;
    responded_ = false;
    brought_ = false;
    skip_ = 0;
    last_data_ = Clock::now();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        paused_ = false;
    }

    CURL *e = easy(easy_);
    const NetSettings &s = request_.settings;
    const uint64_t first = request_.base + from;
    // Positions in the source count from base: with base 200, a request from 1000 asks for
    // "1200-", an open range up to the end.
    const std::string range = std::to_string(first) + "-";
    bool ok = curl_.easy_setopt(e, CURLOPT_URL, request_.url.c_str()) == CURLE_OK;
    ok = ok && curl_.easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK;
    // Keeps a redirect from leading to another kind of URL, such as a local file.
    ok = ok && curl_.easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https") == CURLE_OK;
    ok = ok && curl_.easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L) == CURLE_OK;
    ok = ok && curl_.easy_setopt(e, CURLOPT_MAXREDIRS, static_cast<long>(s.max_redirects)) == CURLE_OK;
    // libcurl may otherwise use signals for its timeouts, which does not suit a thread inside
    // someone else's process.
    ok = ok && curl_.easy_setopt(e, CURLOPT_NOSIGNAL, 1L) == CURLE_OK;
    ok = ok && curl_.easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(s.connect_timeout_ms)) == CURLE_OK;
    ok = ok && curl_.easy_setopt(e, CURLOPT_TCP_KEEPALIVE, 1L) == CURLE_OK;
    ok = ok && curl_.easy_setopt(e, CURLOPT_USERAGENT, "libzevo/2.4") == CURLE_OK;
    ok = ok && curl_.easy_setopt(e, CURLOPT_ERRORBUFFER, error_buffer_) == CURLE_OK;
    ok = ok && curl_.easy_setopt(e, CURLOPT_HEADERFUNCTION, &Transfer::on_header) == CURLE_OK;
    ok = ok && curl_.easy_setopt(e, CURLOPT_HEADERDATA, this) == CURLE_OK;
    ok = ok && curl_.easy_setopt(e, CURLOPT_WRITEFUNCTION, &Transfer::on_body) == CURLE_OK;
    ok = ok && curl_.easy_setopt(e, CURLOPT_WRITEDATA, this) == CURLE_OK;
    // Without a range a plain 200 is the expected answer, and its Accept-Ranges header then tells
    // whether ranges can be asked for later.
    if (first > 0)
        ok = ok && curl_.easy_setopt(e, CURLOPT_RANGE, range.c_str()) == CURLE_OK; // copied by libcurl
    if (!s.ca_file.empty())
        ok = ok && curl_.easy_setopt(e, CURLOPT_CAINFO, s.ca_file.c_str()) == CURLE_OK;
    if (!ok) {
        failure = "the network library refused the request's settings";
        return false;
    }
    if (curl_.multi_add_handle(multi(multi_), e) != CURLM_OK) {
        failure = "out of memory";
        return false;
    }
    return true;
}

Transfer::~Transfer() {
    // Set before both wake-ups below, so that the thread finds it whichever wait it comes out of.
    stop_.store(true);
    {
        // Wakes a thread waiting out the pause before a new request.
        std::lock_guard<std::mutex> lock(mutex_);
        // Notified under the lock, so that run() cannot miss it between testing stop_ and going to
        // sleep.
        changed_.notify_all();
    }
    if (multi_ != nullptr)
        curl_.multi_wakeup(multi(multi_));
    // The handles belong to the thread until it has ended, so they are freed only after this. When
    // setup() failed there is no thread to join.
    if (thread_.joinable())
        thread_.join();
    if (multi_ != nullptr && easy_ != nullptr)
        curl_.multi_remove_handle(multi(multi_), easy(easy_));
    if (easy_ != nullptr)
        curl_.easy_cleanup(easy(easy_));
    if (multi_ != nullptr)
        curl_.multi_cleanup(multi(multi_));
}

// Runs the request under way until its answer ends, the idle timeout passes
// or the transfer is stopped.
Transfer::Outcome Transfer::perform() {
    CURLM *m = multi(multi_);
    const uint32_t idle_ms = request_.settings.idle_timeout_ms;
    const uint32_t first_ms = request_.settings.connect_timeout_ms + idle_ms;
    Outcome outcome;
    while (!stop_.load()) {
        int running = 0;
        if (curl_.multi_perform(m, &running) != CURLM_OK) {
            outcome.final = true;
            outcome.cause = "the network library failed";
            return outcome;
        }
        if (running == 0) {
            CURLcode result = CURLE_OK;
            int left = 0;
            // The multi handle carries one request at a time, so a finished message can only be
            // about this one.
            while (CURLMsg *msg = curl_.multi_info_read(m, &left)) {
                if (msg->msg == CURLMSG_DONE)
                    result = msg->data.result;
            }
            outcome.complete = result == CURLE_OK;
            // A refusal comes first: it made a callback return 0, and libcurl would report only a
            // failed write, hiding the real cause.
            if (!refusal_.empty()) {
                outcome.final = true;
                outcome.cause = refusal_;
            } else if (!outcome.complete) {
                outcome.cause = error_buffer_[0] != '\0' ? std::string(error_buffer_)
                                                         : std::string(curl_.easy_strerror(result));
            }
            return outcome;
        }
        bool paused = false;
        bool resume = false;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // The reader cannot resume the request itself, since libcurl's handles must not be
            // used from two threads at once. It wakes the poll below, and the room is found here.
            if (paused_ && has_room()) {
                paused_ = false;
                resume = true;
            }
            paused = paused_;
        }
        if (resume) {
            // Waiting for the reader is not idleness: the clock starts again.
            last_data_ = Clock::now();
            // Called without mutex_, because on_body may run inside this call and takes it.
            curl_.easy_pause(easy(easy_), CURLPAUSE_CONT); // may deliver at once, and pause again
            continue;
        }
        int wait_ms = kLongestPollMs;
        // While paused no time limit applies, as it is the reader that is slow and not the server.
        if (!paused) {
            // Until the answer's first byte the allowance is the connect
            // timeout and the idle timeout together.
            const auto allowed = std::chrono::milliseconds(responded_ ? idle_ms : first_ms);
            const auto quiet = Clock::now() - last_data_;
            if (quiet >= allowed) {
                // Only the cause is set, so run() may treat the silence as a break to be mended.
                outcome.cause = responded_ ? "no data for " + std::to_string(idle_ms) + " ms"
                                           : "no response within " + std::to_string(first_ms) + " ms";
                return outcome;
            }
            // The cast rounds down, so the 1 keeps a last fraction of a millisecond from becoming
            // a wait of 0 and a busy loop. With 2500 ms left this gives 2501, cut to 1000 below.
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(allowed - quiet).count() + 1;
            wait_ms = static_cast<int>(std::min<long long>(left, kLongestPollMs));
        }
        // Returns early when the connection has something to do or multi_wakeup is called.
        curl_.multi_poll(m, nullptr, 0, wait_ms, nullptr);
    }
    return outcome;
}

// "the transfer broke off at byte 1000 of 5000: CAUSE", or for a live stream
// "the stream broke off after 1000 bytes: CAUSE".
std::string Transfer::broke_off(uint64_t at, const std::string &cause) const {
    // No length and no ranges is what counts as a live stream here and in run(). With ranges but
    // no length, the text below leaves out the " of 5000" part.
    if (size_ == 0 && !ranges_)
        return "the stream broke off after " + std::to_string(at) + " bytes: " + cause;
    return "the transfer broke off at byte " + std::to_string(at) +
           (size_ != 0 ? " of " + std::to_string(size_) : std::string()) + ": " + cause;
}

// Each pass runs one request to its end, then either leaves the loop or prepares the next request.
// The lock taken after perform() covers the whole decision, since the reader sees the same
// members.
void Transfer::run() {
    const uint32_t tries = request_.settings.resume_tries;
    uint32_t tried = 0;      // requests made since the break being mended
    uint64_t broke_at = 0;   // where it broke
    std::string break_cause; // and why
    for (;;) {
        const Outcome outcome = perform();
        std::unique_lock<std::mutex> lock(mutex_);
        if (stop_.load()) {
            fail("stopped");
            break;
        }
        // Once all bytes of a known size are in, an error in closing the connection no longer
        // matters.
        if (outcome.complete || (size_ != 0 && window_.end() >= size_))
            break;
        if (!begun_) {
            // Nothing was handed out yet: the open fails with the cause.
            fail(outcome.cause);
            break;
        }
        // The limit counts tries in a row that bring nothing. After a break at 1000, a try without
        // bytes keeps that place and cause; one that reaches 3000 makes the next break a new one,
        // with all tries available again.
        if (tried == 0 || brought_) {
            // A new break: the request before brought bytes, or this is the
            // first request.
            broke_at = window_.end();
            break_cause = outcome.cause;
            tried = 0;
        }
        const bool live = size_ == 0 && !ranges_;
        if (outcome.final && tried > 0) {
            fail(broke_off(broke_at, break_cause) + "; resuming it failed: " + outcome.cause);
            break;
        }
        // With a length but no ranges, the rest cannot be asked for. A live stream passes, since
        // it can be joined afresh.
        if (outcome.final || (!ranges_ && !live)) {
            fail(broke_off(broke_at, break_cause) +
                 (outcome.final || ranges_ ? "" : " (the server takes no byte ranges, so it cannot be resumed)"));
            break;
        }
        // With 0 tries allowed, the first break ends here and the text mentions no tries.
        if (tried >= tries) {
            std::string text = broke_off(broke_at, break_cause);
            if (tried > 0)
                text += "; " + std::to_string(tried) + (tried == 1 ? " try" : " tries") + " to " +
                        (live ? "reconnect" : "resume it") + " failed, the last: " + outcome.cause;
            fail(text);
            break;
        }
        // Counted before the request is made, so the totals include tries that come to nothing.
        ++tried;
        (live ? mends_.reconnects : mends_.resumes)++;
        mends_.last_cause = outcome.cause;
        // A short pause, doubling with each try, before the new request.
        const auto pause = kFirstRetryPause * (1u << std::min<uint32_t>(tried - 1, 6));
        // The wait lets go of the mutex, so reading goes on meanwhile, and the destructor can cut
        // it short. The pauses run 100, 200, 400 ms and so on, staying at 6400 from the seventh
        // try.
        if (changed_.wait_for(lock, pause, [&] { return stop_.load(); })) {
            fail("stopped");
            break;
        }
        const uint64_t from = window_.end();
        // begin_request() takes the mutex itself.
        lock.unlock();
        std::string failure;
        reconnecting_ = live;
        // After a break at byte 3000 a file is asked for from 3000, and only that range will do. A
        // live stream is asked for from its beginning, and what arrives is added at the window's
        // end.
        if (!begin_request(live ? request_.from : from, !live, failure)) {
            lock.lock();
            fail(broke_off(broke_at, break_cause) + "; resuming it failed: " + failure);
            break;
        }
    }
    // Leaving the loop has released the lock held in it, so it can be taken again.
    std::lock_guard<std::mutex> lock(mutex_);
    over_ = true;
    // Also set when no byte ever came, or start() would wait out its whole bound for an empty or
    // failed answer.
    begun_ = true;
    changed_.notify_all();
}

// The caller holds mutex_. The difference is unsigned, so reader_ must not lie past the window's
// end.
bool Transfer::has_room() const { return window_.end() - reader_ < limit_ - reserve_; }

// Keeps the first cause. The caller holds mutex_.
void Transfer::fail(std::string text) {
    if (failure_.empty())
        failure_ = std::move(text);
}

// Always false, so that accept_headers() can refuse and return in one step. perform() picks the
// text up on the same thread.
bool Transfer::refuse(std::string text) {
    if (refusal_.empty())
        refusal_ = std::move(text);
    return false;
}

// Runs at the end of each answer's headers. Interim answers and redirects
// that libcurl follows pass; the final one must be a 2xx, an answer to a
// range request must carry exactly the range asked for, and the resource must
// be the one an earlier answer gave. Returns false to abort the transfer.
bool Transfer::accept_headers() {
    // A 3xx without a Location, such as 304, has nowhere to lead and is refused below like any
    // other error status.
    if (status_ < 200 || (status_ >= 300 && status_ < 400 && location_))
        return true;
    std::lock_guard<std::mutex> lock(mutex_);
    if (status_ >= 300)
        return refuse("HTTP " + std::to_string(status_) + (reason_.empty() ? "" : " " + reason_));
    const uint64_t base = request_.base;
    const uint64_t first = base + asked_from_;
    // Until bytes have been handed out, an answer defines the resource. Later ones are measured
    // against it.
    const bool opening = !begun_;
    uint64_t total = 0;
    if (status_ == 206) {
        uint64_t a = 0, b = 0;
        if (!parse_content_range(content_range_, a, b, total) || a != first)
            return refuse("the server answered with another range than asked for (Content-Range: " + content_range_ +
                          ")");
    } else {
        // A 200 starts again at the resource's first byte, and adding that to the window would put
        // bytes in the wrong place.
        if (resuming_)
            return refuse("the server does not answer byte ranges");
        curl_off_t length = -1;
        curl_.easy_getinfo(easy(easy_), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
        total = length > 0 ? static_cast<uint64_t>(length) : 0;
        // The answer holds the whole resource, so on_body has to drop what lies before base.
        skip_ = base;
    }
    // A live stream asked for again is a new stream: nothing to compare.
    if (!reconnecting_) {
        // A first answer is held against what the request expects, which is how a transfer started
        // for a move is tied to the earlier one. Fields that are empty or 0 are not compared.
        const Identity &was = opening ? request_.expect : identity_;
        if (!was.etag.empty() && etag_ != was.etag)
            return refuse("the resource changed between requests (ETag " + was.etag + ", now " +
                          (etag_.empty() ? "none" : etag_) + ")");
        if (!was.last_modified.empty() && last_modified_ != was.last_modified)
            return refuse("the resource changed between requests (Last-Modified " + was.last_modified + ", now " +
                          (last_modified_.empty() ? "none" : last_modified_) + ")");
        if (was.total != 0 && total != 0 && total != was.total)
            return refuse("the resource changed between requests (its length was " + std::to_string(was.total) +
                          " bytes, now " + std::to_string(total) + ")");
    }
    if (opening) {
        // A resource of 5000 bytes with base 200 gives a size of 4800. The test keeps an unknown
        // total of 0 from wrapping.
        size_ = total > base ? total - base : 0;
        // With a range asked for, a 200 shows that it was ignored, whatever Accept-Ranges says, so
        // the header counts only when none was asked for.
        ranges_ = status_ == 206 || (first == 0 && offers_byte_ranges(accept_ranges_));
        identity_ = Identity{etag_, last_modified_, total};
    }
    headers_accepted_ = true;
    return true;
}

// libcurl passes one header line per call, without a terminating null. Returning anything but the
// line's length makes it abort the transfer.
size_t Transfer::on_header(char *data, size_t size, size_t count, void *self) {
    Transfer *t = static_cast<Transfer *>(self);
    const size_t n = size * count;
    const char *end = data + n;
    t->last_data_ = Clock::now();
    t->responded_ = true;
    if (t->stop_.load())
        return 0;
    // Everything kept from the previous answer is cleared, so that a redirect's ETag or Location
    // is not taken for the final answer's.
    if (n >= 5 && std::memcmp(data, "HTTP/", 5) == 0) {
        // A new answer (an interim one, a redirect or the final one).
        t->status_ = 0;
        t->reason_.clear();
        t->location_ = false;
        t->accept_ranges_.clear();
        t->content_range_.clear();
        t->etag_.clear();
        t->last_modified_.clear();
        const char *p = static_cast<const char *>(std::memchr(data, ' ', n));
        if (p != nullptr) {
            long code = 0;
            // "HTTP/1.1 206 Partial Content" gives 206 and leaves "Partial Content" as the reason.
            // The bound on `code` stops a long run of digits from overflowing.
            for (++p; p < end && *p >= '0' && *p <= '9' && code < 1000; ++p)
                code = code * 10 + (*p - '0');
            t->status_ = code;
            t->reason_ = trimmed(p, end);
        }
        return n;
    }
    const std::string line = trimmed(data, end);
    if (line.empty())
        return t->accept_headers() ? n : 0;
    const size_t colon = line.find(':');
    if (colon == std::string::npos)
        return n;
    const std::string name = line.substr(0, colon);
    const std::string value = trimmed(line.data() + colon + 1, line.data() + line.size());
    if (same_nocase(name, "location"))
        t->location_ = !value.empty();
    else if (same_nocase(name, "accept-ranges"))
        t->accept_ranges_ = value;
    else if (same_nocase(name, "content-range"))
        t->content_range_ = value;
    else if (same_nocase(name, "etag"))
        t->etag_ = value;
    else if (same_nocase(name, "last-modified"))
        t->last_modified_ = value;
    return n;
}

size_t Transfer::on_body(char *data, size_t size, size_t count, void *self) {
    Transfer *t = static_cast<Transfer *>(self);
    const size_t n = size * count;
    if (t->stop_.load())
        return 0;
    std::lock_guard<std::mutex> lock(t->mutex_);
    if (!t->headers_accepted_)
        return n; // the body of an answer that is not the final one
    // With 200 bytes to skip, a first block of 150 is dropped whole and the next loses its first
    // 50.
    const size_t skipped = static_cast<size_t>(std::min<uint64_t>(t->skip_, n));
    // A block that is skipped whole needs no room. This comes before skip_ changes, because the
    // paused bytes are delivered again and would be counted twice.
    if (skipped < n && !t->has_room()) {
        t->paused_ = true; // the same bytes come again once resumed
        return CURL_WRITEFUNC_PAUSE;
    }
    t->skip_ -= skipped;
    t->last_data_ = Clock::now();
    t->responded_ = true;
    t->brought_ = t->brought_ || skipped < n;
    // A reader at 1000 with a reserve of 250 gives 750. Nearer the start it gives 0 rather than
    // wrapping.
    const uint64_t keep_from = t->reader_ > t->reserve_ ? t->reader_ - t->reserve_ : 0;
    t->window_.append(reinterpret_cast<const unsigned char *>(data) + skipped, n - skipped, keep_from, t->limit_);
    // Skipped bytes alone do not wake start(), as there is nothing to read yet.
    if (t->window_.kept() > 0 && !t->begun_) {
        t->begun_ = true;
        t->changed_.notify_all();
    }
    return n;
}

// Takes what the window has and does not wait for more, so 0 can mean that nothing has arrived
// yet. Moving reader_ on is what makes room for a paused request.
uint32_t Transfer::read(uint64_t at, unsigned char *out, uint32_t length) {
    bool wake = false;
    size_t got = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        got = window_.copy(at, out, length);
        reader_ = at + got;
        wake = paused_ && has_room();
    }
    if (wake)
        curl_.multi_wakeup(multi(multi_));
    return static_cast<uint32_t>(got);
}

bool Transfer::holds(uint64_t at) {
    std::lock_guard<std::mutex> lock(mutex_);
    // The end itself counts as held: it is where the next byte will arrive, so a move there needs
    // no new request.
    return at >= window_.start() && at <= window_.end();
}

// Meant for an offset that holds() has accepted. A move forward can make room, so a paused request
// is woken as in read().
void Transfer::move_reader(uint64_t at) {
    bool wake = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        reader_ = at;
        wake = paused_ && has_room();
    }
    if (wake)
        curl_.multi_wakeup(multi(multi_));
}

uint64_t Transfer::readable_end() {
    std::lock_guard<std::mutex> lock(mutex_);
    return window_.end();
}

bool Transfer::running() {
    std::lock_guard<std::mutex> lock(mutex_);
    // Stays true through the pauses between requests, so a source being mended is not taken to be
    // at its end.
    return !over_;
}

std::string Transfer::failure() {
    std::lock_guard<std::mutex> lock(mutex_);
    return over_ ? failure_ : std::string();
}

Transfer::Mends Transfer::mends() {
    std::lock_guard<std::mutex> lock(mutex_);
    // The tries of a break still being mended are already included.
    return mends_;
}

} // namespace zevo
