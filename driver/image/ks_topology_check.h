// ks_topology_check.h - what a KS client may take for granted about a filter's topology, checked
// on the filter as the KS client read it:
// - every connection names a real pin (KSFILTER_NODE ends) or a real node; a connection leaving
//   the filter's pin starts at a pin data flows into, one entering a filter pin ends at a pin data
//   flows out of; a node's output is its pin 0, its inputs are pins 1 upward;
// - every node lies on a path from a filter pin to a filter pin;
// - the inputs of each node are numbered 1..n without gaps;
// - no connection appears twice.
// CheckKsTopology returns one line per fault found; empty when the topology holds.
#pragma once

#include <ks.h>
#include <sim/wdk/ks_client.h>

#include <set>
#include <string>
#include <tuple>
#include <vector>

namespace ks_topology_check {

inline std::string ConnectionText(const KSTOPOLOGY_CONNECTION& c) {
    auto end = [](ULONG node, ULONG pin) {
        return "(" +
               (node == KSFILTER_NODE ? std::string("filter") : "node " + std::to_string(node)) +
               ", " + std::to_string(pin) + ")";
    };
    return end(c.FromNode, c.FromNodePin) + " -> " + end(c.ToNode, c.ToNodePin);
}

namespace detail {

// One end of a connection: a filter pin must exist and carry data the right way (into the filter
// where a connection leaves it, out of it where one enters), a node must exist and be met at its
// output (leaving) or an input (entering).
inline void CheckEnd(const sim::wdk::ks::Topology& t, const KSTOPOLOGY_CONNECTION& c, bool leaving,
                     std::vector<std::string>* faults) {
    const ULONG node = leaving ? c.FromNode : c.ToNode;
    const ULONG pin = leaving ? c.FromNodePin : c.ToNodePin;
    const std::string text = ConnectionText(c);
    if (node == KSFILTER_NODE) {
        const ULONG flow = leaving ? KSPIN_DATAFLOW_IN : KSPIN_DATAFLOW_OUT;
        if (pin >= t.pins.size()) {
            faults->push_back(text + ": no such filter pin");
        } else if (t.pins[pin].dataFlow != flow) {
            faults->push_back(text + (leaving ? ": leaves a filter pin data does not flow into"
                                              : ": enters a filter pin data does not flow out of"));
        }
    } else if (node >= t.nodeTypes.size()) {
        faults->push_back(text + ": no such node");
    } else if (leaving && pin != 0) {
        faults->push_back(text + ": leaves a node by a pin other than its output");
    } else if (!leaving && pin == 0) {
        faults->push_back(text + ": enters a node by its output");
    }
}

// The nodes reached from the filter's pins along the connections (forward), or from which a
// filter pin is reached (backward).
inline std::vector<bool> Reached(const sim::wdk::ks::Topology& t, bool forward) {
    const size_t nodes = t.nodeTypes.size();
    std::vector<bool> reached(nodes, false);
    for (bool grew = true; grew;) {
        grew = false;
        for (const KSTOPOLOGY_CONNECTION& c : t.connections) {
            ULONG near = forward ? c.FromNode : c.ToNode;
            ULONG far = forward ? c.ToNode : c.FromNode;
            if (far == KSFILTER_NODE || far >= nodes || reached[far]) {
                continue;
            }
            if (near == KSFILTER_NODE || (near < nodes && reached[near])) {
                reached[far] = true;
                grew = true;
            }
        }
    }
    return reached;
}

}  // namespace detail

inline std::vector<std::string> CheckKsTopology(const sim::wdk::ks::Topology& t) {
    std::vector<std::string> faults;
    for (const KSTOPOLOGY_CONNECTION& c : t.connections) {
        detail::CheckEnd(t, c, true, &faults);
        detail::CheckEnd(t, c, false, &faults);
    }

    const size_t nodes = t.nodeTypes.size();
    const std::vector<bool> fromPin = detail::Reached(t, true);
    const std::vector<bool> toPin = detail::Reached(t, false);
    for (size_t n = 0; n < nodes; ++n) {
        if (!fromPin[n]) {
            faults.push_back("node " + std::to_string(n) + ": no path from a filter pin");
        }
        if (!toPin[n]) {
            faults.push_back("node " + std::to_string(n) + ": no path to a filter pin");
        }
    }

    std::vector<std::set<ULONG>> inputs(nodes);
    for (const KSTOPOLOGY_CONNECTION& c : t.connections) {
        if (c.ToNode != KSFILTER_NODE && c.ToNode < nodes && c.ToNodePin != 0) {
            inputs[c.ToNode].insert(c.ToNodePin);
        }
    }
    for (size_t n = 0; n < nodes; ++n) {
        if (!inputs[n].empty() && *inputs[n].rbegin() != inputs[n].size()) {
            faults.push_back("node " + std::to_string(n) + ": inputs are not numbered 1.." +
                             std::to_string(inputs[n].size()) + " without gaps");
        }
    }

    std::set<std::tuple<ULONG, ULONG, ULONG, ULONG>> seen;
    for (const KSTOPOLOGY_CONNECTION& c : t.connections) {
        if (!seen.insert({c.FromNode, c.FromNodePin, c.ToNode, c.ToNodePin}).second) {
            faults.push_back(ConnectionText(c) + ": repeated");
        }
    }
    return faults;
}

}  // namespace ks_topology_check
