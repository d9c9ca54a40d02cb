// 7h63controls.cpp - the 7H63 processing controls and the register switch.
#include "7h63controls.h"

#include <ipps.h>
#include <streamengine.h>

namespace {

// TRUE when Id names IStreamProcessor; the answer then carries a reference.
BOOLEAN AnswerStreamProcessor(_In_ IStreamProcessor* Processor, REFIID Id,
                              _Outptr_ PVOID* Interface) {
    // Returning FALSE leaves Interface untouched, so the caller can still hand the query to its
    // own base class and let that write the answer.
    if (!IsEqualGUID(Id, IID_IStreamProcessor)) {
        return FALSE;
    }
    *Interface = Processor;
    // The reference is taken on the processor itself, and the caller of QueryInterface must
    // release it.
    Processor->AddRef();
    return TRUE;
}

// Audio path: the mute byte of channel 0 as one relaxed read.
BOOLEAN IsChannelZeroMuted(_In_opt_ const UCHAR* Values) {
    // A control without a value array counts as not muted, so the stream passes. The NULL test has
    // to come first because the read dereferences the pointer.
    return (Values != NULL && ReadUCharNoFence(Values) != 0) ? TRUE : FALSE;
}

}  // namespace

#pragma code_seg("PAGE")
// The stream processor is a second base of this control, which the mute base class is not asked
// about. It is therefore tried first, and every other interface falls through to the class mute.
NTSTATUS C7H63SoftMuteControl::NonDelegatingQueryInterface(REFIID Id, PVOID* Interface) {
    PAGED_CODE();
    if (AnswerStreamProcessor(this, Id, Interface)) {
        return STATUS_SUCCESS;
    }
    return CUSBUAMuteControl::NonDelegatingQueryInterface(Id, Interface);
}

NTSTATUS C7H63SoftMuteControl2::NonDelegatingQueryInterface(REFIID Id, PVOID* Interface) {
    PAGED_CODE();
    if (AnswerStreamProcessor(this, Id, Interface)) {
        return STATUS_SUCCESS;
    }
    return CUSBUAMuteControl::NonDelegatingQueryInterface(Id, Interface);
}

NTSTATUS C7H63SoftMuteControl2::SetEndpointType(ULONG EndpointType,
                                                PCALLBACK_OBJECT CallbackObject) {
    PAGED_CODE();
    // Process reads its own copy of the endpoint type, so the copy is stored here as one relaxed
    // write. It is stored before the base call and stays in force even when the base returns a
    // failure.
    WriteNoFence(&m_lProcessEndpointType, LONG(EndpointType));
    return CUSBUAMuteControl::SetEndpointType(EndpointType, CallbackObject);
}

NTSTATUS C7H63StreamMuteControl::NonDelegatingQueryInterface(REFIID Id, PVOID* Interface) {
    PAGED_CODE();
    if (AnswerStreamProcessor(this, Id, Interface)) {
        return STATUS_SUCCESS;
    }
    return CUSBUAStreamMuteControl::NonDelegatingQueryInterface(Id, Interface);
}
#pragma code_seg()

// The three mutes' Process run on the audio path at DISPATCH_LEVEL.
NTSTATUS C7H63SoftMuteControl::Process(const WAVEFORMATEXTENSIBLE* Format, PVOID Data,
                                       ULONG Frames) {
    // Only the mute is tested and never the endpoint or the format, so a muted block is handed to
    // SilenceStreamBlock whatever layout it has.
    if (IsChannelZeroMuted(m_pbValues)) {
        SilenceStreamBlock(Format, Data, Frames);
    }
    return 0;
}

NTSTATUS C7H63SoftMuteControl2::Process(const WAVEFORMATEXTENSIBLE* Format, PVOID Data,
                                        ULONG Frames) {
    // The endpoint gate is tested before the mute byte. On a path other than S/PDIF the block
    // passes untouched even while muted, and the class mute sent to the device is then the only
    // one at work.
    if (ULONG(ReadNoFence(&m_lProcessEndpointType)) == ENDPOINT_KIND_SPDIF &&
        IsChannelZeroMuted(m_pbValues)) {
        SilenceStreamBlock(Format, Data, Frames);
    }
    return 0;
}

NTSTATUS C7H63StreamMuteControl::Process(const WAVEFORMATEXTENSIBLE* Format, PVOID Data,
                                         ULONG Frames) {
    // The selector's position is asked again for each block, so moving it to or from input 3 takes
    // effect on the next block without any call to this control.
    if (m_Link.GetSelection() == C7H63_STREAM_MUTE_SELECTION && IsChannelZeroMuted(m_pbValues)) {
        SilenceStreamBlock(Format, Data, Frames);
    }
    return 0;
}

#pragma code_seg("PAGE")
C7H63SoftVolumeControl::C7H63SoftVolumeControl(PUNKNOWN UnknownOuter, ULONG Id)
    : CUSBUAVolumeControl(UnknownOuter, Id), m_lProcessEndpointType(0) {
    PAGED_CODE();
    // Each gain starts at 1.0, so a GetGain or Process call before the first successful
    // RefreshGains neither silences nor scales anything.
    for (ULONG i = 0; i < C7H63_SOFT_VOLUME_GAINS; ++i) {
        m_lGainBits[i] = FloatToBits(1.0f);
    }
}

NTSTATUS C7H63SoftVolumeControl::NonDelegatingQueryInterface(REFIID Id, PVOID* Interface) {
    PAGED_CODE();
    if (AnswerStreamProcessor(this, Id, Interface)) {
        return STATUS_SUCCESS;
    }
    return CUSBUAVolumeControl::NonDelegatingQueryInterface(Id, Interface);
}

NTSTATUS C7H63SoftVolumeControl::Init(PUNKNOWN Unit, ULONG ControlSelector,
                                      PDEVICE_OBJECT DeviceObject) {
    PAGED_CODE();
    NTSTATUS status = CUSBUAVolumeControl::Init(Unit, ControlSelector, DeviceObject);
    if (NT_SUCCESS(status)) {
        // The base has to finish first: its Init leaves m_ulEndpointType and the cached levels
        // that the gate copy and the gains are taken from.
        WriteNoFence(&m_lProcessEndpointType, LONG(m_ulEndpointType));
        RefreshGains();
    }
    return status;
}

NTSTATUS C7H63SoftVolumeControl::SetLevel(ULONG Channel, LONG Level) {
    PAGED_CODE();
    NTSTATUS status = CUSBUAVolumeControl::SetLevel(Channel, Level);
    if (NT_SUCCESS(status)) {
        // The gains are rebuilt from the cache and not from Level, because the base may store
        // another value than the one asked for. With a maximum of 0 dB, a request for 6 dB ends as
        // 0 dB and a gain of 1.0.
        RefreshGains();  // the cache holds what the device took
    }
    return status;
}

NTSTATUS C7H63SoftVolumeControl::SetEndpointType(ULONG EndpointType,
                                                 PCALLBACK_OBJECT CallbackObject) {
    PAGED_CODE();
    // The gate switches before the base runs, so for a moment Process may apply the gains of the
    // former endpoint type. RefreshGains below then brings them in line with the cached levels.
    WriteNoFence(&m_lProcessEndpointType, LONG(EndpointType));
    NTSTATUS status = CUSBUAVolumeControl::SetEndpointType(EndpointType, CallbackObject);
    RefreshGains();
    return status;
}

NTSTATUS C7H63SoftVolumeControl::ReadValues() {
    PAGED_CODE();
    NTSTATUS status = CUSBUAVolumeControl::ReadValues();
    // The refresh runs whatever the status is, since a read that failed part way may already have
    // changed some cached levels.
    RefreshGains();
    return status;
}

VOID C7H63SoftVolumeControl::RefreshGains() {
    PAGED_CODE();
    // With a count of 0, the index m_ulChannelCount - 1 below would wrap round to the highest
    // ULONG and read far outside the array.
    if (m_plValues == NULL || m_ulChannelCount == 0) {
        return;
    }
    Ipp32s levels[C7H63_SOFT_VOLUME_GAINS];
    Ipp32f exponents[C7H63_SOFT_VOLUME_GAINS];
    Ipp32f tens[C7H63_SOFT_VOLUME_GAINS];
    Ipp32f gains[C7H63_SOFT_VOLUME_GAINS];
    for (ULONG i = 0; i < C7H63_SOFT_VOLUME_GAINS; ++i) {
        // Channels past the control's count borrow its last level. With two channels, gains 0 and
        // 1 use their own levels and gains 2 to 7 use level 1.
        levels[i] = m_plValues[i < m_ulChannelCount ? i : m_ulChannelCount - 1];
        tens[i] = 10.0f;
    }
    const int count = int(C7H63_SOFT_VOLUME_GAINS);
    // Three steps turn levels into gains: convert to float, divide to get the exponent, raise 10
    // to it. For -20 dB the level is -1310720, the exponent -1 and the gain 0.1; for -6 dB they
    // are -393216, -0.3 and about 0.501. The results stay in local arrays until all three calls
    // succeed.
    if (ippsConvert_32s32f(levels, exponents, count) != ippStsNoErr ||
        ippsDivC_32f_I(C7H63_LEVEL_PER_DECADE, exponents, count) != ippStsNoErr ||
        ippsPow_32f_A24(tens, exponents, gains, count) != ippStsNoErr) {
        return;  // the kit refused: the gains stay as they were
    }
    for (ULONG i = 0; i < C7H63_SOFT_VOLUME_GAINS; ++i) {
        WriteNoFence(&m_lGainBits[i], FloatToBits(gains[i]));
    }
}
#pragma code_seg()

float C7H63SoftVolumeControl::GetGain(ULONG Channel) const {
    // The 0 returned here only means that no gain is kept. Process leaves such a channel
    // unchanged, so it must not be read as silence.
    if (Channel >= C7H63_SOFT_VOLUME_GAINS) {
        return 0.0f;
    }
    return BitsToFloat(ReadNoFence(&m_lGainBits[Channel]));
}

// Audio path, DISPATCH_LEVEL: one kit multiply per channel block, nothing allocated.
NTSTATUS C7H63SoftVolumeControl::Process(const WAVEFORMATEXTENSIBLE* Format, PVOID Data,
                                         ULONG Frames) {
    // Only a block in the PCM layout carries an array of channel pointers, so any other format has
    // to be turned away before Data is cast. Frames is limited to MAXLONG because the kit takes
    // the length as an int.
    if (Format == NULL || Data == NULL || Frames > MAXLONG || !IsPcmBlockFormat(Format) ||
        ULONG(ReadNoFence(&m_lProcessEndpointType)) != ENDPOINT_KIND_SPDIF) {
        return 0;
    }
    auto blocks = static_cast<float* const*>(Data);
    const ULONG channels = Format->Format.nChannels < C7H63_SOFT_VOLUME_GAINS
                               ? Format->Format.nChannels
                               : C7H63_SOFT_VOLUME_GAINS;
    for (ULONG channel = 0; channel < channels; ++channel) {
        // A channel without a buffer is skipped, and the channels after it still get their gain.
        if (blocks[channel] != NULL) {
            ippsMulC_32f_I(BitsToFloat(ReadNoFence(&m_lGainBits[channel])), blocks[channel],
                           int(Frames));
        }
    }
    return 0;
}

NTSTATUS C7H63SwitchControl::GetValue(ULONG Channel, PBYTE Value) {
    // The switch has one channel, so others are refused before the base sees them, matching the
    // check in SetValue.
    if (Channel != 0) {
        return STATUS_INVALID_PARAMETER;
    }
    return CUSBUADevSwitchControl22::GetValue(Channel, Value);
}

#pragma code_seg("PAGE")
NTSTATUS C7H63SwitchControl::SetValue(ULONG Channel, BYTE Value) {
    PAGED_CODE();
    if (m_pRegisters == NULL || Channel != 0) {
        return STATUS_INVALID_PARAMETER;
    }
    // The chip is written first and the cache second. If the write fails, the early return below
    // keeps the cached and saved value at what the chip last accepted.
    NTSTATUS status = m_pRegisters->WriteHidRegister(
        C7H63_SWITCH_REGISTER, Value != 0 ? C7H63_SWITCH_ON : C7H63_SWITCH_OFF, C7H63_SWITCH_MASK);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    // Any nonzero Value writes the same register bits, but the byte itself is passed on here
    // unchanged. A failure of this step is returned with the register already written.
    return SoftwareSwitchSetValue(Channel, Value);
}
#pragma code_seg()
