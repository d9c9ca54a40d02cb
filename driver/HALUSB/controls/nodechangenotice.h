// nodechangenotice.h - tells the hardware-abstraction class's callback object that a node's value
// changed on the device or that the node reloaded its values; the Topology miniport turns the
// notice into a KS control-change event for that node.
#pragma once

#include <interfaces.h>

// ExNotifyCallback (CallbackObject, NodeChangeNotice {1, 1, NodeId}, NULL); nothing when
// CallbackObject is NULL. The notice lives on the stack for the duration of the call.
_IRQL_requires_max_(DISPATCH_LEVEL) VOID
    NotifyNodeChange(_In_opt_ PCALLBACK_OBJECT CallbackObject, _In_ ULONG NodeId);
