// wdk/ks_streaming.h - kernel streaming on a pin: the pin connection a client creates a pin with,
// the stream states of the connection set, data-range attributes, the wave formats and ranges of
// audio pins, the audio position and the real-time audio (WaveRT) property set with its records.
// Included by <ksmedia.h>; the layouts are the Windows x64 ones (static-asserted below).
#pragma once

#include <ks.h>
#include <mmreg.h>

// ---- Pin connection ----

typedef enum { KSSTATE_STOP, KSSTATE_ACQUIRE, KSSTATE_PAUSE, KSSTATE_RUN } KSSTATE, *PKSSTATE;

#define KSPRIORITY_LOW 0x00000001
#define KSPRIORITY_NORMAL 0x40000000
#define KSPRIORITY_HIGH 0x80000000
#define KSPRIORITY_EXCLUSIVE 0xFFFFFFFF

typedef struct {
    ULONG PriorityClass;
    ULONG PrioritySubClass;
} KSPRIORITY, *PKSPRIORITY;

// {1A8766A0-62CE-11CF-A5D6-28DB04C10000}
DEFINE_GUID(KSINTERFACESETID_Standard, 0x1A8766A0, 0x62CE, 0x11CF, 0xA5, 0xD6, 0x28, 0xDB, 0x04,
            0xC1, 0x00, 0x00);
typedef enum {
    KSINTERFACE_STANDARD_STREAMING,
    KSINTERFACE_STANDARD_LOOPED_STREAMING,
    KSINTERFACE_STANDARD_CONTROL
} KSINTERFACE_STANDARD;

// {4747B320-62CE-11CF-A5D6-28DB04C10000}
DEFINE_GUID(KSMEDIUMSETID_Standard, 0x4747B320, 0x62CE, 0x11CF, 0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1,
            0x00, 0x00);
#define KSMEDIUM_TYPE_ANYINSTANCE 0
#define KSMEDIUM_STANDARD_DEVIO KSMEDIUM_TYPE_ANYINSTANCE

// What a pin create carries; the pin's data format follows it.
typedef struct {
    KSPIN_INTERFACE Interface;
    KSPIN_MEDIUM Medium;
    ULONG PinId;
    HANDLE PinToHandle;  // NULL: the pin is connected to the client (a sink pin)
    KSPRIORITY Priority;
} KSPIN_CONNECT, *PKSPIN_CONNECT;

// {1D58C920-AC9B-11CF-A5D6-28DB04C10000}
DEFINE_GUID(KSPROPSETID_Connection, 0x1D58C920, 0xAC9B, 0x11CF, 0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1,
            0x00, 0x00);
typedef enum {
    KSPROPERTY_CONNECTION_STATE,
    KSPROPERTY_CONNECTION_PRIORITY,
    KSPROPERTY_CONNECTION_DATAFORMAT,
    KSPROPERTY_CONNECTION_ALLOCATORFRAMING,
    KSPROPERTY_CONNECTION_PROPOSEDATAFORMAT,
    KSPROPERTY_CONNECTION_ACQUIREORDERING,
    KSPROPERTY_CONNECTION_ALLOCATORFRAMING_EX,
    KSPROPERTY_CONNECTION_STARTAT
} KSPROPERTY_CONNECTION;

// ---- Attributes of formats and ranges ----

#define KSDATAFORMAT_ATTRIBUTES 0x2  // an attribute list follows the format, 8-byte aligned
#define KSDATARANGE_ATTRIBUTES 0x2   // the range's attribute list follows it in the range array
#define KSDATARANGE_REQUIRED_ATTRIBUTES 0x4
#define KSATTRIBUTE_REQUIRED 0x00000001

// The signal-processing mode attribute of a format or range, and the modes it names.
// {E1F89EB5-5F46-419B-967B-FF6770B98401}
DEFINE_GUID(KSATTRIBUTEID_AUDIOSIGNALPROCESSING_MODE, 0xE1F89EB5, 0x5F46, 0x419B, 0x96, 0x7B, 0xFF,
            0x67, 0x70, 0xB9, 0x84, 0x01);
// {9E90EA20-B493-4FD1-A1A8-7E1361A956CF}
DEFINE_GUID(AUDIO_SIGNALPROCESSINGMODE_RAW, 0x9E90EA20, 0xB493, 0x4FD1, 0xA1, 0xA8, 0x7E, 0x13,
            0x61, 0xA9, 0x56, 0xCF);
// {C18E2F7E-933D-4965-B7D1-1EEF228D2AF3}
DEFINE_GUID(AUDIO_SIGNALPROCESSINGMODE_DEFAULT, 0xC18E2F7E, 0x933D, 0x4965, 0xB7, 0xD1, 0x1E, 0xEF,
            0x22, 0x8D, 0x2A, 0xF3);

typedef struct {
    ULONG Size;  // bytes of the attribute, header included
    ULONG Flags;
    GUID Attribute;
} KSATTRIBUTE, *PKSATTRIBUTE;

// ---- Wave formats and ranges ----

// {05589F81-C356-11CE-BF01-00AA0055595A}
DEFINE_GUID(KSDATAFORMAT_SPECIFIER_WAVEFORMATEX, 0x05589F81, 0xC356, 0x11CE, 0xBF, 0x01, 0x00, 0xAA,
            0x00, 0x55, 0x59, 0x5A);
// {518590A2-A184-11D0-8522-00C04FD9BAF3}
DEFINE_GUID(KSDATAFORMAT_SPECIFIER_DSOUND, 0x518590A2, 0xA184, 0x11D0, 0x85, 0x22, 0x00, 0xC0, 0x4F,
            0xD9, 0xBA, 0xF3);
// {EB115FFC-10C8-4964-831D-6DCB02E6F23F}
DEFINE_GUID(KSCATEGORY_REALTIME, 0xEB115FFC, 0x10C8, 0x4964, 0x83, 0x1D, 0x6D, 0xCB, 0x02, 0xE6,
            0xF2, 0x3F);
// {65E8773E-8F56-11D0-A3B9-00A0C9223196}
DEFINE_GUID(KSCATEGORY_RENDER, 0x65E8773E, 0x8F56, 0x11D0, 0xA3, 0xB9, 0x00, 0xA0, 0xC9, 0x22, 0x31,
            0x96);
// {65E8773D-8F56-11D0-A3B9-00A0C9223196}
DEFINE_GUID(KSCATEGORY_CAPTURE, 0x65E8773D, 0x8F56, 0x11D0, 0xA3, 0xB9, 0x00, 0xA0, 0xC9, 0x22,
            0x31, 0x96);

// A wave format: FormatSize 82 (WAVEFORMATEX), or 104 with a WAVEFORMATEXTENSIBLE.
typedef struct {
    KSDATAFORMAT DataFormat;
    WAVEFORMATEX WaveFormatEx;
} KSDATAFORMAT_WAVEFORMATEX, *PKSDATAFORMAT_WAVEFORMATEX;

typedef struct {
    KSDATAFORMAT DataFormat;
    WAVEFORMATEXTENSIBLE WaveFormatExt;
} KSDATAFORMAT_WAVEFORMATEXTENSIBLE, *PKSDATAFORMAT_WAVEFORMATEXTENSIBLE;

// The range of an audio pin: every format within the bounds.
typedef struct {
    KSDATARANGE DataRange;
    ULONG MaximumChannels;
    ULONG MinimumBitsPerSample;
    ULONG MaximumBitsPerSample;
    ULONG MinimumSampleFrequency;
    ULONG MaximumSampleFrequency;
} KSDATARANGE_AUDIO, *PKSDATARANGE_AUDIO;

// ---- Position and the WaveRT property set ----

// KSPROPERTY_AUDIO_POSITION (KSPROPSETID_Audio) of a pin: byte offsets in the cyclic buffer.
typedef struct {
    ULONGLONG PlayOffset;
    ULONGLONG WriteOffset;
} KSAUDIO_POSITION, *PKSAUDIO_POSITION;

// {A855A48C-2F78-4729-9051-1968746B9EEF}
DEFINE_GUID(KSPROPSETID_RtAudio, 0xA855A48C, 0x2F78, 0x4729, 0x90, 0x51, 0x19, 0x68, 0x74, 0x6B,
            0x9E, 0xEF);
typedef enum {
    KSPROPERTY_RTAUDIO_GETPOSITIONFUNCTION,
    KSPROPERTY_RTAUDIO_BUFFER,
    KSPROPERTY_RTAUDIO_HWLATENCY,
    KSPROPERTY_RTAUDIO_POSITIONREGISTER,
    KSPROPERTY_RTAUDIO_CLOCKREGISTER,
    KSPROPERTY_RTAUDIO_BUFFER_WITH_NOTIFICATION,
    KSPROPERTY_RTAUDIO_REGISTER_NOTIFICATION_EVENT,
    KSPROPERTY_RTAUDIO_UNREGISTER_NOTIFICATION_EVENT,
    KSPROPERTY_RTAUDIO_QUERY_NOTIFICATION_SUPPORT,
    KSPROPERTY_RTAUDIO_PACKETCOUNT,
    KSPROPERTY_RTAUDIO_PRESENTATION_POSITION,
    KSPROPERTY_RTAUDIO_GETREADPACKET,
    KSPROPERTY_RTAUDIO_SETWRITEPACKET
} KSPROPERTY_RTAUDIO;

// KSPROPERTY_RTAUDIO_BUFFER's request: the size the client asks for.
typedef struct {
    KSPROPERTY Property;
    PVOID BaseAddress;  // ignored on input
    ULONG RequestedBufferSize;
} KSRTAUDIO_BUFFER_PROPERTY, *PKSRTAUDIO_BUFFER_PROPERTY;

// KSPROPERTY_RTAUDIO_BUFFER_WITH_NOTIFICATION's request: the buffer and its notifications per pass.
typedef struct {
    KSPROPERTY Property;
    PVOID BaseAddress;
    ULONG RequestedBufferSize;
    ULONG NotificationCount;
} KSRTAUDIO_BUFFER_PROPERTY_WITH_NOTIFICATION, *PKSRTAUDIO_BUFFER_PROPERTY_WITH_NOTIFICATION;

// The cyclic buffer as the client sees it.
typedef struct {
    PVOID BufferAddress;
    ULONG ActualBufferSize;
    BOOL CallMemoryBarrier;
} KSRTAUDIO_BUFFER, *PKSRTAUDIO_BUFFER;

typedef struct {
    ULONG FifoSize;      // bytes
    ULONG ChipsetDelay;  // 100-ns units
    ULONG CodecDelay;    // 100-ns units
} KSRTAUDIO_HWLATENCY, *PKSRTAUDIO_HWLATENCY;

// KSPROPERTY_RTAUDIO_POSITIONREGISTER and _CLOCKREGISTER's request.
typedef struct {
    KSPROPERTY Property;
    PVOID BaseAddress;
} KSRTAUDIO_HWREGISTER_PROPERTY, *PKSRTAUDIO_HWREGISTER_PROPERTY;

typedef struct {
    PVOID Register;  // the register, mapped for the client
    ULONG Width;     // bits
    ULONGLONG Numerator;
    ULONGLONG Denominator;
    ULONG Accuracy;
} KSRTAUDIO_HWREGISTER, *PKSRTAUDIO_HWREGISTER;

// KSPROPERTY_RTAUDIO_REGISTER_NOTIFICATION_EVENT and _UNREGISTER_NOTIFICATION_EVENT's request.
typedef struct {
    KSPROPERTY Property;
    HANDLE NotificationEvent;
} KSRTAUDIO_NOTIFICATION_EVENT_PROPERTY, *PKSRTAUDIO_NOTIFICATION_EVENT_PROPERTY;

// Packet mode: the packets of a buffer with notifications, counted from the start of RUN.
typedef struct {
    ULONG PacketNumber;
    DWORD Flags;
    ULONGLONG PerformanceCounterValue;  // when the packet's first sample was captured
    BOOL MoreData;
} KSRTAUDIO_GETREADPACKET_INFO, *PKSRTAUDIO_GETREADPACKET_INFO;

typedef struct {
    ULONG PacketNumber;
    DWORD Flags;  // KSSTREAM_HEADER_OPTIONSF_ENDOFSTREAM on the last packet
    ULONG EosPacketLength;
} KSRTAUDIO_SETWRITEPACKET_INFO, *PKSRTAUDIO_SETWRITEPACKET_INFO;

typedef struct {
    ULONGLONG u64PositionInBlocks;
    ULONGLONG u64QPCPosition;
} KSAUDIO_PRESENTATION_POSITION, *PKSAUDIO_PRESENTATION_POSITION;

static_assert(sizeof(KSPRIORITY) == 8, "KSPRIORITY is 8 bytes");
static_assert(sizeof(KSPIN_CONNECT) == 72 && offsetof(KSPIN_CONNECT, PinToHandle) == 56,
              "KSPIN_CONNECT is 72 bytes");
static_assert(sizeof(KSATTRIBUTE) == 24, "KSATTRIBUTE is 24 bytes");
static_assert(sizeof(KSDATAFORMAT_WAVEFORMATEX) == 88 &&
                  offsetof(KSDATAFORMAT_WAVEFORMATEX, WaveFormatEx) == 64,
              "KSDATAFORMAT_WAVEFORMATEX: the format at 64 (FormatSize 82)");
static_assert(sizeof(KSDATAFORMAT_WAVEFORMATEXTENSIBLE) == 104,
              "KSDATAFORMAT_WAVEFORMATEXTENSIBLE is 104 bytes");
static_assert(sizeof(KSDATARANGE_AUDIO) == 88, "KSDATARANGE_AUDIO is 88 bytes");
static_assert(sizeof(KSAUDIO_POSITION) == 16, "KSAUDIO_POSITION is 16 bytes");
static_assert(sizeof(KSRTAUDIO_BUFFER_PROPERTY) == 40, "KSRTAUDIO_BUFFER_PROPERTY is 40 bytes");
static_assert(sizeof(KSRTAUDIO_BUFFER_PROPERTY_WITH_NOTIFICATION) == 40 &&
                  offsetof(KSRTAUDIO_BUFFER_PROPERTY_WITH_NOTIFICATION, NotificationCount) == 36,
              "KSRTAUDIO_BUFFER_PROPERTY_WITH_NOTIFICATION is 40 bytes");
static_assert(sizeof(KSRTAUDIO_BUFFER) == 16, "KSRTAUDIO_BUFFER is 16 bytes");
static_assert(sizeof(KSRTAUDIO_HWLATENCY) == 12, "KSRTAUDIO_HWLATENCY is 12 bytes");
static_assert(sizeof(KSRTAUDIO_HWREGISTER_PROPERTY) == 32, "KSRTAUDIO_HWREGISTER_PROPERTY: 32");
static_assert(sizeof(KSRTAUDIO_HWREGISTER) == 40 && offsetof(KSRTAUDIO_HWREGISTER, Accuracy) == 32,
              "KSRTAUDIO_HWREGISTER is 40 bytes");
static_assert(sizeof(KSRTAUDIO_GETREADPACKET_INFO) == 24 &&
                  offsetof(KSRTAUDIO_GETREADPACKET_INFO, MoreData) == 16,
              "KSRTAUDIO_GETREADPACKET_INFO is 24 bytes");
static_assert(sizeof(KSRTAUDIO_SETWRITEPACKET_INFO) == 12, "KSRTAUDIO_SETWRITEPACKET_INFO: 12");
static_assert(sizeof(KSAUDIO_PRESENTATION_POSITION) == 16, "KSAUDIO_PRESENTATION_POSITION: 16");
static_assert(sizeof(KSRTAUDIO_NOTIFICATION_EVENT_PROPERTY) == 32,
              "KSRTAUDIO_NOTIFICATION_EVENT_PROPERTY is 32 bytes");
