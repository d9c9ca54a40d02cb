// sim/wdk/kernel_counts.h - control API: what the kernel holds for a driver's objects.
//
// Thread-safe. Counts are read at the moment of the call. Freeing pool that holds an armed timer, a
// queued DPC or the DPC that runs is a bug check (TIMER_OR_DPC_INVALID), as the verifier makes it.
#pragma once

#include <wdm.h>

#include <cstddef>

namespace sim::wdk {

// Armed timers and queued (or running) DPCs whose objects lie inside [object, object + size).
size_t ArmedTimersWithin(const void* object, size_t size);
size_t QueuedDpcsWithin(const void* object, size_t size);
// Work items queued for the device object (queued or running).
size_t QueuedWorkItems(PDEVICE_OBJECT device);
// Waits until no work item is queued or running.
void DrainWorkItems();
// Thread objects that exist: running threads and ended ones still referenced.
size_t LiveThreadObjects();
// Waits until at most `count` thread objects exist; false after timeoutMs. An ended thread drops
// its own reference just after its object is signalled, so a driver that waited for the thread
// and dereferenced it may still see the object for a moment.
bool WaitForLiveThreadObjects(size_t count, int timeoutMs = 10000);

}  // namespace sim::wdk
