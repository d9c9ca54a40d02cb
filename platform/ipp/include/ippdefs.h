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
    ippStsFIRLenErr = -26,
    ippStsIIROrderErr = -25,
    ippStsFftFlagErr = -16,
    ippStsFftOrderErr = -15,
    ippStsContextMatchErr = -13,
    ippStsDataTypeErr = -12,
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

// Element type of filter taps.
typedef enum {
    ipp32f = 13,
} IppDataType;

// Accuracy hint of the transforms (all hints give the same result here).
typedef enum {
    ippAlgHintNone = 0,
    ippAlgHintFast = 1,
    ippAlgHintAccurate = 2,
} IppHintAlgorithm;

// Algorithm of the single-rate FIR filter (all give the direct form here).
typedef enum {
    ippAlgAuto = 0,
    ippAlgDirect = 1,
    ippAlgFFT = 2,
} IppAlgType;

// Normalisation of the FFT: exactly one of these is given.
#define IPP_FFT_DIV_FWD_BY_N 1  // forward transform divided by N
#define IPP_FFT_DIV_INV_BY_N 2  // inverse transform divided by N
#define IPP_FFT_DIV_BY_SQRTN 4  // both divided by sqrt(N)
#define IPP_FFT_NODIV_BY_ANY 8  // neither scaled

// Opaque objects built by the caller in memory of the size the matching GetSize call gives.
typedef struct IppsFFTSpec_R_32f_ IppsFFTSpec_R_32f;
typedef struct IppsFIRSpec_32f_ IppsFIRSpec_32f;
typedef struct IppsIIRState_32f_ IppsIIRState_32f;

#ifdef __cplusplus
}
#endif

#endif  // PLATFORM_IPP_INCLUDE_IPPDEFS_H_
