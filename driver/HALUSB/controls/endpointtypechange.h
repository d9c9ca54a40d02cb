// endpointtypechange.h - how a USB boolean or level control follows a change of its path's
// endpoint type: its values are kept per endpoint type, so it reloads the set saved for the new
// type, sends each value to the device through its own set operation (which also saves it under
// the new name) and tells the Topology miniport once.
//
//   control->m_ulEndpointType = type;
//   FollowEndpointType(binding, GetId(), type, ControlChannelCount(full, type), values,
//                      [this](ULONG ch, LONG v) { return SetLevel(ch, v); }, callbackObject);
//
// Paged code, PASSIVE_LEVEL.
#pragma once

#include "controlbinding.h"
#include "nodechangenotice.h"

// For each channel below ChannelCount: the value saved under (NodeId, EndpointType, channel)
// replaces Values[channel] when it exists (a missing or unreadable value keeps the cached one),
// then SetValue (channel, Values[channel]) sends and saves it. The result of each SetValue is not
// used: a channel the device refuses keeps its cache and the walk goes on.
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

// ReloadChannelValues, then one NodeChangeNotice for NodeId when CallbackObject is given.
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
