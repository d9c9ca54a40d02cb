// interfaces.cpp - the endpoint-kind names.
#include "interfaces.h"

// The position is the endpoint kind, so order matters: 2 gives "HP", 20 gives "Rec". Rule out
// ENDPOINT_KIND_INVALID before indexing.
const char* const g_EndpointKindNames[MAX_ENDPOINT_KINDS] = {
    "Stream",
    "SPK",
    "HP",
    "SPDIF",
    "HDMI",
    "DisplayPort",
    "Line",
    "Mic",
    "Aux",
    "CD",
    "Video",
    "FMic",
    "Telephone",
    "HandSet",
    "HeadSet",
    "Speakerphone",
    "StereoMix",
    "FHP",
    "EchoSuppressingSpeakerphone",
    "CommSPK",
    "Rec",
};
