// The check that keeps every armed rule and every injecting facet on a name of the table.
#include <sim/fault_points.h>

#include <cstdio>
#include <cstdlib>

namespace sim::win32 {

void require_fault_injection_point(std::string_view caller, std::string_view function) {
    if (is_fault_injection_point(function)) {
        return;
    }
    std::fprintf(stderr,
                 "%.*s: \"%.*s\" is no fault-injection point; the points are listed in "
                 "kFaultInjectionPoints (sim/fault_points.h)\n",
                 static_cast<int>(caller.size()), caller.data(), static_cast<int>(function.size()),
                 function.data());
    std::abort();
}

}  // namespace sim::win32
