// partitioned_convolver.h
//
// CPartitionedConvolver: the response store of the virtual-surround engine. It keeps the selected
// binaural room response (a mode from the surround type and a position code) as spectra for
// uniformly partitioned FFT convolution, 512-frame partitions zero-padded to a 1024-point real
// FFT in the kit's Pack format, and the mid/side width filters as the kit's FIR filters.
//
// Create allocates everything (through the kit, non-paged) for the largest response set; from
// then on SelectResponse, LoadResponses, SetWidth, SetTailEnable and ResetState allocate nothing
// and run at up to DISPATCH_LEVEL. No lock of its own: the owner serialises all calls.
#ifndef DRIVER_STREAM_SURROUND_PARTITIONED_CONVOLVER_H_
#define DRIVER_STREAM_SURROUND_PARTITIONED_CONVOLVER_H_

#include <ipps.h>
#include <wdm.h>

#include "surround_defs.h"

class CPartitionedConvolver {
  public:
    CPartitionedConvolver();
    ~CPartitionedConvolver();

    // Allocates the FFT specification, the partition storage and the width filters, resets the
    // state and loads mode 1, code 29 with width 0. FALSE when an allocation fails (Free releases
    // what was made; nothing is then loaded).
    _IRQL_requires_max_(PASSIVE_LEVEL) BOOLEAN Create();
    _IRQL_requires_max_(DISPATCH_LEVEL) VOID Free();

    // mode = 3 for type 0, 1 for type 2, 2 for any other type; code = lCode when it is one of 25,
    // 29, 30, 31, 34, 35, 39, 40, else 24. Stores both and loads.
    _IRQL_requires_max_(DISPATCH_LEVEL) VOID SelectResponse(_In_ LONG lType, _In_ LONG lCode);
    // Transforms the early and tail partitions of (mode, code); a pair without a table, or a
    // convolver without storage, leaves both counts at -1.
    _IRQL_requires_max_(DISPATCH_LEVEL) VOID LoadResponses();
    // 5, 10, 15, 20, 30: the level's 256-tap mid and side filters; any other level the 1-tap
    // pass-through. Nothing happens when the level is the current one.
    _IRQL_requires_max_(DISPATCH_LEVEL) VOID SetWidth(_In_ LONG lLevel);
    _IRQL_requires_max_(DISPATCH_LEVEL) VOID SetTailEnable(_In_ ULONG ulEnable) {
        m_ulTailEnable = ulEnable;
    }
    // Zeroes the width filters' delay lines.
    _IRQL_requires_max_(DISPATCH_LEVEL) VOID ResetState();

    // Read-back for the owner and tests.
    LONG GetMode() const { return m_lMode; }
    LONG GetCode() const { return m_lCode; }
    BOOLEAN GetChanged() const { return m_bChanged; }
    LONG GetEarlyPartitionCount() const { return m_lEarlyPartitions; }
    LONG GetTailPartitionCount() const { return m_lTailPartitions; }
    ULONG GetTailEnable() const { return m_ulTailEnable; }
    LONG GetWidthLevel() const { return m_lWidthLevel; }
    ULONG GetWidthFilterLength() const { return m_ulWidthLength; }
    const float* GetMidFilter() const { return m_fMid; }
    const float* GetSideFilter() const { return m_fSide; }
    // The packed spectrum of a partition; NULL outside the loaded counts.
    const float* GetEarlyPartition(_In_ ULONG ulResponse, _In_ ULONG ulPartition) const;
    const float* GetTailPartition(_In_ ULONG ulResponse, _In_ ULONG ulPartition) const;
    // The width filters as the kit runs them (NULL before Create).
    IppsFIRSpec_32f* GetMidFirSpec() const { return m_pMidSpec; }
    IppsFIRSpec_32f* GetSideFirSpec() const { return m_pSideSpec; }
    const float* GetMidDelayLine() const { return m_pMidDelay; }
    const float* GetSideDelayLine() const { return m_pSideDelay; }

  private:
    VOID TransformPartition(_In_reads_(SURROUND_INTERNAL_BLOCK) const float* pTaps,
                            _Out_writes_(SURROUND_FFT_SIZE) float* pSpectrum);

    LONG m_lMode;
    LONG m_lCode;
    BOOLEAN m_bChanged;
    LONG m_lEarlyPartitions;
    LONG m_lTailPartitions;
    ULONG m_ulTailEnable;
    IppsFFTSpec_R_32f* m_pFftSpec;
    Ipp8u* m_pFftSpecMemory;
    Ipp8u* m_pFftWork;
    float* m_pTaps;   // SURROUND_INTERNAL_BLOCK taps of the partition being transformed
    float* m_pEarly;  // [10][2][1024]
    float* m_pTail;   // [2][14][1024]
    LONG m_lWidthLevel;
    ULONG m_ulWidthLength;
    float m_fMid[SURROUND_WIDTH_TAPS];
    float m_fSide[SURROUND_WIDTH_TAPS];
    IppsFIRSpec_32f* m_pMidSpec;
    IppsFIRSpec_32f* m_pSideSpec;
    Ipp8u* m_pFirWork;
    float* m_pMidDelay;   // SURROUND_WIDTH_DELAY_LINE
    float* m_pSideDelay;  // SURROUND_WIDTH_DELAY_LINE
};

#endif  // DRIVER_STREAM_SURROUND_PARTITIONED_CONVOLVER_H_
