#include "platform/machine/pc.h"

#include <poll.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/host/notice.h"
#include "platform/host/process.h"
#include "platform/lines/tap.h"
#include "platform/machine/clock.h"
#include "platform/machine/memory.h"
#include "platform/machine/uart8250.h"
#include "platform/machine/wiring.h"

namespace platform {

namespace pic {
constexpr uint16_t MASTER_COMMAND = 0x20, MASTER_DATA = 0x21;
constexpr uint16_t SLAVE_COMMAND = 0xA0, SLAVE_DATA = 0xA1;
constexpr uint8_t EOI = 0x20;                 // non-specific end of interrupt
constexpr uint8_t MASTER_VECTOR_BASE = 0x08;  // IRQ 0-7 on vectors 8-15
// Masks as DOS leaves them: timer, keyboard, cascade and diskette unmasked.
constexpr uint8_t MASTER_MASK_AT_BOOT = 0xB8, SLAVE_MASK_AT_BOOT = 0xBD;
}  // namespace pic

namespace {

constexpr uint16_t UART_BASES[4] = {0x3F8, 0x2F8, 0x3E8, 0x2E8};
constexpr int UART_IRQS[4] = {4, 3, 4, 3};
// The host endpoints are read and written at most this often (system calls cost more than
// the emulation itself); events in between are caught up in order.
constexpr int64_t HOST_PUMP_US = 1000;
constexpr int QUIET_ACCESSES_PER_CLOCK_READ = 32;
// Ticks of the BIOS clock: 1193182 / 65536 a second.
constexpr double TICKS_PER_SECOND = 1193182.0 / 65536.0;

struct Pic {
    uint8_t Mask = 0;
    uint8_t InService = 0;
};

struct ComWiring {
    MemoryWire* Wire = nullptr;
    std::string Endpoint;  // empty: from the environment (when allowed)
};

struct Machine {
    Uart8250 Uarts[4];
    ComWiring Wiring[4];
    bool UseEnvironment = true;
    Pic Pics[2];
    InterruptHandler Vectors[256] = {};
    bool InterruptFlag = true;
    int HandlerDepth = 0;
    bool Advancing = false;
    int64_t AdvanceUs = 0;  // the time the advance in progress brings the devices up to
    // Real time only: before this, a port access has nothing to bring up to date (no device
    // event due, no host pump due); 0 when unknown.
    int64_t QuietUntilUs = 0;
    // Real time only: port accesses that may still take LastNowUs as their time without
    // reading the clock (see Advance).
    int QuietAccesses = 0;
    int64_t LastNowUs = 0;  // the clock as last read for a port access
    int64_t LastPumpUs = -1000000;
    bool ExitHookRegistered = false;

    Machine() {
        for (int i = 0; i < 4; ++i) {
            Uarts[i].Com = i + 1;
            Uarts[i].Base = UART_BASES[i];
        }
        Pics[0].Mask = pic::MASTER_MASK_AT_BOOT;
        Pics[1].Mask = pic::SLAVE_MASK_AT_BOOT;
    }
};

Machine machine;

void InitUarts() {
    for (int i = 0; i < 4; ++i) {
        Uart8250& u = machine.Uarts[i];
        DisconnectEndpoint(u.Line);
        u = Uart8250{};
        u.Com = i + 1;
        u.Base = UART_BASES[i];
    }
}

std::string SettingOf(int index) {
    const ComWiring& w = machine.Wiring[index];
    if (!w.Endpoint.empty()) return w.Endpoint;
    if (!machine.UseEnvironment) return "";
    std::string name = "DORVAK_COM" + std::to_string(index + 1);
    const char* value = std::getenv(name.c_str());
    if (value && *value) return value;
    return "/dev/ttyS" + std::to_string(index);
}

// The endpoint is connected when the program first touches the UART.
void Probe(Uart8250& u) {
    if (u.Probed) return;
    u.Probed = true;
    int index = u.Com - 1;
    if (machine.Wiring[index].Wire) {
        ConnectMemory(u.Line, machine.Wiring[index].Wire);
        u.Clock = machine.Wiring[index].Wire->UartClock;
    } else {
        std::string setting = SettingOf(index);
        if (setting.empty()) return;
        std::string error;
        if (!ConnectEndpoint(u.Line, setting, error)) {
            // Not on top of whatever the program has drawn: the console places it.
            ShowHostNotice("COM" + std::to_string(u.Com) + ": " + error, true);
            return;
        }
        u.Line.Com = u.Com;
        // Every time: a hook already run (or forgotten by a test) is registered again.
        RegisterExitHook(ReleaseEndpoints);
        u.Clock = u.Line.Clock;
    }
    u.Present = true;
    bool carrier = EndpointCarrier(u.Line, NowUs());
    u.Msr = static_cast<uint8_t>(uart::MSR_CTS | uart::MSR_DSR | (carrier ? uart::MSR_DCD : 0));
}

Uart8250* UartAt(uint16_t port) {
    for (auto& u : machine.Uarts) {
        if (port >= u.Base && port < u.Base + 8) return &u;
    }
    return nullptr;
}

// One bit per IRQ line that a UART holds up.
uint8_t RaisedIrqs() {
    uint8_t raised = 0;
    for (int i = 0; i < 4; ++i) {
        // Checked here first: this runs at every port access, and most ports are absent or
        // have their interrupt line switched off.
        const Uart8250& u = machine.Uarts[i];
        if (!u.Present || !(u.Mcr & uart::MCR_OUT2)) continue;
        if (UartInterruptLine(u)) raised |= static_cast<uint8_t>(1 << UART_IRQS[i]);
    }
    return raised;
}

// The master's highest-priority IRQ that may be delivered now, or -1.
int DeliverableIrq() {
    const Pic& master = machine.Pics[0];
    uint8_t requests = static_cast<uint8_t>(RaisedIrqs() & ~master.Mask);
    if (requests == 0) return -1;
    for (int irq = 0; irq < 8; ++irq) {
        uint8_t bit = static_cast<uint8_t>(1 << irq);
        if (master.InService & bit) return -1;  // equal or lower priority waits for its EOI
        if (requests & bit) return irq;
    }
    return -1;
}

void DeliverInterrupts() {
    while (machine.InterruptFlag && machine.HandlerDepth == 0) {
        int irq = DeliverableIrq();
        if (irq < 0) return;
        InterruptHandler handler = machine.Vectors[pic::MASTER_VECTOR_BASE + irq];
        if (!handler) return;  // nobody listens; the request stays pending
        machine.Pics[0].InService |= static_cast<uint8_t>(1 << irq);
        // Outside an advance the handler's accesses take this time (see Advance).
        if (!machine.Advancing) machine.LastNowUs = NowUs();
        // The processor clears IF on entry; IRET puts the flags back.
        machine.InterruptFlag = false;
        ++machine.HandlerDepth;
        handler();
        --machine.HandlerDepth;
        machine.InterruptFlag = true;
    }
}

void NonSpecificEoi(Pic& p) {
    for (int irq = 0; irq < 8; ++irq) {
        uint8_t bit = static_cast<uint8_t>(1 << irq);
        if (p.InService & bit) {
            p.InService &= static_cast<uint8_t>(~bit);
            return;
        }
    }
}

void CallPeers(int64_t nowUs) {
    for (auto& u : machine.Uarts) {
        if (u.Present && u.Line.Kind == EndpointKind::Memory && u.Line.Wire && u.Line.Wire->Peer) {
            u.Line.Wire->Peer(*u.Line.Wire, nowUs);
        }
    }
}

int64_t PeerWakeUs() {
    int64_t next = -1;
    for (auto& u : machine.Uarts) {
        if (u.Present && u.Line.Kind == EndpointKind::Memory && u.Line.Wire) {
            int64_t w = u.Line.Wire->WakeUs;
            if (w >= 0 && (next < 0 || w < next)) next = w;
        }
    }
    return next;
}

// Whether each character this UART receives now reaches a handler at once: only then
// can input be caught up character by character, else it would all land on the UART's one
// receive register.
bool ReceiveInterruptsDelivered(int index) {
    const Uart8250& u = machine.Uarts[index];
    int irq = UART_IRQS[index];
    return machine.InterruptFlag && (u.Mcr & uart::MCR_OUT2) && (u.Ier & uart::IER_RECEIVED_DATA) &&
           !(machine.Pics[0].Mask & (1 << irq)) && !machine.Pics[0].InService &&
           machine.Vectors[pic::MASTER_VECTOR_BASE + irq];
}

// True when input was read that may already be due.
bool PollUarts(int64_t nowUs, bool force) {
    bool pump = force || nowUs - machine.LastPumpUs >= HOST_PUMP_US;
    if (pump) machine.LastPumpUs = nowUs;
    bool due = false;
    for (int i = 0; i < 4; ++i) {
        Uart8250& u = machine.Uarts[i];
        if (pump) {
            bool catchUp = ReceiveInterruptsDelivered(i);
            due = (UartPump(u, nowUs, catchUp) && catchUp) || due;
        }
        UartPollCarrier(u, nowUs);
    }
    return due;
}

// Processes every device event due by now, in order, with the interrupts each one raises.
void StepDueEvents(int64_t now) {
    for (;;) {
        // Each UART's next event, found once per step: this loop runs for every character.
        int64_t events[4];
        int64_t next = PeerWakeUs();
        for (int i = 0; i < 4; ++i) {
            events[i] = UartNextEventUs(machine.Uarts[i]);
            if (events[i] >= 0 && (next < 0 || events[i] < next)) next = events[i];
        }
        if (next < 0 || next > now) break;
        bool stepped = false;
        for (int i = 0; i < 4; ++i) {
            if (events[i] == next) stepped = UartStep(machine.Uarts[i], next) || stepped;
        }
        int64_t wake = PeerWakeUs();
        if (wake >= 0 && wake <= next) {
            for (auto& u : machine.Uarts) {
                if (u.Present && u.Line.Kind == EndpointKind::Memory && u.Line.Wire &&
                    u.Line.Wire->WakeUs == wake) {
                    u.Line.Wire->WakeUs = -1;
                }
            }
            stepped = true;
        }
        if (stepped) CallPeers(next);
        for (auto& u : machine.Uarts) {
            if (u.Present) UartPollCarrier(u, next);
        }
        DeliverInterrupts();
        if (!stepped) break;
    }
}

// Returns the time a port access made now happens at: inside an advance, the time it
// brings the devices up to (the handlers it calls run there; the host clock need not be
// read again for each of their port accesses), else the clock's.
int64_t NextEventUs();

int64_t Advance(bool force) {
    if (machine.Advancing) return machine.AdvanceUs;
    // A handler called from a port access runs at that access's time.
    if (machine.HandlerDepth > 0) return machine.LastNowUs;
    // A program reading a register thousands of times a second (the carrier before each
    // received byte) would otherwise run the whole scan each time, and reading the host's
    // clock for each costs about as much as the access itself: while nothing is due, a
    // few accesses in a row share one reading, microseconds apart at most.
    if (!force && machine.QuietAccesses > 0) {
        --machine.QuietAccesses;
        return machine.LastNowUs;
    }
    int64_t now = NowUs();
    machine.LastNowUs = now;
    if (!force && now < machine.QuietUntilUs) {
        if (!VirtualClockInUse()) machine.QuietAccesses = QUIET_ACCESSES_PER_CLOCK_READ;
        return now;
    }
    machine.QuietAccesses = 0;
    machine.Advancing = true;
    machine.AdvanceUs = now;
    if (!VirtualClockInUse()) {
        for (auto& u : machine.Uarts)
            UartLimitCatchUp(u, now);
    }
    StepDueEvents(now);
    // After the events, so that what the UART sent up to now leaves in the same write as
    // anything still held; input it read that came in earlier is caught up at once.
    if (PollUarts(now, force)) StepDueEvents(now);
    CallPeers(now);
    for (auto& u : machine.Uarts)
        UartPollCarrier(u, now);
    DeliverInterrupts();
    machine.Advancing = false;
    machine.QuietUntilUs = 0;
    if (!VirtualClockInUse()) {
        int64_t quiet = machine.LastPumpUs + HOST_PUMP_US;
        int64_t next = NextEventUs();
        if (next >= 0 && next < quiet) quiet = next;
        machine.QuietUntilUs = quiet;
    }
    return now;
}

void AdvanceMachine() {
    Advance(true);
}

int64_t NextEventUs() {
    int64_t next = PeerWakeUs();
    for (auto& u : machine.Uarts) {
        int64_t e = UartNextEventUs(u);
        if (e >= 0 && (next < 0 || e < next)) next = e;
    }
    return next;
}

void WaitForHostEvents(int64_t timeoutUs) {
    // At most a read and a write side per UART.
    pollfd fds[8];
    Endpoint* readers[8];  // the endpoint of each fds entry that is a read side
    nfds_t count = 0;
    Endpoint* unwatched[4];  // lines whose input the wait does not watch
    int unwatchedCount = 0;
    int64_t now = NowUs();
    for (auto& u : machine.Uarts) {
        if (!u.Present) continue;
        FlushOutput(u.Line, now, timeoutUs);
        int r = ReadDescriptor(u.Line, now), w = WriteDescriptorIfPending(u.Line);
        if (r >= 0) {
            fds[count] = {r, POLLIN, 0};
            readers[count++] = &u.Line;
        } else {
            unwatched[unwatchedCount++] = &u.Line;
        }
        if (w >= 0) {
            fds[count] = {w, POLLOUT, 0};
            readers[count++] = nullptr;
        }
    }
    timespec wait{static_cast<time_t>(timeoutUs / 1000000),
                  static_cast<long>(timeoutUs % 1000000) * 1000};
    int ready = ppoll(fds, count, &wait, nullptr);
    for (int i = 0; i < unwatchedCount; ++i)
        NoteHostWait(*unwatched[i]);
    // Each system call costs the host more than the emulation between two of them: a line
    // the wait watched needs no read or hang-up check of its own until its periods run
    // again from here.
    if (ready < 0) return;  // a signal: what the wait saw is not known
    int64_t woke = count > 0 ? NowUs() : now;
    for (nfds_t i = 0; i < count; ++i) {
        if (!readers[i]) continue;
        if (ready > 0 && fds[i].revents != 0) {
            NoteHostInput(*readers[i], fds[i].revents);
        } else {
            NoteHostQuiet(*readers[i], woke);
        }
    }
}

// The clock drives the devices through these. Attached while the program is loaded, before
// anything can wait.
const bool clockAttached =
    (AttachClockDevices({NextEventUs, AdvanceMachine, WaitForHostEvents}), true);

}  // namespace

uint8_t PortIn(uint16_t port) {
    int64_t now = Advance(false);
    uint8_t value = 0xFF;
    if (Uart8250* u = UartAt(port)) {
        Probe(*u);
        if (u->Present) value = UartRead(*u, static_cast<uint16_t>(port - u->Base), now);
    } else if (port == pic::MASTER_DATA) {
        value = machine.Pics[0].Mask;
    } else if (port == pic::SLAVE_DATA) {
        value = machine.Pics[1].Mask;
    } else if (port == pic::MASTER_COMMAND || port == pic::SLAVE_COMMAND) {
        value = 0;
    }
    DeliverInterrupts();
    return value;
}

void PortOut(uint16_t port, uint8_t value) {
    int64_t now = Advance(false);
    if (Uart8250* u = UartAt(port)) {
        machine.QuietUntilUs = 0;  // a character started or a speed changed: new events
        machine.QuietAccesses = 0;
        Probe(*u);
        if (u->Present) UartWrite(*u, static_cast<uint16_t>(port - u->Base), value, now);
    } else if (port == pic::MASTER_DATA) {
        machine.Pics[0].Mask = value;
    } else if (port == pic::SLAVE_DATA) {
        machine.Pics[1].Mask = value;
    } else if (port == pic::MASTER_COMMAND && value == pic::EOI) {
        NonSpecificEoi(machine.Pics[0]);
    } else if (port == pic::SLAVE_COMMAND && value == pic::EOI) {
        NonSpecificEoi(machine.Pics[1]);
    }
    DeliverInterrupts();
}

void DisableInterrupts() {
    machine.InterruptFlag = false;
}

void EnableInterrupts() {
    machine.InterruptFlag = true;
    DeliverInterrupts();
}

bool InterruptsEnabled() {
    return machine.InterruptFlag;
}

InterruptHandler GetVector(uint8_t vector) {
    return machine.Vectors[vector];
}

void SetVector(uint8_t vector, InterruptHandler handler) {
    machine.Vectors[vector] = handler;
}

uint16_t BiosSerialInit(uint16_t portIndex, uint8_t init) {
    static const uint16_t divisors[8] = {1047, 768, 384, 192, 96, 48, 24, 12};
    if (portIndex > 3) return 0;
    Uart8250& u = machine.Uarts[portIndex];
    Probe(u);
    if (!u.Present) return 0xFFFF;
    uint16_t divisor = divisors[init >> 5];
    uint8_t lcr = init & 0x07;                        // data bits, stop bits
    if (init & 0x08) lcr |= uart::LCR_PARITY_ENABLE;  // odd or even
    if ((init & 0x18) == 0x18) lcr |= uart::LCR_EVEN_PARITY;
    int64_t now = NowUs();
    UartWrite(u, uart::LCR, uart::LCR_DLAB, now);
    UartWrite(u, uart::DLL, static_cast<uint8_t>(divisor & 0xFF), now);
    UartWrite(u, uart::DLM, static_cast<uint8_t>(divisor >> 8), now);
    UartWrite(u, uart::LCR, lcr, now);
    return static_cast<uint16_t>((u.Lsr << 8) | u.Msr);
}

uint32_t SerialLineSpeed(uint16_t portIndex) {
    if (portIndex > 3) return 0;
    Uart8250& u = machine.Uarts[portIndex];
    Probe(u);
    if (!u.Present) return 0;
    return static_cast<uint32_t>(UartLineFormat(u).BitsPerSecond);
}

uint16_t BiosEquipment() {
    return PeekWord(BIOS_DATA_SEGMENT, BDA_EQUIPMENT);
}

// No device needs to advance for the clock to be read, so reading it only brings the BIOS
// data area's copy of the count up to date.
uint32_t BiosTickCount() {
    auto ticks = static_cast<uint32_t>(static_cast<double>(NowUs()) * TICKS_PER_SECOND / 1e6);
    PokeWord(BIOS_DATA_SEGMENT, BDA_TICK_COUNT, static_cast<uint16_t>(ticks & 0xFFFF));
    PokeWord(BIOS_DATA_SEGMENT, BDA_TICK_COUNT + 2, static_cast<uint16_t>(ticks >> 16));
    return ticks;
}

void ResetMachine() {
    ResetMemory();
    InitUarts();
    for (auto& w : machine.Wiring)
        w = ComWiring{};
    machine.UseEnvironment = false;
    machine.Pics[0] = {pic::MASTER_MASK_AT_BOOT, 0};
    machine.Pics[1] = {pic::SLAVE_MASK_AT_BOOT, 0};
    for (auto& v : machine.Vectors)
        v = nullptr;
    machine.InterruptFlag = true;
    machine.HandlerDepth = 0;
    machine.Advancing = false;
    machine.QuietUntilUs = 0;
    machine.QuietAccesses = 0;
    machine.LastNowUs = 0;
}

void WireComPortToMemory(int com, MemoryWire* wire) {
    if (com < 1 || com > 4) return;
    Uart8250& u = machine.Uarts[com - 1];
    DisconnectEndpoint(u.Line);
    u.Probed = false;
    u.Present = false;
    machine.Wiring[com - 1] = ComWiring{wire, ""};
}

void WireComPort(int com, const std::string& endpoint) {
    if (com < 1 || com > 4) return;
    Uart8250& u = machine.Uarts[com - 1];
    DisconnectEndpoint(u.Line);
    u.Probed = false;
    u.Present = false;
    machine.Wiring[com - 1] = ComWiring{nullptr, endpoint};
}

void ReleaseEndpoints() {
    for (auto& u : machine.Uarts) {
        DisconnectEndpoint(u.Line);
        u.Present = false;
    }
    CloseTap();
}

std::string ComPortWiring(int com) {
    if (com < 1 || com > 4) return "";
    return SettingOf(com - 1);
}

int ComPortClock(int com) {
    if (com < 1 || com > 4) return 1;
    const ComWiring& w = machine.Wiring[com - 1];
    if (w.Wire != nullptr) return w.Wire->UartClock;
    platform::EndpointSetting parsed;
    std::string error;
    if (!ParseEndpointSetting(SettingOf(com - 1), parsed, error)) return 1;
    return parsed.Clock;
}

bool StdioIsLine() {
    for (int i = 0; i < 4; ++i) {
        platform::EndpointSetting parsed;
        std::string error;
        if (ParseEndpointSetting(SettingOf(i), parsed, error) && parsed.Target == "stdio")
            return true;
    }
    return false;
}

}  // namespace platform
