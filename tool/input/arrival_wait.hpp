// Waiting for a source that is still arriving (a download that is slow or
// paused): short sleeps instead of a busy loop, cut short by a signal so
// that Ctrl-C is seen at once. How long the source may stay silent is the
// host's to say (its idle timeout ends the source, and so the stream).
#pragma once

namespace zevoflac {

class ArrivalWait {
public:
    // Sleeps a little: 2 ms at first, twice as long each time nothing came
    // meanwhile, up to 20 ms, so that the tool follows data closely yet
    // wakes no more than 50 times a second in a long pause. Returns early
    // when a signal arrives.
    void pause();
    // Data came: the next pause is a short one again.
    void reset();

private:
    int pause_ms_ = 0; // 0: the shortest
};

}  // namespace zevoflac
