// topologyproperties.h - the property handlers of the Topology filter and its nodes, and the
// WaveRT filter's one property. Each handler checks the request's sizes before it touches the
// instance or the value, queries the control interface it needs from the node or pin behind the
// request and releases it before returning; none keeps state.
//
// Port Class calls them at PASSIVE_LEVEL, possibly concurrently with each other and with the
// control-change callback; they take no lock (the controls serialise themselves).
#pragma once

#include <portcls.h>

// Volume and tone nodes: the 16.16 dB level of one channel; PrivateControl 3 also raises the
// control-change event.
_IRQL_requires_(PASSIVE_LEVEL) NTSTATUS PropertyHandlerLevel(_In_ PPCPROPERTY_REQUEST Request);
// Mute, AGC and loudness nodes: one channel's switch.
_IRQL_requires_(PASSIVE_LEVEL) NTSTATUS PropertyHandlerBoolean(_In_ PPCPROPERTY_REQUEST Request);
// Selector nodes with two or more inputs: the 1-based selected input.
_IRQL_requires_(PASSIVE_LEVEL) NTSTATUS PropertyHandlerMux(_In_ PPCPROPERTY_REQUEST Request);
// NodePropertySet 1: the property set a device-specific node answers.
_IRQL_requires_(PASSIVE_LEVEL) NTSTATUS PropertyHandlerNodeSet(_In_ PPCPROPERTY_REQUEST Request);
// KSPROPERTY_AUDIO_DEV_SPECIFIC and the node sets TypeSelector, Processing, Effect, EffectExt.
_IRQL_requires_(PASSIVE_LEVEL) NTSTATUS
    PropertyHandlerDevSpecific(_In_ PPCPROPERTY_REQUEST Request);
// Filter properties: PrivateControl 2, the jack descriptions, PrivatePin 1.
_IRQL_requires_(PASSIVE_LEVEL) NTSTATUS PropertyHandlerFilter(_In_ PPCPROPERTY_REQUEST Request);
// The WaveRT filter's PrivateControl 1: its stream's endpoint capabilities (32 bytes).
_IRQL_requires_(PASSIVE_LEVEL) NTSTATUS PropertyHandlerWaveFilter(_In_ PPCPROPERTY_REQUEST Request);
