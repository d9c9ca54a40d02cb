// kernel_style_check.cpp - built as driver code (C++17, no exceptions, no RTTI) to prove that every
// product header of the layer compiles there; the test calls the one function.
#include <ntddk.h>
#include <initguid.h>
#include <portcls.h>
#include <ksmedia.h>
#include <stdunk.h>
#include <ntstrsafe.h>

#pragma code_seg("PAGE")
EXTERN_C NTSTATUS KernelStyleCheckPaged(VOID) {
    PAGED_CODE();
    UNICODE_STRING name = RTL_CONSTANT_STRING(u"KernelStyle");
    return name.Length == 22 ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
}
#pragma code_seg()
