/*
 * Checks the diagnostics report as JSON text against a simulated Windows. A test fills the world
 * with endpoints and HID collections, may make a named Windows call fail, then calls report() and
 * compares the text. The add_station_* helpers supply the devices, and kAudioOk is the audio half
 * that add_station_endpoints leads to with its default state.
 */
#include "audio/diagnostics.h"

#include <thread>

#include <gtest/gtest.h>
#include <sim/effects_store.h>
#include <sim/endpoint_volume.h>
#include <sim/hid.h>
#include <sim/test_support.h>

#include "audio/json_writers.h"
#include "audio/testing/station_endpoints.h"

namespace sonvexa::audio {
namespace {

using sim::win32::EndpointVolume;
using sim::win32::hid_collection;

void add_station_endpoints(DWORD state = DEVICE_STATE_ACTIVE) {
    // The levels are fractions here and percentages in the report: 0.35 is expected as 35 and 0.8
    // as 80.
    testing::add_station_endpoints(state, EndpointVolume{0.35f, false, 2},
                                   EndpointVolume{0.8f, true, 1});
}

// One collection of the station's HID interface 03, numbered for its path.
void add_station_collection(int number, USHORT page, USHORT usage, USHORT release = 0x0100,
                            USHORT vendor = 0x2E47, USHORT product = 0x0519) {
    // The number ends the suffix, so collections with the same ids still get different paths. The
    // text is plain ASCII, which is why widening it byte by byte into UTF-16 below is correct.
    const std::string suffix = "8&2f1c3a4b&0&" + std::to_string(number);
    sim::win32::add_hid_interface(hid_collection(vendor, product, release, 3, number, page, usage,
                                                 std::u16string(suffix.begin(), suffix.end())));
}

std::string report() {
    // Going through the JSON writer lets one comparison cover both the probe and the written form.
    return write_diagnostics_json(probe_diagnostics());
}

const std::string kAudioOk =
    R"({"Ok":{"speakers":{"active":true,"writable":true,"volume":35,"muted":false,"channels":[100,100],"surround":null},)"
    R"("microphone":{"active":true,"writable":true,"volume":80,"muted":true,"channels":[],"surround":null}}})";

class DiagnosticsTest : public sim::win32::WorldTest {};

TEST_F(DiagnosticsTest, ReportsTheStationsCollectionsSortedStablyAndBothEndpoints) {
    add_station_endpoints();
    // Collections 2 and 7 share page 0x000B and usage 0x0005. Number 2 is added first with release
    // 0x0200 (512) and 7 later with 0x0101 (257), so 512 before 257 in the expected text shows
    // that ties keep the listing's order and are not sorted by revision. Number 5 is added after 3
    // but comes out ahead of it, because usage 0 sorts before usage 1.
    add_station_collection(1, 0xFF00, 0x0001);
    add_station_collection(2, 0x000B, 0x0005, 0x0200);
    add_station_collection(3, 0x000C, 0x0001);
    add_station_collection(4, 0x0001, 0x0006, 0x0100, 0x2E47, 0x0520);  // another product
    add_station_collection(5, 0x000C, 0x0000);
    add_station_collection(6, 0x0001, 0x0002, 0x0100, 0x2E48, 0x0519);  // another vendor
    add_station_collection(7, 0x000B, 0x0005, 0x0101);                  // same pair as 2
    EXPECT_EQ(report(), R"({"hid":{"Ok":[{"page":11,"usage":5,"revision":512},)"
                        R"({"page":11,"usage":5,"revision":257},)"
                        R"({"page":12,"usage":0,"revision":256},)"
                        R"({"page":12,"usage":1,"revision":256},)"
                        R"({"page":65280,"usage":1,"revision":256}]},"audio":)" +
                            kAudioOk + "}");
}

TEST_F(DiagnosticsTest, EachHalfFailsOnItsOwn) {
    // The code at the end of the text is CR_FAILURE, the value injected below.
    const std::string kHidErr =
        R"j({"Err":"Не удалось получить список HID-устройств (CM_Get_Device_Interface_List_SizeW: CONFIGRET 0x00000013)"})j";
    const std::string kHidOk = R"({"Ok":[{"page":12,"usage":1,"revision":256}]})";
    const std::string kAudioErr = R"j({"Err":"Access is denied. (0x80070005)"})j";
    struct Case {
        const char* name;
        bool hid_fails;
        bool audio_fails;
        std::string report;
    } cases[] = {
        {"HID fails", true, false, R"({"hid":)" + kHidErr + R"(,"audio":)" + kAudioOk + "}"},
        {"audio fails", false, true, R"({"hid":)" + kHidOk + R"(,"audio":)" + kAudioErr + "}"},
        {"both fail", true, true, R"({"hid":)" + kHidErr + R"(,"audio":)" + kAudioErr + "}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Faults and devices must not carry over: the second case expects the HID half to succeed
        // right after the first made it fail.
        sim::win32::reset();
        add_station_endpoints();
        add_station_collection(1, 0x000C, 0x0001);
        if (c.hid_fails) {
            sim::win32::fail_call("CM_Get_Device_Interface_List_SizeW",
                                  sim::win32::configret_fault(CR_FAILURE));
        }
        if (c.audio_fails) {
            sim::win32::fail_call("IMMDevice::GetState", E_ACCESSDENIED);
        }
        EXPECT_EQ(report(), c.report);
        // The failing paths return early, so they too have to release what they had acquired.
        EXPECT_NO_WIN32_LEAKS();
    }
}

TEST_F(DiagnosticsTest, TheHidHalfNeedsNoComAndSurvivesAThreadThatCannotEnterIt) {
    add_station_endpoints();
    add_station_collection(1, 0x000C, 0x0001);
    // The apartment belongs to a thread, so a thread of its own keeps the single-threaded choice
    // away from the test's thread.
    std::thread([] {
        ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
        // The report is taken while the apartment is still entered; after CoUninitialize the audio
        // half would no longer meet the conflict.
        const std::string text = report();
        CoUninitialize();
        // Cutting at the audio key compares the HID half exactly. The audio half is checked just
        // for being an error with code 0x80010106 (RPC_E_CHANGED_MODE).
        EXPECT_EQ(text.substr(0, text.find(R"(,"audio")")),
                  R"({"hid":{"Ok":[{"page":12,"usage":1,"revision":256}]})");
        EXPECT_NE(text.find(R"("audio":{"Err":")"), std::string::npos) << text;
        EXPECT_NE(text.find("(0x80010106)"), std::string::npos) << text;
    }).join();
}

TEST_F(DiagnosticsTest, NoStationIsNoError) {
    // A device with other ids is present, so the empty list comes from the filter and not from an
    // empty listing.
    sim::win32::add_hid_interface(
        hid_collection(0x3A71, 0x0C21, 0x0210, 0, 0, 0x0001, 0x0006, u"7&15d3e2a&0&0000"));
    EXPECT_EQ(report(), R"({"hid":{"Ok":[]},"audio":{"Ok":{"speakers":null,"microphone":null}}})");
}

TEST_F(DiagnosticsTest, DisabledEndpointsReadInactiveBesideTheirCollections) {
    add_station_endpoints(DEVICE_STATE_DISABLED);
    add_station_collection(1, 0x000C, 0x0001);
    const std::string kInactive =
        R"({"active":false,"writable":false,"volume":null,"muted":null,"channels":[],"surround":null})";
    EXPECT_EQ(report(),
              R"({"hid":{"Ok":[{"page":12,"usage":1,"revision":256}]},"audio":{"Ok":{"speakers":)" +
                  kInactive + R"(,"microphone":)" + kInactive + "}}}");
}

TEST(DefaultStationTest, TheProgramsDefaultWorldReportsTheWholeStation) {
    sim::win32::reset_to_default_world();
    // Spelled out instead of reusing kAudioOk, since here the microphone is not muted and the
    // speakers' surround is false, not null.
    EXPECT_EQ(
        report(),
        R"({"hid":{"Ok":[{"page":11,"usage":5,"revision":256},{"page":12,"usage":1,"revision":256},)"
        R"({"page":65280,"usage":1,"revision":256}]},"audio":{"Ok":{)"
        R"("speakers":{"active":true,"writable":true,"volume":35,"muted":false,"channels":[100,100],"surround":false},)"
        R"("microphone":{"active":true,"writable":true,"volume":80,"muted":false,"channels":[],"surround":null}}}})");
    EXPECT_NO_WIN32_LEAKS();
}

}  // namespace
}  // namespace sonvexa::audio
