// nodechangenotice.cpp - NotifyNodeChange.
#include "nodechangenotice.h"

constexpr ULONG NODE_CHANGE_NOTICE_TYPE = 1;
constexpr ULONG NODE_CHANGE_EVENT_VALUE = 1;  // a control value changed

// Callers run at PASSIVE_LEVEL today, but the notice touches nothing paged.
VOID NotifyNodeChange(PCALLBACK_OBJECT CallbackObject, ULONG NodeId) {
    if (CallbackObject == NULL) {
        return;
    }
    NodeChangeNotice notice;
    RtlZeroMemory(&notice, sizeof(notice));
    notice.NoticeType = NODE_CHANGE_NOTICE_TYPE;
    notice.EventType = NODE_CHANGE_EVENT_VALUE;
    notice.NodeId = NodeId;
    ExNotifyCallback(CallbackObject, &notice, NULL);
}
