// ksprivate.h - the driver's own KS property sets, the records their properties carry, and the
// control interfaces of the node kinds that the Topology filter describes but that no class of
// this driver implements yet.
//
// All records are little-endian 32-bit fields.
#pragma once

#include "interfaces.h"
#include "nodekinds.h"

//=============================================================================
// Property sets
//=============================================================================
// Filter (ids 2, 4), volume and tone nodes (id 3), WaveRT filters (id 1).
// {1B4400F0-9627-4EE7-A593-B37C034EF0DE}
DEFINE_GUID(KSPROPSETID_PrivateControl, 0x1B4400F0, 0x9627, 0x4EE7, 0xA5, 0x93, 0xB3, 0x7C, 0x03,
            0x4E, 0xF0, 0xDE);
// The filter, per pin (id 1).
// {A210D309-0822-456B-BD3C-2196567CADA7}
DEFINE_GUID(KSPROPSETID_PrivatePin, 0xA210D309, 0x0822, 0x456B, 0xBD, 0x3C, 0x21, 0x96, 0x56, 0x7C,
            0xAD, 0xA7);
// Device-specific, type-selector, processing and effect nodes (id 1: the node's own set).
// {00A34C4A-26E6-4095-98E9-77FAE2F11FB6}
DEFINE_GUID(KSPROPSETID_NodePropertySet, 0x00A34C4A, 0x26E6, 0x4095, 0x98, 0xE9, 0x77, 0xFA, 0xE2,
            0xF1, 0x1F, 0xB6);
// The endpoint-type selector node (ids 1, 2).
// {ED76304D-B322-4ECB-9B9E-8E13C1465F04}
DEFINE_GUID(KSPROPSETID_TypeSelector, 0xED76304D, 0xB322, 0x4ECB, 0x9B, 0x9E, 0x8E, 0x13, 0xC1,
            0x46, 0x5F, 0x04);
// The processing node (ids 1 to 5).
// {561BABB8-E02F-4500-9BEF-E0BE8B7C4630}
DEFINE_GUID(KSPROPSETID_Processing, 0x561BABB8, 0xE02F, 0x4500, 0x9B, 0xEF, 0xE0, 0xBE, 0x8B, 0x7C,
            0x46, 0x30);
// Effect nodes (ids 1 to 4).
// {369C31B9-34E6-4640-99B6-ADD16CF11994}
DEFINE_GUID(KSPROPSETID_Effect, 0x369C31B9, 0x34E6, 0x4640, 0x99, 0xB6, 0xAD, 0xD1, 0x6C, 0xF1,
            0x19, 0x94);
// Effect nodes (id 1).
// {C268AAF7-E045-4B5B-B4AD-02F4FA2586ED}
DEFINE_GUID(KSPROPSETID_EffectExt, 0xC268AAF7, 0xE045, 0x4B5B, 0xB4, 0xAD, 0x02, 0xF4, 0xFA, 0x25,
            0x86, 0xED);

// Property ids of the private sets.
constexpr ULONG KSPROPERTY_PRIVATE_STREAM_CAPS = 1;       // PrivateControl, WaveRT filter
constexpr ULONG KSPROPERTY_PRIVATE_VERSION = 2;           // PrivateControl, Topology filter
constexpr ULONG KSPROPERTY_PRIVATE_LEVEL_NOTIFY = 3;      // PrivateControl, volume and tone
constexpr ULONG KSPROPERTY_PRIVATE_JACK_DESCRIPTION = 4;  // PrivateControl, Topology filter
constexpr ULONG KSPROPERTY_PRIVATE_PIN_CAPS = 1;          // PrivatePin
constexpr ULONG KSPROPERTY_NODE_PROPERTY_SET = 1;         // NodePropertySet
constexpr ULONG KSPROPERTY_TYPESELECTOR_TYPES = 1;
constexpr ULONG KSPROPERTY_TYPESELECTOR_CURRENT = 2;
constexpr ULONG KSPROPERTY_PROCESSING_INFO = 1;
constexpr ULONG KSPROPERTY_PROCESSING_PARAM_COUNT = 2;
constexpr ULONG KSPROPERTY_PROCESSING_SET_PARAMS = 3;
constexpr ULONG KSPROPERTY_PROCESSING_GET_PARAMS = 4;
constexpr ULONG KSPROPERTY_PROCESSING_PARAM_RANGE = 5;
constexpr ULONG KSPROPERTY_EFFECT_INFO = 1;
constexpr ULONG KSPROPERTY_EFFECT_PARAM_COUNT = 2;
constexpr ULONG KSPROPERTY_EFFECT_PARAM_RANGE = 3;
constexpr ULONG KSPROPERTY_EFFECT_PARAMS = 4;  // GET and SET
constexpr ULONG KSPROPERTY_EFFECTEXT_VALUE = 1;

// The version the Topology filter reports (PrivateControl 2).
constexpr ULONG PRIVATE_INTERFACE_VERSION = 0x00030000;

// Records of the parameter properties (processing and effect nodes).
struct PARAMETER_SPAN {  // instance of a parameter GET
    ULONG First;
    ULONG Count;
};
struct PARAMETER_RANGE {  // value of a range GET
    LONG Maximum;
    LONG Minimum;
    LONG Step;
};
static_assert(sizeof(PARAMETER_SPAN) == 8 && sizeof(PARAMETER_RANGE) == 12,
              "parameter records are 8 and 12 bytes");
// A parameter SET's instance and a parameter GET's value: {ULONG, ULONG Count, LONG
// Values[Count]}; the first word is First in the instance and the record's size in the value.
constexpr ULONG PARAMETER_RECORD_HEADER_BYTES = 8;

//=============================================================================
// Names of the device-specific KS nodes; NodePropertySet 1 reports the same GUIDs as the sets
// these nodes answer.
//=============================================================================
// {BAE3AD68-0CB6-4A9A-94B5-0BB628C41D7A}
DEFINE_GUID(NODENAME_GAIN_PAD, 0xBAE3AD68, 0x0CB6, 0x4A9A, 0x94, 0xB5, 0x0B, 0xB6, 0x28, 0xC4, 0x1D,
            0x7A);
// {0D18F5A4-5721-4A07-92E5-843099FA8FDB}
DEFINE_GUID(NODENAME_TYPE_SELECTOR, 0x0D18F5A4, 0x5721, 0x4A07, 0x92, 0xE5, 0x84, 0x30, 0x99, 0xFA,
            0x8F, 0xDB);
// {97491449-E534-4A7E-B14F-941B207D586D}
DEFINE_GUID(NODENAME_DEV_15, 0x97491449, 0xE534, 0x4A7E, 0xB1, 0x4F, 0x94, 0x1B, 0x20, 0x7D, 0x58,
            0x6D);
// {A63DF7EA-8A37-450D-832C-5B9064235851}
DEFINE_GUID(NODENAME_DEV_17, 0xA63DF7EA, 0x8A37, 0x450D, 0x83, 0x2C, 0x5B, 0x90, 0x64, 0x23, 0x58,
            0x51);
// {FDA49636-C86D-4E91-A707-A1252E3F19E6}
DEFINE_GUID(NODENAME_DEV_18_19, 0xFDA49636, 0xC86D, 0x4E91, 0xA7, 0x07, 0xA1, 0x25, 0x2E, 0x3F,
            0x19, 0xE6);
// {DB357A6F-C4B1-4390-8C07-CBDFA9D5C047}
DEFINE_GUID(NODENAME_DEV_22, 0xDB357A6F, 0xC4B1, 0x4390, 0x8C, 0x07, 0xCB, 0xDF, 0xA9, 0xD5, 0xC0,
            0x47);
// {BAC99DE1-D910-4D46-B7C7-8CD7B4832B5A}
DEFINE_GUID(NODENAME_DEV_23, 0xBAC99DE1, 0xD910, 0x4D46, 0xB7, 0xC7, 0x8C, 0xD7, 0xB4, 0x83, 0x2B,
            0x5A);
// {581622BA-AC3D-4A03-9765-E25A65513704}
DEFINE_GUID(NODENAME_DEV_24, 0x581622BA, 0xAC3D, 0x4A03, 0x97, 0x65, 0xE2, 0x5A, 0x65, 0x51, 0x37,
            0x04);

//=============================================================================
// The interfaces the property handlers query on the node kinds that no class of this driver
// implements yet (15, 17, 19 and 26, nodekinds.h). A node class for one of them must answer its
// interface.
//=============================================================================
// {A2A9F460-60B0-4AFF-87B8-753B60F24B88}
DEFINE_GUID(IID_IDevValueControl15, 0xA2A9F460, 0x60B0, 0x4AFF, 0x87, 0xB8, 0x75, 0x3B, 0x60, 0xF2,
            0x4B, 0x88);
// {267CEBE5-5821-4D11-8E58-6569B7E95DA1}
DEFINE_GUID(IID_IDevValueControl19, 0x267CEBE5, 0x5821, 0x4D11, 0x8E, 0x58, 0x65, 0x69, 0xB7, 0xE9,
            0x5D, 0xA1);
// {39F527DD-1800-4CFA-B3F3-4FCD2C6301BB}
DEFINE_GUID(IID_IDevRangeControl, 0x39F527DD, 0x1800, 0x4CFA, 0xB3, 0xF3, 0x4F, 0xCD, 0x2C, 0x63,
            0x01, 0xBB);
// {AA978CF6-0C30-40E0-A559-EA9AE9A4F276}
DEFINE_GUID(IID_IEffectExtControl, 0xAA978CF6, 0x0C30, 0x40E0, 0xA5, 0x59, 0xEA, 0x9A, 0xE9, 0xA4,
            0xF2, 0x76);

// Kinds 15 and 19: one ULONG value (the two interfaces share this shape).
DECLARE_INTERFACE_(IDevValueControl, IUnknown) {
    STDMETHOD(SetValue)(_In_ ULONG Value) PURE;
    STDMETHOD(GetValue)(_Out_ PULONG Value) PURE;
};
typedef IDevValueControl* PDEVVALUECONTROL;

// Kind 17: a ULONG value within a range.
DECLARE_INTERFACE_(IDevRangeControl, IUnknown) {
    STDMETHOD(GetValue)(_Out_ PULONG Value) PURE;
    STDMETHOD(Reserved)() PURE;
    STDMETHOD(SetValue)(_In_ ULONG Value) PURE;
    STDMETHOD(GetRange)(_Out_ PULONG Maximum, _Out_ PULONG Minimum) PURE;
};
typedef IDevRangeControl* PDEVRANGECONTROL;

// Kind 26: an effect named by a GUID with one 4-byte value.
DECLARE_INTERFACE_(IEffectExtControl, IUnknown) {
    STDMETHOD(GetInfo)(_Out_ GUID * Info) PURE;  // the KS node's name
    STDMETHOD(GetValue)(_Out_writes_bytes_(4) PVOID Value) PURE;
    STDMETHOD(SetValue)(_In_reads_bytes_(4) const VOID* Value) PURE;
};
typedef IEffectExtControl* PEFFECTEXTCONTROL;
