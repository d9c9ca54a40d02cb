// wdk/callback.h - executive callback objects.
//
// ExNotifyCallback calls every registered function on the notifying thread, in registration
// order. ExUnregisterCallback waits until no call of that registration is running.
#pragma once

#include <ntdef.h>

typedef struct _CALLBACK_OBJECT* PCALLBACK_OBJECT;
typedef VOID CALLBACK_FUNCTION(_In_opt_ PVOID CallbackContext, _In_opt_ PVOID Argument1,
                               _In_opt_ PVOID Argument2);
typedef CALLBACK_FUNCTION* PCALLBACK_FUNCTION;

EXTERN_C_START

// Opens the named callback object, creating it when Create is TRUE. The caller holds one
// reference (ObDereferenceObject). A permanent object outlives its last reference until a
// world reset; a named object is found again by name.
NTSTATUS ExCreateCallback(_Outptr_ PCALLBACK_OBJECT* CallbackObject,
                          _In_ POBJECT_ATTRIBUTES ObjectAttributes, _In_ BOOLEAN Create,
                          _In_ BOOLEAN AllowMultipleCallbacks);
// NULL when the registration cannot be made.
PVOID ExRegisterCallback(_Inout_ PCALLBACK_OBJECT CallbackObject,
                         _In_ PCALLBACK_FUNCTION CallbackFunction, _In_opt_ PVOID CallbackContext);
VOID ExUnregisterCallback(_Inout_ PVOID CallbackRegistration);
VOID ExNotifyCallback(_In_ PVOID CallbackObject, _In_opt_ PVOID Argument1,
                      _In_opt_ PVOID Argument2);

EXTERN_C_END
