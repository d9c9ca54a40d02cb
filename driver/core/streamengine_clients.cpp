// streamengine_clients.cpp - CStreamEngine's client lists: the registrations, the ranked and the
// active ranked clients (largest rank first), and the processing objects clients hand over.
//
// Non-paged: the operations run at PASSIVE_LEVEL or DISPATCH_LEVEL, each under the engine spin
// lock for its whole work. The records belong to the stream classes; the lists only link them and
// find them by key.
#include "streamengine.h"

#pragma code_seg()
// The record with that key, unlinked when asked, or NULL.
PSTREAM_CLIENT_HEAD CStreamEngine::FindByKey(PCOBJECTLIST List, PVOID Key, BOOLEAN Unlink) {
    PSTREAM_CLIENT_HEAD found = NULL;
    KIRQL irql = KeAcquireSpinLockRaiseToDpc(&m_EngineSpinLock);
    for (POBJECT_LIST_NODE node = List != NULL ? List->GetHeadNode() : NULL; node != NULL;
         node = node->pNext) {
        auto* record = static_cast<PSTREAM_CLIENT_HEAD>(node->pItem);
        if (record->Key == Key) {
            if (Unlink) {
                List->RemoveNode(node);
            }
            found = record;
            break;
        }
    }
    KeReleaseSpinLock(&m_EngineSpinLock, irql);
    return found;
}

PSTREAM_CLIENT_HEAD CStreamEngine::FirstRecord(PCOBJECTLIST List) {
    KIRQL irql = KeAcquireSpinLockRaiseToDpc(&m_EngineSpinLock);
    POBJECT_LIST_NODE head = List != NULL ? List->GetHeadNode() : NULL;
    auto* record = head != NULL ? static_cast<PSTREAM_CLIENT_HEAD>(head->pItem) : NULL;
    KeReleaseSpinLock(&m_EngineSpinLock, irql);
    return record;
}

// Inserts before the first record of a smaller rank, or at the end.
NTSTATUS CStreamEngine::InsertByRank(PCOBJECTLIST List, PSTREAM_CLIENT_HEAD Record) {
    if (List == NULL || Record == NULL) {
        return STATUS_INVALID_PARAMETER;
    }
    NTSTATUS status = STATUS_SUCCESS;
    KIRQL irql = KeAcquireSpinLockRaiseToDpc(&m_EngineSpinLock);
    POBJECT_LIST_NODE before = List->GetHeadNode();
    for (; before != NULL; before = before->pNext) {
        ULONG rank = static_cast<PSTREAM_CLIENT_HEAD>(before->pItem)->Rank;
        if (rank == Record->Rank) {
            status = STATUS_INVALID_PARAMETER;  // one client per rank
            break;
        }
        if (rank < Record->Rank) {
            break;
        }
    }
    POBJECT_LIST_NODE added = NT_SUCCESS(status) ? List->PushBack(Record) : NULL;
    if (NT_SUCCESS(status) && added == NULL) {
        status = STATUS_INSUFFICIENT_RESOURCES;
    }
    if (added != NULL && before != NULL) {
        // Move the items from `before` on one place towards the tail and put the record there.
        for (POBJECT_LIST_NODE node = added; node != before; node = node->pPrev) {
            node->pItem = node->pPrev->pItem;
        }
        before->pItem = Record;
    }
    KeReleaseSpinLock(&m_EngineSpinLock, irql);
    return status;
}

NTSTATUS CStreamEngine::AddRegistration(PSTREAM_CLIENT_HEAD Record) {
    if (Record == NULL) {
        return STATUS_INVALID_PARAMETER;
    }
    KIRQL irql = KeAcquireSpinLockRaiseToDpc(&m_EngineSpinLock);
    NTSTATUS status = m_pRegistrationList != NULL && m_pRegistrationList->PushBack(Record) != NULL
                          ? STATUS_SUCCESS
                          : STATUS_INSUFFICIENT_RESOURCES;
    KeReleaseSpinLock(&m_EngineSpinLock, irql);
    return status;
}

PSTREAM_CLIENT_HEAD CStreamEngine::FindRegistration(PVOID Key) {
    return FindByKey(m_pRegistrationList, Key, FALSE);
}

PSTREAM_CLIENT_HEAD CStreamEngine::RemoveRegistration(PVOID Key) {
    return FindByKey(m_pRegistrationList, Key, TRUE);
}

NTSTATUS CStreamEngine::InsertRanked(PSTREAM_CLIENT_HEAD Record) {
    return InsertByRank(m_pRankedList, Record);
}

PSTREAM_CLIENT_HEAD CStreamEngine::PeekRanked() {
    return FirstRecord(m_pRankedList);
}

PSTREAM_CLIENT_HEAD CStreamEngine::FindRanked(PVOID Key) {
    return FindByKey(m_pRankedList, Key, FALSE);
}

PSTREAM_CLIENT_HEAD CStreamEngine::RemoveRanked(PVOID Key) {
    return FindByKey(m_pRankedList, Key, TRUE);
}

NTSTATUS CStreamEngine::InsertActiveRanked(PSTREAM_CLIENT_HEAD Record) {
    return InsertByRank(m_pActiveRankedList, Record);
}

PSTREAM_CLIENT_HEAD CStreamEngine::PeekActiveRanked() {
    return FirstRecord(m_pActiveRankedList);
}

PSTREAM_CLIENT_HEAD CStreamEngine::RemoveActiveRanked(PVOID Key) {
    return FindByKey(m_pActiveRankedList, Key, TRUE);
}

NTSTATUS CStreamEngine::AddClientObject(PCOBJECTLIST List, PCLIENTBLOCKPROCESSOR Object) {
    if (Object == NULL) {
        return STATUS_INVALID_PARAMETER;
    }
    Object->AddRef();
    KIRQL irql = KeAcquireSpinLockRaiseToDpc(&m_EngineSpinLock);
    BOOLEAN added = List != NULL && List->PushBack(Object) != NULL;
    KeReleaseSpinLock(&m_EngineSpinLock, irql);
    if (!added) {
        Object->Release();
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    return STATUS_SUCCESS;
}

NTSTATUS CStreamEngine::RemoveClientObject(PCOBJECTLIST List, PCLIENTBLOCKPROCESSOR Object) {
    BOOLEAN removed = FALSE;
    KIRQL irql = KeAcquireSpinLockRaiseToDpc(&m_EngineSpinLock);
    for (POBJECT_LIST_NODE node = List != NULL ? List->GetHeadNode() : NULL; node != NULL;
         node = node->pNext) {
        if (node->pItem == Object) {
            List->RemoveNode(node);
            removed = TRUE;
            break;
        }
    }
    KeReleaseSpinLock(&m_EngineSpinLock, irql);
    if (!removed) {
        return STATUS_UNSUCCESSFUL;
    }
    Object->Release();  // outside the lock: the last release may free the object
    return STATUS_SUCCESS;
}

NTSTATUS CStreamEngine::AddType1Object(PCLIENTBLOCKPROCESSOR Object) {
    return AddClientObject(m_pType1ObjectList, Object);
}

NTSTATUS CStreamEngine::AddType2Object(PCLIENTBLOCKPROCESSOR Object) {
    return AddClientObject(m_pType2ObjectList, Object);
}

NTSTATUS CStreamEngine::RemoveType1Object(PCLIENTBLOCKPROCESSOR Object) {
    return RemoveClientObject(m_pType1ObjectList, Object);
}

NTSTATUS CStreamEngine::RemoveType2Object(PCLIENTBLOCKPROCESSOR Object) {
    return RemoveClientObject(m_pType2ObjectList, Object);
}
