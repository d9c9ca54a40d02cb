// fast_math.h
//
// Table-driven power, rounding and square-root routines of the effects engine: dB-to-gain
// conversion of the software volume and the constant-power gains of the speaker panner. They run
// on the sample path at any IRQL, touch only their constant tables and allocate nothing.
//
// Every input is handled in bounded time and every table index is checked, whatever the value.
#ifndef DRIVER_STREAM_EFFECTS_FAST_MATH_H_
#define DRIVER_STREAM_EFFECTS_FAST_MATH_H_

#include <wdm.h>

//=============================================================================
// Table sizes
//=============================================================================
constexpr LONG FAST_POW2_TABLE_SIZE = 16;    // 2^k, k = 0 .. 15
constexpr LONG FAST_POW10_TABLE_SIZE = 201;  // 10^(k/200), k = 0 .. 200
constexpr LONG FAST_POW10_STEPS_PER_DECADE = 200;
constexpr LONG FAST_SQRT_TABLE_SIZE = 33;  // sqrt(1 + k/32), k = 0 .. 32

extern const double g_PowerOfTwoTable[FAST_POW2_TABLE_SIZE];
extern const double g_PowerOfTenTable[FAST_POW10_TABLE_SIZE];
extern const float g_SqrtMantissaTable[FAST_SQRT_TABLE_SIZE];

// Rounds half away from zero (x + 0.5 or x - 0.5, then truncation). Values beyond the int range
// saturate; NaN gives 0.
int RoundToInt(_In_ double x);

// base 2: 2^RoundToInt(x), exact (from the table for exponents 0 to 15).
// base 10: 10^x with the exponent's fraction resolved in steps of 1/200 (0.1 dB for x = dB / 20);
//          relative error at most 10^(1/400) - 1 (0.58 %). Results beyond the double range are
//          infinity or 0; NaN stays NaN.
// any other base: 0.
double FastPow(_In_ double base, _In_ double x);

// FastPow in float.
float FastPowF(_In_ float base, _In_ float x);

// sqrt(|x|) by linear interpolation between 33 mantissa points; relative error below 4e-5.
// 0 and subnormal inputs give 0, infinity gives infinity, NaN gives NaN.
float FastSqrtF(_In_ float x);

#endif  // DRIVER_STREAM_EFFECTS_FAST_MATH_H_
