// effectcontrol.cpp - CEffectControl and CUSBUAEffectControl.
#include "effectcontrol.h"

#pragma code_seg("PAGE")
// Keeps an effect node's enable switch in step between the control path, the USB device, the saved
// settings and the audio path. The base class holds the switch as a plain byte and rejects
// parameter access. The USB class sends it to the feature unit, stores and saves it once the
// device accepts it, then raises two flags. Its Init must come first, since it binds the unit that
// later calls query. The audio path moves the new byte across with TakePendingEnable and reads the
// result through GetProcessingEnable.
NTSTATUS CEffectControl::NonDelegatingQueryInterface(REFIID InterfaceId, PVOID* Interface) {
    PAGED_CODE();
    if (IsEqualGUID(InterfaceId, IID_IEffectControl)) {
        *Interface = static_cast<IEffectControl*>(this);
        AddRef();
        return STATUS_SUCCESS;
    }
    return CTopologyNode::NonDelegatingQueryInterface(InterfaceId, Interface);
}

NTSTATUS CEffectControl::Init(ULONG SourceId) {
    PAGED_CODE();
    return SetSources(1, &SourceId);
}
#pragma code_seg()

NTSTATUS CEffectControl::GetInfo(GUID* Info) {
    if (Info == NULL) {
        return STATUS_INVALID_PARAMETER;
    }
    *Info = m_Info;
    return STATUS_SUCCESS;
}

// Takes no lock and reaches no device; the USB class overrides it to do both.
NTSTATUS CEffectControl::SetEnable(BYTE Enable) {
    m_bEnable = Enable;
    return STATUS_SUCCESS;
}

NTSTATUS CEffectControl::GetEnable(PBYTE Enable) {
    if (Enable == NULL) {
        return STATUS_UNSUCCESSFUL;
    }
    *Enable = m_bEnable;
    return STATUS_SUCCESS;
}

NTSTATUS CEffectControl::GetParamCount(PULONG Count) {
    if (Count == NULL) {
        return STATUS_INVALID_PARAMETER;
    }
    *Count = m_ulParamCount;
    return STATUS_SUCCESS;
}

NTSTATUS CEffectControl::GetParams(ULONG First, ULONG Count, PLONG Values) {
    UNREFERENCED_PARAMETER(First);
    UNREFERENCED_PARAMETER(Count);
    UNREFERENCED_PARAMETER(Values);
    return STATUS_INVALID_PARAMETER;
}

NTSTATUS CEffectControl::SetParams(ULONG First, ULONG Count, const LONG* Values) {
    UNREFERENCED_PARAMETER(First);
    UNREFERENCED_PARAMETER(Count);
    UNREFERENCED_PARAMETER(Values);
    return STATUS_INVALID_PARAMETER;
}

NTSTATUS CEffectControl::GetParamRange(ULONG Index, PLONG Maximum, PLONG Minimum, PLONG Step) {
    UNREFERENCED_PARAMETER(Index);
    UNREFERENCED_PARAMETER(Maximum);
    UNREFERENCED_PARAMETER(Minimum);
    UNREFERENCED_PARAMETER(Step);
    return STATUS_INVALID_PARAMETER;
}

#pragma code_seg("PAGE")
// The processing enable starts at 0, so the audio path sees the effect as off until a raised
// pending flag lets TakePendingEnable copy the byte.
CUSBUAEffectControl::CUSBUAEffectControl(PUNKNOWN UnknownOuter, ULONG Id)
    : CEffectControl(UnknownOuter, Id),
      m_lPendingEnable(0),
      m_lEnableChange(0),
      m_lProcessingEnable(0),
      m_ulSwitchState(EFFECT_SWITCH_STEADY),
      m_bSharedEnable(0) {
    PAGED_CODE();
    KeInitializeSpinLock(&m_SpinLock);
    RtlZeroMemory(&m_Format, sizeof(m_Format));
}

NTSTATUS CUSBUAEffectControl::NonDelegatingQueryInterface(REFIID InterfaceId, PVOID* Interface) {
    PAGED_CODE();
    if (IsEqualGUID(InterfaceId, IID_IStreamProcessor)) {
        *Interface = static_cast<IStreamProcessor*>(this);
        AddRef();
        return STATUS_SUCCESS;
    }
    return CEffectControl::NonDelegatingQueryInterface(InterfaceId, Interface);
}

NTSTATUS CUSBUAEffectControl::Init(PUNKNOWN Unit, ULONG ControlSelector,
                                   PDEVICE_OBJECT DeviceObject) {
    PAGED_CODE();
    // Must precede QueryUnit, which looks the unit up through this binding.
    m_Binding.Bind(Unit, ControlSelector, DeviceObject);
    PFEATUREUNITBOOL unit = NULL;
    NTSTATUS status = m_Binding.QueryUnit(IID_IFeatureUnitBool, reinterpret_cast<PVOID*>(&unit));
    if (!NT_SUCCESS(status)) {
        return status;
    }
    InterlockedExchange(&m_lPendingEnable, 0);
    InterlockedExchange(&m_lEnableChange, 0);
    m_ulSwitchState = EFFECT_SWITCH_STEADY;
    BYTE enable = 0;
    BYTE device = 0;
    // A device that cannot tell leaves the effect off.
    if (NT_SUCCESS(unit->GetBoolCur(ControlSelector, 0, &device))) {
        // Only a starting point: with 1 from the device and a saved 0, the effect starts at 0.
        enable = device;
    }
    (void)m_Binding.ReadNodeValue(GetId(), &enable, sizeof(enable));
    // Nothing is sent to the device and no flag is raised here; ApplyValues does both with this
    // byte.
    m_bEnable = enable;
    WriteUCharNoFence(&m_bSharedEnable, enable);
    status = CEffectControl::Init(0);
    unit->Release();
    return status;
}

// Call it after m_bSharedEnable is written: the interlocked operations are full barriers, so
// whoever sees the flag also sees the new byte. A flag already at 1 stays there, so two quick
// changes merge and the later byte wins.
VOID CUSBUAEffectControl::RaiseEnableFlags() {
    PAGED_CODE();
    InterlockedCompareExchange(&m_lPendingEnable, 1, 0);
    InterlockedCompareExchange(&m_lEnableChange, 1, 0);
}

NTSTATUS CUSBUAEffectControl::SetEnable(BYTE Enable) {
    PAGED_CODE();
    (void)m_Lock.Lock();
    PFEATUREUNITBOOL unit = NULL;
    NTSTATUS status = m_Binding.QueryUnit(IID_IFeatureUnitBool, reinterpret_cast<PVOID*>(&unit));
    // Without a unit nothing was sent, so the byte, the saved value and the flags all stay as they
    // were.
    if (!NT_SUCCESS(status)) {
        (void)m_Lock.Unlock();
        return status;
    }
    status = unit->SetBoolCur(m_Binding.GetControlSelector(), 0, Enable);
    // If the byte is 0 and the device refuses a 1, both copies stay 0 and the audio path simply
    // takes 0 again.
    if (NT_SUCCESS(status)) {
        m_bEnable = Enable;
        WriteUCharNoFence(&m_bSharedEnable, Enable);
    }
    // Raised either way: the audio path then re-reads the byte, changed or not.
    RaiseEnableFlags();
    unit->Release();
    // Saved under the mutex, so the stored value follows the order of the device requests. A
    // failed save does not change the returned status.
    if (NT_SUCCESS(status)) {
        (void)m_Binding.WriteNodeValue(GetId(), &m_bEnable, sizeof(m_bEnable));
    }
    (void)m_Lock.Unlock();
    return status;
}

NTSTATUS CUSBUAEffectControl::GetEnable(PBYTE Enable) {
    PAGED_CODE();
    // NULL gives STATUS_INVALID_PARAMETER here, unlike the base class's STATUS_UNSUCCESSFUL.
    if (Enable == NULL) {
        return STATUS_INVALID_PARAMETER;
    }
    (void)m_Lock.Lock();
    *Enable = m_bEnable;
    (void)m_Lock.Unlock();
    return STATUS_SUCCESS;
}

NTSTATUS CUSBUAEffectControl::ApplyValues() {
    PAGED_CODE();
    (void)m_Lock.Lock();
    // Copied so the mutex can be released first, because SetEnable takes it itself. The value is
    // sent even when it has not changed.
    BYTE enable = m_bEnable;
    (void)m_Lock.Unlock();
    return SetEnable(enable);
}

NTSTATUS CUSBUAEffectControl::ReadValues() {
    PAGED_CODE();
    (void)m_Lock.Lock();
    PFEATUREUNITBOOL unit = NULL;
    NTSTATUS status = m_Binding.QueryUnit(IID_IFeatureUnitBool, reinterpret_cast<PVOID*>(&unit));
    if (!NT_SUCCESS(status)) {
        (void)m_Lock.Unlock();
        return status;
    }
    BYTE value = 0;
    status = unit->GetBoolCur(m_Binding.GetControlSelector(), 0, &value);
    unit->Release();
    // Here the device wins: its value replaces the byte and the saved setting. A failed read
    // leaves them and the flags alone.
    if (NT_SUCCESS(status)) {
        m_bEnable = value;
        WriteUCharNoFence(&m_bSharedEnable, value);
        RaiseEnableFlags();
        (void)m_Binding.WriteNodeValue(GetId(), &m_bEnable, sizeof(m_bEnable));
    }
    (void)m_Lock.Unlock();
    return status;
}
#pragma code_seg()

// Audio path, up to DISPATCH_LEVEL.
VOID CUSBUAEffectControl::TakePendingEnable() {
    KLOCK_QUEUE_HANDLE handle;
    // The level is read once and kept, because acquiring the lock below DISPATCH_LEVEL raises it;
    // a second look at release time would pick the wrong release call.
    const BOOLEAN atDispatch = KeGetCurrentIrql() >= DISPATCH_LEVEL ? TRUE : FALSE;
    if (atDispatch) {
        KeAcquireInStackQueuedSpinLockAtDpcLevel(&m_SpinLock, &handle);
    } else {
        KeAcquireInStackQueuedSpinLock(&m_SpinLock, &handle);
    }
    // The flag is lowered before the byte is read. SetEnable does not take this spin lock, so a
    // change arriving in between raises the flag again and is taken next time; the reverse order
    // could lose it.
    if (InterlockedCompareExchange(&m_lPendingEnable, 0, 1) == 1) {
        InterlockedExchange(&m_lProcessingEnable, LONG(ReadUCharNoFence(&m_bSharedEnable)));
    }
    if (atDispatch) {
        KeReleaseInStackQueuedSpinLockFromDpcLevel(&handle);
    } else {
        KeReleaseInStackQueuedSpinLock(&handle);
    }
}

// Separate from the pending flag, so taking one leaves the other up. Several changes since the
// last call give a single TRUE.
BOOLEAN CUSBUAEffectControl::TakeEnableChange() {
    return InterlockedExchange(&m_lEnableChange, 0) != 0 ? TRUE : FALSE;
}

// The byte as last taken, widened but not reduced to 0 or 1, so test it for nonzero.
ULONG CUSBUAEffectControl::GetProcessingEnable() const {
    return ULONG(ReadNoFence(&m_lProcessingEnable));
}

NTSTATUS CUSBUAEffectControl::SetStreamFormat(const WAVEFORMATEXTENSIBLE* Format) {
    if (Format == NULL) {
        return STATUS_INVALID_PARAMETER;
    }
    // Copies the whole structure, so the caller's need not outlive the call; a NULL call keeps the
    // previous format.
    m_Format = *Format;
    return STATUS_SUCCESS;
}

NTSTATUS CUSBUAEffectControl::Process(const WAVEFORMATEXTENSIBLE* Format, PVOID Data,
                                      ULONG Frames) {
    UNREFERENCED_PARAMETER(Format);
    UNREFERENCED_PARAMETER(Data);
    UNREFERENCED_PARAMETER(Frames);
    return STATUS_SUCCESS;
}
