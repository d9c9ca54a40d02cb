// channelcount.h - the channel-count rule of the boolean and level controls.
//
// A client sees every channel of a control whose path ends in a stream, speaker, HDMI or line
// endpoint, and at most two channels on every other endpoint type (headphones, headsets,
// microphones ...). The value operations still accept every channel of the full count.
#pragma once

#include <controlinterfaces.h>

constexpr ULONG CONTROL_LIMITED_CHANNELS = 2;

constexpr ULONG ControlChannelCount(ULONG FullCount, ULONG EndpointType) {
    return (EndpointType == ENDPOINT_KIND_STREAM || EndpointType == ENDPOINT_KIND_SPK ||
            EndpointType == ENDPOINT_KIND_HDMI || EndpointType == ENDPOINT_KIND_LINE)
               ? FullCount
               : (FullCount < CONTROL_LIMITED_CHANNELS ? FullCount : CONTROL_LIMITED_CHANNELS);
}
