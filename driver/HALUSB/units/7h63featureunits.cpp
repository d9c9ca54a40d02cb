// 7h63featureunits.cpp - the 7H63 scaled feature units.
#include "7h63featureunits.h"

#include <usbaudiodescriptors.h>

namespace {

constexpr UCHAR UAC10_GET_CUR = 0x81;
constexpr UCHAR UAC10_GET_MIN = 0x82;
constexpr UCHAR UAC10_GET_MAX = 0x83;
constexpr UCHAR UAC10_GET_RES = 0x84;
constexpr ULONG MUTE_CONTROL = 1;
constexpr USHORT RANGE_MAXIMUM_MASK = 0xFFF0;

// A 16-bit device word in 1/256 dB, scaled, as 16.16 dB: x 3/2 below 0, x 3 from 0 on.
LONG ScaledWord(_In_ SHORT Word) {
    const LONG value = Word;
    const LONG scaled = value < 0 ? value * 3 / 2 : value * 3;
    return scaled * 256;
}

}  // namespace

LONG C7H63ScaledLevelFromDevice(LONG Level) {
    if (Level == LEVEL_MINUS_INFINITY) {
        return Level;
    }
    const LONGLONG level = Level;
    return LONG(level < 0 ? level * 3 / 2 : level * 3);
}

LONG C7H63ScaledLevelToDevice(LONG Level) {
    if (Level == LEVEL_MINUS_INFINITY) {
        return Level;
    }
    const LONGLONG level = Level;
    return LONG(level < 0 ? level * 2 / 3 : level / 3);
}

#pragma code_seg("PAGE")
NTSTATUS C7H63ScaledFeatureUnit::GetLevelCur(ULONG ControlSelector, ULONG Channel, PLONG Level) {
    PAGED_CODE();
    NTSTATUS status = CUSBUAFeatureUnit::GetLevelCur(ControlSelector, Channel, Level);
    if (NT_SUCCESS(status)) {
        *Level = C7H63ScaledLevelFromDevice(*Level);
    }
    return status;
}

NTSTATUS C7H63ScaledFeatureUnit::SetLevelCur(ULONG ControlSelector, ULONG Channel, LONG Level) {
    PAGED_CODE();
    return CUSBUAFeatureUnit::SetLevelCur(ControlSelector, Channel,
                                          C7H63ScaledLevelToDevice(Level));
}

NTSTATUS C7H63ScaledFeatureUnit::GetLevelRange(ULONG ControlSelector, PLONG Maximum, PLONG Minimum,
                                               PLONG Resolution) {
    PAGED_CODE();
    auto head =
        AudioDescriptorAs<USB_AUDIO_COMMON_DESCRIPTOR>(GetDescriptor(), GetDescriptorLength());
    if (head == NULL || head->bDescriptorType != USB_AUDIO_CS_INTERFACE ||
        head->bDescriptorSubtype != USB_AUDIO_AC_FEATURE_UNIT || Maximum == NULL ||
        Minimum == NULL || Resolution == NULL) {
        return STATUS_INVALID_PARAMETER;
    }
    ULONG count = 0;
    NTSTATUS status = GetLevelChannelCount(ControlSelector, &count);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    const UCHAR channel = RangeChannel(ControlSelector);
    const UCHAR requests[3] = {UAC10_GET_MAX, UAC10_GET_MIN, UAC10_GET_RES};
    USHORT words[3] = {};
    for (ULONG i = 0; i < 3; ++i) {
        UCHAR bytes[2] = {};
        status = ReadValue(ControlSelector, channel, requests[i], bytes, 2);
        if (!NT_SUCCESS(status)) {
            return status;
        }
        words[i] = ReadLe16(bytes);
    }
    *Maximum = ScaledWord(SHORT(words[0] & RANGE_MAXIMUM_MASK));
    *Minimum = ScaledWord(SHORT(words[1]));
    *Resolution = C7H63_SCALED_RESOLUTION;
    return STATUS_SUCCESS;
}

NTSTATUS C7H63ScaledFeatureUnit5::GetBoolCur(ULONG ControlSelector, ULONG Channel, PBYTE Value) {
    PAGED_CODE();
    if (Channel != 0 || Value == NULL) {
        return STATUS_INVALID_PARAMETER;
    }
    m_MuteLock.Lock();
    UCHAR byte = 0;
    NTSTATUS status = ReadValue(ControlSelector, 0, UAC10_GET_CUR, &byte, 1);
    if (NT_SUCCESS(status)) {
        *Value = byte;
        m_RequestedMute = byte;
    }
    m_MuteLock.Unlock();
    return status;
}

NTSTATUS C7H63ScaledFeatureUnit5::SetBoolCur(ULONG ControlSelector, ULONG Channel, ULONG64 Value) {
    PAGED_CODE();
    if (Channel != 0) {
        return STATUS_INVALID_PARAMETER;
    }
    m_MuteLock.Lock();
    m_RequestedMute = UCHAR(Value);
    NTSTATUS status = SendMuteLocked(ControlSelector);
    m_MuteLock.Unlock();
    return status;
}

NTSTATUS C7H63ScaledFeatureUnit5::SetForcedMute(UCHAR Value) {
    PAGED_CODE();
    m_MuteLock.Lock();
    m_ForcedMute = Value;
    NTSTATUS status = SendMuteLocked(MUTE_CONTROL);
    m_MuteLock.Unlock();
    return status;
}

NTSTATUS C7H63ScaledFeatureUnit5::SendMuteLocked(ULONG ControlSelector) {
    PAGED_CODE();
    const UCHAR byte = UCHAR(m_RequestedMute | m_ForcedMute);
    return WriteValue(ControlSelector, 0, &byte, 1);
}
#pragma code_seg()
