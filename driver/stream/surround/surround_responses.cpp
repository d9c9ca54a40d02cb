// surround_responses.cpp
//
// The response and width tables (surround_responses.h) and the synthesis of their taps. An early
// response is a direct path (near ear at tap 0, far ear later and quieter), six first reflections
// and a diffuse part, all under an exponential decay; a tail response is decaying diffuse sound
// that fades to 0 at its last tap. The diffuse parts come from an integer hash of (seed, tap), so
// every tap is the same on every load.
#include "surround_responses.h"

#include "fast_math.h"

namespace {

// Direct-path delays (samples at 44100 Hz) and far-ear gains of the five sources FL, FR, FC, BL,
// BR for each position: the four spreads and the narrow centre position 31.
struct POSITION_SHAPE {
    USHORT usDelay[SURROUND_RESPONSE_SOURCES];
    float fGain[SURROUND_RESPONSE_SOURCES];
};
constexpr POSITION_SHAPE kPositions[5] = {
    {{9, 9, 0, 25, 25}, {0.80f, 0.80f, 1.0f, 0.62f, 0.62f}},
    {{13, 13, 0, 27, 27}, {0.74f, 0.74f, 1.0f, 0.60f, 0.60f}},
    {{17, 17, 0, 28, 28}, {0.68f, 0.68f, 1.0f, 0.58f, 0.58f}},
    {{21, 21, 0, 29, 29}, {0.63f, 0.63f, 1.0f, 0.56f, 0.56f}},
    {{3, 3, 0, 12, 12}, {0.95f, 0.95f, 1.0f, 0.85f, 0.85f}},
};

// One early-response row: the position's direct paths, the reflection level and the decay.
constexpr SURROUND_EARLY_TABLE Early(LONG lMode, LONG lCode, ULONG ulPosition, float fReflection,
                                     float fDecay) {
    const POSITION_SHAPE& p = kPositions[ulPosition];
    return {lMode,
            lCode,
            {p.usDelay[0], p.usDelay[1], p.usDelay[2], p.usDelay[3], p.usDelay[4]},
            {p.fGain[0], p.fGain[1], p.fGain[2], p.fGain[3], p.fGain[4]},
            fReflection,
            fDecay,
            0x9E3779B9u * ULONG(lMode * 64 + lCode)};
}

// Mode 3 is the largest room (slowest decay), mode 1 the smallest; variant 1 (codes 25, 30, 35,
// 40) has stronger reflections; code 31 is the narrow centre position.
constexpr float kDecayMode3 = 900.0f;
constexpr float kDecayMode2 = 600.0f;
constexpr float kDecayMode1 = 400.0f;
constexpr float kReflectionVariant0 = 0.30f;
constexpr float kReflectionVariant1 = 0.45f;
constexpr float kReflectionCentre = 0.25f;

const SURROUND_EARLY_TABLE kEarlyTables[] = {
    Early(3, 24, 0, kReflectionVariant0, kDecayMode3),
    Early(3, 29, 1, kReflectionVariant0, kDecayMode3),
    Early(3, 34, 2, kReflectionVariant0, kDecayMode3),
    Early(3, 39, 3, kReflectionVariant0, kDecayMode3),
    Early(3, 25, 0, kReflectionVariant1, kDecayMode3),
    Early(3, 30, 1, kReflectionVariant1, kDecayMode3),
    Early(3, 35, 2, kReflectionVariant1, kDecayMode3),
    Early(3, 40, 3, kReflectionVariant1, kDecayMode3),
    Early(3, 31, 4, kReflectionCentre, kDecayMode3),
    Early(2, 24, 0, kReflectionVariant0, kDecayMode2),
    Early(2, 29, 1, kReflectionVariant0, kDecayMode2),
    Early(2, 34, 2, kReflectionVariant0, kDecayMode2),
    Early(2, 39, 3, kReflectionVariant0, kDecayMode2),
    Early(2, 25, 0, kReflectionVariant1, kDecayMode2),
    Early(2, 30, 1, kReflectionVariant1, kDecayMode2),
    Early(2, 35, 2, kReflectionVariant1, kDecayMode2),
    Early(2, 40, 3, kReflectionVariant1, kDecayMode2),
    Early(2, 31, 4, kReflectionCentre, kDecayMode2),
    Early(1, 24, 0, kReflectionVariant0, kDecayMode1),
    Early(1, 29, 1, kReflectionVariant0, kDecayMode1),
    Early(1, 34, 2, kReflectionVariant0, kDecayMode1),
    Early(1, 39, 3, kReflectionVariant0, kDecayMode1),
    Early(1, 25, 0, kReflectionVariant1, kDecayMode1),
    Early(1, 30, 1, kReflectionVariant1, kDecayMode1),
    Early(1, 35, 2, kReflectionVariant1, kDecayMode1),
    Early(1, 40, 3, kReflectionVariant1, kDecayMode1),
    Early(1, 31, 4, kReflectionCentre, kDecayMode1),
};

const SURROUND_TAIL_TABLE kTailTables[] = {
    {3, 0, 7168, 0.050f, 0x3001u}, {3, 1, 7168, 0.060f, 0x3002u}, {3, 2, 6144, 0.040f, 0x3003u},
    {2, 0, 3072, 0.040f, 0x2001u}, {2, 1, 5120, 0.050f, 0x2002u}, {2, 2, 6144, 0.040f, 0x2003u},
    {1, 0, 3072, 0.030f, 0x1001u}, {1, 1, 3072, 0.040f, 0x1002u}, {1, 2, 6144, 0.040f, 0x1003u},
};

// Side-channel gains of the width levels 5, 10, 15, 20 and 30 (20 leaves the image as it is).
struct WIDTH_LEVEL {
    LONG lLevel;
    float fSideGain;
};
const WIDTH_LEVEL kWidthLevels[] = {
    {5, 0.25f}, {10, 0.5f}, {15, 0.75f}, {20, 1.0f}, {30, 1.5f},
};

// A value in [-1, 1) from an integer hash of seed and index.
float Noise(ULONG ulSeed, ULONG ulIndex) {
    ULONG h = ulSeed ^ (ulIndex * 0x85EBCA6Bu);
    h ^= h >> 16;
    h *= 0x7FEB352Du;
    h ^= h >> 15;
    h *= 0x846CA68Bu;
    h ^= h >> 16;
    return static_cast<float>(h >> 8) * (1.0f / 8388608.0f) - 1.0f;
}

// 10^(-tap / decay): 20 dB less every `decay` taps.
float Decay(ULONG ulTap, float fDecayTaps) {
    return FastPowF(10.0f, -static_cast<float>(ulTap) / fDecayTaps);
}

LONG GroupOfCode(LONG lCode) {
    switch (lCode) {
        case 24:
        case 29:
        case 34:
        case 39:
            return 0;
        case 25:
        case 30:
        case 35:
        case 40:
            return 1;
        case SURROUND_CODE_CENTRE:
            return 2;
        default:
            return -1;
    }
}

float EarlyTap(const SURROUND_EARLY_TABLE* t, ULONG ulResponse, ULONG ulTap) {
    const ULONG source = ulResponse / 2;
    const BOOLEAN leftEar = (ulResponse % 2) == 0;
    // Sources on the left (FL, BL) reach the right ear late and quieter, and the other way round;
    // the centre source reaches both ears at once.
    const BOOLEAN sourceOnLeft = source == 0 || source == 3;
    const BOOLEAN centre = source == 2;
    const BOOLEAN farEar = !centre && (sourceOnLeft != leftEar);
    float v = 0.0f;
    if (ulTap == (farEar ? t->usFarDelay[source] : 0u)) {
        v += farEar ? t->fFarGain[source] : 1.0f;
    }
    // Six first reflections between taps 40 and 1000, placed by the hash.
    for (ULONG k = 0; k < 6; ++k) {
        const float position = Noise(t->ulSeed + ulResponse, 1000 + k);
        const ULONG tap = 40 + static_cast<ULONG>((position + 1.0f) * 480.0f);
        if (ulTap == tap) {
            v += t->fReflectionGain * (k % 2 == 0 ? 1.0f : -1.0f);
        }
    }
    v += 0.02f * Noise(t->ulSeed + 17 * ulResponse, ulTap);
    return v * Decay(ulTap, t->fDecayTaps);
}

float TailTap(const SURROUND_TAIL_TABLE* t, ULONG ulResponse, ULONG ulTap) {
    const float fade = static_cast<float>(t->ulTaps - ulTap) / static_cast<float>(t->ulTaps);
    return t->fLevel * fade * Noise(t->ulSeed + 101 * ulResponse, ulTap) *
           Decay(ulTap, static_cast<float>(t->ulTaps) / 3.0f);
}

}  // namespace

#pragma code_seg()
const SURROUND_EARLY_TABLE* SurroundFindEarlyTable(LONG lMode, LONG lCode) {
    for (const SURROUND_EARLY_TABLE& t : kEarlyTables) {
        if (t.lMode == lMode && t.lCode == lCode) {
            return &t;
        }
    }
    return NULL;
}

#pragma code_seg()
const SURROUND_TAIL_TABLE* SurroundFindTailTable(LONG lMode, LONG lCode) {
    const LONG group = GroupOfCode(lCode);
    for (const SURROUND_TAIL_TABLE& t : kTailTables) {
        if (t.lMode == lMode && t.lGroup == group) {
            return &t;
        }
    }
    return NULL;
}

#pragma code_seg()
VOID SurroundEarlyTaps(const SURROUND_EARLY_TABLE* pTable, ULONG ulResponse, ULONG ulFirst,
                       ULONG ulCount, float* pDst) {
    for (ULONG i = 0; i < ulCount; ++i) {
        const ULONG tap = ulFirst + i;
        pDst[i] =
            (ulResponse < SURROUND_EARLY_RESPONSES && tap >= ulFirst && tap < SURROUND_EARLY_TAPS)
                ? EarlyTap(pTable, ulResponse, tap)
                : 0.0f;
    }
}

#pragma code_seg()
VOID SurroundTailTaps(const SURROUND_TAIL_TABLE* pTable, ULONG ulResponse, ULONG ulFirst,
                      ULONG ulCount, float* pDst) {
    for (ULONG i = 0; i < ulCount; ++i) {
        const ULONG tap = ulFirst + i;
        pDst[i] = (ulResponse < SURROUND_TAIL_RESPONSES && tap >= ulFirst && tap < pTable->ulTaps)
                      ? TailTap(pTable, ulResponse, tap)
                      : 0.0f;
    }
}

#pragma code_seg()
BOOLEAN SurroundWidthTable(LONG lLevel, float* pA, float* pB) {
    for (const WIDTH_LEVEL& w : kWidthLevels) {
        if (w.lLevel == lLevel) {
            // mid = a + b = 1, side = a - b = the level's gain, both at tap 0.
            for (ULONG i = 0; i < SURROUND_WIDTH_TAPS; ++i) {
                pA[i] = 0.0f;
                pB[i] = 0.0f;
            }
            pA[0] = (1.0f + w.fSideGain) * 0.5f;
            pB[0] = (1.0f - w.fSideGain) * 0.5f;
            return TRUE;
        }
    }
    return FALSE;
}
