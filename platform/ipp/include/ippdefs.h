// ippdefs.h
//
// Basic types, status codes and rounding modes of the signal-processing kit.
// Only what this code base uses is declared. Thread-safety: plain declarations.
#ifndef PLATFORM_IPP_INCLUDE_IPPDEFS_H_
#define PLATFORM_IPP_INCLUDE_IPPDEFS_H_

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef unsigned char Ipp8u;
typedef signed char Ipp8s;
typedef unsigned short Ipp16u;
typedef short Ipp16s;
typedef unsigned int Ipp32u;
typedef int Ipp32s;
typedef float Ipp32f;
typedef double Ipp64f;

// Status: 0 is success, negative values are errors, positive values are warnings.
typedef enum {
    ippStsDivByZeroErr = -10,
    ippStsMemAllocErr = -9,
    ippStsNullPtrErr = -8,
    ippStsSizeErr = -6,
    ippStsBadArgErr = -5,
    ippStsNoErr = 0,
} IppStatus;

// Rounding of float-to-integer conversions.
typedef enum {
    ippRndZero = 0,       // toward zero (truncation)
    ippRndNear = 1,       // to nearest, halfway cases to even
    ippRndFinancial = 2,  // to nearest, halfway cases away from zero
} IppRoundMode;

#ifdef __cplusplus
}
#endif

#endif  // PLATFORM_IPP_INCLUDE_IPPDEFS_H_
