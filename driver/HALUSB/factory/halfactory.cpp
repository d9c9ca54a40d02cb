// halfactory.cpp - the choice of the hardware-abstraction class and its creation.
#include "halfactory.h"

#include <usbdlib.h>

#include "chipidentify.h"
#include "haldevicetable.h"
#include "memory.h"
#include "probemutex.h"

namespace {

// Picks a class for a USB audio device and has its creator build the object. CreateHalForDevice
// holds a probe-mutex reference around ChooseHalClass and CreateHalClass. The choice starts from
// the AudioControl interface's protocol, then goes by the device row and product string, and for
// some strings by register bits or the chip's encrypted answer. Each stage returns a status and
// writes the class through a pointer; on failure the class ends as HAL_CLASS_NONE. One URB and one
// string buffer serve all string reads of a call.
constexpr ULONG POOL_TAG_HAL_PROBE = MakePoolTag("pmet");  // string buffer, URBs
constexpr ULONG STRING_URB_BYTES = 136;
constexpr UCHAR REGISTER_READ_REQUEST = 0x00;
constexpr USHORT REGISTER_VARIANT_HIGH = 0x20;
constexpr USHORT REGISTER_VARIANT_LOW = 0x1A;
constexpr UCHAR SETUP_READ_REQUEST = 0x90;
constexpr UCHAR SETUP_WRITE_REQUEST = 0x91;
constexpr USHORT SETUP_WRITE_INDEX = 0x0100;
constexpr ULONG SETUP_READ_BYTES = 4;

// UsbBuildGetDescriptorRequest fills the whole structure, so a smaller allocation would be
// overrun.
static_assert(sizeof(struct _URB_CONTROL_DESCRIPTOR_REQUEST) <= STRING_URB_BYTES,
              "the descriptor request fits its URB");

// A product string as read: its UTF-16 characters after the 2-byte header, as many as both the
// bytes received and the descriptor's own length hold.
struct PRODUCT_STRING {
    // Points into the caller's read buffer, so it is good only until the next read or the free of
    // that buffer.
    const UCHAR* Text;
    ULONG Chars;
};

BOOLEAN StartsWith(const PRODUCT_STRING& String, const char16_t* Prefix, ULONG PrefixChars) {
    if (String.Chars < PrefixChars) {
        return FALSE;
    }
    // Characters are put together from two bytes, low byte first, which needs no alignment of
    // Text: 0x37 0x00 becomes u'7'.
    for (ULONG i = 0; i < PrefixChars; ++i) {
        char16_t c = char16_t(String.Text[2 * i] | (String.Text[2 * i + 1] << 8));
        if (c != Prefix[i]) {
            return FALSE;
        }
    }
    return TRUE;
}

// N counts the terminating zero of the literal, so u"7H61" has N = 5 and compares 4 characters.
template <ULONG N>
BOOLEAN StartsWith(const PRODUCT_STRING& String, const char16_t (&Prefix)[N]) {
    return StartsWith(String, Prefix, N - 1);
}

// Reads string descriptor Index (language 0x0409) into Buffer. Fails unless the device returned a
// string descriptor header.
NTSTATUS ReadProductString(CUSBDevice* Device, PURB Urb, PUCHAR Buffer, UCHAR Index,
                           PRODUCT_STRING* String) {
    String->Text = Buffer + 2;
    String->Chars = 0;
    RtlZeroMemory(Urb, STRING_URB_BYTES);
    // The buffer may hold the string of an earlier attempt; zeroing it keeps those bytes from
    // being taken for the new descriptor.
    RtlZeroMemory(Buffer, HAL_STRING_BUFFER_BYTES);
    UsbBuildGetDescriptorRequest(Urb, USHORT(sizeof(struct _URB_CONTROL_DESCRIPTOR_REQUEST)),
                                 USB_STRING_DESCRIPTOR_TYPE, Index, USB_LANGUAGE_ENGLISH_US, Buffer,
                                 NULL, HAL_STRING_BUFFER_BYTES, NULL);
    NTSTATUS status = Device->SubmitUrbSync(Urb);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    ULONG received = Urb->UrbControlDescriptorRequest.TransferBufferLength;
    if (received > HAL_STRING_BUFFER_BYTES) {
        received = HAL_STRING_BUFFER_BYTES;
    }
    // Both header bytes must have arrived before they mean anything, and a stated length below 2
    // would make the subtraction below wrap around.
    if (received < 2 || Buffer[1] != USB_STRING_DESCRIPTOR_TYPE || Buffer[0] < 2) {
        return STATUS_DEVICE_DATA_ERROR;
    }
    // The smaller length counts: a descriptor stating 14 bytes with 14 received gives (14 - 2) / 2
    // = 6 characters, with 10 received it gives 4. An odd last byte is dropped.
    ULONG bytes = Buffer[0] < received ? Buffer[0] : received;
    String->Chars = (bytes - 2) / 2;
    return STATUS_SUCCESS;
}

// One register byte (vendor request 0, IN); a short read fails the check.
NTSTATUS ReadRegister(CUSBDevice* Device, USHORT Register, PUCHAR Value) {
    *Value = 0;
    // Length goes in as the space offered and comes back as the bytes read.
    ULONG length = 1;
    NTSTATUS status = Device->VendorRequestIn(Value, &length, REGISTER_READ_REQUEST, Register);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    return length == 1 ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
}

NTSTATUS RegisterCheckA(CUSBDevice* Device) {
    UCHAR high = 0;
    UCHAR low = 0;
    NTSTATUS status = ReadRegister(Device, REGISTER_VARIANT_HIGH, &high);
    if (NT_SUCCESS(status)) {
        status = ReadRegister(Device, REGISTER_VARIANT_LOW, &low);
    }
    if (!NT_SUCCESS(status)) {
        return status;
    }
    // Bit 1 of the high register becomes bit 3, and bits 3 to 1 of the low register become bits 2
    // to 0. High 0x00 with low 0x08 gives 4 and passes; high 0x02 with the same low gives 12 and
    // fails.
    ULONG variant = ((high & 0x02u) << 2) | ((low >> 1) & 0x07u);
    return variant == 4 ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
}

NTSTATUS RegisterCheckB(CUSBDevice* Device) {
    UCHAR value = 0;
    NTSTATUS status = ReadRegister(Device, REGISTER_VARIANT_LOW, &value);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    // Bits 7 and 6 move to bits 2 and 1, and bit 0 stays: 0x40 gives 2 and passes, 0x41 gives 3
    // and 0xC0 gives 6, which both fail.
    ULONG variant = ((value >> 5) & 0x06u) | (value & 0x01u);
    return variant == 2 ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
}

// The set-up sequence of the 4N82 variant that needs it; its results are not examined.
VOID RunSetupSequence(CUSBDevice* Device) {
    UCHAR data[SETUP_READ_BYTES];
    ULONG length = sizeof(data);
    (void)Device->VendorRequestIn(data, &length, SETUP_READ_REQUEST, 0);
    // The length is set anew before each request, because a request can change it.
    length = 0;
    (void)Device->VendorRequestOut(NULL, &length, SETUP_WRITE_REQUEST, 0, SETUP_WRITE_INDEX);
    length = sizeof(data);
    (void)Device->VendorRequestIn(data, &length, SETUP_READ_REQUEST, 0);
}

// The exchange of a string-identified family: a valid answer with one of the expected codes
// gives Match, another code the generic class 1.0 class.
NTSTATUS IdentifyFamily(CUSBDevice* Device, BOOLEAN UseProbeMutex, UCHAR Expected,
                        UCHAR AlsoExpected, HAL_CLASS Match, HAL_CLASS* Class) {
    UCHAR code = 0;
    NTSTATUS status = RunChipIdentification(Device, POOL_TAG_HAL_PROBE, UseProbeMutex, &code);
    // *Class is left untouched here; ChooseNamedClass1 sets it to HAL_CLASS_NONE when the status
    // is a failure.
    if (!NT_SUCCESS(status)) {
        return status;
    }
    *Class = (code == Expected || code == AlsoExpected) ? Match : HAL_CLASS_UAC10;
    return STATUS_SUCCESS;
}

// Class 1.0 device without a readable product string: the chip itself tells.
NTSTATUS ChooseUnnamedClass1(CUSBDevice* Device, HAL_CLASS Row, HAL_CLASS* Class) {
    UCHAR code = 0;
    NTSTATUS status = RunChipIdentification(Device, POOL_TAG_HAL_PROBE, FALSE, &code);
    if (!NT_SUCCESS(status)) {
        // The 16K3 row counts only when the exchange fails. A chip that answers with a code other
        // than CHIP_CODE_16K9 is refused below even if it has this row.
        if (Row == HAL_CLASS_16K3) {
            *Class = HAL_CLASS_16K3;
            return STATUS_SUCCESS;
        }
        return STATUS_UNSUCCESSFUL;
    }
    if (code != CHIP_CODE_16K9) {
        return STATUS_UNSUCCESSFUL;
    }
    *Class = (Row == HAL_CLASS_16K9A || Row == HAL_CLASS_16K9B) ? Row : HAL_CLASS_16K9;
    return STATUS_SUCCESS;
}

// Class 1.0 device by its product string; the first test that matches decides.
NTSTATUS ChooseNamedClass1(CUSBDevice* Device, const PRODUCT_STRING& Name, HAL_CLASS Row,
                           HAL_CLASS* Class) {
    // The closing zero is there for the StartsWith template, which drops the last element; three
    // characters are compared.
    static const char16_t kMarker7H63[] = {0x000B, 0x0005, 0x0050, 0};
    NTSTATUS status = STATUS_SUCCESS;
    // None of the prefixes below begins another, so at most one branch can match and a new prefix
    // should keep it that way.
    if (StartsWith(Name, kMarker7H63)) {
        *Class = HAL_CLASS_7H63;
    } else if (StartsWith(Name, u"7H61")) {
        *Class = HAL_CLASS_7H61;
    } else if (StartsWith(Name, u"7H92")) {
        *Class = HAL_CLASS_7H92;
    } else if (StartsWith(Name, u"QVJ762F")) {
        status = RegisterCheckA(Device);
        *Class = HAL_CLASS_7V3P;
    } else if (StartsWith(Name, u"QVJ746")) {
        status = RegisterCheckB(Device);
        // The permission is withdrawn only after the register check has passed, so a refused
        // device keeps its setting.
        if (NT_SUCCESS(status)) {
            Device->ClearSelectiveSuspendPermitted();
        }
        *Class = HAL_CLASS_7V3P;
    } else if (StartsWith(Name, u"QVJ729")) {
        *Class = Row == HAL_CLASS_16K3 ? HAL_CLASS_16K3 : HAL_CLASS_UAC10;
    } else if (StartsWith(Name, u"QVJ768")) {
        status = IdentifyFamily(Device, FALSE, CHIP_CODE_4N82, CHIP_CODE_4N82_ALTERNATE,
                                HAL_CLASS_4N82, Class);
    } else if (StartsWith(Name, u"QVJ753")) {
        status = IdentifyFamily(Device, FALSE, CHIP_CODE_4N82_SETUP, CHIP_CODE_4N82_SETUP,
                                HAL_CLASS_4N82, Class);
        // Success alone is not enough: an unexpected code also succeeds, with the generic class,
        // and that device must not get the set-up requests.
        if (NT_SUCCESS(status) && *Class == HAL_CLASS_4N82) {
            RunSetupSequence(Device);
        }
    } else if (StartsWith(Name, u"QVJ705")) {
        status =
            IdentifyFamily(Device, TRUE, CHIP_CODE_4Y17, CHIP_CODE_4Y17, HAL_CLASS_4Y17, Class);
    } else if (StartsWith(Name, u"QVJ709")) {
        // The row only refines the variant. The chip still has to answer with CHIP_CODE_4410,
        // otherwise the result is the generic class.
        HAL_CLASS match = (Row == HAL_CLASS_4410A || Row == HAL_CLASS_4410B) ? Row : HAL_CLASS_4410;
        status = IdentifyFamily(Device, TRUE, CHIP_CODE_4410, CHIP_CODE_4410, match, Class);
    } else if (StartsWith(Name, u"QV4410")) {
        status =
            IdentifyFamily(Device, TRUE, CHIP_CODE_4410C, CHIP_CODE_4410C, HAL_CLASS_4410C, Class);
    } else if (StartsWith(Name, u"QVJ856")) {
        status =
            IdentifyFamily(Device, TRUE, CHIP_CODE_4N16, CHIP_CODE_4N16, HAL_CLASS_4N16, Class);
    } else {
        *Class = HAL_CLASS_UAC10;
    }
    // Some branches set the class even when their check failed, so it is taken back here.
    if (!NT_SUCCESS(status)) {
        *Class = HAL_CLASS_NONE;
    }
    return status;
}

NTSTATUS ChooseWithBuffers(CUSBDevice* Device, PURB Urb, PUCHAR Buffer, UCHAR Protocol,
                           HAL_CLASS* Class) {
    HAL_CLASS row = FindHalDeviceRow(Device->GetVendorId(), Device->GetProductId());
    // This row decides before the protocol is looked at and before any request is sent, so it
    // works for protocols that are refused below.
    if (row == HAL_CLASS_16K3A) {
        *Class = HAL_CLASS_16K3A;
        return STATUS_SUCCESS;
    }
    PRODUCT_STRING name;
    if (Protocol == AUDIO_INTERFACE_PROTOCOL_CLASS2) {
        NTSTATUS status = ReadProductString(Device, Urb, Buffer, HAL_STRING_INDEX_CLASS2, &name);
        // A string that cannot be read is no failure for a class 2.0 device; it gets the generic
        // class 2.0 class.
        if (NT_SUCCESS(status) && StartsWith(name, u"8R27K9")) {
            *Class = row == HAL_CLASS_8R27A ? HAL_CLASS_8R27A : HAL_CLASS_8R27;
        } else {
            *Class = HAL_CLASS_UAC20;
        }
        return STATUS_SUCCESS;
    }
    if (Protocol != AUDIO_INTERFACE_PROTOCOL_CLASS1) {
        return STATUS_UNSUCCESSFUL;
    }
    NTSTATUS status = ReadProductString(Device, Urb, Buffer, HAL_STRING_INDEX_CLASS1, &name);
    // The second index is tried only when the first cannot be read. A readable but unknown string
    // at the first index is final.
    if (!NT_SUCCESS(status)) {
        status = ReadProductString(Device, Urb, Buffer, HAL_STRING_INDEX_CLASS2, &name);
    }
    if (!NT_SUCCESS(status)) {
        return ChooseUnnamedClass1(Device, row, Class);
    }
    return ChooseNamedClass1(Device, name, row, Class);
}

}  // namespace

NTSTATUS ChooseHalClass(CUSBDevice* Device, HAL_CLASS* Class, PUCHAR ControlInterface) {
    PAGED_CODE();
    *Class = HAL_CLASS_NONE;
    *ControlInterface = 0;
    PUSB_CONFIGURATION_DESCRIPTOR config = Device->GetConfigurationDescriptor();
    if (config == NULL) {
        return STATUS_UNSUCCESSFUL;
    }
    // The search asks for class 1 (audio) and subclass 1 (AudioControl). The protocol is left open
    // with -1 because it is read from the descriptor found.
    PUSB_INTERFACE_DESCRIPTOR control =
        USBD_ParseConfigurationDescriptorEx(config, config, -1, -1, 1, 1, -1);
    if (control == NULL) {
        return STATUS_UNSUCCESSFUL;
    }
    *ControlInterface = control->bInterfaceNumber;
    UCHAR protocol = control->bInterfaceProtocol;

    auto* buffer = static_cast<PUCHAR>(
        AllocateZeroedPool(HAL_STRING_BUFFER_BYTES, NonPagedPoolNx, POOL_TAG_HAL_PROBE));
    auto* urb =
        static_cast<PURB>(AllocateZeroedPool(STRING_URB_BYTES, NonPagedPoolNx, POOL_TAG_HAL_PROBE));
    // This status stands if either allocation fails. Both are attempted before the test, hence the
    // separate NULL checks when freeing.
    NTSTATUS status = STATUS_INSUFFICIENT_RESOURCES;
    if (buffer != NULL && urb != NULL) {
        status = ChooseWithBuffers(Device, urb, buffer, protocol, Class);
    }
    if (urb != NULL) {
        ExFreePoolWithTag(urb, POOL_TAG_HAL_PROBE);
    }
    if (buffer != NULL) {
        ExFreePoolWithTag(buffer, POOL_TAG_HAL_PROBE);
    }
    if (!NT_SUCCESS(status)) {
        *Class = HAL_CLASS_NONE;
    }
    return status;
}

NTSTATUS CreateHalForDevice(CUSBDevice* Device, PUNKNOWN Outer, PUNKNOWN* HalUnknown,
                            PUCHAR ControlInterfaceNumber) {
    PAGED_CODE();
    *HalUnknown = NULL;
    // Taken before the choice, since exchanges under the probe mutex need a reference, and given
    // back at the single exit below whatever the outcome.
    AcquireProbeMutexRef();
    HAL_CLASS chosen = HAL_CLASS_NONE;
    NTSTATUS status = ChooseHalClass(Device, &chosen, ControlInterfaceNumber);
    if (NT_SUCCESS(status)) {
        // ChooseHalClass has filled in *ControlInterfaceNumber by now; CreateHalClass passes it on
        // to the 4410 family alone.
        status = CreateHalClass(chosen, HalUnknown, Outer, Device->GetVendorId(),
                                Device->GetProductId(), *ControlInterfaceNumber);
        if (!NT_SUCCESS(status)) {
            DPF(DPF_LEVEL_ERROR, "CreateHalForDevice class %u: 0x%08X\n", ULONG(chosen),
                ULONG(status));
        }
    }
    ReleaseProbeMutexRef();
    return status;
}

VOID InstallHalFactory() {
    g_HalFactory.CreateHal = CreateHalForDevice;
}
