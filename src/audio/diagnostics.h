// diagnostics.h: the diagnostics report: the station's HID collections and the state of its two
// endpoints, each half succeeding or failing by itself.
//
// Thread-safe; runs on a worker thread beside the other commands. Nothing is cached: every report
// lists every HID interface and enumerates the endpoints afresh.
#ifndef SRC_AUDIO_DIAGNOSTICS_H_
#define SRC_AUDIO_DIAGNOSTICS_H_

#include <vector>

#include "audio/expected.h"
#include "audio/hid_devices.h"
#include "audio/records.h"

namespace sonvexa::audio {

// The HID half first, then the audio half (read_audio_state without a change), whatever the
// first gave. A failure of either becomes its half's error text; the report itself never fails.
DiagnosticsReport probe_diagnostics();

// The station's HID collections, sorted by usage page and then usage (a stable sort: equal pairs
// keep the listing's order), or the listing's failure.
Expected<std::vector<HidCollection>, HidListError> probe_hid();

// One collection per entry of the station's vendor and product id, in the entries' order,
// duplicates included.
std::vector<HidCollection> collect_hid_collections(const std::vector<HidDeviceInfo>& entries);

}  // namespace sonvexa::audio

#endif  // SRC_AUDIO_DIAGNOSTICS_H_
