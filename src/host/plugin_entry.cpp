// The plugin entry and its constant format table.
#include "decode/flac_stream.h"

namespace {

// Native before Ogg: a stream's type code is STREAM_TYPE_FLAC + is_ogg.
const PluginFormat flacFormats[2] = {
    {STREAM_TYPE_FLAC, "Free Lossless Audio Codec", "*.flac;*.fla"},
    {STREAM_TYPE_FLAC_OGG, "Free Lossless Audio Codec (Ogg)", "*.oga;*.ogg"},
};

const PluginInfo flacPluginInfo = {ZEVOFLAC_VERSION_WORD, 2, flacFormats};

} // namespace

extern "C" ZEVO_EXPORT const void *ZEVOplugin(uint32_t query)
{
    if (hostVersionBad)
        return nullptr;
    switch (query) {
    case PLUGIN_QUERY_INFO:
        return &flacPluginInfo;
    case PLUGIN_QUERY_CREATE:
        return reinterpret_cast<const void *>(&CreateFlacStream);
    default:
        return nullptr;
    }
}
