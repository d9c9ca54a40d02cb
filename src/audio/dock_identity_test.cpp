#include "audio/dock_identity.h"

#include <gtest/gtest.h>

namespace sonvexa::audio {
namespace {

TEST(DockIdentity, IdentityTextIsBuiltFromTheIds) {
    EXPECT_EQ(dock_identity_text(), "USB\\VID_2E47&PID_0519&MI_01\\");
}

TEST(DockIdentity, PathMatchesTheIdentityAnywhereWithAsciiLettersFolded) {
    struct Case {
        const char* path;
        bool station;
    } cases[] = {
        {"USB\\VID_2E47&PID_0519&MI_01\\7&1A2B&0&0001", true},
        {"usb\\vid_2e47&pid_0519&mi_01\\7&1a2b&0&0001", true},
        {"{1}.SWD\\MMDEVAPI\\USB\\VID_2E47&PID_0519&MI_01\\x", true},
        {"USB\\VID_2E47&PID_0519&MI_00\\7&1A2B&0&0000", false},
        {"USB\\VID_2E47&PID_0519&MI_01", false},  // no backslash after the interface number
        {"USB\\VID_2E47&PID_0518&MI_01\\x", false},
        // U+0130 and U+0131 are no ASCII letters and are not folded.
        {"USB\\V\u0130D_2E47&PID_0519&MI_01\\x", false},
        {"", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(is_dock_instance_path(c.path), c.station) << c.path;
    }
}

TEST(DockIdentity, TolerantRuleUsesTheNameOnlyForPathsWithoutVid) {
    struct Case {
        const char* path;
        const char* name;
        bool candidate;
    } cases[] = {
        {"USB\\VID_2E47&PID_0519&MI_01\\x", "Speakers", true},
        {"USB\\vid_1234&PID_0001&MI_01\\x", "Pellix Varnel", false},  // a USB path decides alone
        {"BTHENUM\\{0000110B}", "Headset (PELLIX VARNEL Dock)", true},
        {"", "pellix varnel", true},  // the path could not be read
        {"", "pellix  varnel", false},
        {"", "PELLİX VARNEL", false},  // U+0130 is not folded to i
        {"", "Speakers", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(is_dock_candidate(c.path, c.name), c.candidate) << c.path << " / " << c.name;
    }
}

}  // namespace
}  // namespace sonvexa::audio
