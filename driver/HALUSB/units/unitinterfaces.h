// unitinterfaces.h - the interfaces units offer besides the control interfaces: the feature-unit
// seam of the controls (IFeatureUnitBool, IFeatureUnitLevel, in featureunitinterfaces.h) and
// IClockedTerminal, through which the class 2.0 stream parsers find a terminal's clock.
#pragma once

#include <featureunitinterfaces.h>

// {E2FABFB5-CA88-4F28-AFF8-48505FDC234B}
DEFINE_GUID(IID_IClockedTerminal, 0xE2FABFB5, 0xCA88, 0x4F28, 0xAF, 0xF8, 0x48, 0x50, 0x5F, 0xDC,
            0x23, 0x4B);

DECLARE_INTERFACE_(IClockedTerminal, IUnknown) {
    // bCSourceID of the terminal descriptor; STATUS_INVALID_PARAMETER when Id is NULL or the
    // descriptor is not of the terminal's subtype.
    STDMETHOD(GetClockSourceId)(_Out_ PULONG Id) PURE;
};
typedef IClockedTerminal* PCLOCKEDTERMINAL;
