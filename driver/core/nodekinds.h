// nodekinds.h - the node kinds: the numbers ITopologyNode::GetKind of a control returns, which
// the Topology miniport maps to KS node types. Units report their descriptor subtype instead and
// are never offered as KS nodes; the unit numbers and the control numbers share one space.
#pragma once

#include "common.h"

constexpr ULONG NODE_KIND_INPUT_TERMINAL = 0;   // the signal enters the Topology filter
constexpr ULONG NODE_KIND_OUTPUT_TERMINAL = 1;  // the signal leaves the Topology filter
constexpr ULONG NODE_KIND_MUTE = 2;
constexpr ULONG NODE_KIND_VOLUME = 3;
constexpr ULONG NODE_KIND_SELECTOR = 4;  // a multiplexer in front of a capture path
constexpr ULONG NODE_KIND_MIXER = 5;     // a sum node; kind 0 while it acts as stereo mix
constexpr ULONG NODE_KIND_AGC = 6;       // automatic gain control
constexpr ULONG NODE_KIND_LOUDNESS = 7;
constexpr ULONG NODE_KIND_GAIN_PAD = 8;  // device-specific level
constexpr ULONG NODE_KIND_BASS = 9;
constexpr ULONG NODE_KIND_MID = 10;
constexpr ULONG NODE_KIND_TREBLE = 11;
constexpr ULONG NODE_KIND_CLOCK = 12;  // never a KS node
constexpr ULONG NODE_KIND_ENDPOINT_TYPE_SELECTOR = 13;
constexpr ULONG NODE_KIND_RESERVED_14 = 14;       // no meaning and no class; keeps its sources
constexpr ULONG NODE_KIND_DEV_SPECIFIC_15 = 15;   // described by the miniport, created by no class
constexpr ULONG NODE_KIND_MIC_BOOST_VOLUME = 16;  // described by the miniport, created by no class
constexpr ULONG NODE_KIND_DEV_SPECIFIC_17 = 17;   // described by the miniport, created by no class
constexpr ULONG NODE_KIND_DEV_SWITCH_18 = 18;     // device-specific switches
constexpr ULONG NODE_KIND_DEV_SWITCH_19 = 19;     // described by the miniport, created by no class
constexpr ULONG NODE_KIND_PROCESSING = 20;        // a parameter array
constexpr ULONG NODE_KIND_RESERVED_21 = 21;       // no meaning and no class; keeps its sources
constexpr ULONG NODE_KIND_DEV_SWITCH_22 = 22;
constexpr ULONG NODE_KIND_DEV_SWITCH_23 = 23;
constexpr ULONG NODE_KIND_DEV_SWITCH_24 = 24;
constexpr ULONG NODE_KIND_EFFECT = 25;  // an enable switch and a parameter array
// An effect named through an interface of its own; described by the miniport, created by no
// class of this driver.
constexpr ULONG NODE_KIND_NAMED_EFFECT = 26;
constexpr ULONG NODE_KIND_COUNT = 27;
