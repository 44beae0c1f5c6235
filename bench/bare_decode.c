/* zevoflac_bare_decode FILE: decodes a native (or, named *.oga or *.ogg, an
 * Ogg) FLAC file with libFLAC alone and checks its MD5 signature, writing
 * nothing. A program that links libFLAC and nothing else: the tool table's
 * floor for what a process spends before and around decoding. Exits 0 when
 * the file decodes and its signature matches. */
#include <FLAC/stream_decoder.h>

#include <string.h>

static FLAC__StreamDecoderWriteStatus write_block(const FLAC__StreamDecoder *decoder, const FLAC__Frame *frame,
                                                  const FLAC__int32 *const buffer[], void *client)
{
    (void)decoder;
    (void)frame;
    (void)buffer;
    (void)client;
    return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
}

static void note_error(const FLAC__StreamDecoder *decoder, FLAC__StreamDecoderErrorStatus status, void *client)
{
    (void)decoder;
    (void)status;
    *(int *)client = 1;
}

static int ends_with(const char *text, const char *end)
{
    const size_t n = strlen(text), m = strlen(end);
    return n >= m && strcmp(text + n - m, end) == 0;
}

int main(int argc, char **argv)
{
    if (argc != 2)
        return 2;
    FLAC__StreamDecoder *decoder = FLAC__stream_decoder_new();
    if (decoder == NULL)
        return 1;
    int failed = 0;
    FLAC__stream_decoder_set_md5_checking(decoder, true);
    const int ogg = ends_with(argv[1], ".oga") || ends_with(argv[1], ".ogg");
    const FLAC__StreamDecoderInitStatus init =
        ogg ? FLAC__stream_decoder_init_ogg_file(decoder, argv[1], write_block, NULL, note_error, &failed)
            : FLAC__stream_decoder_init_file(decoder, argv[1], write_block, NULL, note_error, &failed);
    if (init != FLAC__STREAM_DECODER_INIT_STATUS_OK)
        return 1;
    if (!FLAC__stream_decoder_process_until_end_of_stream(decoder))
        failed = 1;
    if (!FLAC__stream_decoder_finish(decoder)) /* false: the MD5 signature does not match */
        failed = 1;
    FLAC__stream_decoder_delete(decoder);
    return failed;
}
