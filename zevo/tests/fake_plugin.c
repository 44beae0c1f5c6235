/*
 * A minimal plugin for the host's own tests. It accepts a source that starts
 * with FAKE_MAGIC and plays the bytes after it as its output; it refuses to
 * work with a host whose version is not 2.4.
 */
#include "zevo_host.h"

#include <stdlib.h>
#include <string.h>

#ifndef FAKE_MAGIC
#error FAKE_MAGIC must name the four bytes the plugin accepts
#endif

/* How many streams the plugin has released, for the tests to read. */
ZEVO_EXPORT int fake_plugin_frees = 0;

/* Set once at load, so a later zevo_set_version does not change what ZEVOplugin answers. */
static uint32_t version_at_load = 0;

/* Runs while the library is being loaded, so the host's ZEVO_GetVersion must already be resolvable
   by then. */
__attribute__((constructor)) static void fake_plugin_loaded(void) {
    version_at_load = ZEVO_GetVersion();
}

typedef struct FakeStream {
    /* Borrowed: fake_free does not close it, the host does after calling Free. */
    HostFile file;
} FakeStream;

static uint32_t fake_proc(StreamHandle handle, void *buffer, uint32_t length, void *user) {
    FakeStream *s = (FakeStream *)user;
    uint32_t got;
    (void)handle;
    got = _.FileRead(s->file, buffer, length);
    /* A short read alone is not the end. If 600 of 1000 bytes arrive, the end bit is added only
       when the source also says it is finished; otherwise the host may ask again later. */
    if (got < length && _.FileAtEnd(s->file))
        return got | STREAMPROC_END;
    return got;
}

static void fake_free(void *inst) {
    ++fake_plugin_frees;
    free(inst);
}

static uint64_t fake_length(void *inst, uint32_t mode) {
    FakeStream *s = (FakeStream *)inst;
    if (mode != POS_BYTES) {
        _.HostSetError(ERR_NOT_AVAILABLE);
        return UINT64_MAX;
    }
    /* Leaves out the four magic bytes: a 104-byte source has a length of 100. */
    return _.FilePosition(s->file, FILEPOS_SIZE) - 4u;
}

static void fake_info(void *inst, HostStreamInfo *info) {
    (void)inst;
    info->type = FAKE_TYPE;
    info->depth = 16;
}

static const ChannelFunctions fake_functions = {
    0, fake_free, fake_length, NULL, NULL, fake_info, NULL, NULL,
    NULL, NULL, NULL, NULL, NULL, NULL,
};

static StreamHandle fake_create(HostFile file, uint32_t flags) {
    char magic[4];
    FakeStream *s;
    StreamHandle handle;
    /* The read also moves the source past the magic, so fake_proc starts at the first byte of
       output. */
    if (_.FileRead(file, magic, 4) != 4 || memcmp(magic, FAKE_MAGIC, 4) != 0) {
        _.HostSetError(ERR_FILE_FORMAT);
        return 0;
    }
    s = (FakeStream *)calloc(1, sizeof *s);
    if (s == NULL) {
        _.HostSetError(ERR_MEMORY);
        return 0;
    }
    s->file = file;
    handle = _.HostCreateStream(44100, 2, flags & CREATE_FLAGS_MASK, fake_proc, s, &fake_functions);
    /* No stream exists to call fake_free, so the state is freed here. */
    if (handle == 0) {
        free(s);
        return 0;
    }
    /* 44100 frames of 2 channels at 2 bytes each make 176400 bytes per second. */
    if (_.FileFlags(file) & FILE_FLAG_RATE)
        _.FileAnnounceRate(file, 176400, 0);
    _.FileBindStream(file, handle);
    return handle;
}

static const PluginFormat fake_formats[] = {{FAKE_TYPE, "Fake " FAKE_MAGIC, "*.fake"}};
static const PluginInfo fake_plugin_info = {0x02040001u, 1, fake_formats};

ZEVO_EXPORT const void *ZEVOplugin(uint32_t query) {
    /* The union turns the function pointer into an object pointer, a conversion ISO C does not
       define as a cast. */
    union {
        PluginCreateProc *proc;
        const void *pointer;
    } create;
    /* Compares the upper 16 bits, so 0x02040001 and 0x020400FF both pass. */
    if ((version_at_load >> 16) != 0x0204u)
        return NULL;
    switch (query) {
    case PLUGIN_QUERY_INFO: return &fake_plugin_info;
    case PLUGIN_QUERY_CREATE: create.proc = fake_create; return create.pointer;
    default: return NULL;
    }
}
