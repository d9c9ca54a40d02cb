// topologynode.h - CTopologyNode, the base of every unit, terminal and control object: a node id,
// a kind and the ids of the nodes that feed it.
//
// Members change only during set-up at PASSIVE_LEVEL; the source array is paged.
#pragma once

#include "interfaces.h"

class CTopologyNode : public ITopologyNode, public CUnknown {
  public:
    DECLARE_STD_UNKNOWN();
    CTopologyNode(_In_opt_ PUNKNOWN UnknownOuter, _In_ ULONG Id, _In_ ULONG Kind);
    ~CTopologyNode() override;

    STDMETHODIMP_(ULONG) GetId() override { return m_ulId; }
    STDMETHODIMP_(ULONG) GetKind() override { return m_ulKind; }
    STDMETHODIMP_(ULONG) GetSourceCount() override { return m_ulSourceCount; }
    _IRQL_requires_(PASSIVE_LEVEL) STDMETHODIMP_(NTSTATUS)
        GetSources(_Inout_ PULONG Count, _Out_ PULONG Ids) override;
    STDMETHODIMP_(NTSTATUS) ApplyValues() override { return STATUS_SUCCESS; }
    STDMETHODIMP_(NTSTATUS) ReadValues() override { return STATUS_SUCCESS; }
    STDMETHODIMP_(NTSTATUS) Start() override { return STATUS_SUCCESS; }
    STDMETHODIMP_(NTSTATUS) Stop() override { return STATUS_SUCCESS; }
    _IRQL_requires_(PASSIVE_LEVEL) STDMETHODIMP_(NTSTATUS)
        SetSources(_In_ ULONG Count, _In_opt_ const ULONG* Ids) override;

  protected:
    // For objects whose identity is known only after construction (units take theirs from the
    // descriptor they are built from).
    VOID SetIdentity(_In_ ULONG Id, _In_ ULONG Kind) {
        m_ulId = Id;
        m_ulKind = Kind;
    }

  private:
    ULONG m_ulId;
    ULONG m_ulKind;
    ULONG m_ulSourceCount;
    PULONG m_pulSourceIds;  // m_ulSourceCount ids, PagedPool "Topo"; NULL when there are none
};
typedef CTopologyNode* PCTOPOLOGYNODE;
