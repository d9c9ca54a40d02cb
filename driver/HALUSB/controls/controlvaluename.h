// controlvaluename.h - the names under which controls keep their values below "Settings".
//
// A name is a prefix built from "Unit", the node id and (for per-channel values) the endpoint
// type, to which SettingsIndexedValue appends a channel or parameter index in decimal:
//   "Unit%02d_%2d_" + channel    per-channel values of boolean and level controls
//   "Unit%02d_"                  one value per node (selection, endpoint type, effect enable)
//   "Unit%02d_" + index          per-parameter values of effect and processing nodes
// The endpoint type is right-aligned in two places: node 5, type 1, channel 0 is "Unit05_ 1_0".
#pragma once

#include <common.h>

// Room for a prefix and its terminating NUL.
constexpr size_t CONTROL_VALUE_PREFIX_CHARS = 19;

// "Unit%02d_%2d_" of NodeId and EndpointType. STATUS_BUFFER_OVERFLOW when the prefix does not fit
// (the buffer then holds no usable name: callers must not read or write under it).
_IRQL_requires_max_(DISPATCH_LEVEL) NTSTATUS
    FormatChannelValuePrefix(_Out_writes_(CONTROL_VALUE_PREFIX_CHARS) PWSTR Prefix,
                             _In_ ULONG NodeId, _In_ ULONG EndpointType);

// "Unit%02d_" of NodeId, with the same overflow rule.
_IRQL_requires_max_(DISPATCH_LEVEL) NTSTATUS
    FormatNodeValueName(_Out_writes_(CONTROL_VALUE_PREFIX_CHARS) PWSTR Name, _In_ ULONG NodeId);
