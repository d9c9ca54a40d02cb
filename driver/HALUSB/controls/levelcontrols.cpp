// levelcontrols.cpp - CLevelControl and the USB level controls.
#include "levelcontrols.h"

#include <memory.h>

#include "channelcount.h"
#include "channelvalues.h"
#include "controlpooltags.h"

#pragma code_seg("PAGE")
// Keeps one cached level per channel for a topology node and, in the USB forms, keeps cache,
// device and saved settings in step. The USB Init asks the feature unit for channel count and
// range, sizes the array through the generic Init, then fills it. A set goes through the class's
// rule, which yields one level to send and one to keep, and StoreLevel runs only once the device
// accepts. ReadValues goes from device to cache, while ApplyValues and SetEndpointType push cached
// levels back through SetLevel. Until Init succeeds the channel count is 0, so gets and sets
// return STATUS_INVALID_PARAMETER.
CLevelControl::CLevelControl(PUNKNOWN UnknownOuter, ULONG Id, ULONG Kind)
    : CTopologyNode(UnknownOuter, Id, Kind),
      m_plValues(NULL),
      m_ulChannelCount(0),
      m_lMaximum(0),
      m_lMinimum(0),
      m_lStep(0),
      m_ulEndpointType(ENDPOINT_KIND_STREAM) {
    PAGED_CODE();
}

CLevelControl::~CLevelControl() {
    PAGED_CODE();
    if (m_plValues != NULL) {
        ExFreePoolWithTag(m_plValues, POOL_TAG_LEVEL_VALUES);
        m_plValues = NULL;
    }
}

NTSTATUS CLevelControl::NonDelegatingQueryInterface(REFIID InterfaceId, PVOID* Interface) {
    PAGED_CODE();
    if (IsEqualGUID(InterfaceId, IID_ILevelControl)) {
        *Interface = static_cast<ILevelControl*>(this);
    } else if (IsEqualGUID(InterfaceId, IID_IEndpointControl)) {
        *Interface = static_cast<IEndpointControl*>(this);
    } else {
        return CTopologyNode::NonDelegatingQueryInterface(InterfaceId, Interface);
    }
    // Covers only the two interfaces matched above; the base class fallback returns before
    // reaching it.
    AddRef();
    return STATUS_SUCCESS;
}

// The allocation and SetSources, which can fail, run before the members change, so a failed call
// leaves the earlier array, count and range in place. A ChannelCount of 0 succeeds with a NULL
// array.
NTSTATUS CLevelControl::Init(ULONG SourceId, ULONG ChannelCount, LONG Maximum, LONG Minimum,
                             LONG Step) {
    PAGED_CODE();
    PLONG values = NULL;
    if (ChannelCount != 0) {
        // Keeps the byte count within a ULONG: at 4 bytes per LONG the largest accepted count is
        // 0x3FFFFFFF.
        if (ChannelCount > MAXULONG / sizeof(LONG)) {
            return STATUS_INSUFFICIENT_RESOURCES;
        }
        values = static_cast<PLONG>(
            AllocateZeroedPool(ChannelCount * sizeof(LONG), PagedPool, POOL_TAG_LEVEL_VALUES));
        if (values == NULL) {
            return STATUS_INSUFFICIENT_RESOURCES;
        }
    }
    NTSTATUS status = SetSources(1, &SourceId);
    if (!NT_SUCCESS(status)) {
        // The object does not own the new array yet, so the destructor would never free it.
        if (values != NULL) {
            ExFreePoolWithTag(values, POOL_TAG_LEVEL_VALUES);
        }
        return status;
    }
    if (m_plValues != NULL) {
        ExFreePoolWithTag(m_plValues, POOL_TAG_LEVEL_VALUES);
    }
    m_plValues = values;
    m_ulChannelCount = ChannelCount;
    m_lMaximum = Maximum;
    m_lMinimum = Minimum;
    m_lStep = Step;
    return STATUS_SUCCESS;
}

NTSTATUS CLevelControl::GetLevel(ULONG Channel, PLONG Level) {
    PAGED_CODE();
    if (Level == NULL || Channel >= m_ulChannelCount || m_plValues == NULL) {
        return STATUS_INVALID_PARAMETER;
    }
    *Level = m_plValues[Channel];
    return STATUS_SUCCESS;
}

NTSTATUS CLevelControl::SetLevel(ULONG Channel, LONG Level) {
    PAGED_CODE();
    if (Channel >= m_ulChannelCount || m_plValues == NULL) {
        return STATUS_INVALID_PARAMETER;
    }
    m_plValues[Channel] = Level;
    return STATUS_SUCCESS;
}

// The generic form only records the type, which GetChannelCount then uses; no level is reloaded or
// sent and no notice goes out.
NTSTATUS CLevelControl::SetEndpointType(ULONG EndpointType, PCALLBACK_OBJECT CallbackObject) {
    PAGED_CODE();
    UNREFERENCED_PARAMETER(CallbackObject);
    m_ulEndpointType = EndpointType;
    return STATUS_SUCCESS;
}
#pragma code_seg()

// Stays outside the PAGE segment, like GetChannelCount: both read plain members and never the
// paged level array.
NTSTATUS CLevelControl::GetRange(PLONG Maximum, PLONG Minimum, PLONG Step) {
    if (Maximum == NULL || Minimum == NULL || Step == NULL) {
        return STATUS_INVALID_PARAMETER;
    }
    *Maximum = m_lMaximum;
    *Minimum = m_lMinimum;
    *Step = m_lStep;
    return STATUS_SUCCESS;
}

// Gives the count for the current endpoint type, while gets and sets check against the full count.
NTSTATUS CLevelControl::GetChannelCount(PULONG Count) {
    if (Count == NULL) {
        return STATUS_INVALID_PARAMETER;
    }
    *Count = ControlChannelCount(m_ulChannelCount, m_ulEndpointType);
    return STATUS_SUCCESS;
}

#pragma code_seg("PAGE")
NTSTATUS CUSBUAVolumeControl::Init(PUNKNOWN Unit, ULONG ControlSelector,
                                   PDEVICE_OBJECT DeviceObject) {
    PAGED_CODE();
    // Enough of a binding to query the unit; the device object is bound only after the count,
    // range and array are in place.
    m_Binding.Bind(Unit, ControlSelector, NULL);
    PFEATUREUNITLEVEL unit = NULL;
    NTSTATUS status = m_Binding.QueryUnit(IID_IFeatureUnitLevel, reinterpret_cast<PVOID*>(&unit));
    if (!NT_SUCCESS(status)) {
        return status;
    }
    ULONG count = 0;
    LONG maximum = 0;
    LONG minimum = 0;
    LONG resolution = 0;
    status = unit->GetLevelChannelCount(ControlSelector, &count);
    if (NT_SUCCESS(status)) {
        status = unit->GetLevelRange(ControlSelector, &maximum, &minimum, &resolution);
    }
    if (NT_SUCCESS(status)) {
        // The unit's resolution becomes the step that AlignLevelToStep uses later.
        status = CLevelControl::Init(0, count, maximum, minimum, resolution);
    }
    if (NT_SUCCESS(status)) {
        m_Binding.Bind(Unit, ControlSelector, DeviceObject);
        // Needs the array allocated just above. The result is not kept, so a level the device
        // cannot report does not fail Init. The lambda borrows unit, so the Release must come
        // after this call.
        LoadInitialChannelValues<LONG>(
            m_Binding, GetId(), m_ulEndpointType, m_ulChannelCount, m_plValues, maximum,
            [unit, ControlSelector](ULONG Channel, PLONG Level) {
                return unit->GetLevelCur(ControlSelector, Channel, Level);
            });
    }
    unit->Release();
    return status;
}

// Checks nothing itself: callers pass a channel below m_ulChannelCount with the array allocated.
VOID CUSBUAVolumeControl::StoreLevel(ULONG Channel, LONG Level) {
    PAGED_CODE();
    m_plValues[Channel] = Level;
    // A failed registry write keeps the cached value.
    (void)m_Binding.WriteChannelValue(GetId(), m_ulEndpointType, Channel, &Level, sizeof(Level));
}

NTSTATUS CUSBUAVolumeControl::SetLevel(ULONG Channel, LONG Level) {
    PAGED_CODE();
    // Branches off before the range check, which would reject the gain pad's all-channels index.
    if (m_SetRule == UsbLevelSetRule::GainPad) {
        return SetGainPadLevel(Channel, Level);
    }
    if (Channel >= m_ulChannelCount || m_plValues == NULL) {
        return STATUS_INVALID_PARAMETER;
    }
    PFEATUREUNITLEVEL unit = NULL;
    NTSTATUS status = m_Binding.QueryUnit(IID_IFeatureUnitLevel, reinterpret_cast<PVOID*>(&unit));
    // Unlike a refused level, a unit that cannot be queried is reported to the caller.
    if (!NT_SUCCESS(status)) {
        return status;
    }
    // stored goes to cache and registry, sent to the device. With a range of -48 to 0 dB and 0.5
    // dB steps, a request for -1.25 dB stores -1.25 dB and sends -1 dB.
    LONG stored;
    LONG sent;
    if (Level == LEVEL_MINUS_INFINITY) {
        stored = LEVEL_MINUS_INFINITY;
        sent = m_SetRule == UsbLevelSetRule::Tone ? m_lMinimum : LEVEL_MINUS_INFINITY;
    } else {
        stored = ClampLevel(Level, m_lMinimum, m_lMaximum);
        switch (m_SetRule) {
            case UsbLevelSetRule::Stepped:
                // Truncation toward zero can lift a level above a negative maximum: with a maximum
                // of -0.75 dB and 0.5 dB steps, -0.75 aligns to -0.5 and the second clamp brings
                // it back to -0.75.
                sent = ClampLevel(AlignLevelToStep(stored, m_lStep), m_lMinimum, m_lMaximum);
                break;
            case UsbLevelSetRule::Unstepped:
                sent = stored;
                break;
            // Only Tone arrives here, since gain pads left at the top.
            default:
                sent = AlignLevelToStep(stored, m_lStep);
                break;
        }
    }
    status = unit->SetLevelCur(m_Binding.GetControlSelector(), Channel, sent);
    unit->Release();
    if (NT_SUCCESS(status)) {
        StoreLevel(Channel, stored);
    }
    // A refused level leaves cache and registry as they were; the caller is not told.
    return STATUS_SUCCESS;
}

NTSTATUS CUSBUAVolumeControl::SetGainPadLevel(ULONG Channel, LONG Level) {
    PAGED_CODE();
    const BOOLEAN all = Channel == CUSBUAGainPadControl::ALL_CHANNELS ? TRUE : FALSE;
    // The all-channels index skips the range check, so a control without channels is rejected by
    // its count.
    if ((!all && Channel >= m_ulChannelCount) || m_ulChannelCount == 0 || m_plValues == NULL) {
        return STATUS_INVALID_PARAMETER;
    }
    PFEATUREUNITLEVEL unit = NULL;
    NTSTATUS status = m_Binding.QueryUnit(IID_IFeatureUnitLevel, reinterpret_cast<PVOID*>(&unit));
    if (!NT_SUCCESS(status)) {
        return status;
    }
    // Minus infinity is replaced before both sending and storing, so a later GetLevel returns the
    // minimum.
    const LONG value =
        Level == LEVEL_MINUS_INFINITY ? m_lMinimum : ClampLevel(Level, m_lMinimum, m_lMaximum);
    const LONG sent = AlignLevelToStep(value, m_lStep);
    const ULONG selector = m_Binding.GetControlSelector();
    if (!all) {
        if (NT_SUCCESS(unit->SetLevelCur(selector, Channel, sent))) {
            StoreLevel(Channel, value);
        }
        unit->Release();
        return STATUS_SUCCESS;
    }
    for (ULONG channel = 0; channel < m_ulChannelCount; ++channel) {
        // Channels before the refused one keep the new level, the rest their old one.
        if (!NT_SUCCESS(unit->SetLevelCur(selector, channel, sent))) {
            unit->Release();
            return STATUS_SUCCESS;
        }
        StoreLevel(channel, value);
    }
    unit->Release();
    StoreLevel(0, value);
    return STATUS_SUCCESS;
}

NTSTATUS CUSBUAGainPadControl::GetLevel(ULONG Channel, PLONG Level) {
    PAGED_CODE();
    return CUSBUAVolumeControl::GetLevel(Channel == ALL_CHANNELS ? 0 : Channel, Level);
}

NTSTATUS CUSBUAVolumeControl::SetEndpointType(ULONG EndpointType, PCALLBACK_OBJECT CallbackObject) {
    PAGED_CODE();
    // Must come before the reload: SetLevel saves through StoreLevel, which names the value by
    // m_ulEndpointType and would otherwise write under the old type.
    m_ulEndpointType = EndpointType;
    return FollowEndpointType(
        m_Binding, GetId(), EndpointType, ControlChannelCount(m_ulChannelCount, EndpointType),
        m_plValues, [this](ULONG Channel, LONG Level) { return SetLevel(Channel, Level); },
        CallbackObject);
}

// Walks the full channel count, not the endpoint type's. SetLevel reports a refused level as
// success, so a refusal does not end the walk.
NTSTATUS CUSBUAVolumeControl::ApplyValues() {
    PAGED_CODE();
    return ApplyChannelValues(m_ulChannelCount, m_plValues, [this](ULONG Channel, LONG Level) {
        return SetLevel(Channel, Level);
    });
}

NTSTATUS CUSBUAVolumeControl::ReadValues() {
    PAGED_CODE();
    PFEATUREUNITLEVEL unit = NULL;
    NTSTATUS status = m_Binding.QueryUnit(IID_IFeatureUnitLevel, reinterpret_cast<PVOID*>(&unit));
    if (!NT_SUCCESS(status)) {
        return status;
    }
    const BOOLEAN checkUnchanged =
        (m_SetRule == UsbLevelSetRule::Stepped || m_SetRule == UsbLevelSetRule::Unstepped) ? TRUE
                                                                                           : FALSE;
    BOOLEAN changed = FALSE;
    for (ULONG channel = 0; channel < m_ulChannelCount; ++channel) {
        LONG level = 0;
        status = unit->GetLevelCur(m_Binding.GetControlSelector(), channel, &level);
        // Leaves the loop instead of returning so that the unit is released; channels already
        // stored keep their new levels.
        if (!NT_SUCCESS(status)) {
            break;
        }
        // The cache may be finer than what was sent: a cached -1.25 dB with 0.5 dB steps matches a
        // device reading of -1 dB, so the finer level survives the read.
        if (checkUnchanged && level == AlignLevelToStep(m_plValues[channel], m_lStep)) {
            continue;
        }
        StoreLevel(channel, level);
        changed = TRUE;
    }
    unit->Release();
    if (!NT_SUCCESS(status)) {
        return status;
    }
    // The HAL reports a change only when some channel moved.
    return (checkUnchanged && !changed) ? STATUS_UNSUCCESSFUL : STATUS_SUCCESS;
}
#pragma code_seg()
