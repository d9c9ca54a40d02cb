// usbua20clocksource.cpp - CUSBUA20ClockSource.
#include "usbua20clocksource.h"

#include <clockcontrol.h>
#include <memory.h>

namespace {

// Answers clock queries by sending class requests to the unit: CUR for the present rate and the
// validity flag, RANGE for the list of rates. Nothing is cached, so every query with a usable
// output pointer goes to the device. Listing takes two steps, first the count and then a request
// sized from it, because the answer's length depends on the number of subranges. The unit also
// builds one clock control, which is handed the unit itself at Init.
constexpr UCHAR UAC20_CUR = 0x01;
constexpr UCHAR UAC20_RANGE = 0x02;
constexpr USHORT SAMPLING_FREQUENCY_VALUE = 0x0100;           // CS_SAM_FREQ_CONTROL
constexpr USHORT CLOCK_VALIDITY_VALUE = 0x0200;               // CS_CLOCK_VALID_CONTROL
constexpr ULONG RANGE_HEAD_BYTES = 2 + CLOCK_SUBRANGE_BYTES;  // wNumSubRanges and one subrange

}  // namespace

#pragma code_seg("PAGE")
// The cast selects the IClockControl base of an object with several bases, and the reference is
// taken for the caller, who must release it.
NTSTATUS CUSBUA20ClockSource::NonDelegatingQueryInterface(REFIID InterfaceId, PVOID* Interface) {
    PAGED_CODE();
    if (IsEqualGUID(InterfaceId, IID_IClockControl)) {
        *Interface = static_cast<IClockControl*>(this);
        AddRef();
        return STATUS_SUCCESS;
    }
    return CUSBUAUnit::NonDelegatingQueryInterface(InterfaceId, Interface);
}

// The identity comes first, and a failure there ends the build before a control is created.
NTSTATUS CUSBUA20ClockSource::BuildUnitControls(PUNKNOWN Adapter) {
    PAGED_CODE();
    NTSTATUS status = ApplyDescriptorIdentity();
    if (!NT_SUCCESS(status)) {
        return status;
    }
    ULONG next = GetAdapterNodeCount(Adapter);
    PUNKNOWN self = static_cast<PTOPOLOGYNODE>(this);
    return CreateControl<CUSBUAClockControl>(
        Adapter, POOL_TAG_UNIT_UA20, &next,
        [self](CUSBUAClockControl* Control) { return Control->Init(self); });
}

NTSTATUS CUSBUA20ClockSource::GetRateCount(PULONG Count) {
    PAGED_CODE();
    if (Count == NULL) {
        return STATUS_INVALID_PARAMETER;
    }
    // Room for the count and one subrange, 2 + 12 = 14 bytes; only the first two bytes are used.
    UCHAR head[RANGE_HEAD_BYTES] = {};
    NTSTATUS status = ReadUnitExact(UnitRequestType::Class, UAC20_RANGE, SAMPLING_FREQUENCY_VALUE,
                                    head, sizeof(head));
    if (NT_SUCCESS(status)) {
        *Count = ReadLe16(head);
    }
    return status;
}

NTSTATUS CUSBUA20ClockSource::GetRates(PULONG Count, PULONG Rates) {
    PAGED_CODE();
    if (Count == NULL || Rates == NULL) {
        return STATUS_INVALID_PARAMETER;
    }
    ULONG subranges = 0;
    NTSTATUS status = GetRateCount(&subranges);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    // Checked before the size is computed, which caps the allocation at 12 * 30 + 2 = 362 bytes.
    if (subranges > CLOCK_RANGE_MAX_SUBRANGES) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    // Room for 10 rates and 3 subranges gives 3; room for 2 gives 2.
    ULONG count = *Count < subranges ? *Count : subranges;
    // With no room or no subranges, the second request is skipped and the call succeeds with an
    // empty list.
    if (count == 0) {
        *Count = 0;
        return STATUS_SUCCESS;
    }
    const ULONG bytes = CLOCK_SUBRANGE_BYTES * count + 2;
    auto block = static_cast<PUCHAR>(AllocateZeroedPool(bytes, PagedPool, POOL_TAG_UNIT_UA20));
    if (block == NULL) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    ULONG received = 0;
    status = SubmitUnitRequest(UnitRequestType::Class, UnitRequestDirection::In, UAC20_RANGE,
                               SAMPLING_FREQUENCY_VALUE, block, bytes, &received);
    if (NT_SUCCESS(status)) {
        // Only the subranges that arrived whole.
        ULONG whole = received >= 2 ? (received - 2) / CLOCK_SUBRANGE_BYTES : 0;
        // A short answer lowers the count: 26 bytes received hold (26 - 2) / 12 = 2 whole
        // subranges. The test for 2 bytes keeps the unsigned subtraction from wrapping.
        count = whole < count ? whole : count;
        for (ULONG i = 0; i < count; ++i) {
            const UCHAR* subrange = block + 2 + i * CLOCK_SUBRANGE_BYTES;
            ULONG minimum = ReadLe32(subrange);
            ULONG maximum = ReadLe32(subrange + 4);
            ULONG resolution = ReadLe32(subrange + 8);
            if (minimum == maximum && resolution == 0) {
                Rates[i] = maximum;
            } else {
                // The loop goes on, so later discrete rates are still stored and the count
                // includes the skipped slot.
                status = STATUS_INVALID_PARAMETER;  // a true range: its slot stays as it was
            }
        }
        *Count = count;
    }
    // Reached on success and on failure alike, so the block is released once on either path.
    ExFreePoolWithTag(block, POOL_TAG_UNIT_UA20);
    return status;
}

// The rate goes out as four little-endian bytes, 48000 as 80 BB 00 00. It is not compared with the
// listed rates first.
NTSTATUS CUSBUA20ClockSource::SetRate(ULONG Rate) {
    PAGED_CODE();
    UCHAR bytes[4];
    WriteLe32(bytes, Rate);
    return WriteUnit(UnitRequestType::Class, UAC20_CUR, SAMPLING_FREQUENCY_VALUE, bytes,
                     sizeof(bytes));
}

NTSTATUS CUSBUA20ClockSource::GetRate(PULONG Rate) {
    PAGED_CODE();
    if (Rate == NULL) {
        return STATUS_INVALID_PARAMETER;
    }
    UCHAR bytes[4] = {};
    NTSTATUS status = ReadUnitExact(UnitRequestType::Class, UAC20_CUR, SAMPLING_FREQUENCY_VALUE,
                                    bytes, sizeof(bytes));
    if (NT_SUCCESS(status)) {
        *Rate = ReadLe32(bytes);
    }
    return status;
}

NTSTATUS CUSBUA20ClockSource::IsClockValid(PBOOLEAN Valid) {
    PAGED_CODE();
    if (Valid == NULL) {
        return STATUS_INVALID_PARAMETER;
    }
    // The device's byte is passed on unchanged, so a nonzero value other than 1 reaches the caller
    // as it is.
    UCHAR valid = 0;
    NTSTATUS status = ReadUnitExact(UnitRequestType::Class, UAC20_CUR, CLOCK_VALIDITY_VALUE, &valid,
                                    sizeof(valid));
    if (NT_SUCCESS(status)) {
        *Valid = valid;
    }
    return status;
}
#pragma code_seg()
