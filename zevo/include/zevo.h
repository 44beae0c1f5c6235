/*
 * libzevo stand-in: the application-facing API of the small host library this
 * project runs and tests its plugin with. A plugin sees only zevo_host.h.
 *
 * Every call records its outcome in the calling thread's error code
 * (zevo_error), as the host's own operations do. Functions returning a count or
 * position give all ones (ZEVO_FAIL64) on failure, handles and pointers 0.
 */
#ifndef ZEVO_H
#define ZEVO_H

#include "zevo_host.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ZEVO_FAIL64 UINT64_MAX

/* ---- Version ------------------------------------------------------------ */

/* Makes ZEVO_GetVersion() answer `word` from now on. Takes effect for plugins
 * loaded afterwards (a plugin asks once, when it is loaded). The environment
 * variable ZEVO_VERSION (a number in C notation, e.g. 0x02030000) sets the
 * word the library starts with; without it the word is ZEVO_VERSION_WORD. */
ZEVO_EXPORT void zevo_set_version(uint32_t word);

/* How many times ZEVO_GetVersion() has been called in this process (a testing
 * aid: a plugin asks once, when it is loaded). */
ZEVO_EXPORT uint64_t zevo_version_calls(void);

/* Non-zero when the host runs in strict mode: the environment variable
 * ZEVO_STRICT_HOST was set (to anything but "" or "0") when the library was
 * loaded. A real host keeps functions of its own in the slots of `_` that the
 * plugin interface does not list; in strict mode each of them holds a trap
 * that writes the slot's number to standard error and aborts, so that a
 * plugin calling one is caught. The project's tests run in strict mode. */
ZEVO_EXPORT int zevo_host_strict(void);

/* The calling thread's last error code. zevo_error, zevo_error_text and the
 * counters below leave it as it is. */
ZEVO_EXPORT int32_t zevo_error(void);
/* A short English text for an error code ("unrecognised file format" for
 * ERR_FILE_FORMAT, ...); never null. */
ZEVO_EXPORT const char *zevo_error_text(int32_t code);

/* Why the calling thread's last failed source open failed, in a short English
 * text ("HTTP 404 Not Found", "Couldn't connect to server: ...", a path and
 * the system's reason); empty after an open that succeeded. Never null; valid
 * until the thread's next open. Opens made inside zevo_stream_create_* and
 * the plugins' creators count. */
ZEVO_EXPORT const char *zevo_open_failure_text(void);

/* ---- Network sources ------------------------------------------------------ */

/*
 * FileOpenURL (and so zevo_stream_create_url) opens "http://" and "https://"
 * URLs through libcurl, which the host loads (by its soname, libcurl.so.4, or
 * the file that the environment variable ZEVO_NET_LIBRARY names) and starts
 * when the first such URL is opened, not before: a process that opens none
 * maps none of it. Without it every such open fails with ERR_FILE_OPEN and a
 * cause that names the library. Each such source has a transfer thread of
 * its own; the open returns once the response has begun (its first bytes
 * have arrived, or it ended), and fails with ERR_FILE_OPEN on a refused
 * connection, a failed name lookup, a timeout, too many redirects (more than
 * 5) or an HTTP status other than 2xx, the cause in
 * zevo_open_failure_text(). Reads never wait: they give what has arrived.
 * FILEPOS_READABLE_END is the end of what has arrived, FILEPOS_SIZE the
 * length the server gave (0 when none), FILEPOS_PENDING non-zero until the
 * transfer completes, fails or is cut off. Every network
 * source sets FILE_FLAG_RATE; one whose server gave no length also sets
 * FILE_FLAG_STREAM.
 *
 * Storage: each source keeps at most its storage bound of received bytes in
 * memory (plus one network read), of which up to a quarter is kept behind the
 * read position for short moves back and the rest is read ahead; the transfer
 * waits while the read-ahead is full, so a live stream plays in flat memory.
 * The read-ahead must hold what a plugin wants readable before it decodes (for
 * Ogg FLAC at CD quality some 90 KB: a frame, libFLAC's read-ahead and the
 * largest Ogg page), hence the minimum bound.
 * A move within the kept bytes is immediate; beyond them, or before them, the
 * host asks the server for a byte range, and the move fails when the server
 * does not offer ranges (Accept-Ranges) or answers with another range.
 *
 * Breaks: an answer that breaks off part-way after the open (the connection
 * reset or closed short of the length, a malformed chunk, nothing arriving
 * for the idle timeout) is mended by the host itself. Where the server offers
 * byte ranges it asks for the rest from the next byte and takes the answer
 * only when it is that range of the same resource (the same ETag and
 * Last-Modified, where the first answer gave them, and the same length in
 * Content-Range): the bytes read are the same as if nothing had happened. A
 * live stream (no length, no ranges) is asked for again from its start, and
 * its new bytes follow the old ones (for Ogg, a new link begins). Each break
 * gets up to the resume tries below, the first after 0.1 s, each further one
 * after twice the pause before. A break that cannot be mended (a resource of
 * known length without ranges, a changed resource, the tries used up) ends the
 * source where it broke off: it is no longer pending and reads reach its end,
 * and zevo_file_status / zevo_stream_source_status tell that it failed and
 * why. An answer that ends as HTTP says it ends (its length reached, the last
 * chunk, or for an answer without either the server closing the connection)
 * is complete.
 *
 * Timeouts: a request has the connect and idle timeouts together until the
 * first byte of its answer arrives ("no response within N ms"), then the idle
 * timeout between bytes ("no data for N ms").
 *
 * The settings below are read when a source is opened. Their start-up values
 * come from the environment when set there (whole numbers, decimal):
 * ZEVO_NET_CONNECT_TIMEOUT_MS, ZEVO_NET_IDLE_TIMEOUT_MS, ZEVO_NET_STORAGE_BYTES,
 * ZEVO_NET_RESUME_TRIES (0 allowed), and ZEVO_NET_CA_FILE (a path).
 */
#define ZEVO_NET_CONNECT_TIMEOUT_MS_DEFAULT 10000u   /* connecting, TLS included */
#define ZEVO_NET_IDLE_TIMEOUT_MS_DEFAULT    30000u   /* no byte arriving while one is wanted */
#define ZEVO_NET_STORAGE_BYTES_DEFAULT      2097152u /* 2 MiB kept per source */
#define ZEVO_NET_STORAGE_BYTES_MIN          262144u /* 192 KiB of read-ahead */
#define ZEVO_NET_RESUME_TRIES_DEFAULT       3u       /* new requests to mend one break */

/* Sets the connect and idle timeouts of sources opened from now on, in
 * milliseconds; 0 leaves a timeout as it is. After the idle timeout a source
 * ends: it is no longer pending and reads reach its end. */
ZEVO_EXPORT void zevo_set_net_timeouts(uint32_t connect_ms, uint32_t idle_ms);
/* The timeouts in force; either pointer may be null. */
ZEVO_EXPORT void zevo_net_timeouts(uint32_t *connect_ms, uint32_t *idle_ms);
/* Sets the storage bound of sources opened from now on, in bytes; values below
 * ZEVO_NET_STORAGE_BYTES_MIN are raised to it. Returns the bound set. */
ZEVO_EXPORT uint32_t zevo_set_net_storage(uint32_t bytes);
/* Sets how many new requests the host makes to mend one break of a source
 * opened from now on (a try that brings bytes ends that break); 0 makes
 * every break a failure. */
ZEVO_EXPORT void zevo_set_net_resume_tries(uint32_t tries);
ZEVO_EXPORT uint32_t zevo_net_resume_tries(void);
/* https: the file of certificates (PEM) to trust instead of the system's;
 * null or "" for the system's. */
ZEVO_EXPORT void zevo_set_net_ca_file(const char *path);
/* Bytes of memory that network sources hold for received data now, all
 * sources together (a measuring aid). */
ZEVO_EXPORT uint64_t zevo_net_storage_bytes(void);

/* ---- Plugins ------------------------------------------------------------ */

typedef struct ZevoPlugin ZevoPlugin;

/* Loads a plugin library by path and asks its entry ZEVOplugin for the format
 * table and the creation routine. Null with ERR_FILE_OPEN when the library
 * cannot be loaded or has no entry. When the entry answers null (a plugin
 * refusing this host's version), the plugin stays loaded and is returned with
 * a null info and creation routine, and the error is ERR_HOST_VERSION; such a
 * plugin is never offered a source. Loading a library that is loaded already
 * returns the same plugin. Loaded plugins are tried, in load order, by the
 * zevo_stream_create_* functions. */
ZEVO_EXPORT ZevoPlugin *zevo_plugin_load(const char *path);
/* Why the calling thread's last zevo_plugin_load failed, or left the plugin
 * unusable: the dynamic loader's reason (a missing file or library, a
 * missing symbol), a library without the entry, or a plugin that refuses this
 * host; empty after a load that succeeded. Never null; valid until the
 * thread's next load. */
ZEVO_EXPORT const char *zevo_plugin_failure_text(void);
/* Unloads `plugin` when all its streams are freed; returns non-zero when it
 * was unloaded (0 with ERR_NOT_AVAILABLE while it has streams, ERR_HANDLE for
 * a plugin not loaded). With a null plugin, unloads every plugin whose streams
 * are all freed and returns non-zero when it unloaded any. */
ZEVO_EXPORT int zevo_plugin_unload(ZevoPlugin *plugin);
/* What the entry gave; info may be null when the entry answered null. */
ZEVO_EXPORT const PluginInfo *zevo_plugin_info(const ZevoPlugin *plugin);
ZEVO_EXPORT PluginCreateProc *zevo_plugin_create_proc(const ZevoPlugin *plugin);
/* Any exported symbol of the plugin (for example its creators), or null. */
ZEVO_EXPORT void *zevo_plugin_symbol(const ZevoPlugin *plugin, const char *name);
/* The format table entry whose type code is `type`, searched over every loaded
 * plugin; null when none. */
ZEVO_EXPORT const PluginFormat *zevo_plugin_format(uint32_t type);

/* ---- Stream creation ------------------------------------------------------ */

/* Testing aid: makes the next HostCreateStream call, from any thread, fail with
 * `code` (for example ERR_MEMORY). ERR_NONE cancels a pending failure. */
ZEVO_EXPORT void zevo_fail_next_stream_create(int32_t code);

/* ---- Streams through the loaded plugins' creation routines --------------- */

/* The host opens the source (arguments as FileOpen, FileOpenURL and
 * FileOpenUser in zevo_host.h) and offers it to each loaded plugin's creation
 * routine in turn, rewinding between tries; the first to accept gets the
 * source bound to its stream. 0 with ERR_FILE_FORMAT when none accepts (the
 * source is then closed). */
ZEVO_EXPORT StreamHandle zevo_stream_create_file(uint32_t mem, const void *file, uint64_t offset,
                                                 uint64_t length, uint32_t flags);
ZEVO_EXPORT StreamHandle zevo_stream_create_url(const char *url, uint64_t offset, uint32_t flags);
ZEVO_EXPORT StreamHandle zevo_stream_create_user(uint32_t system, uint32_t flags,
                                                 const ZevoFileProcs *procs, void *user);
/* The same for a source the application opened itself through the function
 * table (FileOpen, FileOpenURL, FileOpenUser) and may have read from, for
 * example to look at its first bytes; it is rewound before the first offer.
 * The call takes the source over: it is bound to the new stream, or closed
 * when it cannot be rewound or no plugin accepts it (ERR_FILE_FORMAT). 0 with
 * ERR_HANDLE, the source left as it is, for a source that is not open or is
 * bound to a stream already. */
ZEVO_EXPORT StreamHandle zevo_stream_create_source(HostFile file, uint32_t flags);

/* ---- Operations on a stream ---------------------------------------------- */

/* Reads up to `length` output bytes by calling the stream procedure until it
 * has delivered `length`, reports the end (STREAMPROC_END), or delivers less
 * than asked without the end flag (nothing more for now). Returns the bytes
 * delivered, or ZEVO_FAIL64 for a bad handle. */
ZEVO_EXPORT uint64_t zevo_stream_read(StreamHandle handle, void *buffer, uint64_t length);
/* Non-zero once the stream procedure has reported the end and no move has
 * followed. */
ZEVO_EXPORT int zevo_stream_ended(StreamHandle handle);
/* The stream's output position in bytes: what it delivered since its start or
 * since the last successful move, plus the target of that move. */
ZEVO_EXPORT uint64_t zevo_stream_position(StreamHandle handle);
/* Length in output bytes (mode POS_BYTES), from the plugin's length slot. */
ZEVO_EXPORT uint64_t zevo_stream_length(StreamHandle handle, uint32_t mode);
/* Tags of a kind (TAGS_VORBIS, TAGS_VENDOR), from the plugin's tags slot. */
ZEVO_EXPORT const char *zevo_stream_tags(StreamHandle handle, uint32_t kind);
/* Fills `info`: rate, channels and flags by the host, type and depth by the
 * plugin. Non-zero on success. */
ZEVO_EXPORT int zevo_stream_info(StreamHandle handle, HostStreamInfo *info);
/* Moves to a byte position: rounds it down to a whole sample frame, asks the
 * plugin's position test, then its move. Non-zero on success, after which the
 * stream's position is the rounded target. */
ZEVO_EXPORT int zevo_stream_set_position(StreamHandle handle, uint64_t position, uint32_t mode);
/* The links of a chained source (Ogg FLAC files joined end to end, internet
 * radio starting a new stream at every track change), as the FLAC plugin's
 * link record (TAGS_FLAC_LINK in zevoflac.h, asked through the plugin's tags
 * slot) gives them: how many times the stream has gone into another link, by
 * playing on or by a move; the link being played (0 for the first) and the
 * output byte position where it begins; where its data begins in the source;
 * how many links are known so far, and whether they are all there are. When
 * `refused` is set, the stream has ended at a link it cannot carry (another
 * sample rate, channel count or depth), which begins at `refused_offset`: a
 * file can be opened again from there as a stream of its own. The tags query
 * gives the tags of the link being played. 0 with ERR_NOT_AVAILABLE for a
 * stream whose plugin gives no link record. */
typedef struct ZevoLinkInfo {
    uint32_t changes;
    uint32_t link;
    uint64_t position;
    uint64_t source_offset;
    uint32_t refused;
    uint32_t links;
    uint32_t all_known;
    uint64_t refused_offset;
} ZevoLinkInfo;
ZEVO_EXPORT int zevo_stream_link(StreamHandle handle, ZevoLinkInfo *info);

/* The damage the stream has met so far, as the FLAC plugin's damage record
 * (TAGS_FLAC_DAMAGE in zevoflac.h, asked through the plugin's tags slot)
 * gives it: libFLAC's reports of damaged data by kind; the sample frames of
 * silence delivered in place of audio that could not be decoded (missing
 * frames, frames whose CRC failed); and what came first (a ZEVOFLAC_DAMAGE_* kind) and at which output
 * sample frame. Counts grow over the stream's life and are not reset by a
 * move; every field 0 for a stream that has met no damage. 0 with
 * ERR_NOT_AVAILABLE for a stream whose plugin gives no damage record. */
typedef struct ZevoDamageInfo {
    uint64_t lost_sync;
    uint64_t bad_header;
    uint64_t crc_mismatch;
    uint64_t unparseable;
    uint64_t bad_metadata;
    uint64_t filled_frames;
    uint32_t first_kind;
    uint64_t first_frame;
} ZevoDamageInfo;
ZEVO_EXPORT int zevo_stream_damage(StreamHandle handle, ZevoDamageInfo *info);

/* The rate the stream's bound source was announced with, 0 when none. */
ZEVO_EXPORT uint32_t zevo_stream_announced_rate(StreamHandle handle);
/* What FilePosition answers for the stream's bound source in `mode`:
 * FILEPOS_CURRENT, FILEPOS_READABLE_END (for a network source, how far the
 * bytes received reach: the progress of a download), FILEPOS_SIZE or
 * FILEPOS_PENDING (non-zero while the source is still arriving). Asked
 * between the stream's other operations, never inside one. ZEVO_FAIL64 with
 * ERR_HANDLE for a bad handle, ERR_NOT_AVAILABLE when no source is bound, and
 * ERR_ILLEGAL_PARAMETER for another mode. */
ZEVO_EXPORT uint64_t zevo_stream_file_position(StreamHandle handle, uint32_t mode);
/* Calls the plugin's release slot, then closes the bound source. */
ZEVO_EXPORT int zevo_stream_free(StreamHandle handle);

/* How a source is faring: whether it failed, and the breaks the host mended
 * on the way. A source fails when the rest of it cannot be had (for a network
 * source, a break that could not be mended); a plugin sees such a source end
 * where it broke off, so its stream ends there with its exact length, and this
 * is where the application learns that the end came early and why. Local and
 * memory sources and the application's own never fail this way. */
typedef struct ZevoSourceStatus {
    uint32_t failed;        /* non-zero once the source has ended before its end */
    uint32_t resumes;       /* requests for the rest from the next byte, after breaks */
    uint32_t reconnects;    /* requests of a live stream from its start again */
    const char *failure;    /* why it failed, in the host's words and then libcurl's
                             * ("the transfer broke off at byte 344144 of 1345720:
                             * Recv failure: Connection reset by peer ..."); "" when
                             * it has not */
    const char *last_cause; /* why the last resume or reconnect was made; "" before any */
} ZevoSourceStatus;
/* Fills `status` for the stream's bound source; non-zero on success, 0 with
 * ERR_HANDLE for a bad handle and ERR_NOT_AVAILABLE when no source is bound.
 * Asked between the stream's other operations, like zevo_stream_file_position.
 * The texts stay valid until the calling thread's next call of this function
 * or zevo_file_status. */
ZEVO_EXPORT int zevo_stream_source_status(StreamHandle handle, ZevoSourceStatus *status);
/* The same for a source opened through the function table, bound or not;
 * 0 with ERR_HANDLE for one that is not open. */
ZEVO_EXPORT int zevo_file_status(HostFile file, ZevoSourceStatus *status);

/* The rate a source was announced with (FileAnnounceRate), 0 when none. */
ZEVO_EXPORT uint32_t zevo_file_announced_rate(HostFile file);

/* Testing aid: how many sources are open now (opened and not yet closed,
 * whether bound to a stream or not). */
ZEVO_EXPORT uint64_t zevo_source_count(void);

#ifdef __cplusplus
}
#endif

#endif /* ZEVO_H */
