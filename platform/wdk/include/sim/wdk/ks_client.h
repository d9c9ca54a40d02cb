// sim/wdk/ks_client.h - a KS client for tests and tools: it opens a filter on a registered
// subdevice and sends the device controls a user-mode audio stack sends (IOCTL_KS_PROPERTY,
// IOCTL_KS_ENABLE_EVENT, IOCTL_KS_DISABLE_EVENT), and reads a filter's pins and topology.
//
// Thread-safe; a Filter is used by one thread at a time. Events are named by a handle this client
// makes up (as a user-mode event handle); the layer counts how often each was signalled.
#pragma once

#include <ks.h>
#include <sim/wdk/io.h>

#include <optional>
#include <string>
#include <vector>

namespace sim::wdk::ks {

struct Filter {
    io::OpenFile file;
};
// Opens "\Name" on the top of the PDO's stack (the adapter's FDO and Port Class behind it).
NTSTATUS OpenFilter(PDEVICE_OBJECT pdo, const std::u16string& subdevice, Filter* out);
NTSTATUS CloseFilter(Filter& filter);

// What came back: the status, the IRP's Information (bytes written, or needed on
// STATUS_BUFFER_OVERFLOW) and the value bytes returned (at most the value length).
struct Reply {
    NTSTATUS status = STATUS_UNSUCCESSFUL;
    ULONG_PTR information = 0;
    std::vector<uint8_t> value;
};

// A raw property request: the KSPROPERTY {set, id, flags} followed by `instance`, and a value
// buffer of valueLength bytes that starts with `valueIn` (a SET's value).
Reply Property(const Filter& filter, const GUID& set, ULONG id, ULONG flags,
               const std::vector<uint8_t>& instance, ULONG valueLength,
               const std::vector<uint8_t>& valueIn = {});
// A node property: KSNODEPROPERTY {set, id, verb | KSPROPERTY_TYPE_TOPOLOGY, node} followed by
// `instance` (for channel properties the LONG channel and a reserved ULONG).
Reply NodeProperty(const Filter& filter, ULONG node, const GUID& set, ULONG id, ULONG verb,
                   const std::vector<uint8_t>& instance, ULONG valueLength,
                   const std::vector<uint8_t>& valueIn = {});
// The instance of a channel property (KSNODEPROPERTY_AUDIO_CHANNEL's tail).
std::vector<uint8_t> ChannelInstance(LONG channel);
// A pin property: KSP_PIN {set, id, verb, pin}.
Reply PinProperty(const Filter& filter, ULONG pin, const GUID& set, ULONG id, ULONG verb,
                  ULONG valueLength, const std::vector<uint8_t>& valueIn = {});

// An enabled event.
struct Event {
    KSEVENTDATA data = {};
};
// Enables an event of the filter (node PCFILTER_NODE / KSFILTER_NODE) or of a node.
NTSTATUS EnableEvent(const Filter& filter, ULONG node, const GUID& set, ULONG id, Event* out,
                     bool oneShot = false);
NTSTATUS DisableEvent(const Filter& filter, const Event& event);
// How often the event has been signalled since it was enabled.
size_t Signals(const Event& event);

// A filter as a KS client reads it through the pin and topology sets.
struct PinInfo {
    ULONG dataFlow = 0;
    ULONG communication = 0;
    std::optional<GUID> category;
    std::vector<std::vector<uint8_t>> dataRanges;      // each range's FormatSize bytes
    std::optional<std::u16string> connectedSubdevice;  // the physical connection's far end
    ULONG connectedPin = 0;
};
struct Topology {
    std::vector<PinInfo> pins;
    std::vector<GUID> categories;
    std::vector<GUID> nodeTypes;
    std::vector<KSTOPOLOGY_CONNECTION> connections;
};
// Reads every pin and the topology; the first failing request's status.
NTSTATUS ReadTopology(const Filter& filter, Topology* out);

}  // namespace sim::wdk::ks

#include <sim/wdk/ks_pin.h>
