// The page's requests are bounded: beyond the limit of unanswered ones a request is refused at
// once, so that a flood of 100,000 commands holds no more than the limit, and a program serving
// 100,000 commands keeps no more than the limit waiting at any time.
#include <gmock/gmock.h>

#include <future>
#include <string>
#include <vector>

#include "main/command_glue.h"
#include "shell_harness.h"

namespace sonvexa::testing {
namespace {

constexpr int kCommands = 100000;

struct HeldOutcome {
    struct Failure {
        std::string text() const { return {}; }
    };
    bool ok() const { return true; }
    int value() const { return 1; }
    Failure error() const { return {}; }
};

class RequestBoundTest : public ShellTest {
  public:
    RequestBoundTest() {
        // "hold": blocking work that waits until the test opens the gate.
        services.commands.push_back(
            {"hold", main::task_arm([gate = gate](webview::InvokeRequest& r) {
                 main::answer_from_blocking_pool(
                     r,
                     [gate]() {
                         gate.wait();
                         return HeldOutcome{};
                     },
                     [](int reply) { return std::to_string(reply); });
             })});
    }

    std::promise<void> opener;
    std::shared_future<void> gate = opener.get_future().share();
};

TEST_F(RequestBoundTest, AFloodIsRefusedBeyondTheLimitWhileTheHeldRequestsAreAnsweredLater) {
    auto p = start_ready();
    std::vector<std::future<InvokeOutcome>> answers;
    answers.reserve(kCommands);
    for (int i = 0; i < kCommands; ++i)
        answers.push_back(p->invoke("main", "hold", nlohmann::json::object()));

    const std::string busy = webview::too_many_requests_text();
    for (int i = static_cast<int>(webview::kMaxPendingPageRequests); i < kCommands; ++i) {
        ASSERT_EQ(rejection_text(answers[i].get()), busy) << i;
    }
    // Everything the program holds is the limit's worth of requests.
    EXPECT_LE(p->blocking_busy(), webview::kMaxPendingPageRequests);

    opener.set_value();
    for (std::size_t i = 0; i < webview::kMaxPendingPageRequests; ++i) {
        const InvokeOutcome held = answers[i].get();
        EXPECT_TRUE(held.resolved) << held.json;
    }
    EXPECT_EQ(quit(*p), 0);
}

TEST_F(RequestBoundTest, ServingManyCommandsKeepsNoMoreThanTheLimitWaiting) {
    opener.set_value();
    auto p = start_ready();
    constexpr int kWave = 100;  // the page's requests at one time, within the limit
    int answered = 0;
    for (int wave = 0; wave < kCommands / kWave; ++wave) {
        std::vector<std::future<InvokeOutcome>> answers;
        for (int i = 0; i < kWave; ++i)
            answers.push_back(p->invoke("main", "hold", nlohmann::json::object()));
        for (auto& answer : answers)
            answered += answer.get().resolved;
        ASSERT_LE(p->blocking_busy(), webview::kMaxPendingPageRequests);
    }
    EXPECT_EQ(answered, kCommands);
    EXPECT_EQ(quit(*p), 0);
}

}  // namespace
}  // namespace sonvexa::testing
