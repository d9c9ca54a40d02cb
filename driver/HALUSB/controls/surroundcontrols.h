// surroundcontrols.h - the virtual-surround effect nodes behind a chip's vendor control 0x8C:
// C4N82SurroundControl, C4N16SurroundControl, and the two derived from C4N82SurroundControl,
// C16K9SurroundControl and C8R27SurroundControl.
//
// Each is a CUSBUAEffectControl (kind 25: an enable byte and two parameters, 0 = surround type,
// 1 = variant) that owns a CVirtualSurround parameter object and one CSurroundChain. The node
// forwards its IStreamProcessor operations to the chain and lends it its spin lock and its
// enable-change flag (EFFECT_CHAIN_BINDING); the chain takes a pending enable change over
// through the node's TakePendingEnable, so the enable byte is always stored before the flags
// are raised.
//
// Threads and locks:
// - SetEnable, GetEnable, ReadValues, GetParams, SetParams and SetStreamFormat run at
//   PASSIVE_LEVEL under the node's CMutexLock: a response change of the engine takes far longer
//   than a spin lock may be held, and CVirtualSurround::SetFormat is paged code. Process never
//   touches the engine, so the mutex is all the engine needs.
// - Process, ResetState and ResetStream run at up to DISPATCH_LEVEL; the chain holds the node's
//   spin lock for each block, and SetStreamFormat gives the limiters their format under the same
//   lock (a node behind a mixer belongs to every stream that feeds it).
// - Init runs once at PASSIVE_LEVEL during its creator's BuildControls. An allocation failure
//   there leaves the node without its engine (or its chain's objects): it still answers as a
//   node and passes every block through unchanged.
#pragma once

#include <surround_chain.h>
#include <virtual_surround.h>

#include "effectcontrol.h"

// The KS node name of every surround node.
extern const GUID SURROUND_CONTROL_INFO;

constexpr ULONG SURROUND_PARAM_COUNT = 2;
constexpr ULONG SURROUND_PARAM_TYPE = 0;
constexpr ULONG SURROUND_PARAM_VARIANT = 1;
constexpr LONG SURROUND_MAX_TYPE = 2;
constexpr LONG SURROUND_MAX_VARIANT_SETTING = 2;  // 2: variant 0 with the tail off

// Pool tags of the engine objects and buffers each class allocates.
constexpr ULONG POOL_TAG_SURROUND_KEMT = MakePoolTag("KEMT");  // C4N82 and C4N16 nodes
constexpr ULONG POOL_TAG_SURROUND_17K9 = MakePoolTag("17K9");  // C16K9 nodes
constexpr ULONG POOL_TAG_SURROUND_8R27 = MakePoolTag("8R27");  // C8R27 nodes

// The control's side of the enable as the chain sees it.
class CSurroundEnableLink : public ISurroundEnableSource {
  public:
    explicit CSurroundEnableLink(_In_ CUSBUAEffectControl* Control) : m_pControl(Control) {}
    _IRQL_requires_max_(DISPATCH_LEVEL) VOID TakePendingEnable() override {
        m_pControl->TakePendingEnable();
    }
    _IRQL_requires_max_(DISPATCH_LEVEL) BOOLEAN GetProcessingEnable() override {
        return m_pControl->GetProcessingEnable() != 0 ? TRUE : FALSE;
    }

  private:
    CUSBUAEffectControl* m_pControl;
};

// What the four classes share: the engine, the two parameters and the chain.
class CSurroundEffectControl : public CUSBUAEffectControl {
  public:
    ~CSurroundEffectControl() override;

    // IEffectControl
    // first + count must lie within the two parameters (checked without wrapping).
    _IRQL_requires_(PASSIVE_LEVEL) STDMETHODIMP_(NTSTATUS)
        GetParams(_In_ ULONG First, _In_ ULONG Count, _Out_writes_(Count) PLONG Values) override;
    // Applies each addressed parameter the engine accepts; stores and saves every addressed value
    // when at least one was accepted, else STATUS_INVALID_PARAMETER and nothing changes.
    _IRQL_requires_(PASSIVE_LEVEL) STDMETHODIMP_(NTSTATUS)
        SetParams(_In_ ULONG First, _In_ ULONG Count,
                  _In_reads_(Count) const LONG* Values) override;

    // IStreamProcessor
    // Keeps the format, reconfigures the engine (under the mutex) and gives the limiters the
    // float form of the format (under the spin lock).
    _IRQL_requires_(PASSIVE_LEVEL) STDMETHODIMP_(NTSTATUS)
        SetStreamFormat(_In_ const WAVEFORMATEXTENSIBLE* Format) override;
    _IRQL_requires_max_(DISPATCH_LEVEL) STDMETHODIMP_(NTSTATUS) ResetStream() override;
    _IRQL_requires_max_(DISPATCH_LEVEL) STDMETHODIMP_(NTSTATUS)
        Process(_In_ const WAVEFORMATEXTENSIBLE* Format, _Inout_ PVOID Data,
                _In_ ULONG Frames) override;
    _IRQL_requires_max_(DISPATCH_LEVEL) STDMETHODIMP_(NTSTATUS) ResetState() override;

    // The parameter object, or NULL when the set-up could not make it.
    CVirtualSurround* GetVirtualSurround() const { return m_pVirtualSurround; }
    // The chain the node runs (tests compare a node's output with it).
    const CSurroundChain& GetChain() const { return m_Chain; }

  protected:
    CSurroundEffectControl(_In_opt_ PUNKNOWN UnknownOuter, _In_ ULONG Id, _In_ ULONG PoolTag,
                           _In_ BOOLEAN TailVariant);

    // The set-up after the node is bound to its unit: the chain, the engine and its defaults,
    // the saved parameters. An allocation failure ends it early (the node passes blocks through).
    _IRQL_requires_(PASSIVE_LEVEL) VOID SetUpProcessing();
    // The variant as the class applies it (parameter 1 changes). Caller holds the mutex.
    _IRQL_requires_(PASSIVE_LEVEL) VOID ApplyVariantSetting(_In_ LONG Variant);
    // Stores the byte, then raises both change flags, then saves the byte. Caller holds the
    // mutex.
    _IRQL_requires_(PASSIVE_LEVEL) VOID StoreEnable(_In_ BYTE Enable);

    CVirtualSurround* m_pVirtualSurround;
    LONG m_lParams[SURROUND_PARAM_COUNT];

  private:
    _IRQL_requires_(PASSIVE_LEVEL) VOID ApplyType(_In_ LONG Type);

    CSurroundChain m_Chain;
    CSurroundEnableLink m_EnableLink;
    ULONG m_ulPoolTag;
    BOOLEAN m_bTailVariant;  // the C16K9 / C8R27 variant handling (ApplyVariant)
};

class C4N82SurroundControl : public CSurroundEffectControl {
  public:
    C4N82SurroundControl(_In_opt_ PUNKNOWN UnknownOuter, _In_ ULONG Id)
        : CSurroundEffectControl(UnknownOuter, Id, POOL_TAG_SURROUND_KEMT, FALSE) {}

    // Binds the node to the unit (the enable: the device's value, then the saved one), then the
    // processing set-up. The binding's status is returned.
    _IRQL_requires_(PASSIVE_LEVEL) NTSTATUS
        Init(_In_ PUNKNOWN Unit, _In_ ULONG ControlSelector, _In_opt_ PDEVICE_OBJECT DeviceObject);

  protected:
    C4N82SurroundControl(_In_opt_ PUNKNOWN UnknownOuter, _In_ ULONG Id, _In_ ULONG PoolTag)
        : CSurroundEffectControl(UnknownOuter, Id, PoolTag, TRUE) {}
};

// No device request: the enable lives in the node and the registry.
class C4N16SurroundControl : public CSurroundEffectControl {
  public:
    C4N16SurroundControl(_In_opt_ PUNKNOWN UnknownOuter, _In_ ULONG Id)
        : CSurroundEffectControl(UnknownOuter, Id, POOL_TAG_SURROUND_KEMT, FALSE) {}

    // The enable starts as the saved byte, else 0. The status of setting the source is returned.
    _IRQL_requires_(PASSIVE_LEVEL) NTSTATUS
        Init(_In_ PUNKNOWN Unit, _In_ ULONG ControlSelector, _In_opt_ PDEVICE_OBJECT DeviceObject);
    _IRQL_requires_(PASSIVE_LEVEL) STDMETHODIMP_(NTSTATUS) SetEnable(_In_ BYTE Enable) override;
    // Re-announces the cached byte; STATUS_INVALID_PARAMETER (there is nothing to read).
    _IRQL_requires_(PASSIVE_LEVEL) STDMETHODIMP_(NTSTATUS) ReadValues() override;
};

// The leading surround node of the QV517K9 feature unit: both profile types 0 at set-up, the
// variant through ApplyVariant, and an enable the node keeps even when the device refuses it.
class C16K9SurroundControl : public C4N82SurroundControl {
  public:
    C16K9SurroundControl(_In_opt_ PUNKNOWN UnknownOuter, _In_ ULONG Id)
        : C4N82SurroundControl(UnknownOuter, Id, POOL_TAG_SURROUND_17K9) {}
    C16K9SurroundControl(_In_opt_ PUNKNOWN UnknownOuter, _In_ ULONG Id, _In_ ULONG PoolTag)
        : C4N82SurroundControl(UnknownOuter, Id, PoolTag) {}

    // A device failure is ignored: the byte is stored and saved, and the result is success. Only
    // a unit that does not answer IFeatureUnitBool fails (nothing stored).
    _IRQL_requires_(PASSIVE_LEVEL) STDMETHODIMP_(NTSTATUS) SetEnable(_In_ BYTE Enable) override;
    // v above 2 changes nothing; 2 means variant 0. Both variant flags, then the tail off;
    // parameter 1 becomes the variant applied.
    _IRQL_requires_(PASSIVE_LEVEL) VOID ApplyVariant(_In_ LONG Variant);
};

class C8R27SurroundControl : public C16K9SurroundControl {
  public:
    C8R27SurroundControl(_In_opt_ PUNKNOWN UnknownOuter, _In_ ULONG Id)
        : C16K9SurroundControl(UnknownOuter, Id, POOL_TAG_SURROUND_8R27) {}
};
