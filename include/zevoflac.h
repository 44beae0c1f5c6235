/*
 * libzevoflac: FLAC and Ogg FLAC decoding for the libzevo host library.
 *
 * The creators take the arguments of the host's matching open operation, less
 * its final constant 1 (see zevo_host.h for their meaning), have the host open
 * the source and make a stream over it. Each returns the stream's handle, or 0
 * with the cause in the host's error code:
 *   ERR_HOST_VERSION         the host is not version 2.4 (the source is not opened)
 *   ERR_UNRECOGNISED_FORMAT  neither native FLAC ("fLaC") nor Ogg FLAC ("OggS"),
 *                            or the metadata cannot be read
 *   ERR_MEMORY               the stream's storage could not be had
 *   anything the host's open or stream creation reported
 * On failure the creator closes the source it had opened.
 *
 * Flag word: the bits of CREATE_FLAGS_MASK pass on to the stream;
 * FLAG_FLOAT_SAMPLES asks for 32-bit float output. Without it 8-bit sources
 * play as 8-bit unsigned samples and every other depth as 16-bit signed.
 */
#ifndef ZEVOFLAC_H
#define ZEVOFLAC_H

#include "zevo_host.h"

#ifdef __cplusplus
extern "C" {
#endif

#define STREAM_TYPE_FLAC     0x10900u /* native FLAC */
#define STREAM_TYPE_FLAC_OGG 0x10901u /* FLAC in Ogg */

/* The plugin's version word, as its format table reports it. */
#define ZEVOFLAC_VERSION_WORD 0x02040002u

ZEVO_EXPORT StreamHandle ZEVO_FLAC_StreamCreateFile(uint32_t mem, const void *file, uint64_t offset,
                                                    uint64_t length, uint32_t flags);
ZEVO_EXPORT StreamHandle ZEVO_FLAC_StreamCreateURL(const char *url, uint64_t offset, uint32_t flags);
ZEVO_EXPORT StreamHandle ZEVO_FLAC_StreamCreateFileUser(uint32_t system, uint32_t flags,
                                                        const ZevoFileProcs *procs, void *user);

/* Plugin entry: PLUGIN_QUERY_INFO gives the const PluginInfo of the two
 * formats, PLUGIN_QUERY_CREATE the PluginCreateProc; any other query, and every
 * query while the host version is wrong, gives null. */
ZEVO_EXPORT const void *ZEVOplugin(uint32_t query);

#ifdef __cplusplus
}
#endif

#endif /* ZEVOFLAC_H */
