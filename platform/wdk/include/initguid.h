// initguid.h - kept for the Windows habit of including it before the GUID definitions; DEFINE_GUID
// of this layer always defines (weakly), so nothing more is needed.
#pragma once

#include <ntdef.h>
