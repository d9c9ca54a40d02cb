// cfgmgr32.h: the configuration manager's device interface lists and device node properties.
//
// Buffers are sized by the caller: the list functions count in WCHARs, the property functions in
// bytes. A property buffer that is too small (or null) answers CR_BUFFER_SMALL with the size
// needed. The simulation behind it is the HID world of sim/hid.h. Thread-safe.
#ifndef PLATFORM_WIN32_INCLUDE_CFGMGR32_H_
#define PLATFORM_WIN32_INCLUDE_CFGMGR32_H_

#ifndef _WINDOWS_
#error "include <windows.h> before <cfgmgr32.h>: on Windows it needs the types <windows.h> declares"
#endif

#include <devpropdef.h>
#include <guiddef.h>
#include <winnt.h>

typedef DWORD RETURN_TYPE;
typedef RETURN_TYPE CONFIGRET;
typedef DWORD DEVNODE, DEVINST;
typedef DEVNODE *PDEVNODE, *PDEVINST;
typedef WCHAR* DEVINSTID_W;
typedef WCHAR* PZZWSTR;

#define CR_SUCCESS 0x00000000
#define CR_OUT_OF_MEMORY 0x00000002
#define CR_INVALID_POINTER 0x00000003
#define CR_INVALID_FLAG 0x00000004
#define CR_NO_SUCH_DEVNODE 0x0000000D
#define CR_FAILURE 0x00000013
#define CR_BUFFER_SMALL 0x0000001A
#define CR_INVALID_DATA 0x0000001F
#define CR_NO_SUCH_VALUE 0x00000025
#define CR_ACCESS_DENIED 0x00000033
#define CR_NO_SUCH_DEVICE_INTERFACE 0x00000037

#define CM_GET_DEVICE_INTERFACE_LIST_PRESENT 0x00000000
#define CM_LOCATE_DEVNODE_NORMAL 0x00000000

// *pulLen: the WCHARs a list of the present interfaces of the class needs, every NUL included (1
// for an empty list). Only pDeviceID NULL (every device) is supported.
CONFIGRET WINAPI CM_Get_Device_Interface_List_SizeW(PULONG pulLen, LPGUID InterfaceClassGuid,
                                                    DEVINSTID_W pDeviceID, ULONG ulFlags);
// Writes the interfaces' paths, each NUL-terminated, closed by one more NUL. CR_BUFFER_SMALL when
// BufferLen WCHARs do not hold them (the list may have grown since the size was asked).
CONFIGRET WINAPI CM_Get_Device_Interface_ListW(LPGUID InterfaceClassGuid, DEVINSTID_W pDeviceID,
                                               PZZWSTR Buffer, ULONG BufferLen, ULONG ulFlags);
// A property of the interface named by its path; CR_NO_SUCH_DEVICE_INTERFACE for an unknown path.
CONFIGRET WINAPI CM_Get_Device_Interface_PropertyW(LPCWSTR pszDeviceInterface,
                                                   const DEVPROPKEY* PropertyKey,
                                                   DEVPROPTYPE* PropertyType, PBYTE PropertyBuffer,
                                                   PULONG PropertyBufferSize, ULONG ulFlags);
// The device node of a device instance id (compared without regard to ASCII case);
// CR_NO_SUCH_DEVNODE when no present device has it.
CONFIGRET WINAPI CM_Locate_DevNodeW(PDEVINST pdnDevInst, DEVINSTID_W pDeviceID, ULONG ulFlags);
// A property of a device node; CR_NO_SUCH_VALUE when the device does not have it.
CONFIGRET WINAPI CM_Get_DevNode_PropertyW(DEVINST dnDevInst, const DEVPROPKEY* PropertyKey,
                                          DEVPROPTYPE* PropertyType, PBYTE PropertyBuffer,
                                          PULONG PropertyBufferSize, ULONG ulFlags);

#endif  // PLATFORM_WIN32_INCLUDE_CFGMGR32_H_
