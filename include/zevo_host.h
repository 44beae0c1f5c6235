/*
 * The host audio library's interface as a decoding plugin sees it (libzevo 2.4).
 *
 * A plugin reaches the host only through two imports: ZEVO_GetVersion() and the
 * function table `_`. The host reaches the plugin through the stream procedure
 * and the operations table it is handed at stream creation.
 *
 * Units: offsets, positions, sizes and stream counts are 64-bit byte counts; a
 * single read moves at most 2^32 - 1 bytes.
 */
#ifndef ZEVO_HOST_H
#define ZEVO_HOST_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define ZEVO_EXPORT __attribute__((visibility("default")))
#else
#define ZEVO_EXPORT
#endif

/* Opaque reference to an opened source; 0 (null) for none. */
typedef struct ZevoFileRec *HostFile;

/* Host stream handle; 0 for none. */
typedef uint32_t StreamHandle;

/* ---- Version ------------------------------------------------------------ */

/* High 16 bits: major and minor version (0x0204 for 2.4); low 16 bits: build. */
#define ZEVO_VERSION_WORD 0x02040000u

/* ---- Error codes, recorded per thread by HostSetError ------------------- */

#define ERR_NONE                 0
#define ERR_MEMORY               1  /* out of memory */
#define ERR_FILE_OPEN            2  /* the source could not be opened */
#define ERR_HANDLE               5  /* not a valid stream handle */
#define ERR_BAD_POSITION         7  /* position at or past the length, or a move failed */
#define ERR_ILLEGAL_PARAMETER    20 /* an argument is not valid */
#define ERR_NOT_AVAILABLE        37 /* a mode, kind or operation not offered */
#define ERR_MODE_UNAVAILABLE     37
#define ERR_FILE_FORMAT          41 /* no loaded plugin recognises the source */
#define ERR_UNRECOGNISED_FORMAT  41
#define ERR_HOST_VERSION         43 /* the plugin needs another host version */
#define ERR_UNKNOWN              (-1)

/* ---- Flag words --------------------------------------------------------- */

/* Stream flag word. */
#define FLAG_8BIT_SAMPLES   0x1u   /* 8-bit unsigned output samples */
#define FLAG_FLOAT_SAMPLES  0x100u /* 32-bit float output samples */
/* The caller's bits that a plugin passes on to the host stream. */
#define CREATE_FLAGS_MASK   0x3F24019Cu

/* Source flag word (FileFlags). */
#define FILE_FLAG_RATE      0x1u      /* the source wants FileAnnounceRate */
#define FILE_FLAG_STREAM    0x100000u /* the source is a live stream */

/* Or-ed into a stream procedure's result once the stream has ended. */
#define STREAMPROC_END      0x80000000u

/* ---- FilePosition modes ------------------------------------------------- */

#define FILEPOS_CURRENT      0u /* read position */
#define FILEPOS_READABLE_END 1u /* end of the data available now */
#define FILEPOS_SIZE         2u /* size of the source; 0 when unknown */
#define FILEPOS_PENDING      4u /* non-zero while the source is still arriving */

/* ---- Stream lengths, positions and tags --------------------------------- */

#define POS_BYTES    0u /* a count of output bytes */
#define TAGS_VORBIS  2u /* Vorbis comments: NUL-terminated entries ended by an empty one */
#define TAGS_VENDOR  9u /* the Vorbis comment vendor string */

/* ---- Plugin entry ------------------------------------------------------- */

#define PLUGIN_QUERY_INFO   0u /* answer: const PluginInfo * */
#define PLUGIN_QUERY_CREATE 1u /* answer: PluginCreateProc * */

typedef struct PluginFormat {
    uint32_t type_code;     /* the type code streams of this format report */
    const char *name;       /* the format's name */
    const char *extensions; /* file-name patterns, separated by ";" */
} PluginFormat;

typedef struct PluginInfo {
    uint32_t version;             /* the plugin's version word */
    uint32_t format_count;        /* entries in formats */
    const PluginFormat *formats;
} PluginInfo;

/* The entry every plugin exports under the name ZEVOplugin. */
typedef const void *(PluginEntryProc)(uint32_t query);

/* Creation routine obtained with PLUGIN_QUERY_CREATE: makes a stream over a
 * source the host has opened. On failure it returns 0 and leaves the source
 * open; the host closes it or hands it to another plugin. */
typedef StreamHandle (PluginCreateProc)(HostFile file, uint32_t flags);

/* ---- Streams ------------------------------------------------------------ */

/* Stream procedure: writes up to `length` output bytes into `buffer` and
 * returns how many it wrote, with STREAMPROC_END or-ed in once the stream has
 * ended. A count below `length` without the end flag means nothing more is
 * available for now. */
typedef uint32_t (StreamProc)(StreamHandle handle, void *buffer, uint32_t length, void *user);

/* Information about a stream. The host fills rate, channels and flags; the
 * plugin fills type and depth. */
typedef struct HostStreamInfo {
    uint32_t rate;     /* sample rate in Hz */
    uint32_t channels; /* channel count */
    uint32_t flags;    /* the stream's flag word */
    uint32_t type;     /* type code, filled by the plugin */
    uint32_t depth;    /* bits per sample of the encoded audio, filled by the plugin */
    uint32_t plugin;   /* non-zero when a plugin made the stream */
} HostStreamInfo;

/* Operations a plugin offers on its streams; each takes the stream's user
 * pointer first. A null slot is an operation the plugin does not offer. */
typedef struct ChannelFunctions {
    uint32_t flags;                                                     /* leading word, 0 */
    void (*Free)(void *inst);                                           /* 1: release */
    uint64_t (*GetLength)(void *inst, uint32_t mode);                   /* 2: length, all ones on failure */
    const char *(*GetTags)(void *inst, uint32_t kind);                  /* 3: tags, null when none */
    void *slot4;                                                        /* 4: file position (unused) */
    void (*GetInfo)(void *inst, HostStreamInfo *info);                  /* 5: complete type and depth */
    int (*CanSetPosition)(void *inst, uint64_t position, uint32_t mode);/* 6: 1 when position is acceptable */
    uint64_t (*SetPosition)(void *inst, uint64_t position, uint32_t mode); /* 7: move; all ones on failure */
    void *slot8;                                                        /* 8: attributes (unused) */
    void *slot9;                                                        /* 9: attribute set (unused) */
    void *slot10;                                                       /* 10: attribute get (unused) */
    void *slot11;                                                       /* 11: sync (unused) */
    void *slot12;                                                       /* 12: pre-buffer (unused) */
    void *slot13;                                                       /* 13: reserved */
} ChannelFunctions;

/* ---- Source arguments --------------------------------------------------- */

/*
 * FileOpen(mem, file, offset, length, flags, 1)
 *   mem    0: `file` is a NUL-terminated path of a local file;
 *          non-zero: `file` is the address of a block of memory the caller keeps
 *          alive until the source is closed.
 *   offset where the source starts in the file or block.
 *   length bytes of the source; 0 means up to the end of the file (a memory
 *          source needs a length).
 *
 * FileOpenURL(url, offset, flags, 1)
 *   url    "file://" followed by an absolute path, or an "http://" or
 *          "https://" URL; every URL source sets FILE_FLAG_RATE.
 *   offset where the source starts.
 *
 * FileOpenUser(system, flags, procs, user, 1)
 *   system one of the FILE_SYSTEM_ values below, recorded with the source.
 *   procs  the callbacks below; the table must outlive the source.
 *   user   handed to every callback.
 */

#define FILE_SYSTEM_NOBUFFER 0u /* plain reads straight from the callbacks */
#define FILE_SYSTEM_BUFFER   1u /* a source that arrives over time */

typedef struct ZevoFileProcs {
    /* Required: called once, when the source is closed. */
    void (*close)(void *user);
    /* Required: size of the source in bytes; 0 when unknown. */
    uint64_t (*length)(void *user);
    /* Required: up to `length` bytes into `buffer`; returns the bytes placed,
     * 0 when it delivers none. */
    uint32_t (*read)(void *buffer, uint32_t length, void *user);
    /* Optional: moves the read position to `offset`; non-zero on success. Null
     * makes the source unseekable (and FILE_FLAG_STREAM by default). */
    int (*seek)(uint64_t offset, void *user);

    /* Optional answers; a null slot gives the host's own answer. */
    /* Read position. Default: the host's count of bytes read and seeked. */
    uint64_t (*current)(void *user);
    /* End of the data available now. Default: the size, or the read position
     * when the size is unknown. */
    uint64_t (*readable_end)(void *user);
    /* Non-zero while the source is still arriving. Default: 0. */
    uint64_t (*pending)(void *user);
    /* Non-zero when the source is exhausted. Default: the last read delivered
     * nothing, or the read position has reached a known size. */
    int (*at_end)(void *user);
    /* The source's flag word. Default: FILE_FLAG_STREAM without seek, else 0. */
    uint32_t (*flags)(void *user);
} ZevoFileProcs;

/* ---- The host's function table ------------------------------------------ */

typedef struct HostFunctions {
    void (*HostSetError)(int32_t code);                                        /* 0 */
    int32_t (*HostGetError)(void);                                             /* 1 */
    StreamHandle (*HostCreateStream)(uint32_t rate, uint32_t channels, uint32_t flags,
                                     StreamProc *proc, void *user,
                                     const ChannelFunctions *functions);       /* 2 */
    int (*HostFreeStream)(StreamHandle handle);                                /* 3 */
    void *slot4;                                                               /* 4: unused */
    void *slot5;                                                               /* 5: unused */
    void *slot6;                                                               /* 6: unused */
    void *slot7;                                                               /* 7: unused */
    uint64_t (*HostStreamCount)(StreamHandle handle, uint32_t zero);           /* 8 */
    uint64_t (*HostCountToPosition)(StreamHandle handle, uint64_t count, uint32_t zero); /* 9 */
    HostFile (*FileOpen)(uint32_t mem, const void *file, uint64_t offset, uint64_t length,
                         uint32_t flags, uint32_t one);                        /* 10 */
    HostFile (*FileOpenURL)(const char *url, uint64_t offset, uint32_t flags, uint32_t one); /* 11 */
    HostFile (*FileOpenUser)(uint32_t system, uint32_t flags, const ZevoFileProcs *procs,
                             void *user, uint32_t one);                        /* 12 */
    void (*FileClose)(HostFile file);                                          /* 13 */
    void *slot14;                                                              /* 14: unused */
    int (*FileBindStream)(HostFile file, StreamHandle handle);                 /* 15 */
    uint32_t (*FileFlags)(HostFile file);                                      /* 16 */
    void *slot17;                                                              /* 17: unused */
    uint32_t (*FileRead)(HostFile file, void *buffer, uint32_t length);        /* 18 */
    int (*FileSeek)(HostFile file, uint64_t offset);                           /* 19 */
    uint64_t (*FilePosition)(HostFile file, uint32_t mode);                    /* 20 */
    int (*FileAtEnd)(HostFile file);                                           /* 21 */
    void *slot22;                                                              /* 22: unused */
    void (*FileAnnounceRate)(HostFile file, uint32_t bytes_per_second, uint32_t zero); /* 23 */
} HostFunctions;

/* Exported by the host library. */
ZEVO_EXPORT uint32_t ZEVO_GetVersion(void);
ZEVO_EXPORT extern const HostFunctions _;

#ifdef __cplusplus
}
#endif

#endif /* ZEVO_HOST_H */
