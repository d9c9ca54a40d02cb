// sim/wdk/portcls_drm.h - control API of the DRM forwarding calls: what each call forwarded.
//
// Thread-safe; cleared by ResetWorld. Failures are injected by routine name (sim/wdk/faults.h):
// "PcForwardContentToDeviceObject".
#pragma once

#include <drmk.h>

#include <vector>

namespace sim::wdk::portcls {

struct ForwardedContent {
    ULONG contentId = 0;
    DRMFORWARD forward = {};
    NTSTATUS status = STATUS_SUCCESS;  // what the call returned
};
// Every PcForwardContentToDeviceObject call since the reset, oldest first.
std::vector<ForwardedContent> ForwardedContents();

}  // namespace sim::wdk::portcls
