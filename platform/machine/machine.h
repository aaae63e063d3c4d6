// Inside the emulated machine: what the clock needs from the devices. Not for the program.
#pragma once

#include <cstdint>

namespace platform {

// Longest host wait in one step of a real-time delay: how late a busy line is read and
// written at most. Device events are caught up in order after each wait, so the emulated
// line keeps its pace; only the far side sees bytes up to this much later. Each wait costs
// the host a wake-up, a write and often a read, whatever the line's speed, so it is kept
// as long as the far side allows (about 20 ms).
constexpr int64_t MAX_HOST_WAIT_US = 20000;
// How far a delay may run the machine ahead of the host's clock (DelayReal): the far side
// sees bytes up to this much early, as it sees them up to a host wait late.
constexpr int64_t MAX_LEAD_US = 20000;

// Time of the earliest device event not yet processed, or -1 when no device expects one.
int64_t NextEventUs();
// Real mode: waits up to timeoutUs for input on the host endpoints (or the timeout).
void WaitForHostEvents(int64_t timeoutUs);

}  // namespace platform
