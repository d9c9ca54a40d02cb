// ipps.h
//
// Signal-processing kit: vector operations on sample blocks.
//
// Conventions of every function:
// - len is the number of elements (for interleave and de-interleave: frames per channel);
//   len <= 0 gives ippStsSizeErr and NULL pointers ippStsNullPtrErr, before anything is written.
// - "_I" functions work in place on pSrcDst.
// - A scale factor sf multiplies the result by 2^-sf (a negative sf scales up).
// - Integer results saturate at the limits of their type; NaN converts to 0.
// - Nothing allocates except ippsMalloc_*, which goes through the hooks of <ippcore.h>.
//
// Thread-safety: every function is reentrant; none keeps state between calls.
#ifndef PLATFORM_IPP_INCLUDE_IPPS_H_
#define PLATFORM_IPP_INCLUDE_IPPS_H_

#include "ippdefs.h"
#include "ippcore.h"

#ifdef __cplusplus
extern "C" {
#endif

// ---- Memory (64-byte aligned; free with ippsFree) ---------------------------------------------
Ipp8u* ippsMalloc_8u(int len);
Ipp32f* ippsMalloc_32f(int len);
void ippsFree(void* ptr);  // NULL is ignored

// ---- Initialisation ---------------------------------------------------------------------------
IppStatus ippsZero_32f(Ipp32f* pDst, int len);
IppStatus ippsCopy_32f(const Ipp32f* pSrc, Ipp32f* pDst, int len);  // regions may overlap

// ---- Sample-format conversion -----------------------------------------------------------------
// Integer to float: pDst[i] = pSrc[i] x 2^-sf.
IppStatus ippsConvert_16s32f_Sfs(const Ipp16s* pSrc, Ipp32f* pDst, int len, int scaleFactor);
IppStatus ippsConvert_32s32f_Sfs(const Ipp32s* pSrc, Ipp32f* pDst, int len, int scaleFactor);
IppStatus ippsConvert_32s32f(const Ipp32s* pSrc, Ipp32f* pDst, int len);
// Packed 3-byte little-endian signed samples to float, unscaled (-8388608 .. 8388607).
IppStatus ippsConvert_24s32f(const Ipp8u* pSrc, Ipp32f* pDst, int len);
// Float to integer: saturate(round(pSrc[i] x 2^-sf)).
IppStatus ippsConvert_32f16s_Sfs(const Ipp32f* pSrc, Ipp16s* pDst, int len, IppRoundMode rndMode,
                                 int scaleFactor);
IppStatus ippsConvert_32f32s_Sfs(const Ipp32f* pSrc, Ipp32s* pDst, int len, IppRoundMode rndMode,
                                 int scaleFactor);
// Float to packed 3-byte little-endian signed samples, rounded to nearest (halfway to even).
IppStatus ippsConvert_32f24s_Sfs(const Ipp32f* pSrc, Ipp8u* pDst, int len, int scaleFactor);

// ---- Channel layout ---------------------------------------------------------------------------
// pSrc holds len frames of ch interleaved samples; pDst[c] receives channel c (ch >= 1).
IppStatus ippsDeinterleave_32f(const Ipp32f* pSrc, int ch, int len, Ipp32f** pDst);
// pSrc[c] holds channel c; pDst receives len interleaved frames of ch samples (ch >= 1).
IppStatus ippsInterleave_32f(const Ipp32f* const* pSrc, int ch, int len, Ipp32f* pDst);

// ---- Arithmetic -------------------------------------------------------------------------------
IppStatus ippsMulC_32f(const Ipp32f* pSrc, Ipp32f val, Ipp32f* pDst, int len);
IppStatus ippsMulC_32f_I(Ipp32f val, Ipp32f* pSrcDst, int len);
// val == 0 gives ippStsDivByZeroErr and leaves the data unchanged.
IppStatus ippsDivC_32f(const Ipp32f* pSrc, Ipp32f val, Ipp32f* pDst, int len);
IppStatus ippsDivC_32f_I(Ipp32f val, Ipp32f* pSrcDst, int len);
IppStatus ippsAdd_32f_I(const Ipp32f* pSrc, Ipp32f* pSrcDst, int len);
IppStatus ippsMul_32f_I(const Ipp32f* pSrc, Ipp32f* pSrcDst, int len);
// pSrcDst[i] += pSrc1[i] x pSrc2[i]
IppStatus ippsAddProduct_32f(const Ipp32f* pSrc1, const Ipp32f* pSrc2, Ipp32f* pSrcDst, int len);
// pSrcDst[i] += pSrc[i] x val
IppStatus ippsAddProductC_32f(const Ipp32f* pSrc, Ipp32f val, Ipp32f* pSrcDst, int len);
IppStatus ippsAbs_32f_I(Ipp32f* pSrcDst, int len);
// Element-wise power: pDst[i] = pSrc1[i] ^ pSrc2[i] (dB-to-gain tables: 10 ^ (level / 20)).
IppStatus ippsPow_32f_A24(const Ipp32f* pSrc1, const Ipp32f* pSrc2, Ipp32f* pDst, int len);

// ---- Statistics -------------------------------------------------------------------------------
IppStatus ippsMax_32f(const Ipp32f* pSrc, int len, Ipp32f* pMax);
IppStatus ippsMin_32f(const Ipp32f* pSrc, int len, Ipp32f* pMin);
IppStatus ippsMinMax_32f(const Ipp32f* pSrc, int len, Ipp32f* pMin, Ipp32f* pMax);

#ifdef __cplusplus
}
#endif

#endif  // PLATFORM_IPP_INCLUDE_IPPS_H_
