// waverttable.h - the static tables of the WaveRT filter (included once, by wavertminiport.cpp):
// its automation table, the bridge pin's range, the attribute list of every streaming range and
// the categories.
//
//            +--------------------------------------+
//            |          WaveRT filter               |
//   render:  | pin 0 (sink) --> [DAC / SPDIF] --> pin 1 (bridge) --> Topology
//   capture: | pin 0 (sink) <-- [ADC] <---------- pin 1 (bridge) <-- Topology
//            +--------------------------------------+
#pragma once

#include <ksmedia.h>
#include <portcls.h>

#include "ksprivate.h"
#include "topologyproperties.h"
#include "wavertformat.h"
#include "wavertminiport.h"

// The filter's one property: the stream's endpoint capabilities.
static const PCPROPERTY_ITEM g_WaveFilterProperties[] = {
    {&KSPROPSETID_PrivateControl, KSPROPERTY_PRIVATE_STREAM_CAPS, PCPROPERTY_ITEM_FLAG_GET,
     PropertyHandlerWaveFilter}};
DEFINE_PCAUTOMATION_TABLE_PROP(g_WaveFilterAutomation, g_WaveFilterProperties);

static const KSDATARANGE g_WaveBridgeDataRange = [] {
    KSDATARANGE range = {};
    range.FormatSize = sizeof(KSDATARANGE);
    range.MajorFormat = KSDATAFORMAT_TYPE_AUDIO;
    range.SubFormat = KSDATAFORMAT_SUBTYPE_ANALOG;
    range.Specifier = KSDATAFORMAT_SPECIFIER_NONE;
    return range;
}();
static const PKSDATARANGE g_WaveBridgeDataRanges[] = {
    const_cast<PKSDATARANGE>(&g_WaveBridgeDataRange)};

// The attribute list behind every streaming range: the pin accepts a signal-processing mode.
struct WAVERT_RANGE_ATTRIBUTES {
    KSMULTIPLE_ITEM Header;
    KSATTRIBUTE Mode;
};
static const WAVERT_RANGE_ATTRIBUTES g_WaveRangeAttributes = {
    {sizeof(WAVERT_RANGE_ATTRIBUTES), 1},
    {sizeof(KSATTRIBUTE), 0, KSATTRIBUTEID_AUDIOSIGNALPROCESSING_MODE}};
static_assert(sizeof(WAVERT_RANGE_ATTRIBUTES) == 32, "list header and one attribute");

// The driver's private enumeration class ends the category list.
static const GUID g_WaveRenderCategories[] = {KSCATEGORY_AUDIO, KSCATEGORY_RENDER,
                                              KSCATEGORY_REALTIME, GUID_DEVINTERFACE_PrivateEnum};
static const GUID g_WaveCaptureCategories[] = {KSCATEGORY_AUDIO, KSCATEGORY_CAPTURE,
                                               KSCATEGORY_REALTIME, GUID_DEVINTERFACE_PrivateEnum};
static_assert(ARRAYSIZE(g_WaveRenderCategories) == 4 && ARRAYSIZE(g_WaveCaptureCategories) == 4,
              "four categories");

// The descriptor and its arrays, allocated as one block.
struct WAVERT_FILTER_TABLES {
    PCFILTER_DESCRIPTOR Descriptor;
    PCPIN_DESCRIPTOR Pins[WAVERT_PIN_COUNT];
    PCNODE_DESCRIPTOR Nodes[WAVERT_NODE_COUNT];
    PCCONNECTION_DESCRIPTOR Connections[WAVERT_CONNECTION_COUNT];
};
