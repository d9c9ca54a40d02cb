// listenerlist.h - CListenerList, the listeners a notifying control keeps: the selector's stream
// links (IStreamLink) and the endpoint-type selector's endpoint controls (IEndpointControl).
//
// Each listener is held with one reference, as the interface the list was created for: AddListener
// asks the object for that interface, so a walk never calls an operation the object does not have.
// Walks run in insertion order and stop at the first listener that fails; that failure is the
// walk's result, which notifying controls do not pass on to their own callers.
//
// The list does no locking: controls add listeners during start-up and walk them at PASSIVE_LEVEL.
#pragma once

#include <controlinterfaces.h>
#include <memory.h>
#include <objectlist.h>

template <class TListener>
class CListenerList {
  public:
    CListenerList() : m_pList(NULL), m_ulPoolTag(0), m_pInterfaceId(NULL) {}
    ~CListenerList() { Free(); }
    CListenerList(const CListenerList&) = delete;
    CListenerList& operator=(const CListenerList&) = delete;

    // Allocates the empty list (with the owner's pool tag); a second Create keeps the first list.
    // STATUS_INSUFFICIENT_RESOURCES when the list cannot be allocated.
    _IRQL_requires_(PASSIVE_LEVEL) NTSTATUS
        Create(_In_ REFIID ListenerInterface, _In_ ULONG PoolTag) {
        PAGED_CODE();
        if (m_pList != NULL) {
            return STATUS_SUCCESS;
        }
        m_pList = static_cast<PCOBJECTLIST>(
            AllocateZeroedPool(sizeof(CObjectList), NonPagedPoolNx, PoolTag));
        if (m_pList == NULL) {
            return STATUS_INSUFFICIENT_RESOURCES;
        }
        m_pList->Init();
        m_ulPoolTag = PoolTag;
        m_pInterfaceId = &ListenerInterface;
        return STATUS_SUCCESS;
    }
    BOOLEAN IsCreated() const { return m_pList != NULL ? TRUE : FALSE; }
    LONG GetCount() const { return m_pList != NULL ? m_pList->GetCount() : 0; }

    // Takes one reference and appends. STATUS_INVALID_PARAMETER for NULL; the object's query
    // status when it does not offer the list's interface; STATUS_INSUFFICIENT_RESOURCES (nothing
    // kept) when the list is missing or its node cannot be allocated.
    _IRQL_requires_(PASSIVE_LEVEL) NTSTATUS Add(_In_opt_ PUNKNOWN Listener) {
        PAGED_CODE();
        if (Listener == NULL) {
            return STATUS_INVALID_PARAMETER;
        }
        if (m_pList == NULL) {
            return STATUS_INSUFFICIENT_RESOURCES;
        }
        TListener* listener = NULL;
        NTSTATUS status =
            Listener->QueryInterface(*m_pInterfaceId, reinterpret_cast<PVOID*>(&listener));
        if (!NT_SUCCESS(status) || listener == NULL) {
            return NT_SUCCESS(status) ? STATUS_INVALID_PARAMETER : status;
        }
        if (m_pList->PushBack(listener) == NULL) {
            listener->Release();
            return STATUS_INSUFFICIENT_RESOURCES;
        }
        return STATUS_SUCCESS;
    }

    // Calls Notify (listener) for each listener in insertion order; the first failure ends the walk
    // and is returned. STATUS_SUCCESS for an empty or missing list.
    template <class TNotify>
    _IRQL_requires_(PASSIVE_LEVEL) NTSTATUS Walk(_In_ TNotify Notify) const {
        PAGED_CODE();
        if (m_pList == NULL) {
            return STATUS_SUCCESS;
        }
        POBJECT_LIST_NODE cursor = m_pList->GetHeadNode();
        PVOID item;
        while (CObjectList::GetNext(&cursor, &item)) {
            NTSTATUS status = Notify(static_cast<TListener*>(item));
            if (!NT_SUCCESS(status)) {
                return status;
            }
        }
        return STATUS_SUCCESS;
    }

    // Releases every listener and frees the list.
    _IRQL_requires_(PASSIVE_LEVEL) VOID Free() {
        PAGED_CODE();
        if (m_pList == NULL) {
            return;
        }
        PVOID item;
        while (m_pList->PopFront(&item)) {
            static_cast<TListener*>(item)->Release();
        }
        ExFreePoolWithTag(m_pList, m_ulPoolTag);
        m_pList = NULL;
    }

  private:
    PCOBJECTLIST
    m_pList;  // TListener pointers, one reference each; NonPagedPoolNx, the owner's tag
    ULONG m_ulPoolTag;
    const GUID* m_pInterfaceId;  // a DEFINE_GUID constant: lives as long as the driver
};

// Selector listeners: the stream links of the nodes behind the selector's inputs.
typedef CListenerList<IStreamLink> CStreamLinkList;
// Endpoint-type listeners: the boolean and level controls on an output terminal's path.
typedef CListenerList<IEndpointControl> CEndpointControlList;

// A selection change, as the selector makes it: every link hears that the selection is changing,
// the selector stores the new selection, then every link is given it. The links take the selection
// alone: no link has any use for a context record beside it.
inline NTSTATUS NotifySelectionChanging(_In_ const CStreamLinkList& Links, _In_ ULONG NewSelection,
                                        _In_ ULONG OldSelection) {
    return Links.Walk([NewSelection, OldSelection](PSTREAMLINK Link) {
        return Link->OnStreamStateChanging(NewSelection, OldSelection);
    });
}
inline NTSTATUS NotifySelectionChanged(_In_ const CStreamLinkList& Links, _In_ ULONG NewSelection) {
    return Links.Walk(
        [NewSelection](PSTREAMLINK Link) { return Link->SetStreamState(NewSelection); });
}

// An endpoint-type switch: each control on the path reloads its values for the new type.
inline NTSTATUS NotifyEndpointType(_In_ const CEndpointControlList& Controls,
                                   _In_ ULONG EndpointType,
                                   _In_opt_ PCALLBACK_OBJECT CallbackObject) {
    return Controls.Walk([EndpointType, CallbackObject](PENDPOINTCONTROL Control) {
        return Control->SetEndpointType(EndpointType, CallbackObject);
    });
}
