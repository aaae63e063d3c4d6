#include "platform/machine/clock.h"

#include <algorithm>
#include <chrono>
#include <ctime>

#include "platform/host/process.h"

namespace platform {
namespace {

struct ClockState {
    bool Virtual = false;
    int64_t VirtualUs = 0;
    std::chrono::steady_clock::time_point RealStart = std::chrono::steady_clock::now();
    int32_t VirtualStartSeconds = 12 * 3600;  // noon, far from midnight
    // Real mode: the clock reads no earlier than this (see DelayReal).
    int64_t AheadUntilUs = 0;
};
ClockState clock;
// Constant-initialised, so that it is in place before any constructor runs.
ClockDevices devices;

int64_t NextEventUs() {
    return devices.NextEventUs ? devices.NextEventUs() : -1;
}

void AdvanceMachine() {
    if (devices.Advance) devices.Advance();
}

void WaitForHostEvents(int64_t timeoutUs) {
    if (devices.WaitForHostEvents) devices.WaitForHostEvents(timeoutUs);
}

void DelayVirtual(uint32_t ms, bool (*ready)()) {
    int64_t target = clock.VirtualUs + static_cast<int64_t>(ms) * 1000;
    int64_t stuckAt = -1;
    for (;;) {
        int64_t next = NextEventUs();
        if (next < 0 || next > target) break;
        if (next > clock.VirtualUs) {
            clock.VirtualUs = next;
        } else if (next == stuckAt) {
            ++clock.VirtualUs;  // an event that cannot be served now must not stop time
        }
        stuckAt = next;
        AdvanceMachine();
        if (ready != nullptr && ready()) return;
    }
    clock.VirtualUs = target;
    AdvanceMachine();
}

int64_t RealUs() {
    auto elapsed = std::chrono::steady_clock::now() - clock.RealStart;
    return std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count();
}

// A delay lets the machine run ahead of the host by up to its own length (at most
// MAX_LEAD_US): the clock jumps forward at once, the devices catch up to it, and what the
// UART sends in that time is written to the host before the wait instead of after it. The
// clock then stands still until the host's time has caught up, so it never goes back. A
// program that waits again and again (a sender with a full ring, a reader polling) then
// wakes the host once per delay plus lead, not once per delay, while the far side sees each
// byte within the lead before or after its time. Input that comes while the clock is ahead
// is taken at the clock's time, as on a line that much longer.
void DelayReal(uint32_t ms, bool (*ready)()) {
    int64_t target = NowUs() + static_cast<int64_t>(ms) * 1000;
    int64_t lead = std::min<int64_t>(static_cast<int64_t>(ms) * 1000, MAX_LEAD_US);
    // Only from a clock that has been caught up: pushed a little further at each of a run
    // of delays, it would make the host write a few characters again before every sleep.
    int64_t real = RealUs();
    if (clock.AheadUntilUs <= real) clock.AheadUntilUs = real + lead;
    for (;;) {
        AdvanceMachine();
        CheckBreak();
        if (NowUs() >= target || (ready != nullptr && ready())) break;
        // Device events are caught up in order after the wait, so there is no need to wake
        // for each character; an idle line's input ends the wait early.
        // While the clock stands ahead nothing is due, so that stretch is slept through too.
        int64_t host = RealUs();
        int64_t wait = std::min(target - host,
                                std::max<int64_t>(clock.AheadUntilUs - host, 0) + MAX_HOST_WAIT_US);
        if (wait > 0) WaitForHostEvents(wait);
    }
}

}  // namespace

void AttachClockDevices(const ClockDevices& attached) {
    devices = attached;
}

int64_t NowUs() {
    if (clock.Virtual) return clock.VirtualUs;
    return std::max(RealUs(), clock.AheadUntilUs);
}

int64_t Now() {
    return NowUs() / 1000;
}

void DelayMs(uint32_t ms) {
    DelayMsUntil(ms, nullptr);
}

void DelayMsUntil(uint32_t ms, bool (*ready)()) {
    if (clock.Virtual) {
        DelayVirtual(ms, ready);
    } else {
        DelayReal(ms, ready);
    }
}

void UseVirtualClock() {
    clock.Virtual = true;
    clock.VirtualUs = 0;
}

void UseRealClock() {
    clock.Virtual = false;
    clock.RealStart = std::chrono::steady_clock::now();
    clock.AheadUntilUs = 0;
}

bool VirtualClockInUse() {
    return clock.Virtual;
}

TimeOfDay CurrentTimeOfDay() {
    if (clock.Virtual) {
        int64_t hundredths = clock.VirtualStartSeconds * 100LL + clock.VirtualUs / 10000;
        hundredths %= 86400LL * 100;
        int32_t seconds = static_cast<int32_t>(hundredths / 100);
        return {seconds / 3600, seconds / 60 % 60, seconds % 60,
                static_cast<int>(hundredths % 100)};
    }
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    tm local{};
    localtime_r(&ts.tv_sec, &local);
    return {local.tm_hour, local.tm_min, local.tm_sec, static_cast<int>(ts.tv_nsec / 10000000)};
}

void SetVirtualTimeOfDay(int32_t secondsSinceMidnight) {
    // Counted from the current virtual time, so that the time of day reads this value now.
    int64_t elapsed = clock.VirtualUs / 1000000;
    clock.VirtualStartSeconds =
        static_cast<int32_t>(((secondsSinceMidnight - elapsed) % 86400 + 86400) % 86400);
}

}  // namespace platform
