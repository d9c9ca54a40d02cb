// audiohal.h - CAudioHal, the base of the USB device object and of every hardware-abstraction
// class: IAdapterCommon and IAdapterPowerManagement over a node list, a stream list, a callback
// object and the endpoint-capability record.
//
// Init, InitTopology, Start, Stop and the list operations run at PASSIVE_LEVEL during start-up,
// power changes and stop; the lists do not change after start-up, so readers take no lock.
#pragma once

#include "interfaces.h"
#include "objectlist.h"

// Selector chains are walked through source ids that the device reports: the walk stops after
// this many links (and after as many links as there are nodes), so a cycle cannot recurse forever.
constexpr ULONG MAX_SELECTOR_CHAIN_DEPTH = 64;

class CAudioHal : public IAdapterCommon, public IAdapterPowerManagement, public CUnknown {
  public:
    DECLARE_STD_UNKNOWN();
    explicit CAudioHal(_In_opt_ PUNKNOWN UnknownOuter);
    ~CAudioHal() override;

    // IAdapterCommon
    STDMETHODIMP_(NTSTATUS)
    GetStreamInfo(_In_ ULONG StreamIndex, _Out_ EndpointCapabilities* Caps) override;
    STDMETHODIMP_(NTSTATUS) GetComponentId(_Out_ PVOID ComponentId) override;
    STDMETHODIMP_(ULONG) GetStreamCount() override;
    STDMETHODIMP_(NTSTATUS) GetStream(_In_ ULONG Index, _Out_ PSTREAMENGINE* Stream) override;
    STDMETHODIMP_(ULONG) GetNodeCount() override;
    STDMETHODIMP_(NTSTATUS) GetNode(_In_ ULONG Index, _Out_ PTOPOLOGYNODE* Node) override;
    STDMETHODIMP_(PDEVICE_OBJECT) GetDeviceObject() override { return m_pDeviceObject; }
    _IRQL_requires_(PASSIVE_LEVEL) STDMETHODIMP_(NTSTATUS)
        Init(_In_opt_ PRESOURCELIST ResourceList, _In_ PDEVICE_OBJECT DeviceObject,
             _In_ PDEVICE_OBJECT LowerDeviceObject,
             _In_ PDEVICE_OBJECT PhysicalDeviceObject) override;
    STDMETHODIMP_(NTSTATUS) Start() override;
    STDMETHODIMP_(NTSTATUS) Stop() override;
    STDMETHODIMP_(NTSTATUS)
    RegisterCallback(_In_ PCALLBACK_FUNCTION Callback, _In_opt_ PVOID Context,
                     _Out_ PVOID* Registration) override;
    STDMETHODIMP_(NTSTATUS) UnregisterCallback(_In_ PVOID Registration) override;
    STDMETHODIMP_(NTSTATUS) ExitIdle(_In_opt_ PIRP Irp) override { return STATUS_SUCCESS; }
    STDMETHODIMP_(NTSTATUS) SetModeValue(_In_ ULONG Value) override {
        return STATUS_NOT_IMPLEMENTED;
    }
    STDMETHODIMP_(ULONG) GetModeValue() override { return 1; }
    STDMETHODIMP_(NTSTATUS) ProbHW() override { return STATUS_NOT_IMPLEMENTED; }
    STDMETHODIMP_(NTSTATUS) IdentifyChip() override { return STATUS_NOT_IMPLEMENTED; }
    _IRQL_requires_(PASSIVE_LEVEL) STDMETHODIMP_(NTSTATUS) InitTopology() override;
    STDMETHODIMP_(NTSTATUS)
    GetEndpointCaps(_In_ ULONG Direction, _In_ ULONG EndpointKind,
                    _Out_ EndpointCapabilities* Caps) override;

    // IAdapterPowerManagement
    IMP_IAdapterPowerManagement;

    // Used by the HAL classes while they build their topology.
    NTSTATUS AddNode(_In_ PTOPOLOGYNODE Node);
    // Takes a node out of the node list again and drops the list's reference (a node whose
    // creation failed after AddNode); the node count goes down by one. STATUS_NOT_FOUND when the
    // list does not hold it.
    NTSTATUS RemoveNode(_In_ PTOPOLOGYNODE Node);
    NTSTATUS AddStream(_In_ PSTREAMENGINE Stream);
    // The last node with that id; STATUS_UNSUCCESSFUL when there is none. No reference is added.
    NTSTATUS FindNodeById(_In_ ULONG Id, _Out_ PTOPOLOGYNODE* Node);
    // ApplyValues on every node in list order; stops at the first failure.
    NTSTATUS ApplyNodeValues();
    DEVICE_POWER_STATE GetPowerState() const { return m_PowerState; }
    PCALLBACK_OBJECT GetCallbackObject() const { return m_pCallbackObject; }

  protected:
    VOID LinkSelectorInput(_In_ ULONG InputNumber, _In_ PSELECTORCONTROL Selector, _In_ ULONG Id,
                           _In_ ULONG Depth);
    static NTSTATUS NewList(_Out_ PCOBJECTLIST* List);
    static VOID FreeList(_Inout_ PCOBJECTLIST* List);

    PDEVICE_OBJECT m_pDeviceObject;
    PDEVICE_OBJECT m_pLowerDeviceObject;
    PDEVICE_OBJECT m_pPhysicalDeviceObject;
    DEVICE_POWER_STATE m_PowerState;
    PCALLBACK_OBJECT m_pCallbackObject;
    PCOBJECTLIST m_pNodeList;    // ITopologyNode pointers, one reference each
    PCOBJECTLIST m_pStreamList;  // IStreamEngine pointers, one reference each
    EndpointCapabilities m_Caps;
};
typedef CAudioHal* PCAUDIOHAL;
