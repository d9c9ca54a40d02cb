// booleancontrols.cpp - CBooleanControl and the USB boolean controls.
#include "booleancontrols.h"

#include <memory.h>

#include "channelcount.h"
#include "channelvalues.h"
#include "controlpooltags.h"

#pragma code_seg("PAGE")
// Keeps one byte per channel for on/off controls and, in the USB classes, carries each value on to
// a feature unit and to saved settings. The generic class owns the array, its pool tag, the
// channel count and the endpoint type; until an Init succeeds the count is 0, so value reads and
// writes are refused. The USB classes reach the unit and the settings through m_Binding, which
// their Init must bind first. Endpoint changes and ApplyValues both pass values through the
// virtual SetValue, while ReadValues goes the other way, from device to cache and settings.
CBooleanControl::CBooleanControl(PUNKNOWN UnknownOuter, ULONG Id, ULONG Kind)
    : CTopologyNode(UnknownOuter, Id, Kind),
      m_pbValues(NULL),
      m_ulValuesTag(POOL_TAG_BOOLEAN_VALUES),
      m_ulChannelCount(0),
      m_ulEndpointType(ENDPOINT_KIND_STREAM) {
    PAGED_CODE();
}

CBooleanControl::~CBooleanControl() {
    PAGED_CODE();
    if (m_pbValues != NULL) {
        // The tag must be the one used for the allocation, which is why InitValues records it
        // beside the pointer.
        ExFreePoolWithTag(m_pbValues, m_ulValuesTag);
        m_pbValues = NULL;
    }
}

// The casts select the matching base subobject, since each interface has its own vtable pointer.
// The reference is added here only for the two interfaces answered here; the base accounts for its
// own.
NTSTATUS CBooleanControl::NonDelegatingQueryInterface(REFIID InterfaceId, PVOID* Interface) {
    PAGED_CODE();
    if (IsEqualGUID(InterfaceId, IID_IBooleanControl)) {
        *Interface = static_cast<IBooleanControl*>(this);
    } else if (IsEqualGUID(InterfaceId, IID_IEndpointControl)) {
        *Interface = static_cast<IEndpointControl*>(this);
    } else {
        return CTopologyNode::NonDelegatingQueryInterface(InterfaceId, Interface);
    }
    AddRef();
    return STATUS_SUCCESS;
}

NTSTATUS CBooleanControl::Init(ULONG SourceId, ULONG ChannelCount) {
    PAGED_CODE();
    return InitValues(SourceId, ChannelCount, POOL_TAG_BOOLEAN_VALUES);
}

// Does everything that can fail before it touches the members, so a failed call leaves the old
// array, tag and count in place. A ChannelCount of 0 succeeds with no array, and each later
// channel access is then refused.
NTSTATUS CBooleanControl::InitValues(ULONG SourceId, ULONG ChannelCount, ULONG PoolTag) {
    PAGED_CODE();
    PBYTE values = NULL;
    if (ChannelCount != 0) {
        values = static_cast<PBYTE>(AllocateZeroedPool(ChannelCount, NonPagedPoolNx, PoolTag));
        if (values == NULL) {
            return STATUS_INSUFFICIENT_RESOURCES;
        }
    }
    NTSTATUS status = SetSources(1, &SourceId);
    if (!NT_SUCCESS(status)) {
        if (values != NULL) {
            ExFreePoolWithTag(values, PoolTag);
        }
        return status;
    }
    // On a repeated Init the old array is freed with its old tag, so this must come before
    // m_ulValuesTag is overwritten. No lock covers the exchange, so no reader may be running.
    if (m_pbValues != NULL) {
        ExFreePoolWithTag(m_pbValues, m_ulValuesTag);
    }
    m_pbValues = values;
    m_ulValuesTag = PoolTag;
    m_ulChannelCount = ChannelCount;
    return STATUS_SUCCESS;
}

NTSTATUS CBooleanControl::SetEndpointType(ULONG EndpointType, PCALLBACK_OBJECT CallbackObject) {
    PAGED_CODE();
    UNREFERENCED_PARAMETER(CallbackObject);
    // In the generic class this changes only what GetChannelCount reports; the array and the
    // accepted channel range stay as they are.
    m_ulEndpointType = EndpointType;
    return STATUS_SUCCESS;
}
#pragma code_seg()

// Value reads and writes touch only the non-paged byte array.
NTSTATUS CBooleanControl::GetValue(ULONG Channel, PBYTE Value) {
    if (Value == NULL || Channel >= m_ulChannelCount || m_pbValues == NULL) {
        return STATUS_INVALID_PARAMETER;
    }
    *Value = ReadUCharNoFence(m_pbValues + Channel);
    return STATUS_SUCCESS;
}

NTSTATUS CBooleanControl::SetValue(ULONG Channel, BYTE Value) {
    if (Channel >= m_ulChannelCount || m_pbValues == NULL) {
        return STATUS_INVALID_PARAMETER;
    }
    WriteUCharNoFence(m_pbValues + Channel, Value);
    return STATUS_SUCCESS;
}

// The reported count comes from the endpoint type as well as the full count, so it is not the
// limit that GetValue and SetValue check against.
NTSTATUS CBooleanControl::GetChannelCount(PULONG Count) {
    if (Count == NULL) {
        return STATUS_INVALID_PARAMETER;
    }
    *Count = ControlChannelCount(m_ulChannelCount, m_ulEndpointType);
    return STATUS_SUCCESS;
}

#pragma code_seg("PAGE")
NTSTATUS CUSBUAMuteControl::Init(PUNKNOWN Unit, ULONG ControlSelector,
                                 PDEVICE_OBJECT DeviceObject) {
    PAGED_CODE();
    // The unit has to be bound before it can be queried; the device object is bound further down,
    // once the value array exists.
    m_Binding.Bind(Unit, ControlSelector, NULL);
    PFEATUREUNITBOOL unit = NULL;
    NTSTATUS status = m_Binding.QueryUnit(IID_IFeatureUnitBool, reinterpret_cast<PVOID*>(&unit));
    if (!NT_SUCCESS(status)) {
        return status;
    }
    ULONG count = 0;
    status = unit->GetBoolChannelCount(ControlSelector, &count);
    if (NT_SUCCESS(status)) {
        // The qualified call runs the generic Init, with source 0 and the channel count the unit
        // has just reported.
        status = CBooleanControl::Init(0, count);
    }
    if (NT_SUCCESS(status)) {
        m_Binding.Bind(Unit, ControlSelector, DeviceObject);
        // The lambda uses the raw unit pointer, so the reference is held until the load has
        // returned. The outcome of the load does not reach status, so Init still succeeds when a
        // channel cannot be read.
        LoadInitialChannelValues<BYTE>(m_Binding, GetId(), m_ulEndpointType, m_ulChannelCount,
                                       m_pbValues, 0,
                                       [unit, ControlSelector](ULONG Channel, PBYTE Value) {
                                           return unit->GetBoolCur(ControlSelector, Channel, Value);
                                       });
    }
    // Reached on success and failure alike once the query succeeded, so the reference is returned
    // exactly once.
    unit->Release();
    return status;
}

NTSTATUS CUSBUADevSwitchControl22::Init(PUNKNOWN Unit, PDEVICE_OBJECT DeviceObject) {
    PAGED_CODE();
    // Success here means that a one-byte array exists, so the store to m_pbValues[0] below needs
    // no check.
    NTSTATUS status = CBooleanControl::Init(0, 1);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    m_Binding.Bind(Unit, 0, DeviceObject);
    BYTE saved = 0;
    // A missing value leaves the switch off.
    (void)m_Binding.ReadChannelValue(GetId(), m_ulEndpointType, 0, &saved, sizeof(saved));
    m_pbValues[0] = saved;
    return STATUS_SUCCESS;
}

// Checks the channel first, then makes the device request unless the class is SoftwareOnly, and
// leaves caching and saving to SoftwareSwitchSetValue.
NTSTATUS CUSBUAMuteControl::SetValue(ULONG Channel, BYTE Value) {
    PAGED_CODE();
    if (Channel >= m_ulChannelCount || m_pbValues == NULL) {
        return STATUS_INVALID_PARAMETER;
    }
    if (m_SetRule != UsbBoolSetRule::SoftwareOnly) {
        PFEATUREUNITBOOL unit = NULL;
        NTSTATUS status =
            m_Binding.QueryUnit(IID_IFeatureUnitBool, reinterpret_cast<PVOID*>(&unit));
        // A unit that cannot be queried fails the set under either device rule, and nothing is
        // cached or saved; IgnoreResult covers only the result of SetBoolCur.
        if (!NT_SUCCESS(status)) {
            return status;
        }
        status = unit->SetBoolCur(m_Binding.GetControlSelector(), Channel, Value);
        unit->Release();
        // The mute family keeps the value even when the device refused it; switch 18 does not,
        // and still reports success.
        if (!NT_SUCCESS(status) && m_SetRule == UsbBoolSetRule::CacheOnSuccess) {
            return STATUS_SUCCESS;
        }
    }
    return SoftwareSwitchSetValue(Channel, Value);
}

NTSTATUS CUSBUAMuteControl::SoftwareSwitchSetValue(ULONG Channel, BYTE Value) {
    PAGED_CODE();
    // Derived classes can call this directly, without the check in SetValue, so the range is
    // tested again.
    if (Channel >= m_ulChannelCount || m_pbValues == NULL) {
        return STATUS_INVALID_PARAMETER;
    }
    WriteUCharNoFence(m_pbValues + Channel, Value);
    // A failed registry write keeps the cached value.
    (void)m_Binding.WriteChannelValue(GetId(), m_ulEndpointType, Channel, &Value, sizeof(Value));
    return STATUS_SUCCESS;
}

NTSTATUS CUSBUAMuteControl::SetEndpointType(ULONG EndpointType, PCALLBACK_OBJECT CallbackObject) {
    PAGED_CODE();
    // Must be stored before the values are followed: SetValue saves under m_ulEndpointType and
    // would otherwise write to the old type's settings. The new type stays even if the call below
    // fails.
    m_ulEndpointType = EndpointType;
    // The channel count is worked out for the new type. The lambda goes through the virtual
    // SetValue, so a value set this way also reaches the device unless the class is SoftwareOnly.
    return FollowEndpointType(
        m_Binding, GetId(), EndpointType, ControlChannelCount(m_ulChannelCount, EndpointType),
        m_pbValues, [this](ULONG Channel, BYTE Value) { return SetValue(Channel, Value); },
        CallbackObject);
}

// Works over the full channel count, not the one the endpoint type shows. Each value passed to
// SetValue follows the class's set rule and, where it is cached, is saved again.
NTSTATUS CUSBUAMuteControl::ApplyValues() {
    PAGED_CODE();
    return ApplyChannelValues(m_ulChannelCount, m_pbValues, [this](ULONG Channel, BYTE Value) {
        return SetValue(Channel, Value);
    });
}

NTSTATUS CUSBUAMuteControl::ReadValues() {
    PAGED_CODE();
    // Returns before the unit is queried, so a class with nothing to read succeeds even without a
    // usable unit.
    if (m_ReadRule == UsbBoolReadRule::None) {
        return STATUS_SUCCESS;
    }
    PFEATUREUNITBOOL unit = NULL;
    NTSTATUS status = m_Binding.QueryUnit(IID_IFeatureUnitBool, reinterpret_cast<PVOID*>(&unit));
    if (!NT_SUCCESS(status)) {
        return status;
    }
    ULONG count = m_ReadRule == UsbBoolReadRule::LimitedCount
                      ? ControlChannelCount(m_ulChannelCount, m_ulEndpointType)
                      : m_ulChannelCount;
    // Stops at the first failed read and returns its status. With four channels and a failure on
    // channel 2, channels 0 and 1 hold new values while 2 and 3 keep their old ones.
    for (ULONG channel = 0; channel < count && NT_SUCCESS(status); ++channel) {
        BYTE value = 0;
        status = unit->GetBoolCur(m_Binding.GetControlSelector(), channel, &value);
        if (NT_SUCCESS(status)) {
            // Written straight to the cache and settings instead of through SetValue, which could
            // send the value just read back to the device.
            WriteUCharNoFence(m_pbValues + channel, value);
            (void)m_Binding.WriteChannelValue(GetId(), m_ulEndpointType, channel, &value,
                                              sizeof(value));
        }
    }
    unit->Release();
    return status;
}
#pragma code_seg()
