// streamengine_samples_convert.cpp - the fused PCM <-> planar float loops of the stream engine
// (see streamengine_samples_convert.h).
//
// Each loop reads every sample once and writes it once. The body works on groups of four frames
// in SSE2 registers (the x64 baseline; nothing assumes AVX): four samples are converted in one
// register, and the channels are split or joined by register shuffles (one, two, four and eight
// channels), through a small tile on the stack (the other counts), or for 24 bits by reading and
// writing each sample as the 32-bit word at its first byte, one channel's four samples at a time,
// in every group but the block's last (whose loads and stores stay inside the block). The frames
// that do not fill a group go through the scalar helpers, which define the arithmetic: every
// value is computed with exact float arithmetic (scaling by powers of two); truncation does not
// depend on the processor's rounding mode, and the 24-bit rounding and the 32-bit
// integer-to-float rounding use the round-to-nearest mode that the sample path sets for its
// duration. The vector forms give the scalar helpers' results bit for bit.
#include "streamengine_samples_convert.h"

#include <emmintrin.h>
#include <string.h>

namespace {

constexpr float kScale16 = 32768.0f;       // 2^15
constexpr float kScale24 = 8388608.0f;     // 2^23
constexpr float kScale32 = 2147483648.0f;  // 2^31
constexpr float kLargestBelow2To31 = 2147483520.0f;
constexpr LONG kMax32 = 0x7FFFFFFF;
constexpr SIZE_T kGroupFrames = 4;

// ---- Scalar helpers (the groups' remainders) ---------------------------------------------------

// x * 2^15 truncated and saturated; NaN gives 0.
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

// ---- One depth: a sample and four consecutive samples ------------------------------------------
//
// Load4 reads exactly the four samples' bytes and Store4 writes exactly them, so that a group
// never touches bytes outside the block.

struct CPcm16 {
    static constexpr SIZE_T kBytes = 2;
    static constexpr bool kGathers = false;
    static constexpr bool kPairs = true;  // stereo groups use LoadPairs and StorePairs
    static float Load1(const UCHAR* p) {
        SHORT v;
        memcpy(&v, p, sizeof(v));
        return static_cast<float>(v) * (1.0f / kScale16);
    }
    static void Store1(UCHAR* p, float x) {
        const SHORT v = static_cast<SHORT>(FloatToPcm16(x));
        memcpy(p, &v, sizeof(v));
    }
    static __m128 Load4(const UCHAR* p) {
        const __m128i raw = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
        return ToFloat(_mm_srai_epi32(_mm_unpacklo_epi16(raw, raw), 16));
    }
    static void Store4(UCHAR* p, __m128 x) {
        const __m128i words = ToWords(x);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(p), _mm_packs_epi32(words, words));
    }
    // Four stereo frames (16 bytes): each 32-bit word holds a frame, the first channel low.
    static void LoadPairs(const UCHAR* p, __m128* First, __m128* Second) {
        const __m128i frames = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        *First = ToFloat(_mm_srai_epi32(_mm_slli_epi32(frames, 16), 16));
        *Second = ToFloat(_mm_srai_epi32(frames, 16));
    }
    static void StorePairs(UCHAR* p, __m128 First, __m128 Second) {
        const __m128i first = ToWords(First);
        const __m128i second = ToWords(Second);
        const __m128i frames =
            _mm_packs_epi32(_mm_unpacklo_epi32(first, second), _mm_unpackhi_epi32(first, second));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p), frames);
    }

  private:
    static __m128 ToFloat(__m128i Words) {
        return _mm_mul_ps(_mm_cvtepi32_ps(Words), _mm_set1_ps(1.0f / kScale16));
    }
    // NaN to 0, at most 32767, truncated; below -32768 the narrowing to 16 bits saturates.
    static __m128i ToWords(__m128 x) {
        __m128 v = _mm_mul_ps(x, _mm_set1_ps(kScale16));
        v = _mm_and_ps(v, _mm_cmpord_ps(v, v));
        v = _mm_min_ps(v, _mm_set1_ps(32767.0f));
        return _mm_cvttps_epi32(v);
    }
};

struct CPcm24 {
    static constexpr SIZE_T kBytes = 3;
    static constexpr bool kGathers = true;  // wide groups use Gather4 and StoreWord
    static constexpr bool kPairs = false;
    static float Load1(const UCHAR* p) {
        const ULONG w = ULONG(p[0]) | ULONG(p[1]) << 8 | ULONG(p[2]) << 16;
        return static_cast<float>(static_cast<LONG>(w << 8) >> 8) * (1.0f / kScale24);
    }
    static void Store1(UCHAR* p, float x) {
        const ULONG w = static_cast<ULONG>(FloatToPcm24(x));
        p[0] = static_cast<UCHAR>(w);
        p[1] = static_cast<UCHAR>(w >> 8);
        p[2] = static_cast<UCHAR>(w >> 16);
    }
    // The 12 bytes in one register; the words at bytes 0, 3, 6 and 9 gathered by byte shifts and
    // sign-extended from their low 24 bits.
    static __m128 Load4(const UCHAR* p) {
        int tail;
        memcpy(&tail, p + 8, sizeof(tail));
        const __m128i v = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)),
                                             _mm_cvtsi32_si128(tail));
        const __m128i first = _mm_unpacklo_epi32(v, _mm_srli_si128(v, 3));
        const __m128i second = _mm_unpacklo_epi32(_mm_srli_si128(v, 6), _mm_srli_si128(v, 9));
        return ToFloat(_mm_unpacklo_epi64(first, second));
    }
    // Four samples Stride bytes apart, each read as the 32-bit word at its first byte: the last
    // read takes one byte beyond the fourth sample.
    static __m128 Gather4(const UCHAR* p, SIZE_T Stride) {
        const __m128i first = _mm_unpacklo_epi32(Word(p), Word(p + Stride));
        const __m128i second = _mm_unpacklo_epi32(Word(p + 2 * Stride), Word(p + 3 * Stride));
        return ToFloat(_mm_unpacklo_epi64(first, second));
    }
    // NaN to 0, clamped to the 24-bit range (whose bounds are integers, so clamping before the
    // rounding gives the same integers as after it), rounded in the processor's mode. The top byte
    // of each word is the sign.
    static __m128i ToWords(__m128 x) {
        __m128 v = _mm_mul_ps(x, _mm_set1_ps(kScale24));
        v = _mm_and_ps(v, _mm_cmpord_ps(v, v));
        v = _mm_max_ps(v, _mm_set1_ps(-8388608.0f));
        v = _mm_min_ps(v, _mm_set1_ps(8388607.0f));
        return _mm_cvtps_epi32(v);
    }
    // The low three bytes of each word packed into exactly 12 bytes.
    static void Store4(UCHAR* p, __m128 x) {
        const __m128i words = _mm_and_si128(ToWords(x), _mm_set1_epi32(0x00FFFFFF));
        const __m128i evenLanes = _mm_set_epi32(0, -1, 0, -1);
        // Each 64-bit half: its low word, then its high word from bit 24 on (48 bits).
        const __m128i halves = _mm_or_si128(_mm_and_si128(words, evenLanes),
                                            _mm_srli_epi64(_mm_andnot_si128(evenLanes, words), 8));
        const __m128i packed =
            _mm_or_si128(_mm_move_epi64(halves), _mm_slli_si128(_mm_srli_si128(halves, 8), 6));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(p), packed);
        const int tail = _mm_cvtsi128_si32(_mm_srli_si128(packed, 8));
        memcpy(p + 8, &tail, sizeof(tail));
    }
    // Lane k of Words as 4 bytes at p: the sample's three and the sign byte, which the sample
    // after it overwrites.
    template <int k>
    static void StoreWord(UCHAR* p, __m128i Words) {
        const int w = _mm_cvtsi128_si32(_mm_shuffle_epi32(Words, _MM_SHUFFLE(k, k, k, k)));
        memcpy(p, &w, sizeof(w));
    }

  private:
    static __m128i Word(const UCHAR* p) {
        int w;
        memcpy(&w, p, sizeof(w));
        return _mm_cvtsi32_si128(w);
    }
    static __m128 ToFloat(__m128i Words) {
        const __m128i wide = _mm_srai_epi32(_mm_slli_epi32(Words, 8), 8);
        return _mm_mul_ps(_mm_cvtepi32_ps(wide), _mm_set1_ps(1.0f / kScale24));
    }
};

struct CPcm32 {
    static constexpr SIZE_T kBytes = 4;
    static constexpr bool kGathers = false;
    static constexpr bool kPairs = false;
    static float Load1(const UCHAR* p) {
        LONG v;
        memcpy(&v, p, sizeof(v));
        return static_cast<float>(v) * (1.0f / kScale32);
    }
    static void Store1(UCHAR* p, float x) {
        const LONG v = FloatToPcm32(x);
        memcpy(p, &v, sizeof(v));
    }
    static __m128 Load4(const UCHAR* p) {
        const __m128i words = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        return _mm_mul_ps(_mm_cvtepi32_ps(words), _mm_set1_ps(1.0f / kScale32));
    }
    // NaN to 0, truncated; the conversion gives 0x80000000 beyond the range, which is the lower
    // limit already and turned into the upper one where the value is at or above 2^31.
    static void Store4(UCHAR* p, __m128 x) {
        __m128 v = _mm_mul_ps(x, _mm_set1_ps(kScale32));
        v = _mm_and_ps(v, _mm_cmpord_ps(v, v));
        const __m128i above = _mm_castps_si128(_mm_cmpge_ps(v, _mm_set1_ps(kScale32)));
        const __m128i words = _mm_xor_si128(_mm_cvttps_epi32(v), above);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p), words);
    }
};

// ---- Channel layouts ---------------------------------------------------------------------------

// Four frames of N channels (4N samples from In) as N registers of four frames each. kWide: the
// group is not the block's last, and 24-bit samples are gathered channel by channel with reads
// that may take one byte beyond the group.
template <typename D, SIZE_T N, bool kWide>
inline void LoadGroup(const UCHAR* In, __m128* Channels) {
    if constexpr (kWide && D::kGathers) {
        for (SIZE_T c = 0; c < N; ++c) {
            Channels[c] = D::Gather4(In + c * D::kBytes, N * D::kBytes);
        }
    } else if constexpr (N == 1) {
        Channels[0] = D::Load4(In);
    } else if constexpr (N == 2 && D::kPairs) {
        D::LoadPairs(In, &Channels[0], &Channels[1]);
    } else if constexpr (N == 2) {
        const __m128 a = D::Load4(In);
        const __m128 b = D::Load4(In + 4 * D::kBytes);
        Channels[0] = _mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0));
        Channels[1] = _mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1));
    } else if constexpr (N == 4 || N == 8) {
        // N / 4 registers per frame; each set of four channels is one 4 x 4 transpose.
        for (SIZE_T h = 0; h < N / 4; ++h) {
            __m128 r0 = D::Load4(In + (0 * N + 4 * h) * D::kBytes);
            __m128 r1 = D::Load4(In + (1 * N + 4 * h) * D::kBytes);
            __m128 r2 = D::Load4(In + (2 * N + 4 * h) * D::kBytes);
            __m128 r3 = D::Load4(In + (3 * N + 4 * h) * D::kBytes);
            _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
            Channels[4 * h + 0] = r0;
            Channels[4 * h + 1] = r1;
            Channels[4 * h + 2] = r2;
            Channels[4 * h + 3] = r3;
        }
    } else {
        alignas(16) float tile[4 * N];
        for (SIZE_T k = 0; k < N; ++k) {
            _mm_store_ps(tile + 4 * k, D::Load4(In + 4 * k * D::kBytes));
        }
        for (SIZE_T c = 0; c < N; ++c) {
            Channels[c] = _mm_setr_ps(tile[c], tile[N + c], tile[2 * N + c], tile[3 * N + c]);
        }
    }
}

// The inverse: N registers of four frames each into four interleaved frames at Out. kWide: the
// group is not the block's last, and 24-bit samples are stored as words that may write one byte
// beyond the group (overwritten by the next group).
template <typename D, SIZE_T N, bool kWide>
inline void StoreGroup(const __m128* Channels, UCHAR* Out) {
    if constexpr (kWide && D::kGathers) {
        // Word by word in address order, each overwriting the previous one's excess byte.
        __m128i words[N];
        for (SIZE_T c = 0; c < N; ++c) {
            words[c] = D::ToWords(Channels[c]);
        }
        UCHAR* p = Out;
        for (SIZE_T c = 0; c < N; ++c, p += D::kBytes) {
            D::template StoreWord<0>(p, words[c]);
        }
        for (SIZE_T c = 0; c < N; ++c, p += D::kBytes) {
            D::template StoreWord<1>(p, words[c]);
        }
        for (SIZE_T c = 0; c < N; ++c, p += D::kBytes) {
            D::template StoreWord<2>(p, words[c]);
        }
        for (SIZE_T c = 0; c < N; ++c, p += D::kBytes) {
            D::template StoreWord<3>(p, words[c]);
        }
    } else if constexpr (N == 1) {
        D::Store4(Out, Channels[0]);
    } else if constexpr (N == 2 && D::kPairs) {
        D::StorePairs(Out, Channels[0], Channels[1]);
    } else if constexpr (N == 2) {
        D::Store4(Out, _mm_unpacklo_ps(Channels[0], Channels[1]));
        D::Store4(Out + 4 * D::kBytes, _mm_unpackhi_ps(Channels[0], Channels[1]));
    } else if constexpr (N == 4 || N == 8) {
        // Both sets of four channels transposed first, so that the stores run in address order.
        __m128 frames[N];
        for (SIZE_T h = 0; h < N / 4; ++h) {
            __m128 r0 = Channels[4 * h + 0];
            __m128 r1 = Channels[4 * h + 1];
            __m128 r2 = Channels[4 * h + 2];
            __m128 r3 = Channels[4 * h + 3];
            _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
            frames[0 * (N / 4) + h] = r0;
            frames[1 * (N / 4) + h] = r1;
            frames[2 * (N / 4) + h] = r2;
            frames[3 * (N / 4) + h] = r3;
        }
        for (SIZE_T k = 0; k < N; ++k) {
            D::Store4(Out + 4 * k * D::kBytes, frames[k]);
        }
    } else {
        alignas(16) float tile[4 * N];
        for (SIZE_T c = 0; c < N; ++c) {
            alignas(16) float frames[4];
            _mm_store_ps(frames, Channels[c]);
            for (SIZE_T f = 0; f < 4; ++f) {
                tile[f * N + c] = frames[f];
            }
        }
        for (SIZE_T k = 0; k < N; ++k) {
            D::Store4(Out + 4 * k * D::kBytes, _mm_load_ps(tile + 4 * k));
        }
    }
}

// Every group but the last reads and writes wide; the last stays inside the block.
template <SIZE_T N>
inline void StoreChannels(const __m128* Channels, float* const* Out, SIZE_T i) {
    for (SIZE_T c = 0; c < N; ++c) {
        _mm_storeu_ps(Out[c] + i, Channels[c]);
    }
}

template <typename D, SIZE_T N>
void ToPlanar(const UCHAR* Block, SIZE_T Frames, float* const* Planar) {
    const SIZE_T grouped = Frames - Frames % kGroupFrames;
    float* out[N];
    for (SIZE_T c = 0; c < N; ++c) {
        out[c] = Planar[c];
    }
    const UCHAR* in = Block;
    SIZE_T i = 0;
    for (; i + kGroupFrames < grouped; i += kGroupFrames, in += kGroupFrames * N * D::kBytes) {
        __m128 channels[N];
        LoadGroup<D, N, true>(in, channels);
        StoreChannels<N>(channels, out, i);
    }
    if (i < grouped) {
        __m128 channels[N];
        LoadGroup<D, N, false>(in, channels);
        StoreChannels<N>(channels, out, i);
        i += kGroupFrames;
        in += kGroupFrames * N * D::kBytes;
    }
    for (; i < Frames; ++i) {
        for (SIZE_T c = 0; c < N; ++c, in += D::kBytes) {
            out[c][i] = D::Load1(in);
        }
    }
}

template <SIZE_T N>
inline void LoadChannels(const float* const* In, SIZE_T i, __m128* Channels) {
    for (SIZE_T c = 0; c < N; ++c) {
        Channels[c] = _mm_loadu_ps(In[c] + i);
    }
}

template <typename D, SIZE_T N>
void FromPlanar(const float* const* Planar, SIZE_T Frames, UCHAR* Block) {
    const SIZE_T grouped = Frames - Frames % kGroupFrames;
    const float* in[N];
    for (SIZE_T c = 0; c < N; ++c) {
        in[c] = Planar[c];
    }
    UCHAR* out = Block;
    SIZE_T i = 0;
    for (; i + kGroupFrames < grouped; i += kGroupFrames, out += kGroupFrames * N * D::kBytes) {
        __m128 channels[N];
        LoadChannels<N>(in, i, channels);
        StoreGroup<D, N, true>(channels, out);
    }
    if (i < grouped) {
        __m128 channels[N];
        LoadChannels<N>(in, i, channels);
        StoreGroup<D, N, false>(channels, out);
        i += kGroupFrames;
        out += kGroupFrames * N * D::kBytes;
    }
    for (; i < Frames; ++i) {
        for (SIZE_T c = 0; c < N; ++c, out += D::kBytes) {
            D::Store1(out, in[c][i]);
        }
    }
}

typedef void (*IN_LOOP)(const UCHAR*, SIZE_T, float* const*);
typedef void (*OUT_LOOP)(const float* const*, SIZE_T, UCHAR*);

// The loops of one depth for 1 to 8 channels, indexed by channels - 1.
template <typename D>
struct CLoops {
    static constexpr IN_LOOP kIn[] = {ToPlanar<D, 1>, ToPlanar<D, 2>, ToPlanar<D, 3>,
                                      ToPlanar<D, 4>, ToPlanar<D, 5>, ToPlanar<D, 6>,
                                      ToPlanar<D, 7>, ToPlanar<D, 8>};
    static constexpr OUT_LOOP kOut[] = {FromPlanar<D, 1>, FromPlanar<D, 2>, FromPlanar<D, 3>,
                                        FromPlanar<D, 4>, FromPlanar<D, 5>, FromPlanar<D, 6>,
                                        FromPlanar<D, 7>, FromPlanar<D, 8>};
};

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
    const IN_LOOP* loops = BitsPerSample == 16   ? CLoops<CPcm16>::kIn
                           : BitsPerSample == 24 ? CLoops<CPcm24>::kIn
                           : BitsPerSample == 32 ? CLoops<CPcm32>::kIn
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
    const OUT_LOOP* loops = BitsPerSample == 16   ? CLoops<CPcm16>::kOut
                            : BitsPerSample == 24 ? CLoops<CPcm24>::kOut
                            : BitsPerSample == 32 ? CLoops<CPcm32>::kOut
                                                  : NULL;
    if (loops != NULL) {
        loops[Channels - 1](Planar, Frames, Block);
    }
}
