/*
 * decode_file: opens a FLAC or Ogg FLAC file through libzevoflac's creator,
 * prints what the stream is and its tags, decodes its first second as 32-bit
 * float samples, moves to the middle, reads on to the end and frees the stream.
 *
 *   decode_file FILE
 *
 * Build it against an installed libzevoflac with either
 *   cc decode_file.c -o decode_file $(pkg-config --cflags --libs zevoflac) \
 *       -Wl,-rpath,$(pkg-config --variable=libdir zevoflac)
 * or the CMake project beside it (find_package(zevoflac)).
 */
#include <zevo.h>
#include <zevoflac.h>

#include <inttypes.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Reads until `length` bytes are in `buffer`, the stream ends, or it has
 * nothing more for now. zevo_stream_read may deliver less than asked: for a
 * file that happens only at the end, which zevo_stream_ended then confirms;
 * for a source still arriving it means "try again later". Returns the bytes
 * read, or ZEVO_FAIL64 on failure. */
static uint64_t read_some(StreamHandle stream, void *buffer, uint64_t length) {
    uint64_t done = 0;
    while (done < length) {
        const uint64_t got = zevo_stream_read(stream, (unsigned char *)buffer + done, length - done);
        if (got == ZEVO_FAIL64)
            return ZEVO_FAIL64;
        done += got;
        if (got == 0 || zevo_stream_ended(stream))
            break;
    }
    return done;
}

static int fail(const char *what) {
    const int32_t code = zevo_error();
    fprintf(stderr, "decode_file: %s: %s (error %" PRId32 ")\n", what, zevo_error_text(code), code);
    return 1;
}

int main(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: decode_file FILE\n");
        return 2;
    }

    /* A local file (mem 0) from its start (offset 0) to its end (length 0),
     * decoded to 32-bit float samples. */
    const StreamHandle stream = ZEVO_FLAC_StreamCreateFile(0, argv[1], 0, 0, FLAG_FLOAT_SAMPLES);
    if (stream == 0)
        return fail(argv[1]);

    HostStreamInfo info;
    if (!zevo_stream_info(stream, &info)) {
        zevo_stream_free(stream);
        return fail("information");
    }
    /* Lengths and positions count output bytes: one sample frame is a float
     * for each channel. depth is the encoded audio's, not the output's. */
    const uint64_t frame_bytes = (uint64_t)info.channels * sizeof(float);
    const uint64_t length = zevo_stream_length(stream, POS_BYTES);
    printf("%s: %s, %" PRIu32 " Hz, %" PRIu32 " channels, %" PRIu32 " bits\n", argv[1],
           info.type == STREAM_TYPE_FLAC_OGG ? "Ogg FLAC" : "FLAC", info.rate, info.channels, info.depth);
    if (length == 0)
        printf("length: unknown until played to the end\n");
    else
        printf("length: %" PRIu64 " sample frames\n", length / frame_bytes);

    const char *vendor = zevo_stream_tags(stream, TAGS_VENDOR);
    printf("vendor: %s\n", vendor != NULL ? vendor : "(none)");
    /* NUL-terminated entries, ended by an empty one; null when there are none. */
    for (const char *tag = zevo_stream_tags(stream, TAGS_VORBIS); tag != NULL && *tag != '\0';
         tag += strlen(tag) + 1)
        printf("tag: %s\n", tag);

    /* The first second. */
    const uint64_t second_bytes = info.rate * frame_bytes;
    float *samples = malloc((size_t)second_bytes);
    if (samples == NULL) {
        zevo_stream_free(stream);
        fprintf(stderr, "decode_file: out of memory\n");
        return 1;
    }
    const uint64_t got = read_some(stream, samples, second_bytes);
    if (got == ZEVO_FAIL64) {
        free(samples);
        zevo_stream_free(stream);
        return fail("read");
    }
    float peak = 0.0f;
    for (uint64_t i = 0; i < got / sizeof(float); i++) {
        const float magnitude = samples[i] < 0.0f ? -samples[i] : samples[i];
        if (magnitude > peak)
            peak = magnitude;
    }
    printf("first second: %" PRIu64 " sample frames, peak %.4f\n", got / frame_bytes, (double)peak);

    /* The middle, on a whole sample frame, and on to the end. */
    int status = 0;
    if (length != 0) {
        const uint64_t middle = length / 2 / frame_bytes * frame_bytes;
        if (!zevo_stream_set_position(stream, middle, POS_BYTES)) {
            status = fail("move to the middle");
        } else {
            uint64_t frames = 0;
            for (;;) {
                const uint64_t n = read_some(stream, samples, second_bytes);
                if (n == ZEVO_FAIL64) {
                    status = fail("read");
                    break;
                }
                frames += n / frame_bytes;
                if (zevo_stream_ended(stream) || n == 0)
                    break;
            }
            printf("from frame %" PRIu64 ": %" PRIu64 " sample frames to the end\n", middle / frame_bytes,
                   frames);
        }
    }

    free(samples);
    if (!zevo_stream_free(stream))
        return fail("free");
    return status;
}
