// sim/win32.h: the control API of the user-mode Windows layer, for tests and tools only.
// Product code never includes a sim/ header.
//
// The layer is one simulated world shared by all threads; every function here is thread-safe.
// A test starts with reset(), scripts the world (endpoints.h, faults.h, clock.h, and each facet's
// own sim header), runs the product and checks the call log and leak_report().
#ifndef PLATFORM_WIN32_INCLUDE_SIM_WIN32_H_
#define PLATFORM_WIN32_INCLUDE_SIM_WIN32_H_

#include <functional>

#include <sim/activators.h>
#include <sim/clock.h>
#include <sim/com_object.h>
#include <sim/endpoints.h>
#include <sim/error_info.h>
#include <sim/faults.h>
#include <sim/apartment.h>
#include <sim/leaks.h>

namespace sim::win32 {

// Empties the world: no endpoints, no classes' state, no faults, an empty call log that is on, the
// virtual clock at 0 without auto-advance, and a new leak baseline. Then runs every registered
// reset hook, so each facet clears the state it keeps per endpoint. The program's default world is
// not built after a reset.
void reset();

// A facet registers a hook at static initialisation (one ResetHook object per facet file):
//   static const sim::win32::ResetHook hook{[] { volumes().clear(); }};
// Hooks run in registration order, without any layer lock held.
struct ResetHook {
    explicit ResetHook(std::function<void()> hook);
};

// The program's default world is built on the first use of the world when no test called reset():
// the endpoints' facets register builders that run then, in registration order.
struct DefaultWorldBuilder {
    explicit DefaultWorldBuilder(std::function<void()> build);
};

// reset(), then builds the program's default world (for tests and tools that want the station as
// the program sees it).
void reset_to_default_world();

// Builds the default world now unless reset() or an earlier use did (idempotent). The layer calls
// it on the first CoCreateInstance; a tool may call it to list the default world.
void ensure_default_world();

}  // namespace sim::win32

#endif  // PLATFORM_WIN32_INCLUDE_SIM_WIN32_H_
