// The durable state of the facets: what each one writes to the world's state file and reads back.
//
// A facet with durable state registers one DurableFacet at static initialisation and calls
// durable_state_changed() after every change of that state, with none of its own locks held. The
// world's keeper (durable/durable_world.cpp) takes its commit lock, then asks every facet to save
// (each takes its own lock inside `save`), so one commit is one consistent snapshot.
#ifndef PLATFORM_WIN32_SRC_INTERNAL_DURABLE_STATE_H_
#define PLATFORM_WIN32_SRC_INTERNAL_DURABLE_STATE_H_

#include <functional>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

namespace sim::win32::internal {

// Thrown by a facet's `load` for a state that is not its own: the state file counts as damaged.
class DurableStateError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

struct DurableFacet {
    // The facet's whole durable state now, as one JSON value.
    using Save = std::function<nlohmann::json()>;
    // Checks a saved state and returns the step that puts it in place of the facet's state; throws
    // DurableStateError when the value is not a state of this facet. The step must not fail.
    using Load = std::function<std::function<void()>(const nlohmann::json&)>;

    // `name` is the facet's key in the state file; a file without it leaves the facet as it is.
    DurableFacet(std::string name, Save save, Load load);
};

// Writes the world's state file when the world is kept on disk; returns once it is committed.
// REQUIRES: the caller holds no lock of a facet.
void durable_state_changed();

}  // namespace sim::win32::internal

#endif  // PLATFORM_WIN32_SRC_INTERNAL_DURABLE_STATE_H_
