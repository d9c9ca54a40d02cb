// virtualizercontrol.cpp - C7V3PVirtualizerControl (see virtualizercontrol.h).
#include "virtualizercontrol.h"

// {10FB641C-4F95-4AFF-BC19-74FCAD262392}
const GUID VIRTUALIZER_CONTROL_INFO = {
    0x10FB641C, 0x4F95, 0x4AFF, {0xBC, 0x19, 0x74, 0xFC, 0xAD, 0x26, 0x23, 0x92}};

namespace {

// Channel order of the parameters: FL, FR, BL, BR, FC, SL, SR, LFE.
constexpr LONG g_DefaultAzimuths[VIRTUALIZER_CHANNELS] = {-30, 30, -150, 150, 0, -100, 100, 15};

}  // namespace

#pragma code_seg("PAGE")
// Keeps the virtualizer's parameters and feeds them, along with the audio, to an effect chain.
// Values come from the settings in Init or from a caller in SetParams and wait in m_lParams until
// ApplyParams hands them on; m_lApplied holds what was handed on last, so unchanged positions are
// skipped. The chain is given the address of the parameter lock in Init and is then used to take
// it, so Init must come before the other calls. For a stream, SetStreamFormat brings the format
// and parameters into the chain, Process passes blocks through it, and ResetStream ends that
// state.
C7V3PVirtualizerControl::C7V3PVirtualizerControl(PUNKNOWN UnknownOuter, ULONG Id)
    : CUSBUAProcessingControl(UnknownOuter, Id), m_lFormatSet(0), m_lModeChanged(0) {
    PAGED_CODE();
    // With m_lApplied at 0, the first ApplyParams after the defaults sends all eight positions.
    // Even FC, whose azimuth is 0, differs through its distance of 30.
    for (ULONG i = 0; i < VIRTUALIZER_PARAM_COUNT; ++i) {
        m_lParams[i] = 0;
        m_lApplied[i] = 0;
    }
    for (ULONG j = 0; j < VIRTUALIZER_CHANNELS; ++j) {
        m_lDefaultAzimuth[j] = g_DefaultAzimuths[j];
    }
    RtlZeroMemory(&m_Format, sizeof(m_Format));
    // Must be ready before Init lends the lock's address to the chain.
    KeInitializeSpinLock(&m_ParamLock);
}

NTSTATUS C7V3PVirtualizerControl::NonDelegatingQueryInterface(REFIID InterfaceId,
                                                              PVOID* Interface) {
    PAGED_CODE();
    // The class has two bases, so the cast is needed to hand out the address of the
    // IStreamProcessor part.
    if (IsEqualGUID(InterfaceId, IID_IStreamProcessor)) {
        *Interface = static_cast<IStreamProcessor*>(this);
        AddRef();
        return STATUS_SUCCESS;
    }
    return CUSBUAProcessingControl::NonDelegatingQueryInterface(InterfaceId, Interface);
}

NTSTATUS C7V3PVirtualizerControl::Init(PUNKNOWN Unit, PDEVICE_OBJECT DeviceObject) {
    PAGED_CODE();
    m_Settings.Bind(Unit, 0, DeviceObject);
    m_ulParamCount = VIRTUALIZER_PARAM_COUNT;
    m_Info = VIRTUALIZER_CONTROL_INFO;
    // Both channel sets, the two limiters, the panner and the HRTF virtualiser.
    EFFECT_CHAIN_BINDING binding = {&m_ParamLock, &m_lModeChanged};
    // A failure leaves before the defaults are set: the parameters stay 0 from the constructor,
    // and the base class Init does not run.
    if (!NT_SUCCESS(m_Chain.Init(POOL_TAG_VIRTUALIZER_7V3P, &binding))) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    m_lParams[VIRTUALIZER_PARAM_MODE] = 0;
    // Channel 0 fills parameters 1 and 2 and channel 7 fills 15 and 16; with the mode at 0 that
    // makes all 17.
    for (ULONG j = 0; j < VIRTUALIZER_CHANNELS; ++j) {
        m_lParams[VirtualizerDistanceParam(j)] = VIRTUALIZER_DEFAULT_DISTANCE;
        m_lParams[VirtualizerAzimuthParam(j)] = m_lDefaultAzimuth[j];
    }
    EFFECT_CHAIN_LOCK lock;
    m_Chain.AcquireLock(&lock);
    ApplyParams();
    m_Chain.ReleaseLock(&lock);
    for (ULONG i = 0; i < VIRTUALIZER_PARAM_COUNT; ++i) {
        // The setting is read without the lock, because holding the spin lock raises the thread to
        // DISPATCH_LEVEL and registry access needs PASSIVE_LEVEL. The lock is therefore taken just
        // to store each value.
        LONG saved = 0;
        // A value that is missing or cannot be read keeps the default.
        if (NT_SUCCESS(m_Settings.ReadParamValue(GetId(), i, &saved, sizeof(saved)))) {
            m_Chain.AcquireLock(&lock);
            m_lParams[i] = saved;
            m_Chain.ReleaseLock(&lock);
        }
    }
    return CUSBUAProcessingControl::Init(0, Unit, VIRTUALIZER_PARAM_COUNT,
                                         &VIRTUALIZER_CONTROL_INFO);
}

NTSTATUS C7V3PVirtualizerControl::GetParams(ULONG First, ULONG Count, PLONG Values) {
    PAGED_CODE();
    // A count of 0 may come with a NULL pointer, since nothing is then copied.
    if (!ParamSpanFits(First, Count, VIRTUALIZER_PARAM_COUNT) || (Values == NULL && Count != 0)) {
        return STATUS_INVALID_PARAMETER;
    }
    // Copied under the lock into the node's stack, then out to the caller's buffer.
    LONG copy[VIRTUALIZER_PARAM_COUNT];
    EFFECT_CHAIN_LOCK lock;
    // The caller's buffer may be pageable and must not be touched while the spin lock is held,
    // hence the detour through the stack.
    m_Chain.AcquireLock(&lock);
    for (ULONG i = 0; i < Count; ++i) {
        copy[i] = m_lParams[First + i];
    }
    m_Chain.ReleaseLock(&lock);
    for (ULONG i = 0; i < Count; ++i) {
        Values[i] = copy[i];
    }
    return STATUS_SUCCESS;
}

NTSTATUS C7V3PVirtualizerControl::SetParams(ULONG First, ULONG Count, const LONG* Values) {
    PAGED_CODE();
    if (!ParamSpanFits(First, Count, VIRTUALIZER_PARAM_COUNT) || (Values == NULL && Count != 0)) {
        return STATUS_INVALID_PARAMETER;
    }
    LONG copy[VIRTUALIZER_PARAM_COUNT];
    for (ULONG i = 0; i < Count; ++i) {
        copy[i] = Values[i];
    }
    EFFECT_CHAIN_LOCK lock;
    m_Chain.AcquireLock(&lock);
    for (ULONG i = 0; i < Count; ++i) {
        m_lParams[First + i] = copy[i];
    }
    m_Chain.ReleaseLock(&lock);
    // Saved from the copy after the lock is released. A failed save is ignored: the value still
    // takes effect but may not be there after a restart.
    for (ULONG i = 0; i < Count; ++i) {
        (void)m_Settings.WriteParamValue(GetId(), First + i, &copy[i], sizeof(LONG));
    }
    // ApplyParams reads m_lParams and not the copy, so if another caller stored values in the
    // meantime, the newer ones are applied.
    m_Chain.AcquireLock(&lock);
    ApplyParams();
    m_Chain.ReleaseLock(&lock);
    return STATUS_SUCCESS;
}

NTSTATUS C7V3PVirtualizerControl::GetParamRange(ULONG Index, PLONG Maximum, PLONG Minimum,
                                                PLONG Step) {
    PAGED_CODE();
    if (Index >= VIRTUALIZER_PARAM_COUNT || Maximum == NULL || Minimum == NULL || Step == NULL) {
        return STATUS_INVALID_PARAMETER;
    }
    *Maximum = LONG(0x7FFFFFFF);
    *Minimum = LONG(0x80000000);
    *Step = 1;
    return STATUS_SUCCESS;
}
#pragma code_seg()

// Caller holds the parameter lock (the sample path's objects change only under it).
VOID C7V3PVirtualizerControl::ApplyParams() {
    CSpeakerPanner* panner = m_Chain.GetPanner();
    // Leaves m_lApplied untouched, so the positions still count as changed.
    if (panner == NULL) {
        return;
    }
    for (ULONG j = 0; j < VIRTUALIZER_CHANNELS; ++j) {
        const ULONG d = VirtualizerDistanceParam(j);
        const ULONG a = VirtualizerAzimuthParam(j);
        // A position is sent as a pair even if one half changed: setting parameter 6 to -140 sends
        // channel 2 its distance again with the new azimuth.
        if (m_lParams[d] != m_lApplied[d] || m_lParams[a] != m_lApplied[a]) {
            (void)panner->SetSpeakerPosition(j, static_cast<float>(m_lParams[d]),
                                             static_cast<float>(m_lParams[a]));
        }
    }
    // Passed on at every call, without a comparison against m_lApplied.
    m_Chain.ApplyMode(m_lParams[VIRTUALIZER_PARAM_MODE]);
    for (ULONG i = 0; i < VIRTUALIZER_PARAM_COUNT; ++i) {
        m_lApplied[i] = m_lParams[i];
    }
}

NTSTATUS C7V3PVirtualizerControl::SetStreamFormat(const WAVEFORMATEXTENSIBLE* Format) {
    if (Format == NULL || m_Chain.GetHrtfVirtualizer() == NULL) {
        return STATUS_INVALID_PARAMETER;
    }
    EFFECT_CHAIN_LOCK lock;
    m_Chain.AcquireLock(&lock);
    m_Format = *Format;
    (void)m_Chain.SetStreamFormat(Format);
    // Also brings in the saved values that Init loaded after its own ApplyParams.
    ApplyParams();
    m_Chain.ReleaseLock(&lock);
    InterlockedExchange(&m_lFormatSet, 1);
    return STATUS_SUCCESS;
}

NTSTATUS C7V3PVirtualizerControl::ResetStream() {
    // Cleared before the chain is reset, while SetStreamFormat sets it after its work is done, so
    // the flag does not announce a format that is still being put in place.
    InterlockedExchange(&m_lFormatSet, 0);
    EFFECT_CHAIN_LOCK lock;
    m_Chain.AcquireLock(&lock);
    m_Chain.ResetStream();
    m_Chain.ReleaseLock(&lock);
    return STATUS_SUCCESS;
}

NTSTATUS C7V3PVirtualizerControl::Process(const WAVEFORMATEXTENSIBLE* Format, PVOID Data,
                                          ULONG Frames) {
    // No lock is taken here, because the chain takes the lent one itself and a spin lock cannot be
    // taken twice by the same thread.
    m_Chain.Process(Format, Data, Frames);
    return STATUS_SUCCESS;
}

NTSTATUS C7V3PVirtualizerControl::ResetState() {
    EFFECT_CHAIN_LOCK lock;
    m_Chain.AcquireLock(&lock);
    // Unlike ResetStream, this leaves the format flag as it is.
    m_Chain.ResetState();
    m_Chain.ReleaseLock(&lock);
    return STATUS_SUCCESS;
}
