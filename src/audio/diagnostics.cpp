// The diagnostics report.
#include "audio/diagnostics.h"

#include <algorithm>
#include <optional>

#include "audio/dock_identity.h"
#include "audio/endpoint_state.h"

namespace sonvexa::audio {

// Builds a two-part report: the HID listing is filtered to the station's ids and sorted, then the
// audio state is read, and each part is stored as its value or as an error text. probe_diagnostics
// drives it through probe_hid, which hands the raw listing to collect_hid_collections. No state is
// kept between calls.
std::vector<HidCollection> collect_hid_collections(const std::vector<HidDeviceInfo>& entries) {
    std::vector<HidCollection> collections;
    for (const HidDeviceInfo& entry : entries) {
        if (entry.vendor_id == DOCK_VENDOR_ID && entry.product_id == DOCK_PRODUCT_ID) {
            collections.push_back(
                HidCollection{entry.usage_page, entry.usage, entry.release_number});
        }
    }
    return collections;
}

Expected<std::vector<HidCollection>, HidListError> probe_hid() {
    Expected<std::vector<HidDeviceInfo>, HidListError> entries = list_hid_devices();
    if (!entries.ok()) {
        return std::move(entries).error();
    }
    std::vector<HidCollection> collections = collect_hid_collections(entries.value());
    std::stable_sort(collections.begin(), collections.end(),
                     [](const HidCollection& a, const HidCollection& b) {
                         // The page decides and the usage breaks ties, so 0x000B/0x0005 comes
                         // before 0x000C/0x0000 despite its larger usage.
                         return a.page != b.page ? a.page < b.page : a.usage < b.usage;
                     });
    return collections;
}

DiagnosticsReport probe_diagnostics() {
    DiagnosticsReport report;
    if (Expected<std::vector<HidCollection>, HidListError> hid = probe_hid(); hid.ok()) {
        // hid lives just for this if/else, so moving out of it leaves no later reader with an
        // emptied value.
        report.hid = std::move(hid.value());
    } else {
        report.hid = std::move(hid.error().text);
    }
    if (Result<AudioState> audio = read_audio_state(std::nullopt, std::nullopt); audio.ok()) {
        report.audio = std::move(audio.value());
    } else {
        report.audio = audio.error().text();
    }
    return report;
}

}  // namespace sonvexa::audio
