// surroundcontrols.cpp - the virtual-surround effect nodes (see surroundcontrols.h).
#include "surroundcontrols.h"

#include <memory.h>

#include "processingcontrol.h"
#include "scopedmutexlock.h"

// {C7600B33-1AA6-4383-918D-30D848BBAD3E}
const GUID SURROUND_CONTROL_INFO = {
    0xC7600B33, 0x1AA6, 0x4383, {0x91, 0x8D, 0x30, 0xD8, 0x48, 0xBB, 0xAD, 0x3E}};

namespace {

// The engine's own format: IEEE float stereo at its internal rate.
constexpr WORD SURROUND_ENGINE_CHANNELS = 2;
constexpr DWORD SURROUND_ENGINE_RATE = 44100;
constexpr WORD SURROUND_ENGINE_BITS = 16;

// Engine defaults of every surround node's set-up.
constexpr LONG SURROUND_DEFAULT_POSITION = 3;
constexpr LONG SURROUND_DEFAULT_WIDTH = 0;

// The tag is always IEEE float. Callers choose only the channels, rate and sample size, so a
// stream's own tag never reaches the engine.
WAVEFORMATEX EngineFormat(WORD Channels, DWORD Rate, WORD Bits) {
    WAVEFORMATEX format = {};
    format.wFormatTag = WAVE_FORMAT_IEEE_FLOAT;
    format.nChannels = Channels;
    format.nSamplesPerSec = Rate;
    format.wBitsPerSample = Bits;
    // The set-up format gives 16 * 2 / 8 = 4 bytes a frame and 4 * 44100 = 176400 bytes a second.
    // The widening to ULONG keeps the product out of signed int arithmetic.
    format.nBlockAlign = WORD(ULONG(Bits) * Channels / 8);
    format.nAvgBytesPerSec = DWORD(format.nBlockAlign) * Rate;
    format.cbSize = 0;
    return format;
}

}  // namespace

#pragma code_seg("PAGE")
// Allocates nothing: the engine pointer stays NULL until SetUpProcessing succeeds, and the methods
// that use the engine test for that.
CSurroundEffectControl::CSurroundEffectControl(PUNKNOWN UnknownOuter, ULONG Id, ULONG PoolTag,
                                               BOOLEAN TailVariant)
    : CUSBUAEffectControl(UnknownOuter, Id),
      m_pVirtualSurround(NULL),
      m_EnableLink(this),
      m_ulPoolTag(PoolTag),
      m_bTailVariant(TailVariant) {
    PAGED_CODE();
    m_lParams[SURROUND_PARAM_TYPE] = 0;
    m_lParams[SURROUND_PARAM_VARIANT] = 0;
}

CSurroundEffectControl::~CSurroundEffectControl() {
    PAGED_CODE();
    // The chain has to let go of the engine and the enable link first, or it would keep a pointer
    // to memory that is freed just below.
    m_Chain.Attach(NULL, NULL);
    if (m_pVirtualSurround != NULL) {
        // The engine was built with placement new in pool memory, so its destructor is called by
        // hand and the memory goes back under the tag it was allocated with.
        m_pVirtualSurround->~CVirtualSurround();
        ExFreePoolWithTag(m_pVirtualSurround, m_ulPoolTag);
        m_pVirtualSurround = NULL;
    }
}

// The order matters: the engine gets its defaults, these are read back as parameter values, saved
// values replace them, the result is applied, and only then is the chain attached.
VOID CSurroundEffectControl::SetUpProcessing() {
    PAGED_CODE();
    // The chain: both channel sets, limiter A (gain 2.0) and limiter B (gain 1.0).
    EFFECT_CHAIN_BINDING binding = {&m_SpinLock, &m_lEnableChange};
    if (!NT_SUCCESS(m_Chain.Init(m_ulPoolTag, &binding))) {
        return;
    }
    PVOID memory = AllocateZeroedPool(sizeof(CVirtualSurround), NonPagedPoolNx, m_ulPoolTag);
    if (memory == NULL) {
        return;
    }
    CVirtualSurround* surround = new (memory) CVirtualSurround();
    const WAVEFORMATEX format =
        EngineFormat(SURROUND_ENGINE_CHANNELS, SURROUND_ENGINE_RATE, SURROUND_ENGINE_BITS);
    // A refused format leaves the engine as constructed; the parameters still work.
    (void)surround->SetFormat(&format);
    surround->SetEnable(1);
    surround->SelectProfile(0);
    surround->SetPosition0(SURROUND_DEFAULT_POSITION);
    surround->SetPosition1(SURROUND_DEFAULT_POSITION);
    surround->SetWidth(SURROUND_DEFAULT_WIDTH);
    if (m_bTailVariant) {
        surround->SetType1(0);
        surround->SetType0(0);
    }
    // Set before the parameters are applied, because ApplyVariantSetting and ApplyType return at
    // once while this pointer is NULL.
    m_pVirtualSurround = surround;

    m_lParams[SURROUND_PARAM_TYPE] = surround->GetType0();
    m_lParams[SURROUND_PARAM_VARIANT] = surround->GetVariant0();
    // With nothing saved, the 2 stored here goes to ApplyVariantSetting below, which sets both
    // variants to 0, turns the tail off and leaves the parameter at 0.
    if (m_bTailVariant && m_lParams[SURROUND_PARAM_VARIANT] == 0 &&
        surround->GetTailEnable() == 1) {
        m_lParams[SURROUND_PARAM_VARIANT] = SURROUND_MAX_VARIANT_SETTING;
    }
    for (ULONG i = 0; i < SURROUND_PARAM_COUNT; ++i) {
        // Reading into a local copy means that a failed read cannot damage the default held in
        // m_lParams.
        LONG saved = m_lParams[i];
        // A value that is missing or cannot be read keeps the engine's default.
        if (NT_SUCCESS(m_Binding.ReadParamValue(GetId(), i, &saved, sizeof(saved)))) {
            m_lParams[i] = saved;
        }
    }
    const LONG variant = m_lParams[SURROUND_PARAM_VARIANT];
    if (m_bTailVariant) {
        ApplyVariantSetting(variant);
    } else {
        // Any nonzero value counts as 1, so a saved 5 sets the engine to 1 while m_lParams still
        // holds 5. The setters run only on a difference, since a response change is slow.
        if (surround->GetVariant1() != (variant != 0 ? 1 : 0)) {
            surround->SetVariant1(variant != 0 ? 1 : 0);
        }
        if (surround->GetVariant0() != (variant != 0 ? 1 : 0)) {
            surround->SetVariant0(variant != 0 ? 1 : 0);
        }
    }
    // The saved type is not limited here.
    ApplyType(m_lParams[SURROUND_PARAM_TYPE]);
    // Attached last, so the chain gets the engine only once the defaults and saved values are in
    // place.
    m_Chain.Attach(m_pVirtualSurround, &m_EnableLink);
}

// A nonzero profile takes the type in slot 1, profile 0 in slot 0, and an equal type is not set
// again. There is no range check here: SetParams checks new values before it calls.
VOID CSurroundEffectControl::ApplyType(LONG Type) {
    PAGED_CODE();
    if (m_pVirtualSurround == NULL) {
        return;
    }
    if (m_pVirtualSurround->GetProfile() != 0) {
        if (m_pVirtualSurround->GetType1() != Type) {
            m_pVirtualSurround->SetType1(Type);
        }
    } else if (m_pVirtualSurround->GetType0() != Type) {
        m_pVirtualSurround->SetType0(Type);
    }
}

// Without the tail variant any nonzero value becomes 1, so 2 gives 1. With it, 0 and 1 are used as
// they are, 2 gives 0, and anything else, such as -1 or 3, leaves both engine and parameter alone.
VOID CSurroundEffectControl::ApplyVariantSetting(LONG Variant) {
    PAGED_CODE();
    if (m_pVirtualSurround == NULL) {
        return;
    }
    if (!m_bTailVariant) {
        const LONG flag = Variant != 0 ? 1 : 0;
        if (m_pVirtualSurround->GetVariant1() != flag) {
            m_pVirtualSurround->SetVariant1(flag);
        }
        if (m_pVirtualSurround->GetVariant0() != flag) {
            m_pVirtualSurround->SetVariant0(flag);
        }
        return;
    }
    if (Variant < 0 || Variant > SURROUND_MAX_VARIANT_SETTING) {
        return;  // the engine keeps its variant
    }
    const LONG flag = Variant == SURROUND_MAX_VARIANT_SETTING ? 0 : Variant;
    if (m_pVirtualSurround->GetVariant1() != flag) {
        m_pVirtualSurround->SetVariant1(flag);
    }
    if (m_pVirtualSurround->GetVariant0() != flag) {
        m_pVirtualSurround->SetVariant0(flag);
    }
    m_pVirtualSurround->SetTailEnable(0);
    // Records the flag, not the setting: after a 2 the parameter is 0 here. When the call comes
    // from SetParams, its second loop then puts the 2 back.
    m_lParams[SURROUND_PARAM_VARIANT] = flag;
}

// A failed registry write is ignored, so the new enable still takes effect but may not be there at
// the next Init.
VOID CSurroundEffectControl::StoreEnable(BYTE Enable) {
    PAGED_CODE();
    // The byte first: the audio path takes it over once it sees the flags.
    m_bEnable = Enable;
    // The audio path has its own copy of the byte. This write is a single store without a memory
    // barrier.
    WriteUCharNoFence(&m_bSharedEnable, Enable);
    RaiseEnableFlags();
    (void)m_Binding.WriteNodeValue(GetId(), &m_bEnable, sizeof(m_bEnable));
}

NTSTATUS CSurroundEffectControl::GetParams(ULONG First, ULONG Count, PLONG Values) {
    PAGED_CODE();
    // First 1 with Count 2 is refused, as it would reach past the second parameter. A NULL buffer
    // is accepted only for a Count of 0, which SetParams refuses.
    if (!ParamSpanFits(First, Count, SURROUND_PARAM_COUNT) || (Values == NULL && Count != 0)) {
        return STATUS_INVALID_PARAMETER;
    }
    CScopedMutexLock lock(m_Lock);
    for (ULONG i = 0; i < Count; ++i) {
        Values[i] = m_lParams[First + i];
    }
    return STATUS_SUCCESS;
}

NTSTATUS CSurroundEffectControl::SetParams(ULONG First, ULONG Count, const LONG* Values) {
    PAGED_CODE();
    if (Count == 0 || Values == NULL || !ParamSpanFits(First, Count, SURROUND_PARAM_COUNT)) {
        return STATUS_INVALID_PARAMETER;
    }
    // Two clients, or a client and a starting stream, never load responses at once.
    CScopedMutexLock lock(m_Lock);
    // One accepted value carries the whole call. Types 5 and variant 1 sent together from First 0
    // are both stored and saved, although the engine never gets the 5; a new type 5 sent alone
    // fails and stores nothing.
    BOOLEAN accepted = FALSE;
    for (ULONG i = 0; i < Count; ++i) {
        const ULONG index = First + i;
        const LONG value = Values[i];
        if (index == SURROUND_PARAM_TYPE) {
            // The current type is accepted without a range check, so a client can send back an
            // out-of-range type that came from the registry.
            if (value == m_lParams[SURROUND_PARAM_TYPE]) {
                accepted = TRUE;
            } else if (value >= 0 && value <= SURROUND_MAX_TYPE) {
                ApplyType(value);
                accepted = TRUE;
            }
        } else {
            // A variant is accepted whatever its value, so only a call for the type alone can end
            // in the error below.
            if (value != m_lParams[SURROUND_PARAM_VARIANT]) {
                ApplyVariantSetting(value);
            }
            accepted = TRUE;
        }
    }
    if (!accepted) {
        return STATUS_INVALID_PARAMETER;
    }
    // Storing waits until all values are applied, because the first loop compares against the old
    // ones and ApplyVariantSetting may write its own flag. A variant of 2 therefore reads back as
    // 2.
    for (ULONG i = 0; i < Count; ++i) {
        // The value is kept as it was given, also where the engine kept its own.
        m_lParams[First + i] = Values[i];
        (void)m_Binding.WriteParamValue(GetId(), First + i, &Values[i], sizeof(LONG));
    }
    return STATUS_SUCCESS;
}

NTSTATUS CSurroundEffectControl::SetStreamFormat(const WAVEFORMATEXTENSIBLE* Format) {
    PAGED_CODE();
    if (Format == NULL) {
        return STATUS_INVALID_PARAMETER;
    }
    {
        // The mutex is held for the engine's slow, paged SetFormat and is released before the
        // chain's spin lock is taken, under which such work could not run.
        CScopedMutexLock lock(m_Lock);
        m_Format = *Format;
        if (m_pVirtualSurround != NULL && m_pVirtualSurround->GetEngine() != NULL) {
            const WAVEFORMATEX engine =
                EngineFormat(Format->Format.nChannels, Format->Format.nSamplesPerSec,
                             Format->Format.wBitsPerSample);
            // A format the engine refuses keeps its previous configuration.
            (void)m_pVirtualSurround->SetFormat(&engine);
        }
    }
    EFFECT_CHAIN_LOCK lock;
    m_Chain.AcquireLock(&lock);
    (void)m_Chain.SetStreamFormat(Format);
    m_Chain.ReleaseLock(&lock);
    return STATUS_SUCCESS;
}

#pragma code_seg()

// Kept out of the PAGE segment, like Process and ResetState, because a page fault at
// DISPATCH_LEVEL cannot be served.
NTSTATUS CSurroundEffectControl::ResetStream() {
    EFFECT_CHAIN_LOCK lock;
    m_Chain.AcquireLock(&lock);
    m_Chain.ResetStream();
    m_Chain.ReleaseLock(&lock);
    return STATUS_SUCCESS;
}

NTSTATUS CSurroundEffectControl::Process(const WAVEFORMATEXTENSIBLE* Format, PVOID Data,
                                         ULONG Frames) {
    // No lock is taken here: the chain acquires the node's spin lock for the block itself, and a
    // spin lock cannot be taken twice by the same thread.
    m_Chain.Process(Format, Data, Frames);
    return STATUS_SUCCESS;
}

NTSTATUS CSurroundEffectControl::ResetState() {
    EFFECT_CHAIN_LOCK lock;
    m_Chain.AcquireLock(&lock);
    m_Chain.ResetState();
    m_Chain.ReleaseLock(&lock);
    return STATUS_SUCCESS;
}

#pragma code_seg("PAGE")
NTSTATUS C4N82SurroundControl::Init(PUNKNOWN Unit, ULONG ControlSelector,
                                    PDEVICE_OBJECT DeviceObject) {
    PAGED_CODE();
    m_Info = SURROUND_CONTROL_INFO;
    m_ulParamCount = SURROUND_PARAM_COUNT;
    NTSTATUS status = CUSBUAEffectControl::Init(Unit, ControlSelector, DeviceObject);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    // Needs the binding, through which the saved parameters are read, so a failed base Init
    // returns before it and the node stays without an engine.
    SetUpProcessing();
    return status;
}

NTSTATUS C4N16SurroundControl::Init(PUNKNOWN Unit, ULONG ControlSelector,
                                    PDEVICE_OBJECT DeviceObject) {
    PAGED_CODE();
    m_Info = SURROUND_CONTROL_INFO;
    m_ulParamCount = SURROUND_PARAM_COUNT;
    // Binds directly and later calls CEffectControl::Init, passing over CUSBUAEffectControl::Init,
    // which the C4N82 class uses.
    m_Binding.Bind(Unit, ControlSelector, DeviceObject);
    InterlockedExchange(&m_lPendingEnable, 0);
    InterlockedExchange(&m_lEnableChange, 0);
    m_ulSwitchState = EFFECT_SWITCH_STEADY;
    BYTE enable = 0;
    (void)m_Binding.ReadNodeValue(GetId(), &enable, sizeof(enable));
    m_bEnable = enable;
    // Written directly, not through StoreEnable, so the starting value raises no change flags and
    // is not saved back.
    WriteUCharNoFence(&m_bSharedEnable, enable);
    NTSTATUS status = CEffectControl::Init(0);
    // Runs even when the status is a failure, unlike in C4N82SurroundControl::Init, and the caller
    // still gets that status.
    SetUpProcessing();
    return status;
}

NTSTATUS C4N16SurroundControl::SetEnable(BYTE Enable) {
    PAGED_CODE();
    CScopedMutexLock lock(m_Lock);
    StoreEnable(Enable);
    return STATUS_SUCCESS;
}

NTSTATUS C4N16SurroundControl::ReadValues() {
    PAGED_CODE();
    CScopedMutexLock lock(m_Lock);
    // The flags are raised and the byte saved again although it has not changed, so the error
    // status returned next does not mean that nothing was done.
    StoreEnable(m_bEnable);
    return STATUS_INVALID_PARAMETER;
}

NTSTATUS C16K9SurroundControl::SetEnable(BYTE Enable) {
    PAGED_CODE();
    // Held across the device request and the store, so two callers cannot leave the device with
    // one value and the node with the other.
    CScopedMutexLock lock(m_Lock);
    PFEATUREUNITBOOL unit = NULL;
    NTSTATUS status = m_Binding.QueryUnit(IID_IFeatureUnitBool, reinterpret_cast<PVOID*>(&unit));
    if (!NT_SUCCESS(status)) {
        return status;
    }
    // The node keeps the new enable whatever the device answers.
    (void)unit->SetBoolCur(m_Binding.GetControlSelector(), 0, Enable);
    unit->Release();
    StoreEnable(Enable);
    return STATUS_SUCCESS;
}

// Takes no lock, so the caller must hold the mutex, and the variant is not written to the
// registry.
VOID C16K9SurroundControl::ApplyVariant(LONG Variant) {
    PAGED_CODE();
    ApplyVariantSetting(Variant);
}
#pragma code_seg()
