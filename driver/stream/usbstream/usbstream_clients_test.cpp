// usbstream_clients_test.cpp - the clients of a stream object: one client's life, the takeover by
// a higher-ranked client and the fallback when it stops or releases, refusals, and the faults of
// the client operations (unchecked values, a running record released, a started client left
// silent after a reopen). The stream is the test double of usbstream_clients_test_support.h.
#include <sim/wdk/kernel_test.h>
#include <sim/wdk/pool.h>

#include <gmock/gmock.h>

#include "streamengine_test_support.h"
#include "usbstream_clients_test_support.h"

namespace {

using clients_test::CTestUSBStream;
using clients_test::TestClient;
using ::testing::ElementsAre;

// The two formats differ in sample rate, so a test can tell from nSamplesPerSec alone whose format
// the stream currently has: 48000 for the WaveRT client, 96000 for the ASIO one.
const WAVEFORMATEXTENSIBLE kWaveFormat = driver_test::PcmFormat(2, 48000, 16);
const WAVEFORMATEXTENSIBLE kAsioFormat = driver_test::PcmFormat(2, 96000, 24);
// This bit shares a notice's First value with the transfer time: 10u | kReconfigure means 10 ms
// per transfer after a reopen, while a plain 4 means 4 ms on a stream that was left as it was.
constexpr ULONG kReconfigure = USB_STREAM_NOTIFY_RECONFIGURE;

// Holds one stream and two clients that compete for it. The helpers pass a client's Key() to each
// operation, and that key exists only once Add has filled in the record.
class StreamClientsTest : public sim::wdk::KernelTest {
  protected:
    void SetUp() override {
        KernelTest::SetUp();
        m_stream = clients_test::NewTestStream(0, {kWaveFormat, kAsioFormat});
        ASSERT_NE(m_stream, nullptr);
    }
    void TearDown() override {
        // Every client leaves before the stream goes (its destructor waits for the lists).
        for (TestClient* client : {&m_wave, &m_asio}) {
            // A non-null record means the client is still known to the stream. A test that removes
            // a client itself has to null the record, as Forget does, or this loop would use it
            // after its removal.
            if (client->record != nullptr) {
                // The order matters: a running record cannot be released and an acquired one
                // cannot be removed. The results of Stop and Release are ignored because a client
                // that was never started or acquired is refused here, which is fine; only the
                // removal must succeed.
                m_stream->StopClient(client->Key(), NULL);
                m_stream->ReleaseClient(client->Key());
                EXPECT_EQ(m_stream->RemoveClient(client->Key()), STATUS_SUCCESS);
            }
        }
        // Drops the one reference NewTestStream took for the test.
        m_stream->NonDelegatingRelease();
        KernelTest::TearDown();
    }
    // The client itself is the callback context, so its notices land in its own vector. The
    // defaults come back in the start notice as First (10, plus any flag bit) and Second (2).
    NTSTATUS Add(TestClient* client, ULONG rank, const WAVEFORMATEXTENSIBLE& format, ULONG ms = 10,
                 ULONG inFlight = 2) {
        return m_stream->AddClient(rank, &format, ms, inFlight, TestClient::Callback, client,
                                   &client->record);
    }
    NTSTATUS Acquire(TestClient* client, ULONG* frame, ULONG* ms = nullptr) {
        ULONG unused = 0;
        return m_stream->AcquireClient(client->Key(), ms != nullptr ? ms : &unused, frame);
    }
    NTSTATUS Start(TestClient* client, ULONG frame) {
        ULONG ms = 0;
        return m_stream->StartClient(client->Key(), frame, &ms, NULL);
    }
    // The WaveRT client running at rank 3 (acquired at frame 100, started at 105).
    void RunWave() {
        // An ASSERT in a helper returns only from the helper, so callers wrap RunWave in
        // ASSERT_NO_FATAL_FAILURE to end the test as well.
        ASSERT_EQ(Add(&m_wave, USB_CLIENT_RANK_WAVERT, kWaveFormat), STATUS_SUCCESS);
        ULONG frame = 0;
        ASSERT_EQ(Acquire(&m_wave, &frame), STATUS_SUCCESS);
        ASSERT_EQ(Start(&m_wave, frame + 5), STATUS_SUCCESS);
        // Clears the opening steps, so a test's expected log begins with what happens to the
        // already running client.
        m_stream->log.clear();
        m_wave.notices.clear();
    }
    void Forget(TestClient* client) {
        EXPECT_EQ(m_stream->RemoveClient(client->Key()), STATUS_SUCCESS);
        client->record = nullptr;
    }

    CTestUSBStream* m_stream = nullptr;
    TestClient m_wave;  // the notices every client's callback sees, recorded twice
    TestClient m_asio;
};

// Walks the full order of calls: add, acquire, start, stop, release, remove. Acquire opens the
// stream and returns the double's current frame, 100; Start runs it at the frame it is given, 105;
// Stop leaves it open until Release closes it.
TEST_F(StreamClientsTest, OneClientOpensRunsStopsAndClosesTheStream) {
    ASSERT_EQ(Add(&m_wave, USB_CLIENT_RANK_WAVERT, kWaveFormat), STATUS_SUCCESS);
    ULONG frame = 0;
    ULONG ms = 0;
    ASSERT_EQ(Acquire(&m_wave, &frame, &ms), STATUS_SUCCESS);
    EXPECT_EQ(frame, 100u);
    EXPECT_EQ(ms, 10u);
    ASSERT_EQ(Start(&m_wave, frame + 5), STATUS_SUCCESS);
    EXPECT_EQ(m_wave.record->Running, 1);
    ASSERT_EQ(m_wave.notices.size(), 1u);
    EXPECT_EQ(m_wave.notices[0].rank, USB_CLIENT_RANK_WAVERT);
    EXPECT_EQ(m_wave.notices[0].first, 10u | kReconfigure);
    EXPECT_EQ(m_wave.notices[0].second, 2u);
    EXPECT_EQ(m_stream->StopClient(m_wave.Key(), NULL), STATUS_SUCCESS);
    EXPECT_EQ(m_wave.record->Running, 0);
    EXPECT_EQ(m_stream->ReleaseClient(m_wave.Key()), STATUS_SUCCESS);
    EXPECT_THAT(m_stream->log, ElementsAre("open 3", "run 105", "stop", "close"));
    Forget(&m_wave);
}

// The takeover is split over two calls: Acquire stops and closes the WaveRT client's stream and
// opens it for rank 5, and Start runs it. StopClient alone performs the whole fallback.
TEST_F(StreamClientsTest, AHigherRankTakesTheStreamOverAndTheLowerOneRunsAgainWhenItStops) {
    ASSERT_NO_FATAL_FAILURE(RunWave());
    ASSERT_EQ(Add(&m_asio, USB_CLIENT_RANK_ASIO, kAsioFormat), STATUS_SUCCESS);
    // Each phase gets its own current frame, so the log shows which open a run belongs to: 200
    // leads to "run 205", 300 to "run 305".
    m_stream->currentFrame = 200;
    ULONG frame = 0;
    ASSERT_EQ(Acquire(&m_asio, &frame), STATUS_SUCCESS);
    EXPECT_EQ(frame, 200u);
    ASSERT_EQ(Start(&m_asio, frame + 5), STATUS_SUCCESS);
    EXPECT_EQ(m_stream->CurrentFormat().Format.nSamplesPerSec, 96000u);
    EXPECT_EQ(m_stream->GetRunningClient(), m_asio.record);

    m_stream->currentFrame = 300;
    ASSERT_EQ(m_stream->StopClient(m_asio.Key(), NULL), STATUS_SUCCESS);
    EXPECT_EQ(m_stream->CurrentFormat().Format.nSamplesPerSec, 48000u);
    EXPECT_EQ(m_stream->GetRunningClient(), m_wave.record);
    ASSERT_EQ(m_stream->ReleaseClient(m_asio.Key()), STATUS_SUCCESS);  // only moves it back
    // The fallback run starts 5 frames after the current frame, 300 + 5. Nothing follows it, which
    // shows that releasing the stopped client did not touch the stream.
    EXPECT_THAT(m_stream->log, ElementsAre("stop", "close", "open 5", "run 205", "stop", "close",
                                           "open 3", "run 305"));
    // The WaveRT client hears of both starts, the other client's and its own restart, and tells
    // them apart by the rank in the notice.
    ASSERT_EQ(m_wave.notices.size(), 2u);
    EXPECT_EQ(m_wave.notices[0].rank, USB_CLIENT_RANK_ASIO);
    EXPECT_EQ(m_wave.notices[0].first, 10u | kReconfigure);
    EXPECT_EQ(m_wave.notices[1].rank, USB_CLIENT_RANK_WAVERT);
    EXPECT_EQ(m_wave.notices[1].first, 10u | kReconfigure);
    EXPECT_EQ(m_stream->GetStreamState(), USB_STREAM_STATE_RUNNING);
}

// The stream stays with the higher client, so the joining one gets that client's 4 ms instead of
// the 10 it asked for, and its Start reaches neither Open nor Run: the log stays empty.
TEST_F(StreamClientsTest, ALowerRankJoiningAHigherOneGetsFrameZeroAndItsTransferTime) {
    ASSERT_EQ(Add(&m_asio, USB_CLIENT_RANK_ASIO, kAsioFormat, 4), STATUS_SUCCESS);
    ULONG frame = 0;
    ASSERT_EQ(Acquire(&m_asio, &frame), STATUS_SUCCESS);
    ASSERT_EQ(Start(&m_asio, frame + 5), STATUS_SUCCESS);
    ASSERT_EQ(Add(&m_wave, USB_CLIENT_RANK_WAVERT, kWaveFormat), STATUS_SUCCESS);
    m_stream->log.clear();
    m_wave.notices.clear();
    ULONG ms = 0;
    ASSERT_EQ(Acquire(&m_wave, &frame, &ms), STATUS_SUCCESS);
    EXPECT_EQ(frame, 0u);
    EXPECT_EQ(ms, 4u);
    ASSERT_EQ(Start(&m_wave, frame + 5), STATUS_SUCCESS);
    ASSERT_EQ(m_wave.notices.size(), 1u);
    EXPECT_EQ(m_wave.notices[0].rank, USB_CLIENT_RANK_ASIO);
    EXPECT_EQ(m_wave.notices[0].first, 4u);  // confirms: no reconfigure bit
    EXPECT_TRUE(m_stream->log.empty());
}

// Acquire alone already takes the stream from the WaveRT client, so Release must give it back even
// though no Start came between. The log has no "stop" between "open 5" and "close" because that
// stream never ran.
TEST_F(StreamClientsTest, AnAcquireThenReleaseWithoutStartingRestartsTheWaveRTClient) {
    ASSERT_NO_FATAL_FAILURE(RunWave());
    ASSERT_EQ(Add(&m_asio, USB_CLIENT_RANK_ASIO, kAsioFormat), STATUS_SUCCESS);
    ULONG frame = 0;
    ASSERT_EQ(Acquire(&m_asio, &frame), STATUS_SUCCESS);
    m_stream->currentFrame = 400;
    ASSERT_EQ(m_stream->ReleaseClient(m_asio.Key()), STATUS_SUCCESS);
    EXPECT_THAT(m_stream->log,
                ElementsAre("stop", "close", "open 5", "close", "open 3", "run 405"));
    ASSERT_FALSE(m_wave.notices.empty());
    EXPECT_EQ(m_wave.notices.back().rank, USB_CLIENT_RANK_WAVERT);
    EXPECT_EQ(m_wave.notices.back().first, 10u | kReconfigure);
    EXPECT_EQ(m_stream->GetStreamState(), USB_STREAM_STATE_RUNNING);
    EXPECT_EQ(m_stream->CurrentFormat().Format.nSamplesPerSec, 48000u);
}

TEST_F(StreamClientsTest, AFailedReopenGivesThePreviousClientItsStreamBackRunning) {
    // Acquire: the higher client's Open fails. Start: its Run fails. Both times the WaveRT
    // client runs again in its own format, and the higher client can leave.
    ASSERT_NO_FATAL_FAILURE(RunWave());
    ASSERT_EQ(Add(&m_asio, USB_CLIENT_RANK_ASIO, kAsioFormat), STATUS_SUCCESS);
    // One queued status fails just one Open, so the fallback's own Open succeeds. The double logs
    // a call before failing it, hence "open 5" in the log, with no "close" after it since nothing
    // was opened.
    m_stream->openFailures = {STATUS_INSUFFICIENT_RESOURCES};
    ULONG frame = 0;
    EXPECT_EQ(Acquire(&m_asio, &frame), STATUS_INSUFFICIENT_RESOURCES);
    EXPECT_THAT(m_stream->log, ElementsAre("stop", "close", "open 5", "open 3", "run 105"));
    EXPECT_EQ(m_stream->GetStreamState(), USB_STREAM_STATE_RUNNING);

    m_stream->log.clear();
    // A second Acquire succeeds, so the failed one did not leave the client in the acquired state,
    // where another Acquire would be refused.
    ASSERT_EQ(Acquire(&m_asio, &frame), STATUS_SUCCESS);
    m_stream->runFailures = {STATUS_DEVICE_NOT_CONNECTED};
    EXPECT_EQ(Start(&m_asio, frame + 5), STATUS_DEVICE_NOT_CONNECTED);
    // The first "run 105" is the higher client's failing one, the second the WaveRT client's. Both
    // read 105 because the current frame stays at 100. The failed Run leaves the stream open, so
    // it is closed without a stop.
    EXPECT_THAT(m_stream->log,
                ElementsAre("stop", "close", "open 5", "run 105", "close", "open 3", "run 105"));
    EXPECT_EQ(m_stream->GetStreamState(), USB_STREAM_STATE_RUNNING);
    EXPECT_EQ(m_stream->GetRunningClient(), m_wave.record);
    EXPECT_EQ(m_asio.record->Running, 0);
    EXPECT_EQ(m_stream->CurrentFormat().Format.nSamplesPerSec, 48000u);
    EXPECT_EQ(m_stream->ReleaseClient(m_asio.Key()), STATUS_SUCCESS);
    Forget(&m_asio);
}

// Tries each operation one step too early or once too often; a refusal must leave the record where
// it was, so the proper next step still works.
TEST_F(StreamClientsTest, EachOperationRefusesARecordOutsideTheListItExpects) {
    ASSERT_EQ(Add(&m_wave, USB_CLIENT_RANK_WAVERT, kWaveFormat), STATUS_SUCCESS);
    ULONG frame = 0;
    ULONG ms = 0;
    EXPECT_EQ(m_stream->StartClient(m_wave.Key(), 5, &ms, NULL), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(m_stream->StopClient(m_wave.Key(), NULL), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(m_stream->ReleaseClient(m_wave.Key()), STATUS_INVALID_PARAMETER);
    ASSERT_EQ(Acquire(&m_wave, &frame), STATUS_SUCCESS);
    EXPECT_EQ(Acquire(&m_wave, &frame), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(m_stream->RemoveClient(m_wave.Key()), STATUS_UNSUCCESSFUL);  // still acquired
    ASSERT_EQ(Start(&m_wave, frame + 5), STATUS_SUCCESS);
    // A running record cannot be released: the stream still notifies it.
    EXPECT_EQ(m_stream->ReleaseClient(m_wave.Key()), STATUS_INVALID_DEVICE_STATE);
    // The refused release must not have disturbed the stream: the same client is still running.
    EXPECT_EQ(m_stream->GetRunningClient(), m_wave.record);
    EXPECT_EQ(m_stream->GetStreamState(), USB_STREAM_STATE_RUNNING);
    EXPECT_EQ(m_stream->StopClient(m_wave.Key(), NULL), STATUS_SUCCESS);
    EXPECT_EQ(m_stream->ReleaseClient(m_wave.Key()), STATUS_SUCCESS);
    Forget(&m_wave);
    // A key that matches no record has to be answered with a status.
    EXPECT_EQ(m_stream->RemoveClient(reinterpret_cast<PVOID>(0x1234)), STATUS_UNSUCCESSFUL);
}

TEST_F(StreamClientsTest, AddClientTakesOnlyTheStreamsFormatsAndValuesTheTransfersCanCarry) {
    struct Case {
        const char* what;
        WAVEFORMATEXTENSIBLE format;
        ULONG ms;
        ULONG inFlight;
        NTSTATUS status;
    };
    // The limits are tested from both sides: 0 and one above the maximum are refused, 1 and the
    // maximum itself are accepted. An unknown format has its own status, distinct from a bad
    // value.
    const Case cases[] = {
        {"a format the stream lacks", driver_test::PcmFormat(2, 44100, 16), 10, 2, STATUS_NO_MATCH},
        {"no transfer in flight", kWaveFormat, 10, 0, STATUS_INVALID_PARAMETER},
        {"more transfers than slots", kWaveFormat, 10, USB_STREAM_TRANSFER_SLOTS + 1,
         STATUS_INVALID_PARAMETER},
        {"transfers of no time", kWaveFormat, 0, 2, STATUS_INVALID_PARAMETER},
        {"a transfer above the URB's packets", kWaveFormat, USB_STREAM_MAX_MS_PER_TRANSFER + 1, 2,
         STATUS_INVALID_PARAMETER},
        {"the largest values", kWaveFormat, USB_STREAM_MAX_MS_PER_TRANSFER,
         USB_STREAM_TRANSFER_SLOTS, STATUS_SUCCESS},
        {"the smallest values", kWaveFormat, 1, 1, STATUS_SUCCESS},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Counted before each case and compared at its end, so a refused add must free whatever it
        // took and an accepted one must be balanced by its removal.
        const size_t blocks = sim::wdk::pool::LiveCount(POOL_TAG_USB_STREAM);
        // The stream holds this local's address as callback context, so an accepted client must be
        // removed before the iteration ends; TearDown does not know it.
        TestClient client;
        EXPECT_EQ(Add(&client, 4, c.format, c.ms, c.inFlight), c.status);
        if (NT_SUCCESS(c.status)) {
            EXPECT_EQ(m_stream->RemoveClient(client.Key()), STATUS_SUCCESS);
        } else {
            // A refused add leaves the caller's record pointer null, so there is no key to use by
            // mistake.
            EXPECT_EQ(client.record, nullptr);
        }
        EXPECT_EQ(sim::wdk::pool::LiveCount(POOL_TAG_USB_STREAM), blocks);
    }
}

}  // namespace
