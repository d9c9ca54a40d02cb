// clockcontrol.cpp - CClockControl and CUSBUAClockControl.
#include "clockcontrol.h"

#include <memory.h>

#include "controlpooltags.h"

#pragma code_seg("PAGE")
// Keeps a clock's rate list and current rate and answers queries about them; the USB form fills
// the list from a clock-source unit and passes rate changes and validity queries on to it.
// CUSBUAClockControl::Init binds the unit, reads its rates into a temporary paged buffer, drops
// the zeros and hands the rest to CClockControl::Init, which stores a nonpaged copy. GetRates,
// GetRateCount and GetRate answer from that stored state without asking the unit. The USB Init
// must run first, because SetRate and IsClockValid reach the unit through the binding it sets.
CClockControl::~CClockControl() {
    PAGED_CODE();
    if (m_pulRates != NULL) {
        ExFreePoolWithTag(m_pulRates, POOL_TAG_CLOCK_RATES);
        m_pulRates = NULL;
    }
}

NTSTATUS CClockControl::NonDelegatingQueryInterface(REFIID InterfaceId, PVOID* Interface) {
    PAGED_CODE();
    if (IsEqualGUID(InterfaceId, IID_IClockControl)) {
        *Interface = static_cast<IClockControl*>(this);
        AddRef();
        return STATUS_SUCCESS;
    }
    return CTopologyNode::NonDelegatingQueryInterface(InterfaceId, Interface);
}

NTSTATUS CClockControl::Init(ULONG RateCount, const ULONG* Rates) {
    PAGED_CODE();
    // A null list is refused even for a count of 0. The cap also bounds the allocation below at 30
    // * 4 = 120 bytes, so the size cannot overflow.
    if (Rates == NULL || RateCount > CLOCK_MAX_RATES) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    PULONG rates = NULL;
    if (RateCount != 0) {
        // The new list is complete before anything old is freed, so a failed allocation leaves the
        // present rates and sources in place.
        rates = static_cast<PULONG>(
            AllocateZeroedPool(RateCount * sizeof(ULONG), NonPagedPoolNx, POOL_TAG_CLOCK_RATES));
        if (rates == NULL) {
            return STATUS_INSUFFICIENT_RESOURCES;
        }
        RtlCopyMemory(rates, Rates, RateCount * sizeof(ULONG));
    }
    (void)SetSources(0, NULL);  // freeing sources cannot fail
    if (m_pulRates != NULL) {
        ExFreePoolWithTag(m_pulRates, POOL_TAG_CLOCK_RATES);
    }
    m_pulRates = rates;
    m_ulRateCount = RateCount;
    return STATUS_SUCCESS;
}
#pragma code_seg()

NTSTATUS CClockControl::GetRates(PULONG Count, PULONG Rates) {
    if (Count == NULL || Rates == NULL || *Count < m_ulRateCount) {
        return STATUS_INVALID_PARAMETER;
    }
    // Init allocates nothing for 0 rates, so m_pulRates is NULL for an empty list.
    if (m_ulRateCount != 0) {
        RtlCopyMemory(Rates, m_pulRates, m_ulRateCount * sizeof(ULONG));
    }
    *Count = m_ulRateCount;
    return STATUS_SUCCESS;
}

NTSTATUS CClockControl::GetRateCount(PULONG Count) {
    if (Count == NULL) {
        return STATUS_INVALID_PARAMETER;
    }
    *Count = m_ulRateCount;
    return STATUS_SUCCESS;
}

NTSTATUS CClockControl::SetRate(ULONG Rate) {
    m_ulCurrentRate = Rate;
    return STATUS_SUCCESS;
}

NTSTATUS CClockControl::GetRate(PULONG Rate) {
    if (Rate == NULL) {
        return STATUS_INVALID_PARAMETER;
    }
    *Rate = m_ulCurrentRate;
    return STATUS_SUCCESS;
}

// The generic clock holds no unit to ask and reports itself valid; the USB form overrides this
// with its unit's answer.
NTSTATUS CClockControl::IsClockValid(PBOOLEAN Valid) {
    if (Valid == NULL) {
        return STATUS_INVALID_PARAMETER;
    }
    *Valid = TRUE;
    return STATUS_SUCCESS;
}

#pragma code_seg("PAGE")
NTSTATUS CUSBUAClockControl::Init(PUNKNOWN Unit) {
    PAGED_CODE();
    // This control uses the binding only for QueryUnit, so it passes no selector and no device
    // object and saves no values.
    m_Binding.Bind(Unit, 0, NULL);
    PCLOCKCONTROL unit = NULL;
    NTSTATUS status = m_Binding.QueryUnit(IID_IClockControl, reinterpret_cast<PVOID*>(&unit));
    if (!NT_SUCCESS(status)) {
        return status;
    }
    ULONG count = 0;
    if (!NT_SUCCESS(unit->GetRateCount(&count)) || count == 0) {
        status = STATUS_UNSUCCESSFUL;
    } else if (count > CLOCK_MAX_RATES) {
        // A list the control would refuse is not read at all.
        status = STATUS_INSUFFICIENT_RESOURCES;
    }
    PULONG rates = NULL;
    if (NT_SUCCESS(status)) {
        rates = static_cast<PULONG>(
            AllocateZeroedPool(count * sizeof(ULONG), PagedPool, POOL_TAG_CLOCK_RATES));
        if (rates == NULL) {
            status = STATUS_INSUFFICIENT_RESOURCES;
        }
    }
    ULONG kept = 0;
    if (NT_SUCCESS(status)) {
        ULONG written = count;
        // A list with a true range still fills the other rates; the unwritten ones stay 0.
        (void)unit->GetRates(&written, rates);
        // Compacts in place: kept is at most i, so no rate is overwritten before it is read.
        // {44100, 0, 96000} becomes {44100, 96000} with kept 2. The bound on count keeps the loop
        // inside the buffer if the unit reports more than it was given room for.
        for (ULONG i = 0; i < written && i < count; ++i) {
            if (rates[i] != 0) {
                rates[kept++] = rates[i];
            }
        }
        status = kept != 0 ? CClockControl::Init(kept, rates) : STATUS_UNSUCCESSFUL;
    }
    if (rates != NULL) {
        ExFreePoolWithTag(rates, POOL_TAG_CLOCK_RATES);
    }
    unit->Release();
    return status;
}

NTSTATUS CUSBUAClockControl::SetRate(ULONG Rate) {
    PAGED_CODE();
    PCLOCKCONTROL unit = NULL;
    NTSTATUS status = m_Binding.QueryUnit(IID_IClockControl, reinterpret_cast<PVOID*>(&unit));
    if (!NT_SUCCESS(status)) {
        return status;
    }
    status = unit->SetRate(Rate);
    unit->Release();
    // A rate the unit refuses is not cached, so GetRate goes on returning the previous one.
    if (NT_SUCCESS(status)) {
        m_ulCurrentRate = Rate;
    }
    return status;
}

NTSTATUS CUSBUAClockControl::IsClockValid(PBOOLEAN Valid) {
    PAGED_CODE();
    PCLOCKCONTROL unit = NULL;
    NTSTATUS status = m_Binding.QueryUnit(IID_IClockControl, reinterpret_cast<PVOID*>(&unit));
    if (!NT_SUCCESS(status)) {
        return status;
    }
    status = unit->IsClockValid(Valid);
    unit->Release();
    return status;
}
#pragma code_seg()
