// topologynode.cpp - CTopologyNode.
#include "topologynode.h"

#include "memory.h"

#pragma code_seg("PAGE")
// A new node has no sources. The zero count and the NULL array must agree, because GetSources
// sizes its copy by the count alone.
CTopologyNode::CTopologyNode(PUNKNOWN UnknownOuter, ULONG Id, ULONG Kind)
    : CUnknown(UnknownOuter), m_ulId(Id), m_ulKind(Kind), m_ulSourceCount(0), m_pulSourceIds(NULL) {
    PAGED_CODE();
}

CTopologyNode::~CTopologyNode() {
    PAGED_CODE();
    if (m_pulSourceIds != NULL) {
        ExFreePoolWithTag(m_pulSourceIds, POOL_TAG_TOPOLOGY_NODE);
        m_pulSourceIds = NULL;
    }
}

NTSTATUS CTopologyNode::NonDelegatingQueryInterface(REFIID InterfaceId, PVOID* Interface) {
    PAGED_CODE();
    if (IsEqualGUID(InterfaceId, IID_IUnknown) || IsEqualGUID(InterfaceId, IID_ITopologyNode)) {
        *Interface = static_cast<ITopologyNode*>(this);
        // The caller owns this reference and must release it.
        AddRef();
        return STATUS_SUCCESS;
    }
    *Interface = NULL;
    return STATUS_INVALID_PARAMETER;
}

NTSTATUS CTopologyNode::GetSources(PULONG Count, PULONG Ids) {
    PAGED_CODE();
    if (Count == NULL || Ids == NULL) {
        return STATUS_INVALID_PARAMETER;
    }
    // Count goes in as the capacity of Ids and comes out as the number copied, so a short buffer
    // truncates without an error: three sources and a capacity of 1 give one id and a count of 1.
    ULONG n = min(*Count, m_ulSourceCount);
    if (n != 0) {
        RtlCopyMemory(Ids, m_pulSourceIds, n * sizeof(ULONG));
    }
    *Count = n;
    return STATUS_SUCCESS;
}

NTSTATUS CTopologyNode::SetSources(ULONG Count, const ULONG* Ids) {
    PAGED_CODE();
    // Zero clears the list. Ids is not looked at, so NULL is accepted here.
    if (Count == 0) {
        if (m_pulSourceIds != NULL) {
            ExFreePoolWithTag(m_pulSourceIds, POOL_TAG_TOPOLOGY_NODE);
        }
        m_pulSourceIds = NULL;
        m_ulSourceCount = 0;
        return STATUS_SUCCESS;
    }
    if (Ids == NULL) {
        return STATUS_INVALID_PARAMETER;
    }
    // The count comes from a device descriptor: the byte size must not wrap.
    if (Count > MAXULONG / sizeof(ULONG)) {
        return STATUS_INVALID_PARAMETER;
    }
    // The new array is allocated and filled before the old one is freed, so a failed allocation
    // leaves the previous sources and count in place.
    auto ids = static_cast<PULONG>(
        AllocateZeroedPool(Count * sizeof(ULONG), PagedPool, POOL_TAG_TOPOLOGY_NODE));
    if (ids == NULL) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    RtlCopyMemory(ids, Ids, Count * sizeof(ULONG));
    if (m_pulSourceIds != NULL) {
        ExFreePoolWithTag(m_pulSourceIds, POOL_TAG_TOPOLOGY_NODE);
    }
    m_pulSourceIds = ids;
    m_ulSourceCount = Count;
    return STATUS_SUCCESS;
}
#pragma code_seg()
