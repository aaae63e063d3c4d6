// The machine's clock on real time: a delay may run the machine ahead of the host, by at
// most 20 ms, and the clock never goes back, whatever the mix of delays.
#include "platform/machine/clock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>

#include "platform/machine/pc.h"
#include "platform/machine/wiring.h"

using namespace platform;

namespace {

constexpr int64_t MOST_AHEAD_US = 20000;

TEST(RealClock, DelaysLastTheirLengthAndRunAheadOfTheHostTwentyMillisecondsAtMost) {
    ResetMachine();
    // Taken before the clock starts, so the host's elapsed time is never the smaller one.
    auto hostStart = std::chrono::steady_clock::now();
    UseRealClock();
    auto hostUs = [hostStart] {
        return std::chrono::duration_cast<std::chrono::microseconds>(
                   std::chrono::steady_clock::now() - hostStart)
            .count();
    };
    // Short and long delays, runs of equal ones (a sender waiting on a full ring, a reader
    // polling) and a zero.
    const uint32_t delays[] = {1, 5, 20, 20, 20, 35, 3, 0, 10, 10, 50, 2, 20};
    int64_t previous = NowUs();
    for (uint32_t ms : delays) {
        SCOPED_TRACE(ms);
        int64_t before = NowUs();
        EXPECT_GE(before, previous);
        DelayMs(ms);
        int64_t after = NowUs();
        EXPECT_GE(after - before, static_cast<int64_t>(ms) * 1000);
        EXPECT_LE(after, hostUs() + MOST_AHEAD_US);
        previous = after;
    }
    UseVirtualClock();
}

}  // namespace
