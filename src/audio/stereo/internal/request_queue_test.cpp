/*
 * Tests the queue with a real waiting thread and a simulated clock: time-outs, and what each end
 * sees once the other is gone.
 */
#include "audio/stereo/internal/request_queue.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <sim/test_support.h>

namespace sonvexa::audio::stereo::internal {
namespace {

using namespace std::chrono_literals;

// Owns the sending end of a second queue, so destroying a message unanswered closes that queue for
// whoever waits on it.
struct Message {
    int value = 0;
    QueueSender<int> reply;
};

class RequestQueueTest : public sim::win32::WorldTest {};

TEST_F(RequestQueueTest, TheTimeOutRunsOnTheLayersClock) {
    auto queue = make_queue<int>();
    ASSERT_TRUE(queue);
    std::optional<int> item;
    // Starts as a result the test does not expect, so the waiter must really store its own.
    Received received = Received::item;
    std::thread waiter([&] { received = queue->receiver.receive(item, 1000); });
    // The clock may move only once the thread is blocked; advanced earlier, the wait would start
    // late and never see the full 1000 ms.
    ASSERT_TRUE(sim::win32::wait_for_blocked_waiters(1));
    sim::win32::advance_clock(999ms);
    EXPECT_EQ(sim::win32::blocked_waiters(), 1u);
    sim::win32::advance_clock(1ms);
    waiter.join();
    EXPECT_EQ(received, Received::timed_out);

    // A time-out leaves the queue open and usable.
    ASSERT_TRUE(queue->sender.send(7));
    EXPECT_EQ(queue->receiver.receive(item, 1000), Received::item);
    EXPECT_EQ(item, 7);
}

TEST_F(RequestQueueTest, ClosingEitherEndWakesOrRefusesTheOther) {
    {
        auto queue = make_queue<int>();
        std::optional<int> item;
        Received received = Received::item;
        std::thread waiter([&] { received = queue->receiver.receive(item, INFINITE); });
        ASSERT_TRUE(sim::win32::wait_for_blocked_waiters(1));
        { QueueSender<int> gone = std::move(queue->sender); }
        waiter.join();
        EXPECT_EQ(received, Received::closed);
    }
    {
        // A receiver that goes away drops what was queued, and so closes the replies inside.
        auto requests = make_queue<Message>();
        auto reply = make_queue<int>();
        ASSERT_TRUE(requests->sender.send(Message{1, std::move(reply->sender)}));
        { QueueReceiver<Message> gone = std::move(requests->receiver); }
        std::optional<int> answer;
        // With no time limit, this returns only because the dropped message closed its reply end.
        EXPECT_EQ(reply->receiver.receive(answer, INFINITE), Received::closed);
        EXPECT_FALSE(requests->sender.send(Message{2, {}}));
    }
}

}  // namespace
}  // namespace sonvexa::audio::stereo::internal
