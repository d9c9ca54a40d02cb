// ksmedia.h - the kernel-streaming media definitions that the driver uses: the audio data formats,
// filter categories, node and terminal types, friendly-name GUIDs, the audio property set with its
// node requests, the control-change event and the jack descriptions.
#pragma once

#include <ks.h>
#include <mmreg.h>

// {00000001-0000-0010-8000-00AA00389B71}
DEFINE_GUID(KSDATAFORMAT_SUBTYPE_PCM, 0x00000001, 0x0000, 0x0010, 0x80, 0x00, 0x00, 0xAA, 0x00,
            0x38, 0x9B, 0x71);
// {00000003-0000-0010-8000-00AA00389B71}
DEFINE_GUID(KSDATAFORMAT_SUBTYPE_IEEE_FLOAT, 0x00000003, 0x0000, 0x0010, 0x80, 0x00, 0x00, 0xAA,
            0x00, 0x38, 0x9B, 0x71);

// A device's component identity (KSPROPERTY_GENERAL_COMPONENTID), 72 bytes.
typedef struct {
    GUID Manufacturer;
    GUID Product;
    GUID Component;
    GUID Name;
    ULONG Version;
    ULONG Revision;
} KSCOMPONENTID, *PKSCOMPONENTID;
// Four 16-byte GUIDs and two 4-byte ULONGs give 64 + 8 = 72, with no padding, so a new or widened
// field stops the build here.
static_assert(sizeof(KSCOMPONENTID) == 72, "KSCOMPONENTID is 72 bytes");

// {8F1275F0-26E9-4264-BA4D-39FFF01D94AA}
DEFINE_GUID(KSCOMPONENTID_USBAUDIO, 0x8F1275F0, 0x26E9, 0x4264, 0xBA, 0x4D, 0x39, 0xFF, 0xF0, 0x1D,
            0x94, 0xAA);

// The manufacturer and product GUIDs of a USB audio device, from its vendor and product ids.
#define INIT_USBAUDIO_GUID_TAIL(guid) \
    do {                              \
        (guid)->Data4[0] = 0xA7;      \
        (guid)->Data4[1] = 0x2F;      \
        (guid)->Data4[2] = 0xA5;      \
        (guid)->Data4[3] = 0xBF;      \
        (guid)->Data4[4] = 0x64;      \
        (guid)->Data4[5] = 0xC8;      \
        (guid)->Data4[6] = 0x6E;      \
        (guid)->Data4[7] = 0xBA;      \
    } while (0)
// The id is cut to 16 bits and added to the base, not ORed in: id 0x0001 gives Data1 0x4E1CECD3,
// and id 0xFFFF carries into the upper half and gives 0x4E1DECD1. The guid argument is expanded
// once per assignment, so pass a plain pointer without side effects.
#define INIT_USBAUDIO_MID(guid, id)                \
    do {                                           \
        (guid)->Data1 = 0x4E1CECD2 + (USHORT)(id); \
        (guid)->Data2 = 0x1679;                    \
        (guid)->Data3 = 0x463B;                    \
        INIT_USBAUDIO_GUID_TAIL(guid);             \
    } while (0)
// Works as INIT_USBAUDIO_MID does and shares its Data3 and tail, but Data2 is 0xC263 instead of
// 0x1679. That keeps a product GUID distinct from a manufacturer GUID whatever the two ids are. Id
// 0x0010 gives Data1 0xABCC5A6E.
#define INIT_USBAUDIO_PID(guid, id)                \
    do {                                           \
        (guid)->Data1 = 0xABCC5A5E + (USHORT)(id); \
        (guid)->Data2 = 0xC263;                    \
        (guid)->Data3 = 0x463B;                    \
        INIT_USBAUDIO_GUID_TAIL(guid);             \
    } while (0)

// {73647561-0000-0010-8000-00AA00389B71}
DEFINE_GUID(KSDATAFORMAT_TYPE_AUDIO, 0x73647561, 0x0000, 0x0010, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38,
            0x9B, 0x71);
// {6DBA3190-67BD-11CF-A0F7-0020AFD156E4}
DEFINE_GUID(KSDATAFORMAT_SUBTYPE_ANALOG, 0x6DBA3190, 0x67BD, 0x11CF, 0xA0, 0xF7, 0x00, 0x20, 0xAF,
            0xD1, 0x56, 0xE4);
// The base of the subtypes named by a wave format tag: {0000xxxx-0000-0010-8000-00AA00389B71}.
DEFINE_GUID(KSDATAFORMAT_SUBTYPE_WAVEFORMATEX, 0x00000000, 0x0000, 0x0010, 0x80, 0x00, 0x00, 0xAA,
            0x00, 0x38, 0x9B, 0x71);
// {0F6417D6-C318-11D0-A43F-00A0C9223196}
DEFINE_GUID(KSDATAFORMAT_SPECIFIER_NONE, 0x0F6417D6, 0xC318, 0x11D0, 0xA4, 0x3F, 0x00, 0xA0, 0xC9,
            0x22, 0x31, 0x96);

// Filter categories.
// {6994AD04-93EF-11D0-A3CC-00A0C9223196}
DEFINE_GUID(KSCATEGORY_AUDIO, 0x6994AD04, 0x93EF, 0x11D0, 0xA3, 0xCC, 0x00, 0xA0, 0xC9, 0x22, 0x31,
            0x96);
// {DDA54A40-1E4C-11D1-A050-405705C10000}
DEFINE_GUID(KSCATEGORY_TOPOLOGY, 0xDDA54A40, 0x1E4C, 0x11D1, 0xA0, 0x50, 0x40, 0x57, 0x05, 0xC1,
            0x00, 0x00);

// Node types of the audio topology: {xxxxxxxx-C55x-11D0-8A2B-00A0C9255AC1}.
#define DEFINE_KSNODETYPE_AUDIO(name, d1, d2) \
    DEFINE_GUID(name, d1, d2, 0x11D0, 0x8A, 0x2B, 0x00, 0xA0, 0xC9, 0x25, 0x5A, 0xC1)
// Both arguments matter for identity: MUX and SUM share the second value 0xC556 and differ only in
// the first, and MUTE, VOLUME, TONE and AGC share 0xC557. Compare the whole GUID, not one field.
DEFINE_KSNODETYPE_AUDIO(KSNODETYPE_DAC, 0x507AE360, 0xC554);
DEFINE_KSNODETYPE_AUDIO(KSNODETYPE_ADC, 0x4D837FE0, 0xC555);
DEFINE_KSNODETYPE_AUDIO(KSNODETYPE_MUX, 0x2CEAF780, 0xC556);
DEFINE_KSNODETYPE_AUDIO(KSNODETYPE_SUM, 0xDA441A60, 0xC556);
DEFINE_KSNODETYPE_AUDIO(KSNODETYPE_MUTE, 0x02B223C0, 0xC557);
DEFINE_KSNODETYPE_AUDIO(KSNODETYPE_VOLUME, 0x3A5ACC00, 0xC557);
DEFINE_KSNODETYPE_AUDIO(KSNODETYPE_TONE, 0x7607E580, 0xC557);
DEFINE_KSNODETYPE_AUDIO(KSNODETYPE_AGC, 0xE88C9BA0, 0xC557);
DEFINE_KSNODETYPE_AUDIO(KSNODETYPE_LOUDNESS, 0x41887440, 0xC558);
DEFINE_KSNODETYPE_AUDIO(KSNODETYPE_DEV_SPECIFIC, 0x941C7AC0, 0xC559);

// Terminal types as node types: the USB Audio terminal type t as {DFF219E0 + t-F70F-11D0-B917-
// 00A0C9223196}.
#define DEFINE_KSNODETYPE_USB_TERMINAL(name, terminalType)                                       \
    DEFINE_GUID(name, 0xDFF219E0 + (terminalType), 0xF70F, 0x11D0, 0xB9, 0x17, 0x00, 0xA0, 0xC9, \
                0x22, 0x31, 0x96)
// The terminal type is added to Data1, so 0x0201 gives 0xDFF219E0 + 0x0201 = 0xDFF21BE1.
// Subtracting the base from Data1 recovers the terminal type, provided that the rest of the GUID
// matches this family.
DEFINE_KSNODETYPE_USB_TERMINAL(KSNODETYPE_MICROPHONE, 0x0201);
DEFINE_KSNODETYPE_USB_TERMINAL(KSNODETYPE_DESKTOP_MICROPHONE, 0x0202);
DEFINE_KSNODETYPE_USB_TERMINAL(KSNODETYPE_SPEAKER, 0x0301);
DEFINE_KSNODETYPE_USB_TERMINAL(KSNODETYPE_HEADPHONES, 0x0302);
DEFINE_KSNODETYPE_USB_TERMINAL(KSNODETYPE_COMMUNICATION_SPEAKER, 0x0306);
DEFINE_KSNODETYPE_USB_TERMINAL(KSNODETYPE_HANDSET, 0x0401);
DEFINE_KSNODETYPE_USB_TERMINAL(KSNODETYPE_HEADSET, 0x0402);
DEFINE_KSNODETYPE_USB_TERMINAL(KSNODETYPE_SPEAKERPHONE_NO_ECHO_REDUCTION, 0x0403);
DEFINE_KSNODETYPE_USB_TERMINAL(KSNODETYPE_ECHO_SUPPRESSING_SPEAKERPHONE, 0x0404);
DEFINE_KSNODETYPE_USB_TERMINAL(KSNODETYPE_TELEPHONE, 0x0502);
DEFINE_KSNODETYPE_USB_TERMINAL(KSNODETYPE_ANALOG_CONNECTOR, 0x0601);
DEFINE_KSNODETYPE_USB_TERMINAL(KSNODETYPE_LINE_CONNECTOR, 0x0603);
DEFINE_KSNODETYPE_USB_TERMINAL(KSNODETYPE_SPDIF_INTERFACE, 0x0605);
DEFINE_KSNODETYPE_USB_TERMINAL(KSNODETYPE_CD_PLAYER, 0x0703);
// The sum can carry between digits, 0x19E0 + 0x070A = 0x20EA, so Data1 is 0xDFF220EA. The terminal
// type can't be read straight from the low digits of the GUID.
DEFINE_KSNODETYPE_USB_TERMINAL(KSNODETYPE_VIDEO_DISC_AUDIO, 0x070A);
// {D1B9CC2A-F519-417F-91C9-55FA65481001}
DEFINE_GUID(KSNODETYPE_HDMI_INTERFACE, 0xD1B9CC2A, 0xF519, 0x417F, 0x91, 0xC9, 0x55, 0xFA, 0x65,
            0x48, 0x10, 0x01);
// {E47E4031-3EA6-418D-8F9B-B73843CCBA97}
DEFINE_GUID(KSNODETYPE_DISPLAYPORT_INTERFACE, 0xE47E4031, 0x3EA6, 0x418D, 0x8F, 0x9B, 0xB7, 0x38,
            0x43, 0xCC, 0xBA, 0x97);

// Friendly names of nodes and pins.
// {185FEDE0-9905-11D1-95A9-00C04FB925D3}
DEFINE_GUID(KSAUDFNAME_BASS, 0x185FEDE0, 0x9905, 0x11D1, 0x95, 0xA9, 0x00, 0xC0, 0x4F, 0xB9, 0x25,
            0xD3);
// {185FEDE1-9905-11D1-95A9-00C04FB925D3}
DEFINE_GUID(KSAUDFNAME_TREBLE, 0x185FEDE1, 0x9905, 0x11D1, 0x95, 0xA9, 0x00, 0xC0, 0x4F, 0xB9, 0x25,
            0xD3);
// {A2CBE478-AE84-49A1-8B72-4AD09B78ED34}
DEFINE_GUID(KSAUDFNAME_MIDRANGE, 0xA2CBE478, 0xAE84, 0x49A1, 0x8B, 0x72, 0x4A, 0xD0, 0x9B, 0x78,
            0xED, 0x34);
// {2BC31D6A-96E3-11D2-AC4C-00C04F8EFB68}
DEFINE_GUID(KSAUDFNAME_MICROPHONE_BOOST, 0x2BC31D6A, 0x96E3, 0x11D2, 0xAC, 0x4C, 0x00, 0xC0, 0x4F,
            0x8E, 0xFB, 0x68);
// {00DFF077-96E3-11D2-AC4C-00C04F8EFB68}
DEFINE_GUID(KSAUDFNAME_STEREO_MIX, 0x00DFF077, 0x96E3, 0x11D2, 0xAC, 0x4C, 0x00, 0xC0, 0x4F, 0x8E,
            0xFB, 0x68);

// The audio property set.
// {45FFAAA0-6E1B-11D0-BCF2-444553540000}
DEFINE_GUID(KSPROPSETID_Audio, 0x45FFAAA0, 0x6E1B, 0x11D0, 0xBC, 0xF2, 0x44, 0x45, 0x53, 0x54, 0x00,
            0x00);
// These are the ids that go with KSPROPSETID_Audio in a request. Only the first has an explicit
// value and the rest count up from it, so VOLUMELEVEL is 4, MUTE is 13 and DEV_SPECIFIC is 28.
// Inserting or reordering an entry renumbers those after it and breaks callers that use the
// standard numbers.
typedef enum {
    KSPROPERTY_AUDIO_LATENCY = 1,
    KSPROPERTY_AUDIO_COPY_PROTECTION,
    KSPROPERTY_AUDIO_CHANNEL_CONFIG,
    KSPROPERTY_AUDIO_VOLUMELEVEL,
    KSPROPERTY_AUDIO_POSITION,
    KSPROPERTY_AUDIO_DYNAMIC_RANGE,
    KSPROPERTY_AUDIO_QUALITY,
    KSPROPERTY_AUDIO_SAMPLING_RATE,
    KSPROPERTY_AUDIO_DYNAMIC_SAMPLING_RATE,
    KSPROPERTY_AUDIO_MIX_LEVEL_TABLE,
    KSPROPERTY_AUDIO_MIX_LEVEL_CAPS,
    KSPROPERTY_AUDIO_MUX_SOURCE,
    KSPROPERTY_AUDIO_MUTE,
    KSPROPERTY_AUDIO_BASS,
    KSPROPERTY_AUDIO_MID,
    KSPROPERTY_AUDIO_TREBLE,
    KSPROPERTY_AUDIO_BASS_BOOST,
    KSPROPERTY_AUDIO_EQ_LEVEL,
    KSPROPERTY_AUDIO_NUM_EQ_BANDS,
    KSPROPERTY_AUDIO_EQ_BANDS,
    KSPROPERTY_AUDIO_AGC,
    KSPROPERTY_AUDIO_DELAY,
    KSPROPERTY_AUDIO_LOUDNESS,
    KSPROPERTY_AUDIO_WIDE_MODE,
    KSPROPERTY_AUDIO_WIDENESS,
    KSPROPERTY_AUDIO_REVERB_LEVEL,
    KSPROPERTY_AUDIO_CHORUS_LEVEL,
    KSPROPERTY_AUDIO_DEV_SPECIFIC
} KSPROPERTY_AUDIO;

// A node property, and a node property of one channel (levels, mutes and the like).
typedef struct {
    // The generic request header comes first, so code that knows only KSPROPERTY can read the set,
    // id and flags before anything looks at NodeId.
    KSPROPERTY Property;
    ULONG NodeId;
    // Rounds the structure up to a multiple of 8 explicitly: 24 bytes of KSPROPERTY, 4 of NodeId
    // and 4 here make 32.
    ULONG Reserved;
} KSNODEPROPERTY, *PKSNODEPROPERTY;

// Extends the node request at its end. A pointer to this structure also points to a valid
// KSNODEPROPERTY, but a handler must know that the input is at least 40 bytes long before it reads
// Channel.
typedef struct {
    KSNODEPROPERTY NodeProperty;
    LONG Channel;  // -1: every channel
    // Fills the 4 bytes after Channel, which brings 32 + 4 up to the asserted 40.
    ULONG Reserved;
} KSNODEPROPERTY_AUDIO_CHANNEL, *PKSNODEPROPERTY_AUDIO_CHANNEL;

// A control's value changed (raised by the driver for a node).
// {E85E9698-FA2F-11D1-95BD-00C04FB925D3}
DEFINE_GUID(KSEVENTSETID_AudioControlChange, 0xE85E9698, 0xFA2F, 0x11D1, 0x95, 0xBD, 0x00, 0xC0,
            0x4F, 0xB9, 0x25, 0xD3);
// The event id is 0, so it identifies the event only together with
// KSEVENTSETID_AudioControlChange.
typedef enum { KSEVENT_CONTROL_CHANGE } KSEVENT_AUDIO_CONTROL_CHANGE;

// Jack descriptions of a bridge pin.
// {4509F757-2D46-4637-8E62-CE7DB944F57B}
DEFINE_GUID(KSPROPSETID_Jack, 0x4509F757, 0x2D46, 0x4637, 0x8E, 0x62, 0xCE, 0x7D, 0xB9, 0x44, 0xF5,
            0x7B);
// Ids count from 1, so 0 names no jack property and KSPROPERTY_JACK_CONTAINERID is 4. They overlap
// numerically with KSPROPERTY_AUDIO, so a handler has to match the set GUID before it switches on
// the id.
typedef enum {
    KSPROPERTY_JACK_DESCRIPTION = 1,
    KSPROPERTY_JACK_DESCRIPTION2,
    KSPROPERTY_JACK_SINK_INFO,
    KSPROPERTY_JACK_CONTAINERID
} KSPROPERTY_JACK;

// Values run from 0 to 11 by position. Zero is eConnTypeUnknown, so a zeroed KSJACK_DESCRIPTION
// already reads as an unknown connector.
typedef enum {
    eConnTypeUnknown,
    eConnType3Point5mm,
    eConnTypeQuarter,
    eConnTypeAtapiInternal,
    eConnTypeRCA,
    eConnTypeOptical,
    eConnTypeOtherDigital,
    eConnTypeOtherAnalog,
    eConnTypeMultichannelAnalogDIN,
    eConnTypeXlrProfessional,
    eConnTypeRJ11Modem,
    eConnTypeCombination
} EPcxConnectionType;

// Unlike the other jack enumerations this one starts at 1, so zeroed memory holds no named
// location. Set GeoLocation explicitly, with eGeoLocNotApplicable (14) where no position fits.
typedef enum {
    eGeoLocRear = 1,
    eGeoLocFront,
    eGeoLocLeft,
    eGeoLocRight,
    eGeoLocTop,
    eGeoLocBottom,
    eGeoLocRearPanel,
    eGeoLocRiser,
    eGeoLocInsideMobileLid,
    eGeoLocDrivebay,
    eGeoLocHDMI,
    eGeoLocOutsideMobileLid,
    eGeoLocATAPI,
    eGeoLocNotApplicable,
    eGeoLocReserved6
} EPcxGeoLocation;

// Zero means the primary box, so a field left zeroed makes a definite claim about the location
// rather than reading as unset.
typedef enum { eGenLocPrimaryBox, eGenLocInternal, eGenLocSeparate, eGenLocOther } EPcxGenLocation;

// The unknown value is last (3) and zero means a jack. A description of an integrated speaker or
// microphone therefore has to set this field rather than rely on zeroed memory.
typedef enum {
    ePortConnJack,
    ePortConnIntegratedDevice,
    ePortConnBothIntegratedAndJack,
    ePortConnUnknown
} EPxcPortConnection;

typedef DWORD COLORREF;

// Seven 4-byte fields without padding give the 28 bytes asserted below. This relies on the
// enumerations having the size of an int.
typedef struct {
    // A mask of SPEAKER_* position bits, not a channel count: front left (0x1) with front right
    // (0x2) gives 0x3.
    DWORD ChannelMapping;
    COLORREF Color;
    EPcxConnectionType ConnectionType;
    EPcxGeoLocation GeoLocation;
    EPcxGenLocation GenLocation;
    EPxcPortConnection PortConnection;
    // Tells a client about a real plug only where the jack can sense one, which
    // JACKDESC2_PRESENCE_DETECT_CAPABILITY reports through the second description.
    BOOL IsConnected;
} KSJACK_DESCRIPTION, *PKSJACK_DESCRIPTION;

// Single bits to be ORed into JackCapabilities, so a jack with both abilities reports 0x3. Test
// them with & and not with ==.
#define JACKDESC2_PRESENCE_DETECT_CAPABILITY 0x00000001
#define JACKDESC2_DYNAMIC_FORMAT_CHANGE_CAPABILITY 0x00000002

// Answers a separate request, KSPROPERTY_JACK_DESCRIPTION2, and doesn't contain the first
// description. A client that wants both sets of facts has to query both properties.
typedef struct {
    DWORD DeviceStateInfo;
    DWORD JackCapabilities;  // JACKDESC2_*
} KSJACK_DESCRIPTION2, *PKSJACK_DESCRIPTION2;

// Clients and the driver exchange these structures as raw bytes and check their lengths, so a size
// change would break requests at run time. The assertions turn it into a build error.
static_assert(sizeof(KSNODEPROPERTY) == 32, "KSNODEPROPERTY is 32 bytes");
static_assert(sizeof(KSNODEPROPERTY_AUDIO_CHANNEL) == 40,
              "KSNODEPROPERTY_AUDIO_CHANNEL is 40 bytes");
static_assert(sizeof(KSJACK_DESCRIPTION) == 28, "KSJACK_DESCRIPTION is 28 bytes");
static_assert(sizeof(KSJACK_DESCRIPTION2) == 8, "KSJACK_DESCRIPTION2 is 8 bytes");

#include <wdk/ks_streaming.h>
