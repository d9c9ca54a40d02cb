// The program's memory while it serves a long run of commands: what the heap holds after the run
// is what it held after the first commands, however many follow.
#include <malloc.h>

#include <cstddef>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sim/faults.h>

#include "shell_harness.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define SV_SANITIZED_HEAP 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define SV_SANITIZED_HEAP 1
#endif
#ifdef SV_SANITIZED_HEAP
// The sanitizers' allocator statistics (the compiler's runtime; its header is not always
// installed).
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace sonvexa::testing {
namespace {

// Bytes the heap holds for the program now (freed blocks in a sanitizer's quarantine excluded).
std::size_t live_heap_bytes() {
#ifdef SV_SANITIZED_HEAP
    return __sanitizer_get_current_allocated_bytes();
#else
    return mallinfo2().uordblks;
#endif
}

class CommandMemorySoak : public ShellTest {
  public:
    void SetUp() override {
        sim::win32::reset_to_default_world();
        // As in the program, which never resets the world: no call log.
        sim::win32::set_call_log(false);
    }

    // Command i of a varied run: the page's poll, volume and balance changes and an equalizer read.
    static void serve(Process& p, std::size_t i) {
        using nlohmann::json;
        const unsigned step = static_cast<unsigned>(i);
        InvokeOutcome reply;
        switch (i % 5) {
            case 0:
                reply = invoke(p, "diagnostics", json::object());
                break;
            case 1:
                reply = invoke(p, "set_audio",
                               json{{"target", step % 2 ? "speakers" : "microphone"},
                                    {"change", {{"volume", step % 101}}}});
                break;
            case 2:
                reply = invoke(
                    p, "set_audio",
                    json{{"target", "speakers"},
                         {"change",
                          {{"channel", {{"index", step % 2}, {"volume", 30 + step % 71}}}}}});
                break;
            case 3:
                reply = invoke(p, "set_audio",
                               json{{"target", "speakers"}, {"change", "resetBalance"}});
                break;
            default:
                reply = invoke(p, "equalizer", json::object());
                break;
        }
        ASSERT_TRUE(reply.resolved) << i << ": " << reply.json;
    }
};

TEST_F(CommandMemorySoak, TheHeapStaysFlatOverTwentyThousandCommands) {
    constexpr std::size_t kWarmUp = 2'000;
    constexpr std::size_t kCommands = 20'000;
    // Before the call log was switched off in the program it kept about 4 KB per command: 80 MB
    // over this run. A run with no per-command state grows by a few hundred bytes at most.
    constexpr std::size_t kAllowedGrowth = 64u << 10;

    auto p = start_ready();
    for (std::size_t i = 0; i < kWarmUp; ++i) {
        serve(*p, i);
    }
    const std::size_t settled = live_heap_bytes();
    for (std::size_t i = kWarmUp; i < kWarmUp + kCommands; ++i) {
        serve(*p, i);
        if (::testing::Test::HasFatalFailure()) {
            return;
        }
    }
    const std::size_t after = live_heap_bytes();
    const std::size_t growth = after > settled ? after - settled : 0;
    RecordProperty("heap_growth_bytes", std::to_string(growth));
    EXPECT_LT(growth, kAllowedGrowth)
        << "heap after warm-up " << settled << ", after the run " << after;
    EXPECT_EQ(quit(*p), 0);
}

}  // namespace
}  // namespace sonvexa::testing
