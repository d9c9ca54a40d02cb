// The program's default world: one station with its render and capture endpoints, as Windows lists
// them when the station is plugged in. Facets add their own state for these endpoint ids in their
// own DefaultWorldBuilder.
#include <sim/endpoints.h>
#include <sim/win32.h>

namespace sim::win32 {
namespace {

const DefaultWorldBuilder station{[] {
    add_endpoint(Endpoint{kDefaultSpeakersId, eRender, DEVICE_STATE_ACTIVE, {}}
                     .with_device_path(u"USB\\VID_2E47&PID_0519&MI_01\\7&2F1C3A4B&0&0001")
                     .with_friendly_name(u"Speakers (Pellix Varnel)"));
    add_endpoint(Endpoint{kDefaultMicrophoneId, eCapture, DEVICE_STATE_ACTIVE, {}}
                     .with_device_path(u"USB\\VID_2E47&PID_0519&MI_01\\7&2F1C3A4B&0&0001")
                     .with_friendly_name(u"Microphone (Pellix Varnel)"));
}};

}  // namespace
}  // namespace sim::win32
