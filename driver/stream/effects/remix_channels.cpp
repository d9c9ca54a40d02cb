// remix_channels.cpp
//
// RemixChannels (see remix_channels.h).
#include "remix_channels.h"

#include "effects_defs.h"

#pragma code_seg()
// Adds the surround, centre and LFE samples onto the first two channels of a planar float block,
// frame by frame, writing over those two. Channel pointers and the channel count are checked
// before the first write, so a refused call leaves the samples as they were. The count then picks
// the layout, because a pointer beyond the count may not be read. The sums are not scaled or
// clipped, so they can exceed full scale.
VOID RemixChannels(float** ppChannels, ULONG ulChannels, ULONG ulFrames) {
    if (ppChannels == NULL) {
        return;
    }
    // The test on EFFECTS_MAX_CHANNELS stops an oversized count from reading further pointers
    // here; a count such as 9 is then turned away by the next check.
    for (ULONG c = 0; c < ulChannels && c < EFFECTS_MAX_CHANNELS; ++c) {
        if (ppChannels[c] == NULL) {
            return;
        }
    }
    if (ulChannels != 4 && ulChannels != 6 && ulChannels != 8) {
        return;  // only the first ulChannels pointers may be read
    }
    float* pL = ppChannels[WAVE_CHANNEL_FL];
    float* pR = ppChannels[WAVE_CHANNEL_FR];
    switch (ulChannels) {
        case 8: {
            const float* pC = ppChannels[WAVE_CHANNEL_FC];
            const float* pLfe = ppChannels[WAVE_CHANNEL_LFE];
            const float* pBL = ppChannels[WAVE_CHANNEL_BL];
            const float* pBR = ppChannels[WAVE_CHANNEL_BR];
            const float* pSL = ppChannels[WAVE_CHANNEL_SL];
            const float* pSR = ppChannels[WAVE_CHANNEL_SR];
            for (ULONG i = 0; i < ulFrames; ++i) {
                // Centre and LFE reach both sides equally, so their share is worked out once per
                // frame: FC = 1 and LFE = 0.5 add 1.207 to left and right.
                const float fCommon = REMIX_CENTRE_GAIN * pC[i] + pLfe[i];
                pL[i] = pL[i] + fCommon + pBL[i] + pSL[i];
                pR[i] = pR[i] + fCommon + pBR[i] + pSR[i];
            }
            break;
        }
        case 6: {
            const float* pC = ppChannels[WAVE_CHANNEL_FC];
            const float* pLfe = ppChannels[WAVE_CHANNEL_LFE];
            const float* pBL = ppChannels[WAVE_CHANNEL_BL];
            const float* pBR = ppChannels[WAVE_CHANNEL_BR];
            for (ULONG i = 0; i < ulFrames; ++i) {
                const float fCommon = REMIX_CENTRE_GAIN * pC[i] + pLfe[i];
                pL[i] = pL[i] + fCommon + pBL[i];
                pR[i] = pR[i] + fCommon + pBR[i];
            }
            break;
        }
        case 4: {
            // Four-channel streams carry FL, FR, BL, BR in that order.
            const float* pBL = ppChannels[2];
            const float* pBR = ppChannels[3];
            for (ULONG i = 0; i < ulFrames; ++i) {
                // The back left sample is subtracted while the back right one is added: with all
                // four channels at 1, left becomes 0 and right becomes 2.
                pL[i] = pL[i] - pBL[i];
                pR[i] = pR[i] + pBR[i];
            }
            break;
        }
        default:
            break;
    }
}
