// The world's reset and its default: hooks registered by the facets.
#include <sim/win32.h>

#include <mutex>

#include <oleauto.h>
#include <vector>

#include <sim/durable_world.h>

#include "internal/counters.h"
#include "internal/durable_world.h"
#include "internal/endpoint_world.h"

namespace sim::win32 {
namespace {

struct Hooks {
    std::mutex mutex;
    std::vector<std::function<void()>> reset_hooks;    // guarded by mutex
    std::vector<std::function<void()>> default_world;  // guarded by mutex
    bool world_settled = false;                        // guarded by mutex: reset or default built
};

Hooks& hooks() {
    static Hooks* instance = new Hooks;
    return *instance;
}

}  // namespace

ResetHook::ResetHook(std::function<void()> hook) {
    std::lock_guard lock(hooks().mutex);
    hooks().reset_hooks.push_back(std::move(hook));
}

DefaultWorldBuilder::DefaultWorldBuilder(std::function<void()> build) {
    std::lock_guard lock(hooks().mutex);
    hooks().default_world.push_back(std::move(build));
}

namespace {

void run_default_builders() {
    std::vector<std::function<void()>> builders;
    {
        std::lock_guard lock(hooks().mutex);
        builders = hooks().default_world;  // copied: builders call back into the layer
    }
    for (auto& build : builders) {
        build();
    }
}

}  // namespace

void reset_to_default_world() {
    reset();
    run_default_builders();
}

void ensure_default_world() {
    // Callers on other threads wait until the builders are done; the building thread itself passes
    // straight through when a builder calls back into the layer.
    static std::mutex building;
    static thread_local bool this_thread_builds = false;
    if (this_thread_builds) {
        return;
    }
    std::lock_guard build_lock(building);
    {
        std::lock_guard lock(hooks().mutex);
        if (hooks().world_settled) {
            return;
        }
    }
    this_thread_builds = true;
    run_default_builders();
    internal::open_program_world();  // a program that keeps its world on disk loads it here
    this_thread_builds = false;
    std::lock_guard lock(hooks().mutex);
    hooks().world_settled = true;
}

void reset() {
    keep_world_in_memory();  // nothing a test does is written to a program's world
    std::vector<std::function<void()>> reset_hooks;
    {
        std::lock_guard lock(hooks().mutex);
        hooks().world_settled = true;
        reset_hooks = hooks().reset_hooks;  // copied: hooks call back into the layer
    }
    internal::clear_endpoints();
    clear_faults();
    SetErrorInfo(0, nullptr);  // the calling thread's slot
    clear_calls();
    set_call_log(true);  // a test is running: log what the product calls
    use_virtual_clock();
    set_auto_advance(false);
    for (auto& hook : reset_hooks) {
        hook();
    }
    internal::take_leak_baseline();
}

}  // namespace sim::win32
