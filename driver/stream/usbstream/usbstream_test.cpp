// usbstream_test.cpp - the USB stream object's construction, Init, format list and destruction.
#include "usbstream.h"

#include <gtest/gtest.h>
#include <sim/wdk/faults.h>
#include <sim/wdk/kernel_test.h>
#include <sim/wdk/pool.h>

#include <ksmedia.h>

namespace {

// Runs the render stream through its life without a device behind it: construction, Init with no
// adapter, the format list, and destruction through the last reference. Each test builds its own
// stream with NewStream and must end with Release, since the fixture holds no pointer to it. Pcm
// builds the extensible records that the format test adds and then looks up.
class UsbStreamTest : public sim::wdk::KernelTest {
  protected:
    CUSBStream10Render* NewStream() {
        auto* stream = new (NonPagedPoolNx, 'tSsU') CUSBStream10Render(NULL, 1, 7);
        EXPECT_NE(stream, nullptr);
        static_cast<PSTREAMENGINE>(stream)->AddRef();
        return stream;
    }
    static void Release(CUSBStream* stream) { static_cast<PSTREAMENGINE>(stream)->Release(); }
    static WAVEFORMATEXTENSIBLE Pcm(USHORT channels, ULONG rate, USHORT bits) {
        WAVEFORMATEXTENSIBLE f = {};
        f.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
        f.Format.nChannels = channels;
        f.Format.nSamplesPerSec = rate;
        f.Format.wBitsPerSample = bits;
        // Bytes per frame: 2 channels of 24 bits give 6, so 96000 Hz gives 576000 bytes a second.
        f.Format.nBlockAlign = USHORT(channels * bits / 8);
        f.Format.nAvgBytesPerSec = f.Format.nBlockAlign * rate;
        // The bytes that follow the 18-byte WAVEFORMATEX, 40 in all.
        f.Format.cbSize = 22;
        f.Samples.wValidBitsPerSample = bits;
        // Front left and right for stereo, front centre for any other channel count.
        f.dwChannelMask = channels == 2 ? 3 : 4;
        f.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
        return f;
    }
};

TEST_F(UsbStreamTest, InitStartsTheThreadAndDestructionEndsIt) {
    CUSBStream10Render* stream = NewStream();
    // These three values are read before Init, so the constructor alone must have set them; 7 is
    // its third argument.
    EXPECT_EQ(stream->GetTerminalNodeId(), 7u);
    EXPECT_EQ(stream->GetTransfersInFlight(), 50u);
    EXPECT_EQ(stream->GetMsPerTransfer(), 10u);
    ASSERT_EQ(stream->Init(0, NULL, 0), STATUS_SUCCESS);
    EXPECT_NE(stream->GetStreamCallbackObject(), nullptr);
    Release(stream);  // waits for the thread; the tear-down finds no block left
}

TEST_F(UsbStreamTest, AFailedCallbackObjectFailsInit) {
    CUSBStream10Render* stream = NewStream();
    // The engine's own callback object comes first, the stream's second.
    sim::wdk::FailCall("ExCreateCallback", STATUS_INSUFFICIENT_RESOURCES, 2);
    EXPECT_EQ(stream->Init(1, NULL, 0), STATUS_INSUFFICIENT_RESOURCES);
    sim::wdk::ClearCallFailures();
    EXPECT_EQ(stream->GetStreamCallbackObject(), nullptr);
    // Destruction must also cope with a stream whose Init stopped halfway.
    Release(stream);
}

TEST_F(UsbStreamTest, FormatsKeepTheirAlternateSettings) {
    CUSBStream10Render* stream = NewStream();
    ASSERT_EQ(stream->Init(0, NULL, 0), STATUS_SUCCESS);
    WAVEFORMATEXTENSIBLE stereo = Pcm(2, 48000, 16);
    WAVEFORMATEXTENSIBLE wide = Pcm(2, 96000, 24);
    ASSERT_EQ(stream->AddFormat(&stereo, 1), STATUS_SUCCESS);
    ASSERT_EQ(stream->AddFormat(&wide, 2), STATUS_SUCCESS);
    EXPECT_EQ(stream->GetFormatCount(), 2u);

    UCHAR alternate = 0;
    EXPECT_EQ(stream->FindAlternateSetting(&wide.Format, &alternate), STATUS_SUCCESS);
    EXPECT_EQ(alternate, 2);
    // A plain PCM record finds the node with the same channels, rate and bits.
    WAVEFORMATEX plain = stereo.Format;
    plain.wFormatTag = WAVE_FORMAT_PCM;
    // With no extension, neither the channel mask nor the subformat can take part in the match.
    plain.cbSize = 0;
    EXPECT_EQ(stream->FindAlternateSetting(&plain, &alternate), STATUS_SUCCESS);
    EXPECT_EQ(alternate, 1);
    // An extensible format that differs within its cbSize + 18 bytes matches nothing.
    WAVEFORMATEXTENSIBLE other = stereo;
    // The mask lies at byte 20 of the 40 compared, so this change alone must defeat the match.
    other.dwChannelMask = 0;
    EXPECT_EQ(stream->FindAlternateSetting(&other.Format, &alternate), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(stream->FindAlternateSetting(&stereo.Format, NULL), STATUS_INVALID_PARAMETER);

    // A format the pool cannot hold is in neither list.
    sim::wdk::pool::FailNthAllocation(1);
    WAVEFORMATEXTENSIBLE third = Pcm(1, 44100, 16);
    EXPECT_EQ(stream->AddFormat(&third, 3), STATUS_INSUFFICIENT_RESOURCES);
    // Now the first allocation succeeds and the second fails, so AddFormat has to undo a half-made
    // entry.
    sim::wdk::pool::FailNthAllocation(2);
    EXPECT_EQ(stream->AddFormat(&third, 3), STATUS_INSUFFICIENT_RESOURCES);
    sim::wdk::pool::ClearFailures();
    // Still the two formats added before the failures.
    EXPECT_EQ(stream->GetFormatCount(), 2u);
    EXPECT_EQ(stream->FindAlternateSetting(&third.Format, &alternate), STATUS_INVALID_PARAMETER);
    Release(stream);
}

}  // namespace
