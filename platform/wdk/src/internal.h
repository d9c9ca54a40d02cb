// internal.h - shared pieces of the kernel layer's implementation (not part of its API).
#pragma once

#include <wdm.h>

#include <cstdarg>
#include <string>

namespace sim::wdk::internal {

// Raises a bug check with a reason text; never returns.
[[noreturn]] void BugCheck(ULONG code, ULONG_PTR p1, ULONG_PTR p2, ULONG_PTR p3, ULONG_PTR p4,
                           const std::string& reason);

// Formats with the Windows meanings of the printf conversions. The narrow form writes wide
// arguments as UTF-8; the wide form widens narrow arguments byte by byte.
std::string FormatNarrow(const char* format, va_list args);
std::u16string FormatWide(const char16_t* format, va_list args);

std::string ToUtf8(const char16_t* text, size_t length);
std::u16string FromUtf8(const std::string& text);

// The per-facility resets that ResetWorld runs.
void ResetDebug();
void ResetPool();
void ResetSysinfo();
void ResetIrqlOfThisThread();

}  // namespace sim::wdk::internal
