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
// Thread-safety: every function is reentrant; the filters and transforms keep their state only in
// the caller's specification or state memory, which one thread uses at a time.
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

// ---- Real FFT (N = 2^order, order 1 .. 16) ------------------------------------------------------
// The caller allocates the specification (pSpecSize bytes), the set-up buffer (pSpecBufferSize
// bytes, may be 0) and the work buffer (pBufferSize bytes) once; the transforms allocate nothing.
// Pack format of a spectrum X of N real samples (N floats):
//   Re X0, Re X1, Im X1, Re X2, Im X2, ..., Re X(N/2-1), Im X(N/2-1), Re X(N/2)
// Bad order: ippStsFftOrderErr; flag not exactly one IPP_FFT_* value: ippStsFftFlagErr;
// a specification not made by ippsFFTInit_R_32f: ippStsContextMatchErr.
IppStatus ippsFFTGetSize_R_32f(int order, int flag, IppHintAlgorithm hint, int* pSpecSize,
                               int* pSpecBufferSize, int* pBufferSize);
IppStatus ippsFFTInit_R_32f(IppsFFTSpec_R_32f** ppFFTSpec, int order, int flag,
                            IppHintAlgorithm hint, Ipp8u* pSpec, Ipp8u* pSpecBuffer);
// pSrc and pDst may be the same block; pBuffer is required.
IppStatus ippsFFTFwd_RToPack_32f(const Ipp32f* pSrc, Ipp32f* pDst,
                                 const IppsFFTSpec_R_32f* pFFTSpec, Ipp8u* pBuffer);
IppStatus ippsFFTInv_PackToR_32f(const Ipp32f* pSrc, Ipp32f* pDst,
                                 const IppsFFTSpec_R_32f* pFFTSpec, Ipp8u* pBuffer);

// ---- Spectrum multiplication ------------------------------------------------------------------
// Element-wise complex product of two spectra in Pack format of len floats (the transform size).
IppStatus ippsMulPack_32f(const Ipp32f* pSrc1, const Ipp32f* pSrc2, Ipp32f* pDst, int len);
IppStatus ippsMulPack_32f_I(const Ipp32f* pSrc, Ipp32f* pSrcDst, int len);

// ---- Single-rate FIR filter -------------------------------------------------------------------
// y[n] = sum over k < tapsLen of pTaps[k] x x[n - k]. The delay line holds the tapsLen - 1 inputs
// before the block, oldest first; pDlySrc NULL means zeros, pDlyDst NULL leaves it unwritten, and
// they may be the same block. pSrc and pDst may be the same block. pBuf (pBufSize bytes) is
// required when pBufSize is not 0. tapsLen < 1: ippStsFIRLenErr; tapsType not ipp32f:
// ippStsDataTypeErr.
IppStatus ippsFIRSRGetSize(int tapsLen, IppDataType tapsType, int* pSpecSize, int* pBufSize);
IppStatus ippsFIRSRInit_32f(const Ipp32f* pTaps, int tapsLen, IppAlgType algType,
                            IppsFIRSpec_32f* pSpec);
IppStatus ippsFIRSR_32f(const Ipp32f* pSrc, Ipp32f* pDst, int numIters, IppsFIRSpec_32f* pSpec,
                        const Ipp32f* pDlySrc, Ipp32f* pDlyDst, Ipp8u* pBuf);

// ---- IIR filter (order 1 .. 16, transposed direct form II) ------------------------------------
// pTaps holds 2 x (order + 1) values: b0 .. b(order), then a0 .. a(order); all are divided by a0
// (a0 == 0: ippStsDivByZeroErr). The delay line holds order values; NULL means zeros. The state
// lives in pBuf (the size ippsIIRGetStateSize_32f gives); order out of range: ippStsIIROrderErr.
IppStatus ippsIIRGetStateSize_32f(int order, int* pBufferSize);
IppStatus ippsIIRInit_32f(IppsIIRState_32f** ppState, const Ipp32f* pTaps, int order,
                          const Ipp32f* pDlyLine, Ipp8u* pBuf);
IppStatus ippsIIRSetDlyLine_32f(IppsIIRState_32f* pState, const Ipp32f* pDlyLine);
IppStatus ippsIIR_32f(const Ipp32f* pSrc, Ipp32f* pDst, int len, IppsIIRState_32f* pState);
IppStatus ippsIIR_32f_I(Ipp32f* pSrcDst, int len, IppsIIRState_32f* pState);

#ifdef __cplusplus
}
#endif

#endif  // PLATFORM_IPP_INCLUDE_IPPS_H_
