// softcontrols.cpp - CSoftMuteControl, CUSBUAStreamMuteControl and CUSBUASoftVolumeControl.
#include "softcontrols.h"

#include <fast_math.h>
#include <ipps.h>
#include <ksmedia.h>
#include <memory.h>

#include "channelcount.h"
#include "channelvalues.h"
#include "controlpooltags.h"

namespace {

// Applies mute and volume to audio blocks in software, next to the controls that set the device.
// Setters at PASSIVE_LEVEL turn a request into one byte or one 32-bit gain word per channel, and
// Process reads those words on the audio path without a lock. The soft volume's gains come from
// Init and SetLevel, and its Process acts only while the selector link matches the node's input
// number. Code that the audio path reaches stays outside the PAGE section, because a page fault at
// DISPATCH_LEVEL is fatal.
constexpr USHORT FORMAT_TAG_PCM = 1;  // WAVE_FORMAT_PCM
constexpr USHORT FORMAT_TAG_EXTENSIBLE = 0xFFFE;
constexpr double LEVEL_UNITS_PER_DB = 65536.0;  // 16.16 dB

}  // namespace

// Both run on the audio path.
BOOLEAN IsPcmBlockFormat(const WAVEFORMATEXTENSIBLE* Format) {
    if (Format == NULL) {
        return FALSE;
    }
    if (Format->Format.wFormatTag == FORMAT_TAG_PCM) {
        return TRUE;
    }
    // SubFormat is read only under the extensible tag, and only the low 16 bits of Data1 count:
    // 0x00000001 matches, 0x00000003 does not.
    return (Format->Format.wFormatTag == FORMAT_TAG_EXTENSIBLE &&
            USHORT(Format->SubFormat.Data1) == FORMAT_TAG_PCM)
               ? TRUE
               : FALSE;
}

VOID SilenceStreamBlock(const WAVEFORMATEXTENSIBLE* Format, PVOID Data, ULONG Frames) {
    // IPP takes the length as a signed int, so a count above MAXLONG would turn negative in the
    // cast below.
    if (Format == NULL || Data == NULL || Frames > MAXLONG) {
        return;
    }
    if (IsPcmBlockFormat(Format)) {
        // For PCM, Data is an array with one float pointer per channel, not the samples
        // themselves; a NULL entry is a channel without a buffer and is skipped.
        auto blocks = static_cast<float* const*>(Data);
        for (ULONG channel = 0; channel < Format->Format.nChannels; ++channel) {
            if (blocks[channel] != NULL) {
                ippsZero_32f(blocks[channel], int(Frames));
            }
        }
    } else {
        // Widened before the multiply: 0x20000000 frames of 8 bytes are 0x100000000 bytes, which
        // would wrap to 0 in 32 bits.
        ULONG64 bytes = ULONG64(Frames) * Format->Format.nBlockAlign;
        RtlZeroMemory(Data, SIZE_T(bytes));
    }
}

float GainOfLevel(LONG Level) {
    if (Level == LEVEL_MINUS_INFINITY) {
        return 0.0f;
    }
    // Dividing by 65536 gives dB, and by 20 the exponent of ten for an amplitude: -1310720 is -20
    // dB, exponent -1, a gain of about 0.1; level 0 gives about 1.
    return FastPowF(10.0f, float(double(Level) / LEVEL_UNITS_PER_DB / 20.0));
}

#pragma code_seg("PAGE")
NTSTATUS CSoftMuteControl::NonDelegatingQueryInterface(REFIID InterfaceId, PVOID* Interface) {
    PAGED_CODE();
    if (IsEqualGUID(InterfaceId, IID_IStreamProcessor)) {
        *Interface = static_cast<IStreamProcessor*>(this);
        AddRef();
        return STATUS_SUCCESS;
    }
    return CBooleanControl::NonDelegatingQueryInterface(InterfaceId, Interface);
}

NTSTATUS CSoftMuteControl::Init(ULONG SourceId, ULONG ChannelCount) {
    PAGED_CODE();
    if (ChannelCount != 1) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    return InitValues(SourceId, 1, POOL_TAG_SOFT_MUTE);
}
#pragma code_seg()

// The value byte is shared with Process: one relaxed byte access each way.
NTSTATUS CSoftMuteControl::GetValue(ULONG Channel, PBYTE Value) {
    if (Value == NULL || Channel >= m_ulChannelCount || m_pbValues == NULL) {
        return STATUS_INVALID_PARAMETER;
    }
    *Value = ReadUCharNoFence(m_pbValues + Channel);
    return STATUS_SUCCESS;
}

// Stores the byte as given; Process takes a nonzero value as muted. Nothing is sent to a device or
// saved here.
NTSTATUS CSoftMuteControl::SetValue(ULONG Channel, BYTE Value) {
    if (Channel >= m_ulChannelCount || m_pbValues == NULL) {
        return STATUS_INVALID_PARAMETER;
    }
    WriteUCharNoFence(m_pbValues + Channel, Value);
    return STATUS_SUCCESS;
}

// Nothing has to be remembered, since Process receives the format with each block.
NTSTATUS CSoftMuteControl::SetStreamFormat(const WAVEFORMATEXTENSIBLE* Format) {
    UNREFERENCED_PARAMETER(Format);
    return STATUS_SUCCESS;
}

// Audio path, DISPATCH_LEVEL.
NTSTATUS CSoftMuteControl::Process(const WAVEFORMATEXTENSIBLE* Format, PVOID Data, ULONG Frames) {
    // Init accepts one channel only, so the byte at index 0 decides for all channels of the block.
    // It is read once per call, so a change made during a block shows from the next one. Without a
    // value array the block passes unchanged.
    if (m_pbValues != NULL && ReadUCharNoFence(m_pbValues) != 0) {
        SilenceStreamBlock(Format, Data, Frames);
    }
    return STATUS_SUCCESS;
}

#pragma code_seg("PAGE")
NTSTATUS CUSBUAStreamMuteControl::NonDelegatingQueryInterface(REFIID InterfaceId,
                                                              PVOID* Interface) {
    PAGED_CODE();
    if (IsEqualGUID(InterfaceId, IID_IStreamLink)) {
        *Interface = static_cast<IStreamLink*>(this);
        AddRef();
        return STATUS_SUCCESS;
    }
    return CUSBUAMuteControl::NonDelegatingQueryInterface(InterfaceId, Interface);
}

// There is nothing to prepare before a change; the success status lets the selector go on to its
// next link.
NTSTATUS CUSBUAStreamMuteControl::OnStreamStateChanging(ULONG NewSelection, ULONG OldSelection) {
    PAGED_CODE();
    UNREFERENCED_PARAMETER(NewSelection);
    UNREFERENCED_PARAMETER(OldSelection);
    return STATUS_SUCCESS;
}

NTSTATUS CUSBUAStreamMuteControl::SetStreamState(ULONG Selection) {
    PAGED_CODE();
    if (Selection != m_Link.GetSelection()) {
        m_Link.SetSelection(Selection);
    }
    return STATUS_SUCCESS;
}

NTSTATUS CUSBUAStreamMuteControl::SetStreamId(ULONG InputNumber) {
    PAGED_CODE();
    m_Link.SetInputNumber(InputNumber);
    return STATUS_SUCCESS;
}

CUSBUASoftVolumeControl::~CUSBUASoftVolumeControl() {
    PAGED_CODE();
    if (m_plGainBits != NULL) {
        // The cast only drops volatile, which the free routine's parameter does not have.
        ExFreePoolWithTag(const_cast<LONG*>(m_plGainBits), POOL_TAG_LEVEL_VALUES);
        m_plGainBits = NULL;
    }
}

NTSTATUS CUSBUASoftVolumeControl::NonDelegatingQueryInterface(REFIID InterfaceId,
                                                              PVOID* Interface) {
    PAGED_CODE();
    if (IsEqualGUID(InterfaceId, IID_IStreamProcessor)) {
        *Interface = static_cast<IStreamProcessor*>(this);
    } else if (IsEqualGUID(InterfaceId, IID_IStreamLink)) {
        *Interface = static_cast<IStreamLink*>(this);
    } else {
        return CUSBUAVolumeControl::NonDelegatingQueryInterface(InterfaceId, Interface);
    }
    AddRef();
    return STATUS_SUCCESS;
}

NTSTATUS CUSBUASoftVolumeControl::Init(PUNKNOWN Unit, ULONG ControlSelector,
                                       PDEVICE_OBJECT DeviceObject) {
    PAGED_CODE();
    NTSTATUS status = CUSBUAVolumeControl::Init(Unit, ControlSelector, DeviceObject);
    // The old gains go even when the base Init failed, because the channel count may have changed:
    // an array made for 2 channels must not be indexed with a count of 8.
    if (m_plGainBits != NULL) {
        ExFreePoolWithTag(const_cast<LONG*>(m_plGainBits), POOL_TAG_LEVEL_VALUES);
        m_plGainBits = NULL;
    }
    if (!NT_SUCCESS(status)) {
        return status;
    }
    if (m_ulChannelCount == 0 || m_ulChannelCount > MAXULONG / sizeof(LONG)) {
        return STATUS_SUCCESS;
    }
    // Nonpaged, as Process reads it at DISPATCH_LEVEL. The zeroed words read as 0.0f, so a channel
    // is silent until the loop below sets its gain.
    m_plGainBits = static_cast<volatile LONG*>(
        AllocateZeroedPool(m_ulChannelCount * sizeof(LONG), NonPagedPoolNx, POOL_TAG_LEVEL_VALUES));
    // Without gains the control still sets the device; its blocks pass unchanged.
    if (m_plGainBits != NULL) {
        for (ULONG channel = 0; channel < m_ulChannelCount; ++channel) {
            // SetGain rather than SetLevel: the levels are already in m_plValues, and only the
            // gains are still to be derived.
            SetGain(channel, m_plValues[channel]);
        }
    }
    return STATUS_SUCCESS;
}

VOID CUSBUASoftVolumeControl::SetGain(ULONG Channel, LONG Level) {
    PAGED_CODE();
    if (m_plGainBits == NULL || Channel >= m_ulChannelCount) {
        return;
    }
    // Minus infinity bypasses the clamp, which could lift it to the minimum: with a minimum of -60
    // dB the gain would be 0.001 instead of 0.
    LONG level = Level == LEVEL_MINUS_INFINITY ? Level : ClampLevel(Level, m_lMinimum, m_lMaximum);
    WriteNoFence(m_plGainBits + Channel, FloatToBits(GainOfLevel(level)));
}

NTSTATUS CUSBUASoftVolumeControl::SetLevel(ULONG Channel, LONG Level) {
    PAGED_CODE();
    if (Channel >= m_ulChannelCount) {
        return STATUS_INVALID_PARAMETER;
    }
    // The device side's outcome does not decide the software gain.
    (void)CUSBUAVolumeControl::SetLevel(Channel, Level);
    // The gain follows the requested level, not a value read back from the device. SetEndpointType
    // and ReadValues also come through here, so their levels reach the gains too.
    SetGain(Channel, Level);
    return STATUS_SUCCESS;
}

NTSTATUS CUSBUASoftVolumeControl::SetEndpointType(ULONG EndpointType,
                                                  PCALLBACK_OBJECT CallbackObject) {
    PAGED_CODE();
    NTSTATUS status = CUSBUAVolumeControl::SetEndpointType(EndpointType, CallbackObject);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    ReloadChannelValues(m_Binding, GetId(), EndpointType, m_ulChannelCount, m_plValues,
                        [this](ULONG Channel, LONG Level) { return SetLevel(Channel, Level); });
    // Sent after the reload, so that a client which reads the levels on this notice finds the new
    // ones.
    NotifyNodeChange(CallbackObject, GetId());
    return STATUS_SUCCESS;
}

NTSTATUS CUSBUASoftVolumeControl::ReadValues() {
    PAGED_CODE();
    PFEATUREUNITLEVEL unit = NULL;
    NTSTATUS status = m_Binding.QueryUnit(IID_IFeatureUnitLevel, reinterpret_cast<PVOID*>(&unit));
    if (!NT_SUCCESS(status)) {
        return status;
    }
    // A failure leaves the channels before it with their new levels and those after it with the
    // old ones. With no channels the status of QueryUnit is returned.
    for (ULONG channel = 0; channel < m_ulChannelCount; ++channel) {
        LONG level = 0;
        status = unit->GetLevelCur(m_Binding.GetControlSelector(), channel, &level);
        if (NT_SUCCESS(status)) {
            status = SetLevel(channel, level);
        }
        if (!NT_SUCCESS(status)) {
            break;
        }
        StoreLevel(channel, level);
    }
    unit->Release();
    return status;
}

NTSTATUS CUSBUASoftVolumeControl::OnStreamStateChanging(ULONG NewSelection, ULONG OldSelection) {
    PAGED_CODE();
    UNREFERENCED_PARAMETER(NewSelection);
    UNREFERENCED_PARAMETER(OldSelection);
    return STATUS_SUCCESS;
}

NTSTATUS CUSBUASoftVolumeControl::SetStreamState(ULONG Selection) {
    PAGED_CODE();
    if (Selection != m_Link.GetSelection()) {
        m_Link.SetSelection(Selection);
    }
    return STATUS_SUCCESS;
}

// Both link fields start at 0. Once the input number is 2, Process passes blocks unchanged until
// the selector announces 2.
NTSTATUS CUSBUASoftVolumeControl::SetStreamId(ULONG InputNumber) {
    PAGED_CODE();
    m_Link.SetInputNumber(InputNumber);
    return STATUS_SUCCESS;
}
#pragma code_seg()

NTSTATUS CUSBUASoftVolumeControl::SetStreamFormat(const WAVEFORMATEXTENSIBLE* Format) {
    UNREFERENCED_PARAMETER(Format);
    return STATUS_SUCCESS;
}

float CUSBUASoftVolumeControl::GetGain(ULONG Channel) const {
    if (m_plGainBits == NULL || Channel >= m_ulChannelCount) {
        return 0.0f;
    }
    return BitsToFloat(ReadNoFence(m_plGainBits + Channel));
}

// Audio path, DISPATCH_LEVEL: one IPP multiply per channel block, nothing allocated.
NTSTATUS CUSBUASoftVolumeControl::Process(const WAVEFORMATEXTENSIBLE* Format, PVOID Data,
                                          ULONG Frames) {
    // Each of these cases passes the block unchanged and still reports success. The test for a
    // zero channel count also protects the m_ulChannelCount - 1 below, which would wrap to
    // 0xFFFFFFFF.
    if (Format == NULL || Data == NULL || !m_Link.IsSelected() || m_plGainBits == NULL ||
        m_ulChannelCount == 0 || Frames > MAXLONG || !IsPcmBlockFormat(Format)) {
        return STATUS_SUCCESS;
    }
    auto blocks = static_cast<float* const*>(Data);
    for (ULONG channel = 0; channel < Format->Format.nChannels; ++channel) {
        // With 2 gains and a stream of 6 channels, channels 0 and 1 use their own gains and
        // channels 2 to 5 use gain 1.
        ULONG gainIndex = channel < m_ulChannelCount ? channel : m_ulChannelCount - 1;
        if (blocks[channel] != NULL) {
            // The gain is read once per channel and block, so a level change never lands in the
            // middle of a channel's samples; it applies in one step, without a ramp.
            ippsMulC_32f_I(BitsToFloat(ReadNoFence(m_plGainBits + gainIndex)), blocks[channel],
                           int(Frames));
        }
    }
    return STATUS_SUCCESS;
}
