// topologytable.h - the static KS tables of the Topology filter: the automation table of each
// node kind and of the filter, the one data range every bridge pin shares, the KS node type and
// name of each node kind, and the identity (category, name) of each kind of bridge pin.
//
// The filter is built from the device, so its graph is not fixed; every device gives this shape:
//
//   host-facing terminals (endpoint type "Stream")       other terminals (speaker, mic, ...)
//   +------------------+     +------+     +------+     +----------------------+
//   | pin 0 .. k-1  in |---->| node |---->| node |---->| pin k .. n-1     out |
//   +------------------+     +------+     +------+     +----------------------+
//   (render: host pins are inputs and device pins outputs; capture the other way round)
//
// Included by topologyminiport.cpp only.
#pragma once

#include <ksmedia.h>
#include <portcls.h>

#include "controlinterfaces.h"
#include "ksprivate.h"
#include "topologyminiport.h"
#include "topologyproperties.h"

//=============================================================================
// Automation tables
//=============================================================================
#define PCPROPERTY_GSB \
    (PCPROPERTY_ITEM_FLAG_GET | PCPROPERTY_ITEM_FLAG_SET | PCPROPERTY_ITEM_FLAG_BASICSUPPORT)
// These masks declare which verbs a table entry supports, with G for get, S for set and B for
// basic support. Adding a verb to an entry means that its handler has to answer that verb for
// every node kind using the table.
#define PCPROPERTY_GS (PCPROPERTY_ITEM_FLAG_GET | PCPROPERTY_ITEM_FLAG_SET)
#define PCPROPERTY_SB (PCPROPERTY_ITEM_FLAG_SET | PCPROPERTY_ITEM_FLAG_BASICSUPPORT)
#define PCPROPERTY_GB (PCPROPERTY_ITEM_FLAG_GET | PCPROPERTY_ITEM_FLAG_BASICSUPPORT)

// Shared by the node kinds that can report a change. Tables defined with the PROP_EVENT macro
// include it; the mux, plain device-specific, processing and filter tables use the PROP macro, and
// so a client cannot enable the event there.
static const PCEVENT_ITEM g_ControlChangeEvent[] = {
    {&KSEVENTSETID_AudioControlChange, KSEVENT_CONTROL_CHANGE,
     PCEVENT_ITEM_FLAG_ENABLE | PCEVENT_ITEM_FLAG_BASICSUPPORT,
     CTopologyMiniport::HandleControlChangeEvent}};

// The private notify entry is set-only and leads to the same handler as the standard level, which
// has to tell the two apart by the property set.
static const PCPROPERTY_ITEM g_VolumeProperties[] = {
    {&KSPROPSETID_Audio, KSPROPERTY_AUDIO_VOLUMELEVEL, PCPROPERTY_GSB, PropertyHandlerLevel},
    {&KSPROPSETID_PrivateControl, KSPROPERTY_PRIVATE_LEVEL_NOTIFY, PCPROPERTY_ITEM_FLAG_SET,
     PropertyHandlerLevel}};
// The macro takes the size of both arrays, so it must be given the arrays themselves and not
// pointers. It stores their addresses, which is why they are static.
DEFINE_PCAUTOMATION_TABLE_PROP_EVENT(g_VolumeAutomation, g_VolumeProperties, g_ControlChangeEvent);

// One table serves the bass, mid and treble nodes, so each of them lets all three property IDs
// through. The handler must compare the ID with the node's kind; a mid request on a bass node is
// refused there and not by the table.
static const PCPROPERTY_ITEM g_ToneProperties[] = {
    {&KSPROPSETID_Audio, KSPROPERTY_AUDIO_BASS, PCPROPERTY_GSB, PropertyHandlerLevel},
    {&KSPROPSETID_Audio, KSPROPERTY_AUDIO_MID, PCPROPERTY_GSB, PropertyHandlerLevel},
    {&KSPROPSETID_Audio, KSPROPERTY_AUDIO_TREBLE, PCPROPERTY_GSB, PropertyHandlerLevel},
    {&KSPROPSETID_PrivateControl, KSPROPERTY_PRIVATE_LEVEL_NOTIFY, PCPROPERTY_ITEM_FLAG_SET,
     PropertyHandlerLevel}};
DEFINE_PCAUTOMATION_TABLE_PROP_EVENT(g_ToneAutomation, g_ToneProperties, g_ControlChangeEvent);

// Mute, AGC and loudness share a handler but not a table. Each node thus offers only its own
// property, and a request for another one finds no entry.
static const PCPROPERTY_ITEM g_MuteProperties[] = {
    {&KSPROPSETID_Audio, KSPROPERTY_AUDIO_MUTE, PCPROPERTY_GSB, PropertyHandlerBoolean}};
DEFINE_PCAUTOMATION_TABLE_PROP_EVENT(g_MuteAutomation, g_MuteProperties, g_ControlChangeEvent);

static const PCPROPERTY_ITEM g_AgcProperties[] = {
    {&KSPROPSETID_Audio, KSPROPERTY_AUDIO_AGC, PCPROPERTY_GSB, PropertyHandlerBoolean}};
DEFINE_PCAUTOMATION_TABLE_PROP_EVENT(g_AgcAutomation, g_AgcProperties, g_ControlChangeEvent);

static const PCPROPERTY_ITEM g_LoudnessProperties[] = {
    {&KSPROPSETID_Audio, KSPROPERTY_AUDIO_LOUDNESS, PCPROPERTY_GSB, PropertyHandlerBoolean}};
DEFINE_PCAUTOMATION_TABLE_PROP_EVENT(g_LoudnessAutomation, g_LoudnessProperties,
                                     g_ControlChangeEvent);

// Without basic support and without the change event, unlike the volume and switch nodes.
static const PCPROPERTY_ITEM g_MuxProperties[] = {
    {&KSPROPSETID_Audio, KSPROPERTY_AUDIO_MUX_SOURCE, PCPROPERTY_GS, PropertyHandlerMux}};
DEFINE_PCAUTOMATION_TABLE_PROP(g_MuxAutomation, g_MuxProperties);

// For selectors with one input. There is no node property set entry, since such a node has no
// private set to announce, and no change event.
static const PCPROPERTY_ITEM g_PlainDevSpecificProperties[] = {
    {&KSPROPSETID_Audio, KSPROPERTY_AUDIO_DEV_SPECIFIC, PCPROPERTY_GSB,
     PropertyHandlerDevSpecific}};
DEFINE_PCAUTOMATION_TABLE_PROP(g_PlainDevSpecificAutomation, g_PlainDevSpecificProperties);

// Shared by the gain pad, the device switches and the other device-specific nodes. They all have
// the same KS type, so a client reads the node property set to learn which one it has found; what
// the value means then depends on the node.
static const PCPROPERTY_ITEM g_DevSpecificProperties[] = {
    {&KSPROPSETID_Audio, KSPROPERTY_AUDIO_DEV_SPECIFIC, PCPROPERTY_GSB, PropertyHandlerDevSpecific},
    {&KSPROPSETID_NodePropertySet, KSPROPERTY_NODE_PROPERTY_SET, PCPROPERTY_ITEM_FLAG_GET,
     PropertyHandlerNodeSet}};
DEFINE_PCAUTOMATION_TABLE_PROP_EVENT(g_DevSpecificAutomation, g_DevSpecificProperties,
                                     g_ControlChangeEvent);

// The device-specific property has no get here. A client sets the type through it, but reads the
// current type and the list of types through the type selector's own set. All of these entries
// meet in one handler, which must look at the set as well as the ID.
static const PCPROPERTY_ITEM g_TypeSelectorProperties[] = {
    {&KSPROPSETID_Audio, KSPROPERTY_AUDIO_DEV_SPECIFIC, PCPROPERTY_SB, PropertyHandlerDevSpecific},
    {&KSPROPSETID_NodePropertySet, KSPROPERTY_NODE_PROPERTY_SET, PCPROPERTY_ITEM_FLAG_GET,
     PropertyHandlerNodeSet},
    {&KSPROPSETID_TypeSelector, KSPROPERTY_TYPESELECTOR_TYPES, PCPROPERTY_ITEM_FLAG_GET,
     PropertyHandlerDevSpecific},
    {&KSPROPSETID_TypeSelector, KSPROPERTY_TYPESELECTOR_CURRENT, PCPROPERTY_ITEM_FLAG_GET,
     PropertyHandlerDevSpecific}};
DEFINE_PCAUTOMATION_TABLE_PROP_EVENT(g_TypeSelectorAutomation, g_TypeSelectorProperties,
                                     g_ControlChangeEvent);

// Parameters are written and read under two separate IDs with one verb each, whereas the effect
// table has a single ID for both. The device-specific entry has no get, and the node raises no
// change event.
static const PCPROPERTY_ITEM g_ProcessingProperties[] = {
    {&KSPROPSETID_Audio, KSPROPERTY_AUDIO_DEV_SPECIFIC, PCPROPERTY_SB, PropertyHandlerDevSpecific},
    {&KSPROPSETID_NodePropertySet, KSPROPERTY_NODE_PROPERTY_SET, PCPROPERTY_ITEM_FLAG_GET,
     PropertyHandlerNodeSet},
    {&KSPROPSETID_Processing, KSPROPERTY_PROCESSING_INFO, PCPROPERTY_ITEM_FLAG_GET,
     PropertyHandlerDevSpecific},
    {&KSPROPSETID_Processing, KSPROPERTY_PROCESSING_PARAM_COUNT, PCPROPERTY_ITEM_FLAG_GET,
     PropertyHandlerDevSpecific},
    {&KSPROPSETID_Processing, KSPROPERTY_PROCESSING_SET_PARAMS, PCPROPERTY_ITEM_FLAG_SET,
     PropertyHandlerDevSpecific},
    {&KSPROPSETID_Processing, KSPROPERTY_PROCESSING_GET_PARAMS, PCPROPERTY_ITEM_FLAG_GET,
     PropertyHandlerDevSpecific},
    {&KSPROPSETID_Processing, KSPROPERTY_PROCESSING_PARAM_RANGE, PCPROPERTY_ITEM_FLAG_GET,
     PropertyHandlerDevSpecific}};
DEFINE_PCAUTOMATION_TABLE_PROP(g_ProcessingAutomation, g_ProcessingProperties);

// The parameters entry allows get and set under one ID, so its handler has to choose the instance
// layout by the verb: first and count for a get, the values as well for a set. The device-specific
// entry is the effect's on/off switch and can be read back, unlike that of the processing node.
static const PCPROPERTY_ITEM g_EffectProperties[] = {
    {&KSPROPSETID_Audio, KSPROPERTY_AUDIO_DEV_SPECIFIC, PCPROPERTY_GSB, PropertyHandlerDevSpecific},
    {&KSPROPSETID_NodePropertySet, KSPROPERTY_NODE_PROPERTY_SET, PCPROPERTY_ITEM_FLAG_GET,
     PropertyHandlerNodeSet},
    {&KSPROPSETID_Effect, KSPROPERTY_EFFECT_INFO, PCPROPERTY_ITEM_FLAG_GET,
     PropertyHandlerDevSpecific},
    {&KSPROPSETID_Effect, KSPROPERTY_EFFECT_PARAM_COUNT, PCPROPERTY_ITEM_FLAG_GET,
     PropertyHandlerDevSpecific},
    {&KSPROPSETID_Effect, KSPROPERTY_EFFECT_PARAM_RANGE, PCPROPERTY_ITEM_FLAG_GET,
     PropertyHandlerDevSpecific},
    {&KSPROPSETID_Effect, KSPROPERTY_EFFECT_PARAMS, PCPROPERTY_GS, PropertyHandlerDevSpecific},
    {&KSPROPSETID_EffectExt, KSPROPERTY_EFFECTEXT_VALUE, PCPROPERTY_GS,
     PropertyHandlerDevSpecific}};
DEFINE_PCAUTOMATION_TABLE_PROP_EVENT(g_EffectAutomation, g_EffectProperties, g_ControlChangeEvent);

// Apart from the version, these properties concern one pin, so the request has to name it; the
// handler refuses a jack request without a pin. The private jack entry returns the same bytes as
// the standard jack description. The version is a plain number and offers no basic support.
static const PCPROPERTY_ITEM g_FilterProperties[] = {
    {&KSPROPSETID_PrivateControl, KSPROPERTY_PRIVATE_VERSION, PCPROPERTY_ITEM_FLAG_GET,
     PropertyHandlerFilter},
    {&KSPROPSETID_PrivateControl, KSPROPERTY_PRIVATE_JACK_DESCRIPTION, PCPROPERTY_GB,
     PropertyHandlerFilter},
    {&KSPROPSETID_PrivatePin, KSPROPERTY_PRIVATE_PIN_CAPS, PCPROPERTY_GB, PropertyHandlerFilter},
    {&KSPROPSETID_Jack, KSPROPERTY_JACK_DESCRIPTION, PCPROPERTY_GB, PropertyHandlerFilter},
    {&KSPROPSETID_Jack, KSPROPERTY_JACK_DESCRIPTION2, PCPROPERTY_GB, PropertyHandlerFilter}};
DEFINE_PCAUTOMATION_TABLE_PROP(g_FilterAutomation, g_FilterProperties);

//=============================================================================
// Bridge pins
//=============================================================================
static const KSDATARANGE g_BridgeDataRange = [] {
    // Zeroed first, so that the flags, sample size and reserved field which are not set below stay
    // 0.
    KSDATARANGE range = {};
    // The plain structure's size, because no audio-specific limits such as channels or sample
    // rates follow it.
    range.FormatSize = sizeof(KSDATARANGE);
    range.MajorFormat = KSDATAFORMAT_TYPE_AUDIO;
    // Analog with no specifier marks a fixed connection to the outside of the filter; no stream
    // format is negotiated on a bridge pin.
    range.SubFormat = KSDATAFORMAT_SUBTYPE_ANALOG;
    range.Specifier = KSDATAFORMAT_SPECIFIER_NONE;
    return range;
}();
// KS wants an array of non-const pointers, hence the cast. The range itself is const and shared by
// all bridge pins, so nothing may write through this pointer.
static const PKSDATARANGE g_BridgeDataRanges[] = {const_cast<PKSDATARANGE>(&g_BridgeDataRange)};

// The last entry is the private interface class, which lets a client find this filter without
// searching through all audio devices.
static const GUID g_FilterCategories[] = {KSCATEGORY_AUDIO, KSCATEGORY_TOPOLOGY,
                                          GUID_DEVINTERFACE_PrivateEnum};
// Taken from the array, so a category added above is counted without a second edit.
constexpr ULONG TOPOLOGY_CATEGORY_COUNT = ARRAYSIZE(g_FilterCategories);

// Default pin names.
// {6F69E1F9-253A-4335-A0AA-32B540CE1A9E}
DEFINE_GUID(PINNAME_SPEAKER_OUT, 0x6F69E1F9, 0x253A, 0x4335, 0xA0, 0xAA, 0x32, 0xB5, 0x40, 0xCE,
            0x1A, 0x9E);
// {CA525104-64BD-4B4C-ACD1-6A1A22A3E716}
DEFINE_GUID(PINNAME_HEADPHONE_OUT, 0xCA525104, 0x64BD, 0x4B4C, 0xAC, 0xD1, 0x6A, 0x1A, 0x22, 0xA3,
            0xE7, 0x16);
// {12C15946-BA58-42C1-9F11-8341E2198622}
DEFINE_GUID(PINNAME_SPDIF_OUT, 0x12C15946, 0xBA58, 0x42C1, 0x9F, 0x11, 0x83, 0x41, 0xE2, 0x19, 0x86,
            0x22);
// {017D895C-7AE7-4F4D-B78C-CD1FFC0CE776}
DEFINE_GUID(PINNAME_SPDIF_IN, 0x017D895C, 0x7AE7, 0x4F4D, 0xB7, 0x8C, 0xCD, 0x1F, 0xFC, 0x0C, 0xE7,
            0x76);
// {387BFC03-E7EF-4901-86E0-35B7C32B00EF}
DEFINE_GUID(PINNAME_HDMI, 0x387BFC03, 0xE7EF, 0x4901, 0x86, 0xE0, 0x35, 0xB7, 0xC3, 0x2B, 0x00,
            0xEF);
// {21FBB329-1A4A-48DA-A076-2318A3C59B26}
DEFINE_GUID(PINNAME_DISPLAYPORT, 0x21FBB329, 0x1A4A, 0x48DA, 0xA0, 0x76, 0x23, 0x18, 0xA3, 0xC5,
            0x9B, 0x26);
// {94FC485C-83E7-4326-9DA3-8575D318F155}
DEFINE_GUID(PINNAME_MICROPHONE_IN, 0x94FC485C, 0x83E7, 0x4326, 0x9D, 0xA3, 0x85, 0x75, 0xD3, 0x18,
            0xF1, 0x55);
// {5F4BB488-A646-408A-9265-8647F9C374D4}
DEFINE_GUID(PINNAME_AUX, 0x5F4BB488, 0xA646, 0x408A, 0x92, 0x65, 0x86, 0x47, 0xF9, 0xC3, 0x74,
            0xD4);
// {8BF123A3-306A-4776-A82D-931089301FD1}
DEFINE_GUID(PINNAME_HEADSET_OUT, 0x8BF123A3, 0x306A, 0x4776, 0xA8, 0x2D, 0x93, 0x10, 0x89, 0x30,
            0x1F, 0xD1);
// {8C5716E6-C984-492E-A2FB-1385F2D0F3C9}
DEFINE_GUID(PINNAME_STEREO_MIX, 0x8C5716E6, 0xC984, 0x492E, 0xA2, 0xFB, 0x13, 0x85, 0xF2, 0xD0,
            0xF3, 0xC9);

// One direction of a bridge pin's identity: the "Settings" value word its name is read from (the
// value is "<word>_<pin index, two digits>"), else its fixed name; NULL for none.
struct BRIDGE_PIN_NAME {
    // For SpeakerOutName and pin 3 the value read is "SpeakerOutName_03". NULL means that no value
    // is looked up and the default name is used directly.
    PCWSTR pwszSettingsWord;
    // Used when the word is NULL or its value is not there. A line input has a word but no
    // default, so without the value it stays unnamed.
    const GUID* pDefaultName;
};
// A row per endpoint type; rows whose identity changes with the system version give the one for
// systems before Vista apart.
struct BRIDGE_PIN_IDENTITY {
    // Applies to both directions; only the name depends on whether the terminal is an input or an
    // output.
    const GUID* pCategory;
    BRIDGE_PIN_NAME Out;  // output terminal (kind 1)
    BRIDGE_PIN_NAME In;   // input terminal (kind 0)
    // NULL when the category is the same on every system version.
    const GUID* pCategoryBeforeVista;
    // Independent of the older category: Aux only loses its name on those systems and keeps its
    // category, while StereoMix changes both.
    BOOLEAN bNoNameBeforeVista;
};

// Indexed by endpoint type, so a row's position is its key and the numbers in the comments must
// stay in step with it. Inserting or moving a row would give every later type the wrong category
// and name. A pair of NULLs means that this direction has no name: a speaker, for instance, is
// named only as an output and a microphone only as an input.
static const BRIDGE_PIN_IDENTITY g_BridgePinIdentities[] = {
    /* 0 Stream */ {&KSCATEGORY_AUDIO, {NULL, NULL}, {NULL, NULL}, NULL, FALSE},
    /* 1 SPK */
    {&KSNODETYPE_SPEAKER, {u"SpeakerOutName", &PINNAME_SPEAKER_OUT}, {NULL, NULL}, NULL, FALSE},
    /* 2 HP */
    {&KSNODETYPE_HEADPHONES,
     {u"HeadPhoneOutName", &PINNAME_HEADPHONE_OUT},
     {NULL, NULL},
     NULL,
     FALSE},
    /* 3 SPDIF */
    {&KSNODETYPE_SPDIF_INTERFACE,
     {u"SpdifOutName", &PINNAME_SPDIF_OUT},
     {u"SpdifInName", &PINNAME_SPDIF_IN},
     NULL,
     FALSE},
    /* 4 HDMI */
    {&KSNODETYPE_HDMI_INTERFACE, {NULL, &PINNAME_HDMI}, {NULL, &PINNAME_HDMI}, NULL, FALSE},
    /* 5 DisplayPort */
    {&KSNODETYPE_DISPLAYPORT_INTERFACE,
     {NULL, &PINNAME_DISPLAYPORT},
     {NULL, &PINNAME_DISPLAYPORT},
     NULL,
     FALSE},
    /* 6 Line */ {&KSNODETYPE_LINE_CONNECTOR, {NULL, NULL}, {u"LineInName", NULL}, NULL, FALSE},
    /* 7 Mic */
    {&KSNODETYPE_MICROPHONE,
     {NULL, NULL},
     {u"MicroPhoneInName", &PINNAME_MICROPHONE_IN},
     NULL,
     FALSE},
    /* 8 Aux */
    {&KSNODETYPE_ANALOG_CONNECTOR, {NULL, &PINNAME_AUX}, {NULL, &PINNAME_AUX}, NULL, TRUE},
    /* 9 CD */ {&KSNODETYPE_CD_PLAYER, {NULL, NULL}, {NULL, NULL}, NULL, FALSE},
    /* 10 Video */ {&KSNODETYPE_VIDEO_DISC_AUDIO, {NULL, NULL}, {NULL, NULL}, NULL, FALSE},
    /* 11 FMic */ {&KSNODETYPE_DESKTOP_MICROPHONE, {NULL, NULL}, {NULL, NULL}, NULL, FALSE},
    /* 12 Telephone */ {&KSNODETYPE_TELEPHONE, {NULL, NULL}, {NULL, NULL}, NULL, FALSE},
    /* 13 HandSet */ {&KSNODETYPE_HANDSET, {NULL, NULL}, {NULL, NULL}, NULL, FALSE},
    /* 14 HeadSet */
    {&KSNODETYPE_HEADSET,
     {u"HeadSetOutName", &PINNAME_HEADSET_OUT},
     {u"HeadSetInName", NULL},
     NULL,
     FALSE},
    /* 15 Speakerphone */
    {&KSNODETYPE_SPEAKERPHONE_NO_ECHO_REDUCTION, {NULL, NULL}, {NULL, NULL}, NULL, FALSE},
    /* 16 StereoMix */
    {&KSNODETYPE_ANALOG_CONNECTOR,
     {NULL, &PINNAME_STEREO_MIX},
     {NULL, &PINNAME_STEREO_MIX},
     &KSAUDFNAME_STEREO_MIX,
     TRUE},
    /* 17 FHP */ {&KSNODETYPE_HEADPHONES, {NULL, NULL}, {NULL, NULL}, NULL, FALSE},
    /* 18 EchoSuppressingSpeakerphone */
    {&KSNODETYPE_ECHO_SUPPRESSING_SPEAKERPHONE, {NULL, NULL}, {NULL, NULL}, NULL, FALSE},
    /* 19 CommSPK */ {&KSNODETYPE_COMMUNICATION_SPEAKER, {NULL, NULL}, {NULL, NULL}, NULL, FALSE},
};
// The bound for an index into the table. The last endpoint type lies outside it, so a type has to
// be compared with this count before it is used as an index.
constexpr ULONG BRIDGE_PIN_IDENTITY_COUNT = ARRAYSIZE(g_BridgePinIdentities);
// Stops the build when an endpoint type is added without a row. It checks only the number of rows,
// not their order.
static_assert(BRIDGE_PIN_IDENTITY_COUNT == MAX_ENDPOINT_KINDS - 1,
              "a bridge-pin identity for every endpoint type but the last (Rec)");

//=============================================================================
// KS nodes
//=============================================================================
// The KS description of a node kind. A NULL name with bNameFromNode set is taken from the node
// (effect nodes).
struct KS_NODE_IDENTITY {
    // The key of the row. Since each row carries its kind, the order of the table has no meaning
    // and kinds without a row are possible.
    ULONG ulKind;
    const GUID* pType;
    // NULL together with a clear bNameFromNode leaves the node with nothing but its type to
    // identify it.
    const GUID* pName;
    // NULL for a node without properties or events, as the mixer has.
    const PCAUTOMATION_TABLE* pAutomation;
    // Needed because several effects share one kind and one row; a fixed name here would make them
    // look alike to a client.
    BOOLEAN bNameFromNode;
};

// Several rows share a type and a table and differ only in name: the three tone nodes, and the
// microphone boost, which works as an ordinary volume node. Switches 18 and 19 even share their
// name, so a client cannot tell them apart by it. The processing node's name is also the property
// set it answers. Selectors have no row, because their identity depends on more than the kind.
static const KS_NODE_IDENTITY g_KsNodeIdentities[] = {
    {NODE_KIND_MUTE, &KSNODETYPE_MUTE, NULL, &g_MuteAutomation, FALSE},
    {NODE_KIND_VOLUME, &KSNODETYPE_VOLUME, NULL, &g_VolumeAutomation, FALSE},
    {NODE_KIND_MIXER, &KSNODETYPE_SUM, NULL, NULL, FALSE},
    {NODE_KIND_AGC, &KSNODETYPE_AGC, NULL, &g_AgcAutomation, FALSE},
    {NODE_KIND_LOUDNESS, &KSNODETYPE_LOUDNESS, NULL, &g_LoudnessAutomation, FALSE},
    {NODE_KIND_GAIN_PAD, &KSNODETYPE_DEV_SPECIFIC, &NODENAME_GAIN_PAD, &g_DevSpecificAutomation,
     FALSE},
    {NODE_KIND_BASS, &KSNODETYPE_TONE, &KSAUDFNAME_BASS, &g_ToneAutomation, FALSE},
    {NODE_KIND_MID, &KSNODETYPE_TONE, &KSAUDFNAME_MIDRANGE, &g_ToneAutomation, FALSE},
    {NODE_KIND_TREBLE, &KSNODETYPE_TONE, &KSAUDFNAME_TREBLE, &g_ToneAutomation, FALSE},
    {NODE_KIND_ENDPOINT_TYPE_SELECTOR, &KSNODETYPE_DEV_SPECIFIC, &NODENAME_TYPE_SELECTOR,
     &g_TypeSelectorAutomation, FALSE},
    {NODE_KIND_DEV_SPECIFIC_15, &KSNODETYPE_DEV_SPECIFIC, &NODENAME_DEV_15,
     &g_DevSpecificAutomation, FALSE},
    {NODE_KIND_MIC_BOOST_VOLUME, &KSNODETYPE_VOLUME, &KSAUDFNAME_MICROPHONE_BOOST,
     &g_VolumeAutomation, FALSE},
    {NODE_KIND_DEV_SPECIFIC_17, &KSNODETYPE_DEV_SPECIFIC, &NODENAME_DEV_17,
     &g_DevSpecificAutomation, FALSE},
    {NODE_KIND_DEV_SWITCH_18, &KSNODETYPE_DEV_SPECIFIC, &NODENAME_DEV_18_19,
     &g_DevSpecificAutomation, FALSE},
    {NODE_KIND_DEV_SWITCH_19, &KSNODETYPE_DEV_SPECIFIC, &NODENAME_DEV_18_19,
     &g_DevSpecificAutomation, FALSE},
    {NODE_KIND_PROCESSING, &KSNODETYPE_DEV_SPECIFIC, &KSPROPSETID_Processing,
     &g_ProcessingAutomation, FALSE},
    {NODE_KIND_DEV_SWITCH_22, &KSNODETYPE_DEV_SPECIFIC, &NODENAME_DEV_22, &g_DevSpecificAutomation,
     FALSE},
    {NODE_KIND_DEV_SWITCH_23, &KSNODETYPE_DEV_SPECIFIC, &NODENAME_DEV_23, &g_DevSpecificAutomation,
     FALSE},
    {NODE_KIND_DEV_SWITCH_24, &KSNODETYPE_DEV_SPECIFIC, &NODENAME_DEV_24, &g_DevSpecificAutomation,
     FALSE},
    {NODE_KIND_EFFECT, &KSNODETYPE_DEV_SPECIFIC, NULL, &g_EffectAutomation, TRUE},
    {NODE_KIND_NAMED_EFFECT, &KSNODETYPE_DEV_SPECIFIC, NULL, &g_EffectAutomation, TRUE},
};

// Selectors depend on their input count: a mux with two or more, else a plain device-specific
// node named as its type.
static const KS_NODE_IDENTITY g_KsMuxIdentity = {NODE_KIND_SELECTOR, &KSNODETYPE_MUX, NULL,
                                                 &g_MuxAutomation, FALSE};
// Repeats the type as the name, so that the node shows it is not one of the named device-specific
// nodes above. Its table has neither the node property set nor the change event.
static const KS_NODE_IDENTITY g_KsSingleInputSelectorIdentity = {
    NODE_KIND_SELECTOR, &KSNODETYPE_DEV_SPECIFIC, &KSNODETYPE_DEV_SPECIFIC,
    &g_PlainDevSpecificAutomation, FALSE};
// The dividing line between the two selector identities: two inputs make a mux, one input makes
// the plain node.
constexpr ULONG MUX_MIN_SOURCES = 2;
