// The endpoint world as the simulated MMDevice objects see it.
#ifndef PLATFORM_WIN32_SRC_INTERNAL_ENDPOINT_WORLD_H_
#define PLATFORM_WIN32_SRC_INTERNAL_ENDPOINT_WORLD_H_

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <mmdeviceapi.h>
#include <sim/activators.h>
#include <sim/property_store.h>

namespace sim::win32::internal {

struct EndpointSnapshot {
    std::u16string id;
    EDataFlow flow = eRender;
    DWORD state = 0;
    std::shared_ptr<PropertyBag> properties;
};

void clear_endpoints();
// The endpoints of the flow (eAll: any) whose state is in mask, in enumeration order.
std::vector<EndpointSnapshot> list_endpoints(EDataFlow flow, DWORD mask);
std::optional<EndpointSnapshot> endpoint_by_id(const std::u16string& id);
std::optional<EndpointSnapshot> default_endpoint(EDataFlow flow);

// The activator registered for iid, or an empty function.
Activator find_activator(REFIID iid);

}  // namespace sim::win32::internal

#endif  // PLATFORM_WIN32_SRC_INTERNAL_ENDPOINT_WORLD_H_
