// usbuamixerselector.cpp - the mixer and selector units.
#include "usbuamixerselector.h"

#include <mixercontrol.h>
#include <selectorcontrols.h>

namespace {

// Class 1.0 has separate codes for setting and getting. Class 2.0 uses one code for both, so there
// the transfer direction alone tells a read from a write.
constexpr UCHAR UAC10_SET_CUR = 0x01;
constexpr UCHAR UAC10_GET_CUR = 0x81;
constexpr UCHAR UAC20_CUR = 0x01;
constexpr USHORT UAC10_SELECTOR_VALUE = 0x0000;
// The control selector sits in the high byte and the channel in the low one: 0x0100 is control 1,
// channel 0.
constexpr USHORT UAC20_SELECTOR_VALUE = 0x0100;  // SU_SELECTOR_CONTROL

}  // namespace

#pragma code_seg("PAGE")
// Applies the identity from the descriptor first; if that fails, no control is created. Otherwise
// the unit gets a single mixer control, initialised with the unit's own node interface.
NTSTATUS CUSBUAMixerUnit::BuildUnitControls(PUNKNOWN Adapter) {
    PAGED_CODE();
    NTSTATUS status = ApplyDescriptorIdentity();
    if (!NT_SUCCESS(status)) {
        return status;
    }
    ULONG next = GetAdapterNodeCount(Adapter);
    PUNKNOWN self = static_cast<PTOPOLOGYNODE>(this);
    const ULONG tag =
        GetClassVersion() == AudioClassVersion::Uac10 ? POOL_TAG_UNIT_UA10 : POOL_TAG_UNIT_UA20;
    return CreateControl<CUSBUAMixerControl>(
        Adapter, tag, &next, [self](CUSBUAMixerControl* Control) { return Control->Init(self); });
}

NTSTATUS CUSBUASelectorUnit::NonDelegatingQueryInterface(REFIID InterfaceId, PVOID* Interface) {
    PAGED_CODE();
    if (IsEqualGUID(InterfaceId, IID_ISelectorControl)) {
        *Interface = static_cast<ISelectorControl*>(this);
        // This reference belongs to the caller, who must release it.
        AddRef();
        return STATUS_SUCCESS;
    }
    return CUSBUAUnit::NonDelegatingQueryInterface(InterfaceId, Interface);
}

NTSTATUS CUSBUASelectorUnit::BuildUnitControls(PUNKNOWN Adapter) {
    PAGED_CODE();
    NTSTATUS status = ApplyDescriptorIdentity();
    if (!NT_SUCCESS(status)) {
        return status;
    }
    ULONG next = GetAdapterNodeCount(Adapter);
    PUNKNOWN self = static_cast<PTOPOLOGYNODE>(this);
    // The cast does no interface query, so Adapter must really be an IAdapterCommon pointer passed
    // as PUNKNOWN.
    PDEVICE_OBJECT deviceObject = static_cast<PADAPTERCOMMON>(Adapter)->GetDeviceObject();
    const ULONG tag =
        GetClassVersion() == AudioClassVersion::Uac10 ? POOL_TAG_UNIT_UA10 : POOL_TAG_UNIT_UA20;
    return CreateControl<CUSBUASelectorControl>(
        Adapter, tag, &next, [self, deviceObject](CUSBUASelectorControl* Control) {
            return Control->Init(self, deviceObject);
        });
}
#pragma code_seg()

// Returns NULL unless the descriptor is a selector unit whose length covers its input list: with
// bNrInPins 4, at least 4 bytes must lie beyond sizeof(*unit). That subtraction is unsigned, so it
// has to stay behind the NULL test.
const USB_AUDIO_MULTI_INPUT_UNIT_DESCRIPTOR* CUSBUASelectorUnit::SelectorDescriptor() const {
    auto unit = AudioDescriptorAs<USB_AUDIO_MULTI_INPUT_UNIT_DESCRIPTOR>(GetDescriptor(),
                                                                         GetDescriptorLength());
    if (unit == NULL || unit->Head.bDescriptorType != USB_AUDIO_CS_INTERFACE ||
        unit->Head.bDescriptorSubtype != USB_AUDIO_AC_SELECTOR_UNIT ||
        GetDescriptorLength() - sizeof(*unit) < unit->bNrInPins) {
        return NULL;
    }
    return unit;
}

// Answers from the descriptor without a transfer; on failure Count is left untouched.
NTSTATUS CUSBUASelectorUnit::GetInputCount(PULONG Count) {
    auto unit = SelectorDescriptor();
    if (Count == NULL || unit == NULL) {
        return STATUS_INVALID_PARAMETER;
    }
    *Count = unit->bNrInPins;
    return STATUS_SUCCESS;
}

// Keeps no pointer to Listener and takes no reference.
NTSTATUS CUSBUASelectorUnit::AddListener(PUNKNOWN Listener) {
    UNREFERENCED_PARAMETER(Listener);
    return STATUS_NOT_IMPLEMENTED;
}

#pragma code_seg("PAGE")
// Reads one byte: request 0x81 with value 0x0000 in class 1.0, 0x01 with 0x0100 in class 2.0.
// Selection is written only when the read succeeds.
NTSTATUS CUSBUASelectorUnit::GetSelection(PULONG Selection) {
    PAGED_CODE();
    if (Selection == NULL || SelectorDescriptor() == NULL) {
        return STATUS_INVALID_PARAMETER;
    }
    const BOOLEAN uac10 = GetClassVersion() == AudioClassVersion::Uac10 ? TRUE : FALSE;
    UCHAR input = 0;
    NTSTATUS status =
        ReadUnitExact(UnitRequestType::Class, uac10 ? UAC10_GET_CUR : UAC20_CUR,
                      uac10 ? UAC10_SELECTOR_VALUE : UAC20_SELECTOR_VALUE, &input, sizeof(input));
    if (NT_SUCCESS(status)) {
        *Selection = input;
    }
    return status;
}

// Inputs count from 1: with bNrInPins 3, values 1 to 3 are sent, while 0 and 4 are refused before
// any transfer.
NTSTATUS CUSBUASelectorUnit::SetSelection(ULONG Selection) {
    PAGED_CODE();
    auto unit = SelectorDescriptor();
    if (unit == NULL || Selection == 0 || Selection > unit->bNrInPins) {
        return STATUS_INVALID_PARAMETER;
    }
    const BOOLEAN uac10 = GetClassVersion() == AudioClassVersion::Uac10 ? TRUE : FALSE;
    // The range check above bounds Selection by a one-byte count, so the narrowing loses nothing.
    UCHAR input = UCHAR(Selection);
    return WriteUnit(UnitRequestType::Class, uac10 ? UAC10_SET_CUR : UAC20_CUR,
                     uac10 ? UAC10_SELECTOR_VALUE : UAC20_SELECTOR_VALUE, &input, sizeof(input));
}
#pragma code_seg()
