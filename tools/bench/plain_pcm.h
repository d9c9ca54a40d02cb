// plain_pcm.h - the benchmarks' plain PCM conversions: one sample at a time, in straightforward
// code with no intrinsics, the same arithmetic as the stream engine's fused conversions (16-bit x
// 2^-15; 24-bit / 2^23; 32-bit x 2^-31; back with saturation, NaN as 0, 16 and 32 bits truncated,
// 24 bits rounded to nearest, halfway to even). The references of the sample-path benchmarks
// build on these, so that each is checked against the product with one reading of the formats.
//
// Thread-safety: plain functions without state.
#ifndef TOOLS_BENCH_PLAIN_PCM_H_
#define TOOLS_BENCH_PLAIN_PCM_H_

#include <cstdint>
#include <cstring>

namespace sv_bench {

// The little-endian sample of `bits` (16, 24 or 32) at p, sign-extended.
inline int32_t ReadSample(const uint8_t* p, int bits) {
    if (bits == 16) {
        int16_t v;
        std::memcpy(&v, p, 2);
        return v;
    }
    if (bits == 24) {
        const uint32_t raw = uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16;
        return static_cast<int32_t>(raw << 8) >> 8;
    }
    int32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

inline float ToFloat(int32_t v, int bits) {
    if (bits == 16) {
        return static_cast<float>(v) * (1.0f / 32768.0f);
    }
    if (bits == 24) {
        return static_cast<float>(v) / 8388608.0f;
    }
    return static_cast<float>(v) * (1.0f / 2147483648.0f);
}

// 16 and 32 bits: truncated; 24 bits: nearest, halfway to even; all saturating, NaN gives 0.
// The rounding assumes the engine's float modes (round to nearest).
inline void WriteSample(uint8_t* p, int bits, float x) {
    if (bits == 16) {
        float v = x * 32768.0f;
        v = v == v ? v : 0.0f;
        v = v < -32768.0f ? -32768.0f : (v > 32767.0f ? 32767.0f : v);
        const int16_t r = static_cast<int16_t>(v);
        std::memcpy(p, &r, 2);
    } else if (bits == 24) {
        float v = x * 8388608.0f;
        v = v == v ? v : 0.0f;
        v = v < -8388608.0f ? -8388608.0f : (v > 8388607.0f ? 8388607.0f : v);
        const float magic = v < 0.0f ? -8388608.0f : 8388608.0f;
        const int32_t r = static_cast<int32_t>((v + magic) - magic);
        p[0] = static_cast<uint8_t>(r);
        p[1] = static_cast<uint8_t>(r >> 8);
        p[2] = static_cast<uint8_t>(r >> 16);
    } else {
        float v = x * 2147483648.0f;
        v = v == v ? v : 0.0f;
        const int32_t r = v >= 2147483648.0f    ? INT32_MAX
                          : v <= -2147483648.0f ? INT32_MIN
                                                : static_cast<int32_t>(v);
        std::memcpy(p, &r, 4);
    }
}

}  // namespace sv_bench

#endif  // TOOLS_BENCH_PLAIN_PCM_H_
