/*
 * Runs the icon loader against simulated system metrics and icon groups, then checks the size and
 * bytes of the image it returns. Source pixels are written as BGRA and expected ones as RGBA, so a
 * lost channel swap shows up. Each test sets up the icon group before it calls the loader, and the
 * failure test replaces or removes the group between its steps.
 */
#include "config/default_icon.h"

#include <gtest/gtest.h>

#include <sim/faults.h>
#include <sim/module.h>
#include <sim/test_support.h>
#include <winuser.h>

namespace sonvexa::config {
namespace {

using sim::win32::module::IconImage;

// A 2 x 2 icon image: BGRA pixels and an optional mask.
IconImage image(std::uint32_t size, std::vector<std::uint8_t> bgra_pixel,
                std::vector<std::uint8_t> mask = {}) {
    // Every pixel gets the same four bytes, so the expected colour does not depend on which source
    // pixels a scaled image samples.
    IconImage i;
    i.width = i.height = size;
    std::vector<std::uint8_t> bgra;
    for (std::uint32_t p = 0; p < size * size; ++p)
        bgra.insert(bgra.end(), bgra_pixel.begin(), bgra_pixel.end());
    i.bgra = bgra;
    i.mask = std::move(mask);
    return i;
}

// The fixture's leak check covers icons, bitmaps and device contexts.
using DefaultIconTest = sim::win32::WorldTest;

TEST_F(DefaultIconTest, IconIsReadAtTheLargeIconSizeAsRgbaWithItsAlpha) {
    sim::win32::module::set_system_metric(SM_CXICON, 48);
    sim::win32::module::set_system_metric(SM_CYICON, 48);
    // Blue 0x10, green 0x20, red 0x30, alpha 0x80; the group offers 32 and 64: 64 is scaled down.
    sim::win32::module::set_icon_group(
        kIconResourceId, {image(32, {1, 1, 1, 1}), image(64, {0x10, 0x20, 0x30, 0x80})});
    auto icon = load_default_window_icon();
    ASSERT_TRUE(icon.has_value());
    EXPECT_EQ(icon->width, 48u);
    EXPECT_EQ(icon->height, 48u);
    ASSERT_EQ(icon->rgba.size(), 48u * 48 * 4);
    // The values also show which image was chosen: the 32-pixel one would have given {1, 1, 1, 1}.
    EXPECT_EQ(std::vector<std::uint8_t>(icon->rgba.begin(), icon->rgba.begin() + 4),
              (std::vector<std::uint8_t>{0x30, 0x20, 0x10, 0x80}));
}

TEST_F(DefaultIconTest, AZeroMetricGivesThirtyTwoPixels) {
    sim::win32::module::set_system_metric(SM_CXICON, 0);
    sim::win32::module::set_system_metric(SM_CYICON, 0);
    // The 16-pixel source differs from the expected 32, so the result's size cannot have come from
    // the image itself.
    sim::win32::module::set_icon_group(kIconResourceId, {image(16, {1, 2, 3, 255})});
    auto icon = load_default_window_icon();
    ASSERT_TRUE(icon.has_value());
    EXPECT_EQ(icon->width, 32u);
    EXPECT_EQ(icon->height, 32u);
}

TEST_F(DefaultIconTest, AnIconWithoutAlphaTakesItsTransparencyFromTheMask) {
    // Four pixels, alpha 0 everywhere; the mask makes the second and fourth transparent.
    sim::win32::module::set_system_metric(SM_CXICON, 2);
    sim::win32::module::set_system_metric(SM_CYICON, 2);
    // Zero alpha in all pixels sends the loader to the mask. The image has the same size as the
    // metrics, so each mask entry maps to one output pixel.
    sim::win32::module::set_icon_group(kIconResourceId,
                                       {image(2, {0x10, 0x20, 0x30, 0x00}, {0, 1, 0, 1})});
    auto icon = load_default_window_icon();
    ASSERT_TRUE(icon.has_value());
    std::vector<std::uint8_t> alpha;
    for (std::size_t i = 3; i < icon->rgba.size(); i += 4)
        alpha.push_back(icon->rgba[i]);
    // Mask 0 gives alpha 0xFF and mask 1 gives 0x00, in row order from the top.
    EXPECT_EQ(alpha, (std::vector<std::uint8_t>{0xFF, 0x00, 0xFF, 0x00}));
    EXPECT_EQ(icon->rgba[0], 0x30);  // red first
}

TEST_F(DefaultIconTest, MonochromeMissingAndUnreadableIconsGiveNoIcon) {
    // Only the mask is filled in; without colour pixels the icon is monochrome and the loader
    // refuses it.
    IconImage mono;
    mono.width = mono.height = 32;
    mono.mask.assign(32 * 32, 0);
    sim::win32::module::set_icon_group(kIconResourceId, {mono});
    EXPECT_FALSE(load_default_window_icon().has_value());

    sim::win32::module::set_icon_group(kIconResourceId, {image(32, {1, 2, 3, 4})});
    // The bitmap read fails after the icon has been loaded, so the fixture's leak check also
    // covers the release of the icon, its bitmaps and the screen context on this path.
    sim::win32::fail_call("GetDIBits", E_FAIL);
    EXPECT_FALSE(load_default_window_icon().has_value());

    // With no group the load itself fails, before any bitmap is read.
    sim::win32::module::remove_icon_group(kIconResourceId);
    EXPECT_FALSE(load_default_window_icon().has_value());
}

}  // namespace
}  // namespace sonvexa::config
