// The far side of a fuzzed session: the fuzzer's bytes played onto COM1's in-memory wire, on
// the virtual clock, while a whole session runs against them.
//
// Input layout: one options byte, then chunks, each a control byte, a length byte and that
// many bytes (fewer when the input ends first). A chunk falls due a gap after the chunk
// before it (the first one a short settling time after the session starts, once its port
// is open); its bytes then reach the UART at the line's pace. The control byte picks the
// gap and what else happens when the chunk falls due:
//
//   bits 0-3  gap, an index into CHUNK_GAPS_MS
//   bit 4     Escape is pressed
//   bit 5     the carrier drops (before the chunk's bytes)
//   bit 6     the carrier comes back
//
// The peer does not listen: a well-formed exchange is a matter of gaps long enough for the
// program to have asked. The options byte is the target's; its bits 0-1 pick the line
// speed from LINE_SPEEDS.
//
// Besides playing, the peer keeps the session honest. Virtual time: once the last chunk
// has fallen due, the program must take a byte from its receive ring (a read or a purge) at
// least once every QUIET_LIMIT_MS, and must have returned QUIET_LIMIT_MS after its last
// one. The longest legitimate quiet stretches are far shorter: eight header timeouts of
// 51.2 s for the slowest sender, and on the receiving side one attention string, which a
// sender may fill with 1023 breaks of 5 s each (85 minutes). A session quiet for longer
// waits without end. Processor time: a watchdog thread aborts an input that has burnt
// WATCHDOG_CPU_SECONDS of the program thread's time (a loop that never waits). Both
// abort(), which the fuzzer reports with the input.
#pragma once

#include <pthread.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "display/status_window.h"
#include "display/window_stack.h"
#include "platform/console/console.h"
#include "platform/dos/dos.h"
#include "platform/machine/clock.h"
#include "platform/machine/heap.h"
#include "platform/machine/pc.h"
#include "platform/machine/speaker.h"
#include "platform/machine/wiring.h"
#include "serial/uart_driver.h"
#include "shell/transfer_log.h"
#include "tests/support/scripted_peer.h"
#include "zmodem/protocol.h"

namespace fuzzpeer {

constexpr int32_t LINE_SPEEDS[4] = {57600, 19200, 2400, 1200};
constexpr uint8_t OPTION_SPEED = 0x03;
constexpr int64_t CHUNK_GAPS_MS[16] = {0,   1,    5,    20,   50,   100,   200,   500,
                                       800, 1000, 1500, 2500, 5000, 10500, 30000, 61000};
constexpr uint8_t CONTROL_GAP = 0x0F;
constexpr uint8_t CONTROL_ESCAPE = 0x10;
constexpr uint8_t CONTROL_DROP_CARRIER = 0x20;
constexpr uint8_t CONTROL_RAISE_CARRIER = 0x40;
// The session opens its window and its port before it listens; bytes sent earlier would
// meet a closed port.
constexpr int64_t SETTLE_MS = 300;
constexpr int64_t QUIET_LIMIT_MS = 3 * 3600 * 1000;
constexpr double WATCHDOG_CPU_SECONDS = 5.0;

struct Event {
    int64_t DueUs;
    uint8_t Control;
};

// What one input does besides its bytes, and how far its session has got.
struct PeerState {
    platform::MemoryWire Wire;
    std::vector<Event> Events;
    size_t NextEvent = 0;
    std::vector<uint8_t> Played;  // the chunks' bytes in the order they go on the line
    int64_t LastDueUs = 0;        // when the last chunk falls due
    int64_t LastProgressUs = 0;   // when the program last took a received byte
    uint16_t LastTail = 0;        // the receive ring's read index then
    // The transmit ring was seen full: the driver drops a byte it cannot queue within its
    // wait (a remote that sent XOFF holds the line), so the output may have holes.
    bool OutputMayBeLost = false;
};

inline PeerState Peer;

// ---- the watchdog ----

struct WatchdogState {
    clockid_t ProgramClock{};
    std::atomic<double> InputStartCpu{-1.0};  // -1: no input running
};

inline WatchdogState Watchdog;

inline double CpuSeconds(clockid_t clock) {
    timespec t{};
    clock_gettime(clock, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

inline void WatchProgramThread() {
    for (;;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        double start = Watchdog.InputStartCpu.load();
        if (start < 0) continue;
        if (CpuSeconds(Watchdog.ProgramClock) - start > WATCHDOG_CPU_SECONDS) {
            std::fprintf(stderr, "fuzz session: one input used over %.0f s of processor time\n",
                         WATCHDOG_CPU_SECONDS);
            std::abort();
        }
    }
}

// Starts the watchdog once per process, for the thread that calls it.
inline void StartWatchdogOnce() {
    static bool started = false;
    if (started) return;
    started = true;
    pthread_getcpuclockid(pthread_self(), &Watchdog.ProgramClock);
    std::thread(WatchProgramThread).detach();
}

inline void InputStarted() {
    Watchdog.InputStartCpu.store(CpuSeconds(Watchdog.ProgramClock));
}

inline void InputEnded() {
    Watchdog.InputStartCpu.store(-1.0);
}

// ---- playing the input ----

inline void Check(bool condition, const char* what) {
    if (condition) return;
    std::fprintf(stderr, "fuzz session: %s\n", what);
    std::abort();
}

inline void ApplyEvent(platform::MemoryWire& wire, uint8_t control) {
    if (control & CONTROL_DROP_CARRIER) wire.Carrier = false;
    if (control & CONTROL_RAISE_CARRIER) wire.Carrier = true;
    if (control & CONTROL_ESCAPE) platform::PushKeys("\x1b");
}

inline bool TransmitRingFull() {
    const ByteRing& ring = Uart.TransmitRing;
    if (ring.Data == nullptr) return false;
    const uint16_t next = ring.Head + 1 > ring.Last ? 0 : static_cast<uint16_t>(ring.Head + 1);
    return next == ring.Tail;
}

// Called whenever the machine advances: applies what has fallen due and checks the bound.
// A byte is dropped only after the ring has been full for a wait of many milliseconds, so
// a full ring cannot escape the call at the end of each of them.
inline void RunPeer(platform::MemoryWire& wire, int64_t nowUs) {
    if (TransmitRingFull()) Peer.OutputMayBeLost = true;
    if (Uart.ReceiveRing.Tail != Peer.LastTail) {
        Peer.LastTail = Uart.ReceiveRing.Tail;
        Peer.LastProgressUs = nowUs;
    }
    const int64_t quietSinceUs = std::max(Peer.LastProgressUs, Peer.LastDueUs);
    Check(nowUs - quietSinceUs <= QUIET_LIMIT_MS * 1000, "the session waits without end");
    while (Peer.NextEvent < Peer.Events.size() && Peer.Events[Peer.NextEvent].DueUs <= nowUs)
        ApplyEvent(wire, Peer.Events[Peer.NextEvent++].Control);
    wire.WakeUs = Peer.NextEvent < Peer.Events.size() ? Peer.Events[Peer.NextEvent].DueUs : -1;
}

// A fresh machine for one input: virtual clock at 0, headless console, empty heap, DOS and
// driver state, no windows, an empty results log, COM1 on the peer's wire.
inline void StartMachine() {
    ResetSubsystemsForTest();
    ResetTransferLog();
    Peer.Wire = platform::MemoryWire{};
    Peer.Wire.Peer = RunPeer;
    platform::WireComPortToMemory(1, &Peer.Wire);
}

// Queues the chunks after the options byte on the wire and notes their events.
inline void PlayChunks(const uint8_t* data, size_t size) {
    Peer.Events.clear();
    Peer.NextEvent = 0;
    Peer.Played.clear();
    int64_t dueUs = platform::NowUs() + SETTLE_MS * 1000;
    size_t i = 1;
    while (i < size) {
        const uint8_t control = data[i++];
        size_t length = i < size ? data[i++] : 0;
        if (length > size - i) length = size - i;
        dueUs += CHUNK_GAPS_MS[control & CONTROL_GAP] * 1000;
        if (control & (CONTROL_ESCAPE | CONTROL_DROP_CARRIER | CONTROL_RAISE_CARRIER)) {
            Peer.Events.push_back({dueUs, control});
        }
        for (size_t k = 0; k < length; ++k) {
            Peer.Wire.ToUart.push_back({dueUs, data[i + k]});
            Peer.Played.push_back(data[i + k]);
        }
        i += length;
    }
    Peer.LastDueUs = dueUs;
    Peer.LastProgressUs = 0;
    Peer.LastTail = Uart.ReceiveRing.Tail;
    Peer.OutputMayBeLost = false;
    Peer.Wire.WakeUs = Peer.Events.empty() ? -1 : Peer.Events.front().DueUs;
}

inline int32_t LineSpeed(uint8_t options) {
    return LINE_SPEEDS[options & OPTION_SPEED];
}

// With DORVAK_FUZZ_TRACE set (when looking into one input by hand), prints the session's
// result, its virtual duration and what the program sent, decoded.
inline void TraceSession(const char* session, bool result) {
    if (std::getenv("DORVAK_FUZZ_TRACE") == nullptr) return;
    Bytes sent;
    for (const auto& b : Peer.Wire.FromUart)
        sent.push_back(b.Byte);
    std::fprintf(stderr, "%s returned %s after %.1f s\n%s", session, result ? "true" : "false",
                 static_cast<double>(platform::NowUs()) / 1e6,
                 Describe(DecodeFrames(sent)).c_str());
}

// Leaves nothing of the input behind: COM1 disconnected, no keys waiting.
inline void StopMachine() {
    platform::WireComPortToMemory(1, nullptr);
    while (platform::KeyWaiting())
        platform::ReadKey();
}

}  // namespace fuzzpeer
