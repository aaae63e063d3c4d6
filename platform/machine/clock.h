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
