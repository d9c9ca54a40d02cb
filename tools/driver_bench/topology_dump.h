// topology_dump.h - the text dump of a started device as the driver built it, for the driver
// bench and the golden-dump tests: what the class 1.0 HAL holds (units with their control nodes,
// every node with its sources, the streams with their nodes and formats), then the Topology filter
// as a KS client reads it (pins, nodes, connections) and the physical connections the adapter
// registered.
//
// Each function returns its text; faults it finds on the way (a filter that does not open, a KS
// topology check that fails, a physical connection on a pin that is no streaming pin) go to
// `faults`, one line each, so that a test fails on them and a tool reports them.
// Call at PASSIVE_LEVEL on the thread that drives the kernel layer; the device stays started.
#ifndef TOOLS_DRIVER_BENCH_TOPOLOGY_DUMP_H_
#define TOOLS_DRIVER_BENCH_TOPOLOGY_DUMP_H_

#include <sim/wdk/usb.h>

#include <string>
#include <vector>

#include "haluac10.h"

namespace driver_bench {

// The name of the driver's Topology filter.
inline constexpr char16_t kTopologyFilterName[] = u"Kelvorn";

// A name as the dump prints it: ASCII kept, every other character as '?'.
std::string Narrow(const std::u16string& text);

// The HAL of a started device whose audio function is of class 1.0 (borrowed; every HAL of
// such a function that answers IUSBHal is a CHalUAC10), or nullptr when none answers.
// REQUIRES: the function's AudioControl interface is of class 1.0.
CHalUAC10* ClassOneHalOf(PDEVICE_OBJECT pdo);

// The HAL's units, nodes and streams.
std::string DumpHal(CHalUAC10* hal);

// The Topology filter of the started device behind `pdo` and the adapter's physical connections.
std::string DumpTopology(PDEVICE_OBJECT pdo, std::vector<std::string>* faults);

// One started function: "function <index>", the HAL part when the function is of class 1.0
// (`classOne`) and its HAL answers IUSBHal, then the Topology part.
std::string DumpFunction(size_t index, PDEVICE_OBJECT pdo, bool classOne,
                         std::vector<std::string>* faults);

}  // namespace driver_bench

#endif  // TOOLS_DRIVER_BENCH_TOPOLOGY_DUMP_H_
