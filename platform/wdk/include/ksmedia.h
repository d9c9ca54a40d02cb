// ksmedia.h - the kernel-streaming media definitions that the driver uses: the audio data-format
// subtypes (the wave format tags as GUIDs).
#pragma once

#include <mmreg.h>

// {00000001-0000-0010-8000-00AA00389B71}
DEFINE_GUID(KSDATAFORMAT_SUBTYPE_PCM, 0x00000001, 0x0000, 0x0010, 0x80, 0x00, 0x00, 0xAA, 0x00,
            0x38, 0x9B, 0x71);
// {00000003-0000-0010-8000-00AA00389B71}
DEFINE_GUID(KSDATAFORMAT_SUBTYPE_IEEE_FLOAT, 0x00000003, 0x0000, 0x0010, 0x80, 0x00, 0x00, 0xAA,
            0x00, 0x38, 0x9B, 0x71);
