/*
 * The loops that turn libFLAC's per-channel arrays into interleaved output
 * samples; the rules of the output forms are stated once, in kernels.cpp.
 * FlacConvertSamples uses the fastest loop this processor has for a layout;
 * FlacConvertSamplesWith names the set of loops, so that tests can hold each
 * set against the reference loop, the plain loop every fast one must agree
 * with byte for byte.
 */
#ifndef ZEVOFLAC_CONVERT_KERNELS_H
#define ZEVOFLAC_CONVERT_KERNELS_H

#include <stdint.h>

#include <FLAC/ordinals.h>

enum FlacSampleForm : uint32_t {
    FLAC_FORM_S16 = 0,   /* 16-bit signed, from any depth but 8 */
    FLAC_FORM_U8 = 1,    /* 8-bit unsigned, depth 8 only */
    FLAC_FORM_FLOAT = 2, /* 32-bit float, any depth */
};

/* What one block's conversion needs to know, found once per block. */
struct FlacBlockLayout {
    uint32_t form;     /* FLAC_FORM_* */
    uint32_t depth;    /* STREAMINFO's bits per sample, 4 to 32 */
    uint32_t channels; /* output channels, STREAMINFO's count, 1 to 8 */
    uint32_t present;  /* channels the block has arrays for, 1 to `channels`; the
                          others are given silence */
};

/* Sets of loops, each faster than the one before on a processor that has it. */
enum FlacKernelSet : uint32_t {
    FLAC_KERNELS_REFERENCE = 0, /* plain C++, everywhere */
    FLAC_KERNELS_SSE2 = 1,      /* x86-64 */
    FLAC_KERNELS_AVX2 = 2,      /* x86-64 processors (and systems) with AVX2 */
};

/* The fastest set this processor and system can run; found on the first
 * call, the same ever after. */
FlacKernelSet FlacBestKernels(void);

/* Writes `frames` sample frames of `src` (`present` arrays of at least
 * `frames` samples each, any alignment) to `out` (frames x channels output
 * samples, any alignment), interleaved sample by sample in channel order. */
void FlacConvertSamples(uint8_t *out, const FLAC__int32 *const src[], const FlacBlockLayout &layout,
                        uint32_t frames);

/* The same with the loops of `set`, which must not be better than
 * FlacBestKernels(); a layout the set has no loop for, and the frames after
 * the last whole group its loop takes at a time, go through the reference
 * loop. */
void FlacConvertSamplesWith(FlacKernelSet set, uint8_t *out, const FLAC__int32 *const src[],
                            const FlacBlockLayout &layout, uint32_t frames);

/* The name of the loop `set` has for a layout, "reference" when it has none. */
const char *FlacKernelName(FlacKernelSet set, const FlacBlockLayout &layout);

/* ---- Inside the set files (kernels_*.cpp) -------------------------------- */

/* A fast loop converts whole groups of frames (four, eight or sixteen) and
 * returns how many frames it converted. */
typedef uint32_t (*FlacKernel)(uint8_t *out, const FLAC__int32 *const src[], const FlacBlockLayout &layout,
                               uint32_t frames);

struct FlacKernelChoice {
    FlacKernel kernel; /* null when the set has no loop for the layout */
    const char *name;
};

FlacKernelChoice FlacSse2Kernel(const FlacBlockLayout &layout);
FlacKernelChoice FlacAvx2Kernel(const FlacBlockLayout &layout);

#endif /* ZEVOFLAC_CONVERT_KERNELS_H */
