// 7h63selector.cpp - the 7H63 recording selector: input codes from the source units.
#include "7h63selector.h"

namespace {

constexpr UCHAR UAC10_SET_CUR = 0x01;
constexpr USHORT SELECTOR_VALUE = 0x0000;
constexpr ULONG SELECTOR_FIRST_SOURCE_OFFSET = 5;  // baSourceID[0]

// The chip's code for an input fed by unit SourceId.
UCHAR InputCodeOf(UCHAR SourceId) {
    switch (SourceId) {
        case 8:  // microphone
            return 1;
        case 15:  // line input
            return 2;
        case 16:  // S/PDIF input
            return 3;
        case 2:  // stereo mix
            return 4;
        default:
            return 0;
    }
}

}  // namespace

#pragma code_seg("PAGE")
C7H63SelectorUnit::C7H63SelectorUnit(PUNKNOWN UnknownOuter, ULONG Id)
    : CUSBUASelectorUnit(UnknownOuter, Id), m_ulCodeCount(0) {
    PAGED_CODE();
    RtlZeroMemory(m_Codes, sizeof(m_Codes));
}

NTSTATUS C7H63SelectorUnit::BuildUnitControls(PUNKNOWN Adapter) {
    PAGED_CODE();
    // The table comes first, so that the selector node never meets a unit without its codes.
    // The input count is checked against bLength: the table never takes a pin the descriptor
    // does not hold.
    ULONG inputs = 0;
    if (!NT_SUCCESS(GetInputCount(&inputs))) {
        inputs = 0;
    }
    m_ulCodeCount = 0;
    for (ULONG i = 0; i < inputs && i < C7H63_SELECTOR_MAX_INPUTS; ++i) {
        UCHAR source = 0;
        if (!ReadDescriptorByte(SELECTOR_FIRST_SOURCE_OFFSET + i, &source)) {
            break;
        }
        m_Codes[i] = InputCodeOf(source);
        m_ulCodeCount = i + 1;
    }
    NTSTATUS status = CUSBUASelectorUnit::BuildUnitControls(Adapter);
    if (NT_SUCCESS(status)) {
        (void)SetSelection(1);
    }
    return status;
}

UCHAR C7H63SelectorUnit::GetInputCode(ULONG Selection) const {
    PAGED_CODE();
    return Selection >= 1 && Selection <= m_ulCodeCount ? m_Codes[Selection - 1] : 0;
}

NTSTATUS C7H63SelectorUnit::SendCode(UCHAR Code) {
    PAGED_CODE();
    return WriteUnit(UnitRequestType::Class, UAC10_SET_CUR, SELECTOR_VALUE, &Code, sizeof(Code));
}

NTSTATUS C7H63SelectorUnit::SetSelection(ULONG Selection) {
    PAGED_CODE();
    ULONG inputs = 0;
    NTSTATUS status = GetInputCount(&inputs);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    if (Selection == 0 || Selection > inputs || Selection > m_ulCodeCount) {
        return STATUS_INVALID_PARAMETER;
    }
    return SendCode(m_Codes[Selection - 1]);
}

NTSTATUS C7H63SelectorUnit::GetSelection(PULONG Selection) {
    PAGED_CODE();
    if (Selection == NULL) {
        return STATUS_INVALID_PARAMETER;
    }
    ULONG code = 0;
    NTSTATUS status = CUSBUASelectorUnit::GetSelection(&code);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    for (ULONG i = 0; i < m_ulCodeCount; ++i) {
        if (m_Codes[i] == code) {
            *Selection = i + 1;
            return STATUS_SUCCESS;
        }
    }
    // A code no input has: the selector goes back to input 1.
    *Selection = 1;
    (void)SendCode(GetInputCode(1));
    return STATUS_SUCCESS;
}
#pragma code_seg()
