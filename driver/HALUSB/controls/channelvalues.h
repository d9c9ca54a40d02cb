// channelvalues.h - the walks of a USB boolean or level control over its cached per-channel values:
// how they start (the device's values, replaced by the values saved for the control's endpoint
// type), how they are re-sent (topology start, every return to D0), and how they follow a change
// of the path's endpoint type (the values are kept per endpoint type).
//
// The control passes its cache and its own operations, for example:
//   m_ulEndpointType = type;
//   FollowEndpointType(m_Binding, GetId(), type, ControlChannelCount(m_ulChannelCount, type),
//                      m_plValues, [this](ULONG ch, LONG v) { return SetLevel(ch, v); },
//                      CallbackObject);
//
// Paged code, PASSIVE_LEVEL.
#pragma once

#include "controlbinding.h"
#include "nodechangenotice.h"

// Initial values: for each channel, ReadDevice (channel, &working) reads the device's value into a
// working value that starts as Initial (a failed read leaves it as it was: Initial for the first
// channel, else the previous channel's value); the value saved under (NodeId, EndpointType,
// channel) replaces it when it can be read; the result is the channel's cached value. Nothing is
// sent to the device.
template <class TValue, class TReadDevice>
VOID LoadInitialChannelValues(_In_ const CControlBinding& Binding, _In_ ULONG NodeId,
                              _In_ ULONG EndpointType, _In_ ULONG ChannelCount,
                              _Out_writes_(ChannelCount) TValue* Values, _In_ TValue Initial,
                              _In_ TReadDevice ReadDevice) {
    PAGED_CODE();
    if (Values == NULL) {
        return;
    }
    TValue working = Initial;
    for (ULONG channel = 0; channel < ChannelCount; ++channel) {
        TValue device = working;
        if (NT_SUCCESS(ReadDevice(channel, &device))) {
            working = device;
        }
        TValue saved = working;
        if (NT_SUCCESS(
                Binding.ReadChannelValue(NodeId, EndpointType, channel, &saved, sizeof(saved)))) {
            working = saved;
        }
        Values[channel] = working;
    }
}

// Re-sending the cache: SetValue (channel, Values[channel]) for each channel; the first failure
// ends the walk and is returned, else the last status. STATUS_INVALID_PARAMETER for a control with
// no channels.
template <class TValue, class TSetValue>
NTSTATUS ApplyChannelValues(_In_ ULONG ChannelCount, _In_reads_(ChannelCount) const TValue* Values,
                            _In_ TSetValue SetValue) {
    PAGED_CODE();
    NTSTATUS status = STATUS_INVALID_PARAMETER;
    if (Values == NULL) {
        return status;
    }
    for (ULONG channel = 0; channel < ChannelCount; ++channel) {
        status = SetValue(channel, Values[channel]);
        if (!NT_SUCCESS(status)) {
            return status;
        }
    }
    return status;
}

// For each channel below ChannelCount: the value saved under (NodeId, EndpointType, channel)
// replaces Values[channel] when it can be read (a missing value keeps the cached one), then
// SetValue (channel, Values[channel]) sends and saves it. The result of each SetValue is not used:
// a channel the device refuses keeps its cache and the walk goes on.
template <class TValue, class TSetValue>
VOID ReloadChannelValues(_In_ const CControlBinding& Binding, _In_ ULONG NodeId,
                         _In_ ULONG EndpointType, _In_ ULONG ChannelCount,
                         _Inout_updates_(ChannelCount) TValue* Values, _In_ TSetValue SetValue) {
    PAGED_CODE();
    if (Values == NULL) {
        return;
    }
    for (ULONG channel = 0; channel < ChannelCount; ++channel) {
        TValue saved = Values[channel];
        if (NT_SUCCESS(
                Binding.ReadChannelValue(NodeId, EndpointType, channel, &saved, sizeof(saved)))) {
            Values[channel] = saved;
        }
        (void)SetValue(channel, Values[channel]);
    }
}

// An endpoint-type change (after the control has stored the new type): ReloadChannelValues over
// the channels the new type shows, then one NodeChangeNotice for NodeId when a callback object is
// given, so that the Topology miniport raises a control-change event for the node.
template <class TValue, class TSetValue>
NTSTATUS FollowEndpointType(_In_ const CControlBinding& Binding, _In_ ULONG NodeId,
                            _In_ ULONG EndpointType, _In_ ULONG ChannelCount,
                            _Inout_updates_(ChannelCount) TValue* Values, _In_ TSetValue SetValue,
                            _In_opt_ PCALLBACK_OBJECT CallbackObject) {
    PAGED_CODE();
    ReloadChannelValues(Binding, NodeId, EndpointType, ChannelCount, Values, SetValue);
    NotifyNodeChange(CallbackObject, NodeId);
    return STATUS_SUCCESS;
}
