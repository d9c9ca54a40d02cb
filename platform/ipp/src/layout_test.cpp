// Interleave and de-interleave against a plain reference loop, for every channel count in use.
#include <ipps.h>

#include <gtest/gtest.h>

#include <vector>

namespace {

// Splits a buffer into channels, checks each sample's place and joins the channels again, then
// tries calls that must be refused. Samples equal their own index, so one that lands in the wrong
// slot shows up as a wrong value.
TEST(IppLayout, DeinterleaveAndInterleaveRoundTripForOneToEightChannels) {
    // An odd length, so it is no multiple of 2, 4 or 8.
    constexpr int kFrames = 37;
    for (int ch = 1; ch <= 8; ++ch) {
        std::vector<float> interleaved(kFrames * ch);
        for (size_t i = 0; i < interleaved.size(); ++i)
            interleaved[i] = static_cast<float>(i);
        // No source sample is -1, so a slot that was never written is noticed.
        std::vector<std::vector<float>> planes(ch, std::vector<float>(kFrames, -1.0f));
        std::vector<float*> ptrs;
        for (auto& p : planes)
            ptrs.push_back(p.data());

        ASSERT_EQ(ippsDeinterleave_32f(interleaved.data(), ch, kFrames, ptrs.data()), ippStsNoErr);
        for (int c = 0; c < ch; ++c)
            for (int i = 0; i < kFrames; ++i)
                ASSERT_EQ(planes[c][i], interleaved[i * ch + c]);

        std::vector<float> back(interleaved.size(), -1.0f);
        std::vector<const float*> cptrs(ptrs.begin(), ptrs.end());
        ASSERT_EQ(ippsInterleave_32f(cptrs.data(), ch, kFrames, back.data()), ippStsNoErr);
        EXPECT_EQ(back, interleaved) << ch << " channels";
    }
}

TEST(IppLayout, RefusesMissingChannelPointersAndBadCounts) {
    float src[4] = {1, 2, 3, 4};
    float a[2] = {9, 9};
    // The first channel is valid and comes before the missing one; its 9s show whether copying
    // began before all pointers were checked.
    float* missing[2] = {a, nullptr};
    EXPECT_EQ(ippsDeinterleave_32f(src, 2, 2, missing), ippStsNullPtrErr);
    EXPECT_EQ(a[0], 9.0f);
    float* one[1] = {a};
    EXPECT_EQ(ippsDeinterleave_32f(src, 0, 2, one), ippStsSizeErr);
    EXPECT_EQ(ippsDeinterleave_32f(src, 1, 0, one), ippStsSizeErr);
    const float* cmissing[2] = {a, nullptr};
    // Here src is the destination, so its first value must survive.
    EXPECT_EQ(ippsInterleave_32f(cmissing, 2, 2, src), ippStsNullPtrErr);
    EXPECT_EQ(src[0], 1.0f);
}

}  // namespace
