// A text cue sheet, as rippers store a whole disc's in a CUESHEET comment,
// read strictly: one FILE, then its tracks, each with its index points.
// Anything this does not know, or knows to be out of range, rejects the
// whole text, since a cue sheet half understood would send a player to
// wrong tracks.
//
//   REM ...                      anywhere, ignored
//   CATALOG 13 digits            before the first track
//   TITLE x, PERFORMER x         the disc's before the first track, else the track's
//   SONGWRITER x, CDTEXTFILE x   ignored (CDTEXTFILE before the first track)
//   FILE name type               once, before the first track
//   TRACK nn type                nn from 1 to 99, rising; AUDIO, or a data mode
//   FLAGS f...                   DCP, 4CH, PRE, SCMS, DATA; PRE sets pre-emphasis
//   ISRC 12 letters or digits
//   PREGAP t, POSTGAP t          silence not in the file: checked, ignored
//   INDEX nn mm:ss:ff            nn from 0 to 99, rising within the track, the
//                                first 0 or 1; every track has INDEX 01; the
//                                times rise over the disc, ss < 60, ff < 75
// A value is one word, or a text in double quotes (no quote inside).
// Keywords may be in any case; lines end with LF or CR LF.
#include "decode/pictures.h"

#include <string.h>
#include <strings.h>

namespace {

struct Token {
    const char *text;
    size_t bytes;
};

// The tokens of a line: up to `most`, false when there are more or a quote
// is not closed. A quoted token's text is without its quotes.
bool Tokens(const char *line, size_t n, Token *tokens, unsigned most, unsigned *count)
{
    *count = 0;
    size_t i = 0;
    for (;;) {
        while (i < n && (line[i] == ' ' || line[i] == '\t'))
            i++;
        if (i == n)
            return true;
        if (*count == most)
            return false;
        Token &token = tokens[(*count)++];
        if (line[i] == '"') {
            const void *close = memchr(line + i + 1, '"', n - i - 1);
            if (!close)
                return false;
            const size_t end = static_cast<size_t>(static_cast<const char *>(close) - line);
            token = Token{line + i + 1, end - i - 1};
            i = end + 1;
            if (i < n && line[i] != ' ' && line[i] != '\t')
                return false;
        } else {
            const size_t start = i;
            while (i < n && line[i] != ' ' && line[i] != '\t' && line[i] != '"')
                i++;
            if (i < n && line[i] == '"')
                return false;
            token = Token{line + start, i - start};
        }
    }
}

bool Is(const Token &token, const char *word)
{
    return token.bytes == strlen(word) && strncasecmp(token.text, word, token.bytes) == 0;
}

bool AllDigits(const Token &token, size_t least, size_t most)
{
    if (token.bytes < least || token.bytes > most)
        return false;
    for (size_t i = 0; i < token.bytes; i++)
        if (token.text[i] < '0' || token.text[i] > '9')
            return false;
    return true;
}

uint32_t Number(const Token &token)
{
    uint32_t n = 0;
    for (size_t i = 0; i < token.bytes; i++)
        n = n * 10 + static_cast<uint32_t>(token.text[i] - '0');
    return n;
}

// mm:ss:ff in sample frames of `rate`; false when it is not such a time.
bool Time(const Token &token, uint32_t rate, uint64_t *frame)
{
    const char *colon = static_cast<const char *>(memchr(token.text, ':', token.bytes));
    if (!colon)
        return false;
    const Token minutes{token.text, static_cast<size_t>(colon - token.text)};
    const Token rest{colon + 1, token.bytes - minutes.bytes - 1};
    if (!AllDigits(minutes, 1, 3) || rest.bytes != 5 || rest.text[2] != ':')
        return false;
    const Token seconds{rest.text, 2}, frames{rest.text + 3, 2};
    if (!AllDigits(seconds, 2, 2) || !AllDigits(frames, 2, 2) || Number(seconds) >= 60 || Number(frames) >= 75)
        return false;
    *frame = (uint64_t{Number(minutes)} * 60 + Number(seconds)) * rate + uint64_t{Number(frames)} * rate / 75;
    return true;
}

bool DataMode(const Token &token)
{
    static const char *const modes[] = {"MODE1/2048", "MODE1/2352", "MODE2/2048", "MODE2/2324",
                                        "MODE2/2336", "MODE2/2352", "CDG",        "CDI/2336",
                                        "CDI/2352"};
    for (const char *mode : modes)
        if (Is(token, mode))
            return true;
    return false;
}

// What is known of the track being read, told to the sink once it is whole.
struct PendingTrack {
    uint32_t number;
    bool audio;
    bool pre_emphasis;
    const char *isrc;
    Token title, performer;
    uint32_t index_count;
    uint32_t index_numbers[100];
    uint64_t index_frames[100];
};

constexpr unsigned kMostTokens = 8;

class Parser {
public:
    Parser(uint32_t rate, uint64_t total, const FlacCueTextSink &sink) : rate_(rate), total_(total), sink_(sink) {}

    bool Line(const Token *t, unsigned n)
    {
        if (n == 0)
            return true;
        if (Is(t[0], "TRACK"))
            return NewTrack(t, n);
        if (!in_track_)
            return DiscLine(t, n);
        return TrackLine(t, n);
    }

    bool Finish()
    {
        if (!in_track_)
            return false; // no track at all
        return EndTrack();
    }

private:
    bool DiscLine(const Token *t, unsigned n)
    {
        if (Is(t[0], "CATALOG") && n == 2 && AllDigits(t[1], 13, 13)) {
            catalog_ = t[1];
            return true;
        }
        if ((Is(t[0], "TITLE") || Is(t[0], "PERFORMER")) && n == 2) {
            (Is(t[0], "TITLE") ? title_ : performer_) = t[1];
            return true;
        }
        if ((Is(t[0], "SONGWRITER") || Is(t[0], "CDTEXTFILE")) && n == 2)
            return true;
        if (Is(t[0], "FILE") && n == 3 && !file_) {
            file_ = true;
            return true;
        }
        return false;
    }

    bool NewTrack(const Token *t, unsigned n)
    {
        if (n != 3 || !file_ || !AllDigits(t[1], 1, 2))
            return false;
        const uint32_t number = Number(t[1]);
        const bool audio = Is(t[2], "AUDIO");
        if (number == 0 || number <= last_number_ || (!audio && !DataMode(t[2])))
            return false;
        if (in_track_) {
            if (!EndTrack())
                return false;
        } else {
            sink_.disc(sink_.context, catalog_.text, catalog_.bytes, title_.text, title_.bytes, performer_.text,
                       performer_.bytes);
        }
        in_track_ = true;
        last_number_ = number;
        track_ = PendingTrack{};
        track_.number = number;
        track_.audio = audio;
        return true;
    }

    bool TrackLine(const Token *t, unsigned n)
    {
        if ((Is(t[0], "TITLE") || Is(t[0], "PERFORMER")) && n == 2) {
            (Is(t[0], "TITLE") ? track_.title : track_.performer) = t[1];
            return true;
        }
        if (Is(t[0], "SONGWRITER") && n == 2)
            return true;
        if (Is(t[0], "ISRC") && n == 2 && t[1].bytes == 12) {
            for (size_t i = 0; i < 12; i++) {
                const char c = t[1].text[i];
                if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')))
                    return false;
            }
            track_.isrc = t[1].text;
            return true;
        }
        if (Is(t[0], "FLAGS") && n >= 2) {
            for (unsigned i = 1; i < n; i++) {
                if (Is(t[i], "PRE"))
                    track_.pre_emphasis = true;
                else if (!Is(t[i], "DCP") && !Is(t[i], "4CH") && !Is(t[i], "SCMS") && !Is(t[i], "DATA"))
                    return false;
            }
            return true;
        }
        uint64_t frame = 0;
        if ((Is(t[0], "PREGAP") || Is(t[0], "POSTGAP")) && n == 2)
            return Time(t[1], rate_, &frame);
        if (Is(t[0], "INDEX") && n == 3 && AllDigits(t[1], 1, 2) && Time(t[2], rate_, &frame))
            return Index(Number(t[1]), frame);
        return false;
    }

    bool Index(uint32_t number, uint64_t frame)
    {
        const uint32_t count = track_.index_count;
        if (count == 0 ? number > 1 : number <= track_.index_numbers[count - 1])
            return false;
        if ((any_index_ && frame <= last_frame_) || (total_ != 0 && frame >= total_))
            return false;
        any_index_ = true;
        last_frame_ = frame;
        track_.index_numbers[count] = number;
        track_.index_frames[count] = frame;
        track_.index_count++;
        return true;
    }

    bool EndTrack()
    {
        bool has_start = false;
        for (uint32_t i = 0; i < track_.index_count; i++)
            has_start |= track_.index_numbers[i] == 1;
        if (!has_start)
            return false;
        sink_.track(sink_.context, track_.number, track_.audio, track_.pre_emphasis, track_.isrc, track_.title.text,
                    track_.title.bytes, track_.performer.text, track_.performer.bytes);
        for (uint32_t i = 0; i < track_.index_count; i++)
            sink_.index(sink_.context, track_.index_numbers[i], track_.index_frames[i]);
        return true;
    }

    uint32_t rate_;
    uint64_t total_;
    const FlacCueTextSink &sink_;
    Token catalog_{nullptr, 0}, title_{nullptr, 0}, performer_{nullptr, 0};
    bool file_ = false;
    bool in_track_ = false;
    uint32_t last_number_ = 0;
    bool any_index_ = false;
    uint64_t last_frame_ = 0;
    PendingTrack track_{};
};

} // namespace

bool FlacParseCueText(const char *text, size_t n, uint32_t rate, uint64_t total_frames, const FlacCueTextSink &sink)
{
    if (rate == 0)
        return false;
    // A UTF-8 byte order mark may begin the text.
    if (n >= 3 && memcmp(text, "\xEF\xBB\xBF", 3) == 0) {
        text += 3;
        n -= 3;
    }
    Parser parser(rate, total_frames, sink);
    size_t at = 0;
    while (at < n) {
        const char *newline = static_cast<const char *>(memchr(text + at, '\n', n - at));
        size_t end = newline ? static_cast<size_t>(newline - text) : n;
        const size_t next = newline ? end + 1 : n;
        if (end > at && text[end - 1] == '\r')
            end--;
        // A remark is anything at all, quotes included.
        size_t first = at;
        while (first < end && (text[first] == ' ' || text[first] == '\t'))
            first++;
        if (end - first >= 3 && strncasecmp(text + first, "REM", 3) == 0 &&
            (end - first == 3 || text[first + 3] == ' ' || text[first + 3] == '\t')) {
            at = next;
            continue;
        }
        Token tokens[kMostTokens];
        unsigned count = 0;
        if (memchr(text + at, '\r', end - at) || !Tokens(text + at, end - at, tokens, kMostTokens, &count) ||
            !parser.Line(tokens, count))
            return false;
        at = next;
    }
    return parser.Finish();
}
