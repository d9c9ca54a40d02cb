// fast_math.cpp
//
// Table-driven power, rounding and square root (see fast_math.h). Non-paged: called from the
// sample path at DISPATCH_LEVEL.
#include "fast_math.h"

#include <string.h>

#pragma code_seg()

namespace {

// 10^400 overflows and 10^-400 underflows a double, so exponents beyond these bounds give the same
// result as the exact loop would, without millions of iterations for huge inputs.
const double kMaxDecimalExponent = 400.0;
// 2^1100 and 2^-1100 are beyond the double range in the same way.
const int kMaxBinaryExponent = 1100;

double PowerOfTwo(int k) {
    if (k >= 0 && k < FAST_POW2_TABLE_SIZE) {
        return g_PowerOfTwoTable[k];
    }
    if (k > kMaxBinaryExponent) {
        k = kMaxBinaryExponent;
    }
    if (k < -kMaxBinaryExponent) {
        k = -kMaxBinaryExponent;
    }
    double v = 1.0;
    for (int i = 0; i < k; ++i) {
        v *= 2.0;
    }
    for (int i = 0; i > k; --i) {
        v *= 0.5;
    }
    return v;
}

double PowerOfTen(double x) {
    if (x != x) {
        return x;  // NaN
    }
    if (x > kMaxDecimalExponent) {
        x = kMaxDecimalExponent;
    }
    if (x < -kMaxDecimalExponent) {
        x = -kMaxDecimalExponent;
    }
    const int n = static_cast<int>(x);  // toward zero; |x| <= 400
    double v;
    if (x >= 0.0) {
        int k = RoundToInt((x - n) * FAST_POW10_STEPS_PER_DECADE);  // 0 .. 200
        v = g_PowerOfTenTable[k < FAST_POW10_TABLE_SIZE ? k : FAST_POW10_TABLE_SIZE - 1];
        for (int i = 0; i < n; ++i) {
            v *= 10.0;
        }
    } else {
        int k = RoundToInt((x - n + 1.0) * FAST_POW10_STEPS_PER_DECADE);  // 0 .. 200
        v = g_PowerOfTenTable[k < FAST_POW10_TABLE_SIZE ? k : FAST_POW10_TABLE_SIZE - 1];
        for (int i = 0; i < 1 - n; ++i) {
            v /= 10.0;
        }
    }
    return v;
}

}  // namespace

int RoundToInt(double x) {
    if (x != x) {
        return 0;
    }
    if (x >= 2147483647.0) {
        return 2147483647;
    }
    if (x <= -2147483648.0) {
        return -2147483647 - 1;
    }
    return static_cast<int>(x >= 0.0 ? x + 0.5 : x - 0.5);
}

double FastPow(double base, double x) {
    if (base == 2.0) {
        return PowerOfTwo(RoundToInt(x));
    }
    if (base == 10.0) {
        return PowerOfTen(x);
    }
    return 0.0;
}

float FastPowF(float base, float x) {
    return static_cast<float>(FastPow(base, x));
}

float FastSqrtF(float x) {
    unsigned int bits;
    memcpy(&bits, &x, sizeof(bits));
    bits &= 0x7FFFFFFFu;  // the sign is ignored
    const int biased = static_cast<int>(bits >> 23);
    if (biased == 0) {
        return 0.0f;  // zero and subnormals
    }
    if (biased == 255) {
        float magnitude;
        memcpy(&magnitude, &bits, sizeof(magnitude));
        return magnitude;  // infinity or NaN
    }
    const unsigned int k = (bits >> 18) & 0x1Fu;  // top 5 mantissa bits
    const float f = static_cast<float>(bits & 0x3FFFFu) * (1.0f / 262144.0f);
    const float m = (1.0f - f) * g_SqrtMantissaTable[k] + f * g_SqrtMantissaTable[k + 1];

    unsigned int mbits;
    memcpy(&mbits, &m, sizeof(mbits));
    const int e = biased - 127;
    const int half = (e >= 0) ? e / 2 : -((-e + 1) / 2);  // floor(e / 2)
    unsigned int rbits = (mbits & 0x007FFFFFu) | static_cast<unsigned int>(half + 127) << 23;
    float result;
    memcpy(&result, &rbits, sizeof(result));
    if (e & 1) {
        result *= 1.4142135f;
    }
    return result;
}
