// usbaudiodescriptors.h - the class-specific descriptors of USB Audio Class 1.0 and 2.0 devices
// as packed structs: the AudioControl header, terminals and units, the class 2.0 clock entities,
// the AudioStreaming general and format-type descriptors and the audio endpoints.
//
// Each struct is the fixed part of its descriptor; a counted tail (input pins, control bitmaps,
// sampling frequencies) follows it in the device's bytes and is read only after its count has been
// checked against bLength. Multi-byte fields are little-endian, as on the wire and in the host's
// memory; ReadLe16 / ReadLe32 read such fields from raw request answers. Read a descriptor only
// through AudioDescriptorAs, which refuses bytes too short for the struct.
#pragma once

#include <common.h>

//=============================================================================
// Descriptor types and subtypes
//=============================================================================
constexpr UCHAR USB_AUDIO_CS_INTERFACE = 0x24;
constexpr UCHAR USB_AUDIO_CS_ENDPOINT = 0x25;

// AudioControl interface descriptor subtypes (class 1.0 A.5, class 2.0 A.9).
constexpr UCHAR USB_AUDIO_AC_HEADER = 0x01;
constexpr UCHAR USB_AUDIO_AC_INPUT_TERMINAL = 0x02;
constexpr UCHAR USB_AUDIO_AC_OUTPUT_TERMINAL = 0x03;
constexpr UCHAR USB_AUDIO_AC_MIXER_UNIT = 0x04;
constexpr UCHAR USB_AUDIO_AC_SELECTOR_UNIT = 0x05;
constexpr UCHAR USB_AUDIO_AC_FEATURE_UNIT = 0x06;
constexpr UCHAR USB_AUDIO10_AC_PROCESSING_UNIT = 0x07;
constexpr UCHAR USB_AUDIO10_AC_EXTENSION_UNIT = 0x08;
constexpr UCHAR USB_AUDIO20_AC_EFFECT_UNIT = 0x07;
constexpr UCHAR USB_AUDIO20_AC_PROCESSING_UNIT = 0x08;
constexpr UCHAR USB_AUDIO20_AC_EXTENSION_UNIT = 0x09;
constexpr UCHAR USB_AUDIO20_AC_CLOCK_SOURCE = 0x0A;
constexpr UCHAR USB_AUDIO20_AC_CLOCK_SELECTOR = 0x0B;
constexpr UCHAR USB_AUDIO20_AC_CLOCK_MULTIPLIER = 0x0C;
constexpr UCHAR USB_AUDIO20_AC_SAMPLE_RATE_CONVERTER = 0x0D;

// AudioStreaming interface descriptor subtypes and the audio data endpoint subtype.
constexpr UCHAR USB_AUDIO_AS_GENERAL = 0x01;
constexpr UCHAR USB_AUDIO_AS_FORMAT_TYPE = 0x02;
constexpr UCHAR USB_AUDIO_EP_GENERAL = 0x01;

// The release an AudioControl interface follows (bcdADC 0x0100 or 0x0200).
enum class AudioClassVersion : UCHAR { Uac10 = 1, Uac20 = 2 };

//=============================================================================
// Little-endian fields
//=============================================================================
inline USHORT ReadLe16(_In_reads_bytes_(2) const UCHAR* Bytes) {
    return USHORT(Bytes[0] | USHORT(Bytes[1]) << 8);
}
inline ULONG ReadLe32(_In_reads_bytes_(4) const UCHAR* Bytes) {
    return ULONG(Bytes[0]) | ULONG(Bytes[1]) << 8 | ULONG(Bytes[2]) << 16 | ULONG(Bytes[3]) << 24;
}
inline VOID WriteLe16(_Out_writes_bytes_(2) UCHAR* Bytes, _In_ USHORT Value) {
    Bytes[0] = UCHAR(Value);
    Bytes[1] = UCHAR(Value >> 8);
}
inline VOID WriteLe32(_Out_writes_bytes_(4) UCHAR* Bytes, _In_ ULONG Value) {
    for (int i = 0; i < 4; ++i) {
        Bytes[i] = UCHAR(Value >> (8 * i));
    }
}

#pragma pack(push, 1)

// The three bytes every class-specific descriptor opens with.
struct USB_AUDIO_COMMON_DESCRIPTOR {
    UCHAR bLength;             // bytes of the whole descriptor
    UCHAR bDescriptorType;     // USB_AUDIO_CS_INTERFACE or USB_AUDIO_CS_ENDPOINT
    UCHAR bDescriptorSubtype;  // USB_AUDIO_AC_* / USB_AUDIO_AS_* / USB_AUDIO_EP_GENERAL
};
static_assert(sizeof(USB_AUDIO_COMMON_DESCRIPTOR) == 3, "common head is 3 bytes");

// The common head and the entity id: the least a unit is built from.
struct USB_AUDIO_ENTITY_DESCRIPTOR {
    USB_AUDIO_COMMON_DESCRIPTOR Head;
    UCHAR bEntityID;  // bTerminalID, bUnitID or bClockID
};
static_assert(sizeof(USB_AUDIO_ENTITY_DESCRIPTOR) == 4, "entity head is 4 bytes");

//=============================================================================
// AudioControl, class 1.0
//=============================================================================

// Class 1.0, 4.3.2: class-specific AC interface header; baInterfaceNr[bInCollection] follows.
struct USB_AUDIO10_AC_HEADER_DESCRIPTOR {
    USB_AUDIO_COMMON_DESCRIPTOR Head;
    USHORT bcdADC;        // 0x0100
    USHORT wTotalLength;  // bytes of this and every unit and terminal descriptor
    UCHAR bInCollection;  // streaming interfaces that belong to this function
};
static_assert(sizeof(USB_AUDIO10_AC_HEADER_DESCRIPTOR) == 8, "class 1.0 AC header is 8 bytes");

// Class 1.0, 4.3.2.1: input terminal.
struct USB_AUDIO10_INPUT_TERMINAL_DESCRIPTOR {
    USB_AUDIO_COMMON_DESCRIPTOR Head;
    UCHAR bTerminalID;
    USHORT wTerminalType;  // USB terminal type (0x0101 streaming, 0x02xx input, ...)
    UCHAR bAssocTerminal;
    UCHAR bNrChannels;      // logical output channels
    USHORT wChannelConfig;  // spatial locations of the channels
    UCHAR iChannelNames;
    UCHAR iTerminal;
};
static_assert(sizeof(USB_AUDIO10_INPUT_TERMINAL_DESCRIPTOR) == 12, "class 1.0 IT is 12 bytes");

// Class 1.0, 4.3.2.2: output terminal.
struct USB_AUDIO10_OUTPUT_TERMINAL_DESCRIPTOR {
    USB_AUDIO_COMMON_DESCRIPTOR Head;
    UCHAR bTerminalID;
    USHORT wTerminalType;
    UCHAR bAssocTerminal;
    UCHAR bSourceID;  // the entity that feeds the terminal
    UCHAR iTerminal;
};
static_assert(sizeof(USB_AUDIO10_OUTPUT_TERMINAL_DESCRIPTOR) == 9, "class 1.0 OT is 9 bytes");

// Class 1.0 4.3.2.3 (mixer) and 4.3.2.4 (selector), and class 2.0 4.7.2.6 and 4.7.2.7: the head
// of a unit with several inputs; baSourceID[bNrInPins] follows.
struct USB_AUDIO_MULTI_INPUT_UNIT_DESCRIPTOR {
    USB_AUDIO_COMMON_DESCRIPTOR Head;
    UCHAR bUnitID;
    UCHAR bNrInPins;
};
static_assert(sizeof(USB_AUDIO_MULTI_INPUT_UNIT_DESCRIPTOR) == 5, "multi-input head is 5 bytes");

// Class 1.0, 4.3.2.5: feature unit head; bmaControls[ch + 1] of bControlSize bytes each and
// iFeature follow, so bLength = 7 + (ch + 1) * bControlSize.
struct USB_AUDIO10_FEATURE_UNIT_DESCRIPTOR {
    USB_AUDIO_COMMON_DESCRIPTOR Head;
    UCHAR bUnitID;
    UCHAR bSourceID;
    UCHAR bControlSize;  // bytes per bmaControls entry (bit cs - 1 for control selector cs)
};
static_assert(sizeof(USB_AUDIO10_FEATURE_UNIT_DESCRIPTOR) == 6, "class 1.0 FU head is 6 bytes");
constexpr ULONG USB_AUDIO10_FEATURE_UNIT_FIXED_BYTES = 7;  // the head and iFeature

// Class 1.0 4.3.2.6 (processing) and 4.3.2.7 (extension): head; baSourceID[bNrInPins] follows.
struct USB_AUDIO10_PROCESSING_UNIT_DESCRIPTOR {
    USB_AUDIO_COMMON_DESCRIPTOR Head;
    UCHAR bUnitID;
    USHORT wProcessType;  // wExtensionCode for an extension unit
    UCHAR bNrInPins;
};
static_assert(sizeof(USB_AUDIO10_PROCESSING_UNIT_DESCRIPTOR) == 7, "class 1.0 PU head is 7 bytes");

//=============================================================================
// AudioControl, class 2.0
//=============================================================================

// Class 2.0, 4.7.2: class-specific AC interface header.
struct USB_AUDIO20_AC_HEADER_DESCRIPTOR {
    USB_AUDIO_COMMON_DESCRIPTOR Head;
    USHORT bcdADC;  // 0x0200
    UCHAR bCategory;
    USHORT wTotalLength;
    UCHAR bmControls;
};
static_assert(sizeof(USB_AUDIO20_AC_HEADER_DESCRIPTOR) == 9, "class 2.0 AC header is 9 bytes");

// Class 2.0, 4.7.2.1: clock source.
struct USB_AUDIO20_CLOCK_SOURCE_DESCRIPTOR {
    USB_AUDIO_COMMON_DESCRIPTOR Head;
    UCHAR bClockID;
    UCHAR bmAttributes;  // bits 0-1 clock type, bit 2 synchronised to SOF
    UCHAR bmControls;    // 2 bits each: frequency (0-1), validity (2-3)
    UCHAR bAssocTerminal;
    UCHAR iClockSource;
};
static_assert(sizeof(USB_AUDIO20_CLOCK_SOURCE_DESCRIPTOR) == 8, "clock source is 8 bytes");

// Class 2.0, 4.7.2.2: clock selector head; baCSourceID[bNrInPins], bmControls and iClockSelector
// follow.
struct USB_AUDIO20_CLOCK_SELECTOR_DESCRIPTOR {
    USB_AUDIO_COMMON_DESCRIPTOR Head;
    UCHAR bClockID;
    UCHAR bNrInPins;
};
static_assert(sizeof(USB_AUDIO20_CLOCK_SELECTOR_DESCRIPTOR) == 5, "clock selector head is 5");

// Class 2.0, 4.7.2.3: clock multiplier.
struct USB_AUDIO20_CLOCK_MULTIPLIER_DESCRIPTOR {
    USB_AUDIO_COMMON_DESCRIPTOR Head;
    UCHAR bClockID;
    UCHAR bCSourceID;
    UCHAR bmControls;  // 2 bits each: numerator, denominator
    UCHAR iClockMultiplier;
};
static_assert(sizeof(USB_AUDIO20_CLOCK_MULTIPLIER_DESCRIPTOR) == 7, "clock multiplier is 7");

// Class 2.0, 4.7.2.4: input terminal.
struct USB_AUDIO20_INPUT_TERMINAL_DESCRIPTOR {
    USB_AUDIO_COMMON_DESCRIPTOR Head;
    UCHAR bTerminalID;
    USHORT wTerminalType;
    UCHAR bAssocTerminal;
    UCHAR bCSourceID;  // the clock entity of the terminal
    UCHAR bNrChannels;
    ULONG bmChannelConfig;
    UCHAR iChannelNames;
    USHORT bmControls;  // 2 bits each: copy protect, connector, overload, cluster, underflow, ...
    UCHAR iTerminal;
};
static_assert(sizeof(USB_AUDIO20_INPUT_TERMINAL_DESCRIPTOR) == 17, "class 2.0 IT is 17 bytes");

// Class 2.0, 4.7.2.5: output terminal.
struct USB_AUDIO20_OUTPUT_TERMINAL_DESCRIPTOR {
    USB_AUDIO_COMMON_DESCRIPTOR Head;
    UCHAR bTerminalID;
    USHORT wTerminalType;
    UCHAR bAssocTerminal;
    UCHAR bSourceID;
    UCHAR bCSourceID;
    USHORT bmControls;
    UCHAR iTerminal;
};
static_assert(sizeof(USB_AUDIO20_OUTPUT_TERMINAL_DESCRIPTOR) == 12, "class 2.0 OT is 12 bytes");

// Class 2.0, 4.7.2.8: feature unit head; bmaControls[ch + 1] of 4 bytes each and iFeature
// follow, so bLength = 6 + (ch + 1) * 4.
struct USB_AUDIO20_FEATURE_UNIT_DESCRIPTOR {
    USB_AUDIO_COMMON_DESCRIPTOR Head;
    UCHAR bUnitID;
    UCHAR bSourceID;
};
static_assert(sizeof(USB_AUDIO20_FEATURE_UNIT_DESCRIPTOR) == 5, "class 2.0 FU head is 5 bytes");
constexpr ULONG USB_AUDIO20_FEATURE_UNIT_FIXED_BYTES = 6;  // the head and iFeature
constexpr ULONG USB_AUDIO20_CONTROL_BITMAP_BYTES = 4;      // 2 bits per control selector

// Class 2.0 4.7.2.10 (extension unit) and 4.7.2.11 (processing unit): head; baSourceID[bNrInPins]
// follows.
struct USB_AUDIO20_EXTENSION_UNIT_DESCRIPTOR {
    USB_AUDIO_COMMON_DESCRIPTOR Head;
    UCHAR bUnitID;
    USHORT wExtensionCode;  // wProcessType for a processing unit
    UCHAR bNrInPins;
};
static_assert(sizeof(USB_AUDIO20_EXTENSION_UNIT_DESCRIPTOR) == 7, "class 2.0 XU head is 7 bytes");

//=============================================================================
// AudioStreaming
//=============================================================================

// Class 1.0, 4.5.2: class-specific AS interface descriptor.
struct USB_AUDIO10_AS_GENERAL_DESCRIPTOR {
    USB_AUDIO_COMMON_DESCRIPTOR Head;
    UCHAR bTerminalLink;  // the terminal the interface's endpoint is connected to
    UCHAR bDelay;         // frames of delay the data path introduces
    USHORT wFormatTag;    // 0x0001 PCM, 0x0003 IEEE float, ...
};
static_assert(sizeof(USB_AUDIO10_AS_GENERAL_DESCRIPTOR) == 7, "class 1.0 AS general is 7 bytes");

// Class 2.0, 4.9.2: class-specific AS interface descriptor.
struct USB_AUDIO20_AS_GENERAL_DESCRIPTOR {
    USB_AUDIO_COMMON_DESCRIPTOR Head;
    UCHAR bTerminalLink;
    UCHAR bmControls;
    UCHAR bFormatType;
    ULONG bmFormats;  // bit 0 PCM, bit 2 IEEE float, ...
    UCHAR bNrChannels;
    ULONG bmChannelConfig;
    UCHAR iChannelNames;
};
static_assert(sizeof(USB_AUDIO20_AS_GENERAL_DESCRIPTOR) == 16, "class 2.0 AS general is 16");

// Class 1.0 formats, 2.2.5: type I format head; with bSamFreqType 0 a continuous range
// (tLowerSamFreq, tUpperSamFreq) follows, otherwise bSamFreqType discrete rates, 3 bytes each (Hz).
struct USB_AUDIO10_FORMAT_TYPE_I_DESCRIPTOR {
    USB_AUDIO_COMMON_DESCRIPTOR Head;
    UCHAR bFormatType;  // 1
    UCHAR bNrChannels;
    UCHAR bSubframeSize;   // bytes per sample slot
    UCHAR bBitResolution;  // bits used in the slot
    UCHAR bSamFreqType;
};
static_assert(sizeof(USB_AUDIO10_FORMAT_TYPE_I_DESCRIPTOR) == 8, "class 1.0 type I head is 8");
constexpr ULONG USB_AUDIO10_SAMPLE_FREQUENCY_BYTES = 3;

// Class 2.0 formats, 2.3.1.6: type I format (the rates come from the clock source).
struct USB_AUDIO20_FORMAT_TYPE_I_DESCRIPTOR {
    USB_AUDIO_COMMON_DESCRIPTOR Head;
    UCHAR bFormatType;     // 1
    UCHAR bSubslotSize;    // bytes per sample slot
    UCHAR bBitResolution;  // bits used in the slot
};
static_assert(sizeof(USB_AUDIO20_FORMAT_TYPE_I_DESCRIPTOR) == 6, "class 2.0 type I is 6 bytes");

//=============================================================================
// Audio endpoints
//=============================================================================

// Class 1.0, 4.6.1.1: standard AS isochronous audio data endpoint (9 bytes, unlike the standard
// 7-byte endpoint descriptor).
struct USB_AUDIO10_STANDARD_ENDPOINT_DESCRIPTOR {
    UCHAR bLength;
    UCHAR bDescriptorType;  // 5 (ENDPOINT)
    UCHAR bEndpointAddress;
    UCHAR bmAttributes;  // bits 0-1 transfer type, bits 2-3 synchronisation type
    USHORT wMaxPacketSize;
    UCHAR bInterval;
    UCHAR bRefresh;
    UCHAR bSynchAddress;  // the feedback endpoint of an asynchronous data endpoint
};
static_assert(sizeof(USB_AUDIO10_STANDARD_ENDPOINT_DESCRIPTOR) == 9, "class 1.0 std EP is 9");

// Class 1.0, 4.6.1.2: class-specific AS isochronous audio data endpoint.
struct USB_AUDIO10_CS_ENDPOINT_DESCRIPTOR {
    USB_AUDIO_COMMON_DESCRIPTOR Head;
    UCHAR bmAttributes;  // bit 0 sampling frequency control, bit 1 pitch, bit 7 max packets only
    UCHAR bLockDelayUnits;
    USHORT wLockDelay;
};
static_assert(sizeof(USB_AUDIO10_CS_ENDPOINT_DESCRIPTOR) == 7, "class 1.0 CS endpoint is 7");

// Class 2.0, 4.10.1.2: class-specific AS isochronous audio data endpoint.
struct USB_AUDIO20_CS_ENDPOINT_DESCRIPTOR {
    USB_AUDIO_COMMON_DESCRIPTOR Head;
    UCHAR bmAttributes;  // bit 7 max packets only
    UCHAR bmControls;    // 2 bits each: pitch, data overrun, data underrun
    UCHAR bLockDelayUnits;
    USHORT wLockDelay;
};
static_assert(sizeof(USB_AUDIO20_CS_ENDPOINT_DESCRIPTOR) == 8, "class 2.0 CS endpoint is 8");

#pragma pack(pop)

// The descriptor at Bytes as T, or NULL when Length (the bytes that may be read: bLength, or less
// when the buffer ends first) is too short for T.
template <class T>
const T* AudioDescriptorAs(_In_reads_bytes_opt_(Length) const VOID* Bytes, _In_ ULONG Length) {
    if (Bytes == NULL || Length < sizeof(T)) {
        return NULL;
    }
    return static_cast<const T*>(Bytes);
}
