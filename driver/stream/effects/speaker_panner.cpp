// speaker_panner.cpp
//
// CSpeakerPanner (see speaker_panner.h).
#include "speaker_panner.h"

#include <emmintrin.h>

#include <ipps.h>

#include "angle_math.h"
#include "fast_math.h"

namespace {

// Internal channel i is read from and written back to WAVE channel kWaveChannel[i].
const ULONG kWaveChannel[PANNER_CHANNELS] = {
    WAVE_CHANNEL_FL, WAVE_CHANNEL_FR, WAVE_CHANNEL_BL, WAVE_CHANNEL_BR,
    WAVE_CHANNEL_FC, WAVE_CHANNEL_SL, WAVE_CHANNEL_SR, WAVE_CHANNEL_LFE,
};

// Degrees in the internal order FL, FR, BL, BR, FC, SL, SR, with negative values on the left. The
// LFE has no entry.
const float kNominalAzimuth[PANNER_SPEAKERS] = {-30.0f, 30.0f,   -150.0f, 150.0f,
                                                0.0f,   -100.0f, 100.0f};

// An arc no wider than this counts as zero, which keeps SetSpeakerPosition from dividing by it
// when the target sits on a speaker.
const float kMinArcDegrees = 1.1920929e-7f;  // 2^-23

// a mod 360 for a difference of two wrapped azimuths.
float Mod360(float a) {
    // Both azimuths lie within -180 to 180, so their difference lies within -360 to 360 and one
    // correction is enough.
    if (a < 0.0f) {
        a += 360.0f;
    }
    // Not an else branch: a tiny negative difference such as -1e-9 rounds to exactly 360 after the
    // addition above and must still become 0.
    if (a >= 360.0f) {
        a -= 360.0f;
    }
    return a;
}

// Replaces an exact zero with 1e-12, so that a gain stored in the routing is not exactly 0.
float NonZero(float fGain) {
    return fGain == 0.0f ? PANNER_SILENT_GAIN : fGain;
}

}  // namespace

#pragma code_seg("PAGE")
// Starts with the identity routing: each channel goes to its own speaker at gain 1, with that same
// speaker as second at the silent gain. The buffer pointers must start as NULL, because
// AllocateBuffers and FreeBuffers read them to tell what exists.
CSpeakerPanner::CSpeakerPanner() {
    PAGED_CODE();
    for (ULONG i = 0; i < PANNER_SPEAKERS; ++i) {
        m_fNominalAzimuth[i] = kNominalAzimuth[i];
        m_fAzimuth[i] = kNominalAzimuth[i];
        m_pAccumulator[i] = NULL;
        m_Applied.ulFirstSpeaker[i] = i;
        m_Applied.ulSecondSpeaker[i] = i;
        m_Applied.fFirstGain[i] = 1.0f;
        m_Applied.fSecondGain[i] = PANNER_SILENT_GAIN;
    }
    for (ULONG i = 0; i < PANNER_CHANNELS; ++i) {
        m_fDistance[i] = 0.0f;
        m_pInput[i] = NULL;
    }
    m_pTemp = NULL;
    // With both routings equal, the first position change alters one channel's entry, and the
    // crossfade holds the others at their level.
    m_Pending = m_Applied;
    m_fLfeGain = 1.0f;
    m_fPreviousLfeGain = 1.0f;
    m_bCrossfadePending = 0;
}

#pragma code_seg()
CSpeakerPanner::~CSpeakerPanner() {
    FreeBuffers();
}

#pragma code_seg()
// Clears each pointer after freeing it, so a later call, such as the destructor's after a failed
// allocation, does not free a vector twice. A NULL m_pTemp also turns Process into a no-op.
VOID CSpeakerPanner::FreeBuffers() {
    for (ULONG i = 0; i < PANNER_CHANNELS; ++i) {
        ippsFree(m_pInput[i]);
        m_pInput[i] = NULL;
    }
    for (ULONG i = 0; i < PANNER_SPEAKERS; ++i) {
        ippsFree(m_pAccumulator[i]);
        m_pAccumulator[i] = NULL;
    }
    ippsFree(m_pTemp);
    m_pTemp = NULL;
}

#pragma code_seg("PAGE")
BOOLEAN CSpeakerPanner::AllocateBuffers() {
    PAGED_CODE();
    BOOLEAN bOk = TRUE;
    for (ULONG i = 0; i < PANNER_CHANNELS && bOk; ++i) {
        if (m_pInput[i] == NULL) {
            m_pInput[i] = ippsMalloc_32f(PANNER_CHUNK_FRAMES);
        }
        bOk = m_pInput[i] != NULL;
    }
    for (ULONG i = 0; i < PANNER_SPEAKERS && bOk; ++i) {
        if (m_pAccumulator[i] == NULL) {
            m_pAccumulator[i] = ippsMalloc_32f(PANNER_CHUNK_FRAMES);
        }
        bOk = m_pAccumulator[i] != NULL;
    }
    // m_pTemp is allocated last and freed together with the rest, so a non-NULL m_pTemp means that
    // all the vectors exist. Process relies on this and tests it alone.
    if (bOk && m_pTemp == NULL) {
        m_pTemp = ippsMalloc_32f(PANNER_CHUNK_FRAMES);
        bOk = m_pTemp != NULL;
    }
    if (!bOk) {
        FreeBuffers();
    }
    return bOk;
}

#pragma code_seg()
// Gives the wrapped azimuth. An index from 7 up, the LFE's included, gives 0, which is also a
// valid azimuth.
float CSpeakerPanner::GetStoredAzimuth(ULONG ulSpeaker) const {
    return ulSpeaker < PANNER_SPEAKERS ? m_fAzimuth[ulSpeaker] : 0.0f;
}

#pragma code_seg()
// Turns a position into two speakers and two gains. For the seven main channels the result goes
// into m_Pending only; m_Applied stays as the start of the fade until ProcessChunk has run it. The
// position takes effect with the next processed chunk.
BOOLEAN CSpeakerPanner::SetSpeakerPosition(ULONG ulChannel, float fDistance, float fAzimuth) {
    if (ulChannel >= PANNER_CHANNELS) {
        return FALSE;
    }
    m_fPreviousLfeGain = m_fLfeGain;
    m_fDistance[ulChannel] = fDistance;

    const float fRatio = PANNER_REFERENCE_DISTANCE / fDistance;
    // Gain falls with the square of the distance: 60 gives 0.25, 30 gives 1, and 15 would give 4
    // but is capped at 2.37. Squaring also drops the sign of a negative distance.
    float e = fRatio * fRatio;
    if (!(e <= PANNER_MAX_DISTANCE_GAIN)) {
        e = PANNER_MAX_DISTANCE_GAIN;  // also a distance of 0 (infinite gain) or NaN
    }

    // The LFE takes its gain from the distance alone. It must leave here, since index 7 lies past
    // the end of the azimuth and routing arrays.
    if (ulChannel == PANNER_LFE_CHANNEL) {
        m_fLfeGain = e;
        m_bCrossfadePending = 1;
        return TRUE;
    }

    const float a = WrapAzimuthDegrees(fAzimuth);
    m_fAzimuth[ulChannel] = a;

    ULONG ulFirst = 0;
    ULONG ulSecond = 0;
    float fBestFirst = 361.0f;
    float fBestSecond = 361.0f;
    // Finds the nearest speaker at or below the target azimuth (first) and the nearest at or above
    // it (second), going round the circle. The start value 361 exceeds every Mod360 result, so the
    // first comparison succeeds. A target of -160 finds BR 50 degrees before it and BL 10 degrees
    // after it. A target exactly on a speaker finds that speaker twice.
    for (ULONG i = 0; i < PANNER_SPEAKERS; ++i) {
        const float fAfter = Mod360(a - m_fNominalAzimuth[i]);
        const float fBefore = Mod360(m_fNominalAzimuth[i] - a);
        if (fAfter < fBestFirst) {
            fBestFirst = fAfter;
            ulFirst = i;
        }
        if (fBefore < fBestSecond) {
            fBestSecond = fBefore;
            ulSecond = i;
        }
    }
    const float m = Mod360(a - m_fNominalAzimuth[ulFirst]);
    // The arc from the first speaker to the second through the target: for -160 it is 50 - 150 +
    // 160 = 60 degrees.
    const float fArc = Mod360(m + m_fNominalAzimuth[ulSecond] - a);

    float fFirstGain;
    float fSecondGain;
    if (fArc <= kMinArcDegrees) {
        fFirstGain = e;
        fSecondGain = PANNER_SILENT_GAIN * e;
    } else {
        // f is the target's share of the arc. The squares of the two roots add up to 1, which
        // keeps the power constant: at -15, f = 15 / 30 = 0.5 and both gains are about 0.707
        // before the distance gain.
        const float f = m / fArc;
        fFirstGain = FastSqrtF(1.0f - f) * e;
        fSecondGain = FastSqrtF(f) * e;
    }
    m_Pending.ulFirstSpeaker[ulChannel] = ulFirst;
    m_Pending.ulSecondSpeaker[ulChannel] = ulSecond;
    m_Pending.fFirstGain[ulChannel] = NonZero(fFirstGain);
    m_Pending.fSecondGain[ulChannel] = NonZero(fSecondGain);
    m_bCrossfadePending = 1;
    return TRUE;
}

// Sample path: runs under the owner's spin lock at up to DISPATCH_LEVEL.
#pragma code_seg()
VOID CSpeakerPanner::Process(float** ppIn, float** ppOut, ULONG ulFrames) {
    if (ppIn == NULL || ppOut == NULL || m_pTemp == NULL) {
        return;
    }
    // All pointers are checked before the first chunk, so a NULL block cannot leave the output
    // partly written.
    for (ULONG i = 0; i < PANNER_CHANNELS; ++i) {
        if (ppIn[i] == NULL || ppOut[i] == NULL) {
            return;
        }
    }
    for (ULONG ulStart = 0; ulStart < ulFrames; ulStart += PANNER_CHUNK_FRAMES) {
        // A block of 300 frames runs as 128, 128 and 44. A pending crossfade is used up by the
        // first of these chunks.
        ULONG c = ulFrames - ulStart;
        if (c > PANNER_CHUNK_FRAMES) {
            c = PANNER_CHUNK_FRAMES;
        }
        const float* pIn[PANNER_CHANNELS];
        float* pOut[PANNER_CHANNELS];
        for (ULONG i = 0; i < PANNER_CHANNELS; ++i) {
            pIn[i] = ppIn[kWaveChannel[i]] + ulStart;
            pOut[i] = ppOut[kWaveChannel[i]] + ulStart;
        }
        ProcessChunk(pIn, pOut, c);
    }
}

// Each speaker's sum over the channels routed to it, 0 + in x gain added channel by channel in
// the order 0 to 6 (first speaker before second), as accumulating block by block would give:
// 16 frames at a time in SSE2 registers, every speaker's sums of a step made before any is
// written (the output blocks may be the input blocks), then frame by frame.
#pragma code_seg()
VOID CSpeakerPanner::MixSpeakers(const float* const* pIn, float* const* pOut, ULONG ulFrames) {
    // A channel adds two entries, and both may go to one speaker, so a single speaker can collect
    // up to 14.
    const float* pSource[PANNER_SPEAKERS][2 * PANNER_SPEAKERS];
    float fGain[PANNER_SPEAKERS][2 * PANNER_SPEAKERS];
    ULONG ulCount[PANNER_SPEAKERS] = {};
    for (ULONG i = 0; i < PANNER_SPEAKERS; ++i) {
        const ULONG ulFirst = m_Applied.ulFirstSpeaker[i];
        pSource[ulFirst][ulCount[ulFirst]] = pIn[i];
        // The count goes up only here, after the source pointer and its gain have been stored
        // under the same index.
        fGain[ulFirst][ulCount[ulFirst]++] = m_Applied.fFirstGain[i];
        const ULONG ulSecond = m_Applied.ulSecondSpeaker[i];
        pSource[ulSecond][ulCount[ulSecond]] = pIn[i];
        fGain[ulSecond][ulCount[ulSecond]++] = m_Applied.fSecondGain[i];
    }
    constexpr ULONG kStep = 16;
    alignas(16) float fSums[PANNER_SPEAKERS][kStep];
    ULONG k = 0;
    // A chunk of 44 frames takes two steps of 16 here and leaves 12 frames to the scalar loop.
    for (; k + kStep <= ulFrames; k += kStep) {
        for (ULONG s = 0; s < PANNER_SPEAKERS; ++s) {
            __m128 sum0 = _mm_setzero_ps();
            __m128 sum1 = _mm_setzero_ps();
            __m128 sum2 = _mm_setzero_ps();
            __m128 sum3 = _mm_setzero_ps();
            for (ULONG j = 0; j < ulCount[s]; ++j) {
                // The channel blocks come from the caller with no promised alignment, hence the
                // unaligned loads; only fSums is aligned to 16 bytes.
                const float* x = pSource[s][j] + k;
                const __m128 g = _mm_set1_ps(fGain[s][j]);
                sum0 = _mm_add_ps(sum0, _mm_mul_ps(_mm_loadu_ps(x), g));
                sum1 = _mm_add_ps(sum1, _mm_mul_ps(_mm_loadu_ps(x + 4), g));
                sum2 = _mm_add_ps(sum2, _mm_mul_ps(_mm_loadu_ps(x + 8), g));
                sum3 = _mm_add_ps(sum3, _mm_mul_ps(_mm_loadu_ps(x + 12), g));
            }
            _mm_store_ps(fSums[s], sum0);
            _mm_store_ps(fSums[s] + 4, sum1);
            _mm_store_ps(fSums[s] + 8, sum2);
            _mm_store_ps(fSums[s] + 12, sum3);
        }
        for (ULONG s = 0; s < PANNER_SPEAKERS; ++s) {
            float* out = pOut[s] + k;
            _mm_storeu_ps(out, _mm_load_ps(fSums[s]));
            _mm_storeu_ps(out + 4, _mm_load_ps(fSums[s] + 4));
            _mm_storeu_ps(out + 8, _mm_load_ps(fSums[s] + 8));
            _mm_storeu_ps(out + 12, _mm_load_ps(fSums[s] + 12));
        }
    }
    for (; k < ulFrames; ++k) {
        float fFrame[PANNER_SPEAKERS];
        for (ULONG s = 0; s < PANNER_SPEAKERS; ++s) {
            float sum = 0.0f;
            for (ULONG j = 0; j < ulCount[s]; ++j) {
                sum += pSource[s][j][k] * fGain[s][j];
            }
            fFrame[s] = sum;
        }
        for (ULONG s = 0; s < PANNER_SPEAKERS; ++s) {
            pOut[s][k] = fFrame[s];
        }
    }
}

// During a crossfade the speakers' sums are made in the accumulators from the input blocks
// directly, then written to the output blocks (which may be the input blocks); otherwise
// MixSpeakers makes them. The LFE goes straight from input to output.
#pragma code_seg()
VOID CSpeakerPanner::ProcessChunk(const float* const* pIn, float* const* pOut, ULONG ulFrames) {
    // The accumulators and the ramp hold 128 floats, and the steady path writes frame 0 of each
    // output, so both limits matter.
    if (ulFrames == 0 || ulFrames > PANNER_CHUNK_FRAMES) {
        return;
    }
    const int n = static_cast<int>(ulFrames);
    const float* pLfeIn = pIn[PANNER_LFE_CHANNEL];
    float* pLfeOut = pOut[PANNER_LFE_CHANNEL];

    if (m_bCrossfadePending) {
        for (ULONG s = 0; s < PANNER_SPEAKERS; ++s) {
            ippsZero_32f(m_pAccumulator[s], n);
        }
        // m_pTemp holds the fade-in ramp k / c.
        const float fFrames = static_cast<float>(ulFrames);
        // The ramp runs from 0 to (c - 1) / c, and the following chunk continues at the full new
        // gain. Dividing by the actual length lets a short chunk complete its fade.
        for (ULONG k = 0; k < ulFrames; ++k) {
            m_pTemp[k] = static_cast<float>(k) / fFrames;
        }
        for (ULONG i = 0; i < PANNER_SPEAKERS; ++i) {
            const float* pChannel = pIn[i];
            float* pOldFirst = m_pAccumulator[m_Applied.ulFirstSpeaker[i]];
            float* pOldSecond = m_pAccumulator[m_Applied.ulSecondSpeaker[i]];
            float* pNewFirst = m_pAccumulator[m_Pending.ulFirstSpeaker[i]];
            float* pNewSecond = m_pAccumulator[m_Pending.ulSecondSpeaker[i]];
            for (ULONG k = 0; k < ulFrames; ++k) {
                const float fIn = m_pTemp[k];
                const float fOut = 1.0f - fIn;
                // The four pointers may name the same accumulator, so each share is added
                // separately. Moving FL to -15 with a constant input of 1 gives, at frame 64 of
                // 128, 0.5 + 0.354 on FL and 0.354 on FC.
                pOldFirst[k] += pChannel[k] * m_Applied.fFirstGain[i] * fOut;
                pOldSecond[k] += pChannel[k] * m_Applied.fSecondGain[i] * fOut;
                pNewFirst[k] += pChannel[k] * m_Pending.fFirstGain[i] * fIn;
                pNewSecond[k] += pChannel[k] * m_Pending.fSecondGain[i] * fIn;
            }
        }
        for (ULONG k = 0; k < ulFrames; ++k) {
            pLfeOut[k] =
                pLfeIn[k] * (m_fPreviousLfeGain * (1.0f - m_pTemp[k]) + m_fLfeGain * m_pTemp[k]);
        }
        for (ULONG s = 0; s < PANNER_SPEAKERS; ++s) {
            ippsCopy_32f(m_pAccumulator[s], pOut[s], n);
        }
        // The new routing becomes the applied one only after the old gains have been used for the
        // whole chunk.
        m_Applied = m_Pending;
        m_fPreviousLfeGain = m_fLfeGain;
        m_bCrossfadePending = 0;
        return;
    }

    MixSpeakers(pIn, pOut, ulFrames);
    ippsMulC_32f(pLfeIn, m_fLfeGain, pLfeOut, n);
    // Adds 1e-12 to the first frame of each steady chunk, so silent input does not come out as all
    // zeros. Crossfade chunks return before this point.
    for (ULONG i = 0; i < PANNER_CHANNELS; ++i) {
        pOut[i][0] += PANNER_SILENT_GAIN;
    }
}
