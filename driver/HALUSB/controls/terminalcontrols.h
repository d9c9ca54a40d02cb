// terminalcontrols.h - the terminal controls that become the bridge pins of the Topology filter:
// the generic CTerminalControl (1 to 5 endpoint types, the current one, jacks and the endpoint
// capability record), its input (kind 0) and output (kind 1) forms, and the USB forms that take
// all of it from their terminal unit's ITerminalControl.
//
// Each terminal control serialises its state with its own CMutexLock (PASSIVE_LEVEL callers: KS
// jack requests, the HAL's interrupt thread). It never calls its unit while it holds the lock, so
// a unit that holds its own lock while it calls the control's ReadValues keeps the order unit
// lock, then control lock.
#pragma once

#include <mutexlock.h>
#include <controlinterfaces.h>
#include <topologynode.h>

#include "controlbinding.h"
#include "controlpooltags.h"

// The most endpoint types one terminal can take.
constexpr ULONG TERMINAL_MAX_TYPES = 5;

class CTerminalControl : public ITerminalControl, public CTopologyNode {
  public:
    DECLARE_STD_UNKNOWN();
    CTerminalControl(_In_opt_ PUNKNOWN UnknownOuter, _In_ ULONG Id, _In_ ULONG Kind,
                     _In_ ULONG PoolTag);
    ~CTerminalControl() override;

    // ITerminalControl; the type index of the jack operations is ignored.
    _IRQL_requires_(PASSIVE_LEVEL) STDMETHODIMP_(NTSTATUS) GetType(_Out_ PULONG Type) override;
    _IRQL_requires_(PASSIVE_LEVEL) STDMETHODIMP_(NTSTATUS)
        GetTypeCount(_Out_ PULONG Count) override;
    _IRQL_requires_(PASSIVE_LEVEL) STDMETHODIMP_(NTSTATUS) GetTypes(_Out_ PULONG Types) override;
    _IRQL_requires_(PASSIVE_LEVEL) STDMETHODIMP_(NTSTATUS) SetType(_In_ ULONG Type) override;
    _IRQL_requires_(PASSIVE_LEVEL) STDMETHODIMP_(NTSTATUS)
        GetJackCount(_Out_ PULONG Count, _In_ ULONG TypeIndex) override;
    // Copies min(ByteCount, jacks x 36) bytes.
    _IRQL_requires_(PASSIVE_LEVEL) STDMETHODIMP_(NTSTATUS)
        GetJacks(_In_ ULONG ByteCount, _Out_writes_bytes_(ByteCount) JackRecord* Jacks,
                 _In_ ULONG TypeIndex) override;
    STDMETHODIMP_(NTSTATUS) GetEndpointCaps(_Out_ EndpointCapabilities* Caps) override;
    STDMETHODIMP_(NTSTATUS) SetEndpointCaps(_In_ const EndpointCapabilities* Caps) override;

  protected:
    // Which sources InitTerminal gives the node.
    enum class TerminalSources { None, One, Keep };
    // Type count 1 .. 5 and types given; the jacks are copied; the first type is current.
    _IRQL_requires_(PASSIVE_LEVEL) NTSTATUS
        InitTerminal(_In_ TerminalSources Sources, _In_ ULONG SourceId, _In_ ULONG TypeCount,
                     _In_reads_opt_(TypeCount) const ULONG* Types, _In_ ULONG JackCount,
                     _In_reads_opt_(JackCount) const JackRecord* Jacks);
    // Takes over Jacks (allocated with this control's pool tag) as the new jack array.
    _IRQL_requires_(PASSIVE_LEVEL) VOID
        ReplaceJacks(_In_ ULONG JackCount, _In_opt_ JackRecord* Jacks);
    _IRQL_requires_(PASSIVE_LEVEL) VOID StoreCurrentType(_In_ ULONG Type);
    VOID FreeArrays();

    const ULONG m_ulPoolTag;
    CMutexLock m_Lock;  // guards the types, the current type and the jacks
    PULONG m_pulTypes;  // m_ulTypeCount types, PagedPool
    ULONG m_ulTypeCount;
    ULONG m_ulCurrentType;
    ULONG m_ulJackCount;
    JackRecord* m_pJacks;  // m_ulJackCount records, PagedPool; NULL when there are none
    EndpointCapabilities m_Caps;
};

class CInputTerminalControl : public CTerminalControl {
  public:
    CInputTerminalControl(_In_opt_ PUNKNOWN UnknownOuter, _In_ ULONG Id,
                          _In_ ULONG PoolTag = POOL_TAG_TERMINAL_TYPES)
        : CTerminalControl(UnknownOuter, Id, NODE_KIND_INPUT_TERMINAL, PoolTag) {}
    _IRQL_requires_(PASSIVE_LEVEL) NTSTATUS
        Init(_In_ ULONG TypeCount, _In_reads_opt_(TypeCount) const ULONG* Types,
             _In_ ULONG JackCount, _In_reads_opt_(JackCount) const JackRecord* Jacks) {
        return InitTerminal(TerminalSources::None, 0, TypeCount, Types, JackCount, Jacks);
    }
};

class COutputTerminalControl : public CTerminalControl {
  public:
    COutputTerminalControl(_In_opt_ PUNKNOWN UnknownOuter, _In_ ULONG Id,
                           _In_ ULONG PoolTag = POOL_TAG_TERMINAL_TYPES)
        : CTerminalControl(UnknownOuter, Id, NODE_KIND_OUTPUT_TERMINAL, PoolTag) {}
    _IRQL_requires_(PASSIVE_LEVEL) NTSTATUS
        Init(_In_ ULONG SourceId, _In_ ULONG TypeCount,
             _In_reads_opt_(TypeCount) const ULONG* Types, _In_ ULONG JackCount,
             _In_reads_opt_(JackCount) const JackRecord* Jacks) {
        return InitTerminal(TerminalSources::One, SourceId, TypeCount, Types, JackCount, Jacks);
    }
};

// The capture-side terminal control of a USB terminal unit.
class CUSBUAInputTerminalControl : public CInputTerminalControl {
  public:
    CUSBUAInputTerminalControl(_In_opt_ PUNKNOWN UnknownOuter, _In_ ULONG Id);
    // Types, jacks (type index 0) and the current type from the terminal unit; Caps copied.
    _IRQL_requires_(PASSIVE_LEVEL) NTSTATUS
        Init(_In_ PUNKNOWN Unit, _In_opt_ const EndpointCapabilities* Caps);
    // The unit's current type and jacks again.
    _IRQL_requires_(PASSIVE_LEVEL) STDMETHODIMP_(NTSTATUS) ReadValues() override;

  private:
    CControlBinding m_Binding;
};

// One render-side terminal control per endpoint type of an output terminal unit; it stands for
// the unit's type at TypeIndex.
class CUSBUAOutputTerminalControl : public COutputTerminalControl {
  public:
    CUSBUAOutputTerminalControl(_In_opt_ PUNKNOWN UnknownOuter, _In_ ULONG Id,
                                _In_ ULONG TypeIndex);
    _IRQL_requires_(PASSIVE_LEVEL) NTSTATUS
        Init(_In_ PUNKNOWN Unit, _In_opt_ const EndpointCapabilities* Caps);
    // The jacks of its type index again; the current type stays.
    _IRQL_requires_(PASSIVE_LEVEL) STDMETHODIMP_(NTSTATUS) ReadValues() override;
    ULONG GetTypeIndex() const { return m_ulTypeIndex; }

  private:
    CControlBinding m_Binding;
    const ULONG m_ulTypeIndex;
};

// Reads the jacks of TypeIndex from a terminal unit into a new array with PoolTag (NULL and 0
// when it has none). STATUS_INSUFFICIENT_RESOURCES when the count cannot be read or the array
// allocated; the unit's GetJacks status when that fails (nothing is kept).
_IRQL_requires_(PASSIVE_LEVEL) NTSTATUS
    ReadTerminalJacks(_In_ PTERMINALCONTROL Unit, _In_ ULONG TypeIndex, _In_ ULONG PoolTag,
                      _Out_ PULONG JackCount, _Outptr_result_maybenull_ JackRecord** Jacks);
