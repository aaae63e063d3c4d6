// What every kind of line shares: the byte queues each way, when the host is read and
// written, input placed at the times it came in, carrier, the settings held for a fault
// handler, and the bounded drain at exit. Connecting and releasing each kind is in a unit of
// its own (endpoint_device, endpoint_tcp, endpoint_command, endpoint_stdio, endpoint_telnet).
#include "platform/lines/endpoint.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "platform/host/process.h"
#include "platform/lines/endpoint_telnet.h"
#include "platform/lines/line_kinds.h"

namespace platform {
namespace {

// The host side reads ahead at most this much; beyond it the kernel's buffers hold the
// far side back, as a cable would.
constexpr size_t INPUT_READ_AHEAD = 4096;
constexpr size_t OUTPUT_BACKLOG_LIMIT = 8192;
// At exit the last output has this long to leave before it is discarded.
constexpr int64_t EXIT_DRAIN_MS = 2000;
// Output waits at most this long, or until this much is queued, before it is written: a
// write for every few characters costs the host far more than the far side notices of a
// few milliseconds' delay. A machine that sleeps writes what it has before each sleep
// (FlushOutput), so its bytes reach the far side within a lead or a host wait (20 ms) of
// the time the UART sent them; the hold is a little longer, so that the wake-up after a
// sleep does not write the sleep's bytes on their own just before the next sleep writes
// again.
constexpr int64_t OUTPUT_HOLD_US = 25000;
constexpr size_t OUTPUT_BATCH = 512;
// Characters a UART can hold when its format changes: the holding and the shift register.
constexpr int UART_HELD_CHARACTERS = 2;
// After a read came back short the host is read again this often at most, unless it says
// it has input: longer than a delay's lead (20 ms), so that a busy line is read once when
// the machine wakes and not again when it runs ahead, a moment later by the host's clock,
// to find nothing new. A line counts as idle when nothing came for IDLE_LINE_US, longer than the
// machine sleeps at a time (a lead and a host wait, 40 ms), so that a line that brought
// input at each of the last wakes is read at the next one without waking the host first.
// An idle line is watched by every host wait, so its own period only serves a program
// that never waits.
constexpr int64_t READ_PERIOD_US = 25000;
constexpr int64_t IDLE_LINE_US = 50000;
constexpr int64_t IDLE_READ_PERIOD_US = 50000;
constexpr size_t READ_CHUNK = 1024;
// One read pass ends after this many bytes read, kept or not: telnet commands, NOPs and
// endless subnegotiations decode to no data and never fill the input queue, and a server
// sending them fast must not keep the machine (its clock, Escape, SIGTERM) waiting on us.
constexpr size_t MAX_READ_PASS = INPUT_READ_AHEAD;
// Input that a read brings is placed back at the times it came in (see BackdateInput), at
// most this far: a host wait and a lead, and this many characters, so that the burst the
// UART then catches up at once stays small against any program's receive buffer.
constexpr int64_t MAX_BACKDATE_US = 40000;
constexpr int64_t MAX_BACKDATE_CHARACTERS = 256;

// Settings found on the devices we hold, kept where a fault handler can reach them without
// touching the endpoints themselves.
struct HeldLine {
    volatile sig_atomic_t Fd = -1;
    tty::SavedLine Saved;
    volatile pid_t Child = -1;
};
constexpr int MAX_HELD_LINES = 8;
HeldLine heldLines[MAX_HELD_LINES];

// File status flags of an open file we share with whoever started us (the stdio line), to
// put back from a fault handler: fcntl is safe there.
struct HeldFlags {
    volatile sig_atomic_t Fd = -1;
    volatile sig_atomic_t Flags = 0;
};
HeldFlags heldFlags[MAX_HELD_LINES];

// The host just showed the line open. A pseudo-terminal's carrier is that, so its own
// hang-up check can wait; modem lines still need asking (the carrier can drop with the
// line open).
void NoteStillOpen(Endpoint& e, int64_t nowUs) {
    if (e.Kind == EndpointKind::Device && !e.Carrier.HasModemLines) e.Carrier.LastPollUs = nowUs;
}

// A read brings what came since the host was last found empty, the last byte just now at
// the latest and each one before it a character's time earlier than the next. Stamped with
// the time of the read instead, a wake's input reached the program a whole wake late (the
// UART takes it at the line's pace from then on), and so did every answer to the far side's
// last packet. Times are never earlier than that or the input still queued, so the UART's
// pace holds however much one read brings.
void BackdateInput(Endpoint& e, size_t first, int64_t emptyUs, int64_t nowUs, int64_t characterUs) {
    size_t count = e.Input.Bytes.size();
    if (characterUs <= 0 || first >= count) return;
    int64_t floor =
        std::max({emptyUs, nowUs - MAX_BACKDATE_US, nowUs - MAX_BACKDATE_CHARACTERS * characterUs});
    if (first > 0) floor = std::max(floor, e.Input.Bytes[first - 1].TimeUs);
    for (size_t i = first; i < count; ++i) {
        int64_t latest = nowUs - static_cast<int64_t>(count - 1 - i) * characterUs;
        e.Input.Bytes[i].TimeUs = std::max(latest, floor);
    }
}

// Reads what the host has; false when it was not asked (nothing expected yet).
bool ReadHostNow(Endpoint& e, int64_t nowUs) {
    if (e.ReadFd < 0 || !e.Connected) return false;
    if (!e.Input.MayHaveMore) {
        // An idle line is watched by the waits, which say when input comes; a busy one is
        // read on a short period.
        bool idle = nowUs - e.Input.LastUs >= IDLE_LINE_US;
        if (nowUs - e.Input.ShortReadUs < (idle ? IDLE_READ_PERIOD_US : READ_PERIOD_US))
            return false;
    }
    uint8_t buffer[READ_CHUNK];
    for (size_t pass = 0; e.Input.Bytes.size() < INPUT_READ_AHEAD && pass < MAX_READ_PASS;) {
        ssize_t n = read(e.ReadFd, buffer, sizeof buffer);
        if (n > 0) {
            pass += static_cast<size_t>(n);
            if (e.Kind == EndpointKind::Telnet) {
                TelnetFromHost(e, buffer, static_cast<size_t>(n), nowUs);
            } else {
                for (ssize_t i = 0; i < n; ++i)
                    e.Input.Bytes.push_back({nowUs, buffer[i]});
            }
            e.Input.LastUs = e.TrafficUs = nowUs;
            e.Input.ReadyNoted = false;
            // Once it goes quiet, the waits watch it and would see a hang-up.
            NoteStillOpen(e, nowUs);
            if (static_cast<size_t>(n) == sizeof buffer) continue;  // there may be more
        }
        // A short read, nothing or an end took all there was: asking again now would only
        // find nothing.
        e.Input.MayHaveMore = false;
        e.Input.ShortReadUs = nowUs;
        if (n > 0) return true;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
            // Nothing buffered any more after the host said the line hung up.
            if (e.Input.ReadyNoted && e.Input.HungUp) LoseConnection(e);
            return true;
        }
        if (e.Kind == EndpointKind::Stdio && e.Host.IsTty) {
            // A terminal program's line handed to us as standard input: read raw with no
            // minimum, 0 is "nothing yet", not an end. It is gone when it reads EIO (the
            // pseudo-terminal's other side closed) or says it hung up.
            if (n < 0 && errno == EIO) LoseConnection(e);
            if (n == 0 && StdioHungUp(e)) LoseConnection(e);
            return true;
        }
        if (n == 0 && e.Kind == EndpointKind::Device && !e.Input.ReadyNoted) {
            return true;  // a raw tty with nothing there; after readiness it is a hang-up
        }
        if (n < 0 && e.Kind == EndpointKind::Device && !HangUpError(errno)) return true;
        LoseConnection(e);  // end of file, a hang-up or a broken connection
        return true;
    }
    return true;
}

void WriteHost(Endpoint& e) {
    if (e.WriteFd < 0) return;
    while (!e.Output.Bytes.empty()) {
        uint8_t buffer[1024];
        size_t n = 0;
        for (; n < sizeof buffer && n < e.Output.Bytes.size(); ++n)
            buffer[n] = e.Output.Bytes[n];
        ssize_t written = write(e.WriteFd, buffer, n);
        if (written > 0) {
            e.Output.Blocked = false;
            e.Output.Bytes.erase(e.Output.Bytes.begin(), e.Output.Bytes.begin() + written);
            // A pseudo-terminal often takes a write short by a byte or two at a boundary of
            // its own buffers; the rest goes with the next write rather than in a system
            // call of its own.
            if (static_cast<size_t>(written) < n) return;
            continue;
        }
        if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
            e.Output.Blocked = errno != EINTR;
            return;
        }
        // The far side is gone: what it did not take is lost, as on a cut line.
        e.Output.Bytes.clear();
        if (e.Kind != EndpointKind::Device || HangUpError(errno)) LoseConnection(e);
        return;
    }
}

// Whether a line that has ended still shows carrier. The host sees the end (a command
// gone, a peer that closed, a pseudo-terminal's other side closed) as soon as it reads up to
// it, while what it read before still waits for its time on the UART: a few KiB, most of a
// second of the line. Dropped then, the carrier would overtake those bytes, and a sender's
// last subpackets and its cancel would be lost to a hang-up that on the line came after them.
bool EndStillAhead(Endpoint& e, int64_t nowUs) {
    if (e.Connected) return false;
    if (!e.Input.Bytes.empty()) return true;
    if (e.Input.DrainedUs < 0) e.Input.DrainedUs = nowUs;
    return nowUs - e.Input.DrainedUs < END_CARRIER_HOLD_US;
}

}  // namespace

void SetNonBlocking(int fd) {
    int flags = fcntl(fd, F_GETFL, 0);
    if (flags >= 0) fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

void HoldLine(int fd, const tty::SavedLine& saved, pid_t child) {
    RegisterFaultHook(RestoreEndpointsInSignalHandler);
    for (auto& h : heldLines) {
        if (h.Fd < 0 && h.Child <= 0) {
            h.Saved = saved;
            h.Child = child;
            h.Fd = fd;
            return;
        }
    }
}

void HoldFlags(int fd, int flags) {
    RegisterFaultHook(RestoreEndpointsInSignalHandler);
    for (auto& h : heldFlags) {
        if (h.Fd < 0) {
            h.Flags = flags;
            h.Fd = fd;
            return;
        }
    }
}

void ReleaseFlags(int fd) {
    for (auto& h : heldFlags) {
        if (h.Fd == fd) h.Fd = -1;
    }
}

void ReleaseLine(int fd, pid_t child) {
    for (auto& h : heldLines) {
        if ((fd >= 0 && h.Fd == fd) || (child > 0 && h.Child == child)) {
            h.Fd = -1;
            h.Child = -1;
        }
    }
}

std::string ErrorText(const std::string& what) {
    return what + ": " + std::strerror(errno);
}

// The line is gone for good (a hang-up, an end of file, a broken connection): the
// descriptors are no longer waited on or read, and carrier drops (unless forced) once the
// UART has taken what was read before the end (see EndpointCarrier).
void LoseConnection(Endpoint& e) {
    e.Connected = false;
    e.Input.MayHaveMore = false;
    e.Input.ReadyNoted = false;
}

bool HangUpError(int error) {
    return error == EIO || error == ENXIO || error == ENODEV || error == EPIPE ||
           error == ECONNRESET;
}

// With characterUs, what the read brought is placed at its times; true when it brought any.
bool ReadHost(Endpoint& e, int64_t nowUs, int64_t characterUs) {
    size_t first = e.Input.Bytes.size();
    int64_t emptyUs = e.Input.ShortReadUs;  // when the host was last found empty
    if (!ReadHostNow(e, nowUs)) return false;
    BackdateInput(e, first, emptyUs, nowUs, characterUs);
    return e.Input.Bytes.size() > first;
}

int64_t MonotonicMs() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// Writes what is queued, waiting for room until deadlineMs; what is left then is dropped.
// A peer that stopped reading cannot hold us longer than that.
void WriteQueuedUntil(Endpoint& e, int64_t deadlineMs) {
    while (!e.Output.Bytes.empty() && e.Connected) {
        WriteHost(e);
        if (e.Output.Bytes.empty() || !e.Connected) return;
        int64_t left = deadlineMs - MonotonicMs();
        if (left <= 0) break;
        pollfd p{e.WriteFd, POLLOUT, 0};
        if (poll(&p, 1, static_cast<int>(left < 50 ? left : 50)) < 0 && errno != EINTR) break;
        if (p.revents & (POLLHUP | POLLERR | POLLNVAL)) break;
    }
    e.Output.Bytes.clear();
}

bool ParseEndpointSetting(const std::string& setting, EndpointSetting& parsed, std::string& error) {
    parsed = EndpointSetting{};
    std::string rest = setting;
    for (size_t comma; (comma = rest.rfind(',')) != std::string::npos;) {
        std::string option = rest.substr(comma + 1);
        if (option == "clocal") {
            parsed.ForceCarrier = true;
        } else if (option.rfind("clock=", 0) == 0) {
            std::string digits = option.substr(6);
            bool number = !digits.empty() && digits.size() <= 3 &&
                          digits.find_first_not_of("0123456789") == std::string::npos;
            int clock = number ? std::atoi(digits.c_str()) : 0;
            if (clock < 1 || clock > MAX_UART_CLOCK) {
                error = setting + ": '" + option + "': the clock is a whole number from 1 to " +
                        std::to_string(MAX_UART_CLOCK);
                return false;
            }
            parsed.Clock = clock;
        } else {
            break;  // part of the target
        }
        rest.erase(comma);
    }
    bool command = rest.rfind("exec:", 0) == 0;
    size_t comma = rest.find(',');
    if (!command && comma != std::string::npos) {
        error = setting + ": unknown option '" + rest.substr(comma + 1) + "' (clocal, clock=N)";
        return false;
    }
    parsed.Target = rest;
    return true;
}

bool ConnectEndpoint(Endpoint& e, const std::string& setting, std::string& error) {
    e = Endpoint{};
    e.Name = setting;
    EndpointSetting parsed;
    if (!ParseEndpointSetting(setting, parsed, error)) return false;
    const std::string& target = parsed.Target;
    bool ok;
    // Before and after: a kind may look at them while connecting, and one that parses its
    // own options must not undo these.
    e.Carrier.Forced = parsed.ForceCarrier;
    e.Clock = parsed.Clock;
    if (target.rfind("tcp:", 0) == 0) {
        ok = ConnectTcp(e, target, error);
    } else if (IsTelnetSetting(target)) {
        ok = ConnectTelnet(e, target, error);
    } else if (target.rfind("exec:", 0) == 0) {
        ok = ConnectCommand(e, target, error);
    } else if (target == "stdio") {
        ok = ConnectStdio(e);
    } else {
        ok = ConnectDevice(e, target, error);
    }
    e.Carrier.Forced = parsed.ForceCarrier;
    e.Clock = parsed.Clock;
    if (!ok) e.Kind = EndpointKind::None;
    return ok;
}

void ConnectMemory(Endpoint& e, MemoryWire* wire) {
    e = Endpoint{};
    e.Kind = EndpointKind::Memory;
    e.Name = "memory";
    e.Wire = wire;
    e.Connected = true;
}

void DisconnectEndpoint(Endpoint& e) {
    if (e.Kind == EndpointKind::None || e.Kind == EndpointKind::Memory) {
        e = Endpoint{};
        return;
    }
    // Give the far side what is still queued (it may be the last "OO"), within bounds.
    int64_t deadline = MonotonicMs() + EXIT_DRAIN_MS;
    WriteQueuedUntil(e, deadline);
    if (e.Kind == EndpointKind::Device) ReleaseDevice(e, deadline);
    // Exactly as found, HUPCL included: what happens to DTR at the close is then what the
    // device's owner chose.
    if (e.Host.Line.Valid) tty::RestoreLine(e.ReadFd, e.Host.Line);
    ReleaseLine(e.ReadFd, e.Child);
    if (e.Kind == EndpointKind::Stdio) ReleaseStdio(e);
    if (e.ReadFd >= 0) close(e.ReadFd);
    if (e.WriteFd >= 0 && e.WriteFd != e.ReadFd) close(e.WriteFd);
    if (e.Child > 0) EndCommand(e.Child);
    e = Endpoint{};
}

void RestoreEndpointsInSignalHandler() {
    for (auto& h : heldLines) {
        int fd = h.Fd;
        if (fd >= 0) {
            tcflush(fd, TCOFLUSH);
            tty::RestoreLine(fd, h.Saved);
        }
        if (h.Child > 0) kill(h.Child, SIGTERM);
    }
    for (auto& h : heldFlags) {
        if (h.Fd >= 0) fcntl(h.Fd, F_SETFL, static_cast<int>(h.Flags));
    }
}

bool PumpEndpoint(Endpoint& e, int64_t nowUs, int64_t characterUs) {
    if (e.Kind == EndpointKind::None || e.Kind == EndpointKind::Memory) return false;
    // Reported once the program sends in it: the format is then the one in use, not a step
    // of its setting up or putting back. Neither input nor what the UART still held counts:
    // the format a port is put back to at the end (9600 5N1 on a fresh PC) is no line speed,
    // and a peer that went on talking, or the last bytes of a cancel, had it reported.
    if (e.Speed.Pending && e.Speed.SentSinceChange > UART_HELD_CHARACTERS) ReportLineSpeed(e);
    if (!e.Output.Bytes.empty() && (e.Output.Blocked || e.Output.Bytes.size() >= OUTPUT_BATCH ||
                                    nowUs - e.Output.SinceUs >= OUTPUT_HOLD_US))
        WriteHost(e);
    return ReadHost(e, nowUs, characterUs);
}

void FlushOutput(Endpoint& e, int64_t nowUs, int64_t sleepUs) {
    if (e.Kind == EndpointKind::None || e.Kind == EndpointKind::Memory) return;
    if (e.Output.Bytes.empty() || e.Output.Blocked) return;
    // Bytes after a quiet spell are an answer (a request to resend, an acknowledgement):
    // nothing else is coming to share their write, and the far side is waiting for them.
    if (e.Output.AfterQuiet || nowUs + sleepUs - e.Output.SinceUs >= OUTPUT_HOLD_US) WriteHost(e);
}

void NoteHostWait(Endpoint& e) {
    if (e.Kind != EndpointKind::None && e.Kind != EndpointKind::Memory && e.Connected)
        e.Input.MayHaveMore = true;
}

void NoteHostQuiet(Endpoint& e, int64_t nowUs) {
    if (e.Input.MayHaveMore) return;
    e.Input.ShortReadUs = nowUs;
    NoteStillOpen(e, nowUs);  // a hang-up would have ended the wait
}

void NoteHostInput(Endpoint& e, short revents) {
    e.Input.MayHaveMore = true;
    e.Input.ReadyNoted = true;
    if (revents & (POLLHUP | POLLERR | POLLNVAL)) e.Input.HungUp = true;
}

bool PeekInput(Endpoint& e, int64_t& timeUs) {
    if (e.Kind == EndpointKind::Memory) {
        if (!e.Wire || e.Wire->ToUart.empty()) return false;
        timeUs = e.Wire->ToUart.front().TimeUs;
        return true;
    }
    if (e.Input.Bytes.empty()) return false;
    timeUs = e.Input.Bytes.front().TimeUs;
    return true;
}

uint8_t TakeInput(Endpoint& e) {
    std::deque<WireByte>& queue = e.Kind == EndpointKind::Memory ? e.Wire->ToUart : e.Input.Bytes;
    uint8_t b = queue.front().Byte;
    queue.pop_front();
    return b;
}

void SendOutput(Endpoint& e, uint8_t byte, int64_t nowUs) {
    if (e.Kind == EndpointKind::Memory) {
        if (e.Wire) e.Wire->FromUart.push_back({nowUs, byte});
        return;
    }
    if (!e.Connected) return;
    if (e.Output.Bytes.empty()) {
        e.Output.SinceUs = nowUs;
        e.Output.AfterQuiet = nowUs - e.Output.LastUs >= OUTPUT_HOLD_US;
    }
    e.Output.LastUs = e.TrafficUs = nowUs;
    ++e.Speed.SentSinceChange;
    if (e.Kind == EndpointKind::Telnet) {
        TelnetToHost(e, byte);
    } else {
        e.Output.Bytes.push_back(byte);
    }
    if (e.Output.Bytes.size() >= OUTPUT_BATCH) WriteHost(e);
}

bool OutputBacklogged(const Endpoint& e) {
    return e.Output.Bytes.size() >= OUTPUT_BACKLOG_LIMIT;
}

bool EndpointCarrier(Endpoint& e, int64_t nowUs) {
    bool carrier;
    switch (e.Kind) {
        case EndpointKind::None:
            return false;
        case EndpointKind::Memory:
            return e.Wire && e.Wire->Carrier;
        case EndpointKind::Device:
            carrier = DeviceCarrier(e, nowUs);
            break;
        case EndpointKind::Telnet:
            carrier = TelnetCarrier(e);
            break;
        default:
            carrier = e.Connected;
            break;
    }
    return carrier || EndStillAhead(e, nowUs);
}

void ApplyLineFormat(Endpoint& e, const LineFormat& format) {
    if (e.Kind == EndpointKind::Telnet) return TelnetLineFormat(e, format);
    if (e.Kind == EndpointKind::Device) DeviceLineFormat(e, format);
}

void ApplyModemControl(Endpoint& e, bool dtr, bool rts) {
    if (e.Kind == EndpointKind::Telnet) return TelnetModemControl(e, dtr, rts);
    if (e.Kind == EndpointKind::Device) DeviceModemControl(e, dtr, rts);
}

void ApplyBreak(Endpoint& e, bool on) {
    if (e.Kind == EndpointKind::Telnet) return TelnetBreak(e, on);
    if (e.Kind == EndpointKind::Memory) {
        if (on && e.Wire) e.Wire->BreakSeen = true;
        return;
    }
    if (e.Kind == EndpointKind::Device) DeviceBreak(e, on);
}

int ReadDescriptor(const Endpoint& e, int64_t nowUs) {
    if (e.Kind == EndpointKind::None || e.Kind == EndpointKind::Memory || !e.Connected) return -1;
    if (e.Input.Bytes.size() >= INPUT_READ_AHEAD) return -1;
    if (nowUs - e.Input.LastUs < IDLE_LINE_US) return -1;
    return e.ReadFd;
}

int WriteDescriptorIfPending(const Endpoint& e) {
    if (e.Kind == EndpointKind::None || e.Kind == EndpointKind::Memory || e.Output.Bytes.empty() ||
        !e.Output.Blocked)
        return -1;
    return e.WriteFd;
}

}  // namespace platform
