// angle_math.h
//
// Azimuth wrapping shared by the speaker panner and the HRTF virtualiser. Bounded for every float:
// no loop runs more than twice, whatever the input.
#ifndef DRIVER_STREAM_EFFECTS_ANGLE_MATH_H_
#define DRIVER_STREAM_EFFECTS_ANGLE_MATH_H_

#include <wdm.h>

// Wraps an azimuth in degrees into [-180, 180] (180 and -180 stay as they are). Values too large
// to carry a fraction of a turn (|a| >= 2^53) and NaN give 0.
float WrapAzimuthDegrees(_In_ float fAzimuth);

#endif  // DRIVER_STREAM_EFFECTS_ANGLE_MATH_H_
