// Setting the decoder up: at creation, and anew for every link of a chained
// Ogg source.
#include "decode/flac_stream.h"

FLAC__StreamDecoderInitStatus FlacStartDecoder(FlacStream *stream, bool *metadata_read)
{
    FLAC__StreamDecoder *decoder = stream->decoder;
    *metadata_read = false;
    // Finishing forgets every setting; each link is read as a stream of its own.
    if (FLAC__stream_decoder_get_state(decoder) != FLAC__STREAM_DECODER_UNINITIALIZED)
        FLAC__stream_decoder_finish(decoder);
    FLAC__stream_decoder_set_metadata_respond(decoder, FLAC__METADATA_TYPE_VORBIS_COMMENT);
    FLAC__stream_decoder_set_metadata_respond(decoder, FLAC__METADATA_TYPE_CUESHEET);
    // libFLAC reads every block it responds to into memory, a picture of
    // megabytes too. Native FLAC's PICTURE blocks are skipped by it and
    // followed by the read callback instead (FlacScanBlocks); Ogg's cannot
    // be told apart in the pages it is handed, and the Ogg layer holds each
    // whole packet anyway, so libFLAC gives them.
    if (stream->is_ogg)
        FLAC__stream_decoder_set_metadata_respond(decoder, FLAC__METADATA_TYPE_PICTURE);
    const FlacOggChain &chain = stream->chain;
    if (stream->is_ogg && chain.links)
        FLAC__stream_decoder_set_ogg_serial_number(decoder, static_cast<long>(chain.links[chain.link].serial));
    const FLAC__StreamDecoderInitStatus init =
        stream->is_ogg ? FLAC__stream_decoder_init_ogg_stream(decoder, FlacReadCallback, FlacSeekCallback,
                                                              FlacTellCallback, FlacLengthCallback, FlacEofCallback,
                                                              FlacWriteCallback, FlacMetadataCallback,
                                                              FlacErrorCallback, stream)
                       : FLAC__stream_decoder_init_stream(decoder, FlacReadCallback, FlacSeekCallback,
                                                          FlacTellCallback, FlacLengthCallback, FlacEofCallback,
                                                          FlacWriteCallback, FlacMetadataCallback, FlacErrorCallback,
                                                          stream);
    if (init != FLAC__STREAM_DECODER_INIT_STATUS_OK)
        return init;
    // A link's tags are its own: one without a comment block has none. Those
    // of the link left behind stay for whoever was given them.
    FlacLeaveLinkAnswers(stream);
    FlacLeavePictures(stream);
    FlacLeaveCueSheet(stream);
    FlacResetStall(stream);
    stream->trim_before = 0;
    stream->pictures.scan.active = stream->is_ogg ? 0u : 1u;
    *metadata_read = FLAC__stream_decoder_process_until_end_of_metadata(decoder) != 0;
    stream->pictures.scan.active = 0;
    // A link played before, whose tags were handed out then, answers with the
    // same ones again.
    if (char *given = FlacGivenAnswer(stream, TAGS_VORBIS, stream->start)) {
        FlacAnswerFree(stream->tags);
        stream->tags = given;
    }
    if (char *given = FlacGivenAnswer(stream, TAGS_VENDOR, stream->start)) {
        FlacAnswerFree(stream->vendor);
        stream->vendor = given;
    }
    stream->arrival.ready_bytes = FlacReadyBytes(stream);
    return init;
}
