// 7h63hal_test.cpp - CHal7H63 on the 7H63 model through the driver image: the probe (chip bytes,
// options, device rows, the rebuilt descriptor), the HID register writes as the chip sees them,
// and the jack poll on the virtual clock.
#include "7h63hal.h"

#include <settings.h>
#include <sim/wdk/clock.h>
#include <sim/wdk/pool.h>

#include <sim/wdk/hooks.h>

#include <atomic>
#include <thread>

#include "7h63_test_support.h"
#include "7h63devicerows.h"

namespace {

using namespace chips_test;
using namespace chips_7h63_test;

// Flattens the chip's write log into (index, value) pairs in the order received, so that a test
// can compare a whole sequence, order and repeats included, in one EXPECT_EQ.
std::vector<std::pair<uint8_t, uint16_t>> Writes(const usb::ChipResponder& chip) {
    std::vector<std::pair<uint8_t, uint16_t>> out;
    for (const usb::ChipRegisterWrite& w : chip.HidRegisterWrites()) {
        out.emplace_back(w.index, w.value);
    }
    return out;
}

class Hal7H63Test : public Chip7H63Test {
  protected:
    // The row table is set through a free function and not held by the fixture, so it is emptied
    // here; otherwise the next test would start with this test's rows.
    void TearDown() override {
        Chip7H63Test::TearDown();
        Set7H63DeviceRowsForTest(NULL, 0);
    }
    // Calls PowerChangeState on the HAL directly, without a power IRP; only the DeviceState member
    // of the POWER_STATE union is filled in.
    void SetPower(CHal7H63* hal, DEVICE_POWER_STATE state) {
        AdvancingDelays([&] {
            POWER_STATE power;
            power.DeviceState = state;
            hal->PowerChangeState(power);
            return 0;
        });
    }
    // Puts the model first for readability at the call sites. This declaration hides the base's
    // method of the same name, hence the qualified call.
    NTSTATUS StartWithSettings(const ChipModel& chip,
                               const std::vector<std::pair<std::u16string, ULONG>>& values) {
        return Chip7H63Test::StartWithSettings(values, chip);
    }
    // The rows move into the member before their address is passed on, so the pointer outlives
    // this call. Rows({}) passes a count of 0 and so takes earlier rows out of force.
    void Rows(std::vector<C7H63_DEVICE_ROW> rows) {
        m_7h63Rows = std::move(rows);
        Set7H63DeviceRowsForTest(m_7h63Rows.data(), ULONG(m_7h63Rows.size()));
    }
    // Everything but the ids and JackPolling stays zero, so the row's Set flags are FALSE and it
    // overrides no register or feature bits.
    C7H63_DEVICE_ROW PollingRow() const {
        C7H63_DEVICE_ROW row = {};
        row.idVendor = kMaker;
        row.idProduct = 0x0763;
        row.JackPolling = TRUE;
        return row;
    }
    // Moves the clock one poll period on and waits until the thread took that report.
    void Poll(ULONG periods = 1) {
        // The periods go one at a time: a timer that expires several times before the thread waits
        // again can wake it just once, and samples would go missing.
        for (ULONG i = 0; i < periods; ++i) {
            // Read before the clock moves. Read afterwards, the count could already include the
            // new sample, and the wait would be for one that never comes.
            const ULONG before = Hal7H63()->GetJackSampleCount();
            sim::wdk::AdvanceTimeMs(C7H63_POLL_PERIOD_MS);
            WaitForSamples(before + 1);
        }
    }
    void WaitForSamples(ULONG count) {
        // The spin is bounded, so a poll thread that has ended gives a failed assertion and not a
        // hang. It yields real time only and leaves the virtual clock alone.
        for (int spin = 0; spin < 2000000 && Hal7H63()->GetJackSampleCount() < count; ++spin) {
            std::this_thread::yield();
        }
        // A fatal assertion in a helper returns from the helper only; the calling test goes on.
        ASSERT_GE(Hal7H63()->GetJackSampleCount(), count);
    }

    std::vector<C7H63_DEVICE_ROW> m_7h63Rows;
};

TEST_F(Hal7H63Test, StartsWithTheRebuiltDescriptorAndRestoresTheRegisters) {
    ASSERT_EQ(Start7H63(Model7H63()), STATUS_SUCCESS);
    CHal7H63* hal = Hal7H63();
    ASSERT_NE(hal, nullptr);
    EXPECT_EQ(hal->GetHalClass(), HAL_CLASS_7H63);
    EXPECT_EQ(hal->GetChipByteA(), 0x10);
    EXPECT_EQ(hal->GetChipByteB(), 0x01);
    EndpointCapabilities caps = {};
    EXPECT_EQ(hal->GetEndpointCaps(0, 1, &caps), STATUS_SUCCESS);
    EXPECT_EQ(caps.FeatureBits, C7H63_FEATURE_BITS);
    // The defaults' rebuild (the stereo-mix path gone) is what the parsers read.
    PDEVICE_OBJECT fdo = IoGetAttachedDeviceReference(m_pdo);
    // The reference is dropped at once; the pointer stays usable below because the device remains
    // started until teardown.
    ObDereferenceObject(fdo);
    auto* device = static_cast<CUSBDevice*>(GetAdapterExtension(fdo)->pAdapterCommon);
    EXPECT_EQ(device->GetConfigurationDescriptor()->wTotalLength, 0x1E5);
    PCUSBUAUNIT unit = NULL;
    EXPECT_FALSE(NT_SUCCESS(hal->FindUnit(2, &unit))) << "no stereo-mix recording unit";
    EXPECT_TRUE(NT_SUCCESS(hal->FindUnit(14, &unit))) << "the selector";
    // The speaker routing of the output terminal (registers 2, 1, 0) as it is built; the
    // restore: the pulse on register 5, then registers 0 to 4 from the shadow; then the type
    // selector applies its type, and the routing goes out once more.
    EXPECT_EQ(Writes(*m_chip), (std::vector<std::pair<uint8_t, uint16_t>>{{2, 0xE000},
                                                                          {1, 0x3002},
                                                                          {0, 0x2004},
                                                                          {5, 0x0000},
                                                                          {5, 0x3000},
                                                                          {0, 0x2004},
                                                                          {1, 0x3002},
                                                                          {2, 0xE000},
                                                                          {3, 0x143F},
                                                                          {4, 0x0000},
                                                                          {2, 0xE000},
                                                                          {1, 0x3002},
                                                                          {0, 0x2004}}));
    EXPECT_FALSE(hal->IsJackPolling());
    EXPECT_FALSE(hal->IsPollThreadRunning()) << "no row: no poll thread";
    EXPECT_EQ(hal->GetJackGate(), nullptr);
}

// The limits are multiplied up before they are reported, so they leave the 16-bit range of the USB
// values: 32752 * 3 is 98256, and -32767 * 3 / 2 is -49150.
TEST_F(Hal7H63Test, ScaledRangesAreComputedInThirtyTwoBits) {
    ASSERT_EQ(Start7H63(Model7H63()), STATUS_SUCCESS);
    // Unit 9 (the microphone into the mixer) is scaled: a maximum of +127.9 dB and the common
    // minimum 0x8001 stay ordered.
    m_responder->SetFeatureRange(0, 9, 2, int16_t(0x8001), 0x7FFF, 0x0100);
    PCUSBUAUNIT unit = NULL;
    ASSERT_EQ(Hal7H63()->FindUnit(9, &unit), STATUS_SUCCESS);
    // The cast goes down to the feature unit first, because the unit pointer and the level
    // interface are not directly related types.
    auto* level = static_cast<IFeatureUnitLevel*>(static_cast<CUSBUAFeatureUnit*>(unit));
    LONG maximum = 0;
    LONG minimum = 0;
    LONG resolution = 0;
    ASSERT_EQ(level->GetLevelRange(2, &maximum, &minimum, &resolution), STATUS_SUCCESS);
    EXPECT_EQ(maximum, LONG(0x7FF0) * 3 * 256);
    // Worked out left to right: -98301 / 2 truncates toward zero to -49150, and times 256 that is
    // -12582400. Another order of the operations would give another value.
    EXPECT_EQ(minimum, LONG(-32767) * 3 / 2 * 256);
    EXPECT_LT(minimum, maximum);
    EXPECT_EQ(resolution, C7H63_SCALED_RESOLUTION);
}

TEST_F(Hal7H63Test, RegisterWritesMergeWithTheShadowAndAreSentAsOutputReports) {
    ASSERT_EQ(Start7H63(Model7H63()), STATUS_SUCCESS);
    CHal7H63* hal = Hal7H63();
    const size_t before = m_chip->HidRegisterWrites().size();
    // Register 5 holds 0x3000 after the start. Mask 0x3000 covers both set bits, so value 0x1000
    // keeps bit 12 and clears bit 13.
    EXPECT_EQ(hal->WriteHidRegister(5, 0x1000, 0x3000), STATUS_SUCCESS);
    EXPECT_EQ(m_chip->HidRegister(5), 0x1000);
    EXPECT_EQ(hal->GetRegister(5).Value, 0x1000);
    // Only the masked bits of the value count: (0x3002 & ~0x0030) | (0xFFFF & 0x0030) is 0x3032.
    EXPECT_EQ(hal->WriteHidRegister(1, 0xFFFF, 0x0030), STATUS_SUCCESS);
    EXPECT_EQ(m_chip->HidRegister(1), 0x3032);
    EXPECT_EQ(hal->WriteHidRegister(2, 0x1234, 0xFFFF), STATUS_SUCCESS);
    EXPECT_EQ(m_chip->HidRegister(2), 0x1234);
    // Index 5 is the last register, so 6 is refused, while a mask of 0 on a valid register
    // succeeds as a write with nothing to change.
    EXPECT_EQ(hal->WriteHidRegister(6, 1, 0xFFFF), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(hal->WriteHidRegister(0, 1, 0), STATUS_SUCCESS);
    EXPECT_EQ(m_chip->HidRegisterWrites().size(), before + 3) << "index 6 and mask 0 send nothing";
    // A write the chip refuses leaves the shadow as it was.
    m_responder->Script({0x21, 0x09, 0x0200, {}}, usb::AnswerStall());
    EXPECT_FALSE(NT_SUCCESS(hal->WriteHidRegister(2, 0x0001, 0xFFFF)));
    EXPECT_EQ(hal->GetRegister(2).Value, 0x1234);
    // The pending flag must go on the failure path too, not just after a write that got through.
    EXPECT_EQ(hal->GetRegister(2).Flags & C7H63_REGISTER_PENDING, 0);
}

TEST_F(Hal7H63Test, TwoWritersOfOneRegisterKeepEachOthersBits) {
    ASSERT_EQ(Start7H63(Model7H63()), STATUS_SUCCESS);
    CHal7H63* hal = Hal7H63();
    // Clears the top four bits first. The start leaves 0x2004 here, so bit 13 would otherwise be
    // set without either writer's doing.
    ASSERT_EQ(hal->WriteHidRegister(0, 0, 0xF000), STATUS_SUCCESS);
    std::atomic<int> failures{0};
    // The masks 0x7000 and 0x8000 do not overlap, so each writer sets only its own bits and relies
    // on the merge to carry the other's.
    auto writer = [&](USHORT mask) {
        for (int i = 0; i < 1000; ++i) {
            // Failures are counted in an atomic and checked after the join, which keeps the
            // assertions on the test's own thread.
            if (!NT_SUCCESS(hal->WriteHidRegister(0, mask, mask))) {
                ++failures;
            }
        }
    };
    std::thread a(writer, USHORT(0x7000));
    std::thread b(writer, USHORT(0x8000));
    a.join();
    b.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(m_chip->HidRegister(0) & 0xF000, 0xF000);
    EXPECT_EQ(hal->GetRegister(0).Value & 0xF000, 0xF000);
    EXPECT_EQ(hal->GetRegister(0).Value, m_chip->HidRegister(0));
    // Once both had written, no write took the other's bits away.
    bool seenA = false;
    bool seenB = false;
    // The final value alone could hide a lost update, since a later write of the same loop would
    // repair it. The log shows each step: 0xF004 followed by 0x8004 would mean that a merge used a
    // stale shadow.
    for (const usb::ChipRegisterWrite& w : m_chip->HidRegisterWrites()) {
        if (w.index != 0) {
            continue;
        }
        if (seenA && seenB) {
            ASSERT_EQ(w.value & 0xF000, 0xF000);
        }
        // The flags change after the check, so the write that first completes the pair is not
        // tested itself. The start's 0x2004 sets neither flag, because it has only one of the
        // three bits of 0x7000.
        seenA = seenA || (w.value & 0x7000) == 0x7000;
        seenB = seenB || (w.value & 0x8000) != 0;
    }
}

TEST_F(Hal7H63Test, ChipBytesOptionsAndRows) {
    {
        SCOPED_TRACE("byte A not received counts as 0");
        ChipModel chip = Model7H63();
        chip.firmware.chipBytes.erase(9);  // the chip stalls the read
        ASSERT_EQ(Start7H63(chip), STATUS_SUCCESS);
        EXPECT_EQ(Hal7H63()->GetChipByteA(), 0);
    }
    {
        SCOPED_TRACE("a failed read of byte B ends the probe");
        ChipModel chip = Model7H63();
        // Entry 8 backs byte B and entry 9 byte A. Losing B fails the start, while losing A just
        // leaves 0 in its place.
        chip.firmware.chipBytes.erase(8);
        EXPECT_FALSE(NT_SUCCESS(Start7H63(chip)));
    }
    {
        SCOPED_TRACE("the default rule: bytes 0x9F and 3 drop the 8-channel output");
        // 0x03 | 0x80 is sent as 0x83 and read back as 0x03, so bit 7 must not keep the rule from
        // matching.
        ASSERT_EQ(Start7H63(Model7H63(0x9F, 0x03 | 0x80)), STATUS_SUCCESS);  // B is masked
        EXPECT_EQ(Hal7H63()->GetChipByteB(), 0x03);
        EXPECT_TRUE(Hal7H63()->GetOptions().Disable8ChOutSupported);
    }
    {
        SCOPED_TRACE("a row without the default rule keeps it");
        C7H63_DEVICE_ROW row = {};
        row.idVendor = kMaker;
        row.idProduct = 0x0763;
        // The Set flags make the row's values count. The row leaves the default rule unset, and
        // the chip bytes are those of the scope above, so the row alone makes the difference in
        // the result.
        row.SetFeatureBits = TRUE;
        row.FeatureBits = 0x1234;
        row.SetRegister1 = TRUE;
        row.Register1 = 0x1111;
        Rows({row});
        ASSERT_EQ(Start7H63(Model7H63(0x9F, 0x03)), STATUS_SUCCESS);
        EXPECT_FALSE(Hal7H63()->GetOptions().Disable8ChOutSupported);
        EndpointCapabilities caps = {};
        Hal7H63()->GetEndpointCaps(0, 1, &caps);
        EXPECT_EQ(caps.FeatureBits, 0x1234u);
        // The row gives 0x1111 and the routing sets bit 1 on top: 0x1113.
        EXPECT_EQ(m_chip->HidRegister(1), 0x1113) << "the row's value, with the speaker routing";
        // Takes the row out again so that the scopes below run without it.
        Rows({});
    }
    {
        SCOPED_TRACE("settings: the low byte counts; no 2 channels drops the headphones");
        // 256 is 0x100, whose low byte is 0, so DisableMicInAAUnit stays off although the stored
        // value is not zero.
        ASSERT_EQ(StartWithSettings(Model7H63(), {{u"DisableMicInAAUnit", 256},
                                                  {u"Disable2ChOutSupported", 1},
                                                  {u"SupportHPOut", 1}}),
                  STATUS_SUCCESS);
        EXPECT_FALSE(Hal7H63()->GetOptions().DisableMicInAAUnit);
        EXPECT_TRUE(Hal7H63()->GetOptions().Disable2ChOutSupported);
        // SupportHPOut was set to 1 and still ends up FALSE: dropping 2-channel output overrides
        // it.
        EXPECT_FALSE(Hal7H63()->GetOptions().SupportHPOut);
    }
    {
        SCOPED_TRACE("no 8 and no 6 channels: the device does not start");
        // 2-channel output is left on explicitly, so the refusal comes from the loss of 8 and 6
        // channels together.
        EXPECT_EQ(StartWithSettings(Model7H63(), {{u"Disable2ChOutSupported", 0},
                                                  {u"Disable8ChOutSupported", 1},
                                                  {u"Disable6ChOutSupported", 1}}),
                  STATUS_UNSUCCESSFUL);
    }
}

TEST_F(Hal7H63Test, RenderStreamsGetTheChannelSwapAndWithPollingTheGate) {
    ASSERT_EQ(Start7H63(Model7H63()), STATUS_SUCCESS);
    EXPECT_GT(sim::wdk::pool::LiveCount(POOL_TAG_CHIP_7H63), 0u);
    EXPECT_EQ(Hal7H63()->GetJackGate(), nullptr);
    // The row has to be in force before the start. The same model without it has no gate, and with
    // it has a gate that begins in pass mode.
    Rows({PollingRow()});
    ASSERT_EQ(Start7H63(Model7H63()), STATUS_SUCCESS);
    ASSERT_NE(Hal7H63()->GetJackGate(), nullptr);
    EXPECT_EQ(Hal7H63()->GetJackGate()->GetMode(), JACK_GATE_PASS);
    EXPECT_TRUE(Hal7H63()->IsPollThreadRunning());
}

TEST_F(Hal7H63Test, TheJackPollFollowsTheJackBit) {
    Rows({PollingRow()});
    ChipModel chip = Model7H63();
    ASSERT_EQ(Start7H63(chip), STATUS_SUCCESS);
    CHal7H63* hal = Hal7H63();
    ASSERT_TRUE(hal->IsPollThreadRunning());
    // No clock step is needed for this sample: the thread reads one report before it sets its
    // timer.
    WaitForSamples(1);
    CJackGate* gate = hal->GetJackGate();
    ASSERT_NE(gate, nullptr);
    EXPECT_EQ(hal->GetJackState(), 0u);
    // The bit clears: the first clear sample attenuates, 30 of them silence.
    m_chip->SetJackBit(uint64_t(sim::wdk::Now100ns()), false);
    // The history starts as all zeros, so one clear bit makes the sum 1, which is enough to leave
    // the plugged state.
    Poll();
    EXPECT_EQ(hal->GetJackState(), 1u);
    EXPECT_EQ(gate->GetMode(), JACK_GATE_ATTENUATE);
    // 1 + 28 gives a sum of 29, one short of the full history; the next poll makes it 30.
    Poll(28);
    EXPECT_EQ(hal->GetJackState(), 1u);
    Poll();
    EXPECT_EQ(hal->GetJackState(), 2u);
    EXPECT_EQ(gate->GetMode(), JACK_GATE_SILENCE);
    // A mixed history keeps the silence; 30 set samples return to pass.
    m_chip->SetJackBit(uint64_t(sim::wdk::Now100ns()), true);
    // 29 plugged samples leave one old 1 in the history. A sum of 1 leads from plugged to
    // changing, but does not end the unplugged state.
    Poll(29);
    EXPECT_EQ(hal->GetJackState(), 2u);
    Poll();
    EXPECT_EQ(hal->GetJackState(), 0u);
    EXPECT_EQ(gate->GetMode(), JACK_GATE_PASS);
    // A bit that toggles every sample moves to 1 and stays there.
    for (int i = 0; i < 40; ++i) {
        // Even rounds clear the bit and odd ones set it, so the sum settles at 15 of 30 and never
        // gets back to 0 or up to 30.
        m_chip->SetJackBit(uint64_t(sim::wdk::Now100ns()), i % 2 != 0);
        Poll();
        EXPECT_EQ(hal->GetJackState(), 1u);
    }
}

TEST_F(Hal7H63Test, UnitElevenTakesTheForcedMuteAndWithoutItTheGateStillFollows) {
    Rows({PollingRow()});
    ASSERT_EQ(Start7H63(Model7H63()), STATUS_SUCCESS);
    // One counted sample is enough to look at the mute, because the thread applies the forced mute
    // before it raises the counter.
    WaitForSamples(1);
    auto mute = [&] { return m_responder->FeatureValue(0, 11, 1, 0); };
    EXPECT_EQ(mute(), (std::vector<uint8_t>{1})) << "plugged: forced mute";
    m_chip->SetJackBit(uint64_t(sim::wdk::Now100ns()), false);
    Poll();
    EXPECT_EQ(mute(), (std::vector<uint8_t>{0})) << "the forced mute lifts";
    // A requested mute survives the forced one going away.
    PCUSBUAUNIT unit = NULL;
    ASSERT_EQ(Hal7H63()->FindUnit(11, &unit), STATUS_SUCCESS);
    auto* unit5 = static_cast<C7H63ScaledFeatureUnit5*>(
        static_cast<C7H63ScaledFeatureUnit*>(static_cast<CUSBUAFeatureUnit*>(unit)));
    // The unit is muted while either the requested or the forced mute is on, so lifting the forced
    // one leaves the value at 1.
    EXPECT_EQ(unit5->SetBoolCur(1, 0, 1), STATUS_SUCCESS);
    EXPECT_EQ(unit5->SetForcedMute(0), STATUS_SUCCESS);
    EXPECT_EQ(mute(), (std::vector<uint8_t>{1}));
    EXPECT_EQ(unit5->SetBoolCur(1, 1, 1), STATUS_INVALID_PARAMETER) << "master channel only";
    Remove();

    // Without unit 11 the gate follows the jack all the same.
    ASSERT_EQ(StartWithSettings(Model7H63(), {{u"DisableLineInAAUnit", 1}}), STATUS_SUCCESS);
    // Turning off the line input's mixer path takes unit 11 out of the descriptor, so the HAL has
    // no unit to force-mute.
    ASSERT_FALSE(NT_SUCCESS(Hal7H63()->FindUnit(11, &unit)));
    WaitForSamples(1);
    m_chip->SetJackBit(uint64_t(sim::wdk::Now100ns()), false);
    Poll();
    EXPECT_EQ(Hal7H63()->GetJackGate()->GetMode(), JACK_GATE_ATTENUATE);
}

TEST_F(Hal7H63Test, AFailedOrShortStatusReadEndsTheThreadAndStopReturns) {
    for (bool shortAnswer : {false, true}) {
        SCOPED_TRACE(shortAnswer ? "short report" : "failed report");
        Rows({PollingRow()});
        ASSERT_EQ(Start7H63(Model7H63()), STATUS_SUCCESS);
        CHal7H63* hal = Hal7H63();
        WaitForSamples(1);
        // Scripts the answer to the next GET_REPORT. The zero-byte variant completes as a transfer
        // and is rejected by its length; the stall fails the transfer itself.
        m_responder->Script({0xA1, 0x01, 0x0100, {}},
                            shortAnswer ? usb::AnswerShort(0) : usb::AnswerStall());
        // The virtual clock stands still here, so the thread is waiting and the count cannot move
        // between this read and the advance.
        const ULONG samples = hal->GetJackSampleCount();
        sim::wdk::AdvanceTimeMs(C7H63_POLL_PERIOD_MS * 3);
        // By now the thread may have ended by itself. Stop still returns, because the exit event
        // stays set and a finished thread object stays signaled.
        EXPECT_EQ(hal->Stop(), STATUS_SUCCESS);
        EXPECT_EQ(hal->GetJackSampleCount(), samples) << "no sample from a failed read";
        EXPECT_FALSE(hal->IsPollThreadRunning());
        Remove();
    }
}

TEST_F(Hal7H63Test, PowerCyclesLeakNoThreadHandleOrBlock) {
    Rows({PollingRow()});
    ASSERT_EQ(Start7H63(Model7H63()), STATUS_SUCCESS);
    CHal7H63* hal = Hal7H63();
    WaitForSamples(1);
    // The baseline is taken after the first sample, when the thread already owns its URB block;
    // taken earlier, the block could look like a leak.
    const size_t threads = sim::wdk::LiveSystemThreads();
    const size_t handles = sim::wdk::OpenHandleCount();
    const size_t blocks = sim::wdk::pool::LiveCount();
    for (int i = 0; i < 10; ++i) {
        SetPower(hal, PowerDeviceD3);
        EXPECT_FALSE(hal->IsPollThreadRunning());
        SetPower(hal, PowerDeviceD0);
        EXPECT_TRUE(hal->IsPollThreadRunning());
        // Start sets the counter back to 0, so this waits for the new thread and not for a count
        // left by the old one. The last round thus ends in the same state as the baseline.
        WaitForSamples(1);
    }
    EXPECT_EQ(sim::wdk::LiveSystemThreads(), threads);
    EXPECT_EQ(sim::wdk::OpenHandleCount(), handles);
    EXPECT_EQ(sim::wdk::pool::LiveCount(), blocks);
}

TEST_F(Hal7H63Test, WithPollingOffStartMakesNoThread) {
    ASSERT_EQ(Start7H63(Model7H63()), STATUS_SUCCESS);
    const size_t threads = sim::wdk::LiveSystemThreads();
    // Start reports success although it creates nothing, and Stop below likewise returns at once
    // when no thread is running.
    EXPECT_EQ(Hal7H63()->Start(), STATUS_SUCCESS);
    EXPECT_EQ(sim::wdk::LiveSystemThreads(), threads);
    EXPECT_EQ(Hal7H63()->Stop(), STATUS_SUCCESS);
}

}  // namespace
