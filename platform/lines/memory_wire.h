// The in-memory wire: the far end of a COM port in tests, a scripted peer on the same
// simulated timeline as the machine. One kind of line among the others (see endpoint.h).
#pragma once

#include <cstdint>
#include <deque>
#include <functional>

namespace platform {

// A byte on the in-memory wire with the simulated time (microseconds) it crossed.
struct WireByte {
    int64_t TimeUs;
    uint8_t Byte;
};

// The far end of a COM port in tests. The UART appends to FromUart as each character
// finishes on the line; it takes bytes from ToUart no earlier than their TimeUs and then
// at the line's pace. Peer, when set, is called whenever the machine advances (after each
// character sent, when a ToUart byte is taken, at WakeUs, and at the end of each advance),
// so a scripted far side can answer on the same timeline.
struct MemoryWire {
    std::deque<WireByte> FromUart;
    std::deque<WireByte> ToUart;
    bool Carrier = true;
    bool BreakSeen = false;  // the UART held the line in break at some time
    int64_t WakeUs = -1;     // call Peer at this time (-1: no wake-up wanted)
    int UartClock = 1;       // the UART's clock setting, as ",clock=N" gives it
    std::function<void(MemoryWire&, int64_t nowUs)> Peer;
};

}  // namespace platform
