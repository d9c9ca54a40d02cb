// The endpoints of the simulated world and the activators of their facets.
#include <sim/endpoints.h>

#include <algorithm>
#include <map>
#include <mutex>

#include "internal/endpoint_world.h"

namespace sim::win32 {
namespace {

// State shared by the whole process. The endpoints and defaults can be cleared and rebuilt, but
// the activators stay, since they are registered once by static objects.
struct World {
    std::mutex mutex;
    std::vector<internal::EndpointSnapshot> endpoints;  // guarded by mutex; enumeration order
    // May name an id that has no endpoint; default_endpoint deals with that when it is asked.
    std::map<EDataFlow, std::u16string> defaults;       // guarded by mutex
    std::map<IID, Activator> activators;                // guarded by mutex
};

// Created on first use, so registrations made by static initialisers work in whatever order the
// files are initialised. It is never deleted and therefore stays usable while other static objects
// are destroyed.
World& world() {
    static World* instance = new World;
    return *instance;
}

// The caller must hold w.mutex and keep it while using the result. The pointer leads into the
// vector, so adding or erasing an endpoint can invalidate it.
internal::EndpointSnapshot* find_locked(World& w, const std::u16string& id) {
    auto it = std::find_if(w.endpoints.begin(), w.endpoints.end(),
                           [&](const internal::EndpointSnapshot& e) { return e.id == id; });
    return it == w.endpoints.end() ? nullptr : &*it;
}

}  // namespace

Endpoint& Endpoint::with_device_path(std::u16string path) {
    return with_property(kDeviceInstancePathKey, PropertyValue::string(std::move(path)));
}

Endpoint& Endpoint::with_friendly_name(std::u16string name) {
    return with_property(PKEY_Device_FriendlyName, PropertyValue::string(std::move(name)));
}

// Setting a key twice keeps the later value. The returned reference allows chaining, even on a
// temporary that is passed on within the same expression.
Endpoint& Endpoint::with_property(const PROPERTYKEY& key, PropertyValue value) {
    properties.insert_or_assign(key, std::move(value));
    return *this;
}

// Builds a new property bag before taking the lock, then stores the endpoint.
void add_endpoint(Endpoint endpoint) {
    auto bag = std::make_shared<PropertyBag>();
    for (auto& [key, value] : endpoint.properties) {
        bag->set(key, value);
    }
    internal::EndpointSnapshot snapshot{endpoint.id, endpoint.flow, endpoint.state, std::move(bag)};
    World& w = world();
    std::lock_guard lock(w.mutex);
    // A known id is replaced where it stands and keeps its place in the enumeration order. Its bag
    // is new, so a property store opened earlier goes on reading the old bag.
    if (auto* existing = find_locked(w, endpoint.id)) {
        *existing = std::move(snapshot);
    } else {
        w.endpoints.push_back(std::move(snapshot));
    }
}

// An unknown id is ignored. A default that names this id is left in place, so that flow then has
// no default until another is set or the endpoint returns.
void remove_endpoint(const std::u16string& id) {
    World& w = world();
    std::lock_guard lock(w.mutex);
    std::erase_if(w.endpoints, [&](const internal::EndpointSnapshot& e) { return e.id == id; });
}

void set_endpoint_state(const std::u16string& id, DWORD state) {
    World& w = world();
    std::lock_guard lock(w.mutex);
    if (auto* e = find_locked(w, id)) {
        e->state = state;
    }
}

// The world's lock is already released when the bag is changed. The shared pointer keeps the bag
// alive even if the endpoint is removed in between.
void set_endpoint_property(const std::u16string& id, const PROPERTYKEY& key, PropertyValue value) {
    if (auto bag = endpoint_properties(id)) {
        bag->set(key, std::move(value));
    }
}

void remove_endpoint_property(const std::u16string& id, const PROPERTYKEY& key) {
    if (auto bag = endpoint_properties(id)) {
        bag->erase(key);
    }
}

// The id is not checked, so a default may be set before its endpoint is added.
void set_default_endpoint(EDataFlow flow, const std::u16string& id) {
    World& w = world();
    std::lock_guard lock(w.mutex);
    w.defaults[flow] = id;
}

bool has_endpoint(const std::u16string& id) {
    return internal::endpoint_by_id(id).has_value();
}

std::vector<std::u16string> endpoint_ids() {
    World& w = world();
    std::lock_guard lock(w.mutex);
    std::vector<std::u16string> ids;
    for (auto& e : w.endpoints) {
        ids.push_back(e.id);
    }
    return ids;
}

// Returns a separate copy with all properties read out; changing it does not affect the world.
std::optional<Endpoint> find_endpoint(const std::u16string& id) {
    std::optional<internal::EndpointSnapshot> snapshot = internal::endpoint_by_id(id);
    if (!snapshot) {
        return std::nullopt;
    }
    Endpoint endpoint{snapshot->id, snapshot->flow, snapshot->state, {}};
    for (const PROPERTYKEY& key : snapshot->properties->keys()) {
        // A key can be erased by another thread between keys() and get(), in which case it is left
        // out.
        if (auto value = snapshot->properties->get(key)) {
            endpoint.properties.insert_or_assign(key, *value);
        }
    }
    return endpoint;
}

std::shared_ptr<PropertyBag> endpoint_properties(const std::u16string& id) {
    std::optional<internal::EndpointSnapshot> snapshot = internal::endpoint_by_id(id);
    return snapshot ? snapshot->properties : nullptr;
}

// Registering the same interface again replaces the earlier activator.
ActivatorRegistration::ActivatorRegistration(REFIID iid, Activator activator) {
    World& w = world();
    std::lock_guard lock(w.mutex);
    w.activators[iid] = std::move(activator);
}

namespace internal {

// The activators are kept on purpose: their registrations run only once, so dropping them would
// make later Activate calls fail with E_NOINTERFACE.
void clear_endpoints() {
    World& w = world();
    std::lock_guard lock(w.mutex);
    w.endpoints.clear();
    w.defaults.clear();
}

// The snapshots are copies, but each shares its property bag with the world.
std::vector<EndpointSnapshot> list_endpoints(EDataFlow flow, DWORD mask) {
    World& w = world();
    std::lock_guard lock(w.mutex);
    std::vector<EndpointSnapshot> found;
    for (auto& e : w.endpoints) {
        if ((flow == eAll || e.flow == flow) && (e.state & mask) != 0) {
            found.push_back(e);
        }
    }
    return found;
}

std::optional<EndpointSnapshot> endpoint_by_id(const std::u16string& id) {
    World& w = world();
    std::lock_guard lock(w.mutex);
    if (auto* e = find_locked(w, id)) {
        return *e;
    }
    return std::nullopt;
}

// A default that was set explicitly is final: if its endpoint is missing or not active, the result
// is empty and no other endpoint steps in. Only a flow without such an entry falls back to its
// first active endpoint in insertion order.
std::optional<EndpointSnapshot> default_endpoint(EDataFlow flow) {
    World& w = world();
    std::lock_guard lock(w.mutex);
    if (auto it = w.defaults.find(flow); it != w.defaults.end()) {
        auto* e = find_locked(w, it->second);
        if (e != nullptr && e->state == DEVICE_STATE_ACTIVE) {
            return *e;
        }
        return std::nullopt;
    }
    for (auto& e : w.endpoints) {
        if (e.flow == flow && e.state == DEVICE_STATE_ACTIVE) {
            return e;
        }
    }
    return std::nullopt;
}

// Returns a copy, so it can be called after the lock is gone; an unknown interface gives an empty
// Activator.
Activator find_activator(REFIID iid) {
    World& w = world();
    std::lock_guard lock(w.mutex);
    auto it = w.activators.find(iid);
    return it == w.activators.end() ? Activator{} : it->second;
}

}  // namespace internal
}  // namespace sim::win32
