// featureunitinterfaces.h - the interfaces through which boolean, level and effect controls reach
// the feature unit that created them. The unit turns each call into a class or vendor request for
// its entity; the controls never build a USB request themselves.
//
// Operations are listed in the order of each interface's table of functions. Channel indexes count
// from 0 over the channels that have the control; control selectors are the USB Audio Class
// numbers, 0x80 and above naming a vendor control. Levels are 16.16 dB.
#pragma once

#include <controlinterfaces.h>

// {AE45E80C-D8A3-4E59-B8DF-C0EC0B62F3CC}
DEFINE_GUID(IID_IFeatureUnitBool, 0xAE45E80C, 0xD8A3, 0x4E59, 0xB8, 0xDF, 0xC0, 0xEC, 0x0B, 0x62,
            0xF3, 0xCC);
// {934E9EE1-3402-4AE4-B520-E1E4925FAC8E}
DEFINE_GUID(IID_IFeatureUnitLevel, 0x934E9EE1, 0x3402, 0x4AE4, 0xB5, 0x20, 0xE1, 0xE4, 0x92, 0x5F,
            0xAC, 0x8E);

DECLARE_INTERFACE_(IFeatureUnitBool, IUnknown) {
    STDMETHOD(GetBoolCur)(_In_ ULONG ControlSelector, _In_ ULONG Channel, _Out_ PBYTE Value) PURE;
    // Only the low byte of Value counts.
    STDMETHOD(SetBoolCur)(_In_ ULONG ControlSelector, _In_ ULONG Channel, _In_ ULONG64 Value) PURE;
    STDMETHOD(GetBoolChannelCount)(_In_ ULONG ControlSelector, _Out_ PULONG Count) PURE;
    STDMETHOD(BuildControls)(_In_ PUNKNOWN Adapter) PURE;
};
typedef IFeatureUnitBool* PFEATUREUNITBOOL;

DECLARE_INTERFACE_(IFeatureUnitLevel, IUnknown) {
    STDMETHOD(GetLevelCur)(_In_ ULONG ControlSelector, _In_ ULONG Channel, _Out_ PLONG Level) PURE;
    STDMETHOD(SetLevelCur)(_In_ ULONG ControlSelector, _In_ ULONG Channel, _In_ LONG Level) PURE;
    STDMETHOD(GetLevelRange)
    (_In_ ULONG ControlSelector, _Out_ PLONG Maximum, _Out_ PLONG Minimum, _Out_ PLONG Resolution)
        PURE;
    STDMETHOD(GetLevelChannelCount)(_In_ ULONG ControlSelector, _Out_ PULONG Count) PURE;
};
typedef IFeatureUnitLevel* PFEATUREUNITLEVEL;
