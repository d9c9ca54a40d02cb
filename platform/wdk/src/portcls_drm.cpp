// portcls_drm.cpp - PcForwardContentToDeviceObject: checked and recorded; the content reaches no
// further (the layer has no DRM system behind it).
#include "internal.h"

#include <sim/wdk/portcls_drm.h>

#include <mutex>

namespace sim::wdk::portcls {
namespace {

// Answers the Port Class call that forwards a DRM content ID: a call that passes the IRQL check
// has its parameters checked and is appended, with the status it returns, to one mutex-guarded
// list, which tests read as a copy and a reset empties.
struct State {
    std::mutex mutex;
    std::vector<ForwardedContent> calls;  // guarded by mutex
};

State& S() {
    // Never deleted, so the list and its mutex outlast all static destructors.
    static State* s = new State;
    return *s;
}

}  // namespace

std::vector<ForwardedContent> ForwardedContents() {
    std::lock_guard<std::mutex> lock(S().mutex);
    return S().calls;
}

}  // namespace sim::wdk::portcls

namespace sim::wdk::internal {

void ResetPortclsDrm() {
    std::lock_guard<std::mutex> lock(portcls::S().mutex);
    portcls::S().calls.clear();
}

}  // namespace sim::wdk::internal

extern "C" NTSTATUS PcForwardContentToDeviceObject(ULONG ContentId, PVOID Reserved,
                                                   PCDRMFORWARD DrmForward) {
    if (KeGetCurrentIrql() != PASSIVE_LEVEL) {
        sim::wdk::internal::BugCheck(IRQL_NOT_LESS_OR_EQUAL, KeGetCurrentIrql(), 0, 0, 0,
                                     "PcForwardContentToDeviceObject above PASSIVE_LEVEL");
    }
    NTSTATUS status = sim::wdk::internal::InjectedStatus("PcForwardContentToDeviceObject");
    sim::wdk::portcls::ForwardedContent call;
    call.contentId = ContentId;
    // Copied, because the caller's structure may be gone when a test reads the list.
    if (DrmForward != nullptr) {
        call.forward = *DrmForward;
    }
    // An injected failure wins: the parameters count only while the status is still a success. The
    // null test must come first, since the later terms read through DrmForward.
    if (NT_SUCCESS(status) && (DrmForward == nullptr || Reserved != nullptr ||
                               DrmForward->Flags != 0 || DrmForward->DeviceObject == nullptr)) {
        status = STATUS_INVALID_PARAMETER;
    }
    call.status = status;
    std::lock_guard<std::mutex> lock(sim::wdk::portcls::S().mutex);
    sim::wdk::portcls::S().calls.push_back(call);
    return status;
}
