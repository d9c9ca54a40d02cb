// partitioned_convolver.cpp
//
// CPartitionedConvolver (see partitioned_convolver.h).
#include "partitioned_convolver.h"

#include "surround_responses.h"

namespace {

// Turns the taps of the selected room response into packed FFT spectra, kept in two flat arrays
// indexed by response and partition, and prepares a pair of FIR filters for the mid/side width.
// Create makes the storage once; SelectResponse and SetWidth then rewrite it in place. A non-NULL
// m_pFftSpec means the storage exists, and partition counts of -1 mean no spectra are loaded,
// which the partition getters report as NULL. Those getters return pointers into the storage, so a
// later load changes what they read and Free ends them.
const ULONG kEarlyFloats = SURROUND_EARLY_RESPONSES * SURROUND_EARLY_PARTITIONS * SURROUND_FFT_SIZE;
const ULONG kTailFloats =
    SURROUND_TAIL_RESPONSES * SURROUND_MAX_TAIL_PARTITIONS * SURROUND_FFT_SIZE;

LONG ModeOfType(LONG lType) {
    switch (lType) {
        case 0:
            return SURROUND_MODE_TYPE0;
        case 2:
            return SURROUND_MODE_TYPE2;
        default:
            return SURROUND_MODE_DEFAULT;
    }
}

// An unlisted code is replaced, not refused, so GetCode can differ from what the caller passed.
LONG SelectableCode(LONG lCode) {
    switch (lCode) {
        case 25:
        case 29:
        case 30:
        case 31:
        case 34:
        case 35:
        case 39:
        case 40:
            return lCode;
        default:
            return SURROUND_FALLBACK_CODE;
    }
}

// Takes the pointer by reference so that the member itself becomes NULL, the state SetWidth and
// ResetState test for.
template <typename T>
VOID FreeKit(T*& p) {
    ippsFree(p);
    p = NULL;
}

}  // namespace

#pragma code_seg("PAGE")
CPartitionedConvolver::CPartitionedConvolver() {
    PAGED_CODE();
    m_lMode = SURROUND_MODE_TYPE2;
    m_lCode = SURROUND_INITIAL_CODE;
    m_bChanged = FALSE;
    m_lEarlyPartitions = -1;
    m_lTailPartitions = -1;
    m_ulTailEnable = 1;
    m_pFftSpec = NULL;
    m_pFftSpecMemory = NULL;
    m_pFftWork = NULL;
    m_pTaps = NULL;
    m_pEarly = NULL;
    m_pTail = NULL;
    m_lWidthLevel = -1;
    m_ulWidthLength = 0;
    RtlZeroMemory(m_fMid, sizeof(m_fMid));
    RtlZeroMemory(m_fSide, sizeof(m_fSide));
    m_pMidSpec = NULL;
    m_pSideSpec = NULL;
    m_pFirWork = NULL;
    m_pMidDelay = NULL;
    m_pSideDelay = NULL;
}

#pragma code_seg()
CPartitionedConvolver::~CPartitionedConvolver() {
    Free();
}

#pragma code_seg("PAGE")
BOOLEAN CPartitionedConvolver::Create() {
    PAGED_CODE();
    // A repeated call keeps the current selection and width; only a call without storage resets
    // them.
    if (m_pFftSpec != NULL) {
        return TRUE;
    }
    int specSize = 0, initSize = 0, workSize = 0;
    int firSpecSize = 0, firWorkSize = 0;
    // The flag puts the 1/N scaling on the inverse transform, so the stored spectra are unscaled.
    // The FIR size is asked for the longest filter, so the same memory also takes the 1-tap
    // pass-through.
    if (ippsFFTGetSize_R_32f(SURROUND_FFT_ORDER, IPP_FFT_DIV_INV_BY_N, ippAlgHintNone, &specSize,
                             &initSize, &workSize) != ippStsNoErr ||
        ippsFIRSRGetSize(SURROUND_WIDTH_TAPS, ipp32f, &firSpecSize, &firWorkSize) != ippStsNoErr) {
        return FALSE;
    }
    m_pFftSpecMemory = ippsMalloc_8u(specSize);
    m_pFftWork = ippsMalloc_8u(workSize);
    m_pTaps = ippsMalloc_32f(SURROUND_INTERNAL_BLOCK);
    m_pEarly = ippsMalloc_32f(kEarlyFloats);
    m_pTail = ippsMalloc_32f(kTailFloats);
    m_pMidSpec = reinterpret_cast<IppsFIRSpec_32f*>(ippsMalloc_8u(firSpecSize));
    m_pSideSpec = reinterpret_cast<IppsFIRSpec_32f*>(ippsMalloc_8u(firSpecSize));
    m_pFirWork = ippsMalloc_8u(firWorkSize);
    m_pMidDelay = ippsMalloc_32f(SURROUND_WIDTH_DELAY_LINE);
    m_pSideDelay = ippsMalloc_32f(SURROUND_WIDTH_DELAY_LINE);
    if (m_pFftSpecMemory == NULL || m_pFftWork == NULL || m_pTaps == NULL || m_pEarly == NULL ||
        m_pTail == NULL || m_pMidSpec == NULL || m_pSideSpec == NULL || m_pFirWork == NULL ||
        m_pMidDelay == NULL || m_pSideDelay == NULL ||
        ippsFFTInit_R_32f(&m_pFftSpec, SURROUND_FFT_ORDER, IPP_FFT_DIV_INV_BY_N, ippAlgHintNone,
                          m_pFftSpecMemory, NULL) != ippStsNoErr) {
        Free();
        return FALSE;
    }
    ippsZero_32f(m_pEarly, kEarlyFloats);
    ippsZero_32f(m_pTail, kTailFloats);
    m_lMode = SURROUND_MODE_TYPE2;
    m_lCode = SURROUND_INITIAL_CODE;
    // SetWidth returns early on an unchanged level. Without this, a Create that follows an earlier
    // SetWidth(0) would leave the new FIR specifications uninitialised.
    m_lWidthLevel = -1;
    SetWidth(0);
    ResetState();
    LoadResponses();
    m_bChanged = FALSE;
    return TRUE;
}

#pragma code_seg()
VOID CPartitionedConvolver::Free() {
    // The specification lies inside m_pFftSpecMemory, so it is only forgotten here and not freed
    // by itself.
    m_pFftSpec = NULL;
    FreeKit(m_pFftSpecMemory);
    FreeKit(m_pFftWork);
    FreeKit(m_pTaps);
    FreeKit(m_pEarly);
    FreeKit(m_pTail);
    FreeKit(m_pMidSpec);
    FreeKit(m_pSideSpec);
    FreeKit(m_pFirWork);
    FreeKit(m_pMidDelay);
    FreeKit(m_pSideDelay);
    m_lEarlyPartitions = -1;
    m_lTailPartitions = -1;
}

#pragma code_seg()
// Before Create this only stores the choice, and Create then overwrites it with its own starting
// pair, so a selection has to follow Create.
VOID CPartitionedConvolver::SelectResponse(LONG lType, LONG lCode) {
    m_lMode = ModeOfType(lType);
    m_lCode = SelectableCode(lCode);
    m_bChanged = TRUE;
    LoadResponses();
}

#pragma code_seg()
// The zeroed second half leaves room for the convolution's overhang: 512 taps with 512 frames give
// 1023 values, which fit in 1024 points without wrapping round. The transform runs in place and
// uses the shared work buffer, so calls must not overlap.
VOID CPartitionedConvolver::TransformPartition(const float* pTaps, float* pSpectrum) {
    ippsCopy_32f(pTaps, pSpectrum, SURROUND_INTERNAL_BLOCK);
    ippsZero_32f(pSpectrum + SURROUND_INTERNAL_BLOCK, SURROUND_FFT_SIZE - SURROUND_INTERNAL_BLOCK);
    ippsFFTFwd_RToPack_32f(pSpectrum, pSpectrum, m_pFftSpec, m_pFftWork);
}

#pragma code_seg()
VOID CPartitionedConvolver::LoadResponses() {
    m_bChanged = FALSE;
    // The counts are withdrawn first, so each early return below leaves the getters answering NULL
    // instead of offering the previous response.
    m_lEarlyPartitions = -1;
    m_lTailPartitions = -1;
    if (m_pFftSpec == NULL) {
        return;
    }
    const SURROUND_EARLY_TABLE* early = SurroundFindEarlyTable(m_lMode, m_lCode);
    const SURROUND_TAIL_TABLE* tail = SurroundFindTailTable(m_lMode, m_lCode);
    // The length check keeps the tail loop within the row reserved for each response in m_pTail.
    if (early == NULL || tail == NULL || tail->ulTaps > SURROUND_MAX_TAIL_TAPS) {
        return;
    }
    for (ULONG r = 0; r < SURROUND_EARLY_RESPONSES; ++r) {
        for (ULONG p = 0; p < SURROUND_EARLY_PARTITIONS; ++p) {
            SurroundEarlyTaps(early, r, p * SURROUND_INTERNAL_BLOCK, SURROUND_INTERNAL_BLOCK,
                              m_pTaps);
            TransformPartition(m_pTaps,
                               m_pEarly + (r * SURROUND_EARLY_PARTITIONS + p) * SURROUND_FFT_SIZE);
        }
    }
    // Only whole partitions count: 2048 taps give 4.
    const ULONG tailPartitions = tail->ulTaps / SURROUND_INTERNAL_BLOCK;
    for (ULONG r = 0; r < SURROUND_TAIL_RESPONSES; ++r) {
        for (ULONG p = 0; p < tailPartitions; ++p) {
            SurroundTailTaps(tail, r, p * SURROUND_INTERNAL_BLOCK, SURROUND_INTERNAL_BLOCK,
                             m_pTaps);
            // Rows are spaced by the maximum partition count, not the loaded one, so response 1
            // starts at 14 * 1024 = 14336 whatever the tail's length.
            TransformPartition(
                m_pTaps, m_pTail + (r * SURROUND_MAX_TAIL_PARTITIONS + p) * SURROUND_FFT_SIZE);
        }
    }
    // Set only after all spectra are written. Slots beyond a shorter tail may still hold an
    // earlier response, and the count hides them.
    m_lEarlyPartitions = SURROUND_EARLY_PARTITIONS;
    m_lTailPartitions = static_cast<LONG>(tailPartitions);
}

#pragma code_seg()
VOID CPartitionedConvolver::SetWidth(LONG lLevel) {
    if (lLevel == m_lWidthLevel) {
        return;
    }
    m_lWidthLevel = lLevel;
    // The table's a and b land in the filters' own storage and become a + b and a - b there.
    if (SurroundWidthTable(lLevel, m_fMid, m_fSide)) {
        m_ulWidthLength = SURROUND_WIDTH_TAPS;
        // Both values are read before either is overwritten: a = 0.6 and b = 0.2 become 0.8 in mid
        // and 0.4 in side.
        for (ULONG i = 0; i < SURROUND_WIDTH_TAPS; ++i) {
            const float a = m_fMid[i];
            const float b = m_fSide[i];
            m_fMid[i] = a + b;
            m_fSide[i] = a - b;
        }
    } else {
        m_ulWidthLength = 1;
        RtlZeroMemory(m_fMid, sizeof(m_fMid));
        RtlZeroMemory(m_fSide, sizeof(m_fSide));
        // A single tap of 1.0 returns its input unchanged, and equal mid and side filters leave
        // the stereo image as it was.
        m_fMid[0] = 1.0f;
        m_fSide[0] = 1.0f;
    }
    // Before Create only the taps and the level are stored. Afterwards the specifications are
    // rebuilt and the delay lines cleared, so a level change also drops the filters' history.
    if (m_pMidSpec != NULL) {
        ippsFIRSRInit_32f(m_fMid, static_cast<int>(m_ulWidthLength), ippAlgDirect, m_pMidSpec);
        ippsFIRSRInit_32f(m_fSide, static_cast<int>(m_ulWidthLength), ippAlgDirect, m_pSideSpec);
        ippsZero_32f(m_pMidDelay, SURROUND_WIDTH_DELAY_LINE);
        ippsZero_32f(m_pSideDelay, SURROUND_WIDTH_DELAY_LINE);
    }
}

#pragma code_seg()
VOID CPartitionedConvolver::ResetState() {
    // One test covers both lines, because Create keeps either all of its buffers or none.
    if (m_pMidDelay != NULL) {
        ippsZero_32f(m_pMidDelay, SURROUND_WIDTH_DELAY_LINE);
        ippsZero_32f(m_pSideDelay, SURROUND_WIDTH_DELAY_LINE);
    }
}

#pragma code_seg()
const float* CPartitionedConvolver::GetEarlyPartition(ULONG ulResponse, ULONG ulPartition) const {
    // The sign is tested before the cast: -1 as a ULONG is 4294967295 and would let nearly every
    // partition index through.
    if (m_lEarlyPartitions < 0 || ulResponse >= SURROUND_EARLY_RESPONSES ||
        ulPartition >= static_cast<ULONG>(m_lEarlyPartitions)) {
        return NULL;
    }
    return m_pEarly + (ulResponse * SURROUND_EARLY_PARTITIONS + ulPartition) * SURROUND_FFT_SIZE;
}

#pragma code_seg()
const float* CPartitionedConvolver::GetTailPartition(ULONG ulResponse, ULONG ulPartition) const {
    // The limit is the loaded count, not the capacity, so leftover spectra of a longer tail stay
    // out of reach.
    if (m_lTailPartitions < 0 || ulResponse >= SURROUND_TAIL_RESPONSES ||
        ulPartition >= static_cast<ULONG>(m_lTailPartitions)) {
        return NULL;
    }
    return m_pTail + (ulResponse * SURROUND_MAX_TAIL_PARTITIONS + ulPartition) * SURROUND_FFT_SIZE;
}
