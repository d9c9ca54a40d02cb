// remix_channels.h
//
// RemixChannels: folds a 4-, 6- or 8-channel block down to two channels in place. The result is
// left in channels 0 and 1 without normalisation (a limiter that follows bounds the level); the
// other channels keep their samples. Any other channel count leaves the data unchanged.
//   8: L = FL + 0.707 FC + LFE + BL + SL   R = FR + 0.707 FC + LFE + BR + SR
//   6: L = FL + 0.707 FC + LFE + BL        R = FR + 0.707 FC + LFE + BR
//   4 (FL, FR, BL, BR): L = FL - BL        R = FR + BR
// Sample path: any IRQL up to DISPATCH_LEVEL; allocates nothing.
#ifndef DRIVER_STREAM_EFFECTS_REMIX_CHANNELS_H_
#define DRIVER_STREAM_EFFECTS_REMIX_CHANNELS_H_

#include <wdm.h>

constexpr float REMIX_CENTRE_GAIN = 0.707f;

VOID RemixChannels(_Inout_updates_(ulChannels) float** ppChannels, _In_ ULONG ulChannels,
                   _In_ ULONG ulFrames);

#endif  // DRIVER_STREAM_EFFECTS_REMIX_CHANNELS_H_
