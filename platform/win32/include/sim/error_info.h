// sim/error_info.h: error information and system message texts, as tests script them.
#ifndef PLATFORM_WIN32_INCLUDE_SIM_ERROR_INFO_H_
#define PLATFORM_WIN32_INCLUDE_SIM_ERROR_INFO_H_

#include <string>
#include <string_view>

#include <oleauto.h>
#include <restrictederrorinfo.h>

namespace sim::win32 {

// An object that offers IErrorInfo only; GetDescription gives `description`. One reference, owned
// by the caller.
IErrorInfo* make_error_info(std::u16string description);
// An object that also offers IRestrictedErrorInfo, as RoOriginateErrorW makes them.
IErrorInfo* make_restricted_error_info(HRESULT hr, std::u16string description,
                                       std::u16string restricted_description);

// Like fail_call, and the failing call leaves `info` in the calling thread's error-information slot
// (the rule holds one reference to it until it has fired for the last time or is cleared).
void fail_call_with_error_info(std::string_view function, HRESULT hr, IErrorInfo* info,
                               unsigned nth = 1, unsigned times = 1);

// The system message table that FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM) reads. Texts are stored
// as Windows holds them, with their trailing "\r\n". reset() restores the built-in table.
void set_system_message(DWORD id, std::u16string text);
void remove_system_message(DWORD id);
// The message table of ntdll.dll (FORMAT_MESSAGE_FROM_HMODULE), keyed by NTSTATUS.
void set_ntdll_message(DWORD status, std::u16string text);
void remove_ntdll_message(DWORD status);

}  // namespace sim::win32

#endif  // PLATFORM_WIN32_INCLUDE_SIM_ERROR_INFO_H_
