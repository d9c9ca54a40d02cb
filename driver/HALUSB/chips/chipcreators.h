// chipcreators.h - registers the creator of every chip hardware-abstraction class built so far
// with the factory's class table (halclass.h).
#pragma once

#include <ntddk.h>

_IRQL_requires_(PASSIVE_LEVEL) VOID RegisterChipHalCreators();
