// The machine's clock: every wait of the program is a DelayMs, and devices advance only
// inside platform calls. In real mode the clock is the host's monotonic clock; in virtual
// mode (tests) DelayMs moves simulated time forward at once, with every device event and
// scripted peer on the same timeline.
#pragma once

#include <cstdint>

namespace platform {

// Milliseconds since the clock was started or last switched (never goes back).
int64_t Now();
// The same clock in microseconds; the UART model paces characters on it.
int64_t NowUs();

// Waits ms milliseconds. Devices advance and pending interrupts are delivered during
// the wait, as between two instructions on the PC.
void DelayMs(uint32_t ms);
// The same wait, ended early once `ready` holds after the devices have advanced (a byte
// came in, say): checked at each device event or host wake-up, not before the first.
void DelayMsUntil(uint32_t ms, bool (*ready)());

// What the clock drives while time passes: the machine's devices. The machine attaches them
// as the program starts (pc.cpp), so the clock knows nothing of what they are; without them
// a delay only counts time.
struct ClockDevices {
    // Time of the earliest device event not yet processed, or -1 when none is expected.
    int64_t (*NextEventUs)() = nullptr;
    // Brings every device up to the current time and delivers pending interrupts.
    void (*Advance)() = nullptr;
    // Real mode: waits up to timeoutUs for input on the host lines (or the timeout).
    void (*WaitForHostEvents)(int64_t timeoutUs) = nullptr;
};
void AttachClockDevices(const ClockDevices& devices);

// Longest host wait in one step of a real-time delay: how late a busy line is read and
// written at most. Device events are caught up in order after each wait, so the emulated
// line keeps its pace; only the far side sees bytes up to this much later. Each wait costs
// the host a wake-up, a write and often a read, whatever the line's speed, so it is kept
// as long as the far side allows (about 20 ms).
constexpr int64_t MAX_HOST_WAIT_US = 20000;
// How far a delay may run the machine ahead of the host's clock (DelayReal): the far side
// sees bytes up to this much early, as it sees them up to a host wait late.
constexpr int64_t MAX_LEAD_US = 20000;

// Switches to simulated time starting at 0 (tests). Resets nothing else.
void UseVirtualClock();
// Switches back to the host clock.
void UseRealClock();
bool VirtualClockInUse();

// Time of day, for DOS's get-time service. Real mode: the host's local time. Virtual mode:
// a start time a test may set (seconds since midnight) plus the simulated time elapsed.
struct TimeOfDay {
    int Hour, Minute, Second, Hundredths;
};
TimeOfDay CurrentTimeOfDay();
void SetVirtualTimeOfDay(int32_t secondsSinceMidnight);

}  // namespace platform
