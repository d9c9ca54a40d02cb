// angle_math.cpp
//
// WrapAzimuthDegrees (see angle_math.h).
#include "angle_math.h"

#pragma code_seg()
float WrapAzimuthDegrees(float fAzimuth) {
    double a = fAzimuth;
    if (a != a || a >= 9007199254740992.0 || a <= -9007199254740992.0) {
        return 0.0f;
    }
    if (a > 180.0 || a < -180.0) {
        // Remove whole turns first; the quotient fits a 64-bit integer for |a| < 2^53.
        const long long turns = static_cast<long long>(a / 360.0);
        a -= 360.0 * static_cast<double>(turns);
    }
    while (a > 180.0) {
        a -= 360.0;
    }
    while (a < -180.0) {
        a += 360.0;
    }
    return static_cast<float>(a);
}
