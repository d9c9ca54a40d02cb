// hooks.cpp - test code run when the driver reaches a named routine of the layer.
#include "power_internal.h"

#include <sim/wdk/hooks.h>

#include <map>
#include <memory>
#include <mutex>

namespace sim::wdk {
namespace {

std::mutex g_mutex;
std::map<std::string, std::shared_ptr<std::function<void()>>> g_hooks;  // guarded by g_mutex

}  // namespace

void SetCallHook(const std::string& routine, std::function<void()> hook) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_hooks[routine] = std::make_shared<std::function<void()>>(std::move(hook));
}

void ClearCallHook(const std::string& routine) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_hooks.erase(routine);
}

namespace internal {

void RunCallHooks(const char* routine) {
    std::shared_ptr<std::function<void()>> hook;
    {
        // Copied under the lock: the hook may set or clear hooks itself.
        std::lock_guard<std::mutex> lock(g_mutex);
        if (g_hooks.empty()) {
            return;
        }
        auto it = g_hooks.find(routine);
        if (it == g_hooks.end()) {
            return;
        }
        hook = it->second;
    }
    (*hook)();
}

void ResetCallHooks() {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_hooks.clear();
}

}  // namespace internal
}  // namespace sim::wdk
