// streamengine_samples_convert.cpp - the fused PCM <-> planar float loops of the stream engine
// (see streamengine_samples_convert.h).
//
// Each loop reads every sample once and writes it once, channel by channel with the channel count
// a template parameter, so that the compiler vectorises over the frames (plain code, SSE2 at the
// x86-64 baseline, no intrinsics). Every value is computed with exact float arithmetic (scaling
// by powers of two); truncation does not depend on the processor's rounding mode, and the 24-bit
// rounding and the 32-bit integer-to-float rounding use the round-to-nearest mode that the sample
// path sets for its duration.
#include "streamengine_samples_convert.h"

#include <string.h>

namespace {

constexpr float kScale16 = 32768.0f;       // 2^15
constexpr float kScale24 = 8388608.0f;     // 2^23
constexpr float kScale32 = 2147483648.0f;  // 2^31
constexpr float kLargestBelow2To31 = 2147483520.0f;
constexpr LONG kMax32 = 0x7FFFFFFF;

// The helpers are written without branches, so that the loops around them vectorise.

// x * 2^15 truncated and saturated; NaN gives 0. Returned as a 32-bit value, so that the loops
// around it stay in 32-bit lanes; the caller narrows.
inline LONG FloatToPcm16(float x) {
    float v = x * kScale16;
    v = v < -32768.0f ? -32768.0f : v;
    v = v > 32767.0f ? 32767.0f : v;
    v = v == v ? v : 0.0f;
    return static_cast<LONG>(v);
}

// x * 2^31 truncated and saturated; NaN gives 0.
inline LONG FloatToPcm32(float x) {
    float v = x * kScale32;
    v = v == v ? v : 0.0f;
    const float below =
        v > kLargestBelow2To31 ? kLargestBelow2To31 : (v < -kScale32 ? -kScale32 : v);
    const LONG r = static_cast<LONG>(below);
    return v >= kScale32 ? kMax32 : r;
}

// x * 2^23 rounded to nearest (halfway to even) and saturated; NaN gives 0. Adding and taking
// away 2^23 with the value's sign rounds a magnitude below 2^23 to an integer in the
// round-to-nearest mode; larger magnitudes stay at or beyond 2^23 and saturate.
inline LONG FloatToPcm24(float x) {
    const float v = x * kScale24;
    const float magic = v < 0.0f ? -kScale24 : kScale24;
    float r = (v + magic) - magic;
    r = r < -8388608.0f ? -8388608.0f : r;
    r = r > 8388607.0f ? 8388607.0f : r;
    r = r == r ? r : 0.0f;
    return static_cast<LONG>(r);
}

// 24 bits: a sample is read as the 32-bit word at its first byte (the top byte belongs to the next
// sample and is shifted out); the block's last sample is read byte by byte.
inline LONG Read24(const UCHAR* p) {
    ULONG w;
    memcpy(&w, p, sizeof(w));
    return static_cast<LONG>(w << 8) >> 8;
}

inline LONG Read24Last(const UCHAR* p) {
    const ULONG w = ULONG(p[0]) | ULONG(p[1]) << 8 | ULONG(p[2]) << 16;
    return static_cast<LONG>(w << 8) >> 8;
}

// Frames per tile of the output loops that go through 32-bit words (1 KB of stack at 8 channels).
constexpr SIZE_T kTileFrames = 32;

// Channel by channel: a strided read of the block, a contiguous write of the channel.
template <typename T, SIZE_T N>
inline void IntegerToPlanar(const UCHAR* Block, SIZE_T Frames, float* const* Planar,
                            float fInverseScale) {
    for (SIZE_T c = 0; c < N; ++c) {
        const T* __restrict in = reinterpret_cast<const T*>(Block) + c;
        float* __restrict out = Planar[c];
        for (SIZE_T i = 0; i < Frames; ++i) {
            out[i] = static_cast<float>(in[i * N]) * fInverseScale;
        }
    }
}

template <SIZE_T N>
void In16(const UCHAR* Block, SIZE_T Frames, float* const* Planar) {
    IntegerToPlanar<SHORT, N>(Block, Frames, Planar, 1.0f / kScale16);
}

template <SIZE_T N>
void In32(const UCHAR* Block, SIZE_T Frames, float* const* Planar) {
    IntegerToPlanar<LONG, N>(Block, Frames, Planar, 1.0f / kScale32);
}

template <SIZE_T N>
void In24(const UCHAR* Block, SIZE_T Frames, float* const* Planar) {
    for (SIZE_T c = 0; c < N; ++c) {
        const UCHAR* __restrict in = Block + 3 * c;
        float* __restrict out = Planar[c];
        // The last channel's last sample ends the block.
        const SIZE_T wide = c + 1 < N ? Frames : Frames - 1;
        for (SIZE_T i = 0; i < wide; ++i) {
            out[i] = static_cast<float>(Read24(in + 3 * N * i)) * (1.0f / kScale24);
        }
        if (wide < Frames) {
            out[wide] = static_cast<float>(Read24Last(in + 3 * N * wide)) * (1.0f / kScale24);
        }
    }
}

// Interleaved 32-bit words of frames start .. start + n of the channels: channel by channel (a
// contiguous read and a strided write), for stereo frame by frame (the pair of stores interleaves
// in registers).
template <SIZE_T N, LONG (*Convert)(float)>
inline void ToWords(const float* const* Planar, SIZE_T start, SIZE_T n, LONG* Words) {
    if constexpr (N == 2) {
        const float* __restrict left = Planar[0] + start;
        const float* __restrict right = Planar[1] + start;
        LONG* __restrict out = Words;
        for (SIZE_T i = 0; i < n; ++i) {
            out[2 * i] = Convert(left[i]);
            out[2 * i + 1] = Convert(right[i]);
        }
    } else {
        for (SIZE_T c = 0; c < N; ++c) {
            const float* __restrict in = Planar[c] + start;
            LONG* __restrict out = Words + c;
            for (SIZE_T i = 0; i < n; ++i) {
                out[i * N] = Convert(in[i]);
            }
        }
    }
}

template <SIZE_T N>
void Out32(const float* const* Planar, SIZE_T Frames, UCHAR* Block) {
    ToWords<N, FloatToPcm32>(Planar, 0, Frames, reinterpret_cast<LONG*>(Block));
}

// 16 bits: a tile of frames in 32-bit words (loops that vectorise in 32-bit lanes), then narrowed
// into the block.
template <SIZE_T N>
void Out16(const float* const* Planar, SIZE_T Frames, UCHAR* Block) {
    LONG tile[kTileFrames * N];
    for (SIZE_T start = 0; start < Frames; start += kTileFrames) {
        const SIZE_T n = Frames - start < kTileFrames ? Frames - start : kTileFrames;
        ToWords<N, FloatToPcm16>(Planar, start, n, tile);
        const LONG* __restrict t = tile;
        SHORT* __restrict out = reinterpret_cast<SHORT*>(Block) + start * N;
        for (SIZE_T k = 0; k < n * N; ++k) {
            out[k] = static_cast<SHORT>(t[k]);  // in range already
        }
    }
}

// 24 bits: a tile of frames in 32-bit words, then packed to 3 bytes each with overlapping 32-bit
// stores, the block's last sample byte by byte.
template <SIZE_T N>
void Out24(const float* const* Planar, SIZE_T Frames, UCHAR* Block) {
    LONG tile[kTileFrames * N];
    UCHAR* p = Block;
    for (SIZE_T start = 0; start < Frames; start += kTileFrames) {
        const SIZE_T n = Frames - start < kTileFrames ? Frames - start : kTileFrames;
        ToWords<N, FloatToPcm24>(Planar, start, n, tile);
        const SIZE_T samples = n * N;
        const SIZE_T wide = start + n == Frames ? samples - 1 : samples;
        for (SIZE_T k = 0; k < wide; ++k, p += 3) {
            const ULONG w = static_cast<ULONG>(tile[k]);
            memcpy(p, &w, sizeof(w));  // the top byte is the next sample's, written next
        }
        if (wide < samples) {
            const ULONG w = static_cast<ULONG>(tile[samples - 1]);
            p[0] = static_cast<UCHAR>(w);
            p[1] = static_cast<UCHAR>(w >> 8);
            p[2] = static_cast<UCHAR>(w >> 16);
        }
    }
}

typedef void (*IN_LOOP)(const UCHAR*, SIZE_T, float* const*);
typedef void (*OUT_LOOP)(const float* const*, SIZE_T, UCHAR*);

// The loops of one depth for 1 to 8 channels, indexed by channels - 1.
const IN_LOOP kIn16[] = {In16<1>, In16<2>, In16<3>, In16<4>, In16<5>, In16<6>, In16<7>, In16<8>};
const IN_LOOP kIn24[] = {In24<1>, In24<2>, In24<3>, In24<4>, In24<5>, In24<6>, In24<7>, In24<8>};
const IN_LOOP kIn32[] = {In32<1>, In32<2>, In32<3>, In32<4>, In32<5>, In32<6>, In32<7>, In32<8>};
const OUT_LOOP kOut16[] = {Out16<1>, Out16<2>, Out16<3>, Out16<4>,
                           Out16<5>, Out16<6>, Out16<7>, Out16<8>};
const OUT_LOOP kOut24[] = {Out24<1>, Out24<2>, Out24<3>, Out24<4>,
                           Out24<5>, Out24<6>, Out24<7>, Out24<8>};
const OUT_LOOP kOut32[] = {Out32<1>, Out32<2>, Out32<3>, Out32<4>,
                           Out32<5>, Out32<6>, Out32<7>, Out32<8>};

}  // namespace

#pragma code_seg()
BOOLEAN IsConvertedPcmDepth(ULONG BitsPerSample) {
    return BitsPerSample == 16 || BitsPerSample == 24 || BitsPerSample == 32 ? TRUE : FALSE;
}

VOID PcmToPlanarFloat(const UCHAR* Block, ULONG BitsPerSample, ULONG Channels, ULONG Frames,
                      float* const* Planar) {
    if (Channels == 0 || Channels > 8 || Frames == 0) {
        return;
    }
    const IN_LOOP* loops = BitsPerSample == 16   ? kIn16
                           : BitsPerSample == 24 ? kIn24
                           : BitsPerSample == 32 ? kIn32
                                                 : NULL;
    if (loops != NULL) {
        loops[Channels - 1](Block, Frames, Planar);
    }
}

VOID PlanarFloatToPcm(const float* const* Planar, ULONG BitsPerSample, ULONG Channels, ULONG Frames,
                      UCHAR* Block) {
    if (Channels == 0 || Channels > 8 || Frames == 0) {
        return;
    }
    const OUT_LOOP* loops = BitsPerSample == 16   ? kOut16
                            : BitsPerSample == 24 ? kOut24
                            : BitsPerSample == 32 ? kOut32
                                                  : NULL;
    if (loops != NULL) {
        loops[Channels - 1](Planar, Frames, Block);
    }
}
