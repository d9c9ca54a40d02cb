// controlvaluename.cpp - names of the controls' saved values.
#include "controlvaluename.h"

#include <ntstrsafe.h>

// Called from set-up and property paths only, but it touches nothing paged.
NTSTATUS FormatChannelValuePrefix(PWSTR Prefix, ULONG NodeId, ULONG EndpointType) {
    // %d as the names have always been written: ids and types are small, non-negative numbers.
    return RtlStringCchPrintfW(Prefix, CONTROL_VALUE_PREFIX_CHARS, u"%s%02d_%2d_", u"Unit",
                               LONG(NodeId), LONG(EndpointType));
}

NTSTATUS FormatNodeValueName(PWSTR Name, ULONG NodeId) {
    return RtlStringCchPrintfW(Name, CONTROL_VALUE_PREFIX_CHARS, u"%s%02d_", u"Unit", LONG(NodeId));
}
