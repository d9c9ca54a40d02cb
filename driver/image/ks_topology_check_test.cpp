// ks_topology_check_test.cpp - the KS topology checker on small hand-made filters: a sound one
// passes, and each broken one is caught with its fault named.
#include "ks_topology_check.h"

#include <gmock/gmock.h>

namespace {

namespace ks = sim::wdk::ks;
using ks_topology_check::CheckKsTopology;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// In either node field of a connection this value stands for the filter itself, so the pin number
// beside it is a filter pin, not a node pin.
constexpr ULONG F = KSFILTER_NODE;

// Pin 0 in, pin 1 out, pin 2 in; nodes 0 (a sum of pins 0 and 2) and 1 behind it.
ks::Topology Sound() {
    ks::Topology t;
    t.pins.resize(3);
    t.pins[0].dataFlow = KSPIN_DATAFLOW_IN;
    t.pins[1].dataFlow = KSPIN_DATAFLOW_OUT;
    t.pins[2].dataFlow = KSPIN_DATAFLOW_IN;
    t.nodeTypes.resize(2);
    // Fields run from-node, from-pin, to-node, to-pin. A node's output is its pin 0 and its inputs
    // count from 1, so {F, 2, 0, 2} carries filter pin 2 into the second input of node 0.
    t.connections = {{F, 0, 0, 1}, {F, 2, 0, 2}, {0, 0, 1, 1}, {1, 0, F, 1}};
    return t;
}

TEST(KsTopologyCheckTest, SoundTopologyAndPinToPinWirePass) {
    EXPECT_THAT(CheckKsTopology(Sound()), IsEmpty());
    ks::Topology direct = Sound();
    // The nodes must go along with their wires, since an unwired node has no path from or to a
    // filter pin.
    direct.nodeTypes.clear();
    direct.connections = {{F, 0, F, 1}, {F, 2, F, 1}};
    EXPECT_THAT(CheckKsTopology(direct), IsEmpty());
}

TEST(KsTopologyCheckTest, EachBrokenTopologyIsCaught) {
    struct Case {
        const char* what;
        std::vector<KSTOPOLOGY_CONNECTION> connections;
        const char* fault;
    };
    // Each row replaces the whole wiring and breaks one rule. In the input gap row node 0 has two
    // inputs, numbered 1 and 3, so the expected range is 1..2. The out-of-range node row keeps all
    // four sound wires, so nodes 0 and 1 stay connected.
    const Case cases[] = {
        {"filter pin out of range",
         {{F, 0, 0, 1}, {F, 7, 0, 2}, {0, 0, 1, 1}, {1, 0, F, 1}},
         "(filter, 7) -> (node 0, 2): no such filter pin"},
        {"node out of range",
         {{F, 0, 0, 1}, {F, 2, 0, 2}, {0, 0, 1, 1}, {1, 0, F, 1}, {0, 0, 5, 1}},
         "(node 0, 0) -> (node 5, 1): no such node"},
        {"leaves an output pin",
         {{F, 1, 0, 1}, {F, 2, 0, 2}, {0, 0, 1, 1}, {1, 0, F, 1}},
         "leaves a filter pin data does not flow into"},
        {"enters an input pin",
         {{F, 0, 0, 1}, {F, 2, 0, 2}, {0, 0, 1, 1}, {1, 0, F, 0}},
         "enters a filter pin data does not flow out of"},
        {"enters a node's output",
         {{F, 0, 0, 1}, {F, 2, 0, 2}, {0, 0, 1, 0}, {1, 0, F, 1}},
         "enters a node by its output"},
        {"leaves a node's input",
         {{F, 0, 0, 1}, {F, 2, 0, 2}, {0, 1, 1, 1}, {1, 0, F, 1}},
         "leaves a node by a pin other than its output"},
        {"node fed by no pin",
         {{F, 0, 0, 1}, {F, 2, 0, 2}, {0, 0, F, 1}, {1, 0, F, 1}},
         "node 1: no path from a filter pin"},
        {"node feeding no pin",
         {{F, 0, 0, 1}, {F, 2, 0, 2}, {0, 0, 1, 1}, {0, 0, F, 1}},
         "node 1: no path to a filter pin"},
        {"input gap",
         {{F, 0, 0, 1}, {F, 2, 0, 3}, {0, 0, 1, 1}, {1, 0, F, 1}},
         "node 0: inputs are not numbered 1..2 without gaps"},
        {"repeated connection",
         {{F, 0, 0, 1}, {F, 2, 0, 2}, {0, 0, 1, 1}, {1, 0, F, 1}, {F, 2, 0, 2}},
         "(filter, 2) -> (node 0, 2): repeated"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Only the wiring changes: three pins and two nodes remain, which puts pin 7 and node 5
        // out of range.
        ks::Topology t = Sound();
        t.connections = c.connections;
        // Exactly one fault must come back, so a follow-on message fails the row too.
        EXPECT_THAT(CheckKsTopology(t), ElementsAre(HasSubstr(c.fault)));
    }
}

}  // namespace
