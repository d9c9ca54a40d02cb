// drmk.h - digital rights management for kernel-mode audio: the record a driver uses to forward
// a stream's content id to the device object below it, and the rights a stream carries.
#pragma once

#include <wdm.h>

#ifdef __cplusplus
#include <unknown.h>
#endif

typedef int BOOL;  // as the Windows headers define it

typedef struct tagDRMRIGHTS {
    BOOL CopyProtect;
    ULONG Reserved;
    BOOL DigitalOutputDisable;
} DRMRIGHTS, *PDRMRIGHTS;
typedef const DRMRIGHTS* PCDRMRIGHTS;

// Flags: 0 (DeviceObject and FileObject name the device the content goes to).
typedef struct tagDRMFORWARD {
    DWORD Flags;
    PDEVICE_OBJECT DeviceObject;
    PFILE_OBJECT FileObject;
    PVOID Context;
} DRMFORWARD, *PDRMFORWARD;
typedef const DRMFORWARD* PCDRMFORWARD;

#ifdef __cplusplus
static_assert(sizeof(DRMRIGHTS) == 12, "DRMRIGHTS is 12 bytes");
static_assert(sizeof(DRMFORWARD) == 32, "DRMFORWARD is 32 bytes");
#endif

// {1915C967-3299-48CB-A3E4-69FD1D1B306E}
DEFINE_GUID(IID_IDrmAudioStream, 0x1915C967, 0x3299, 0x48CB, 0xA3, 0xE4, 0x69, 0xFD, 0x1D, 0x1B,
            0x30, 0x6E);

#ifdef __cplusplus
// A stream that carries protected content learns its content id and rights.
DECLARE_INTERFACE_(IDrmAudioStream, IUnknown) {
    STDMETHOD(SetContentId)(_In_ ULONG ContentId, _In_ PCDRMRIGHTS DrmRights) PURE;
};
typedef IDrmAudioStream* PDRMAUDIOSTREAM;
#endif

EXTERN_C_START

// Tells the DRM system that the content with this id goes on to the device in the record.
// Reserved must be NULL.
NTSTATUS PcForwardContentToDeviceObject(_In_ ULONG ContentId, _In_opt_ PVOID Reserved,
                                        _In_ PCDRMFORWARD DrmForward);

EXTERN_C_END
