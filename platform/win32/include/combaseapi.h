// combaseapi.h: the COM base functions; declared in objbase.h.
#ifndef PLATFORM_WIN32_INCLUDE_COMBASEAPI_H_
#define PLATFORM_WIN32_INCLUDE_COMBASEAPI_H_
#include <objbase.h>
#endif  // PLATFORM_WIN32_INCLUDE_COMBASEAPI_H_
